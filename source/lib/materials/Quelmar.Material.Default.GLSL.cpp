// GLSL text forms, the GLSL builders' defines and the declaration nodes.
#include "lib/materials/Quelmar.Material.Default.GLSL.h"

#include <charconv>
#include <cmath>

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/SysUtils.h"
#include "platform/Types3D.h"

// -------------------------------------------------------------------------------- text forms

std::string_view GLSLTypeText(TQuelmarShaderNodeVariableType AType, std::string_view ATypeName)
{
  using T = TQuelmarShaderNodeVariableType;
  // There is no default case, so a value outside the enumeration drops through to the exception.
  // For stCustom the result views the caller's ATypeName and is valid only as long as that text
  // is; the other results are literals.
  switch (AType) {
  case T::stCustom: return ATypeName;
  case T::stInt: return "int";
  case T::stFloat: return "float";
  case T::stBool: return "bool";
  case T::stBVec2: return "bvec2";
  case T::stBVec3: return "bvec3";
  case T::stBVec4: return "bvec4";
  case T::stIVec2: return "ivec2";
  case T::stIVec3: return "ivec3";
  case T::stIVec4: return "ivec4";
  case T::stUVec2: return "uvec2";
  case T::stUVec3: return "uvec3";
  case T::stUVec4: return "uvec4";
  case T::stVec2: return "vec2";
  case T::stVec3: return "vec3";
  case T::stVec4: return "vec4";
  case T::stMat33: return "mat3";
  case T::stMat44: return "mat4";
  case T::stSampler2D: return "sampler2D";
  case T::stSamplerCube: return "samplerCube";
  case T::stSampler3D: return "sampler3D";
  case T::stStruct: return "struct";
  }
  throw Exception("failed to serialize variable type - invalid variable type");
}

// Builds the parts in the order GLSL reads them: type, name, array size, initial value. A vec4
// named a_X with ArrayCount 4 gives "vec4 a_X[4]". Indentation, qualifiers such as "uniform " and
// the closing semicolon are left to the caller. With AWithType false the text is the left side of
// an assignment, which is how the LOCALS members are written.
void AppendVariableGLSL(std::string& AOut, const TQuelmarShaderNodeVariable& AVariable, const TValue& AOverride,
                        bool AWithType, bool AWithValue)
{
  if (AWithType) {
    AOut += GLSLTypeText(AVariable._Type, AVariable.TypeName);
    AOut += ' ';
  }
  AOut += AVariable.Name;
  if (AVariable.IsArray) {
    AOut += '[';
    AOut += IntToStr(AVariable.ArrayCount);
    // Reached only for a variable that is not an array, so a struct array gets its size but no
    // braces.
    AOut += ']';
  } else if (AVariable._Type == TQuelmarShaderNodeVariableType::stStruct) {
    AOut += "{}";
  }
  if (!AWithValue)
    return;
  // The override comes first, then the variable's own value. If both are empty no " = " is
  // written, which leaves a plain declaration.
  const TValue* value = !AOverride.IsEmpty() ? &AOverride : !AVariable.Value.IsEmpty() ? &AVariable.Value : nullptr;
  if (value != nullptr) {
    AOut += " = ";
    AppendValueGLSL(AOut, *value);
  }
}

std::string VariableToGLSL(const TQuelmarShaderNodeVariable& AVariable, const TValue& AOverride, bool AWithType,
                           bool AWithValue)
{
  std::string text;
  AppendVariableGLSL(text, AVariable, AOverride, AWithType, AWithValue);
  return text;
}

