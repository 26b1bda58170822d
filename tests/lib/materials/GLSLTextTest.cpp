// GLSL text of the declaration nodes: declarations and literals (also under a comma-decimal
// locale), the golden texts of small trees, and the fixed pieces of the default material's two
// shaders as their defines switch them.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/materials/Quelmar.Material.Default.GLSL.h"
#include "platform/SysUtils.h"

namespace {

using T = TQuelmarShaderNodeVariableType;

// Sets a comma-decimal locale for its life (when the machine has one).
class TCommaLocale {
public:
  // setlocale with a null name only asks for the current setting. The answer is copied into a
  // std::string at once, because the C library may reuse its buffer on the next setlocale call,
  // and the loop below makes one.
  TCommaLocale() : FPrevious(std::setlocale(LC_ALL, nullptr))
  {
    // The same locale is tried under two spellings, and the loop stops at the first one the
    // machine accepts. A refused name returns null and changes nothing, so where neither is
    // installed the tests run on in the locale that was already set.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_ALL, name))
        break;
  }
  // The locale belongs to the whole process, not to this object. Without this call the decimal
  // comma would stay on for later tests in the same run.
  ~TCommaLocale() { std::setlocale(LC_ALL, FPrevious.c_str()); }

private:
  std::string FPrevious;
};

// A builder whose tree the test makes; defines as the test sets them.
class TTreeBuilder : public TQuelmarNodeBuilder {
public:
  using TQuelmarNodeBuilder::TQuelmarNodeBuilder;

protected:
  // Adds no defines, so conditional parts of the small trees stay off until a test calls AddDefine
  // on the builder.
  void SetupDefines() override {}
  // Gives the builder a tree with just a globals node. The nodes under test are made on the test's
  // stack with this builder as their argument, and their own ToString is called directly.
  void BuildNodes() override { FGlobals = SourceCode()->AddNew<TQuelmarGlobalsNode>(); }
};

// The lines of a text split at CR LF (a lone LF would stay inside a line).
std::vector<std::string> Lines(const std::string& AText)
{
  // An empty line in the middle is kept as an empty string: "a\r\n\r\nb" gives "a", "" and "b".
  std::vector<std::string> lines;
  size_t start = 0;
  // The step of 2 passes both the CR and the LF, so neither ends up at the start of the next line.
  for (size_t at; (at = AText.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(AText.substr(start, at - start));
  // Keeps a last line that has no line break. A text that ends in CR LF adds nothing here, so
  // there is no empty extra entry at the end.
  if (start < AText.size())
    lines.push_back(AText.substr(start));
  return lines;
}

// Compares whole lines, indentation included, so a statement that moved into a deeper block no
// longer matches. Use Contains for part of a line or for text that spans several lines.
bool HasLine(const std::string& AText, const std::string& ALine)
{
  for (const std::string& line : Lines(AText))
    if (line == ALine)
      return true;
  return false;
}

// Plain substring search. The part may hold CR LF and so pin down which lines follow each other,
// which HasLine cannot do.
bool Contains(const std::string& AText, const std::string& APart)
{
  return AText.find(APart) != std::string::npos;
}

TEST(GLSLText, DeclarationsWriteTypeNameArrayAndValue)
{
  // The fields are name, type, name of a custom type, value, array flag and array size.
  // VariableToGLSL then takes an overriding value and two switches: write the type, write the
  // value.
  TQuelmarShaderNodeVariable x{"x", T::stFloat, {}, {}, true, 4};
  // The value is asked for here, but the variable has none, so the text ends after the brackets
  // with no " = ".
  EXPECT_EQ(VariableToGLSL(x, {}, true, true), "float x[4]");
  EXPECT_EQ(VariableToGLSL(x, {}, false, true), "x[4]");
  TQuelmarShaderNodeVariable s{"s", T::stStruct, {}, {}, false, 0};
  EXPECT_EQ(VariableToGLSL(s, {}, true, false), "struct s{}");
  // With stCustom the type text comes from the third field, here "Light". The other types ignore
  // the need for it and pass an empty one.
  TQuelmarShaderNodeVariable light{"_Lights", T::stCustom, "Light", {}, true, 8};
  EXPECT_EQ(VariableToGLSL(light, {}, true, false), "Light _Lights[8]");
  TQuelmarShaderNodeVariable alpha{"Alpha", T::stFloat, {}, TValue(1.0), false, 0};
  EXPECT_EQ(VariableToGLSL(alpha, {}, true, true), "float Alpha = 1.0");
  // The variable's own value is 1.0. The 0.5 passed in the call replaces it for this text only, as
  // the next check works on the same variable again.
  EXPECT_EQ(VariableToGLSL(alpha, TValue(0.5), false, true), "Alpha = 0.5") << "the override wins";
  EXPECT_EQ(VariableToGLSL(alpha, {}, true, false), "float Alpha");
  const std::pair<T, const char*> types[] = {
      {T::stInt, "int"},        {T::stBool, "bool"},          {T::stBVec2, "bvec2"},     {T::stBVec3, "bvec3"},
      {T::stBVec4, "bvec4"},    {T::stIVec2, "ivec2"},        {T::stIVec3, "ivec3"},     {T::stIVec4, "ivec4"},
      {T::stUVec2, "uvec2"},    {T::stUVec3, "uvec3"},        {T::stUVec4, "uvec4"},     {T::stVec2, "vec2"},
      {T::stVec3, "vec3"},      {T::stVec4, "vec4"},          {T::stMat33, "mat3"},      {T::stMat44, "mat4"},
      {T::stSampler2D, "sampler2D"}, {T::stSamplerCube, "samplerCube"}, {T::stSampler3D, "sampler3D"}};
  for (const auto& [type, text] : types)
    EXPECT_EQ(GLSLTypeText(type, {}), text);
  // A number outside the types listed above must raise an exception, so that a broken declaration
  // does not get as far as the GLSL compiler.
  TQuelmarShaderNodeVariable bad{"b", static_cast<T>(22), {}, {}, false, 0};
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { VariableToGLSL(bad, {}, true, false); }),
            "failed to serialize variable type - invalid variable type");
}

// Literals GLSL reads back as the same value, whatever the process locale: no grouping, no
// decimal comma, no digits lost, and never an exponent followed by ".0".
TEST(GLSLText, LiteralsAreLocaleFreeAndReadBackExactly)
{
  // Must stand before the first conversion. A decimal comma would do more than look wrong:
  // "vec2(1,0, 1,0)" is a call with four arguments.
  const TCommaLocale locale;
  // Only two cells differ from the identity, which makes the element order visible. m41 and m42
  // come out as arguments 13 and 14 of mat4, so the record's fourth row is written as the last
  // group of four, which GLSL reads as the fourth column.
  TMatrix3D m = TMatrix3D::Identity();
  m.m41 = -2.5f;
  m.m42 = 1234.5f;
  // Whole floating values carry ".0" so that GLSL reads a float and not an int: 2.0 gives "2.0",
  // while the integer 0 gives "0". A text with an exponent is already a float and gets no suffix.
  // Singles and doubles are written at their own precision: 1.0f / 3.0f gives 0.33333334, the
  // double 0.3333333333333333.
  const struct {
    TValue Value;
    const char* Expected;
  } cases[] = {
      {TValue(int32_t(0)), "0"},
      {TValue(int32_t(-17)), "-17"},
      {TValue(int64_t(1) << 40), "1099511627776"},
      {TValue(true), "true"},
      {TValue(false), "false"},
      {TValue(2.0), "2.0"},
      {TValue(0.25), "0.25"},
      {TValue(-0.0), "-0.0"},
      {TValue(1e-5), "1e-05"},
      {TValue(1234.5), "1234.5"},
      {TValue(1234567.0), "1234567.0"},
      {TValue(123456789.0), "123456789.0"},
      {TValue(-4.5e12), "-4.5e+12"},
      {TValue(0.0001), "0.0001"},
      {TValue(0.00002), "2e-05"},
      {TValue(100000.0), "100000.0"},
      {TValue(0.1f), "0.1"},
      {TValue(1.0f / 3.0f), "0.33333334"},
      {TValue(1.0 / 3.0), "0.3333333333333333"},
      {TValue(3.4028234663852886e38f), "3.4028235e+38"},
      {TValue::FromRecord(TPoint(3, -4)), "ivec2(3, -4)"},
      {TValue::FromRecord(TPointF(1, 1)), "vec2(1.0, 1.0)"},
      {TValue::FromRecord(TPoint3D(0, 0, 0)), "vec3(0.0, 0.0, 0.0)"},
      {TValue::FromRecord(TPoint3D(1234.5f, 0.001f, -3)), "vec3(1234.5, 0.001, -3.0)"},
      {TValue::FromRecord(TVector3D(0.5f, 1e-7f, 2, 1)), "vec4(0.5, 1e-07, 2.0, 1.0)"},
      {TValue::FromRecord(TAlphaColorF(1, 1, 1, 1)), "vec4(1.0, 1.0, 1.0, 1.0)"},
      {TValue::FromRecord(TAlphaColorF(0.335294f, 0.392156f, 0.443137f, 1)), "vec4(0.335294, 0.392156, 0.443137, 1.0)"},
      {TValue::FromRecord(TMatrix::Identity()), "mat3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)"},
      {TValue::FromRecord(m),
       "mat4(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -2.5, 1234.5, 0.0, 1.0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ValueToGLSL(c.Value), c.Expected) << c.Value.ToString();

  // Every single-precision literal reads back as the same single.
  for (float v : {0.1f, 1.0f / 3.0f, 123.456f, 6.02214076e23f, 1.17549435e-38f, 0.3f}) {
    // These values are hard to write briefly and exactly, such as 1/3 and the smallest normal
    // single. One digit too few would read back as a neighbouring float.
    const std::string text = ValueToGLSL(TValue(v));
    // Starts at zero, and no value in the list is zero, so a text that from_chars cannot parse
    // fails the comparison below.
    float back = 0;
    // from_chars ignores the locale, so the reading side is not affected by the comma locale that
    // is still active here.
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v) << text;
    // A single number has no separators of its own, so a comma here could only be a decimal comma
    // or digit grouping.
    EXPECT_EQ(text.find(','), std::string::npos) << text;
  }

  const std::string prefix = "failed to serialize constant value: ";
  EXPECT_EQ(qvtest::MessageOf<Exception>([] { ValueToGLSL(TValue("text")); }),
            prefix + "invalid constant value type \"string\" [18]");
  // An enumeration value is refused even though it has an ordinal. It is not quietly written as an
  // integer.
  EXPECT_EQ(qvtest::MessageOf<Exception>([] { ValueToGLSL(TValue::FromEnumeration("TLightType", 1, "Point")); }),
            prefix + "invalid constant value type");
  EXPECT_EQ(qvtest::MessageOf<Exception>([] { ValueToGLSL(TValue::FromRecord(TBoundingBox())); }),
            prefix + "invalid constant value type");
  EXPECT_EQ(qvtest::MessageOf<Exception>([] { ValueToGLSL(TValue(std::numeric_limits<double>::quiet_NaN())); }),
            prefix + "value is not a finite number");
  // The infinity sits in the middle component, which shows that the check looks inside records too
  // and not just at single numbers.
  EXPECT_EQ(qvtest::MessageOf<Exception>(
                [] { ValueToGLSL(TValue::FromRecord(TPoint3D(0, std::numeric_limits<float>::infinity(), 0))); }),
            prefix + "value is not a finite number");
}

TEST(GLSLText, SmallTreesGiveTheirExactText)
{
  auto builder = TQuelmarNodeBuilder::Create<TTreeBuilder>(nullptr);
  TQuelmarNodeBuilder* b = builder.get();

  // A struct: members that pass their defines, no values.
  TQuelmarGLSLStructType strct(b);
  strct.SetId("TLocals");
  strct.AddDeclaration("Alpha", T::stFloat, {}, false, 0, TValue(1.0));
  // AddDeclaration returns the new declaration, so a condition can be chained on. LIGHTING is not
  // defined in this builder, so the expected text below goes from Alpha straight to Lights.
  strct.AddDeclaration("Shading", T::stVec2)->AddDefine("LIGHTING");
  strct.AddDeclaration("Lights", T::stCustom, "Light", true, 2);
  EXPECT_EQ(strct.ToString(), "struct TLocals{\r\n  float Alpha;\r\n  Light Lights[2];\r\n};\r\n\r\n");

  // A uniform block with a conditional value.
  TQuelmarGLSLUBO ubo(b);
  ubo.SetId("Block");
  ubo.Binding = 2;
  ubo.AddDeclaration("_A", T::stMat44);
  // The value belongs to a define. It is written only while OWN is set, otherwise _B would stand
  // without a value.
  ubo.AddDeclaration("_B", T::stFloat)->SetConditionalValue("OWN", TValue(0.5));
  // Set after the declaration was made and still effective, because the defines are looked up when
  // ToString runs.
  b->AddDefine("OWN");
  EXPECT_EQ(ubo.ToString(), "layout (binding=2, std140) uniform Block{\r\n  mat4 _A;\r\n  float _B = 0.5;\r\n};\r\n\r\n");

  // Locals with the struct's start values: members without a value are left out.
  TQuelmarGLSLLocalsNode locals(b);
  locals.Struct = nullptr;
  TQuelmarGLSLLocalsStructNode localsStruct(b);
  localsStruct.AddDeclaration("Normal", T::stVec3);
  // Two start values for one member: zeros as the plain value and ones that take over while
  // DEFERRED is defined.
  localsStruct.AddDeclaration("Ambient", T::stVec3, {}, false, 0, TValue::FromRecord(TPoint3D(0, 0, 0)))
      ->SetConditionalValue("DEFERRED", TValue::FromRecord(TPoint3D(1, 1, 1)));
  localsStruct.AddDeclaration("Alpha", T::stFloat, {}, false, 0, TValue(1.0));
  // Struct is a plain pointer to a node on this test's stack. That node has to be alive for each
  // ToString call on locals.
  locals.Struct = &localsStruct;
  EXPECT_EQ(locals.ToString(), "  LOCALS.Ambient = vec3(0.0, 0.0, 0.0);\r\n  LOCALS.Alpha = 1.0;\r\n");
  // Nothing in the tree changes between the two checks, only the define, so the new Ambient value
  // comes from the lookup during ToString.
  b->AddDefine("DEFERRED");
  EXPECT_EQ(locals.ToString(), "  LOCALS.Ambient = vec3(1.0, 1.0, 1.0);\r\n  LOCALS.Alpha = 1.0;\r\n");
  // When no member has a value the result is an empty string, without even a line break.
  TQuelmarGLSLLocalsStructNode empty(b);
  empty.AddDeclaration("Normal", T::stVec3);
  locals.Struct = &empty;
  EXPECT_EQ(locals.ToString(), "");

  // A for-loop of operation nodes, with a child that passes and one that does not.
  using Op = TQuelmarShaderNodeOperator;
  TQuelmarGLSLForLoopNode loop(b);
  auto k = TQuelmarGLSLVariable::Build(b, "k", T::stInt);
  // Taken before k is moved away in the next statement. The variable itself stays at its address,
  // held by the assignment, so the references below remain usable as long as the loop keeps that
  // node.
  const TQuelmarGLSLVariable* kRef = k.get();
  // The left side is the variable node, which writes its type as well: "int k = 1". The condition
  // and the step use reference nodes, which write only "k".
  loop.LoopVariable = TQuelmarOperationNode::Build(b, Op::snopAssign, std::move(k),
                                                   TQuelmarGLSLConstantValue::Build(b, "", TValue(int32_t(1))));
  loop.Condition = TQuelmarOperationNode::Build(b, Op::snopLEQ, TQuelmarReferenceNode::Build(b, kRef),
                                                TQuelmarGLSLConstantValue::Build(b, "", TValue(int32_t(4))));
  loop.LoopOp = TQuelmarOperationNode::Build(b, Op::snopMulAssign, TQuelmarReferenceNode::Build(b, kRef),
                                             TQuelmarGLSLConstantValue::Build(b, "", TValue(int32_t(2))));
  auto* body = loop.AddNew<TQuelmarStatementNode>();
  body->Add(TQuelmarOperationNode::Build(b, Op::snopAddAssign, TQuelmarReferenceNode::Build(b, kRef),
                                         TQuelmarGLSLConstantValue::Build(b, "", TValue(0.5))));
  // NEVER is not defined in the builder, so this statement leaves no trace in the loop's text, not
  // even an empty line.
  loop.AddNew<TQuelmarStatementNode>()->AddDefine("NEVER");
  // The order is start, condition, step, then the body between the braces. The body line has no
  // indentation: the loop adds none of its own.
  EXPECT_EQ(loop.ToString(), "for(int k = 1; k <= 4; k *= 2){\r\nk += 0.5;\r\n}\r\n");

  // Loose uniforms, attributes, a layout location, samplers and main.
  TQuelmarGLSLUniformsNode uniforms(b);
  uniforms.AddDeclaration("_Thickness", T::stFloat);
  uniforms.AddDeclaration("_Tiling", T::stVec2);
  EXPECT_EQ(uniforms.ToString(), "uniform float _Thickness;\r\nuniform vec2 _Tiling;\r\n");
  TQuelmarGLSLLayoutLocation output(b);
  // Without a variable there is nothing to declare, so ToString throws and gives no half-written
  // layout line.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { output.ToString(); }), "layout location, missing variable declaration");
  output.Kind = TQuelmarGLSLLayoutKind::LayoutOutput;
  output.Index = 3;
  output.Variable = TQuelmarGLSLVariable::Build(b, "o_Normals", T::stVec3);
  EXPECT_EQ(output.ToString(), "layout (location = 3) out vec3 o_Normals;\r\n\r\n");
  // Drops the "layout (location = 3) " part. Index keeps its value but no longer shows in the
  // text.
  output.IsLayout = false;
  output.Kind = TQuelmarGLSLLayoutKind::LayoutInput;
  EXPECT_EQ(output.ToString(), "in vec3 o_Normals;\r\n\r\n");
  // A value that is neither input nor output. The kind decides between "in" and "out", so there is
  // no word to write and an exception is expected.
  output.Kind = static_cast<TQuelmarGLSLLayoutKind>(2);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { output.ToString(); }), "invalid kind of layout location");
  TQuelmarGLSLTextureUniformNode sampler(b);
  // With no id set, the sampler falls back to the name _Texture0 and the kind sampler2D.
  EXPECT_EQ(sampler.ToString(), "uniform sampler2D _Texture0;\r\n");
  // The id is given without the leading underscore, which the node puts in front. Passing
  // "_NormalMapTexture" is not the form used here.
  sampler.SetId("NormalMapTexture");
  EXPECT_EQ(sampler.ToString(), "uniform sampler2D _NormalMapTexture;\r\n");
  sampler.SetId("EnvironmentTexture");
  sampler.TextureKind = TQuelmarTextureKind::CubeMap;
  EXPECT_EQ(sampler.ToString(), "uniform samplerCube _EnvironmentTexture;\r\n");
  sampler.TextureKind = TQuelmarTextureKind::Texture3D;
  // Brackets in the id pass through unchanged, which is how a sampler array of three is declared.
  sampler.SetId("PoolTexture[3]");
  EXPECT_EQ(sampler.ToString(), "uniform sampler3D _PoolTexture[3];\r\n");
  TQuelmarGLSLMainNode main(b);
  main.AddNew<TQuelmarGLSLVertexShaderExec>();
  EXPECT_EQ(main.ToString(), "void main(){\r\n  TLocals LOCALS;\r\n  VertexShader(LOCALS);\r\n}\r\n");
}

