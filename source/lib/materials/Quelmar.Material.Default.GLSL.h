#pragma once
// GLSL from shader node trees: the declaration and literal texts, the GLSL node kinds, the
// builders of the default material's vertex and fragment shaders, and the lighting, shadow and
// surface-detail snippets their trees hold.
//
// Every generated text starts with "#version 430", uses CR LF line ends and declares one std140
// block "ShaderData" at binding 0 in both stages, whose members (and those of the structs it uses)
// are the tables below: the same tables write the declarations and describe the CPU image of the
// block, so the two cannot drift apart. Name prefixes: "_" uniforms and block members, "a_"
// attributes, "v_" varyings, "o_" fragment outputs, "l_" locals of snippets, "p_" parameters,
// "c_" constants.
//
// Snippet nodes test their defines in WriteTo and write nothing when they do not hold; their texts
// live in Quelmar.Material.Default.GLSL.Vertex.cpp (vertex tree and texture lookups),
// .Fragment.cpp (fragment tree) and .Snippets.cpp (lighting, shadows, surface detail, fog).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/Quelmar.Context.Texturing.h"
#include "lib/materials/Quelmar.Material.Default.Nodes.h"

// ----------------------------------------------------------------------------------- text forms

// The GLSL spelling of a type ("float", "sampler2D", ...; ATypeName for stCustom); raises
// "failed to serialize variable type - invalid variable type" outside the enumeration.
std::string_view GLSLTypeText(TQuelmarShaderNodeVariableType AType, std::string_view ATypeName);

// A declaration: with AWithType the type and a blank; the name; "[n]" for an array ("{}" for a
// struct that is not one); with AWithValue " = " and the literal of AOverride when it is not
// empty, else of the record's own value when there is one.
std::string VariableToGLSL(const TQuelmarShaderNodeVariable& AVariable, const TValue& AOverride, bool AWithType,
                           bool AWithValue);
void AppendVariableGLSL(std::string& AOut, const TQuelmarShaderNodeVariable& AVariable, const TValue& AOverride,
                        bool AWithType, bool AWithValue);

// The GLSL literal of a value: integers in decimal, Booleans "true"/"false", floats and the
// components of TPointF, TPoint3D, TVector3D, TAlphaColorF, TMatrix and TMatrix3D (as vec2, vec3,
// vec4, vec4, mat3 and mat4, elements row by row) in the "C" form that reads back to the same
// value at the value's own precision: "." as separator, no grouping, an exponent as "1e-05", and
// ".0" when the text would otherwise read as an integer. TPoint gives ivec2. Anything else, and a
// float that is not finite, raises "failed to serialize constant value: <reason>".
std::string ValueToGLSL(const TValue& AValue);
void AppendValueGLSL(std::string& AOut, const TValue& AValue);

// ------------------------------------------------------------------------------ block layout

// A member of the "ShaderData" block or of one of its structs: the GLSL declaration and the std140
// offset and size (for an array, of the whole array).
struct TQuelmarBlockMember {
  std::string_view Name;
  TQuelmarShaderNodeVariableType Type;
  std::string_view TypeName;   // for stCustom
  int32_t ArrayCount;          // 0: not an array
  uint32_t Offset;
  uint32_t Size;
};