namespace {

// A float literal GLSL reads back as the same value: the shortest digits that give the value at
// its precision (a single's as a single), "C" form, never grouped; fixed notation from 0.0001 to
// below 1e9, scientific beyond. A text that would read as an integer ("2", "100000") gets ".0";
// an exponent already makes a float ("1e-05").
template <class F>
void AppendFloat(std::string& AOut, F AValue)
{
  // GLSL has no literal for infinity or NaN, so such a value is refused here instead of producing
  // text the shader compiler would reject.
  if (!std::isfinite(AValue))
    throw Exception("value is not a finite number");
  const F magnitude = AValue < 0 ? -AValue : AValue;
  // Zero is named separately because it lies below the lower limit and would otherwise come out in
  // scientific form.
  const bool fixed = magnitude == 0 || (magnitude >= F(1e-4) && magnitude < F(1e9));
  // Large enough for either notation: with at most 17 significant digits plus sign, point, leading
  // zeros or exponent, a double needs about two dozen characters within these limits. That is why
  // the error code of to_chars is not tested.
  char buffer[64];
  // The overload follows F, which matters for a single: as a float 0.1 prints "0.1", while widened
  // to double first it would print 0.10000000149011612. to_chars ignores the locale, so the
  // decimal sign is a point on every system.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue,
                                    fixed ? std::chars_format::fixed : std::chars_format::scientific);
  const std::string_view text(buffer, size_t(result.ptr - buffer));
  AOut += text;
  if (text.find_first_of(".e") == std::string_view::npos)
    AOut += ".0";
}

// Writes a constructor call such as "vec2(1.0, 0.5)". All values of one call share the type F, so
// singles and doubles cannot be mixed in it.
template <class F>
void AppendFloats(std::string& AOut, std::string_view AConstructor, std::initializer_list<F> AValues)
{
  AOut += AConstructor;
  AOut += '(';
  bool first = true;
  for (F v : AValues) {
    if (!first)
      AOut += ", ";
    first = false;
    AppendFloat(AOut, v);
  }
  AOut += ')';
}

// Tries the known record types one after another, and the first that fits decides the GLSL type.
// TPoint holds integers and therefore becomes an ivec2 without decimal points; a colour is written
// in the order red, green, blue, alpha.
void AppendRecord(std::string& AOut, const TValue& AValue)
{
  if (TPoint p; AValue.TryAsType(p)) {
    AOut += Format("ivec2(%d, %d)", p.X, p.Y);
  } else if (TPointF v; AValue.TryAsType(v)) {
    AppendFloats(AOut, "vec2", {v.X, v.Y});
  } else if (TPoint3D v; AValue.TryAsType(v)) {
    AppendFloats(AOut, "vec3", {v.X, v.Y, v.Z});
  } else if (TVector3D v; AValue.TryAsType(v)) {
    AppendFloats(AOut, "vec4", {v.X, v.Y, v.Z, v.W});
  } else if (TAlphaColorF c; AValue.TryAsType(c)) {
    AppendFloats(AOut, "vec4", {c.R, c.G, c.B, c.A});
  } else if (TMatrix m; AValue.TryAsType(m)) {
    // GLSL matrix constructors fill column by column, so m11, m12, m13 become the first column of
    // the mat3. The same holds for the mat4 below.
    AppendFloats(AOut, "mat3", {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33});
  } else if (TMatrix3D m; AValue.TryAsType(m)) {
    AppendFloats(AOut, "mat4", {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32, m.m33, m.m34,
                                m.m41, m.m42, m.m43, m.m44});
  } else {
    throw Exception("invalid constant value type");
  }
}

} // namespace

void AppendValueGLSL(std::string& AOut, const TValue& AValue)
{
  // The whole switch is inside the try block, so an error from any helper gets the same leading
  // text and the caller sees one form of message. Text appended before the error stays in AOut, so
  // the output should be dropped when this throws.
  try {
    switch (AValue.Kind()) {
    // Integers are written without a decimal point and so read as int in GLSL, not as float.
    case tkInteger:
    case tkInt64:
      AOut += IntToStr(AValue.AsInt64());
      return;
    case tkEnumeration:
      // Among enumerations only the two Boolean types have a GLSL counterpart. For LongBool any
      // ordinal other than 0 counts as true.
      if (AValue.TypeName() != "Boolean" && AValue.TypeName() != "LongBool")
        throw Exception("invalid constant value type");
      AOut += AValue.AsOrdinal() != 0 ? "true" : "false";
      return;
    case tkFloat:
      // Singles are told apart by type name so that they keep their short form; every other float
      // type goes through double.
      if (AValue.TypeName() == "Single")
        AppendFloat(AOut, AValue.AsSingle());
      else
        AppendFloat(AOut, AValue.AsDouble());
      return;
    case tkRecord:
      AppendRecord(AOut, AValue);
      return;
    default:
      throw Exception(Format("invalid constant value type \"%s\" [%d]", AValue.TypeName(), int(AValue.Kind())));
    }
  } catch (const Exception& e) {
    throw Exception(Format("failed to serialize constant value: %s", e.Message()));
  }
}