TEST(GLSLText, AttributesAndVaryingsFollowInOutVarsAndVaryingStructs)
{
  auto builder = TQuelmarNodeBuilder::Create<TTreeBuilder>(nullptr);
  TQuelmarNodeBuilder* b = builder.get();
  TQuelmarGLSLAttributesNode attributes(b);
  TQuelmarGLSLInOutNode varyings(b, TQuelmarGLSLInOutMode::VaryingOut);
  // Without INOUTVARS the older GLSL keywords are used: "attribute" for the vertex inputs and
  // "varying" for the values passed between the stages.
  EXPECT_EQ(Lines(attributes.ToString()).front(), "attribute vec3 a_Position;");
  EXPECT_EQ(Lines(varyings.ToString()).front(), "varying vec4 v_VertPos;");
  EXPECT_TRUE(Contains(varyings.ToString(), "varying vec3 v_ViewDir;\r\n"));
  // The nodes already exist and are used again below. Only their text changes, as they ask the
  // builder for its defines on each ToString.
  b->AddDefine("INOUTVARS");
  EXPECT_EQ(attributes.ToString(),
            "in vec3 a_Position;\r\nin vec3 a_Normal;\r\nin vec4 a_Color;\r\nin vec4 a_Color1;\r\nin vec4 a_Color2;\r\n"
            "in vec4 a_Color3;\r\nin vec2 a_TexCoord0;\r\nin vec2 a_TexCoord1;\r\nin vec2 a_TexCoord2;\r\n"
            "in vec2 a_TexCoord3;\r\nin vec3 a_Binormal;\r\nin vec3 a_Tangent;\r\nin mat4 a_ModelMatrix;\r\n\r\n");
  // Gathers the varyings in one struct, declared as "vars". The members are not simply the loose
  // list: v_ViewDir, found above, is not among them.
  b->AddDefine("VARYING_STRUCTS");
  b->AddDefine("CLIPPINGPLANE");
  EXPECT_EQ(varyings.ToString(),
            "struct TVaryingStruct{\r\n  vec4 v_VertPos;\r\n  vec3 v_TransfVertPos;\r\n  vec4 v_WorldViewProjVertPos;\r\n"
            "  vec2 v_TexCoord0;\r\n  vec4 v_Color0;\r\n  mat3 v_TBN;\r\n  mat3 v_TBN_UT;\r\n  float v_ClipDistance;\r\n"
            "};\r\nout TVaryingStruct vars;\r\n");
  // The reflection coordinates go in before v_ClipDistance. VaryingIn writes the same struct with
  // "in" at the end, and the two stages have to agree on its members for their interface to match.
  b->AddDefine("REFLECTION");
  TQuelmarGLSLInOutNode in(b, TQuelmarGLSLInOutMode::VaryingIn);
  EXPECT_TRUE(Contains(in.ToString(), "  vec4 v_ReflProjTextureCoords;\r\n  float v_ClipDistance;\r\n};\r\nin TVaryingStruct vars;"));
}

