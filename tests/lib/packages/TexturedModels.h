#pragma once
// Models of every reader that names its textures by path, one material a texture: built in code
// for the package tests that import a model's textures (the same pictures named by every reader).
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "lib/formats/obm/Quelmar.OBM.Types.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/collada/DAETestSupport.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "platform/NetEncoding.h"

namespace texmodels {

// The extensions of the readers of model files that name textures (SketchUp's and OBM's too), and their
// registration (for a TRegisteredReaders).
inline const std::initializer_list<const char*> ReaderExtensions = {
    ".obj", ".gltf", ".dae", ".x3d", ".x3dz", ".x3dvz", ".fbx", ".babylon", ".skp", ".obm"};
inline void RegisterReaders()
{
  RegisterOBJLoader();
  RegisterGLTFLoader();
  RegisterDAELoader();
  RegisterX3DLoaders();
  RegisterFBXLoader();
  RegisterBabylonLoader();
  RegisterSKPLoader();
  RegisterOBMLoader();
}

// Where a model file is written: its path, and how a file is written beside it (its name relative
// to the model's folder).
struct TBeside {
  std::string Model;
  std::function<void(const std::string& AName, const std::string& ABytes)> Write;
};

// A model file's text, naming APaths in order, one material each (and a face each where the reader
// needs one to show it); ABeside writes the files it needs beside it.
using TBuild = std::function<std::string(const std::vector<std::string>& APaths, const TBeside& ABeside)>;

inline std::string OBJ(const std::vector<std::string>& APaths, const TBeside& ABeside)
{
  std::string mtl, obj = "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n";
  for (size_t i = 0; i < APaths.size(); ++i) {
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + APaths[i] + "\n";
    obj += "usemtl m" + std::to_string(i) + "\nf 1 2 3\n";
  }
  ABeside.Write("m.mtl", mtl);
  return obj;
}

inline std::string GLTF(const std::vector<std::string>& APaths, const TBeside&)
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

inline std::string DAE(const std::vector<std::string>& APaths, const TBeside&)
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

inline std::string X3D(const std::vector<std::string>& APaths, const TBeside&)
{
  std::string shapes;
  for (const std::string& path : APaths)
    shapes += "<Shape><Appearance><ImageTexture url='\"" + path +
              "\"'/></Appearance><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
              "</IndexedFaceSet></Shape>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.2\"><Scene>" + shapes +
         "</Scene></X3D>\n";
}

inline std::string FBX(const std::vector<std::string>& APaths, const TBeside&)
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

inline std::string Babylon(const std::vector<std::string>& APaths, const TBeside&)
{
  std::string materials;
  for (size_t i = 0; i < APaths.size(); ++i)
    materials += std::string(i ? "," : "") + R"({"id":"m)" + std::to_string(i) + R"(","diffuseTexture":{"name":")" +
                 APaths[i] + R"("}})";
  return R"({"materials":[)" + materials + "]}";
}

// An OBM file of JSON text whose materials' texture slots name APaths, each slot an asset of its own.
// The slots' pictures are looked for beside the file the definition says it was read from: the
// model's own path here. (Not among TexturedModels: an OBM file's slots are assets by their ids, not
// by their files.)
inline std::string OBM(const std::vector<std::string>& APaths, const TBeside& ABeside)
{
  std::string materials;
  for (size_t i = 0; i < APaths.size(); ++i) {
    const std::string n = std::to_string(i);
    materials += std::string(i ? "," : "") + R"({"Type":"Quelmar.DefTypes.TMaterialDef","Id":"m)" + n +
                 R"(","Textures":[{"Asset":{"Type":"Quelmar.Vaultrix.TQuelmarTextureAsset",)" +
                 R"("Id":"{0A1B2C3D-4E5F-6071-8293-)" + std::string(12 - n.size(), '0') + n + R"(}","Filename":")" +
                 TNetEncoding::URL.Encode(APaths[i]) + R"("}}]})";
  }
  uint8_t header[TQuelmarOBMHeader::Size];
  TQuelmarOBMHeader::Create(false, TQuelmarOBMFormat::JSONFormat).Write(header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) +
         R"({"Type":"Quelmar.DefTypes.TModelDef","Id":"m","Filename":")" + TNetEncoding::URL.Encode(ABeside.Model) +
         R"(","Materials":[)" + materials + "]}";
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