std::string ValueToGLSL(const TValue& AValue)
{
  std::string text;
  AppendValueGLSL(text, AValue);
  return text;
}

// ----------------------------------------------------------------------------------- builders

void TQuelmarGLSLNodeBuilder::ReadContextInfo()
{
  FVendor = TCustomContextOpenGL::GetVendorName();
  FRenderer = TCustomContextOpenGL::GetRendererName();
  FVersion = TCustomContextOpenGL::GetVersion();
  // Strictly blank-separated: a doubled or trailing blank gives an empty name.
  FExtensions.clear();
  // Kept in a local string because the loop searches it repeatedly.
  const std::string extensions = TCustomContextOpenGL::GetExtensionString();
  // Without this test an empty list would still yield one empty name.
  if (!extensions.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t blank = extensions.find(' ', start);
      // Copies the part from start up to the next blank, or to the end when there is none. "A B "
      // gives "A", "B" and an empty third name, since start then equals the length, which is still
      // a valid position.
      FExtensions.emplace_back(extensions, start, blank == std::string::npos ? std::string::npos : blank - start);
      if (blank == std::string::npos)
        break;
      start = blank + 1;
    }
  }
}

void TQuelmarGLSLNodeBuilder::SetupDefines()
{
  AddDefine("MSWINDOWS");
  // Must run before the defines below, which are made from the fields it fills. They are added in
  // upper case, so a test for one of them has to use upper case as well.
  ReadContextInfo();
  AddDefine(AnsiUpperCase(FVendor));
  AddDefine(AnsiUpperCase(FRenderer));
  // Only the part before the first blank is used: "4.6.0 Build 1" adds the define "4.6.0". Without
  // a blank, find returns npos and substr takes the whole text.
  if (!FVersion.empty())
    AddDefine(AnsiUpperCase(std::string_view(FVersion).substr(0, FVersion.find(' '))));
  for (const std::string& extension : FExtensions)
    AddDefine(AnsiUpperCase(extension));
}

// ------------------------------------------------------------------------- declaration nodes

void TQuelmarGLSLPragma::WriteTo(std::string& AOut) const
{
  // GLSL accepts only comments and white space ahead of this directive, so the node has to be the
  // first in the tree. The binding qualifier written by TQuelmarGLSLUBO needs version 420 or
  // later.
  AOut += "#version 430\r\n\r\n";
}

// The caller owns the new node and normally moves it into an operation or another node. An empty
// name is allowed, as the lights loop does for its 0, because WriteTo writes the value and not the
// id.
std::unique_ptr<TQuelmarGLSLConstantValue> TQuelmarGLSLConstantValue::Build(TQuelmarNodeBuilder* ABuilder,
                                                                            std::string_view AName,
                                                                            const TValue& AValue)
{
  auto node = std::make_unique<TQuelmarGLSLConstantValue>(ABuilder);
  node->SetId(AName);
  node->Value = AValue;
  return node;
}

void TQuelmarGLSLConstantValue::WriteTo(std::string& AOut) const
{
  AppendValueGLSL(AOut, Value);
}