// The default material's two shaders as the builder's defines switch them.
class DefaultShaderText : public gltest::GLTest {
protected:
  void SetUp() override
  {
    // The base class goes first: the builders' defines reflect what the GL context reports, as the
    // first test below checks, so the context has to be there when they are created.
    GLTest::SetUp();
    VS = TQuelmarNodeBuilder::Create<TQuelmarGLSLVertexShader>(nullptr);
    FS = TQuelmarNodeBuilder::Create<TQuelmarGLSLFragmentShader>(nullptr);
    // Set for both stages in each test of this fixture. It accounts for v_ClipDistance and the
    // clip test in the expected texts.
    Define("CLIPPINGPLANE");
  }
  // Keeps the two stages in step. Tests that concern the fragment shader alone call FS->AddDefine
  // or FS->RemoveDefine and leave VS as it was.
  void Define(const char* AName)
  {
    VS->AddDefine(AName);
    FS->AddDefine(AName);
  }
  // googletest makes a new fixture object for each test, so defines pile up within one test but do
  // not carry over to the next.
  std::unique_ptr<TQuelmarGLSLVertexShader> VS;
  std::unique_ptr<TQuelmarGLSLFragmentShader> FS;
};

TEST_F(DefaultShaderText, TheBuildersTakeTheirDefinesFromTheDriver)
{
  const std::string vendor = TCustomContextOpenGL::GetVendorName();
  const std::string version = TCustomContextOpenGL::GetVersion();
  // Stops here when the driver gives no vendor, since the checks below would then compare against
  // an empty name.
  ASSERT_FALSE(vendor.empty());
  // The two pointers have different types, so both are cast to their common base to fit in one
  // list.
  for (TQuelmarGLSLNodeBuilder* builder : {static_cast<TQuelmarGLSLNodeBuilder*>(VS.get()),
                                           static_cast<TQuelmarGLSLNodeBuilder*>(FS.get())}) {
    EXPECT_TRUE(builder->Defined("MSWINDOWS"));
    EXPECT_TRUE(builder->Defined(AnsiUpperCase(vendor)));
    EXPECT_TRUE(builder->Defined(AnsiUpperCase(TCustomContextOpenGL::GetRendererName())));
    // Only the part before the first space becomes a define: from "4.6.0 Build 1" it would be
    // "4.6.0". Without a space, find returns npos and substr keeps the whole text.
    EXPECT_TRUE(builder->Defined(AnsiUpperCase(version.substr(0, version.find(' ')))));
    EXPECT_EQ(builder->Version(), version);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(builder->Extensions().empty());
    for (const std::string& extension : builder->Extensions())
      EXPECT_TRUE(builder->Defined(AnsiUpperCase(extension))) << extension;
    EXPECT_TRUE(builder->Defined("VARYING_STRUCTS"));
    EXPECT_TRUE(builder->Defined("INOUTVARS"));
  }
  EXPECT_TRUE(VS->Defined("VERTEXSHADER"));
  EXPECT_FALSE(VS->Defined("FRAGMENTSHADER"));
  EXPECT_TRUE(FS->Defined("FRAGMENTSHADER"));
}

