#pragma once
// The view volume of a perspective camera: six planes and eight corners, from a field of view, aspect
// ratio, near and far distances and a camera basis, or from a projection and a view matrix. The
// viewport culls objects whose boxes lie wholly outside it.
#include <array>

#include "platform/Types3D.h"

using TFrustumCorners = std::array<TPoint3D, 8>;
// Planes (a, b, c, d): a point p has the signed distance a*p.X + b*p.Y + c*p.Z + d.
using TQuelmarFrustumType = std::array<TVector3D, 6>;

struct TQuelmarFrustum {
  float FFOV = 0;  // vertical field of view, degrees
  float FRatio = 0;  // width over height
  float FNearD = 0;
  float FFarD = 0;
  TPoint3D FPos;
  TPoint3D FDir;  // not normalised here
  TPoint3D FUp;
  TPoint3D FRight;
  float FNearH = 0;  // half height of the near rectangle
  float FNearW = 0;
  float FFarH = 0;
  float FFarW = 0;
  // 0..3 far top-left, top-right, bottom-left, bottom-right; 4..7 the same on the near rectangle.
  TFrustumCorners FCorners{};
  // top, bottom, left, right, near, far. When FRight x FUp points along FDir (as for every basis taken
  // from a view matrix) the normals point out of the volume: inside points have negative distances.
  TQuelmarFrustumType FPlanes{};

  static TQuelmarFrustum Create(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix, const TPoint3D& ACamPos);
  static TQuelmarFrustum Create(float AFOV, float AAspectRatio, float ANearDist, float AFarDist,
                                const TPoint3D& ACameraPos, const TPoint3D& ACameraDir, const TPoint3D& AUp,
                                const TPoint3D& ARight);
  static TQuelmarFrustum Create(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                                const TPoint3D& AUp, const TPoint3D& ARight);

  // Divides plane ASide (0..5) by the length of its normal.
  static void NormalizePlane(TQuelmarFrustumType& AFrustum, int ASide);
  void Normalize(int ASide);

  void Calculate(float AFOV, float AAspectRatio, float ANearDist, float AFarDist, const TPoint3D& ACameraPos,
                 const TPoint3D& ACameraDir, const TPoint3D& AUp, const TPoint3D& ARight);
  // Position and basis from the view matrix (its eye position included).
  void Calculate(const TMatrix3D& AProjMatrix, const TMatrix3D& AViewMatrix);
  void Calculate(const TMatrix3D& AProjMatrix, const TPoint3D& ACameraPos, const TPoint3D& ACameraDir,
                 const TPoint3D& AUp, const TPoint3D& ARight);

  // The inside tests share one sign convention: outside means a positive distance to some plane, and
  // a distance of 0 does not reject.
  bool IsPointInFrustum(const TPoint3D& APoint) const;
  // True for a box inside or crossing the volume; ABox spans (Left, Top, Near) .. (Right, Bottom, Far).
  bool IsAABBInFrustum(const TBoundingBox& ABox) const;
  bool IsSphereInFrustum(const TPoint3D& ACenter, float ARadius) const;
  // The cube of half size ASize around ACenter.
  bool IsCubeInFrustum(const TPoint3D& ACenter, float ASize) const;
  TBoundingBox ToBoundingBox() const;
};