std::unique_ptr<TQuelmarGLSLVariable> TQuelmarGLSLVariable::Build(TQuelmarNodeBuilder* ABuilder,
                                                                  std::string_view AName,
                                                                  TQuelmarShaderNodeVariableType AType)
{
  auto node = std::make_unique<TQuelmarGLSLVariable>(ABuilder);
  // The name is stored twice: the id names the node in the tree, while the text is written from
  // Definition.Name. Both must be kept equal when one is changed.
  node->SetId(AName);
  node->Definition.Name = AName;
  node->Definition._Type = AType;
  return node;
}

void TQuelmarGLSLVariable::WriteTo(std::string& AOut) const
{
  AppendVariableGLSL(AOut, Definition, GetConditionalValue(), true, true);
}

void TQuelmarGLSLLayoutLocation::WriteTo(std::string& AOut) const
{
  // Both checks come before the first append, so a missing variable or an unknown kind leaves AOut
  // untouched.
  if (!Variable)
    throw Exception("layout location, missing variable declaration");
  const char* direction = nullptr;
  switch (Kind) {
  case TQuelmarGLSLLayoutKind::LayoutInput: direction = "in "; break;
  case TQuelmarGLSLLayoutKind::LayoutOutput: direction = "out "; break;
  }
  if (direction == nullptr)
    throw Exception("invalid kind of layout location");
  // With Index 0 and an output this begins "layout (location = 0) out ", followed by the
  // variable's own declaration. Without IsLayout the linker chooses the location.
  if (IsLayout)
    AOut += Format("layout (location = %d) ", Index);
  AOut += direction;
  Variable->WriteTo(AOut);
  AOut += ";\r\n\r\n";
}

// An ArrayCount of 0 in the table means a single value, not an empty array. The members are added
// in table order, which matters for structs used in a std140 block, where order and type fix the
// offsets.
void TQuelmarGLSLStructType::AddMembers(std::span<const TQuelmarBlockMember> AMembers)
{
  for (const TQuelmarBlockMember& member : AMembers)
    AddDeclaration(member.Name, member.Type, member.TypeName, member.ArrayCount > 0, member.ArrayCount);
}

// Values are suppressed because GLSL does not allow initialisers inside a struct. Members whose
// conditions are not met are left out, so snippets that use such a member must be written under
// the same conditions.
void TQuelmarGLSLStructType::WriteTo(std::string& AOut) const
{
  AOut += "struct ";
  AOut += Id();
  AOut += "{\r\n";
  for (size_t i = 0; i < Children().size(); ++i) {
    const TQuelmarVariableNode& member = Member(i);
    if (!member.Emitted())
      continue;
    AOut += "  ";
    AppendVariableGLSL(AOut, member.Definition, {}, true, false);
    AOut += ";\r\n";
  }
  AOut += "};\r\n\r\n";
}

TQuelmarGLSLLightType::TQuelmarGLSLLightType(TQuelmarNodeBuilder* ABuilder) : TQuelmarGLSLStructType(ABuilder)
{
  // The id is the type's name in the generated text, so declarations that use this struct must
  // give exactly this name.
  SetId("Light");
  AddMembers(ShaderDataLayout::LightStructMembers);
}

TQuelmarGLSLTextureType::TQuelmarGLSLTextureType(TQuelmarNodeBuilder* ABuilder) : TQuelmarGLSLStructType(ABuilder)
{
  SetId("Texture");
  AddMembers(ShaderDataLayout::TextureStructMembers);
}

TQuelmarGLSLMaterialType::TQuelmarGLSLMaterialType(TQuelmarNodeBuilder* ABuilder) : TQuelmarGLSLStructType(ABuilder)
{
  SetId("Material");
  AddMembers(ShaderDataLayout::MaterialStructMembers);
}

TQuelmarGLSLPassDataType::TQuelmarGLSLPassDataType(TQuelmarNodeBuilder* ABuilder) : TQuelmarGLSLStructType(ABuilder)
{
  SetId("PassData");
  AddMembers(ShaderDataLayout::PassDataStructMembers);
}

