#pragma once
// Value types of the 2D/3D layer: points, vectors, quaternions, matrices, boxes and colours.
//
// Conventions shared by every type here and by every caller:
// - Single-precision storage; sums and products are formed in double and rounded when stored, so
//   chained transforms do not drift more than one rounding per stored value.
// - Row-vector convention: a point is the row (x, y, z, 1) times the matrix, so the translation sits
//   in m41, m42, m43 and A * B applies A first.
// - Quaternions store the vector part X, Y, Z first and the real part W last.
#include <cstdint>
#include <span>

struct TMatrix3D;
struct TQuaternion3D;

// ---------------------------------------------------------------------------------------------- 2D

struct TPointF {
  float X = 0, Y = 0;

  constexpr TPointF() = default;
  constexpr TPointF(float x, float y) : X(x), Y(y) {}
  static constexpr TPointF Create(float x, float y) { return {x, y}; }
  static constexpr TPointF Zero() { return {}; }

  float Length() const;
  float Distance(const TPointF& other) const;
  float DotProduct(const TPointF& other) const;
  TPointF Normalize() const;  // the zero point stays zero

  friend constexpr TPointF operator+(const TPointF& a, const TPointF& b) { return {a.X + b.X, a.Y + b.Y}; }
  friend constexpr TPointF operator-(const TPointF& a, const TPointF& b) { return {a.X - b.X, a.Y - b.Y}; }
  friend constexpr TPointF operator-(const TPointF& a) { return {-a.X, -a.Y}; }
  friend constexpr TPointF operator*(const TPointF& a, float f) { return {a.X * f, a.Y * f}; }
  friend constexpr TPointF operator*(float f, const TPointF& a) { return {a.X * f, a.Y * f}; }
  friend constexpr TPointF operator/(const TPointF& a, float f) { return {a.X / f, a.Y / f}; }
  friend constexpr bool operator==(const TPointF&, const TPointF&) = default;
};

struct TPoint {
  int32_t X = 0, Y = 0;

  constexpr TPoint() = default;
  constexpr TPoint(int32_t x, int32_t y) : X(x), Y(y) {}
  static constexpr TPoint Create(int32_t x, int32_t y) { return {x, y}; }
  explicit operator TPointF() const { return {static_cast<float>(X), static_cast<float>(Y)}; }
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRectF {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;

  constexpr TRectF() = default;
  constexpr TRectF(float l, float t, float r, float b) : Left(l), Top(t), Right(r), Bottom(b) {}
  static constexpr TRectF Create(float l, float t, float r, float b) { return {l, t, r, b}; }
  static constexpr TRectF Create(const TPointF& origin, float width, float height)
  {
    return {origin.X, origin.Y, origin.X + width, origin.Y + height};
  }

  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  constexpr TPointF TopLeft() const { return {Left, Top}; }
  constexpr TPointF BottomRight() const { return {Right, Bottom}; }
  TPointF CenterPoint() const;
  bool IsEmpty() const;  // Right <= Left or Bottom <= Top
  bool Contains(const TPointF& p) const;  // left/top inclusive, right/bottom exclusive
  TRectF Normalize() const;  // corners reordered so that Left <= Right and Top <= Bottom
  void Offset(float dx, float dy);
  // The rect scaled by 1/ratio so that it fits into the target, centred there; ratio is the larger
  // of the width and height ratios (1 for an empty rect, which is returned centred unchanged).
  TRectF FitInto(const TRectF& target, float& ratio) const;
  friend constexpr bool operator==(const TRectF&, const TRectF&) = default;
};

// ---------------------------------------------------------------------------------------------- 3D

struct TPoint3D {
  float X = 0, Y = 0, Z = 0;

  constexpr TPoint3D() = default;
  constexpr TPoint3D(float x, float y, float z) : X(x), Y(y), Z(z) {}
  static constexpr TPoint3D Create(float x, float y, float z) { return {x, y, z}; }
  static constexpr TPoint3D Zero() { return {}; }

  float Length() const;
  float Distance(const TPoint3D& other) const;
  float DotProduct(const TPoint3D& other) const;
  TPoint3D CrossProduct(const TPoint3D& other) const;  // right-handed: X x Y = Z
  TPoint3D Normalize() const;  // the zero vector stays zero (no NaN)
  bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }

  float& operator[](int i);
  float operator[](int i) const;

