// The OBJ reader and its material libraries: the statement table, faces (fans, concave faces split
// along their outlines, sizes, index forms, relative indices), what real files hold (continuations,
// tabs, comments, line ends, bare "g"), groups and materials, libraries (comma decimals, options
// before map names, d with Tf, names without extension, the syntax message), texture files found
// beside the model, and an import into a package.
#include <cmath>

#include <gtest/gtest.h>

#include "common/ConcaveFaces.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/simple/SimpleLoaderSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/IOUtils.h"
#include "platform/Log.h"

namespace {

using qvtest::MessageOf;
using simpletest::Corners;
using simpletest::MeshAt;
using simpletest::TCorner;

const std::string Square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

std::unique_ptr<TModelDef> LoadOBJ(const std::string& AText, const std::string& APath = "model.obj")
{
  TQuelmarLoaderOBJ loader;
  return simpletest::LoadBytes(loader, AText, APath);
}

// The root mesh OBJ_1.
const TMeshDef* Root(const TModelDef& AModel)
{
  return MeshAt(&AModel, 0);
}

TEST(ObjLoaderTest, StatementsThatFailOrAreLogged)
{
  const struct {
    std::string Line;
    std::string Message;
  } failing[] = {
      {"mg 1 1", "merging groups (mg) not supported"},
      {"lod 3", "level of detail (lo) not supported"},
      {"curv 0 1 1 2", "curves (curv) not supported"},
      {"cstype bezier", "cubic bezier surfaces (cstype) not supported"},
      {"vp 0.5 0.5", "undefined data type"},
      {"Xyz 1", "undefined data type \"xyz 1\""},
      {"f" + [] {
         std::string corners;
         for (int i = 0; i < 256; ++i)
           corners += " " + std::to_string(1 + i % 12);
         return corners;
       }(),
       "invalid polygon size 256 - max. vertex count of 255 per polygon exceeded"},
      {"f 1/1/1/1 2 3", "unsupported face parts size"},
      {"f 0 1 2", "invalid index for vertex position coordinate"},
      {"f -13 1 2", "invalid index for vertex position coordinate"},
      {"f 1 2 13", "invalid index for vertex position coordinate"},
  };
  // Each error names the line it was met in (the fourteenth here).
  for (const auto& c : failing) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ(Square + Square + Square + "\n" + c.Line + "\n"); }),
              c.Message + " (line 14)");
  }
  EXPECT_EQ(MessageOf<EConvertError>([&] { LoadOBJ(Square + "f 1/2/ 2 3\n"); }), "'' is not a valid integer value (line 5)");
  EXPECT_EQ(MessageOf<EConvertError>([&] { LoadOBJ(Square + "s on\n"); }), "'on' is not a valid integer value (line 5)");
  // A position that never comes is named where the face refers to it, CR LF and CR counting one
  // line each; a line of text the message quotes is cut after 80 characters.
  EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ("v 0 0 0\r\nv 1 0 0\rf 1 2 9\nv 0 1 0\n"); }),
            "invalid index for vertex position coordinate (line 3)");
  EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ("#\nX" + std::string(200, 'y') + "\n"); }),
            "undefined data type \"x" + std::string(79, 'y') + "...\" (line 2)");

  TLogCapture log;
  const std::unique_ptr<TModelDef> model =
      LoadOBJ(Square + "maplib a.map\nusemap a\np 1 2\nl 1 2\no part\ns off\ns 4\nf 1 2 3\n");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"*.OBJ loading: maplib ignored", "*.OBJ loading: usemap ignored",
                                                   "points not supported for: p 1 2",
                                                   "lines not supported for: l 1 2"}));
  EXPECT_EQ(Corners(Root(*model)).size(), 3u);
}

TEST(ObjLoaderTest, FilesWithoutFacesSayWhatTheyHold)
{
  const struct {
    std::string Text, Message;
  } cases[] = {
      {"", "no faces: the file holds no geometry"},
      {"# nothing but a comment\r\ng part\n", "no faces: the file holds no geometry"},
      {Square + "p 1 2 3 4\n", "no faces: the file holds 4 points"},
      {Square + "l 1 2 3\nl 3 4\nf 1 2\n", "no faces: the file holds 2 lines and 4 points"},
      {"v 0 0 0\nl 1 1\n", "no faces: the file holds 1 line and 1 point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ(c.Text); }), c.Message);
  }
  // A large point cloud is counted as people read numbers.
  std::string cloud;
  for (int i = 0; i < 70000; ++i)
    cloud += "v 1 2 3\n";
  EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ(cloud); }), "no faces: the file holds 70,000 points");
}