namespace ShaderDataLayout {

using S = TQuelmarShaderNodeVariableType;

inline constexpr std::array<TQuelmarBlockMember, 12> LightStructMembers{{
    {"_LightType", S::stInt, {}, 0, 0, 4},
    {"_Position", S::stVec4, {}, 0, 16, 16},
    {"_Direction", S::stVec4, {}, 0, 32, 16},
    {"_Ambient", S::stVec4, {}, 0, 48, 16},
    {"_Diffuse", S::stVec4, {}, 0, 64, 16},
    {"_Specular", S::stVec4, {}, 0, 80, 16},
    {"_SpotCutOff", S::stFloat, {}, 0, 96, 4},
    {"_SpotCosCutoff", S::stFloat, {}, 0, 100, 4},
    {"_SpotExponent", S::stFloat, {}, 0, 104, 4},
    {"_ConstantAttenuation", S::stFloat, {}, 0, 108, 4},
    {"_LinearAttenuation", S::stFloat, {}, 0, 112, 4},
    {"_QuadraticAttenuation", S::stFloat, {}, 0, 116, 4},
}};
inline constexpr uint32_t LightStructSize = 128;

inline constexpr std::array<TQuelmarBlockMember, 2> TextureStructMembers{{
    {"_Feature", S::stVec4, {}, 0, 0, 16},
    {"_Tiling", S::stVec2, {}, 0, 16, 8},
}};
inline constexpr uint32_t TextureStructSize = 32;

inline constexpr std::array<TQuelmarBlockMember, 12> MaterialStructMembers{{
    {"_Emissive", S::stVec4, {}, 0, 0, 16},
    {"_Ambient", S::stVec4, {}, 0, 16, 16},
    {"_Diffuse", S::stVec4, {}, 0, 32, 16},
    {"_Specular", S::stVec4, {}, 0, 48, 16},
    {"_Clipping", S::stVec4, {}, 0, 64, 16},
    {"_Displacement", S::stVec4, {}, 0, 80, 16},
    {"_Features", S::stVec4, {}, 0, 96, 16},
    {"_Shininess", S::stFloat, {}, 0, 112, 4},
    {"_Textures", S::stInt, {}, 0, 116, 4},
    {"_PoolTexturesOffset", S::stInt, {}, 0, 120, 4},
    {"_PoolTextures", S::stInt, {}, 0, 124, 4},
    {"_Texture", S::stCustom, "Texture", 16, 128, 16 * TextureStructSize},
}};
inline constexpr uint32_t MaterialStructSize = 640;

inline constexpr std::array<TQuelmarBlockMember, 6> PassDataStructMembers{{
    {"_ShadowMapMatrix", S::stMat44, {}, 8, 0, 512},
    {"_ReflectTextureMatrix", S::stMat44, {}, 0, 512, 64},
    {"_RefractTextureMatrix", S::stMat44, {}, 0, 576, 64},
    {"_ReflectionPower", S::stFloat, {}, 0, 640, 4},
    {"_RefractionPower", S::stFloat, {}, 0, 644, 4},
    {"_TranslucentDistance", S::stFloat, {}, 0, 648, 4},
}};
// The bytes the CPU image holds; std140 rounds the struct up to 656.
inline constexpr uint32_t PassDataStructSize = 652;

inline constexpr std::array<TQuelmarBlockMember, 27> ShaderDataMembers{{
    {"_ModelMatrix", S::stMat44, {}, 0, 0, 64},
    {"_ModelViewProjectionMatrix", S::stMat44, {}, 0, 64, 64},
    {"_ModelNormalMatrix", S::stMat44, {}, 0, 128, 64},
    {"_ViewMatrix", S::stMat44, {}, 0, 192, 64},
    {"_ProjectionMatrix", S::stMat44, {}, 0, 256, 64},
    {"_TimeInfo", S::stVec4, {}, 0, 320, 16},
    {"_EyePos", S::stVec4, {}, 0, 336, 16},
    {"_ViewDir", S::stVec3, {}, 0, 352, 12},
    {"_ShadingModel", S::stInt, {}, 0, 364, 4},
    {"_Material", S::stCustom, "Material", 1, 368, MaterialStructSize},
    {"_Lights", S::stCustom, "Light", 8, 1008, 8 * LightStructSize},
    {"_LightsCount", S::stInt, {}, 0, 2032, 4},
    {"_Options", S::stInt, {}, 0, 2036, 4},
    {"_FogMode", S::stInt, {}, 0, 2040, 4},
    {"_FogDensity", S::stFloat, {}, 0, 2044, 4},
    {"_FogStart", S::stFloat, {}, 0, 2048, 4},
    {"_FogEnd", S::stFloat, {}, 0, 2052, 4},
    {"_FogColor", S::stVec4, {}, 0, 2064, 16},
    {"_FrustumMin", S::stVec4, {}, 0, 2080, 16},
    {"_FrustumMax", S::stVec4, {}, 0, 2096, 16},
    {"_SceneMin", S::stVec4, {}, 0, 2112, 16},
    {"_SceneMax", S::stVec4, {}, 0, 2128, 16},
    {"_BoundaryMin", S::stVec4, {}, 0, 2144, 16},
    {"_BoundaryMax", S::stVec4, {}, 0, 2160, 16},
    {"_ViewSize", S::stVec4, {}, 0, 2176, 16},
    {"_ClippingPlane", S::stVec4, {}, 0, 2192, 16},
    {"_PassData", S::stCustom, "PassData", 1, 2208, PassDataStructSize},
}};
// The CPU image's size: the block up to the last member's end. GL rounds the block to 2864.
inline constexpr uint32_t ShaderDataSize = 2860;

} // namespace ShaderDataLayout

