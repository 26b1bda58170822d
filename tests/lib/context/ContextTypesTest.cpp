// The context's value types and pure routines: GL mappings, blend records, the GL error drain,
// the error-reporting routines, compile-log annotation and the GPU light records.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "lib/context/Quelmar.Context.Types.h"
#include "platform/Log.h"

namespace {

TEST(BlendMapping, FactorsEquationsAndStencilOpsMapToGLWithFallbacks)
{
  struct Case {
    uint32_t Actual;
    uint32_t Expected;
  };
  // The values 99, 42 and 77 lie outside their enumerations. Each mapping must answer them with a
  // fixed fallback; for blend factors that is 1, the same as bfOne.
  const Case cases[] = {
      {BlendFactorToGL(TBlendFactor::bfZero), 0},
      {BlendFactorToGL(TBlendFactor::bfOne), 1},
      {BlendFactorToGL(TBlendFactor::bfOneMinusSrcAlpha), 0x0303},
      {BlendFactorToGL(TBlendFactor::bfSrcAlphaSaturate), 0x0308},
      {BlendFactorToGL(static_cast<TBlendFactor>(99)), 1},
      {BlendEquationToGL(TBlendEquationFunc::befSubtract), 0x800A},
      {BlendEquationToGL(TBlendEquationFunc::befMin), 0x8007},
      {BlendEquationToGL(static_cast<TBlendEquationFunc>(42)), 0x8006},
      {StencilOpExToGL(TStencilOpEx::Zero), 0},
      {StencilOpExToGL(TStencilOpEx::Invert), 0x150A},
      {StencilOpExToGL(TStencilOpEx::DecreaseWrap), 0x8508},
      {StencilOpExToGL(static_cast<TStencilOpEx>(77)), 0x1E00},
  };
  // The rows carry no names, so the index is what identifies a failing one.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].Actual, cases[i].Expected) << "case " << i;
}

TEST(BlendSetting, ConstructorsFillTheRecordAsDocumented)
{
  using F = TBlendFactor;
  using E = TBlendEquationFunc;
  // The form with one equation and two factors copies them to the alpha fields as well, so colour
  // and alpha blend alike.
  const TBlendSetting two = TBlendSetting::Create(true, E::befSubtract, F::bfSrcAlpha, F::bfOne);
  EXPECT_EQ(two.AlphaFunc, E::befSubtract);
  EXPECT_EQ(two.AlphaSource, F::bfSrcAlpha);
  EXPECT_EQ(two.AlphaDest, F::bfOne);

  const TBlendSetting def = TBlendSetting::Create();
  EXPECT_EQ(def, TBlendSetting::Create(true, E::befAdd, F::bfOne, F::bfOneMinusSrcColor, F::bfOne, F::bfOneMinusSrcAlpha));
  // Switching the blending off leaves the default factors in the record, so it does not equal an
  // empty TBlendSetting, whose factors are bfZero.
  const TBlendSetting off = TBlendSetting::Create(false);
  EXPECT_FALSE(off.Enabled);
  EXPECT_EQ(off.ColorDest, F::bfOneMinusSrcColor);
  const TBlendSetting fmx = TBlendSetting::CreateForFMX();
  // This differs from the default record in the colour destination factor: bfOneMinusSrcAlpha
  // where the default has bfOneMinusSrcColor.
  EXPECT_EQ(fmx, TBlendSetting::Create(true, E::befAdd, F::bfOne, F::bfOneMinusSrcAlpha));
  EXPECT_EQ(TBlendSetting{}, TBlendSetting::Create(false, E::befAdd, F::bfZero, F::bfZero));
}

TEST(PlaneF, ViewsReadTheSameFourSingles)
{
  // The double arguments are narrowed to float, hence the exact comparisons with 0.1f and not 0.1.
  // The distance is the fourth value, which is what index 3 of the pointer reads.
  const TPlaneF p = TPlaneF::Create(0.1, 0.2, 0.3, -4.0);
  EXPECT_EQ(p.NX, 0.1f);
  EXPECT_EQ(p.Distance(), -4.0f);
  EXPECT_EQ(p.Normal(), TPoint3D(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(p.AsVector3D(), TVector3D(0.1f, 0.2f, 0.3f, -4.0f));
  EXPECT_EQ(p.GetPointer()[3], -4.0f);
  EXPECT_TRUE(TSmoothSetting::Create().Targets.Contains(TSmoothTarget::stPolygons));
}

TEST(DrainGLErrors, ReturnsTheOrOfTheQueueAndReadsAtMostSixteen)
{
  // Stands in for the GL error query: it hands out the queued codes in order, then 0 for as long
  // as it is asked. The count in reads includes the call that returned the final 0.
  const auto drain = [](std::vector<uint32_t> queue, int& reads) {
    reads = 0;
    size_t next = 0;
    return DrainGLErrors([&] {
      ++reads;
      return next < queue.size() ? queue[next++] : 0u;
    });
  };
  int reads = 0;
  // 0x0500 | 0x0502 is 0x0502, so the result shows that something failed but cannot be split back
  // into the separate errors. Three reads are two errors and the closing 0.
  EXPECT_EQ(drain({0x0500, 0x0502}, reads), 0x0502u);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(drain({0x0505, 0x0500}, reads), 0x0505u);
  EXPECT_EQ(drain({}, reads), 0u);
  EXPECT_EQ(reads, 1);
  // Twenty queued errors would take 21 reads to empty. The limit of 16 ends the loop early, so a
  // source that keeps reporting errors cannot hang the caller.
  EXPECT_EQ(drain(std::vector<uint32_t>(20, 0x0501), reads), 0x0501u);
  EXPECT_EQ(reads, 16);
}

// Keeps the arguments of the latest callback and the number of calls. Kind starts at -1, which
// none of the three reporting routines passes: they use 0, 1 and 2.
struct TCallbackRecord {
  const void* Sender = nullptr;
  int32_t Kind = -1;
  std::string Line;
  int Calls = 0;
};

// Fixture for the routines that report through global state. It installs a recording callback,
// captures the log for the length of a test, and puts the callback and the raise flag back
// afterwards.
class ErrorReporting : public ::testing::Test {
protected:
  void SetUp() override
  {
    ContextErrorCallback = [this](const void* sender, int32_t kind, const std::string& line) {
      Record.Sender = sender;
      Record.Kind = kind;
      Record.Line = line;
      ++Record.Calls;
    };
  }
  void TearDown() override
  {
    // The callback captured this fixture's address, so leaving it installed would let a later
    // error write into a destroyed object.
    ContextErrorCallback = nullptr;
    RaiseShaderCompileErrors = SavedRaise;
  }
  TCallbackRecord Record;
  TLogCapture Log;
  // Read when the fixture is constructed, before a test body can change the global flag.
  bool SavedRaise = RaiseShaderCompileErrors;
};

TEST_F(ErrorReporting, ContextErrorsAreLoggedAndCalledBackWithPrefixAndRaisedWithout)
{
  int sender = 0;
  try {
    RaiseContextException(&sender, "Fehler im Kontext: Methode='%s'.", "DoClear");
    FAIL() << "no exception";
  } catch (const EContext3DException& e) {
    EXPECT_STREQ(e.what(), "Fehler im Kontext: Methode='DoClear'.");
    // The callback saw the error before the caller's handler did.
    EXPECT_EQ(Record.Calls, 1);
  }
  EXPECT_EQ(Record.Sender, &sender);
  EXPECT_EQ(Record.Kind, 0);
  EXPECT_EQ(Record.Line, "[Context Exception]: Fehler im Kontext: Methode='DoClear'.");
  // The log receives the very line the callback got, prefix included, and receives it once.
  EXPECT_EQ(Log.Lines(), std::vector<std::string>{Record.Line});
}

TEST_F(ErrorReporting, InitializationErrorsRaiseAPlainException)
{
  try {
    RaiseInitializationException(nullptr, "Failed to initialize context: %s", "boom");
    FAIL() << "no exception";
  } catch (const EContext3DException&) {
    // This handler stands before the general one so that a context error ends here and cannot pass
    // as the plain exception expected below.
    FAIL() << "an initialisation error is not a context error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize context: boom");
  }
  EXPECT_EQ(Record.Kind, 2);
  EXPECT_EQ(Record.Line, "[Initialization Exception]: Failed to initialize context: boom");
}

TEST_F(ErrorReporting, ShaderCompileErrorsRaiseOnlyWhenBothFlagsAreSet)
{
  const char* resource = "Cannot create Vertex-Shader for '%s':\r\n%s";
  RaiseShaderCompileErrors = true;
  // The global flag is on but the call's own argument is false: the error is still logged and
  // called back, without a throw.
  EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, false, resource, "TContextOpenGLWindows", "ERROR: 0:1: x\n", "a"));
  EXPECT_EQ(Record.Kind, 1);
  EXPECT_EQ(Record.Line, "[Shader Compile Exception]: Cannot create Vertex-Shader for 'TContextOpenGLWindows':\r\n"
                         "\r\nERROR: 0:1: x\r\n\r\n\ta\r\n\r\n");
  RaiseShaderCompileErrors = false;
  EXPECT_NO_THROW(RaiseShaderCompileException(nullptr, true, resource, "C", "log", "a"));
  RaiseShaderCompileErrors = true;
  try {
    // An empty log annotates to an empty string, so the message stops right after the line break
    // in the resource text.
    RaiseShaderCompileException(nullptr, true, resource, "C", "", "a");
    FAIL() << "no exception";
  } catch (const EContext3DException& e) {
    EXPECT_STREQ(e.what(), "Cannot create Vertex-Shader for 'C':\r\n");
  }
  // All three calls reached the callback, whether or not they threw.
  EXPECT_EQ(Record.Calls, 3);
}