TEST(ObjLoaderTest, FacesTouchingThemselvesHoldingASpikeOrHidingATurnCoverTheirArea)
{
  // The files that showed it, as they were (concavetest::AreaFaces: a notch touching the opposite
  // edge, a spike reaching in, a comb whose tips touch its bottom edge, a notch whose tip meets a
  // corner, an L whose inner corner is given twice or cut off by a tiny edge; flat and turned in
  // space). Split along their outlines: the area once, no triangle turned.
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    SCOPED_TRACE(face.Name);
    std::string text;
    for (const TPoint3D& p : face.Corners)
      text += Format("v %.9g %.9g %.9g\n", double(p.X), double(p.Y), double(p.Z));
    const std::unique_ptr<TModelDef> model = LoadOBJ(text + "f " + concavetest::CornerNumbers(face.Corners.size(), 1) + "\n");
    std::vector<TPoint3D> triangles;
    for (const TCorner& c : Corners(Root(*model)))
      triangles.emplace_back(c[0], c[1], c[2]);
    concavetest::ExpectCovers(triangles, face, true);
  }
}

TEST(ObjLoaderTest, UTF16TextIsRefusedWithAMessageThatSaysSo)
{
  // As Windows editors save "Unicode" text: little-endian UTF-16 with or without byte-order mark,
  // and big-endian.
  const std::string text = Square + "f 1 2 3\n";
  std::string little = "\xFF\xFE", bare, big = "\xFE\xFF";
  for (const char c : text) {
    little += std::string{c, '\0'};
    bare += std::string{c, '\0'};
    big += std::string{'\0', c};
  }
  for (const std::string& bytes : {little, bare, big})
    EXPECT_EQ(MessageOf<Exception>([&] { LoadOBJ(bytes); }), "UTF-16 text is not read: save the file as UTF-8");
}