  friend TPoint3D operator+(const TPoint3D& a, const TPoint3D& b);
  friend TPoint3D operator-(const TPoint3D& a, const TPoint3D& b);
  friend constexpr TPoint3D operator-(const TPoint3D& a) { return {-a.X, -a.Y, -a.Z}; }
  friend TPoint3D operator*(const TPoint3D& a, float f);
  friend TPoint3D operator*(float f, const TPoint3D& a) { return a * f; }
  friend TPoint3D operator/(const TPoint3D& a, float f);
  TPoint3D& operator+=(const TPoint3D& b) { return *this = *this + b; }
  TPoint3D& operator-=(const TPoint3D& b) { return *this = *this - b; }
  TPoint3D& operator*=(float f) { return *this = *this * f; }
  friend constexpr bool operator==(const TPoint3D&, const TPoint3D&) = default;
  // Affine transform of the row (X, Y, Z, 1): the fourth column is not used (no perspective divide).
  friend TPoint3D operator*(const TPoint3D& p, const TMatrix3D& m);
};

struct TVector3D {
  float X = 0, Y = 0, Z = 0, W = 0;

  constexpr TVector3D() = default;
  constexpr TVector3D(float x, float y, float z, float w = 1.0f) : X(x), Y(y), Z(z), W(w) {}
  // A point becomes a position vector (W = 1).
  constexpr TVector3D(const TPoint3D& p, float w = 1.0f) : X(p.X), Y(p.Y), Z(p.Z), W(w) {}
  static constexpr TVector3D Create(float x, float y, float z, float w = 1.0f) { return {x, y, z, w}; }

  float Length() const;  // over all four components
  TVector3D Normalize() const;  // divides all four components by Length; zero stays zero
  float DotProduct(const TVector3D& other) const;  // X, Y, Z only
  TVector3D CrossProduct(const TVector3D& other) const;  // of X, Y, Z; W of the result is 1
  // X, Y, Z when |W| <= 0.0001, otherwise X/W, Y/W, Z/W (the homogeneous point).
  TPoint3D ToPoint3D() const;
  explicit operator TPoint3D() const { return ToPoint3D(); }
  // The first three components as they are, without the division by W.
  constexpr TPoint3D Truncate() const { return {X, Y, Z}; }

  float& operator[](int i);
  float operator[](int i) const;

  friend TVector3D operator+(const TVector3D& a, const TVector3D& b);
  friend TVector3D operator-(const TVector3D& a, const TVector3D& b);
  friend TVector3D operator*(const TVector3D& a, float f);
  friend TVector3D operator*(float f, const TVector3D& a) { return a * f; }
  friend constexpr bool operator==(const TVector3D&, const TVector3D&) = default;
  // Full four-component row vector times matrix.
  friend TVector3D operator*(const TVector3D& v, const TMatrix3D& m);
};

// A row of the 3x3 matrix.
struct TVector {
  float X = 0, Y = 0, W = 0;

  constexpr TVector() = default;
  constexpr TVector(float x, float y, float w = 1.0f) : X(x), Y(y), W(w) {}
  friend constexpr bool operator==(const TVector&, const TVector&) = default;
};

// 3x3 matrix, rows (m11 m12 m13), (m21 m22 m23), (m31 m32 m33); row-vector convention.
struct TMatrix {
  float m11 = 0, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 0, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 0;

  static TMatrix Identity();
  static TMatrix Create(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32,
                        float a33);
  TVector Row(int index) const;  // 0..2
  void SetRow(int index, const TVector& row);
  float& operator()(int row, int col);  // 0-based
  float operator()(int row, int col) const;
  float Determinant() const;
  TMatrix Transpose() const;
  TMatrix Inverse() const;  // the identity when |determinant| < 1e-40
  friend TMatrix operator*(const TMatrix& a, const TMatrix& b);  // a applied first
  friend constexpr bool operator==(const TMatrix&, const TMatrix&) = default;
};

// 4x4 matrix in the row-vector convention (translation in m41, m42, m43).
struct TMatrix3D {
  float m11 = 0, m12 = 0, m13 = 0, m14 = 0;
  float m21 = 0, m22 = 0, m23 = 0, m24 = 0;
  float m31 = 0, m32 = 0, m33 = 0, m34 = 0;
  float m41 = 0, m42 = 0, m43 = 0, m44 = 0;

  static TMatrix3D Identity();
  // The sixteen values row by row.
  static TMatrix3D Create(std::span<const float, 16> values);
  static TMatrix3D Create(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                          float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44);
  // Rows from four vectors.
  static TMatrix3D Create(const TVector3D& r0, const TVector3D& r1, const TVector3D& r2, const TVector3D& r3);

