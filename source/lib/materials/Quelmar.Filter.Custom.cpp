/*
 * Builds a set of image filters: affine and perspective transforms, crop, blur, glow, inner glow,
 * reflection and a page-fold transition. Each constructor registers its pixel shaders, and each
 * FilterAttr declares the values that the other methods read back by name. In the affine and swipe
 * filters CalcSize also does the geometry and leaves the results in fields that LoadShaders
 * uploads, so it has to run first. The blur and both glows take two passes, with FPass choosing
 * both the shader and the axis. The matrix functions treat points as row vectors, so a product
 * applies its left factor first.
 */
#include "lib/materials/Quelmar.Filter.Custom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/Context3D.h"
#include "platform/Shaders.h"

namespace {

using K = TContextShaderVariableKind;

// Gold, opaque: the default glow colour.
constexpr TAlphaColor GlowGold = 0xFFFFD700;
// The lower and upper bounds that each point value in the FilterAttr methods below is declared
// with.
constexpr TPointF NoPoint(0.0f, 0.0f);
constexpr TPointF FarPoint(65535.0f, 65535.0f);

// AName is the uniform's name without the underscore it has in the shader text: "Input" here is
// _Input there. AIndex stays 0 except for a shader's second and third texture, which take 1 and 2.
TContextShaderVariable Variable(const char* AName, TContextShaderVariableKind AKind, int32_t AIndex = 0)
{
  return TContextShaderVariable(AName, AKind, AIndex, 1);
}

// Takes a list of sources so that one shader name can cover several architectures, each with its
// own text; the second pass of the inner glow needs this.
TContextShader* RegisterPixelShader(std::string_view AName, std::vector<TContextShaderSource> ASources)
{
  return TShaderManager::RegisterShaderFromData(AName, TContextShaderKind::PixelShader, "", ASources);
}

// The short form for a shader with GLSL text alone: it wraps the text and its variables in a
// single source and hands that to the overload above.
TContextShader* RegisterPixelShader(std::string_view AName, std::string_view AText,
                                    std::vector<TContextShaderVariable> AVariables)
{
  return RegisterPixelShader(AName, {TContextShaderSource(TContextShaderArch::GLSL, AText, std::move(AVariables))});
}

// A float passed as four singles, as the platform passes every value.
TVector3D Scalar(float AValue)
{
  return TVector3D(AValue, AValue, AValue, AValue);
}

// A size in pixels from a computed extent: rounded to the nearest integer (halves to even);
// nothing for an extent that is not a positive finite number.
int32_t RoundSize(double AValue)
{
  // Written as a negated test so that NaN, for which the comparison is false, gives 0 as well.
  if (!(AValue > 0.0))
    return 0;
  // Limited before the cast, because converting a double outside the int32_t range is undefined
  // behaviour.
  if (AValue >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  // nearbyint follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
  // gives 4. A positive extent of up to half a pixel therefore still gives 0, and callers must
  // cope with an empty size.
  return static_cast<int32_t>(std::nearbyint(AValue));
}

// The offsets sit in the third row because points are multiplied as row vectors. Only they are
// set, so this counts on a default-constructed TAffineMatrix being the identity.
TAffineMatrix Translation(float AX, float AY)
{
  TAffineMatrix m;
  m.m31 = AX;
  m.m32 = AY;
  return m;
}

// Takes doubles so that factors such as 1.0 / AWidth are rounded to float just once, here. Like
// Translation, it counts on the default matrix being the identity.
TAffineMatrix Scaling(double AX, double AY)
{
  TAffineMatrix m;
  m.m11 = static_cast<float>(AX);
  m.m22 = static_cast<float>(AY);
  return m;
}

// ------------------------------------------------------------------------------------------ shaders

constexpr const char* AffineShader = R"(varying vec4 TEX0;
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
void main()
{
  vec2 q = vec2(TEX0.x, 1.0 - TEX0.y);
  float x = q.x * _Matrix1.x + q.y * _Matrix1.y + _Matrix1.z;
  float y = q.x * _Matrix2.x + q.y * _Matrix2.y + _Matrix2.z;
  if (x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)
    gl_FragColor = texture2D(_Input, vec2(x, 1.0 - y));
  else
    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

// The matrix maps picture coordinates (origin top left, as the corner points are given): v is
// mirrored into them and back, as in the affine shader.
constexpr const char* ProjectiveShader = R"(varying vec4 TEX0;
uniform sampler2D _Input;
uniform vec3 _Matrix1;
uniform vec3 _Matrix2;
uniform vec3 _Matrix3;
void main()
{
  vec2 q = vec2(TEX0.x, 1.0 - TEX0.y);
  float z = _Matrix3.x * q.x + _Matrix3.y * q.y + _Matrix3.z;
  float x = q.x * _Matrix1.x + q.y * _Matrix1.y + _Matrix1.z;
  float y = q.x * _Matrix2.x + q.y * _Matrix2.y + _Matrix2.z;
  if (z != 1.0) {
    x *= 1.0 / z;
    y *= 1.0 / z;
  }
  if (x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)
    gl_FragColor = texture2D(_Input, vec2(x, 1.0 - y));
  else
    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

// The corners arrive in texture space (y mirrored by the platform), so q already addresses the
// texture.
constexpr const char* CropShader = R"(varying vec4 TEX0;
uniform sampler2D _Input;
uniform vec2 _LeftTop;
uniform vec2 _RightBottom;
void main()
{
  vec2 s = _RightBottom - _LeftTop;
  vec2 q = vec2(TEX0.x, 1.0 - TEX0.y) * s + _LeftTop;
  if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)
    gl_FragColor = texture2D(_Input, q);
  else
    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
}
)";

// Samples with v mirrored once, where the affine shader mirrors it in and out again, so the
// picture comes out upside down. The colour fades linearly from _Opacity to nothing over _Length,
// a fraction of the picture's height: with _Opacity 1 and _Length 0.5, a pixel at 1.0 - TEX0.y =
// 0.25 has t = 0.5 and keeps half its colour. Alpha is scaled along with the three colour
// channels.
constexpr const char* ReflectionShader = R"(varying vec4 TEX0;
uniform sampler2D _Input;
uniform float _Opacity;
uniform float _Length;
void main()
{
  vec4 c = texture2D(_Input, vec2(TEX0.x, 1.0 - TEX0.y));
  float t = clamp((1.0 - TEX0.y) / _Length, 0.0, 1.0);
  gl_FragColor = c * ((1.0 - t) * _Opacity);
}
)";

// The fold is computed in picture coordinates (origin top left), so the shader works in them and
// mirrors v where it samples.
constexpr const char* SwipeShader = R"(varying vec4 TEX0;
uniform sampler2D _Input;
uniform sampler2D _Target;
uniform sampler2D _Back;
uniform vec2 _APoint;
uniform vec2 _A1Point;
uniform vec2 _BPoint;
uniform vec2 _CPoint;
uniform vec2 _LineAB;
uniform vec2 _LineAB1;
uniform float _K;
uniform float _Len;

float side(vec2 p, vec2 q, vec2 y)
{
  vec2 a = p - y;
  vec2 b = q - y;
  return a.x * b.y - b.x * a.y;
}

bool inside(vec2 y, vec2 p, vec2 q, vec2 r)
{
  float s1 = side(p, q, y);
  float s2 = side(q, r, y);
  float s3 = side(r, p, y);
  return s1 * s2 > 0.0 && s2 * s3 > 0.0;
}

vec4 back(vec2 y)
{
  vec2 a = vec2(_APoint.x * _K, _APoint.y);
  vec2 a1 = vec2(_A1Point.x * _K, _A1Point.y);
  vec2 p = vec2(y.x * _K, y.y);
  vec2 n = normalize(a - a1);
  vec2 s = p - 2.0 * n * dot(n, p);
  vec2 r = a1 - 2.0 * n * dot(n, a1);
  s = s - (r - a);
  return texture2D(_Back, vec2(s.x / _K, 1.0 - s.y));
}

vec4 page(vec2 x, vec2 y)
{
  if (inside(y, _APoint, _BPoint, _CPoint))
    return back(y);
  if (inside(y, _A1Point, _BPoint, _CPoint))
    return texture2D(_Target, vec2(x.x, 1.0 - x.y));
  return texture2D(_Input, vec2(y.x, 1.0 - y.y));
}

void main()
{
  vec2 x = vec2(TEX0.x, 1.0 - TEX0.y);
  float ab = _LineAB.x * x.x + _LineAB.y;
  float ab1 = _LineAB1.x * x.x + _LineAB1.y;
  vec4 color;
  if ((ab <= x.y && x.y <= ab1) || (ab >= x.y && x.y >= ab1)) {
    vec2 cc = vec2((x.y - _LineAB1.y) / _LineAB1.x, x.y);
    float kx = length(_APoint - _A1Point) / (_CPoint - _A1Point).x;
    float l = kx * (cc - x).x;
    float f = ((((((l / _Len) * l) / _Len) * l) / _Len) * l) / _Len * _Len * 0.1;
    vec2 y = x + f * normalize(_A1Point - _APoint);
    if (y.x < 0.0 || y.x > 1.0 || y.y < 0.0 || y.y > 1.0)
      color = texture2D(_Target, vec2(x.x, 1.0 - x.y));
    else
      color = page(x, y);
  } else {
    color = page(x, x);
  }
  if (abs(x.x * _LineAB1.x + _LineAB1.y - x.y) < 0.001)
    color = page(x, x);
  gl_FragColor = color;
}
)";