TEST(ObjLoaderTest, FacesAndWhatRealFilesHold)
{
  // A quad is the fan (1, 3, 2), (1, 4, 3); two corners add nothing; a cylinder's cap of 32
  // corners, as modelling tools write it, is a fan of 30 triangles.
  std::unique_ptr<TModelDef> model = LoadOBJ(Square + "f 1 2 3 4\nf 1 2\n");
  EXPECT_EQ(Corners(Root(*model)), (std::vector<TCorner>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  std::string cap;
  for (int i = 0; i < 32; ++i)
    cap += Format("v %g %g 0\n", std::cos(i * 3.14159265 / 16), std::sin(i * 3.14159265 / 16));
  cap += "f";
  for (int i = 1; i <= 32; ++i)
    cap += " " + std::to_string(i);
  model = LoadOBJ(cap + "\n");
  EXPECT_EQ(Corners(Root(*model)).size(), 3u * 30);

  // Concave faces are split along their outlines: the L, the fan around its first corner a pentagon,
  // and a flat ring of 66 corners, a disk as a fan.
  for (const std::vector<TPoint3D>& outline : {concavetest::L, concavetest::Ring()}) {
    std::string text;
    for (const TPoint3D& p : outline)
      text += Format("v %.9g %.9g %.9g\n", double(p.X), double(p.Y), double(p.Z));
    text += "f";
    for (size_t k = 1; k <= outline.size(); ++k)
      text += " " + std::to_string(k);
    model = LoadOBJ(text + "\n");
    std::vector<TPoint3D> triangles;
    for (const TCorner& c : Corners(Root(*model)))
      triangles.emplace_back(c[0], c[1], c[2]);
    SCOPED_TRACE(outline.size());
    concavetest::ExpectSplitAlongOutline(triangles, outline, true);
  }

  // Relative indices count back from the last element read, for positions, texture coordinates
  // and normals alike.
  model = LoadOBJ("v 5 5 5\n" + Square + "vt 0.25 0.75\nvt 0.5 1\nvn 0 0 1\nf -4/-2/-1 -3/-1/-1 -2/-1/-1\n");
  const TMeshDef* mesh = Root(*model);
  EXPECT_EQ(Corners(mesh), (std::vector<TCorner>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}));
  const TVertexBuffer* vertices = mesh->VertexSource();
  const int32_t first = static_cast<int32_t>(mesh->IndexSource()->GetIndex(0));
  EXPECT_EQ(vertices->GetTexCoord(0, first), TPointF(0.25f, 0.75f));
  EXPECT_EQ(vertices->GetNormal(first), TPoint3D(0, 0, 1));

  // CR line ends, tabs, leading blanks, a continued face, comments after numbers and faces and
  // after the last face, vertex colours after positions, a bare "g" after faces, upper case.
  model = LoadOBJ("# exported\r"
                  "v 0 0 0 1 0 0\r"
                  "\tv\t1 0 0 0 1 0 # second\r\n"
                  "  V 1 1 0\r\n"
                  "v 0 1 0\n"
                  "vn 0 0 1\n"
                  "f 1//1\t2//1 \\\n"
                  "   3//1 # a triangle\n"
                  "g\n"
                  "F 1//1 3//1 4//1\n"
                  "# the end\n\n");
  mesh = Root(*model);
  EXPECT_EQ(Corners(mesh), (std::vector<TCorner>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(simpletest::VertexCount(mesh), 4);
  EXPECT_FALSE(mesh->VertexSource()->HasFormat(TVertexFormat::TexCoord0));

  // Corners that come to the same vertex share it, whatever indices name it; a texture coordinate
  // past the end is (0, 0), a normal past the end is none: the face's is computed.
  model = LoadOBJ(Square + "v 0 0 0\nvt 0 0\nf 1/1 2/1 3/1\nf 5/1 3/1 4/1\nf 1/2/7 2/2/7 3/2/7\n");
  mesh = Root(*model);
  EXPECT_EQ(Corners(mesh).size(), 9u);
  EXPECT_EQ(simpletest::VertexCount(mesh), 4);
  EXPECT_FLOAT_EQ(mesh->VertexSource()->GetNormal(0).Length(), 1);
}

TEST(ObjLoaderTest, GroupsAndMaterialsMakeTheMeshTree)
{
  const std::unique_ptr<TModelDef> model = LoadOBJ(Square +
                                                   "f 1 2 3\n"
                                                   "g left door #2\n"
                                                   "f 1 3 4\n"
                                                   "g Body\n"
                                                   "f 1 2 3\n"
                                                   "usemtl not defined\n"
                                                   "f 2 3 4\n"
                                                   "g body\n"
                                                   "f 1 2 4\n");
  const TMeshDef* root = Root(*model);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Id, "OBJ_1");
  EXPECT_EQ(root->Material(), nullptr);
  EXPECT_EQ(Corners(root).size(), 3u);
  ASSERT_NE(root->Meshes(), nullptr);
  ASSERT_EQ(root->Meshes()->size(), 3u);
  const TMeshDef* door = MeshAt(root, 0);
  const TMeshDef* body = MeshAt(root, 1);
  const TMeshDef* undefined = MeshAt(root, 2);
  EXPECT_EQ(door->Id, "left_door__2");
  // Body and body are one group; it keeps the first spelling.
  EXPECT_EQ(body->Id, "Body");
  EXPECT_EQ(Corners(body).size(), 6u);
  // Faces after usemtl collect in a group named after the material; an unknown one is the default.
  EXPECT_EQ(undefined->Id, "not_defined");
  for (const TMeshDef* mesh : {door, body, undefined}) {
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Reference, model->GetMaterial("obj_default_material"));
  }
  // Each mesh has its own compact vertices.
  EXPECT_EQ(simpletest::VertexCount(door), 3);
}

class ObjMaterialTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterVaultrixClasses(); }
  std::string Write(const std::string& AName, const std::string& ABytes)
  {
    std::filesystem::create_directories(std::filesystem::path(Dir.file(AName)).parent_path());
    pkgtest::WriteFile(Dir.file(AName), ABytes);
    return Dir.file(AName);
  }
  std::unique_ptr<TModelDef> Load(const std::string& AObj)
  {
    TQuelmarLoaderOBJ loader;
    return loader.LoadModelDefFromFile(nullptr, Write("models/model.obj", AObj)).Release();
  }
  const std::string& TextureFile(const TMaterialDef* AMaterial, TColorChannelDef AChannel)
  {
    static const std::string none;
    const TTextureDef* texture = AMaterial->GetTexture(AChannel);
    return texture && texture->AssetRef() ? texture->AssetRef()->OriginalFilename() : none;
  }
  qvtest::TempDir Dir;
};