// ------------------------------------------------------------------------------ builders

// A GLSL builder: its defines start with "MSWINDOWS", the upper-cased GL vendor and renderer, the
// first blank-separated token of the GL version and every extension (each the empty name when no
// context is current: no version or extension define then).
class TQuelmarGLSLNodeBuilder : public TQuelmarNodeBuilder {
public:
  using TQuelmarNodeBuilder::TQuelmarNodeBuilder;

  const std::string& Vendor() const { return FVendor; }
  const std::string& Renderer() const { return FRenderer; }
  const std::string& Version() const { return FVersion; }
  const std::vector<std::string>& Extensions() const { return FExtensions; }

protected:
  void SetupDefines() override;

private:
  void ReadContextInfo();

  std::string FVendor;
  std::string FRenderer;
  std::string FVersion;
  std::vector<std::string> FExtensions;
};

// The default material's vertex shader; also sets "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS".
class TQuelmarGLSLVertexShader : public TQuelmarGLSLNodeBuilder {
public:
  using TQuelmarGLSLNodeBuilder::TQuelmarGLSLNodeBuilder;

protected:
  void SetupDefines() override;
  void BuildNodes() override;
};

// The default material's fragment shader; also sets "FRAGMENTSHADER", "VARYING_STRUCTS",
// "INOUTVARS".
class TQuelmarGLSLFragmentShader : public TQuelmarGLSLNodeBuilder {
public:
  using TQuelmarGLSLNodeBuilder::TQuelmarGLSLNodeBuilder;

protected:
  void SetupDefines() override;
  void BuildNodes() override;
};

// ------------------------------------------------------------------------ declaration nodes

// "#version 430" and an empty line.
class TQuelmarGLSLPragma : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

class TQuelmarGLSLConstantValue : public TQuelmarConstantNode {
public:
  using TQuelmarConstantNode::TQuelmarConstantNode;
  static std::unique_ptr<TQuelmarGLSLConstantValue> Build(TQuelmarNodeBuilder* ABuilder, std::string_view AName,
                                                          const TValue& AValue);
  void WriteTo(std::string& AOut) const override;
};

// Its declaration with type and value (the conditional value first); no ";".
class TQuelmarGLSLVariable : public TQuelmarVariableNode {
public:
  using TQuelmarVariableNode::TQuelmarVariableNode;
  static std::unique_ptr<TQuelmarGLSLVariable> Build(TQuelmarNodeBuilder* ABuilder, std::string_view AName,
                                                     TQuelmarShaderNodeVariableType AType);
  void WriteTo(std::string& AOut) const override;
};

enum class TQuelmarGLSLLayoutKind : uint8_t { LayoutInput, LayoutOutput };

// "layout (location = n) in|out <declaration>;" (without IsLayout "in|out <declaration>;") and an
// empty line.
class TQuelmarGLSLLayoutLocation : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  void WriteTo(std::string& AOut) const override;

  TQuelmarGLSLLayoutKind Kind = TQuelmarGLSLLayoutKind::LayoutInput;
  bool IsLayout = true;
  int32_t Index = 0;
  std::unique_ptr<TQuelmarGLSLVariable> Variable;
};