// ------------------------------------------------------------------------------------ blur kernels

// One tap: its offset in steps of 1/Width along the pass's axis and its weight as the shader text
// writes it.
struct TTap {
  // Signed: a negative offset samples before the pixel, a positive one after it, and 0 is the
  // pixel itself.
  int Offset;
  // Kept as text so that the digits reach the shader source unchanged; std::to_string would cut a
  // number to six decimals.
  const char* Weight;
};

// 19 taps summing to 1, symmetric about the pixel itself. The centre tap carries the weight of the
// outermost ones.
constexpr TTap GaussianKernel[] = {
    {-9, "0.03887254"},   {-8, "0.0431734808"}, {-7, "0.0473619401"}, {-6, "0.051319249"},  {-5, "0.0549249202"},
    {-4, "0.058062654"},  {-3, "0.0606265292"}, {-2, "0.0625268966"}, {-1, "0.0636955872"}, {0, "0.03887254"},
    {1, "0.0636955872"},  {2, "0.0625268966"},  {3, "0.0606265292"},  {4, "0.058062654"},   {5, "0.0549249202"},
    {6, "0.051319249"},   {7, "0.0473619401"},  {8, "0.0431734808"},  {9, "0.03887254"},
};

// 15 symmetric taps summing to about 1.069: a glow slightly stronger than its shape.
constexpr TTap GlowKernel[] = {
    {-7, "0.034537863"},  {-6, "0.0481169038"}, {-5, "0.0599573553"}, {-4, "0.0717819855"}, {-3, "0.082568936"},
    {-2, "0.0912527889"}, {-1, "0.0968955457"}, {0, "0.0988529697"},  {1, "0.0968955457"},  {2, "0.0912527889"},
    {3, "0.082568936"},   {4, "0.0717819855"},  {5, "0.0599573553"},  {6, "0.0481169038"},  {7, "0.034537863"},
};

// The shader lists of the two-pass filters hold the horizontal shader first and the vertical one
// second, matching PassExtent, which gives the width for pass 0 and the height for pass 1.
enum class TAxis { Horizontal, Vertical };

// The clamped sample position of a tap along the axis.
std::string TapPosition(TAxis AAxis, int AOffset)
{
  // An offset of -9 becomes "float(-9) / _Width". The explicit float() is needed because older
  // GLSL does not convert integers to floats by itself.
  const std::string step = "float(" + std::to_string(AOffset) + ") / _Width";
  // The clamp makes taps that fall outside the picture read its edge instead, so the number of
  // taps and the sum of their weights stay the same at the borders.
  return AAxis == TAxis::Horizontal ? "clamp(vec2(TEX0.x + " + step + ", TEX0.y), 0.0, 1.0)"
                                    : "clamp(vec2(TEX0.x, TEX0.y + " + step + "), 0.0, 1.0)";
}

// A blur pass: the weighted sum of the four channels along the axis.
std::string GaussianShader(TAxis AAxis)
{
  // The loop over the kernel is unrolled into the text, one "sum +=" line a tap. The number of
  // lookups is thus fixed when the shader is registered, and a larger blur only spreads the taps
  // further apart through _Width.
  std::string text = "varying vec4 TEX0;\nuniform sampler2D _Input;\nuniform float _Width;\nvoid main()\n{\n"
                     "  vec4 sum = vec4(0.0);\n";
  for (const TTap& tap : GaussianKernel)
    text += "  sum += texture2D(_Input, " + TapPosition(AAxis, tap.Offset) + ") * " + tap.Weight + ";\n";
  text += "  gl_FragColor = sum;\n}\n";
  return text;
}

