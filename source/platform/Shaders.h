#pragma once
// The platform's shaders: a shader is a named vertex or pixel shader with one source per shader
// architecture (code bytes and the variables the code declares); the shader manager keeps every
// registered shader by name for the life of the process. The default context class compiles a
// shader the first time a context sets it, and deletes its GPU object when the shader goes.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Context3D.h"

enum class TContextShaderKind : uint8_t { VertexShader, PixelShader };

// The six kinds of the platform, then the two integer kinds the framework adds: Integer sets one
// int, IntegerArray an array of them.
enum class TContextShaderVariableKind : uint8_t { Float, Float2, Float3, Vector, Matrix, Texture, Integer, IntegerArray };

// A variable a shader source declares. Index, Size and TextureUnit are filled in for the program
// that links the shader (the GL uniform location, the array length, the sampler's unit).
struct TContextShaderVariable {
  std::string Name;
  TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
  int32_t Index = 0;
  int32_t Size = 0;
  TContextShaderKind ShaderKind = TContextShaderKind::VertexShader;
  int32_t TextureUnit = 0;

  TContextShaderVariable() = default;
  TContextShaderVariable(std::string_view AName, TContextShaderVariableKind AKind, int32_t AIndex, int32_t ASize)
      : Name(AName), Kind(AKind), Index(AIndex), Size(ASize)
  {
  }
};

// One compiled form of a shader: its architecture, its code bytes and its variables.
struct TContextShaderSource {
  TContextShaderArch Arch = TContextShaderArch::Undefined;
  std::vector<uint8_t> Code;
  std::vector<TContextShaderVariable> Variables;

  TContextShaderSource() = default;
  TContextShaderSource(TContextShaderArch AArch, std::vector<uint8_t> ACode,
                       std::vector<TContextShaderVariable> AVariables = {})
      : Arch(AArch), Code(std::move(ACode)), Variables(std::move(AVariables))
  {
  }
  // The bytes of a text, without a terminator.
  TContextShaderSource(TContextShaderArch AArch, std::string_view AText,
                       std::vector<TContextShaderVariable> AVariables = {})
      : Arch(AArch), Code(AText.begin(), AText.end()), Variables(std::move(AVariables))
  {
  }

  bool IsDefined() const { return Arch != TContextShaderArch::Undefined; }
  // Appends copies of the variables to the list.
  void AddVariables(std::span<const TContextShaderVariable> AVariables);

  friend bool operator==(const TContextShaderSource& A, const TContextShaderSource& B)
  {
    return A.Arch == B.Arch && A.Code == B.Code && VariablesEqual(A.Variables, B.Variables);
  }

private:
  static bool VariablesEqual(const std::vector<TContextShaderVariable>& A, const std::vector<TContextShaderVariable>& B);
};

class TContextShader {
public:
  TContextShader(std::string_view AName, TContextShaderKind AKind, std::string_view AOriginalSource,
                 std::vector<TContextShaderSource> ASources);
  // Deletes the GPU object through the default context class.
  ~TContextShader();
  TContextShader(const TContextShader&) = delete;
  TContextShader& operator=(const TContextShader&) = delete;

  const std::string& Name() const { return FName; }
  TContextShaderKind Kind() const { return FKind; }
  const std::string& OriginalSource() const { return FOriginalSource; }
  const std::vector<TContextShaderSource>& Sources() const { return FSources; }
  // The source of that architecture; an undefined one when the shader has none.
  const TContextShaderSource& GetSourceByArch(TContextShaderArch AArch) const;

  // The GPU name; 0 until a context compiled the shader. Only the context classes set it.
  uintptr_t Handle() const { return FHandle; }
  void SetHandle(uintptr_t AHandle) { FHandle = AHandle; }
  // Deletes the GPU object (the handle is 0 afterwards).
  void Finalize();

private:
  friend class TShaderManager;
  // New sources for the registered name: the GPU object of the old ones goes.
  void Replace(std::string_view AOriginalSource, std::vector<TContextShaderSource> ASources);

  std::string FName;
  TContextShaderKind FKind;
  std::string FOriginalSource;
  std::vector<TContextShaderSource> FSources;
  uintptr_t FHandle = 0;
};

// Every shader by name; the manager owns them and frees them at UnregisterShaders. A shader
// registered again under its name with the same kind and sources is returned as it is; with other
// sources or another kind the registered object takes them (its GPU object is made anew), so that
// every holder of the shader sees the current code and none is left with a freed one.
class TShaderManager {
public:
  static TContextShader* RegisterShaderFromData(std::string_view AName, TContextShaderKind AKind,
                                                std::string_view AOriginalSource,
                                                std::span<const TContextShaderSource> ASources);
  // The shader of that name, or nullptr.
  static TContextShader* GetShader(std::string_view AName);
  static int32_t ShaderCount();
  // Frees every shader (their GPU objects first).
  static void UnregisterShaders();
};