TEST_F(DefaultShaderText, TheVertexShaderHasItsFixedPiecesInOrder)
{
  const std::string text = VS->ToString();
  const std::vector<std::string> lines = Lines(text);
  // Guards the two index accesses that follow.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "#version 430");
  EXPECT_EQ(lines[1], "");
  // The five structs, the attributes, the block, the varyings, functions and main, in this order.
  size_t at = 0;
  for (const char* piece :
       {"struct Light{", "struct Texture{", "struct Material{", "struct PassData{", "struct TLocals{",
        "in vec3 a_Position;", "layout (binding=0, std140) uniform ShaderData{", "struct TVaryingStruct{",
        "out TVaryingStruct vars;", "vec4 TransformModel(vec4 position)", "void VertexShader(inout TLocals DATA){",
        "void main(){", "  LOCALS.Position = vec4(a_Position, 1.0);", "  LOCALS.ClippingPlane = _ClippingPlane;",
        "  LOCALS.Normal = TransformModelNormal(a_Normal).xyz;", "  VertexShader(LOCALS);",
        "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);",
        "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n}\r\n"}) {
    // Each search starts where the last piece was found, so a piece that stands too early in the
    // text counts as missing. The assertion has to stop the test, because npos would be useless as
    // the next start.
    const size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found;
  }
  // The loop above shows only that the last lines are present. This shows that nothing comes after
  // them.
  EXPECT_TRUE(text.ends_with("  gl_Position = LOCALS.WorldViewProjVertPos;\r\n}\r\n"));
  EXPECT_FALSE(Contains(text, "tex2D")) << "no texture lookups without a define that samples";
  EXPECT_FALSE(Contains(text, "v_ReflProjTextureCoords"));
  EXPECT_FALSE(Contains(text, "LOCALS.Displace"));
  EXPECT_FALSE(Contains(text, "vec4 Displace;"));
  EXPECT_TRUE(Contains(text, "void main(){\r\n  TLocals LOCALS;\r\n\r\n  LOCALS.Position")) << "locals write nothing";

  // Shadows only add an empty line after the locals.
  Define("SHADOW");
  const std::string shadowed = VS->ToString();
  // The expected text is built from the earlier one. The search finds the line break before "
  // LOCALS.Position", + 2 steps over it, and one more CR LF goes in there. All other characters
  // must be the same.
  EXPECT_EQ(shadowed, std::string(text).insert(text.find("\r\n  LOCALS.Position") + 2, "\r\n"));

  // The defines add up from here on; SHADOW is still set. The normal is extended with w = 0.0, so
  // the translation in the model matrix does not affect it.
  Define("NORMALMAP");
  EXPECT_TRUE(HasLine(VS->ToString(), "  LOCALS.Normal = (_ModelMatrix * vec4(a_Normal, 0.0)).xyz;"));
  // One define has to bring three things together: the member in TLocals, the lookup function and
  // the line that adds the offset. Any one missing would leave a name undeclared or the offset
  // unused.
  Define("DISPLACEMENT");
  const std::string displaced = VS->ToString();
  EXPECT_TRUE(HasLine(displaced, "  vec4 Displace;"));
  EXPECT_TRUE(HasLine(displaced, "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){"));
  EXPECT_TRUE(HasLine(displaced, "  LOCALS.Position += LOCALS.Displace;"));
  Define("REFLECTION");
  EXPECT_TRUE(HasLine(VS->ToString(),
                      "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * _ModelMatrix) * LOCALS.Position;"));
}

