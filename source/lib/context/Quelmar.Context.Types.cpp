/*
 * Turns blend and stencil enumerations into GL constants, builds preset records for blending,
 * smoothing, planes, lights and materials, collects GL errors and reports context failures. The
 * conversions and record builders keep no state; the error callback, the switch for shader
 * exceptions and the error check mode are shared by the whole program. A failure is formatted to
 * text, passes through Report to the log and the callback, and then ends in an exception. A shader
 * failure first has its log merged with the source lines it names, and may return to the caller
 * instead of throwing.
 */
#include "lib/context/Quelmar.Context.Types.h"

#include <epoxy/gl.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "lib/context/Quelmar.Context.Platform.h"
#include "platform/Log.h"

// May stay empty, in which case errors are just logged. It runs before the exception is thrown, so
// a callback that throws replaces that exception with its own.
TContextErrorCallback ContextErrorCallback;
// Has to be true together with the caller's ARaise before a shader compile error throws; with the
// default, such an error is logged and reported and execution goes on.
bool RaiseShaderCompileErrors = false;

// ---------------------------------------------------------------------------------- GL values

uint32_t BlendFactorToGL(TBlendFactor AValue)
{
  switch (AValue) {
  case TBlendFactor::bfZero: return GL_ZERO;
  case TBlendFactor::bfOne: return GL_ONE;
  case TBlendFactor::bfSrcColor: return GL_SRC_COLOR;
  case TBlendFactor::bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
  case TBlendFactor::bfSrcAlpha: return GL_SRC_ALPHA;
  case TBlendFactor::bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
  case TBlendFactor::bfDstAlpha: return GL_DST_ALPHA;
  case TBlendFactor::bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
  case TBlendFactor::bfDstColor: return GL_DST_COLOR;
  case TBlendFactor::bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
  case TBlendFactor::bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
  }
  // Reached just for a value outside the enumeration. The switch has no default label, so
  // compilers can warn when a new enumerator lacks a case.
  return GL_ONE;
}

