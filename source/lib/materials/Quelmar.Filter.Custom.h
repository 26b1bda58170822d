#pragma once
// The framework's own versions of eight of the platform's image filters, each a GLSL pixel shader
// (or two) that the OpenGL context runs: the geometry filters AffineTransform,
// PerspectiveTransform and Crop; GaussianBlur; the style filters GlowFilter, InnerGlowFilter and
// ReflectionFilter; and the page-curl SwipeTransition. ReregisterFilters replaces whatever
// filters were registered before by these eight.
//
// Shader conventions: the texture coordinate arrives as TEX0 from the platform's filter vertex
// shader, a value X is the uniform "_X", the result goes to gl_FragColor, and "transparent" means
// (0, 0, 0, 0). TEX0 and the textures have their origin at the bottom of the picture (see
// platform/Filters.h); the geometry filters work in picture coordinates, whose origin is the top
// left, and mirror v where they pass between the two.
#include <cstdint>

#include "platform/Filters.h"
#include "platform/Types3D.h"

class TFilterManagerHack {
public:
  // Drops every filter registered so far and registers the eight in their categories.
  static void ReregisterFilters();
};

// ------------------------------------------------------------------------------------ 3x3 matrices

// A 3 x 3 matrix applied to row vectors (x, y, 1): translation in m31, m32, the projective terms
// in m13, m23. The operations compute in double precision and store every element as a single.
struct TAffineMatrix {
  float m11 = 1, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 1, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 1;

  friend constexpr bool operator==(const TAffineMatrix&, const TAffineMatrix&) = default;
};

inline constexpr TAffineMatrix AffineIdentity{};

// A x B: A applies first.
TAffineMatrix AffineMultiply(const TAffineMatrix& A, const TAffineMatrix& B);
// A rotation by the angle in radians.
TAffineMatrix AffineRotation(double AAngle);
// (x, y, 1) x M; divided by w = x m13 + y m23 + 1 unless w is 0 or 1.
TPointF AffineTransformPoint(const TPointF& APoint, const TAffineMatrix& AMatrix);
double AffineDeterminant(const TAffineMatrix& AMatrix);
// Replaces the matrix by its adjugate (the transposed cofactor matrix).
void AffineAdjoint(TAffineMatrix& AMatrix);
void AffineScaleMatrix(TAffineMatrix& AMatrix, double AFactor);
// The inverse; the identity when the matrix is singular (|determinant| < 1e-40).
void AffineInvert(TAffineMatrix& AMatrix);

// ------------------------------------------------------------------------------- geometry filters

// Rotates about "Center" and scales; the output is the bounding box of the transformed picture.
class TQuelmarAffineFilter : public TFilter {
public:
  TQuelmarAffineFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

  // From unit input coordinates to unit output coordinates (picture coordinates), and back.
  const TAffineMatrix& Matrix() const { return FMatrix; }
  const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

protected:
  // Sets FMatrix for an input of AWidth x AHeight.
  virtual void CalcMatrix(int32_t AWidth, int32_t AHeight);
  // Fits the output to the transformed unit square and sets FMatrix to fill it, and FInvMatrix.
  void CalcSize(int32_t& AWidth, int32_t& AHeight) override;
  void LoadShaders() override;

  TAffineMatrix FMatrix;
  TAffineMatrix FInvMatrix;
};

// Maps the picture onto the quadrilateral "TopLeft", "TopRight", "BottomRight", "BottomLeft".
class TQuelmarPerspectiveFilter : public TQuelmarAffineFilter {
public:
  TQuelmarPerspectiveFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

protected:
  void CalcMatrix(int32_t AWidth, int32_t AHeight) override;
  void LoadShaders() override;
};

// The rectangle from "LeftTop" to "RightBottom"; what lies outside the input is transparent.
class TQuelmarCropFilter : public TFilter {
public:
  TQuelmarCropFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

protected:
  void CalcSize(int32_t& AWidth, int32_t& AHeight) override;
};

// ------------------------------------------------------------------------- blur and style filters

// A horizontal, then a vertical pass of a 19-tap kernel; taps lie "BlurAmount" pixels apart.
class TQuelmarGaussianBlurFilter : public TFilter {
public:
  TQuelmarGaussianBlurFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

protected:
  void LoadShaders() override;
};

// The blurred alpha of the input in "Color".
class TQuelmarGlowFilter : public TFilter {
public:
  TQuelmarGlowFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

protected:
  void LoadShaders() override;
};

// "Color" inside the input's shape, strongest along its edges.
class TQuelmarInnerGlowFilter : public TFilter {
public:
  TQuelmarInnerGlowFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

protected:
  void LoadShaders() override;
};

// The input mirrored upside down, fading out over "Length" of its height.
class TQuelmarReflectionFilter : public TFilter {
public:
  TQuelmarReflectionFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();
};

// --------------------------------------------------------------------------------- the transition

// A page curl: the corner of the input nearest "CornerPoint" is folded over towards "MousePoint";
// under the lifted part "Target" shows, the folded flap shows "Back".
class TQuelmarSwipeFilter : public TFilter {
public:
  TQuelmarSwipeFilter();
  static const TFilterClass& MetaClass();
  static TFilterRec FilterAttr();

  // The fold as CalcSize left it: after a complete computation the points and lines in unit
  // coordinates (a line (k, b) is y = k x + b) and the length in widths; after an early stop the
  // mouse and corner points in pixels, the length in pixels and B, C and the lines zero.
  TPointF APoint() const { return FAPoint; }
  TPointF A1Point() const { return FA1Point; }
  TPointF BPoint() const { return FBPoint; }
  TPointF CPoint() const { return FCPoint; }
  TPointF LineAB() const { return FLineAB; }
  TPointF LineAB1() const { return FLineAB1; }
  float K() const { return FK; }
  float Length() const { return FLength; }

protected:
  // Computes the fold; the output size stays the input size.
  void CalcSize(int32_t& AWidth, int32_t& AHeight) override;
  void LoadShaders() override;

private:
  TPointF FAPoint;
  TPointF FA1Point;
  TPointF FBPoint;
  TPointF FCPoint;
  TPointF FLineAB;
  TPointF FLineAB1;
  float FK = 0.0f;
  float FLength = 0.0f;
};