// "struct <Id>{", one line per member that passes its defines, "};" and an empty line.
class TQuelmarGLSLStructType : public TQuelmarStructTypeNode {
public:
  using TQuelmarStructTypeNode::TQuelmarStructTypeNode;
  void WriteTo(std::string& AOut) const override;

protected:
  // Declares the members of a layout table.
  void AddMembers(std::span<const TQuelmarBlockMember> AMembers);
};

class TQuelmarGLSLLightType : public TQuelmarGLSLStructType {
public:
  explicit TQuelmarGLSLLightType(TQuelmarNodeBuilder* ABuilder);
};

class TQuelmarGLSLTextureType : public TQuelmarGLSLStructType {
public:
  explicit TQuelmarGLSLTextureType(TQuelmarNodeBuilder* ABuilder);
};

class TQuelmarGLSLMaterialType : public TQuelmarGLSLStructType {
public:
  explicit TQuelmarGLSLMaterialType(TQuelmarNodeBuilder* ABuilder);
};

class TQuelmarGLSLPassDataType : public TQuelmarGLSLStructType {
public:
  explicit TQuelmarGLSLPassDataType(TQuelmarNodeBuilder* ABuilder);
};

// The TLocals struct of main.
class TQuelmarGLSLLocalsStructNode : public TQuelmarGLSLStructType {
public:
  explicit TQuelmarGLSLLocalsStructNode(TQuelmarNodeBuilder* ABuilder);
};

class TQuelmarGLSLVertexShaderLocalsStructNode : public TQuelmarGLSLLocalsStructNode {
public:
  explicit TQuelmarGLSLVertexShaderLocalsStructNode(TQuelmarNodeBuilder* ABuilder);
};

class TQuelmarGLSLFragmentShaderLocalsStructNode : public TQuelmarGLSLLocalsStructNode {
public:
  explicit TQuelmarGLSLFragmentShaderLocalsStructNode(TQuelmarNodeBuilder* ABuilder);
};

enum class TQuelmarGLSLInOutMode : uint8_t { VaryingIn, VaryingOut };

// The varyings: with "VARYING_STRUCTS" the struct TVaryingStruct and its instance vars, else one
// declaration each; "in"/"out" with "INOUTVARS", else "varying".
class TQuelmarGLSLInOutNode : public TQuelmarGLSLStructType {
public:
  TQuelmarGLSLInOutNode(TQuelmarNodeBuilder* ABuilder, TQuelmarGLSLInOutMode AMode);
  void WriteTo(std::string& AOut) const override;

  TQuelmarGLSLInOutMode Mode;
};

// "layout (binding=<Binding>, std140) uniform <Id>{", the members, "};" and an empty line.
class TQuelmarGLSLUBO : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;
  void WriteTo(std::string& AOut) const override;

  int32_t Binding = 0;
};

// The "ShaderData" block.
class TQuelmarGLSLUBOShaderData : public TQuelmarGLSLUBO {
public:
  explicit TQuelmarGLSLUBOShaderData(TQuelmarNodeBuilder* ABuilder);
};

// Loose uniforms, one "uniform <declaration>;" line each.
class TQuelmarGLSLUniformsNode : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;
  void WriteTo(std::string& AOut) const override;
};

// The start values of main's locals: with Struct, "  LOCALS.<member> = <value>;" for each member
// of the struct with a (conditional) value; without, its own members as declarations.
class TQuelmarGLSLLocalsNode : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;
  void WriteTo(std::string& AOut) const override;

  const TQuelmarGLSLLocalsStructNode* Struct = nullptr;
};

class TQuelmarGLSLVertexShaderLocalsNode : public TQuelmarGLSLLocalsNode {
public:
  using TQuelmarGLSLLocalsNode::TQuelmarGLSLLocalsNode;
};

class TQuelmarGLSLLightingLocalsNode : public TQuelmarGLSLLocalsNode {
public:
  using TQuelmarGLSLLocalsNode::TQuelmarGLSLLocalsNode;
};