uint32_t BlendEquationToGL(TBlendEquationFunc AValue)
{
  switch (AValue) {
  case TBlendEquationFunc::befAdd: return GL_FUNC_ADD;
  case TBlendEquationFunc::befSubtract: return GL_FUNC_SUBTRACT;
  case TBlendEquationFunc::befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
  case TBlendEquationFunc::befMin: return GL_MIN;
  case TBlendEquationFunc::befMax: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

uint32_t StencilOpExToGL(TStencilOpEx AValue)
{
  switch (AValue) {
  case TStencilOpEx::Keep: return GL_KEEP;
  case TStencilOpEx::Zero: return GL_ZERO;
  case TStencilOpEx::Replace: return GL_REPLACE;
  case TStencilOpEx::Increase: return GL_INCR;
  case TStencilOpEx::Decrease: return GL_DECR;
  case TStencilOpEx::Invert: return GL_INVERT;
  case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
  case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// ------------------------------------------------------------------------------------- records

TBlendSetting TBlendSetting::Create()
{
  return Create(true);
}

// Adds the source to the destination dimmed by the source's own colour: source 0.25 over
// destination 0.5 gives 0.25 + 0.5 * (1 - 0.25) = 0.625. Alpha is dimmed by the source alpha
// instead.
TBlendSetting TBlendSetting::Create(bool AEnabled)
{
  return Create(AEnabled, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

// Suits colours already multiplied by their alpha, since the source is added unscaled: a white
// source at alpha 0.5 arrives as 0.5 and over 1.0 gives 0.5 + 1.0 * 0.5 = 1.0.
TBlendSetting TBlendSetting::CreateForFMX()
{
  return Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha,
                TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

// The other overloads and CreateForFMX end here. AFunc serves colour and alpha alike; a different
// alpha equation has to be set on the returned record.
TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest)
{
  TBlendSetting s;
  s.Enabled = AEnabled;
  s.Func = AFunc;
  s.AlphaFunc = AFunc;
  s.ColorSource = AColorSource;
  s.ColorDest = AColorDest;
  s.AlphaSource = AAlphaSource;
  s.AlphaDest = AAlphaDest;
  return s;
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest)
{
  return Create(AEnabled, AFunc, AColorSource, AColorDest, AColorSource, AColorDest);
}

TSmoothSetting TSmoothSetting::Create()
{
  return {TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
}

// The normal is stored as given, without normalising, so its length and ADistance must already fit
// together.
TPlaneF TPlaneF::Create(const TPoint3D& ANormal, float ADistance)
{
  return {ANormal.X, ANormal.Y, ANormal.Z, ADistance};
}

TPlaneF TPlaneF::Create(double ANX, double ANY, double ANZ, double ADistance)
{
  return {static_cast<float>(ANX), static_cast<float>(ANY), static_cast<float>(ANZ), static_cast<float>(ADistance)};
}

// ---------------------------------------------------------------------------- GPU light records

TQuelmarShaderLight LightDescriptionToShaderLight(const TLightDescription& ALight)
{
  TQuelmarShaderLight light;
  light._LightType = static_cast<int32_t>(ALight.LightType);
  light._Position = TVector3D(ALight.Position, 1.0f);
  light._Direction = TVector3D(ALight.Direction, 1.0f);
  // The light's own colour goes into the diffuse term alone; ambient is fixed at black and
  // specular at white.
  light._Ambient = TAlphaColorF(0, 0, 0, 1);
  light._Diffuse = TAlphaColorF::Create(ALight.Color);
  light._Specular = TAlphaColorF(1, 1, 1, 1);
  light._SpotCutOff = ALight.SpotCutOff;
  // The cutoff comes in degrees, and the factor is pi / 180. The angle is rounded to float before
  // the cosine is taken: 60 degrees give about 1.0472 and a cosine of about 0.5.
  const float radians = static_cast<float>(static_cast<double>(ALight.SpotCutOff) * 0.017453292519943295);
  light._SpotCosCutoff = static_cast<float>(std::cos(static_cast<double>(radians)));
  light._SpotExponent = ALight.SpotExponent;
  // With the usual formula 1 / (c + l * d + q * d * d) these values give 1 at any distance d, so
  // the light does not fade.
  light._ConstantAttenuation = 1.0f;
  light._LinearAttenuation = 0.0f;
  light._QuadraticAttenuation = 0.0f;
  return light;
}

TQuelmarShaderMaterial DefaultShaderMaterial()
{
  TQuelmarShaderMaterial m;
  m._Emissive = TAlphaColorF(0, 0, 0, 1);
  m._Ambient = TAlphaColorF(0.5f, 0.5f, 0.5f, 1);
  m._Diffuse = TAlphaColorF(1, 1, 1, 1);
  m._Specular = TAlphaColorF(0.75f, 0.75f, 0.75f, 1);
  m._Clipping = TVector3D(0, 0, 0, 0);
  m._Displacement = TVector3D(0.1f, 0.1f, 0.1f, 1.0f);
  m._Features = TVector3D(1, 0, 0, 0);
  m._Shininess = 32.0f;
  m._Textures = 1;
  m._PoolTexturesOffset = 0;
  m._PoolTextures = 0;
  // Covers the whole array, independent of the count in _Textures.
  for (TQuelmarShaderTexture& t : m._Texture) {
    t._Feature = TVector3D(0, 0, 0, 0);
    t._Tiling = TPointF(1, 1);
  }
  return m;
}

// ------------------------------------------------------------------------------------ GL errors

uint32_t DrainGLErrors(const std::function<uint32_t()>& AGetError)
{
  // Codes are merged with OR. A single error comes back unchanged, but 0x0500 and 0x0505 together
  // give 0x0505, so with several errors only nonzero against zero is reliable.
  uint32_t result = 0;
  // GL may hold several error flags, and each read clears one. The bound keeps the loop finite if
  // the getter never reports GL_NO_ERROR.
  for (int i = 0; i < 16; ++i) {
    const uint32_t error = AGetError();
    if (error == GL_NO_ERROR)
      break;
    result |= error;
  }
  return result;
}

// Reading also clears the errors, so a call before an operation keeps older ones from being blamed
// on it.
uint32_t DrainGLErrors()
{
  // Without a current context there is no queue, and the entry points cannot be resolved.
  if (!GLContextIsCurrent())
    return 0;
  uint32_t result = 0;
  for (int i = 0; i < 16; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
      break;
    result |= error;
  }
  return result;
}

namespace {

#ifdef QV_GL_CHECK_EVERY_CALL
// The build flag picks just the starting mode; SetGLErrorChecks can change it at run time.
TGLErrorChecks ErrorChecks = TGLErrorChecks::EveryCall;
#else
TGLErrorChecks ErrorChecks = TGLErrorChecks::PerBatch;
#endif

} // namespace

TGLErrorChecks GLErrorChecks()
{
  return ErrorChecks;
}

void SetGLErrorChecks(TGLErrorChecks AValue)
{
  ErrorChecks = AValue;
}

bool GLCheckEveryCall()
{
  return ErrorChecks == TGLErrorChecks::EveryCall;
}

// ------------------------------------------------------------------------------ error reporting

namespace {

void Report(const void* ASender, int32_t AKind, const std::string& ALine)
{
  // Logged first, so the line is recorded even if the callback throws.
  Log::d(ALine);
  if (ContextErrorCallback)
    ContextErrorCallback(ASender, AKind, ALine);
}

// The lines of a text as a string list splits them: CR LF, LF or CR end a line; a final line end
// opens no further line.
std::vector<std::string_view> SplitSourceLines(std::string_view AText)
{
  // The views point into AText, which must outlive them. Empty lines are kept, because dropping
  // one would shift the numbers of the lines after it.
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(AText.substr(start, i - start));
      // CR LF is skipped as a pair; taken singly it would add an empty line.
      i += (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < AText.size())
    lines.push_back(AText.substr(start));
  return lines;
}

// Unlike SplitSourceLines this keeps an empty last part: "a:" gives "a" and "", and an empty text
// gives one empty part.
std::vector<std::string_view> Split(std::string_view AText, char ADelimiter)
{
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = AText.find(ADelimiter, start);
    if (end == std::string_view::npos) {
      parts.push_back(AText.substr(start));
      return parts;
    }
    parts.push_back(AText.substr(start, end - start));
    start = end + 1;
  }
}

// The whole text must be a number: blanks, trailing characters and overflow return false. AValue
// may still have changed then, as "12x" stores 12, so use it only after true.
bool ParseInt(std::string_view AText, int64_t& AValue)
{
  if (AText.empty())
    return false;
  const char* first = AText.data();
  const char* last = first + AText.size();
  // std::from_chars accepts a leading minus but no plus.
  if (*first == '+')
    ++first;
  auto [ptr, ec] = std::from_chars(first, last, AValue);
  return ec == std::errc() && ptr == last;
}

// The source line a compiler log line names (1-based), or false. "ERROR: 0:12: msg" names it in
// the third part; Mesa's "0:12(5): error: msg" in the second, before the column in brackets.
bool LogLineSourceLine(std::string_view ALine, int64_t& ANumber)
{
  const std::vector<std::string_view> parts = Split(ALine, ':');
  if (parts.size() <= 2)
    return false;
  if (ParseInt(parts[2], ANumber))
    return true;
  int64_t sourceString = 0;
  const std::string_view second = parts[1];
  const size_t bracket = second.find('(');
  // In "12(5)" the bracket is at 2, so the line is "12" and the column has 5 - 2 - 2 = 1
  // character. Finding the bracket first guarantees that back() sees a non-empty text.
  if (ParseInt(parts[0], sourceString) && bracket != std::string_view::npos && second.back() == ')' &&
      ParseInt(second.substr(0, bracket), ANumber)) {
    int64_t column = 0;
    // The column is parsed just to confirm the form; its value is dropped.
    return ParseInt(second.substr(bracket + 1, second.size() - bracket - 2), column);
  }
  return false;
}

} // namespace

void RaiseInitializationExceptionArgs(const void* ASender, std::string_view AResource, std::span<const TFormatArg> AArgs)
{
  const std::string text = FormatArgs(AResource, AArgs);
  // The prefix goes to the log and the callback, while the exception carries the bare text.
  Report(ASender, ContextErrorKindInitialization, "[Initialization Exception]: " + text);
  throw Exception(text);
}

void RaiseContextExceptionArgs(const void* ASender, std::string_view AResource, std::span<const TFormatArg> AArgs)
{
  const std::string text = FormatArgs(AResource, AArgs);
  Report(ASender, ContextErrorKindContext, "[Context Exception]: " + text);
  throw EContext3DException(text);
}

std::string AnnotateShaderLog(std::string_view ALog, std::string_view ASource)
{
  const std::vector<std::string_view> source = SplitSourceLines(ASource);
  const int64_t count = static_cast<int64_t>(source.size());
  std::string annotated;
  for (std::string_view line : Split(ALog, '\n')) {
    if (line.empty())
      continue;
    annotated.append("\r\n").append(line).append("\r\n").append("\r\n");
    int64_t n = 0;
    // An error on the last line (n equal to the line count) is annotated too.
    if (LogLineSourceLine(line, n) && n <= count && count > 0) {
      const int64_t index = n - 1 > 0 ? n - 1 : 0;
      annotated.append("\t").append(source[static_cast<size_t>(index)]).append("\r\n").append("\r\n");
    }
  }
  return annotated;
}

void RaiseShaderCompileException(const void* ASender, bool ARaise, std::string_view AResource,
                                 std::string_view AClassName, std::string_view ALog, std::string_view ASource)
{
  // The message is built and reported even when nothing is thrown; the caller then has to deal
  // with the failed shader itself.
  const std::string message = Format(AResource, AClassName, AnnotateShaderLog(ALog, ASource));
  Report(ASender, ContextErrorKindShaderCompile, "[Shader Compile Exception]: " + message);
  if (ARaise && RaiseShaderCompileErrors)
    throw EContext3DException(message);
}
