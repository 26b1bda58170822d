#pragma once
// Shader programs: a linked pair of compiled shaders with the fixed attribute locations the draw
// path feeds, the uniform location, array size and texture unit of every variable the two shader
// sources declare, and the uniform blocks registered with it (bound by registration order).
//
// The program cache (Quelmar.Context.GLES) owns every program; programs are found there by the GL
// names of their two shaders.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "platform/Context3D.h"
#include "platform/Shaders.h"

// The attribute locations bound before every link, in location order; a_ModelMatrix (a mat4)
// takes 12 to 15.
inline constexpr std::array<const char*, 13> ShaderAttributeNames = {
    "a_Position",  "a_Normal",    "a_Color",     "a_Color1",    "a_Color2",   "a_Color3",     "a_TexCoord0",
    "a_TexCoord1", "a_TexCoord2", "a_TexCoord3", "a_Binormal",  "a_Tangent",  "a_ModelMatrix"};
inline constexpr int32_t ModelMatrixLocation = 12;

// The GLSL name of a platform variable: "_" before the name and after every "." ("MVPMatrix" is
// _MVPMatrix, "Material.Texture[1].Tiling" is _Material._Texture[1]._Tiling).
std::string ShaderUniformName(std::string_view AName);

// A registered uniform block: its GLSL name, binding point, the caller's block image (not owned;
// it must stay valid while registered) and size, and its buffer.
struct TUniformBufferStruct {
  std::string Name;
  int32_t Binding = -1;
  const void* Data = nullptr;
  int64_t Size = 0;
  std::unique_ptr<TBufferObject> Buffer;

  // Releases the binding point and the buffer; the entry is empty afterwards.
  void Free();
};

class TShaderProgram {
public:
  // Links the pair; a link failure raises "cannot create shader program: TShaderProgram - <log>"
  // and leaves no GL program behind.
  static std::unique_ptr<TShaderProgram> Create(const TContext3DClass& AContextClass, TContextShader* AVertexShader,
                                                TContextShader* APixelShader);
  virtual ~TShaderProgram();
  TShaderProgram(const TShaderProgram&) = delete;
  TShaderProgram& operator=(const TShaderProgram&) = delete;

  const TContext3DClass& ContextClass() const { return *FContextClass; }
  // GL names of the two shaders (0 until linked) and of the program.
  uint32_t VS() const { return FVS; }
  uint32_t PS() const { return FPS; }
  uint32_t Prog() const { return FProg; }
  // The variables of both sources by their platform name.
  const TContextShaderVariable* FindVariable(std::string_view AName) const;
  size_t VariableCount() const { return FVariables.size(); }

  // The three names are set (the program object lives as long as this object) and a context is current.
  bool Available() const;
  // Makes the program current; with every-call error checks a GL error raises "cannot use shader
  // program" (otherwise the draw batch reports it).
  void Use();
  // Makes no program current; with every-call error checks a GL error raises "failed to switch
  // shader program to default".
  static void ActivateDefault();

  // Registers a block: the entry of that name when there is one (AData and ASize ignored); nullptr
  // when the driver allows no more than one block per stage; otherwise a new entry bound to the
  // next binding point and filled once. Entries stay where they are until unregistered.
  TUniformBufferStruct* RegisterUniformBuffer(std::string_view AName, const void* AData, int64_t ASize);
  void UnregisterUniformBufferByName(std::string_view AName);
  void UnregisterUniformBufferByIdx(int32_t AIdx);
  void ClearUniformBuffers();
  // Exact (case-sensitive) name; -1 when absent.
  int32_t IndexOfUniformBuffer(std::string_view AName) const;
  TUniformBufferStruct* GetUniformBufferByName(std::string_view AName);
  int32_t UniformBufferCount() const;
  // Uploads every registered block whole, bound to its list index.
  void PushUniformBuffers();

protected:
  explicit TShaderProgram(const TContext3DClass& AContextClass) : FContextClass(&AContextClass) {}
  virtual void LinkProgram(TContextShader* AVertexShader, TContextShader* APixelShader);

private:
  // The array size GL reports for an active uniform of that name (exact, else ignoring case); 0
  // when none is active.
  int32_t ActiveUniformSize(std::string_view AName) const;

  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view AName) const { return std::hash<std::string_view>()(AName); }
  };

  const TContext3DClass* FContextClass;
  uint32_t FVS = 0;
  uint32_t FPS = 0;
  uint32_t FProg = 0;
  std::unordered_map<std::string, TContextShaderVariable, TNameHash, std::equal_to<>> FVariables;
  // Entries by registration order; each entry stays at its address while registered.
  std::vector<std::unique_ptr<TUniformBufferStruct>> FUniformBuffers;
  bool FUniformBuffersModified = false;
  mutable std::recursive_mutex FUniformBuffersLock;
};