TEST_F(ObjMaterialTest, APictureNamedTwiceWithoutAPackageIsOneAsset)
{
  // The first slot of a picture brings its asset along and the later ones share it, in one
  // material and across materials, so the model lists the picture once (as it reads back).
  Write("models/wood.png", pkgtest::PictureBytes(".png"));
  Write("models/two.mtl", "newmtl a\nmap_Kd wood.png\nmap_Bump wood.png\nnewmtl b\nmap_Kd wood.png\n");
  const std::unique_ptr<TModelDef> model =
      Load(Square + "mtllib two.mtl\nusemtl a\nf 1 2 3\nusemtl b\nf 1 3 4\n");
  const TTextureDef* first = model->GetMaterial("a")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->AssetRef(), nullptr);
  const TTextureDef* normal = model->GetMaterial("a")->GetTexture(TColorChannelDef::Normal);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->AssetRef(), first->AssetRef());
  EXPECT_EQ(model->GetMaterial("b")->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), first->AssetRef());
}

TEST_F(ObjMaterialTest, LibrariesColoursAndTextures)
{
  const std::string png = pkgtest::PictureBytes(".png");
  const std::string diffuse = Write("models/Wood Grain.PNG", png);
  const std::string bump = Write("models/bump.png", png);
  const std::string windows = Write("models/maps/stone.png", png);
  Write("secret.png", png);
  Write("models/libs/materials.mtl",
        "# materials\r\n"
        "d 0.5\r\n"
        "newmtl wood\r\n"
        "Kd 0,5 0,5 0,5\r\n"
        "Ka 0.1 0.2 0.3\r\n"
        "map_Bump -bm 0.5 bump.png\r\n"
        "map_Kd -s 1 1 1 -clamp on wood grain.png\r\n"
        "   \r\n"
        "newmtl glass pane\r\n"
        "d 0.25\r\n"
        "Tf 1 0 0\r\n"
        "map_Kd -o 0.5 0.5 .\\MAPS\\Stone.png\r\n"
        "Sh 2\r\n"
        "illum 2\r\n"
        "newmtl plain\r\n"
        "Sh 2\r\n"
        "map_Kd ../../secret.png\r\n"
        "map_Kd C:\\Users\\someone\\missing.png\r\n"
        "d 0\r\n");
  TLogCapture log;
  const std::unique_ptr<TModelDef> model = Load(Square +
                                                "usemtl wood\n"
                                                "f 1 2 3\n"
                                                "mtllib libs/materials\n"
                                                "usemtl glass pane\n"
                                                "f 1 2 3\n"
                                                "usemtl wood\n"
                                                "f 1 3 4\n");
  const TMaterialDef* wood = model->GetMaterial("wood");
  const TMaterialDef* glass = model->GetMaterial("glass pane");
  const TMaterialDef* plain = model->GetMaterial("plain");
  ASSERT_TRUE(wood && glass && plain);
  EXPECT_EQ(wood->Diffuse, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
  EXPECT_EQ(wood->Ambient, TAlphaColorF(0.1f, 0.2f, 0.3f, 1));
  // The bump map makes a normal-map material, which a later diffuse map keeps.
  EXPECT_EQ(wood->Kind, TMaterialDefKind::mkNormalMap);
  EXPECT_EQ(TextureFile(wood, TColorChannelDef::Normal), bump);
  // Options are read over; a name in another letter case is found (beside the model, not the
  // library); so is a Windows path below the model's folder.
  EXPECT_EQ(TextureFile(wood, TColorChannelDef::Diffuse), diffuse);
  EXPECT_EQ(TextureFile(glass, TColorChannelDef::Diffuse), windows);
  // map_Kd then Sh 2 ends Phong. The dissolve is the glass's opacity (it is drawn blended, not
  // cut by a colour key); without d the clipping alpha is 0 and clipping is on.
  EXPECT_EQ(glass->Kind, TMaterialDefKind::mkPhong);
  EXPECT_EQ(glass->Clipping, TAlphaColorF(1, 0, 0, 0.75f));
  EXPECT_TRUE(glass->UseOpacity);
  EXPECT_FLOAT_EQ(glass->Opacity, 0.25f);
  EXPECT_FALSE(glass->UseClipping);
  EXPECT_EQ(wood->Clipping, TAlphaColorF(0, 0, 0, 0));
  EXPECT_TRUE(wood->UseClipping);
  EXPECT_FALSE(wood->UseOpacity);
  // d 0 would hide the material entirely: taken as opaque.
  EXPECT_FALSE(plain->UseClipping);
  EXPECT_FALSE(plain->UseOpacity);
  // Nothing leads out of the model's folder, and a file that is not there is logged and left out.
  EXPECT_EQ(plain->Kind, TMaterialDefKind::mkPhong);
  EXPECT_EQ(plain->Textures(), nullptr);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "*.OBJ loading: texture not found: ../../secret.png"), 1);

  // The first usemtl came before the library: its group keeps the default material until the
  // second usemtl of the same name.
  const TMeshDef* root = Root(*model);
  ASSERT_EQ(root->Meshes()->size(), 2u);
  EXPECT_EQ(MeshAt(root, 0)->Material()->Reference, wood);
  EXPECT_EQ(Corners(MeshAt(root, 0)).size(), 6u);
  EXPECT_EQ(MeshAt(root, 1)->Material()->Reference, glass);
  EXPECT_EQ(model->TextureAssets().size(), 3u);
}