// A glow pass: the weighted sum of the alpha along the axis as "a", then AResult. ADeclarations
// go before main.
std::string GlowShader(TAxis AAxis, const std::string& ADeclarations, const std::string& AResult)
{
  // ADeclarations and AResult are pasted in as they are, so AResult may use "a" and any uniform
  // that ADeclarations names, for example "_FillColor * a".
  std::string text = "varying vec4 TEX0;\nuniform sampler2D _Input;\nuniform float _Width;\n" + ADeclarations +
                     "void main()\n{\n  float a = 0.0;\n";
  // Only the alpha channel is summed: the glow follows the shape of the picture and takes nothing
  // from its colours.
  for (const TTap& tap : GlowKernel)
    text += "  a += texture2D(_Input, " + TapPosition(AAxis, tap.Offset) + ").a * " + tap.Weight + ";\n";
  text += "  gl_FragColor = " + AResult + ";\n}\n";
  return text;
}

// The extent a blur pass runs along: the input width in pass 0, the height in pass 1.
float PassExtent(int32_t APass, int32_t AInputWidth, int32_t AInputHeight)
{
  return static_cast<float>(APass == 0 ? AInputWidth : AInputHeight);
}

// A glow pass: its shaders, "Width" (the taps 1.5 BlurAmount pixels apart) and, in the second
// pass, "FillColor".
void LoadGlowPass(TContext3D& AContext, TContextShader* AVertexShader, TContextShader* APixelShader, int32_t APass,
                  float AExtent, float ABlurAmount, TAlphaColor AColor)
{
  // The shaders are made current before their variables are set, an order that every LoadShaders
  // below keeps too.
  AContext.SetShaders(AVertexShader, APixelShader);
  // With an extent of 300 and a blur amount of 2, Width is 300 / 2 / 1.5 = 100. Neighbouring taps
  // then lie 1/100 of the extent apart, which is 3 pixels, and the outermost ones, 7 steps away,
  // reach 21 pixels.
  AContext.SetShaderVariable("Width", Scalar(AExtent / ABlurAmount / 1.5f));
  // Only the second-pass shaders declare FillColor; the first pass carries nothing but alpha, so
  // it has no use for a colour.
  if (APass == 1) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    AContext.SetShaderVariable("FillColor", TVector3D(c.R, c.G, c.B, c.A));
  }
}

// Shared by the glow and the inner glow, which differ here only in their name. LoadShaders of both
// filters reads "BlurAmount" and "Color" by these exact names.
TFilterRec GlowAttr(const char* AName)
{
  // The lower bound of 0.01 keeps BlurAmount away from zero, since LoadGlowPass divides by it.
  return {AName,
          "An effect that add glow.",
          {TFilterValueRec::FloatValue("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10.0f),
           TFilterValueRec::ColorValue("Color", "The glow color.", GlowGold)}};
}

} // namespace

// --------------------------------------------------------------------------------------- matrices

TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B)
{
  // With row vectors the result applies A first and B second, so swapping the arguments changes
  // the transform. The elements are widened to double, and each sum of products is rounded to
  // float only once, when it is stored.
  const double a[3][3] = {{A.m11, A.m12, A.m13}, {A.m21, A.m22, A.m23}, {A.m31, A.m32, A.m33}};
  const double b[3][3] = {{B.m11, B.m12, B.m13}, {B.m21, B.m22, B.m23}, {B.m31, B.m32, B.m33}};
  float r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i][j] = static_cast<float>(a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j]);
  return {r[0][0], r[0][1], r[0][2], r[1][0], r[1][1], r[1][2], r[2][0], r[2][1], r[2][2]};
}

// AAngle is in radians. The x axis turns towards the y axis: a quarter turn takes (1, 0) to (0,
// 1), which looks clockwise in picture coordinates, where y points down.
TAffineMatrix AffineRotation(double AAngle)
{
  const double c = std::cos(AAngle);
  const double s = std::sin(AAngle);
  TAffineMatrix m;
  m.m11 = static_cast<float>(c);
  m.m12 = static_cast<float>(s);
  m.m21 = static_cast<float>(-s);
  m.m22 = static_cast<float>(c);
  return m;
}

// Multiplies the row vector (x, y, 1) by the matrix and divides by the resulting w, so it serves
// perspective matrices as well as affine ones.
TPointF AffineTransformPoint(const TPointF& APoint, const TAffineMatrix& AMatrix)
{
  const double x = APoint.X, y = APoint.Y;
  const double tx = x * AMatrix.m11 + y * AMatrix.m21 + AMatrix.m31;
  const double ty = x * AMatrix.m12 + y * AMatrix.m22 + AMatrix.m32;
  // The constant 1, not m33: the matrices this maps with keep m33 at 1.
  const double w = x * AMatrix.m13 + y * AMatrix.m23 + 1.0;
  // For w = 1 the division would change nothing. For w = 0 the point lies at infinity, and the
  // undivided coordinates are returned rather than a division by zero.
  if (w == 0.0 || w == 1.0)
    return TPointF(static_cast<float>(tx), static_cast<float>(ty));
  return TPointF(static_cast<float>(tx / w), static_cast<float>(ty / w));
}

// Expands along the first row. The elements are widened to double first, in which the product of
// two floats is exact, so less is lost when nearly equal products cancel.
double AffineDeterminant(const TAffineMatrix& M)
{
  const double m11 = M.m11, m12 = M.m12, m13 = M.m13, m21 = M.m21, m22 = M.m22, m23 = M.m23, m31 = M.m31,
               m32 = M.m32, m33 = M.m33;
  return m11 * (m22 * m33 - m32 * m23) - m12 * (m21 * m33 - m31 * m23) + m13 * (m21 * m32 - m31 * m22);
}