TEST_F(DefaultShaderText, TheShaderDataBlockIsTheSameInBothStages)
{
  // Cuts from the block's header to the first "};" followed by an empty line. The 6 is the length
  // of that end mark: two characters and two CR LF pairs. If the header is missing, substr throws
  // and the test fails.
  const auto block = [](const std::string& AText) {
    const size_t start = AText.find("layout (binding=0, std140) uniform ShaderData{");
    return AText.substr(start, AText.find("};\r\n\r\n", start) + 6 - start);
  };
  // Both stages declare binding 0 with std140, where each member's offset follows from the types
  // and order before it. Adding, removing or moving a member in one stage would make that stage
  // read the rest from wrong places.
  const std::string expected =
      "layout (binding=0, std140) uniform ShaderData{\r\n"
      "  mat4 _ModelMatrix;\r\n  mat4 _ModelViewProjectionMatrix;\r\n  mat4 _ModelNormalMatrix;\r\n"
      "  mat4 _ViewMatrix;\r\n  mat4 _ProjectionMatrix;\r\n  vec4 _TimeInfo;\r\n  vec4 _EyePos;\r\n"
      "  vec3 _ViewDir;\r\n  int _ShadingModel;\r\n  Material _Material[1];\r\n  Light _Lights[8];\r\n"
      "  int _LightsCount;\r\n  int _Options;\r\n  int _FogMode;\r\n  float _FogDensity;\r\n  float _FogStart;\r\n"
      "  float _FogEnd;\r\n  vec4 _FogColor;\r\n  vec4 _FrustumMin;\r\n  vec4 _FrustumMax;\r\n  vec4 _SceneMin;\r\n"
      "  vec4 _SceneMax;\r\n  vec4 _BoundaryMin;\r\n  vec4 _BoundaryMax;\r\n  vec4 _ViewSize;\r\n"
      "  vec4 _ClippingPlane;\r\n  PassData _PassData[1];\r\n};\r\n\r\n";
  EXPECT_EQ(block(VS->ToString()), expected);
  // The fragment shader is now asked with two defines that the vertex text above did not have, yet
  // the same block is expected: these defines must not change its members.
  Define("LIGHTING");
  Define("SHADOW");
  EXPECT_EQ(block(FS->ToString()), expected);
  // Material is itself a member of the block, so its own layout counts as well: a change here
  // shifts everything after _Material.
  EXPECT_TRUE(Contains(FS->ToString(),
                       "struct Material{\r\n  vec4 _Emissive;\r\n  vec4 _Ambient;\r\n  vec4 _Diffuse;\r\n  vec4 _Specular;\r\n"
                       "  vec4 _Clipping;\r\n  vec4 _Displacement;\r\n  vec4 _Features;\r\n  float _Shininess;\r\n"
                       "  int _Textures;\r\n  int _PoolTexturesOffset;\r\n  int _PoolTextures;\r\n  Texture _Texture[16];\r\n"
                       "};\r\n\r\n"));
}