TEST_F(ObjMaterialTest, TheDissolveOrElseOneMinusTrIsTheOpacity)
{
  const struct {
    const char* Statements;
    bool UseOpacity;
    float Opacity;
  } cases[] = {
      {"d 0.5\n", true, 0.5f},
      {"Tr 0.25\n", true, 0.75f},
      {"d 0.4\nTr 0.9\n", true, 0.4f}, // d wins, whatever the order
      {"Tr 0.9\nd 0.4\n", true, 0.4f},
      {"d 1\nTr 0.5\n", false, 1.0f},
      {"Tr 0\n", false, 1.0f},
      {"Tr 1\n", false, 1.0f}, // written for an opaque material by some exporters
      {"", false, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statements);
    Write("models/lib.mtl", std::string("newmtl a\nKd 1 1 1\n") + c.Statements);
    const std::unique_ptr<TModelDef> model = Load(Square + "mtllib lib.mtl\nusemtl a\nf 1 2 3\n");
    const TMaterialDef* material = model->GetMaterial("a");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->UseOpacity, c.UseOpacity);
    EXPECT_FLOAT_EQ(material->Opacity, c.Opacity);
  }
}

TEST_F(ObjMaterialTest, MissingAndDamagedLibraries)
{
  TLogCapture log;
  const std::unique_ptr<TModelDef> model = Load(Square + "mtllib nowhere.mtl\nf 1 2 3\n");
  EXPECT_EQ(Corners(Root(*model)).size(), 3u);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"*.OBJ loading: material library not found: nowhere.mtl"});

  const struct {
    std::string Library;
    std::string Message;
  } cases[] = {
      {"newmtl a\nKd 1 2\n", "unexpected syntax in material library: Kd 1 2 (line 2 of lib.mtl)"},
      {"newmtl a\r\n\r\nNs\n", "unexpected syntax in material library: Ns (line 3 of lib.mtl)"},
      {"newmtl a\nnewmtl a\n", "Duplicates not allowed (line 2 of lib.mtl)"},
      {"newmtl obj_default_material\n", "Duplicates not allowed (line 1 of lib.mtl)"},
      {"newmtl a\nKd 1 x 0\n", "'x' is not a valid floating point value (line 2 of lib.mtl)"},
      {"\xFF\xFEn\0e\0w\0", "UTF-16 text is not read: save lib.mtl as UTF-8 (line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Library);
    Write("models/lib.mtl", c.Library);
    EXPECT_EQ(MessageOf<Exception>([&] { Load("mtllib lib.mtl\n"); }), c.Message);
  }
  // A colour that is not finite has no text in the stored model (it would read back as 0).
  const struct {
    std::string Statement;
    std::string Member;
  } colours[] = {{"Kd 1 1e39 0", "Diffuse"}, {"Ks 0 0 -1e39", "Specular"}, {"Ka nan 0 0", "Ambient"}};
  for (const auto& c : colours) {
    Write("models/lib.mtl", "newmtl a\n" + c.Statement + "\n");
    EXPECT_EQ(MessageOf<Exception>([&] { Load(Square + "mtllib lib.mtl\nusemtl a\nf 1 2 3\n"); }),
              "material \"a\": \"" + c.Member + "\" holds a number that is not finite");
  }
}