// The vertex attributes at the locations the shader programs bind by name.
class TQuelmarGLSLAttributesNode : public TQuelmarDeclarationNode {
public:
  explicit TQuelmarGLSLAttributesNode(TQuelmarNodeBuilder* ABuilder);
  void WriteTo(std::string& AOut) const override;
};

// "void main(){", "  TLocals LOCALS;", the children, "}".
class TQuelmarGLSLMainNode : public TQuelmarEntryPointNode {
public:
  using TQuelmarEntryPointNode::TQuelmarEntryPointNode;
  void WriteTo(std::string& AOut) const override;
};

// "uniform sampler2D|sampler3D|samplerCube _<Id>;"
class TQuelmarGLSLTextureUniformNode : public TQuelmarNodeEntity {
public:
  explicit TQuelmarGLSLTextureUniformNode(TQuelmarNodeBuilder* ABuilder) : TQuelmarNodeEntity(ABuilder)
  {
    SetId("Texture0");
  }
  void WriteTo(std::string& AOut) const override;

  TQuelmarTextureKind TextureKind = TQuelmarTextureKind::Texture2D;
};

// "for(<init>; <condition>; <step>){", the children that pass their defines, "}".
class TQuelmarGLSLForLoopNode : public TQuelmarForLoopNode {
public:
  using TQuelmarForLoopNode::TQuelmarForLoopNode;
  void WriteTo(std::string& AOut) const override;

protected:
  void WriteLoop(std::string& AOut, std::string_view AIndent) const;
};

// for(int i = 0; i < _LightsCount; i++){ ... }, only with "LIGHTING" and without "DEFERRED". The
// block's "_LightsCount" must be declared in the builder's globals when the loop is made.
class TQuelmarGLSLLightsLoopNode : public TQuelmarGLSLForLoopNode {
public:
  explicit TQuelmarGLSLLightsLoopNode(TQuelmarNodeBuilder* ABuilder);
  void WriteTo(std::string& AOut) const override;
};

// ------------------------------------------------------------------------- snippet nodes

// A node whose text depends on the defines of its builder.
class TQuelmarGLSLSnippetNode : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
};

#define QV_GLSL_SNIPPET(Name, Base)                                                                                \
  class Name : public Base {                                                                                       \
  public:                                                                                                          \
    using Base::Base;                                                                                              \
    void WriteTo(std::string& AOut) const override;                                                                \
  }

// Vertex shader (and the texture lookups both shaders share).
QV_GLSL_SNIPPET(TQuelmarGLSLTransformFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetTextureFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLMatricesOutNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetVertexPositionNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLDisplacementMappingGetNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLDisplacementMappingApplyNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLClippingPlaneGetNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLVertexShaderOutputNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAdjustPointSizeNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLVertexPositionOutputNode, TQuelmarGLSLSnippetNode);

// Fragment shader: functions.
QV_GLSL_SNIPPET(TQuelmarGLSLPackingFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetDirLightDirectionFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetPointLightDirectionFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetSpotLightDirectionFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetLightDirectionFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetSpotFalloffFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetLightAttenuationFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetShadingFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetTextureAtlasFuncNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLBasicShadowFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLFaketracingShadowFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLBumpFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLPOMFuncsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLFogFuncNode, TQuelmarGLSLSnippetNode);

// Fragment shader: main.
QV_GLSL_SNIPPET(TQuelmarGLSLClippingPlaneNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLSpecularColorNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetFragViewDirNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLTextureCoordsNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLPOMApplyNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetNormalNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetBumpNormalNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLFacingNormalNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetLightShadingNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLLightingSumNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAddShadowNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAddFaketracingShadowNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLGetBaseColorNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLSpecularMapNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAddEnvironmentNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAddReflectionNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLAddRefractionNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLMergedColorOutputNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLFragColorOutputNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLColorClipNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLFogApplyNode, TQuelmarGLSLSnippetNode);
QV_GLSL_SNIPPET(TQuelmarGLSLWeightedBlendedOITNode, TQuelmarGLSLSnippetNode);

#undef QV_GLSL_SNIPPET