// Replaces M by its adjoint, the transposed matrix of cofactors, which is the inverse times the
// determinant. All nine elements are copied first because each result needs several old ones:
// computed straight from M, later elements would use values already overwritten. A diagonal of 2,
// 4, 1 becomes 4, 2, 8.
void AffineAdjoint(TAffineMatrix& M)
{
  const double m11 = M.m11, m12 = M.m12, m13 = M.m13, m21 = M.m21, m22 = M.m22, m23 = M.m23, m31 = M.m31,
               m32 = M.m32, m33 = M.m33;
  M.m11 = static_cast<float>(m22 * m33 - m23 * m32);
  M.m12 = static_cast<float>(-(m12 * m33 - m13 * m32));
  M.m13 = static_cast<float>(m12 * m23 - m13 * m22);
  M.m21 = static_cast<float>(-(m21 * m33 - m23 * m31));
  M.m22 = static_cast<float>(m11 * m33 - m13 * m31);
  M.m23 = static_cast<float>(-(m11 * m23 - m13 * m21));
  M.m31 = static_cast<float>(m21 * m32 - m22 * m31);
  M.m32 = static_cast<float>(-(m11 * m32 - m12 * m31));
  M.m33 = static_cast<float>(m11 * m22 - m12 * m21);
}

// Scales all nine elements, the third column included, as AffineInvert needs for the inverse of a
// perspective matrix.
void AffineScaleMatrix(TAffineMatrix& M, double AFactor)
{
  for (float* element : {&M.m11, &M.m12, &M.m13, &M.m21, &M.m22, &M.m23, &M.m31, &M.m32, &M.m33})
    *element = static_cast<float>(*element * AFactor);
}

// Inverts in place as the adjoint divided by the determinant. For a diagonal of 2, 4, 1 the
// adjoint is 4, 2, 8 and the determinant 8, which gives 0.5, 0.25, 1.
void AffineInvert(TAffineMatrix& M)
{
  // Has to be taken before AffineAdjoint overwrites M.
  const double determinant = AffineDeterminant(M);
  // A matrix that cannot be inverted, such as one with an all-zero column, becomes the identity.
  // The caller gets no other sign of it, so one that must tell the cases apart has to check the
  // determinant itself.
  if (std::abs(determinant) < 1e-40) {
    M = AffineIdentity;
    return;
  }
  AffineAdjoint(M);
  AffineScaleMatrix(M, 1.0 / determinant);
}

// --------------------------------------------------------------------------------- registration

void TFilterManagerHack::ReregisterFilters()
{
  // Must come before the registrations: run after them, it would act on the classes registered
  // here. The first argument of each RegisterFilter call is the category that the filter is listed
  // under.
  TFilterManager::UnInitialize();
  TFilterManager::RegisterFilter("Geometry", TQuelmarAffineFilter::MetaClass());
  TFilterManager::RegisterFilter("Geometry", TQuelmarPerspectiveFilter::MetaClass());
  TFilterManager::RegisterFilter("Geometry", TQuelmarCropFilter::MetaClass());
  TFilterManager::RegisterFilter("Blur", TQuelmarGaussianBlurFilter::MetaClass());
  TFilterManager::RegisterFilter("Style", TQuelmarGlowFilter::MetaClass());
  TFilterManager::RegisterFilter("Style", TQuelmarInnerGlowFilter::MetaClass());
  TFilterManager::RegisterFilter("Style", TQuelmarReflectionFilter::MetaClass());
  TFilterManager::RegisterFilter("Transition", TQuelmarSwipeFilter::MetaClass());
}

// ------------------------------------------------------------------------------- AffineTransform

TQuelmarAffineFilter::TQuelmarAffineFilter()
{
  // FShaders has a single entry, which LoadShaders takes as FShaders[0]. The variables must match
  // the uniforms declared in AffineShader in name and size.
  FShaders = {RegisterPixelShader("affine.fps", AffineShader,
                                  {Variable("Input", K::Texture), Variable("Matrix1", K::Float3),
                                   Variable("Matrix2", K::Float3)})};
  FAntiAlise = true;
}

const TFilterClass& TQuelmarAffineFilter::MetaClass()
{
  // A function-local static is built on the first call and then reused, so callers share one
  // object and do not depend on the order in which source files are initialised. The other
  // MetaClass methods work the same way.
  static const TFilterClassOf<TQuelmarAffineFilter> metaClass("TQuelmarAffineFilter");
  return metaClass;
}

TFilterRec TQuelmarAffineFilter::FilterAttr()
{
  // The value names are the keys CalcMatrix looks up, so a rename has to be made in both places.
  // Center is in pixels of the input and Rotation in degrees.
  return {"AffineTransform",
          "Applies an affine transform to an image.",
          {TFilterValueRec::PointValue("Center", "The center point of the rotation.", TPointF(150, 150), NoPoint,
                                       FarPoint),
           TFilterValueRec::FloatValue("Rotation", "Rotation angle in degrees.", 0.0f, -180.0f, 180.0f),
           TFilterValueRec::FloatValue("Scale", "Scale value as floating.", 1.0f, 0.05f, 4.0f)}};
}

// Builds FMatrix in unit coordinates, where the picture runs from 0 to 1 on both axes whatever its
// size. CalcSize completes it with the fit to the output.
void TQuelmarAffineFilter::CalcMatrix(int32_t AWidth, int32_t AHeight)
{
  const TPointF center = ValuesAsPoint("Center");
  const float cx = center.X / static_cast<float>(AWidth);
  const float cy = center.Y / static_cast<float>(AHeight);
  const float scale = ValuesAsFloat("Scale");
  // Move the centre to the origin, go to pixels (so that the rotation keeps angles), rotate, come
  // back, move back, and scale about the origin.
  const double angle = double(ValuesAsFloat("Rotation")) * double(0.017453292f);
  // The detour through pixels matters when the picture is not square. At 200 by 100, a quarter
  // turn takes the unit point (1, 0) to (200, 0), then (0, 200), and back to (0, 2): the long side
  // now spans two picture heights. Rotating in unit coordinates directly would give (0, 1) and
  // distort the picture.
  TAffineMatrix m = AffineMultiply(Translation(-cx, -cy), Scaling(AWidth, AHeight));
  m = AffineMultiply(m, AffineRotation(angle));
  m = AffineMultiply(m, Scaling(1.0 / AWidth, 1.0 / AHeight));
  m = AffineMultiply(m, Translation(cx, cy));
  // Scaling about the origin also shifts the picture, but CalcSize subtracts the lower bounds
  // afterwards, so the shift drops out.
  FMatrix = AffineMultiply(m, Scaling(scale, scale));
}