// A model naming many textures that are missing from a folder of many other files lists that
// folder once for the whole import, not once (or twice) a name: the time grows with the names, not
// with the names times the files. A texture in another letter case is still found.
TEST_F(ObjMaterialTest, MissingTexturesListTheirFolderOncePerImport)
{
  constexpr int Count = 200;
  std::string library, obj = Square + "mtllib many.mtl\n";
  for (int i = 0; i < Count; ++i) {
    Write(Format("models/other%d.dat", int64_t(i)), "");
    library += Format("newmtl m%d\nmap_Kd miss%d.png\nmap_Bump MAPS\\miss%d.png\n", int64_t(i), int64_t(i), int64_t(i));
    obj += Format("usemtl m%d\nf 1 2 3\n", int64_t(i));
  }
  library += "newmtl found\nmap_Kd maps/WOOD.png\n";
  obj += "usemtl found\nf 1 2 3\n";
  const std::string wood = Write("models/Maps/wood.PNG", pkgtest::PictureBytes(".png"));
  Write("models/many.mtl", library);
  TLogCapture log;
  const uint64_t before = FolderListingCount();
  const std::unique_ptr<TModelDef> model = Load(obj);
  // The model's folder and its "Maps" folder, once each.
  EXPECT_EQ(FolderListingCount() - before, 2u);
  EXPECT_EQ(TextureFile(model->GetMaterial("found"), TColorChannelDef::Diffuse), wood);
  EXPECT_EQ(model->GetMaterial("m7")->Textures(), nullptr);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "*.OBJ loading: texture not found: miss7.png"), 1);
}

// What a model names is measured before it is read: a library larger than a named file may be is
// refused by its size, naming it and the line that names it, and a texture larger than any picture
// when its picture is first asked for. Sparse files stand in for them: nothing of them is read.
TEST_F(ObjMaterialTest, NamedFilesLargerThanTheirBoundsAreRefusedBeforeTheyAreRead)
{
  const std::string library = Write("models/big.mtl", "newmtl a\n");
  std::filesystem::resize_file(library, MaxNamedFileSize + 1);
  EXPECT_EQ(MessageOf<Exception>([&] { Load(Square + "mtllib big.mtl\nf 1 2 3\n"); }),
            "material library \"" + library +
                "\" refused: its 2147483648 bytes are more than a material library may have (line 5)");

  const std::string picture = Write("models/big.png", pkgtest::PictureBytes(".png"));
  std::filesystem::resize_file(picture, uint64_t(3) << 30);
  Write("models/lib.mtl", "newmtl a\nmap_Kd big.png\n");
  const std::unique_ptr<TModelDef> model = Load(Square + "mtllib lib.mtl\nusemtl a\nf 1 2 3\n");
  const TTextureDef* texture = model->GetMaterial("a")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_TRUE(texture && texture->AssetRef());
  EXPECT_EQ(MessageOf<EBitmapLoadingFailed>([&] { texture->AssetRef()->GetBitmap(); }),
            "Loading bitmap failed (" + picture + "): its 3221225472 bytes are more than a picture may have.");
}