TQuelmarGLSLLocalsStructNode::TQuelmarGLSLLocalsStructNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarGLSLStructType(ABuilder)
{
  // TQuelmarGLSLMainNode declares its variable with this type name, so the two texts must agree.
  // The members are added by the derived constructors.
  SetId("TLocals");
}

TQuelmarGLSLInOutNode::TQuelmarGLSLInOutNode(TQuelmarNodeBuilder* ABuilder, TQuelmarGLSLInOutMode AMode)
    : TQuelmarGLSLStructType(ABuilder), Mode(AMode)
{
  using T = TQuelmarShaderNodeVariableType;
  // The same list serves both shader stages and only the mode differs. An output and the input
  // that reads it must agree in name and type or the program does not link, which holds as long as
  // both stages have the same defines for the conditional members.
  AddDeclaration("v_VertPos", T::stVec4);
  AddDeclaration("v_TransfVertPos", T::stVec3);
  AddDeclaration("v_WorldViewProjVertPos", T::stVec4);
  AddDeclaration("v_TexCoord0", T::stVec2);
  AddDeclaration("v_Color0", T::stVec4);
  AddDeclaration("v_TBN", T::stMat33);
  AddDeclaration("v_TBN_UT", T::stMat33);
  AddDeclaration("v_ReflProjTextureCoords", T::stVec4)->AddDefine("REFLECTION");
  AddDeclaration("v_ClipDistance", T::stFloat)->AddDefine("CLIPPINGPLANE");
  AddDeclaration("v_ViewDir", T::stVec3)->AddNotDefine("VARYING_STRUCTS");
}

void TQuelmarGLSLInOutNode::WriteTo(std::string& AOut) const
{
  // The older keyword serves both directions, so Mode is looked at only under INOUTVARS.
  std::string_view keyword = "varying ";
  if (IsSet("INOUTVARS")) {
    switch (Mode) {
    case TQuelmarGLSLInOutMode::VaryingIn: keyword = "in "; break;
    case TQuelmarGLSLInOutMode::VaryingOut: keyword = "out "; break;
    default: throw Exception("invalid output/input indicator");
    }
  }
  const bool structs = IsSet("VARYING_STRUCTS");
  if (structs)
    AOut += "struct TVaryingStruct{\r\n";
  for (size_t i = 0; i < Children().size(); ++i) {
    const TQuelmarVariableNode& member = Member(i);
    if (!member.Emitted())
      continue;
    // Inside the struct a member gets just an indent; the direction keyword is then written once,
    // in front of the instance.
    AOut += structs ? std::string_view("  ") : keyword;
    AppendVariableGLSL(AOut, member.Definition, {}, true, true);
    AOut += ";\r\n";
  }
  if (structs) {
    AOut += "};\r\n";
    AOut += keyword;
    // The instance name is what the snippets put in front of a varying, so it has to match their
    // "vars." prefix.
    AOut += "TVaryingStruct vars;\r\n";
  }
}

// The block gets no instance name, so its members are read by their bare names in the shader.
// std140 fixes their offsets by rule, which lets the program fill the buffer without asking the
// driver for the layout, and Binding must be the point the buffer is bound to.
void TQuelmarGLSLUBO::WriteTo(std::string& AOut) const
{
  AOut += Format("layout (binding=%d, std140) uniform ", Binding);
  AOut += Id();
  AOut += "{\r\n";
  for (size_t i = 0; i < Children().size(); ++i) {
    const TQuelmarVariableNode& member = Member(i);
    if (!member.Emitted())
      continue;
    AOut += "  ";
    AppendVariableGLSL(AOut, member.Definition, member.GetConditionalValue(), true, true);
    AOut += ";\r\n";
  }
  AOut += "};\r\n\r\n";
}

TQuelmarGLSLUBOShaderData::TQuelmarGLSLUBOShaderData(TQuelmarNodeBuilder* ABuilder) : TQuelmarGLSLUBO(ABuilder)
{
  SetId("ShaderData");
  // Leaving out or moving an entry shifts the std140 offset of the ones after it, so the data
  // written to the buffer must follow this same table.
  for (const TQuelmarBlockMember& member : ShaderDataLayout::ShaderDataMembers)
    AddDeclaration(member.Name, member.Type, member.TypeName, member.ArrayCount > 0, member.ArrayCount);
}