// Takes the input size and returns the output size in the same arguments. On the way it completes
// FMatrix, from the input's unit square to the output's, and stores its inverse, because the
// shader starts from an output pixel and asks which input point belongs there.
void TQuelmarAffineFilter::CalcSize(int32_t& AWidth, int32_t& AHeight)
{
  CalcMatrix(AWidth, AHeight);
  // The bounds of the transformed unit square, from its first corner on, so that a picture moved
  // far away still gets its own size.
  const TPointF corners[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  TPointF low = AffineTransformPoint(corners[0], FMatrix);
  TPointF high = low;
  for (const TPointF& corner : corners) {
    const TPointF p = AffineTransformPoint(corner, FMatrix);
    low = TPointF(std::min(low.X, p.X), std::min(low.Y, p.Y));
    high = TPointF(std::max(high.X, p.X), std::max(high.Y, p.Y));
  }
  // For a 200 by 100 picture turned by 90 degrees at scale 1 the bounds span about 0.5 by 2 in
  // unit coordinates. This gives 0.5 * 200 = 100 by 2 * 100 = 200 pixels, the two sides swapped as
  // expected.
  const int32_t width = RoundSize((double(high.X) - double(low.X)) * AWidth);
  const int32_t height = RoundSize((double(high.Y) - double(low.Y)) * AHeight);
  // Fit the transformed picture into the output's unit square.
  TAffineMatrix fit;
  // In the same example the factors are 200 / 100 = 2 and 100 / 200 = 0.5, which stretch the 0.5
  // by 2 bounds to exactly 1 by 1. An empty output gets a factor of 0 instead of a division by
  // zero; the matrix is then singular and AffineInvert yields the identity.
  fit.m11 = width != 0 ? static_cast<float>(AWidth) / static_cast<float>(width) : 0.0f;
  fit.m22 = height != 0 ? static_cast<float>(AHeight) / static_cast<float>(height) : 0.0f;
  // The offset is scaled too, because the fit scales first and moves second: low.X lands on low.X
  // * m11 - low.X * m11 = 0.
  fit.m31 = -low.X * fit.m11;
  fit.m32 = -low.Y * fit.m22;
  FMatrix = AffineMultiply(FMatrix, fit);
  FInvMatrix = FMatrix;
  AffineInvert(FInvMatrix);
  // Assigned last, since the sizes and the fit above still need the input's dimensions.
  AWidth = width;
  AHeight = height;
}

void TQuelmarAffineFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  context.SetShaders(FilterVertexShader(), FShaders[0]);
  const TAffineMatrix& m = FInvMatrix;
  // Each variable carries one column of the inverse, so that the shader gets x as q.x * m11 + q.y
  // * m21 + m31. The third column is left out because an affine matrix has (0, 0, 1) there. The
  // last component only fills up the vector.
  context.SetShaderVariable("Matrix1", TVector3D(m.m11, m.m21, m.m31, 0.0f));
  context.SetShaderVariable("Matrix2", TVector3D(m.m12, m.m22, m.m32, 0.0f));
}

// -------------------------------------------------------------------------- PerspectiveTransform

TQuelmarPerspectiveFilter::TQuelmarPerspectiveFilter()
{
  FShaders = {RegisterPixelShader("projective.fps", ProjectiveShader,
                                  {Variable("Input", K::Texture), Variable("Matrix1", K::Float3),
                                   Variable("Matrix2", K::Float3), Variable("Matrix3", K::Float3)})};
  FAntiAlise = true;
}

const TFilterClass& TQuelmarPerspectiveFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarPerspectiveFilter> metaClass("TQuelmarPerspectiveFilter");
  return metaClass;
}

TFilterRec TQuelmarPerspectiveFilter::FilterAttr()
{
  return {"PerspectiveTransform",
          "Applies an perspective transform to an image.",
          {TFilterValueRec::PointValue("TopLeft", "Top left point of result transformation.", TPointF(0, 0), NoPoint,
                                       FarPoint),
           TFilterValueRec::PointValue("TopRight", "Top right point of result transformation.", TPointF(300, 0),
                                       NoPoint, FarPoint),
           TFilterValueRec::PointValue("BottomRight", "Bottom right point of result transformation.",
                                       TPointF(350, 300), NoPoint, FarPoint),
           TFilterValueRec::PointValue("BottomLeft", "Bottom left point of result transformation.", TPointF(0, 300),
                                       NoPoint, FarPoint)}};
}

// Solves for the perspective matrix in closed form. The result goes to FMatrix in the same unit
// coordinates and row-vector layout as the affine filter's.
void TQuelmarPerspectiveFilter::CalcMatrix(int32_t AWidth, int32_t AHeight)
{
  // The unit square onto the quadrilateral: (0, 0) to the top left, (1, 0) to the top right,
  // (1, 1) to the bottom right, (0, 1) to the bottom left.
  const double w = AWidth, h = AHeight;
  const TPointF tl = ValuesAsPoint("TopLeft"), tr = ValuesAsPoint("TopRight"), br = ValuesAsPoint("BottomRight"),
                bl = ValuesAsPoint("BottomLeft");
  // The corner values are in pixels; dividing by the input size brings them to unit coordinates.
  const double x0 = tl.X / w, y0 = tl.Y / h, x1 = tr.X / w, y1 = tr.Y / h;
  const double x2 = br.X / w, y2 = br.Y / h, x3 = bl.X / w, y3 = bl.Y / h;
  // Both sums are zero when the four points form a parallelogram. Then g and hh are zero as well,
  // and the matrix is a plain affine one.
  const double sx = x0 - x1 + x2 - x3;
  const double sy = y0 - y1 + y2 - y3;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double den = dx1 * dy2 - dx2 * dy1;
  // Zero when the top-right, bottom-right and bottom-left points lie on one line; the two products
  // are then equal but for rounding, which must not pass for a quadrilateral.
  if (std::abs(den) <= 1e-12 * (std::abs(dx1 * dy2) + std::abs(dx2 * dy1))) {
    // A zero matrix has determinant 0, for which AffineInvert answers with the identity.
    FMatrix = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    return;
  }
  // With the default corners and a 300 by 300 picture, x2 is 7/6, sx is 1/6, sy is 0 and den is
  // -7/6, so g = 0 and hh = -1/7. The bottom right (1, 1) then gets w = 1 - 1/7 = 6/7 and x = 1 /
  // (6/7) = 7/6, which is 350 pixels, as asked.
  const double g = (sx * dy2 - sy * dx2) / den;
  const double hh = (dx1 * sy - dy1 * sx) / den;
  FMatrix.m11 = static_cast<float>(x1 - x0 + g * x1);
  FMatrix.m21 = static_cast<float>(x3 - x0 + hh * x3);
  FMatrix.m31 = static_cast<float>(x0);
  FMatrix.m12 = static_cast<float>(y1 - y0 + g * y1);
  FMatrix.m22 = static_cast<float>(y3 - y0 + hh * y3);
  FMatrix.m32 = static_cast<float>(y0);
  FMatrix.m13 = static_cast<float>(g);
  FMatrix.m23 = static_cast<float>(hh);
  // Fixing this element at 1 settles the free scale of a perspective matrix, and
  // AffineTransformPoint relies on it.
  FMatrix.m33 = 1.0f;
}

void TQuelmarPerspectiveFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  context.SetShaders(FilterVertexShader(), FShaders[0]);
  const TAffineMatrix& m = FInvMatrix;
  // As in the affine filter each variable is a column of the inverse, but here the third one is
  // needed too: it gives the divisor z, which changes from pixel to pixel. A factor common to all
  // nine elements would cancel in that division.
  context.SetShaderVariable("Matrix1", TVector3D(m.m11, m.m21, m.m31, 0.0f));
  context.SetShaderVariable("Matrix2", TVector3D(m.m12, m.m22, m.m32, 0.0f));
  context.SetShaderVariable("Matrix3", TVector3D(m.m13, m.m23, m.m33, 0.0f));
}

// ------------------------------------------------------------------------------------------- Crop

TQuelmarCropFilter::TQuelmarCropFilter()
{
  // The names LeftTop and RightBottom occur here, in the shader text behind an underscore, in
  // FilterAttr and in CalcSize; a rename has to reach all four.
  FShaders = {RegisterPixelShader("crop.fps", CropShader,
                                  {Variable("Input", K::Texture), Variable("LeftTop", K::Float2),
                                   Variable("RightBottom", K::Float2)})};
}

const TFilterClass& TQuelmarCropFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarCropFilter> metaClass("TQuelmarCropFilter");
  return metaClass;
}

TFilterRec TQuelmarCropFilter::FilterAttr()
{
  return {"Crop",
          "The size and shape of the cropped image depend on the rectangle you specify.",
          {TFilterValueRec::PointValue("LeftTop", "Left-top corner of cropping rect", TPointF(0, 0), NoPoint, FarPoint),
           TFilterValueRec::PointValue("RightBottom", "Right-bottom corner of cropping rect", TPointF(150, 150),
                                       NoPoint, FarPoint)}};
}

// Ignores the incoming size, as the output depends on the two corners alone. Corners at (10, 20)
// and (110, 70) give 100 by 50. Where the rectangle reaches beyond the picture, the shader fills
// in transparent pixels.
void TQuelmarCropFilter::CalcSize(int32_t& AWidth, int32_t& AHeight)
{
  // A corner beyond the other leaves nothing to crop: an empty output, never a negative size.
  const TPointF leftTop = ValuesAsPoint("LeftTop");
  const TPointF rightBottom = ValuesAsPoint("RightBottom");
  AWidth = RoundSize(double(rightBottom.X) - double(leftTop.X));
  AHeight = RoundSize(double(rightBottom.Y) - double(leftTop.Y));
}

// ----------------------------------------------------------------------------------- GaussianBlur

TQuelmarGaussianBlurFilter::TQuelmarGaussianBlurFilter()
{
  const std::vector<TContextShaderVariable> variables = {Variable("Input", K::Texture), Variable("Width", K::Float)};
  // A Gaussian blur can be split by axis, so two passes of 19 taps replace a single one of 19 * 19
  // = 361. The order matters: LoadShaders picks the entry by FPass, and PassExtent expects the
  // horizontal pass first.
  FShaders = {RegisterPixelShader("gaussianblurh.fps", GaussianShader(TAxis::Horizontal), variables),
              RegisterPixelShader("gaussianblurv.fps", GaussianShader(TAxis::Vertical), variables)};
  // Must equal the number of entries in FShaders, which LoadShaders indexes by the pass.
  FPassCount = 2;
}

const TFilterClass& TQuelmarGaussianBlurFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarGaussianBlurFilter> metaClass("TQuelmarGaussianBlurFilter");
  return metaClass;
}

TFilterRec TQuelmarGaussianBlurFilter::FilterAttr()
{
  // The lower bound of 0.01 keeps the division by BlurAmount in LoadShaders away from zero.
  return {"GaussianBlur",
          "An effect that GaussianBlurs.",
          {TFilterValueRec::FloatValue("BlurAmount", "The GaussianBlur factor.", 1.0f, 0.01f, 10.0f)}};
}

void TQuelmarGaussianBlurFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  context.SetShaders(FilterVertexShader(), FShaders[size_t(FPass)]);
  // Puts neighbouring taps BlurAmount pixels apart. At a width of 300 and an amount of 2, Width is
  // 150, one step is 1/150 of the picture or 2 pixels, and the outermost taps lie 18 pixels away.
  context.SetShaderVariable("Width", Scalar(PassExtent(FPass, InputWidth(), InputHeight()) / ValuesAsFloat("BlurAmount")));
}

// ------------------------------------------------------------------------------------------- Glow

TQuelmarGlowFilter::TQuelmarGlowFilter()
{
  // The first pass writes black with the alpha summed along the rows. The second sums that alpha
  // along the columns and multiplies the fill colour by it, so the output holds the glow alone,
  // without the picture.
  FShaders = {RegisterPixelShader("glowh.fps", GlowShader(TAxis::Horizontal, "", "vec4(0.0, 0.0, 0.0, a)"),
                                  {Variable("Input", K::Texture), Variable("Width", K::Float)}),
              RegisterPixelShader("glowv.fps", GlowShader(TAxis::Vertical, "uniform vec4 _FillColor;\n", "_FillColor * a"),
                                  {Variable("Input", K::Texture), Variable("Width", K::Float),
                                   Variable("FillColor", K::Vector)})};
  FPassCount = 2;
}

const TFilterClass& TQuelmarGlowFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarGlowFilter> metaClass("TQuelmarGlowFilter");
  return metaClass;
}

TFilterRec TQuelmarGlowFilter::FilterAttr()
{
  return GlowAttr("GlowFilter");
}