TEST_F(DefaultShaderText, TheUnlitFragmentShaderBodyIsShort)
{
  const std::string text = FS->ToString();
  // Runs from main to the end of the text, so the comparison also fails if anything follows main.
  const std::string body = text.substr(text.find("void main(){"));
  // The order matters. The surface function sees the chosen colour and may change it before fog is
  // mixed in. With option bit 0x02 set, an alpha of 0.002 is discarded and 0.003 goes on to the
  // weighted colour in the second block. Without the bit, position and normal are written and
  // o_Alpha is 1.0.
  EXPECT_EQ(body,
            "void main(){\r\n"
            "  TLocals LOCALS;\r\n"
            "  const int c_ClipPlaneFlag = 0x01;\r\n"
            "  if(((_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag) && (vars.v_ClipDistance < 0.0)){ discard; }\r\n"
            "  LOCALS.BaseColor = vec4(1.0, 1.0, 1.0, 1.0);\r\n"
            "  LOCALS.Alpha = 1.0;\r\n"
            "  LOCALS.BumpSum = vec2(1.0, 1.0);\r\n"
            "  LOCALS.FragViewDir = normalize(_EyePos.xyz - vars.v_TransfVertPos.xyz);\r\n"
            "  LOCALS.Normal = vars.v_TBN[0];\r\n"
            "  o_Albedo = _Material[0]._Diffuse;\r\n"
            "  LOCALS.Alpha = o_Albedo.a * _Material[0]._Features.x;\r\n"
            "  SurfaceShader(LOCALS);\r\n"
            "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(vars.v_TransfVertPos.xyz, _EyePos.xyz));\r\n"
            "  const int c_IsTranslucent = 0x02;\r\n"
            "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\r\n"
            "    if(LOCALS.Alpha >= 0.003){\r\n"
            "      o_Position = vec4(vars.v_TransfVertPos.xyz, gl_FragCoord.z);\r\n"
            "      o_Normals = LOCALS.Normal.xyz;\r\n"
            "    }\r\n"
            "    else{\r\n"
            "      discard;\r\n"
            "    }\r\n"
            "  }\r\n"
            "  if((_Options & c_IsTranslucent) == c_IsTranslucent){\r\n"
            "    vec4 l_WBOITColor = o_Albedo;\r\n"
            "    float l_FragVertDist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);\r\n"
            "    float l_FragDist = clamp(0.03 / (1e-5 + pow(l_FragVertDist, 4.0)), 1e-2, 3e3);\r\n"
            "    float l_Weight = max(min(1.0, max(max(l_WBOITColor.r, l_WBOITColor.g), l_WBOITColor.b) * "
            "LOCALS.Alpha), LOCALS.Alpha) * l_FragDist;\r\n"
            "    o_Albedo = vec4(l_WBOITColor.rgb * LOCALS.Alpha, LOCALS.Alpha) * l_Weight;\r\n"
            "    o_Alpha = LOCALS.Alpha;\r\n"
            "  }\r\n"
            "  else{\r\n"
            "    o_Position = vec4(vars.v_TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\r\n"
            "    o_Normals = LOCALS.Normal.xyz;\r\n"
            "    o_Alpha = 1.0;\r\n"
            "  }\r\n"
            "\r\n"
            "}\r\n");
  // The outputs 0 to 3 stand before main; the deferred ones only with DEFERRED.
  EXPECT_TRUE(Contains(text, "layout (location = 0) out vec4 o_Albedo;\r\n\r\nlayout (location = 1) out float o_Alpha;\r\n\r\n"
                             "layout (location = 2) out vec4 o_Position;\r\n\r\nlayout (location = 3) out vec3 o_Normals;\r\n\r\n"
                             "void main(){"));
  EXPECT_FALSE(Contains(text, "o_Components"));
  // The unlit text has no loop at all, so the lights in the block go unused.
  EXPECT_FALSE(Contains(text, "for("));
  EXPECT_TRUE(Contains(text, "#define QFS_FOG_ENABLED        1\r\n#define QFS_FOG_MODE_LINEAR    2\r\n"));
}

