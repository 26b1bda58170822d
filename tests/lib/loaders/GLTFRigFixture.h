#pragma once
// A small rigged glTF model for the tests that put the animation of one file onto the model of
// another: a square (-1..1 in X and Y, both sides drawn) skinned wholly to the joint ABone, the child of
// the joint "Root", and optionally an animation that slides ABone AShift units along X in one
// second. Two files written with the same joint names share a skeleton.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/loaders/GLTFTestSupport.h"

namespace gltftest {

struct TRigOptions {
  std::string Bone = "Bone";
  bool Animation = true;
  float Shift = 3;
  // False: the file has no skin, so no joint stands for its nodes.
  bool Skin = true;
};

inline std::string RigDocument(const TRigOptions& AOptions = {})
{
  TBuilder builder;
  builder.Floats({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, 3, "VEC3");                       // 0 positions
  builder.Floats({0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1}, 3, "VEC3");                       // 1 normals
  // Both windings, so no face culling hides it from either side.
  builder.Data(std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}, UShort, 1, "SCALAR"); // 2 indices
  builder.Data(std::vector<uint8_t>(16, 0), UByte, 4, "VEC4");                                // 3 joints: Bone
  builder.Floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 4, "VEC4");               // 4 weights
  std::vector<float> identities;
  for (int m = 0; m < 2; ++m)
    for (int i = 0; i < 16; ++i)
      identities.push_back(i % 5 == 0 ? 1.0f : 0.0f);
  builder.Floats(identities, 16, "MAT4");                                                     // 5 inverse binds
  builder.Floats({0, 1}, 1, "SCALAR");                                                        // 6 times
  builder.Floats({0, 0, 0, AOptions.Shift, 0, 0}, 3, "VEC3");                                 // 7 translations
  const std::string primitive = AOptions.Skin
                                    ? R"({"attributes":{"POSITION":0,"NORMAL":1,"JOINTS_0":3,"WEIGHTS_0":4},"indices":2})"
                                    : R"({"attributes":{"POSITION":0,"NORMAL":1},"indices":2})";
  std::string members =
      R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Armature","children":[1,3]},)"
      R"({"name":"Root","children":[2]},{"name":")" + AOptions.Bone + R"("},)" +
      std::string(AOptions.Skin ? R"({"name":"Body","mesh":0,"skin":0}],)" : R"({"name":"Body","mesh":0}],)") +
      R"("meshes":[{"primitives":[)" + primitive + "]}]";
  if (AOptions.Skin)
    members += R"(,"skins":[{"joints":[2,1],"inverseBindMatrices":5}])";
  if (AOptions.Animation)
    members += R"(,"animations":[{"channels":[{"sampler":0,"target":{"node":2,"path":"translation"}}],)"
               R"("samplers":[{"input":6,"output":7}]}])";
  return builder.Document(members);
}

} // namespace gltftest