TEST_F(ObjMaterialTest, NamesInAnEightBitCodePageAreReadAsUTF8)
{
  // A library and a model written in Latin-1 (Windows-1252): the names reach the definition, and the
  // model file written from it, as UTF-8, which every JSON reader takes.
  Write("models/lib.mtl", "newmtl Terraind\xE6k\nKd 0.5 0.5 0.5\nnewmtl \x80uro\n");
  const std::unique_ptr<TModelDef> model = Load(Square + "mtllib lib.mtl\ng Br\xFC" "cke\nusemtl Terraind\xE6k\nf 1 2 3\n");
  const TMaterialDef* material = model->GetMaterial("Terraind\u00E6k");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->Diffuse.R, 0.5f);
  EXPECT_NE(model->GetMaterial("\u20ACuro"), nullptr);
  EXPECT_NE(model->FindNestedMeshById("Terraind_k"), nullptr);
  TJSONDocument document;
  const std::string text = JSONToText(model->ToJSON(document.GetAllocator()));
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_NE(text.find("\"Terraind\u00E6k\""), std::string::npos);
  // A library that is valid UTF-8 stays as it is.
  Write("models/lib.mtl", "newmtl Terraind\u00E6k\n");
  EXPECT_NE(Load(Square + "mtllib lib.mtl\nf 1 2 3\n")->GetMaterial("Terraind\u00E6k"), nullptr);
}

TEST_F(ObjMaterialTest, AFileReadInPiecesReadsAsInOnePiece)
{
  // A file is read through a window of a megabyte: lines cut at its edge (inside a CR LF, before
  // and after a continuing "\", a CR-only line end) read as the same text in memory does.
  const std::string head = "\xEF\xBB\xBFv 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\n";
  const std::string cut = "f 1 2 \\\r\n 3\r\nf -1 -2\t\\\r -3\rf 4 3 2\r\n";
  for (size_t shift = 0; shift <= 24; shift += 3) {
    SCOPED_TRACE(shift);
    const size_t padding = (size_t(1) << 20) - shift - head.size() - 3;
    const std::string text = head + "#" + std::string(padding, 'x') + "\r\n" + cut + std::string(300000, '\n') +
                             "g tail\r\nf 1 3 4\r\n";
    const std::unique_ptr<TModelDef> model = Load(text);
    const std::unique_ptr<TModelDef> expected = LoadOBJ(text);
    EXPECT_EQ(Corners(Root(*model)), Corners(Root(*expected)));
    EXPECT_EQ(Corners(Root(*model)).size(), 9u);
    ASSERT_TRUE(MeshAt(Root(*model), 0));
    EXPECT_EQ(Corners(MeshAt(Root(*model), 0)), (std::vector<TCorner>{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
  }
}

TEST_F(ObjMaterialTest, ImportIntoAPackage)
{
  RegisterVaultrixClasses();
  FreeLoaderRegistry();
  RegisterOBJLoader();
  RegisterSTLLoader();
  RegisterPLYLoader();
  std::unique_ptr<TQuelmarVaultrix> vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("models");
  TQuelmarAssetsGroup* models = package->GetGroup(0);

  Write("models/crate.png", pkgtest::PictureBytes(".png"));
  Write("models/crate.mtl", "newmtl crate\nmap_Kd crate.png\n");
  const std::string path = Write("models/Crate.OBJ", "mtllib crate.mtl\n" + Square + "usemtl crate\nf 1 2 3\n");
  TLoadedModelDef loaded = TQuelmarLoader::LoadUndefinedModelDefFromFile(package, path);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded.IsOwned());
  EXPECT_EQ(loaded->Id, "OBJModel1");
  ASSERT_EQ(models->Assets().Count(), 1);
  TQuelmarAsset* asset = models->Assets().Values()[0];
  EXPECT_EQ(loaded->Asset, asset);
  // The texture is an asset of the model asset's texture sub-group, referred to by the slot.
  const TTextureDef* texture = loaded->GetMaterial("crate")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(texture, nullptr);
  EXPECT_FALSE(texture->IsAssetOwner());
  ASSERT_NE(asset->GetSubGroup(1), nullptr);
  EXPECT_EQ(asset->GetSubGroup(1)->Assets().Count(), 1);
  EXPECT_EQ(texture->AssetRef(), asset->GetSubGroup(1)->Assets().Values()[0]);

  // The other formats count their ids apart; a damaged file leaves the package as it was.
  const std::string stl = Write("models/part.stl", "solid p\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                                   "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid p\n");
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedModelDefFromFile(package, stl)->Id, "STLModel1");
  const std::string bad = Write("models/bad.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flt x\n");
  EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedModelDefFromFile(package, bad); }),
            "unknown datatype flt");
  EXPECT_EQ(models->Assets().Count(), 2);
  FreeLoaderRegistry();
}

} // namespace
