#pragma once
// What the OpenGL context, its GPU resources, the render passes, the materials and the viewport
// share: blend, smoothing, stencil and clip-plane types with their GL values, the GL error drain,
// the three routines through which every context error is logged, handed to the error callback and
// raised, and the fillers of the GPU light and material records.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Context3D.h"
#include "platform/SysUtils.h"
#include "platform/Types3D.h"

// ------------------------------------------------------------------------------------ enumerations

enum class TBlendFactor {
  bfZero, bfOne, bfSrcColor, bfOneMinusSrcColor, bfSrcAlpha, bfOneMinusSrcAlpha,
  bfDstAlpha, bfOneMinusDstAlpha, bfDstColor, bfOneMinusDstColor, bfSrcAlphaSaturate
};

enum class TBlendEquationFunc { befAdd, befSubtract, befReverseSubtract, befMin, befMax };

enum class TStencilOpEx { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };

enum class TSmoothTarget { stPoints, stLines, stPolygons };
using TSmoothTargets = TEnumSet<TSmoothTarget>;

enum class TPolygonOffsetFill { pofOffsetFillOn, pofOffsetFillOff };

// GL values; an ordinal outside the enumeration gives GL_ONE, GL_FUNC_ADD and GL_KEEP.
uint32_t BlendFactorToGL(TBlendFactor AValue);
uint32_t BlendEquationToGL(TBlendEquationFunc AValue);
uint32_t StencilOpExToGL(TStencilOpEx AValue);

// ----------------------------------------------------------------------------------------- records

struct TBlendSetting {
  bool Enabled = false;
  TBlendEquationFunc Func = TBlendEquationFunc::befAdd;       // colour equation
  TBlendEquationFunc AlphaFunc = TBlendEquationFunc::befAdd;
  TBlendFactor ColorSource = TBlendFactor::bfZero;
  TBlendFactor ColorDest = TBlendFactor::bfZero;
  TBlendFactor AlphaSource = TBlendFactor::bfZero;
  TBlendFactor AlphaDest = TBlendFactor::bfZero;

  // Enabled, add, add, one, one-minus-source-colour, one, one-minus-source-alpha.
  static TBlendSetting Create();
  // As Create with the given Enabled.
  static TBlendSetting Create(bool AEnabled);
  // Enabled, add, add, one, one-minus-source-alpha, one, one-minus-source-alpha: the context's default.
  static TBlendSetting CreateForFMX();
  // Both equations AFunc.
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest);
  // Both equations AFunc; the alpha factors equal the colour factors.
  static TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                              TBlendFactor AColorDest);

  friend constexpr bool operator==(const TBlendSetting&, const TBlendSetting&) = default;
};

// One setting per draw buffer.
using TBlendSettings = std::array<TBlendSetting, 32>;

struct TSmoothSetting {
  TSmoothTargets Targets;
  // All three targets.
  static TSmoothSetting Create();
};

// A plane (normal and distance) as four singles; the views Normal, Distance, Values and AsVector3D
// read the same four.
struct TPlaneF {
  float NX = 0, NY = 0, NZ = 0, D = 0;

  static TPlaneF Create(const TPoint3D& ANormal, float ADistance);
  // Each value rounded to single precision.
  static TPlaneF Create(double ANX, double ANY, double ANZ, double ADistance);

  TPoint3D Normal() const { return {NX, NY, NZ}; }
  float Distance() const { return D; }
  std::array<float, 4> Values() const { return {NX, NY, NZ, D}; }
  TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
  // The address of the first single, for GL calls taking four floats.
  float* GetPointer() { return &NX; }
  const float* GetPointer() const { return &NX; }

  friend constexpr bool operator==(const TPlaneF&, const TPlaneF&) = default;
};
static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
  bool Enabled = false;
  TPlaneF Plane;
};
using PClipPlaneF = TClipPlaneF*;

// -------------------------------------------------------------------------- GPU records of lights

// The std140 images of the "ShaderData" block's Light, Texture and Material structs.
struct TQuelmarShaderLight {
  int32_t _LightType = 0;           // 0 directional, 1 point, 2 spot
  int32_t _Padding0[3] = {0, 0, 0};
  TVector3D _Position;
  TVector3D _Direction;
  TAlphaColorF _Ambient;
  TAlphaColorF _Diffuse;
  TAlphaColorF _Specular;
  float _SpotCutOff = 0;            // degrees
  float _SpotCosCutoff = 0;
  float _SpotExponent = 0;
  float _ConstantAttenuation = 0;
  float _LinearAttenuation = 0;
  float _QuadraticAttenuation = 0;
  int32_t _Padding1[2] = {0, 0};
};
static_assert(sizeof(TQuelmarShaderLight) == 128);

struct TQuelmarShaderTexture {
  TVector3D _Feature;
  TPointF _Tiling;
  int32_t _Padding[2] = {0, 0};
};
static_assert(sizeof(TQuelmarShaderTexture) == 32);