void TQuelmarGlowFilter::LoadShaders()
{
  // "BlurAmount" and "Color" are read for both passes, although LoadGlowPass uses the colour only
  // in the second.
  LoadGlowPass(FilterContext(), FilterVertexShader(), FShaders[size_t(FPass)], FPass,
               PassExtent(FPass, InputWidth(), InputHeight()), ValuesAsFloat("BlurAmount"), ValuesAsColor("Color"));
}

// -------------------------------------------------------------------------------------- InnerGlow

TQuelmarInnerGlowFilter::TQuelmarInnerGlowFilter()
{
  // The first pass writes 1 - a, a blurred measure of how transparent the surroundings are. The
  // second blurs it along the other axis and multiplies by the original's alpha, so the glow stays
  // inside the shape and is strongest near its edges. Original takes index 1 because Input holds
  // index 0.
  const std::vector<TContextShaderVariable> second = {Variable("Input", K::Texture), Variable("Original", K::Texture, 1),
                                                      Variable("Width", K::Float), Variable("FillColor", K::Vector)};
  // Shared by both architectures' texts, which differ only in the v coordinate used to sample
  // _Original.
  const std::string declarations = "uniform sampler2D _Original;\nuniform vec4 _FillColor;\n";
  // The platform's other architecture stores the original the other way up.
  FShaders = {RegisterPixelShader("innerglowh.fps", GlowShader(TAxis::Horizontal, "", "vec4(0.0, 0.0, 0.0, 1.0 - a)"),
                                  {Variable("Input", K::Texture), Variable("Width", K::Float)}),
              RegisterPixelShader(
                  "innerglowv.fps",
                  {TContextShaderSource(TContextShaderArch::GLSL,
                                        GlowShader(TAxis::Vertical, declarations,
                                                   "_FillColor * a * texture2D(_Original, TEX0.xy).a"),
                                        second),
                   TContextShaderSource(TContextShaderArch::Mac,
                                        GlowShader(TAxis::Vertical, declarations,
                                                   "_FillColor * a * texture2D(_Original, vec2(TEX0.x, 1.0 - TEX0.y)).a"),
                                        second)})};
  FPassCount = 2;
}

const TFilterClass& TQuelmarInnerGlowFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarInnerGlowFilter> metaClass("TQuelmarInnerGlowFilter");
  return metaClass;
}

TFilterRec TQuelmarInnerGlowFilter::FilterAttr()
{
  return GlowAttr("InnerGlowFilter");
}

void TQuelmarInnerGlowFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  LoadGlowPass(context, FilterVertexShader(), FShaders[size_t(FPass)], FPass,
               PassExtent(FPass, InputWidth(), InputHeight()), ValuesAsFloat("BlurAmount"), ValuesAsColor("Color"));
  // Only the second-pass shader declares Original, whose unblurred alpha confines the glow to the
  // shape. It is set after LoadGlowPass, which makes that shader current.
  if (FPass == 1)
    context.SetShaderVariable("Original", FInput);
}

// ------------------------------------------------------------------------------------- Reflection

TQuelmarReflectionFilter::TQuelmarReflectionFilter()
{
  // Opacity and Length are spelt the same here, in FilterAttr and, behind an underscore, in the
  // shader; keep them in step.
  FShaders = {RegisterPixelShader("Reflection.fps", ReflectionShader,
                                  {Variable("Input", K::Texture), Variable("Opacity", K::Float),
                                   Variable("Length", K::Float)})};
}

const TFilterClass& TQuelmarReflectionFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarReflectionFilter> metaClass("TQuelmarReflectionFilter");
  return metaClass;
}

TFilterRec TQuelmarReflectionFilter::FilterAttr()
{
  return {"ReflectionFilter",
          "An reflection effect.",
          {TFilterValueRec::FloatValue("Opacity", "The opacity of result image.", 1.0f, 0.0f, 1.0f),
           TFilterValueRec::FloatValue("Length", "The length of reflection.", 0.5f, 0.0f, 1.0f)}};
}

// -------------------------------------------------------------------------------- SwipeTransition

TQuelmarSwipeFilter::TQuelmarSwipeFilter()
{
  // The three textures need different indices: Input 0, Target 1 and Back 2. The points and lines
  // are pairs, while K and Len are single floats.
  FShaders = {RegisterPixelShader(
      "SwipeFlatTransition.fps", SwipeShader,
      {Variable("Input", K::Texture), Variable("APoint", K::Float2), Variable("A1Point", K::Float2),
       Variable("BPoint", K::Float2), Variable("CPoint", K::Float2), Variable("LineAB", K::Float2),
       Variable("LineAB1", K::Float2), Variable("K", K::Float), Variable("Len", K::Float),
       Variable("Target", K::Texture, 1), Variable("Back", K::Texture, 2)})};
  // The target and the back page come only from their values.
  FNeedInternalSecondTex.clear();
}

const TFilterClass& TQuelmarSwipeFilter::MetaClass()
{
  static const TFilterClassOf<TQuelmarSwipeFilter> metaClass("TQuelmarSwipeFilter");
  return metaClass;
}

TFilterRec TQuelmarSwipeFilter::FilterAttr()
{
  // MousePoint, CornerPoint and Deep are in pixels; CalcSize converts them to fractions of the
  // picture for the shader.
  return {"SwipeTransition",
          "A swipe transition effect.",
          {TFilterValueRec::PointValue("MousePoint", "The point of coursor", TPointF(5, 5), NoPoint, FarPoint),
           TFilterValueRec::PointValue("CornerPoint", "The point of corner", TPointF(0, 0), NoPoint, FarPoint),
           TFilterValueRec::FloatValue("Deep", "The deep of fold", 50.0f, 0.0f, 100.0f),
           TFilterValueRec::BitmapValue("Target", "Target desription"),
           TFilterValueRec::BitmapValue("Back", "Back page texture")}};
}

