#pragma once
// Models of every reader that names its textures by path, one material a texture: built in code
// for the package tests that import a model's textures (the same pictures named by every reader).
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"

namespace texmodels {

// The extensions of the readers of model files that name textures (SketchUp's too), and their
// registration (for a TRegisteredReaders).
inline const std::initializer_list<const char*> ReaderExtensions = {".obj",   ".gltf", ".dae",     ".x3d", ".x3dz",
                                                                    ".x3dvz", ".fbx",  ".babylon", ".skp"};
inline void RegisterReaders()
{
  RegisterOBJLoader();
  RegisterGLTFLoader();
  RegisterDAELoader();
  RegisterX3DLoaders();
  RegisterFBXLoader();
  RegisterBabylonLoader();
  RegisterSKPLoader();
}

// Writes a file beside the model (its name relative to the model's folder).
using TWriteBeside = std::function<void(const std::string& AName, const std::string& ABytes)>;

// A model file's text, naming APaths in order, one material each (and a face each where the reader
// needs one to show it); AWrite writes the files it needs beside it.
using TBuild = std::function<std::string(const std::vector<std::string>& APaths, const TWriteBeside& AWrite)>;

inline std::string OBJ(const std::vector<std::string>& APaths, const TWriteBeside& AWrite)
{
  std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (size_t i = 0; i < APaths.size(); ++i) {
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + APaths[i] + "\n";
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  }
  AWrite("m.mtl", mtl);
  return obj;
}

inline std::string GLTF(const std::vector<std::string>& APaths, const TWriteBeside&)
{
  gltftest::TBuilder builder;
  builder.Floats({0, 0, 0, 1, 0, 0, 1, 1, 0}, 3, "VEC3");
  builder.Data(std::vector<uint16_t>{0, 1, 2}, gltftest::UShort, 1, "SCALAR");
  std::string images, textures, materials, primitives;
  for (size_t i = 0; i < APaths.size(); ++i) {
    const std::string n = std::to_string(i), comma = i ? "," : "";
    images += comma + R"({"uri":")" + APaths[i] + R"("})";
    textures += comma + R"({"source":)" + n + "}";
    materials += comma + R"({"name":"m)" + n + R"(","pbrMetallicRoughness":{"baseColorTexture":{"index":)" + n + "}}}";
    primitives += comma + R"({"attributes":{"POSITION":0},"indices":1,"material":)" + n + "}";
  }
  return builder.Document(R"("scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Quad","mesh":0}],)"
                          R"("meshes":[{"primitives":[)" + primitives + R"(]}],"images":[)" + images +
                          R"(],"textures":[)" + textures + R"(],"materials":[)" + materials + "]");
}

inline std::string DAE(const std::vector<std::string>& APaths, const TWriteBeside&)
{
  std::string images, effects, materials;
  for (size_t i = 0; i < APaths.size(); ++i) {
    const std::string n = std::to_string(i);
    images += daetest::Image("img" + n, APaths[i]);
    effects += daetest::Effect("fx" + n, daetest::Sampled("img" + n) + "<technique sid=\"common\"><lambert><diffuse>"
                                             "<texture texture=\"img" + n + "-sampler\"/></diffuse></lambert></technique>");
    materials += daetest::Material("m" + n, "fx" + n);
  }
  return daetest::Document(daetest::Library("images", images) + daetest::Library("effects", effects) +
                           daetest::Library("materials", materials));
}

inline std::string X3D(const std::vector<std::string>& APaths, const TWriteBeside&)
{
  std::string shapes;
  for (const std::string& path : APaths)
    shapes += "<Shape><Appearance><ImageTexture url='\"" + path +
              "\"'/></Appearance><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
              "</IndexedFaceSet></Shape>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.2\"><Scene>" + shapes +
         "</Scene></X3D>\n";
}

inline std::string FBX(const std::vector<std::string>& APaths, const TWriteBeside&)
{
  using namespace fbxtest;
  TNode objects("Objects");
  TNode connections("Connections");
  for (size_t i = 0; i < APaths.size(); ++i) {
    const int64_t material = 100 + 2 * int64_t(i), texture = material + 1;
    TNode& m = objects.Children.emplace_back(Object("Material", material, "m" + std::to_string(i), "Material", ""));
    m.Add("Version", {I(102)});
    m.Add("Properties70");
    TNode& t = objects.Children.emplace_back(Object("Texture", texture, "tex" + std::to_string(i), "Texture", ""));
    t.Add("Type", {S("TextureVideoClip")});
    t.Add("RelativeFilename", {S(APaths[i])});
    connections.Children.push_back(Connection("OP", texture, material, "DiffuseColor"));
  }
  const TBytes bytes = TWriter().Write({objects, connections});
  return std::string(bytes.begin(), bytes.end());
}

inline std::string Babylon(const std::vector<std::string>& APaths, const TWriteBeside&)
{
  std::string materials;
  for (size_t i = 0; i < APaths.size(); ++i)
    materials += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","diffuseTexture":{"name":")" +
                 APaths[i] + R"("}})";
  return R"({"materials":[)" + materials + "]}";
}

// Every reader's model, under the file name it is written as.
struct TTexturedModel {
  std::string File;
  TBuild Build;
};

inline const std::vector<TTexturedModel>& TexturedModels()
{
  static const std::vector<TTexturedModel> models = {{"m.obj", OBJ}, {"m.gltf", GLTF}, {"m.dae", DAE},
                                                     {"m.x3d", X3D}, {"m.fbx", FBX},   {"m.babylon", Babylon}};
  return models;
}

} // namespace texmodels