  static TMatrix3D CreateTranslation(const TPoint3D& t);
  static TMatrix3D CreateScaling(const TPoint3D& s);
  // Rotation by angle (radians) about the axis (normalised here), counter-clockwise when looking down
  // the axis towards the origin: CreateRotation((0,0,1), pi/2) maps (1,0,0) to (0,1,0).
  static TMatrix3D CreateRotation(const TPoint3D& axis, float angle);
  static TMatrix3D CreateRotationX(float angle);
  static TMatrix3D CreateRotationY(float angle);
  static TMatrix3D CreateRotationZ(float angle);
  // With sy, cy, sp, cp, sr, cr the sines and cosines of yaw, pitch and roll:
  //   m11 = cr*cy + sp*sr*sy, m12 = cy*sp*sr - cr*sy, m13 = -cp*sr,
  //   m21 = cp*sy,            m22 = cp*cy,            m23 = sp,
  //   m31 = cy*sr - cr*sp*sy, m32 = -cr*cy*sp - sr*sy, m33 = cp*cr, m44 = 1.
  static TMatrix3D CreateRotationYawPitchRoll(float yaw, float pitch, float roll);
  // Right-handed view matrix looking from eye at target (or along dir).
  static TMatrix3D CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up);
  static TMatrix3D CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& dir, const TPoint3D& up);
  // Right-handed perspective projection to OpenGL clip space (depth -1..1): m11 = yscale/aspect,
  // m22 = yscale = cot(fovY/2), m33 = (f+n)/(n-f), m34 = -1, m43 = 2fn/(n-f).
  static TMatrix3D CreatePerspectiveFovRH(float fovY, float aspect, float zNear, float zFar);

  float& operator()(int row, int col);  // 0-based
  float operator()(int row, int col) const;
  // Element 0..15, row by row (m11, m12, ..., m44); rows are Row(i).
  float& Element(int index);
  float Element(int index) const;
  float& operator[](int index) { return Element(index); }
  float operator[](int index) const { return Element(index); }
  TVector3D Row(int index) const;  // 0..3
  void SetRow(int index, const TVector3D& row);

  float Determinant() const;
  TMatrix3D Transpose() const;
  TMatrix3D Inverse() const;  // the identity when |determinant| < 1e-40
  // Camera position of a view matrix: -(rows 1..3 of the upper-left 3x3 dotted with the translation).
  TPoint3D EyePosition() const;
  TMatrix ToMatrix() const;  // the upper-left 3x3
  bool IsIdentity() const;

  friend TMatrix3D operator*(const TMatrix3D& a, const TMatrix3D& b);  // a applied first
  friend constexpr bool operator==(const TMatrix3D&, const TMatrix3D&) = default;
};

struct TQuaternion3D {
  float X = 0, Y = 0, Z = 0, W = 1;

  constexpr TQuaternion3D() = default;
  constexpr TQuaternion3D(float x, float y, float z, float w) : X(x), Y(y), Z(z), W(w) {}
  static constexpr TQuaternion3D Identity() { return {0, 0, 0, 1}; }
  // Rotation by angle (radians) about the axis, the same rotation as TMatrix3D::CreateRotation.
  static TQuaternion3D Create(const TPoint3D& axis, float angle);
  // The rotation of TMatrix3D::CreateRotationYawPitchRoll(yaw, pitch, roll).
  static TQuaternion3D Create(float yaw, float pitch, float roll);
  // The rotation of the upper-left 3x3 (rows assumed orthonormal; translation ignored); the inverse of
  // the conversion to a matrix below. Normalised.
  static TQuaternion3D Create(const TMatrix3D& m);

  constexpr TPoint3D ImagPart() const { return {X, Y, Z}; }
  void SetImagPart(const TPoint3D& p) { X = p.X; Y = p.Y; Z = p.Z; }
  constexpr float RealPart() const { return W; }
  void SetRealPart(float w) { W = w; }

  float Length() const;
  TQuaternion3D Normalize() const;  // the identity when the length is not above 1e-30
  TQuaternion3D Conjugate() const { return {-X, -Y, -Z, W}; }

  // Rotation matrix of the normalised quaternion (x, y, z, w):
  //   m11 = 1-2(y²+z²), m12 = 2(xy+zw),   m13 = 2(xz-yw),
  //   m21 = 2(xy-zw),   m22 = 1-2(x²+z²), m23 = 2(yz+xw),
  //   m31 = 2(xz+yw),   m32 = 2(yz-xw),   m33 = 1-2(x²+y²), m44 = 1.
  TMatrix3D ToMatrix3D() const;
  operator TMatrix3D() const { return ToMatrix3D(); }

  // Composition in the row-vector order: Matrix(a * b) = Matrix(a) * Matrix(b), a applied first.
  friend TQuaternion3D operator*(const TQuaternion3D& a, const TQuaternion3D& b);
  friend constexpr bool operator==(const TQuaternion3D&, const TQuaternion3D&) = default;
};

// Axis-aligned box. MinCorner is (Left, Top, Near), MaxCorner (Right, Bottom, Far).
struct TBoundingBox {
  float Left = 0, Top = 0, Near = 0, Right = 0, Bottom = 0, Far = 0;