struct TQuelmarShaderMaterial {
  TAlphaColorF _Emissive;
  TAlphaColorF _Ambient;
  TAlphaColorF _Diffuse;
  TAlphaColorF _Specular;
  TVector3D _Clipping;
  TVector3D _Displacement;
  TVector3D _Features;
  float _Shininess = 0;
  int32_t _Textures = 0;
  int32_t _PoolTexturesOffset = 0;
  int32_t _PoolTextures = 0;
  std::array<TQuelmarShaderTexture, 16> _Texture{};
};
static_assert(sizeof(TQuelmarShaderMaterial) == 640);

// From the platform's light description; Enabled is not used.
TQuelmarShaderLight LightDescriptionToShaderLight(const TLightDescription& ALight);
TQuelmarShaderMaterial DefaultShaderMaterial();

// The fog a context draws with (the viewport fills it; materials read it at every apply). Mode
// holds one of the bits 2 (linear), 4 (exponential) or 8 (squared exponential).
struct TQuelmarFogSettings {
  bool Enabled = false;
  uint8_t Mode = 2;
  float Density = 0.001f;
  float FogStart = 100.0f;
  float FogEnd = 500.0f;
  TAlphaColorF Color{0, 0, 0, 1};

  static TQuelmarFogSettings Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart, float AEnd)
  {
    return {AEnabled, AMode, ADensity, AStart, AEnd, TAlphaColorF(0, 0, 0, 1)};
  }
};

// ------------------------------------------------------------------------------------- GL errors

// Reads glGetError up to 16 times, stopping after the first GL_NO_ERROR, and returns the bitwise OR
// of the values read (0 for an empty queue, and when no GL context is current).
uint32_t DrainGLErrors();
// The same over any error source (tests give a scripted one).
uint32_t DrainGLErrors(const std::function<uint32_t()>& AGetError);

// Where GL errors are looked for. Reading the error queue is a call into the driver that may wait
// for it, so the drawing road reads it once per draw batch (and once per scene step): an error
// raised by a uniform or a program switch is then reported at the end of the batch it belongs to.
// With EveryCall the queue is also read after each group of GL calls on that road (a program made
// current, a variable set, a state switched), so a fault is reported where it arises; the test
// programs run so, and so does every build made with the tests.
enum class TGLErrorChecks : uint8_t { PerBatch, EveryCall };
TGLErrorChecks GLErrorChecks();
void SetGLErrorChecks(TGLErrorChecks AValue);
// True when each group of GL calls on the drawing road checks the error queue.
bool GLCheckEveryCall();

// ------------------------------------------------------------------------------- error reporting

// Kinds handed to the callback.
constexpr int32_t ContextErrorKindContext = 0;
constexpr int32_t ContextErrorKindShaderCompile = 1;
constexpr int32_t ContextErrorKindInitialization = 2;

// The embedding application's hook on every context error: sender (a context or nullptr), kind,
// and the logged line (prefix and message). Nothing in the system assigns it.
using TContextErrorCallback = std::function<void(const void* ASender, int32_t AKind, const std::string& AMessage)>;
extern TContextErrorCallback ContextErrorCallback;

// False at start-up; the context's initialisation sets it. Together with the raise flag of
// RaiseShaderCompileException it decides whether a shader compile error raises.
extern bool RaiseShaderCompileErrors;

// Each formats the text, writes it with its prefix to the debug log, hands the same line to the
// callback, and raises the text without the prefix: an Exception for initialisation errors, an
// EContext3DException for context errors.
[[noreturn]] void RaiseInitializationExceptionArgs(const void* ASender, std::string_view AResource,
                                                   std::span<const TFormatArg> AArgs);
[[noreturn]] void RaiseContextExceptionArgs(const void* ASender, std::string_view AResource,
                                            std::span<const TFormatArg> AArgs);

template <typename... Args>
[[noreturn]] void RaiseInitializationException(const void* ASender, std::string_view AResource, const Args&... AArgs)
{
  const std::array<TFormatArg, sizeof...(Args)> list{TFormatArg(AArgs)...};
  RaiseInitializationExceptionArgs(ASender, AResource, std::span<const TFormatArg>(list.data(), list.size()));
}

template <typename... Args>
[[noreturn]] void RaiseContextException(const void* ASender, std::string_view AResource, const Args&... AArgs)
{
  const std::array<TFormatArg, sizeof...(Args)> list{TFormatArg(AArgs)...};
  RaiseContextExceptionArgs(ASender, AResource, std::span<const TFormatArg>(list.data(), list.size()));
}

// The compiler's log with the source line each error names after it. Recognised forms: a line
// whose third ':'-separated part is the line number ("ERROR: 0:12: ..."), and "0:12(5): ..."
// where the number stands before the column in brackets.
std::string AnnotateShaderLog(std::string_view ALog, std::string_view ASource);

// Formats AResource with the class name and the annotated log, logs it with the prefix
// "[Shader Compile Exception]: " and hands it to the callback; raises EContext3DException only when
// ARaise and RaiseShaderCompileErrors are both set, otherwise returns.
void RaiseShaderCompileException(const void* ASender, bool ARaise, std::string_view AResource,
                                 std::string_view AClassName, std::string_view ALog, std::string_view ASource);