// Writes uniforms outside any block, where GLSL does allow a default value, such as "uniform float
// x = 1.0;". A conditional value takes precedence over the one in the definition.
void TQuelmarGLSLUniformsNode::WriteTo(std::string& AOut) const
{
  for (size_t i = 0; i < Children().size(); ++i) {
    const TQuelmarVariableNode& member = Member(i);
    if (!member.Emitted())
      continue;
    AOut += "uniform ";
    AppendVariableGLSL(AOut, member.Definition, member.GetConditionalValue(), true, true);
    AOut += ";\r\n";
  }
}

void TQuelmarGLSLLocalsNode::WriteTo(std::string& AOut) const
{
  // Without a struct the children are declared as ordinary variables of main, with type and value.
  if (Struct == nullptr) {
    for (size_t i = 0; i < Children().size(); ++i) {
      const TQuelmarVariableNode& member = Member(i);
      if (!member.Emitted())
        continue;
      AOut += "  ";
      AppendVariableGLSL(AOut, member.Definition, member.GetConditionalValue(), true, true);
      AOut += ";\r\n";
    }
    return;
  }
  // With a struct the variable LOCALS already exists, declared by the main node, so only
  // assignments are written, in the form "LOCALS.Name = value;". The pointer is not owned here,
  // and the struct must outlive this node.
  for (int32_t i = 0; i < Struct->Count(); ++i) {
    const auto* member = dynamic_cast<const TQuelmarVariableNode*>(Struct->Nodes(i));
    if (member == nullptr)
      throw EInvalidCast("Invalid class typecast");
    if (!member->Emitted())
      continue;
    TValue value = member->GetConditionalValue();
    if (value.IsEmpty())
      value = member->Definition.Value;
    // A member without a value gets no statement and stays undefined in the shader until a snippet
    // assigns it.
    if (value.IsEmpty())
      continue;
    AOut += "  LOCALS.";
    AppendVariableGLSL(AOut, member->Definition, value, false, true);
    AOut += ";\r\n";
  }
}

TQuelmarGLSLAttributesNode::TQuelmarGLSLAttributesNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarDeclarationNode(ABuilder)
{
  using T = TQuelmarShaderNodeVariableType;
  // A mat4 attribute takes four locations, so these 13 attributes need 12 + 4 = 16, exactly the
  // number OpenGL guarantees. Another attribute may fail to link on some drivers if all are in
  // use.
  AddDeclaration("a_Position", T::stVec3);
  AddDeclaration("a_Normal", T::stVec3);
  AddDeclaration("a_Color", T::stVec4);
  AddDeclaration("a_Color1", T::stVec4);
  AddDeclaration("a_Color2", T::stVec4);
  AddDeclaration("a_Color3", T::stVec4);
  AddDeclaration("a_TexCoord0", T::stVec2);
  AddDeclaration("a_TexCoord1", T::stVec2);
  AddDeclaration("a_TexCoord2", T::stVec2);
  AddDeclaration("a_TexCoord3", T::stVec2);
  AddDeclaration("a_Binormal", T::stVec3);
  AddDeclaration("a_Tangent", T::stVec3);
  AddDeclaration("a_ModelMatrix", T::stMat44);
}

void TQuelmarGLSLAttributesNode::WriteTo(std::string& AOut) const
{
  const std::string_view keyword = IsSet("INOUTVARS") ? "in " : "attribute ";
  for (size_t i = 0; i < Children().size(); ++i) {
    const TQuelmarVariableNode& member = Member(i);
    if (!member.Emitted())
      continue;
    AOut += keyword;
    AppendVariableGLSL(AOut, member.Definition, member.GetConditionalValue(), true, true);
    AOut += ";\r\n";
  }
  AOut += CRLF;
}