// Leaves the size as it is and uses the call to compute the fold. The work is done in pixels,
// where perpendicular lines really are perpendicular, and the results are converted to fractions
// at the very end.
void TQuelmarSwipeFilter::CalcSize(int32_t& AWidth, int32_t& AHeight)
{
  // A fold that cannot be computed shows no fold: nothing of an earlier one may stay behind.
  FBPoint = FCPoint = FLineAB = FLineAB1 = TPointF();
  // With the four fields above at zero, points B and C coincide. The shader's triangle tests then
  // fail and page() returns the input picture. The early returns further down rely on the same
  // effect.
  if (AWidth == 0 || AHeight == 0)
    return;
  const float w = static_cast<float>(AWidth);
  const float h = static_cast<float>(AHeight);
  // Set here already so that it holds the right aspect ratio even when one of the returns below is
  // taken.
  FK = w / h;
  // References, so each assignment to a and a1 from here on changes FAPoint and FA1Point
  // themselves.
  TPointF& a = FAPoint;
  TPointF& a1 = FA1Point;
  a = ValuesAsPoint("MousePoint");
  a1 = ValuesAsPoint("CornerPoint");
  // The mouse never lies on the picture's edge, so the fold never degenerates to the edge itself.
  if (a.X == w)
    a.X = w - 0.1f;
  // Only the exact edge is nudged inwards; a mouse beyond the picture keeps its place and is dealt
  // with after the midpoint is known.
  if (a.X == 0.0f)
    a.X = 0.1f;
  if (a.Y == h)
    a.Y = h - 0.1f;
  if (a.Y == 0.0f)
    a.Y = 0.1f;
  // The corner nearest the corner point is the one folded.
  a1.X = a1.X - w / 2.0f > 0.0f ? w : 0.0f;
  // A corner point exactly on the middle line counts as the top, and likewise as the left for X:
  // at a height of 200, Y = 100 gives 0 and Y = 101 gives 200.
  a1.Y = a1.Y - h / 2.0f > 0.0f ? h : 0.0f;
  FLength = ValuesAsFloat("Deep");
  // The midpoint between mouse and corner, which the fold line passes through.
  TPointF m = (a + a1) / 2.0f;

  if (m.X < 0.0f || m.Y < 0.0f || m.X > w || m.Y > h) {
    // The mouse is too far out for this corner: fold the page over the adjacent corner instead.
    TPointF s = a1;
    if (a1.X > m.X && m.X < 0.0f)
      s.X = a1.X + w;
    else if (m.X > a1.X && m.X > w)
      s.X = a1.X - w;
    if (a1.Y > m.Y && m.Y < 0.0f)
      s.Y = a1.Y + h;
    else if (m.Y > a1.Y && m.Y > h)
      s.Y = a1.Y - h;
    const TPointF e = m - a1;
    // Along an axis there is no fold line to intersect with.
    if (e.X == 0.0f || e.Y == 0.0f)
      return;
    // m1 is the slope from the corner to the mouse, drawn through s, and m2 that of the fold line,
    // at right angles to it through m. Their crossing p is the foot of the perpendicular from s.
    // In a 100 by 100 picture with corner (100, 100) and mouse (120, 80), m is (110, 90), s is (0,
    // 100) and p is (60, 40).
    const float m1 = e.Y / e.X;
    const float c1 = s.Y - s.X * m1;
    const float m2 = -e.X / e.Y;
    const float x = (m.Y - m.X * m2 - c1) / (m1 - m2);
    const TPointF p(x, m1 * x + c1);
    // Mirrors s in the fold line: in the example 2 * (60, 40) - (0, 100) = (120, -20). The new
    // pair of points has the same perpendicular bisector as the old one, so the fold line stays
    // put and only the folded corner changes.
    a = s - 2.0f * (s - p);
    a1 = s;
    m = (a + a1) / 2.0f;
  }

  const TPointF d = (a - a1) / 2.0f;
  // Mouse and corner at the same height make the fold line vertical, and its slope below would
  // divide by zero.
  if (d.Y == 0.0f)
    return;
  // The fold line AB is the perpendicular bisector of the mouse and the corner.
  const float k = -d.X / d.Y;
  // In a 100 by 100 picture with corner (100, 100) and mouse (60, 80), m is (80, 90), d is (-20,
  // -10), k is -2 and b is 90 + 160 = 250. B is then (100, 50) and C (75, 100), where the fold
  // line crosses the two edges through the corner.
  const float b = m.Y - m.X * k;
  const TPointF pointB(a1.X, k * a1.X + b);
  // A horizontal fold line never crosses the horizontal edge through the corner, so there is no
  // point C, and k would be a zero divisor.
  if (k == 0.0f)
    return;
  const TPointF pointC((a1.Y - b) / k, a1.Y);
  // AB1 runs parallel to AB, "Deep" pixels nearer the mouse.
  const TPointF q = m + FLength * d / d.Length();
  // Where AB1 meets the y axis; the slope k is shared with AB, so this is all that tells the two
  // lines apart.
  const float b2 = q.Y - q.X * k;

  // From here on the fields hold fractions of the picture, as the shader works in coordinates from
  // 0 to 1.
  a = TPointF(a.X / w, a.Y / h);
  a1 = TPointF(a1.X / w, a1.Y / h);
  FBPoint = TPointF(pointB.X / w, pointB.Y / h);
  FCPoint = TPointF(pointC.X / w, pointC.Y / h);
  // A line is stored as slope and intercept. Dividing y = k * x + b by h and writing x as w * (x /
  // w) turns the slope into k * w / h: in a 200 by 100 picture, -2 becomes -4.
  FLineAB = TPointF(k * w / h, b / h);
  FLineAB1 = TPointF(k * w / h, b2 / h);
  FK = w / h;
  // Until here FLength was in pixels, as the step to AB1 needed; the shader takes it as a fraction
  // of the width.
  FLength = FLength / w;
}

void TQuelmarSwipeFilter::LoadShaders()
{
  TContext3D& context = FilterContext();
  context.SetShaders(FilterVertexShader(), FShaders[0]);
  // Fills a point up to the four components that SetShaderVariable is given; the shader reads the
  // first two.
  const auto point = [](TPointF APoint) { return TVector3D(APoint.X, APoint.Y, 0.0f, 0.0f); };
  context.SetShaderVariable("APoint", point(FAPoint));
  context.SetShaderVariable("A1Point", point(FA1Point));
  context.SetShaderVariable("BPoint", point(FBPoint));
  context.SetShaderVariable("CPoint", point(FCPoint));
  context.SetShaderVariable("LineAB", point(FLineAB));
  context.SetShaderVariable("LineAB1", point(FLineAB1));
  context.SetShaderVariable("K", Scalar(FK));
  context.SetShaderVariable("Len", Scalar(FLength));
  // Of the LoadShaders methods here, only this one goes on to the base class, after its own
  // shaders and variables are in place. The textures Target and Back are not among the variables
  // set above.
  TFilter::LoadShaders();
}
