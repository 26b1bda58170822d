#pragma once
// A unit box (-0.5..0.5 on every axis) whose faces are grids of quads, one colour per face, kept
// as static GPU buffers in a mesh definition of its own; Width, Height and Depth scale it.
#include <cstdint>

#include "lib/scene/Quelmar.Mesh.h"

class TQuelmarCube : public TQuelmarMesh {
public:
  // Builds the 1 x 1 x 1 cube.
  explicit TQuelmarCube(TComponent* AOwner);

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  int SubdivisionsWidth() const { return FSubdivisionsWidth; }
  int SubdivisionsHeight() const { return FSubdivisionsHeight; }
  int SubdivisionsDepth() const { return FSubdivisionsDepth; }
  // A value below 1 becomes 1; a new value rebuilds the cube. A grid whose buffers could not be
  // held raises "TQuelmarCube: too many subdivisions (W x H x D)" and changes nothing.
  void SetSubdivisionsWidth(int AValue);
  void SetSubdivisionsHeight(int AValue);
  void SetSubdivisionsDepth(int AValue);

  // Rebuilds the geometry in the mesh data; with AIsStatic it then moves into the definition's
  // GPU buffers (made on the main thread's queue), leaving the mesh data empty.
  void RebuildMesh(bool AIsStatic);
  // 8 (W H + W D + H D) vertices and 12 (W H + W D + H D) indices; False when a count, or the
  // bytes of its buffer, would not fit the buffers' 32-bit sizes.
  static bool GeometryCounts(int64_t AW, int64_t AH, int64_t AD, int32_t& AVertices, int32_t& AIndices);

protected:
  void Resize3D() override;

private:
  void SetSubdivisions(int AW, int AH, int AD);

  int FSubdivisionsWidth = 1;
  int FSubdivisionsHeight = 1;
  int FSubdivisionsDepth = 1;
};

// The mesh data's geometry moves into ADef as static GPU buffers: the definition drops its old
// buffers, the box is taken while the data is here, the definition copies the data, the mesh data
// is emptied, and the definition becomes static again (also when a step failed).
void StoreMeshInDefinition(TQuelmarMesh& AMesh, TMeshDef& ADef);

void RegisterQuelmarCubeClass();
void UnregisterQuelmarCubeClass();