TEST(ShaderLogAnnotation, EachRecognisedErrorLineIsFollowedByItsSourceLine)
{
  // The three lines end in CR LF, LF and CR, and each of these must count as one line end, or the
  // line numbers below would drift.
  const std::string source = "line1\r\nline2\nline3\r";
  struct Case {
    const char* Log;
    const char* Expected;
  };
  const Case cases[] = {
      {"ERROR: 0:2: 'x' : undeclared identifier\n",
       "\r\nERROR: 0:2: 'x' : undeclared identifier\r\n\r\n\tline2\r\n\r\n"},
      // Line 0 names the first line.
      {"ERROR: 0:0: bad", "\r\nERROR: 0:0: bad\r\n\r\n\tline1\r\n\r\n"},
      // An error on the last line is annotated too.
      {"ERROR: 0:3: bad", "\r\nERROR: 0:3: bad\r\n\r\n\tline3\r\n\r\n"},
      {"ERROR: 0:4: bad", "\r\nERROR: 0:4: bad\r\n\r\n"},
      // Mesa writes the line before the column in brackets.
      {"0:2(7): error: syntax error, unexpected IDENTIFIER\n",
       "\r\n0:2(7): error: syntax error, unexpected IDENTIFIER\r\n\r\n\tline2\r\n\r\n"},
      // A line number in brackets before the first colon is not recognised.
      {"0(2) : error C1008: undefined variable", "\r\n0(2) : error C1008: undefined variable\r\n\r\n"},
      {"WARNING: unused\n\nERROR: 0:1: a\r\n",
       "\r\nWARNING: unused\r\n\r\n\r\nERROR: 0:1: a\r\r\n\r\n\tline1\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnnotateShaderLog(c.Log, source), c.Expected) << c.Log;
  EXPECT_EQ(AnnotateShaderLog("ERROR: 0:1: a", ""), "\r\nERROR: 0:1: a\r\n\r\n");
}

TEST(ShaderLight, LightDescriptionsBecomeGPURecords)
{
  TLightDescription spot;
  spot.LightType = TLightType::Spot;
  // The colour is read as ARGB: alpha 0x80 is 128 / 255 = 0.50196, red 0xFF is 1.0 and green is 0.
  spot.Color = 0x80FF0000;
  spot.SpotCutOff = 180.0f;
  spot.SpotExponent = 2.0f;
  spot.Position = TPoint3D(1, 2, 3);
  spot.Direction = TPoint3D(0, -1, 0);
  const TQuelmarShaderLight light = LightDescriptionToShaderLight(spot);
  EXPECT_EQ(light._LightType, 2);
  // Position and direction both gain a fourth component of 1.
  EXPECT_EQ(light._Position, TVector3D(1, 2, 3, 1));
  EXPECT_EQ(light._Direction, TVector3D(0, -1, 0, 1));
  EXPECT_EQ(light._Ambient, TAlphaColorF(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(light._Diffuse.R, 1.0f);
  EXPECT_FLOAT_EQ(light._Diffuse.G, 0.0f);
  EXPECT_NEAR(light._Diffuse.A, 0.50196f, 1e-5);
  EXPECT_EQ(light._Specular, TAlphaColorF(1, 1, 1, 1));
  // The cut-off is taken as an angle in degrees and stored as its cosine, without halving: 180
  // gives -1, and 60 further down gives 0.5.
  EXPECT_NEAR(light._SpotCosCutoff, -1.0f, 1e-6);
  EXPECT_EQ(light._SpotExponent, 2.0f);
  EXPECT_EQ(light._ConstantAttenuation, 1.0f);
  EXPECT_EQ(light._QuadraticAttenuation, 0.0f);

  spot.SpotCutOff = 60.0f;
  EXPECT_NEAR(LightDescriptionToShaderLight(spot)._SpotCosCutoff, 0.5f, 1e-6);
  spot.LightType = TLightType::Directional;
  EXPECT_EQ(LightDescriptionToShaderLight(spot)._LightType, 0);
}

TEST(ShaderMaterial, DefaultMaterialValues)
{
  const TQuelmarShaderMaterial m = DefaultShaderMaterial();
  EXPECT_EQ(m._Ambient, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
  EXPECT_EQ(m._Specular, TAlphaColorF(0.75f, 0.75f, 0.75f, 1));
  EXPECT_EQ(m._Displacement, TVector3D(0.1f, 0.1f, 0.1f, 1.0f));
  EXPECT_EQ(m._Features, TVector3D(1, 0, 0, 0));
  EXPECT_EQ(m._Shininess, 32.0f);
  EXPECT_EQ(m._Textures, 1);
  // _Textures is 1, but the loop visits the whole array, so the entries past the first must hold
  // the same defaults.
  for (const TQuelmarShaderTexture& t : m._Texture) {
    EXPECT_EQ(t._Tiling, TPointF(1, 1));
    EXPECT_EQ(t._Feature, TVector3D(0, 0, 0, 0));
  }
}

} // namespace
