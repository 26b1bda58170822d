#pragma once
// What the model-reader benchmarks share: the allocator settings every side runs under, and the
// counts of what a definition holds.
#include <malloc.h>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"

namespace benchloaders {

// Freed memory stays with the program, for every reader alike: otherwise each round pays the
// host's page faults for its large buffers again, which drowns the comparison. Once per process.
inline void KeepFreedMemory()
{
  static const bool settled = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)settled;
}

// Vertices and triangles of every mesh of a definition.
inline void CountDef(const TMeshDef* AMesh, double& AVertices, double& ATriangles)
{
  if (AMesh->VertexSource())
    AVertices += AMesh->VertexSource()->Length();
  if (AMesh->IndexSource())
    ATriangles += AMesh->IndexSource()->Length() / 3;
  if (AMesh->Meshes())
    for (const auto& mesh : *AMesh->Meshes())
      CountDef(mesh.get(), AVertices, ATriangles);
}

} // namespace benchloaders