  constexpr TBoundingBox() = default;
  constexpr TBoundingBox(float l, float t, float n, float r, float b, float f)
      : Left(l), Top(t), Near(n), Right(r), Bottom(b), Far(f) {}
  // The box spanned by two corners (taken as they are; Normalize reorders).
  static constexpr TBoundingBox Create(const TPoint3D& a, const TPoint3D& b)
  {
    return {a.X, a.Y, a.Z, b.X, b.Y, b.Z};
  }
  // The smallest box around the points; the all-zero box for none.
  static TBoundingBox Create(std::span<const TPoint3D> points);

  constexpr TPoint3D MinCorner() const { return {Left, Top, Near}; }
  constexpr TPoint3D MaxCorner() const { return {Right, Bottom, Far}; }
  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  constexpr float Depth() const { return Far - Near; }
  TPoint3D CenterPoint() const;
  // Empty when on at least one axis the maximum does not exceed the minimum by more than epsilon
  // (so a flat box counts as empty).
  bool IsEmpty(float epsilon = 0.0001f) const;
  TBoundingBox Normalize() const;  // corners reordered so that every minimum <= maximum
  TBoundingBox Union(const TBoundingBox& other) const;  // per axis the smaller min, the larger max
  bool IntersectsWith(const TBoundingBox& other) const;  // touching boxes intersect
  TBoundingBox Intersect(const TBoundingBox& other) const;  // the all-zero box when they do not
  bool Contains(const TPoint3D& p) const;  // inclusive
  TBoundingBox Offset(const TPoint3D& delta) const;
  // The box scaled by 1/ratio so that it fits into the target, centred there; ratio is the largest of
  // the per-axis ratios of this box's extent to the target's (axes where the target has no extent are
  // left out). A box with no extent gives ratio 1 and is centred unchanged.
  TBoundingBox FitInto(const TBoundingBox& target, float& ratio) const;
  friend constexpr bool operator==(const TBoundingBox&, const TBoundingBox&) = default;
};

// ------------------------------------------------------------------------------------------ colours

using TAlphaColor = uint32_t;  // 0xAARRGGBB

// The bytes of a colour as they lie in memory on a little-endian machine: B, G, R, A (the layout of
// the 32-bit pixels of TBitmap).
struct TAlphaColorRec {
  uint8_t B = 0, G = 0, R = 0, A = 0;

  constexpr TAlphaColorRec() = default;
  constexpr TAlphaColorRec(TAlphaColor c)
      : B(static_cast<uint8_t>(c)), G(static_cast<uint8_t>(c >> 8)), R(static_cast<uint8_t>(c >> 16)),
        A(static_cast<uint8_t>(c >> 24))
  {}
  constexpr TAlphaColor Color() const
  {
    return (TAlphaColor(A) << 24) | (TAlphaColor(R) << 16) | (TAlphaColor(G) << 8) | TAlphaColor(B);
  }
  constexpr operator TAlphaColor() const { return Color(); }
};
static_assert(sizeof(TAlphaColorRec) == 4);

// Straight-alpha colour with components 0..1.
struct TAlphaColorF {
  float R = 0, G = 0, B = 0, A = 0;

  constexpr TAlphaColorF() = default;
  constexpr TAlphaColorF(float r, float g, float b, float a = 1.0f) : R(r), G(g), B(b), A(a) {}
  static constexpr TAlphaColorF Create(float r, float g, float b, float a = 1.0f) { return {r, g, b, a}; }
  // Each byte divided by 255.
  static TAlphaColorF Create(TAlphaColor c);
  // Each component clamped to 0..1, times 255, rounded to the nearest byte (halves to even).
  TAlphaColor ToAlphaColor() const;
  friend constexpr bool operator==(const TAlphaColorF&, const TAlphaColorF&) = default;
};

namespace TAlphaColors {
inline constexpr TAlphaColor Null = 0x00000000;
inline constexpr TAlphaColor Alpha = 0xFF000000;
inline constexpr TAlphaColor Black = 0xFF000000;
inline constexpr TAlphaColor White = 0xFFFFFFFF;
inline constexpr TAlphaColor Red = 0xFFFF0000;
inline constexpr TAlphaColor Green = 0xFF008000;
inline constexpr TAlphaColor Lime = 0xFF00FF00;
inline constexpr TAlphaColor Blue = 0xFF0000FF;
inline constexpr TAlphaColor Yellow = 0xFFFFFF00;
inline constexpr TAlphaColor Gray = 0xFF808080;
inline constexpr TAlphaColor Lightgray = 0xFFD3D3D3;
inline constexpr TAlphaColor Darkgray = 0xFFA9A9A9;
inline constexpr TAlphaColor Cornflowerblue = 0xFF6495ED;
inline constexpr TAlphaColor Silver = 0xFFC0C0C0;
} // namespace TAlphaColors