void TQuelmarGLSLMainNode::WriteTo(std::string& AOut) const
{
  // The struct TLocals must have been written before main. The snippets among the children rely on
  // the name LOCALS, so it cannot be changed here alone.
  AOut += "void main(){\r\n  TLocals LOCALS;\r\n";
  WriteChildren(AOut);
  AOut += "}\r\n";
}

void TQuelmarGLSLTextureUniformNode::WriteTo(std::string& AOut) const
{
  // The underscore is added in front of the id, so an id of ShadowMapTexture0 declares
  // _ShadowMapTexture0, the name the shadow snippet reads. Every kind other than 3D and cube is
  // declared as a 2D sampler.
  switch (TextureKind) {
  case TQuelmarTextureKind::Texture3D: AOut += "uniform sampler3D _"; break;
  case TQuelmarTextureKind::CubeMap: AOut += "uniform samplerCube _"; break;
  default: AOut += "uniform sampler2D _"; break;
  }
  AOut += Id();
  AOut += ";\r\n";
}

void TQuelmarGLSLForLoopNode::WriteTo(std::string& AOut) const
{
  WriteLoop(AOut, {});
}

// Each of the three parts may be missing, as GLSL accepts an empty part, but the separators are
// always written. AIndent applies to the header and the closing brace; the children bring their
// own indentation.
void TQuelmarGLSLForLoopNode::WriteLoop(std::string& AOut, std::string_view AIndent) const
{
  AOut += AIndent;
  AOut += "for(";
  if (LoopVariable)
    LoopVariable->WriteTo(AOut);
  AOut += "; ";
  if (Condition)
    Condition->WriteTo(AOut);
  AOut += "; ";
  if (LoopOp)
    LoopOp->WriteTo(AOut);
  AOut += "){\r\n";
  WriteChildren(AOut);
  AOut += AIndent;
  AOut += "}\r\n";
}

TQuelmarGLSLLightsLoopNode::TQuelmarGLSLLightsLoopNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarGLSLForLoopNode(ABuilder)
{
  using Op = TQuelmarShaderNodeOperator;
  auto variable = TQuelmarGLSLVariable::Build(ABuilder, "i", TQuelmarShaderNodeVariableType::stInt);
  // The raw pointer is taken before the node is moved into the assignment. Moving the unique_ptr
  // does not move the node, so the pointer stays good as long as LoopVariable keeps it, and the
  // condition and the increment both refer to it.
  const TQuelmarGLSLVariable* loopVariable = variable.get();
  LoopVariable = TQuelmarOperationNode::Build(ABuilder, Op::snopAssign, std::move(variable),
                                              TQuelmarGLSLConstantValue::Build(ABuilder, "", TValue(int32_t(0))));
  // The lookup is made once, on construction, so the _LightsCount uniform has to be in the globals
  // before this node is created. Without a builder, globals or such a uniform, count is null.
  const TQuelmarGlobalsNode* globals = ABuilder != nullptr ? ABuilder->Globals() : nullptr;
  const TQuelmarVariableNode* count =
      globals != nullptr ? globals->FindNode<TQuelmarVariableNode>("_LightsCount", true) : nullptr;
  Condition = TQuelmarOperationNode::Build(ABuilder, Op::snopLT, TQuelmarReferenceNode::Build(ABuilder, loopVariable),
                                           TQuelmarReferenceNode::Build(ABuilder, count));
  LoopOp = TQuelmarOperationNode::Build(ABuilder, Op::snopPostInc, TQuelmarReferenceNode::Build(ABuilder, loopVariable),
                                        nullptr);
}

// When the condition fails, the loop's children disappear with it, because they are written from
// within WriteLoop alone. Snippets that use the loop variable i can therefore sit here without
// testing DEFERRED themselves.
void TQuelmarGLSLLightsLoopNode::WriteTo(std::string& AOut) const
{
  // Inside main: the header and the closing brace indented like the statements around them.
  if (!IsSet("DEFERRED") && IsSet("LIGHTING"))
    WriteLoop(AOut, "  ");
}