TEST_F(DefaultShaderText, TheLitFragmentShaderLoopsOverTheLights)
{
  Define("LIGHTING");
  std::string text = FS->ToString();
  // The limit is the count from the uniform block, not the array size of 8, so the loop does not
  // run at all when the count is zero.
  EXPECT_TRUE(HasLine(text, "  for(int i = 0; i < _LightsCount; i++){"));
  EXPECT_TRUE(HasLine(text, "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * LOCALS.Shading.x;"));
  EXPECT_FALSE(Contains(text, "LOCALS.Specular += ")) << "specular light only with USE_SPECULAR";
  // The colour still gets a value without USE_SPECULAR, a zero one, so later lines that read it
  // have something defined.
  EXPECT_TRUE(HasLine(text, "  LOCALS.SpecularColor = vec3(0.0);"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.Ambient = vec3(0.0, 0.0, 0.0);"));
  // With lighting on but no texture or vertex colour, the base is white and only the alpha comes
  // from the material.
  EXPECT_TRUE(HasLine(text, "  LOCALS.BaseColor = vec4(1.0, 1.0, 1.0, _Material[0]._Diffuse.a);"));
  EXPECT_TRUE(HasLine(text, "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);"));
  Define("USE_SPECULAR");
  // The text is a copy from the last ToString, so it has to be fetched again after each change of
  // the defines.
  text = FS->ToString();
  EXPECT_TRUE(HasLine(text, "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;"));

  // Deferred: no loop, sums start at one, the outputs 4 to 7 declared and written.
  Define("DEFERRED");
  text = FS->ToString();
  // The same light defines are still set, so it is DEFERRED alone that removes the loop.
  EXPECT_FALSE(Contains(text, "for(int i"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.Ambient = vec3(1.0, 1.0, 1.0);"));
  EXPECT_TRUE(HasLine(text, "layout (location = 7) out vec3 o_Specular;"));
  EXPECT_TRUE(HasLine(text, "  o_Components = vec4(vars.v_TexCoord0.x, vars.v_TexCoord0.y, 1.0, 1.0);"));
}

// A lit face seen from behind (a mesh drawn from both sides) is lit as its front: its normal turns
// when the eye and the vertex normal lie on opposite sides of the face's plane, right after the
// normal is found (plain or bumped) and before the lights use it. Unlit shaders light nothing.
TEST_F(DefaultShaderText, ALitFaceSeenFromBehindTurnsItsNormal)
{
  // The cross product gives the plane's normal with a sign that depends on the derivatives, so one
  // dot product alone proves nothing. Comparing two cancels the sign: with -0.5 for the vertex
  // normal and 0.8 for the eye they differ and the normal turns, and with both signs swapped they
  // still differ. The test uses v_TBN[0], so a bumped normal does not influence the decision.
  const std::string facing =
      "  vec3 l_FacePlane = cross(dFdx(vars.v_TransfVertPos), dFdy(vars.v_TransfVertPos));\r\n"
      "  if((dot(l_FacePlane, vars.v_TBN[0]) < 0.0) != (dot(l_FacePlane, LOCALS.FragViewDir) < 0.0)){\r\n"
      "    LOCALS.Normal = -LOCALS.Normal;\r\n"
      "  }\r\n";
  EXPECT_FALSE(Contains(FS->ToString(), "l_FacePlane"));
  Define("LIGHTING");
  std::string text = FS->ToString();
  // The joined string leaves no room for other lines between the normal, the turn and the light
  // loop.
  EXPECT_TRUE(Contains(text, "  LOCALS.Normal = vars.v_TBN[0];\r\n" + facing + "  for("));
  Define("BUMP");
  Define("NORMALMAP");
  text = FS->ToString();
  // The same block follows the bumped normal, so the turn applies to the final normal whichever
  // line produced it.
  EXPECT_TRUE(Contains(text, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);\r\n" + facing + "  for("));
}

// The base colour: the texture only where its sampler is declared; otherwise the vertex or the
// material colour, never black.
TEST_F(DefaultShaderText, TheBaseColourNeverNamesAnUndeclaredSampler)
{
  // Returns the first line that chooses a colour. It passes over the white start value, the fog
  // line (mix) and the lines that build a vec4, such as the lit sum. Lit shaders answer with a
  // LOCALS.BaseColor line, unlit ones with an o_Albedo line. Lines nested deeper have more spaces
  // in front and do not match.
  const auto baseColor = [&] {
    const std::vector<std::string> lines = Lines(FS->ToString());
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with("  LOCALS.BaseColor = ") && lines[i] != "  LOCALS.BaseColor = vec4(1.0, 1.0, 1.0, 1.0);")
        return lines[i];
      else if (lines[i].starts_with("  o_Albedo = ") && !lines[i].starts_with("  o_Albedo = mix") &&
               !lines[i].starts_with("  o_Albedo = vec4"))
        return lines[i];
    // Reached when no colour line was found. An empty string equals none of the expected lines, so
    // the caller's check fails.
    return std::string();
  };
  Define("LIGHTING");
  Define("USE_TEXTURE");
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = vec4(1.0, 1.0, 1.0, _Material[0]._Diffuse.a);") << "texturing without texture 0";
  // USE_TEXTURE alone asks for texturing; it takes USE_TEXTURE0 as well before the text may name
  // _Texture0.
  FS->AddDefine("USE_TEXTURE0");
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0);");
  Define("USE_VERTEXCOLOR");
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;");
  FS->RemoveDefine("USE_TEXTURE0");
  // With texture 0 gone, the vertex colour stands alone and is not multiplied by anything.
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = vars.v_Color0;");
  Define("BUMP");
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = vars.v_Color0;") << "a bump sum needs texture 0";
  FS->AddDefine("USE_TEXTURE0");
  // USE_VERTEXCOLOR is still defined, but the bump sum takes its place: v_Color0 no longer appears
  // in this line.
  EXPECT_EQ(baseColor(), "  LOCALS.BaseColor = BumpSum(_Texture0, LOCALS.TexCoord0, LOCALS.Normal);");
  Define("NORMALMAP");
  const std::string bumped = FS->ToString();
  EXPECT_TRUE(HasLine(bumped, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);"));
  EXPECT_FALSE(HasLine(bumped, "  LOCALS.Normal = vars.v_TBN[0];"));

  // Unlit.
  for (const char* name : {"LIGHTING", "BUMP", "NORMALMAP", "USE_VERTEXCOLOR"})
    FS->RemoveDefine(name);
  // USE_TEXTURE and USE_TEXTURE0 remain set. Without lighting the colour goes straight into
  // o_Albedo and skips LOCALS.BaseColor.
  EXPECT_EQ(baseColor(), "  o_Albedo = tex2D(_Texture0, LOCALS.TexCoord0);");
  FS->AddDefine("USE_VERTEXCOLOR");
  EXPECT_EQ(baseColor(), "  o_Albedo = tex2D(_Texture0, LOCALS.TexCoord0) * vars.v_Color0;");
  FS->RemoveDefine("USE_TEXTURE0");
  EXPECT_EQ(baseColor(), "  o_Albedo = vars.v_Color0;");
  FS->RemoveDefine("USE_VERTEXCOLOR");
  // Last in the order of choice for unlit shaders: texture, with the vertex colour multiplied in
  // if set, then the vertex colour alone, then the material's diffuse colour.
  EXPECT_EQ(baseColor(), "  o_Albedo = _Material[0]._Diffuse;");
  // A normal map without lighting still gets the plain normal.
  FS->AddDefine("BUMP");
  EXPECT_TRUE(HasLine(FS->ToString(), "  LOCALS.Normal = vars.v_TBN[0];"));
}

// Maps sampled without texturing bring the lookup functions and the texture coordinates along.
TEST_F(DefaultShaderText, SamplingDefinesBringTheirLookupsAlong)
{
  for (const char* define : {"REFLECTION", "REFRACTION", "ENVIRONMENT", "SPECULARMAP"}) {
    // A new shader for each define shows that it is enough by itself. The fixture's FS would still
    // carry the defines of the rounds before.
    auto fs = TQuelmarNodeBuilder::Create<TQuelmarGLSLFragmentShader>(nullptr);
    fs->AddDefine("LIGHTING");
    fs->AddDefine(define);
    const std::string text = fs->ToString();
    // The lookup functions come as a group: the projective and the cube lookup are expected for
    // all four defines, whichever of them a define may use.
    EXPECT_TRUE(HasLine(text, "vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){")) << define;
    EXPECT_TRUE(HasLine(text, "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){")) << define;
  }
  auto fs = TQuelmarNodeBuilder::Create<TQuelmarGLSLFragmentShader>(nullptr);
  fs->AddDefine("LIGHTING");
  fs->AddDefine("BUMP");
  fs->AddDefine("NORMALMAP");
  const std::string text = fs->ToString();
  // The coordinate has to be a member of TLocals and be filled from the varying, since the bumped
  // normal checked below reads LOCALS.TexCoord0. USE_TEXTURE is not set here.
  EXPECT_TRUE(HasLine(text, "  vec2 TexCoord0;"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.TexCoord0 = vars.v_TexCoord0;"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, LOCALS.TexCoord0);"));
}

TEST_F(DefaultShaderText, ShadowsColourKeysAndPassesAddTheirLines)
{
  Define("LIGHTING");
  Define("SHADOW");
  Define("SHADOWMAPPING");
  std::string text = FS->ToString();
  // This variant takes the light direction as a third argument. The variance variant further down
  // has only the map and the matrix.
  EXPECT_TRUE(HasLine(text, "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_LightDir){"));
  // Light i reads map i; the term is the lights' average (no light: no shadow).
  EXPECT_TRUE(HasLine(text, "    LOCALS.ShadowSum += LightShadow(i, LOCALS.LightDir);"));
  // The shadow maps are separate samplers with the number in their names, so the light index
  // cannot select one directly and each light gets a branch. Light 7 is the last of the block's
  // eight.
  EXPECT_TRUE(Contains(text, "  if(p_Light == 7){\r\n    return ShadowCalculation(_ShadowMapTexture7, "
                             "_PassData[0]._ShadowMapMatrix[7], p_LightDir);\r\n  }\r\n"));
  // Three lights with a sum of 1.5 give 0.5. The test for zero lights avoids a division by zero
  // and gives 1.0, which leaves the colour unchanged when it is multiplied in.
  EXPECT_TRUE(HasLine(text, "  LOCALS.ShadowSum = (_LightsCount > 0) ? clamp(LOCALS.ShadowSum / float(_LightsCount), 0.0, "
                            "1.0) : 1.0;"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.ShadowSum = 0.0;"));
  EXPECT_TRUE(HasLine(text, "  LOCALS.SumColor *= LOCALS.ShadowSum;"));
  // Swaps the kind of shadow map in the fragment shader only, as the vertex text is not read in
  // this test.
  FS->RemoveDefine("SHADOWMAPPING");
  FS->AddDefine("VARIANCESHADOWMAPPING");
  text = FS->ToString();
  EXPECT_TRUE(Contains(text, "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix){ vec4 "
                             "l_LightSpacePos = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);\r\n"));
  FS->AddDefine("USE_COLORCLIP");
  // A fragment goes when all three channels are closer to the key colour than its alpha. With key
  // (0, 1, 0) and alpha 0.1, the colour (0.05, 0.95, 0.02) is discarded, while (0.05, 0.8, 0.02)
  // stays because green is off by 0.2. The comparison is strict, so an alpha of zero discards
  // nothing.
  EXPECT_TRUE(Contains(FS->ToString(), "  if( (abs(o_Albedo.r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) &&\r\n"
                                       "    (abs(o_Albedo.g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) &&\r\n"
                                       "    (abs(o_Albedo.b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a) ) discard;\r\n"));
  FS->AddDefine("REFLECTION");
  FS->AddDefine("REFRACTION");
  FS->AddDefine("ENVIRONMENT");
  text = FS->ToString();
  // Reflection is looked up with the projected coordinates from the varyings, refraction below
  // with the plain texture coordinates.
  EXPECT_TRUE(HasLine(text, "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);"));
  EXPECT_TRUE(HasLine(text, "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);"));
  EXPECT_TRUE(HasLine(text, "    float l_RefrRatio = 1.0 / 1.52;"));
  // Environment, then reflection, then refraction, before the user's surface function.
  const size_t environment = text.find("l_InvFragViewDir = ");
  const size_t reflection = text.find("l_ReflTex = ");
  const size_t refraction = text.find("l_RefrTex = ");
  // If the environment or reflection piece is missing, its position is npos, the largest value,
  // and it cannot be less than the next one. The comparisons thus check presence as well as order.
  EXPECT_LT(environment, reflection);
  EXPECT_LT(reflection, refraction);
  // The two leading spaces and the LOCALS argument pick out the call in main and not the
  // function's definition.
  EXPECT_LT(refraction, text.find("  SurfaceShader(LOCALS);"));
}

} // namespace
