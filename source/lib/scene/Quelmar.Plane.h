#pragma once
// A unit square (-0.5..0.5 in X and Y at Z = 0) as a grid of quads with both sides as triangles of
// their own, kept as static GPU buffers in a mesh definition of its own; Width and Height scale it.
#include <cstdint>

#include "lib/scene/Quelmar.Mesh.h"

class TQuelmarPlane : public TQuelmarMesh {
public:
  explicit TQuelmarPlane(TComponent* AOwner);

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  int SubdivisionsWidth() const { return FSubdivisionsWidth; }
  int SubdivisionsHeight() const { return FSubdivisionsHeight; }
  // A value below 1 becomes 1; a new value rebuilds the plane. A grid whose buffers could not be
  // held raises "TQuelmarPlane: too many subdivisions (W x H)" and changes nothing.
  void SetSubdivisionsWidth(int AValue);
  void SetSubdivisionsHeight(int AValue);

  // Rebuilds the geometry and moves it into the definition's static GPU buffers.
  void RebuildMesh();
  // 2 (W + 1)(H + 1) vertices and 12 W H indices; False when they would not fit.
  static bool GeometryCounts(int64_t AW, int64_t AH, int32_t& AVertices, int32_t& AIndices);

protected:
  void Resize3D() override;

private:
  void SetSubdivisions(int AW, int AH);

  int FSubdivisionsWidth = 1;
  int FSubdivisionsHeight = 1;
};

void RegisterQuelmarPlaneClass();
void UnregisterQuelmarPlaneClass();
