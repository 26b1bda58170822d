// Importing SketchUp models written through our library's container writer: materials, textures,
// faces with holes, groups and component instances with their transforms and paint, the import
// into a package (and a failed one, which leaves nothing), and the temporary texture files.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "SketchUpTestSupport.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"

using qvtest::MessageOf;
using namespace skptest;

namespace {

constexpr std::array<uint8_t, 4> Red{255, 0, 0, 255};
constexpr std::array<uint8_t, 4> Green{0, 255, 0, 255};
constexpr std::array<uint8_t, 4> Blue{0, 0, 255, 255};

class SketchUpImport : public TSketchUpTest {};

void ExpectNear(const TPoint3D& AActual, const TPoint3D& AExpected)
{
  EXPECT_NEAR(AActual.X, AExpected.X, 1e-5);
  EXPECT_NEAR(AActual.Y, AExpected.Y, 1e-5);
  EXPECT_NEAR(AActual.Z, AExpected.Z, 1e-5);
}

// ---- materials

TEST_F(SketchUpImport, OneMaterialNoneOrSeveral)
{
  {
    TWriter writer;
    const auto red = int32_t(writer.AddMaterial("red", Red));
    writer.AddFace(TWriter::ModelEntities, {Square(0, 1)}, red);
    writer.AddFace(TWriter::ModelEntities, {Square(2, 3)}, red);
    const auto model = Load(writer);
    EXPECT_EQ(model->Id, "SketchUpModel1");
    ASSERT_EQ(ChildCount(model.get()), 1);
    const TMeshDef* faces = Child(model.get(), 0);
    EXPECT_EQ(faces->Id, "SketchUpModel1_1");
    EXPECT_EQ(MaterialOf(faces), "red");
    EXPECT_EQ(ChildCount(faces), 0);
    EXPECT_EQ(TriangleCount(faces), 4);
  }
  {
    TWriter writer;
    writer.AddMaterial("unused", Red);
    writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
    const auto model = Load(writer);
    EXPECT_EQ(model->Id, "SketchUpModel2");
    EXPECT_EQ(MaterialOf(Child(model.get(), 0)), "skp_default_material");
    ASSERT_NE(model->GetMaterial("unused"), nullptr);
    EXPECT_NE(dynamic_cast<TSKPMaterialDef*>(model->GetMaterial("skp_default_material")), nullptr);
  }
  {
    TWriter writer;
    const auto red = int32_t(writer.AddMaterial("red", Red));
    const auto green = int32_t(writer.AddMaterial("green", Green));
    writer.AddFace(TWriter::ModelEntities, {Square(0, 1)}, green);
    writer.AddFace(TWriter::ModelEntities, {Square(2, 3)}, red);
    writer.AddFace(TWriter::ModelEntities, {Square(4, 5)}, green);
    const auto model = Load(writer);
    const TMeshDef* faces = Child(model.get(), 0);
    EXPECT_EQ(faces->Id, "SketchUpModel3_1");
    // One vertex group per material, in the order the faces show them; the mesh draws through them.
    EXPECT_EQ(MaterialOf(faces), "");
    ASSERT_EQ(ChildCount(faces), 2);
    EXPECT_EQ(Child(faces, 0)->Id, "SketchUpModel3_1_VertexGroup1");
    EXPECT_EQ(MaterialOf(Child(faces, 0)), "green");
    EXPECT_EQ(TriangleCount(Child(faces, 0)), 4);
    EXPECT_EQ(Child(faces, 1)->Id, "SketchUpModel3_1_VertexGroup2");
    EXPECT_EQ(MaterialOf(Child(faces, 1)), "red");
    EXPECT_EQ(TriangleCount(Child(faces, 1)), 2);
    EXPECT_NE(dynamic_cast<const TVertexGroupDef*>(Child(faces, 1)), nullptr);
    EXPECT_EQ(TriangleCount(faces), 6);
  }
}

TEST_F(SketchUpImport, MaterialNamesKindsColoursAndOpacity)
{
  TWriter writer;
  writer.AddMaterial("[Color_A01]", {10, 20, 30, 128}, 0, -1, true, 0.5);
  writer.AddMaterial("Almost opaque", Red, 0, -1, true, 0.9995);
  writer.AddMaterial("Unused opacity", Red, 0, -1, false, 0.25);
  const std::vector<uint8_t> rgba(4, 255);
  writer.AddMaterial("Wood", Blue, 1, int32_t(writer.AddTexture("wood.png", 1, 1, rgba)));
  writer.AddMaterial("Brick wall", Green, 1); // textured without a texture: no slot
  writer.AddMaterial("Wood", Red);           // the same name again: the first stays
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  TLogCapture log;
  const auto model = Load(writer);

  const TMaterialDef* color = model->GetMaterial("Color_A01_");
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->Kind, TMaterialDefKind::mkColor);
  EXPECT_TRUE(color->UseOpacity);
  EXPECT_FLOAT_EQ(color->Opacity, 0.5f);
  EXPECT_FLOAT_EQ(color->Diffuse.R, 10 / 255.0f);
  EXPECT_FLOAT_EQ(color->Diffuse.B, 30 / 255.0f);
  EXPECT_FLOAT_EQ(color->Diffuse.A, 128 / 255.0f);
  EXPECT_FALSE(model->GetMaterial("Almost_opaque")->UseOpacity);
  EXPECT_FALSE(model->GetMaterial("Unused_opacity")->UseOpacity);
  const TMaterialDef* wood = model->GetMaterial("Wood");
  EXPECT_EQ(wood->Kind, TMaterialDefKind::mkLambert);
  EXPECT_FLOAT_EQ(wood->Diffuse.B, 1.0f);
  ASSERT_NE(wood->GetTexture(TColorChannelDef::Diffuse), nullptr);
  EXPECT_EQ(wood->GetTexture(TColorChannelDef::Diffuse)->Id, "wood.png");
  EXPECT_EQ(model->GetMaterial("Brick_wall")->Kind, TMaterialDefKind::mkLambert);
  EXPECT_EQ(model->GetMaterial("Brick_wall")->Textures(), nullptr);
  // The default material and the five of the file.
  EXPECT_EQ(model->Materials().Count(), 6);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "skp material \"Wood\" already exists"), lines.end());
}

// ---- faces

// Twice the signed area of a triangle's projection on the XY plane.
double Area2(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C)
{
  return double(B.X - A.X) * (C.Y - A.Y) - double(B.Y - A.Y) * (C.X - A.X);
}

// The triangles of a flat mesh in z = 0: their summed area, and whether any covers the point.
struct TCoverage {
  double Area = 0;
  bool Covers(float AX, float AY) const
  {
    for (const auto& t : Triangles) {
      const TPoint3D p(AX, AY, 0);
      if (Area2(t[0], t[1], p) > 0 && Area2(t[1], t[2], p) > 0 && Area2(t[2], t[0], p) > 0)
        return true;
    }
    return false;
  }
  std::vector<std::array<TPoint3D, 3>> Triangles;
};

TCoverage CoverageOf(const TMeshDef* AMesh)
{
  TCoverage coverage;
  const TVertexBuffer* vertices = AMesh->VertexSource();
  const TIndexBuffer* indices = AMesh->IndexSource();
  for (int32_t i = 0; i + 2 < indices->Length(); i += 3) {
    std::array<TPoint3D, 3> t;
    for (int k = 0; k < 3; ++k)
      t[size_t(k)] = vertices->GetVertex(int32_t(indices->GetIndex(i + k)));
    // The importer reverses the library's counter-clockwise winding, as for every format; turned
    // back here so that covering means a positive area.
    std::swap(t[1], t[2]);
    coverage.Area += Area2(t[0], t[1], t[2]) / 2;
    coverage.Triangles.push_back(t);
  }
  return coverage;
}

TEST_F(SketchUpImport, FacesWithHolesLeaveTheHolesOpen)
{
  struct Row {
    const char* What;
    std::vector<TLoopPoints> Loops;
    double Area;
    std::vector<std::pair<float, float>> Open;    // points in holes
    std::vector<std::pair<float, float>> Covered; // points on the face
  };
  // An L-shaped outer loop (concave), counter-clockwise.
  const TLoopPoints ell = {{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 4, 0}, {0, 4, 0}};
  const TLoopPoints triangleHole = {{2.2, 0.2, 0}, {3.5, 0.8, 0}, {2.2, 0.8, 0}};
  const std::vector<Row> rows = {
      {"a square hole", {Square(-1, 1), Reversed(Square(-0.5, 0.5))}, 3.0, {{0, 0}, {0.4f, -0.4f}}, {{0.75f, 0.1f}, {-0.9f, 0.8f}}},
      {"the hole wound like its face", {Square(-1, 1), Square(-0.5, 0.5)}, 3.0, {{0, 0}}, {{-0.75f, 0}}},
      {"two holes side by side",
       {Square(0, 6), Reversed(Square(1, 2)), Reversed(Square(4, 5))},
       34.0,
       {{1.5f, 1.5f}, {4.5f, 4.5f}},
       {{3, 2.6f}, {0.5f, 5.2f}}},
      {"a concave face with a hole", {ell, triangleHole}, 7.0 - 0.39, {{2.5f, 0.6f}}, {{0.5f, 3.5f}, {3.8f, 0.5f}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    TWriter writer;
    writer.AddFace(TWriter::ModelEntities, row.Loops);
    const auto model = Load(writer);
    const TMeshDef* faces = Child(model.get(), 0);
    ASSERT_NE(faces, nullptr);
    const TCoverage coverage = CoverageOf(faces);
    EXPECT_NEAR(coverage.Area, row.Area, 1e-4);
    for (const auto& [x, y] : row.Open)
      EXPECT_FALSE(coverage.Covers(x, y)) << x << ", " << y;
    for (const auto& [x, y] : row.Covered)
      EXPECT_TRUE(coverage.Covers(x, y)) << x << ", " << y;
    // Every corner takes the face's normal and its own texture coordinates (here its x and y).
    const TVertexBuffer* vertices = faces->VertexSource();
    for (int32_t v = 0; v < vertices->Length(); ++v) {
      EXPECT_EQ(vertices->GetNormal(v), TPoint3D(0, 0, 1));
      if (row.Loops[0].size() == 4) {
        EXPECT_EQ(vertices->GetTexCoord(0, v), TPointF(vertices->GetVertex(v).X, vertices->GetVertex(v).Y));
      }
    }
  }
}

// ---- groups and components

TEST_F(SketchUpImport, GroupsTakeTheirNameTransformAndContent)
{
  TWriter writer;
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const uint32_t table = writer.AddGroup(TWriter::ModelEntities, "Table", Translation(10, 0, 0));
  writer.AddFace(table, {Square(0, 1)});
  const uint32_t leg = writer.AddGroup(table, "Leg 1", Translation(0, 0, -2));
  writer.AddFace(leg, {Square(0, 0.2)});
  writer.AddGroup(TWriter::ModelEntities, "", Translation(0, 5, 0));
  const auto model = Load(writer);

  ASSERT_EQ(ChildCount(model.get()), 3);
  const TMeshDef* group = Child(model.get(), 1);
  EXPECT_EQ(group->Id, "SketchUpModel1_Table_Group2");
  EXPECT_EQ(group->Transform, TMatrix3D::CreateTranslation({10, 0, 0}));
  EXPECT_EQ(MaterialOf(group), "skp_default_material");
  EXPECT_EQ(TriangleCount(group), 0);
  ASSERT_EQ(ChildCount(group), 2);
  // A group's faces mesh is named after the model, numbered within the group.
  EXPECT_EQ(Child(group, 0)->Id, "SketchUpModel1_1");
  EXPECT_EQ(TriangleCount(Child(group, 0)), 2);
  const TMeshDef* legMesh = Child(group, 1);
  EXPECT_EQ(legMesh->Id, "SketchUpModel1_Table_Group2_Leg_1_Group2");
  EXPECT_EQ(legMesh->Transform, TMatrix3D::CreateTranslation({0, 0, -2}));
  // Where the leg's corner ends up: its own transform, then the table's.
  ExpectNear(TPoint3D(0.2f, 0.2f, 0) * Child(legMesh, 0)->GetAbsoluteTransformation(), TPoint3D(10.2f, 0.2f, -2));
  EXPECT_EQ(Child(model.get(), 2)->Id, "SketchUpModel1__Group3");
  EXPECT_EQ(ChildCount(Child(model.get(), 2)), 0);
}

TEST_F(SketchUpImport, AComponentPlacedTwiceIsConvertedForEachInstance)
{
  TWriter writer;
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const uint32_t chair = writer.AddDefinition("Chair");
  const uint32_t content = writer.DefinitionEntities(chair);
  writer.AddFace(content, {Square(0, 1)});
  // A group inside the component follows each instance too.
  const uint32_t back = writer.AddGroup(content, "Back", Translation(0, 0, 1));
  writer.AddFace(back, {Square(0, 0.5)});
  writer.AddInstance(TWriter::ModelEntities, chair, Translation(5, 0, 0));
  writer.AddInstance(TWriter::ModelEntities, chair, Translation(0, 7, 0));
  const auto model = Load(writer);

  ASSERT_EQ(ChildCount(model.get()), 2);
  const TMeshDef* container = Child(model.get(), 1);
  EXPECT_EQ(container->Id, "SketchUpModel1_Instance2");
  EXPECT_EQ(container->Transform, TMatrix3D::Identity());
  EXPECT_EQ(MaterialOf(container), "skp_default_material");
  // Per instance: its faces mesh with its transform, then the component's group.
  ASSERT_EQ(ChildCount(container), 4);
  EXPECT_EQ(Child(container, 0)->Id, "SketchUpModel1_1");
  EXPECT_EQ(Child(container, 0)->Transform, TMatrix3D::CreateTranslation({5, 0, 0}));
  EXPECT_EQ(Child(container, 1)->Id, "SketchUpModel1_Instance2_Back_Group2");
  EXPECT_EQ(Child(container, 2)->Id, "SketchUpModel1_3");
  EXPECT_EQ(Child(container, 2)->Transform, TMatrix3D::CreateTranslation({0, 7, 0}));
  EXPECT_EQ(Child(container, 3)->Id, "SketchUpModel1_Instance2_Back_Group4");
  // Instances share no mesh, and the group inside lands where each instance puts it.
  EXPECT_NE(Child(container, 0)->VertexSource(), Child(container, 2)->VertexSource());
  ExpectNear(TPoint3D(0.5f, 0.5f, 0) * Child(Child(container, 1), 0)->GetAbsoluteTransformation(), TPoint3D(5.5f, 0.5f, 1));
  ExpectNear(TPoint3D(0.5f, 0.5f, 0) * Child(Child(container, 3), 0)->GetAbsoluteTransformation(), TPoint3D(0.5f, 7.5f, 1));
}

// A face shows its own paint; an unpainted one the paint of the nearest painted group or instance
// around it, else the default material.
TEST_F(SketchUpImport, UnpaintedFacesShowThePaintAroundThem)
{
  TWriter writer;
  const auto red = int32_t(writer.AddMaterial("red", Red));
  const auto green = int32_t(writer.AddMaterial("green", Green));
  const auto blue = int32_t(writer.AddMaterial("blue", Blue));
  // Painted group, unpainted faces.
  const uint32_t painted = writer.AddGroup(TWriter::ModelEntities, "P", qvskp::kIdentity, red);
  writer.AddFace(painted, {Square(0, 1)});
  // Painted group, faces of two materials.
  const uint32_t mixed = writer.AddGroup(TWriter::ModelEntities, "M", qvskp::kIdentity, red);
  writer.AddFace(mixed, {Square(0, 1)}, green);
  writer.AddFace(mixed, {Square(2, 3)}, blue);
  // Faces painted and unpainted side by side in an unpainted group: each shows its own.
  const uint32_t partly = writer.AddGroup(TWriter::ModelEntities, "H");
  writer.AddFace(partly, {Square(0, 1)}, green);
  writer.AddFace(partly, {Square(2, 3)});
  // A component whose faces are all green, placed unpainted and painted blue; one with unpainted
  // faces, placed unpainted, painted blue, and inside a painted group.
  const uint32_t greenThing = writer.AddDefinition("G");
  writer.AddFace(writer.DefinitionEntities(greenThing), {Square(0, 1)}, green);
  const uint32_t bareThing = writer.AddDefinition("B");
  writer.AddFace(writer.DefinitionEntities(bareThing), {Square(0, 1)});
  writer.AddInstance(TWriter::ModelEntities, greenThing);
  writer.AddInstance(TWriter::ModelEntities, greenThing, qvskp::kIdentity, blue);
  writer.AddInstance(TWriter::ModelEntities, bareThing);
  writer.AddInstance(TWriter::ModelEntities, bareThing, qvskp::kIdentity, blue);
  writer.AddInstance(painted, bareThing);
  const auto model = Load(writer);

  const TMeshDef* paintedGroup = Child(model.get(), 0);
  EXPECT_EQ(MaterialOf(Child(paintedGroup, 0)), "red");
  const TMeshDef* mixedFaces = Child(Child(model.get(), 1), 0);
  EXPECT_EQ(MaterialOf(Child(mixedFaces, 0)), "green");
  EXPECT_EQ(MaterialOf(Child(mixedFaces, 1)), "blue");
  const TMeshDef* partlyFaces = Child(Child(model.get(), 2), 0);
  ASSERT_EQ(ChildCount(partlyFaces), 2);
  EXPECT_EQ(MaterialOf(Child(partlyFaces, 0)), "green");
  EXPECT_EQ(MaterialOf(Child(partlyFaces, 1)), "skp_default_material");
  const TMeshDef* instances = Child(model.get(), 3);
  ASSERT_EQ(ChildCount(instances), 4);
  EXPECT_EQ(MaterialOf(Child(instances, 0)), "green");
  EXPECT_EQ(MaterialOf(Child(instances, 1)), "green");
  EXPECT_EQ(MaterialOf(Child(instances, 2)), "skp_default_material");
  EXPECT_EQ(MaterialOf(Child(instances, 3)), "blue");
  // The instance inside the red group.
  EXPECT_EQ(MaterialOf(Child(Child(paintedGroup, 1), 0)), "red");
}

TEST_F(SketchUpImport, NestingBeyondTheLimitFails)
{
  TWriter writer;
  uint32_t list = TWriter::ModelEntities;
  for (int i = 0; i <= TSKPModel::MaxNesting; ++i)
    list = writer.AddGroup(list, "g");
  writer.AddFace(list, {Square(0, 1)});
  EXPECT_EQ(MessageOf<Exception>([&] { Load(writer); }), "groups and components nested deeper than 256 levels");
  EXPECT_FALSE(TSKP::IsLoaded());
}

// ---- textures

// A picture of 3 x 2 pixels, each its own colour, the last one half transparent.
std::vector<uint8_t> Picture()
{
  return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 128};
}

// Sets $TMPDIR to a folder of the test's own while it lives.
class TTemporaryDir {
public:
  TTemporaryDir()
  {
    if (const char* previous = std::getenv("TMPDIR"))
      FPrevious = previous;
    setenv("TMPDIR", FDir.path().c_str(), 1);
  }
  ~TTemporaryDir()
  {
    if (FPrevious.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", FPrevious.c_str(), 1);
  }
  bool IsEmpty() const { return std::filesystem::is_empty(FDir.path()); }
  std::string Path() const { return FDir.path().string(); }

private:
  qvtest::TempDir FDir;
  std::string FPrevious;
};

void ExpectPicture(TQuelmarTextureAsset* AAsset, const std::vector<uint8_t>& ARgba, uint32_t AWidth)
{
  ASSERT_NE(AAsset, nullptr);
  TBitmap* bitmap = AAsset->GetBitmap();
  ASSERT_NE(bitmap, nullptr);
  ASSERT_EQ(size_t(bitmap->Width() * bitmap->Height() * 4), ARgba.size());
  for (uint32_t i = 0; i < ARgba.size() / 4; ++i) {
    const TAlphaColor expected = (TAlphaColor(ARgba[i * 4 + 3]) << 24) | (TAlphaColor(ARgba[i * 4]) << 16) |
                                 (TAlphaColor(ARgba[i * 4 + 1]) << 8) | ARgba[i * 4 + 2];
    EXPECT_EQ(bitmap->Pixel(int(i % AWidth), int(i / AWidth)), expected) << i;
  }
}

// A texture's name comes from the file: it names a file in the import's own folder and never a
// path elsewhere, whatever folders or steps it holds.
TEST_F(SketchUpImport, TextureNamesNeverLeadOutOfTheImportsFolder)
{
  TTemporaryDir temp;
  const std::vector<uint8_t> picture = Picture();
  // Out of the import's folder and of $TMPDIR: beside $TMPDIR.
  const std::filesystem::path folder(temp.Path());
  const std::string escaping = "../../" + folder.filename().string() + "-escaped";
  const std::filesystem::path escaped = folder.parent_path() / (folder.filename().string() + "-escaped.png");
  TWriter writer;
  const char* names[] = {"..", ".", "", "sub/dir\\x", "C:"};
  std::vector<std::string> all(std::begin(names), std::end(names));
  all.push_back(escaping);
  for (size_t i = 0; i < all.size(); ++i)
    writer.AddMaterial("M" + std::to_string(i), Red, 1, int32_t(writer.AddTexture(all[i], 3, 2, picture)));
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const auto model = Load(Save(writer));
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    const TTextureDef* slot = model->GetMaterial("M" + std::to_string(i))->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_TRUE(slot && slot->AssetRef());
    ExpectPicture(slot->AssetRef(), picture, 3);
    const std::filesystem::path file = slot->AssetRef()->OriginalFilename();
    EXPECT_EQ(file.parent_path().parent_path(), folder);
  }
  EXPECT_FALSE(std::filesystem::exists(escaped));
  std::filesystem::remove(escaped);
  EXPECT_TRUE(temp.IsEmpty());
}

TEST_F(SketchUpImport, TexturesKeepTheirPixelsAndLeaveNoFileBehind)
{
  TTemporaryDir temp;
  const std::vector<uint8_t> picture = Picture();
  std::vector<uint8_t> other = picture;
  other[0] = 7;
  TWriter writer;
  const auto brick = int32_t(writer.AddTexture("brick.png", 3, 2, picture));
  // Another texture of the same name, and a second material showing the first texture.
  const auto clash = int32_t(writer.AddTexture("brick.png", 3, 2, other));
  // A texture named as the second's file is: it gets a file of its own, not the second's.
  std::vector<uint8_t> third = picture;
  third[0] = 9;
  const auto suffixed = int32_t(writer.AddTexture("brick.png_2", 3, 2, third));
  writer.AddMaterial("Brick", Red, 1, brick);
  writer.AddMaterial("Brick2", Red, 2, brick);
  writer.AddMaterial("Clash", Red, 1, clash);
  writer.AddMaterial("Suffixed", Red, 1, suffixed);
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const std::string path = Save(writer);

  const auto first = Load(path);
  const auto second = Load(path);
  const auto slot = [](const TModelDef& AModel, const char* AMaterial) {
    return AModel.GetMaterial(AMaterial)->GetTexture(TColorChannelDef::Diffuse);
  };
  const TTextureDef* texture = slot(*first, "Brick");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Id, "brick.png");
  EXPECT_TRUE(texture->IsAssetOwner());
  ExpectPicture(texture->AssetRef(), picture, 3);
  EXPECT_EQ(slot(*first, "Brick2")->AssetRef(), texture->AssetRef());
  ExpectPicture(slot(*first, "Clash")->AssetRef(), other, 3);
  EXPECT_NE(slot(*first, "Clash")->AssetRef(), texture->AssetRef());
  ExpectPicture(slot(*first, "Suffixed")->AssetRef(), third, 3);
  EXPECT_EQ(first->TextureAssets().size(), 3u);

  // The files passed through PNG files of a folder of each import's own, removed afterwards.
  const std::string a = texture->AssetRef()->OriginalFilename();
  const std::string b = slot(*second, "Brick")->AssetRef()->OriginalFilename();
  EXPECT_EQ(std::filesystem::path(a).filename(), "brick.png.png");
  EXPECT_EQ(std::filesystem::path(slot(*first, "Clash")->AssetRef()->OriginalFilename()).filename(), "brick.png_2.png");
  EXPECT_EQ(std::filesystem::path(slot(*first, "Suffixed")->AssetRef()->OriginalFilename()).filename(),
            "brick.png_2_2.png");
  EXPECT_EQ(a.rfind(temp.Path(), 0), 0u);
  EXPECT_NE(std::filesystem::path(a).parent_path(), std::filesystem::path(b).parent_path());
  EXPECT_TRUE(temp.IsEmpty());
  // A failed import removes its files too.
  const std::string cut = Dir.file("cut.skp");
  {
    TWriter deep;
    deep.AddMaterial("Brick", Red, 1, int32_t(deep.AddTexture("brick.png", 3, 2, picture)));
    uint32_t list = TWriter::ModelEntities;
    for (int i = 0; i <= TSKPModel::MaxNesting; ++i)
      list = deep.AddGroup(list, "g");
    deep.Save(cut);
  }
  EXPECT_THROW(Load(cut), Exception);
  EXPECT_TRUE(temp.IsEmpty());
}

// ---- into a package

TEST_F(SketchUpImport, IntoAPackageAndBackFromItsFile)
{
  RegisterVaultrixClasses();
  RegisterOBMLoader();
  const std::vector<uint8_t> picture = Picture();
  TWriter writer;
  const auto brick = int32_t(writer.AddMaterial("Brick", Red, 1, int32_t(writer.AddTexture("brick.png", 3, 2, picture))));
  writer.AddFace(TWriter::ModelEntities, {Square(-1, 1), Reversed(Square(-0.5, 0.5))}, brick);
  const std::string path = Save(writer, "house.skp");

  const std::string packageFile = Dir.file("house.zip");
  {
    auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("house");
    TQuelmarAsset* asset = package->AddAssetFromFile(path);
    ASSERT_NE(dynamic_cast<TQuelmarModelAsset*>(asset), nullptr);
    TModelDef* model = static_cast<TQuelmarModelAsset*>(asset)->Model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Id, "SketchUpModel1");
    // The picture is an asset of the model asset's texture group.
    const TTextureDef* texture = model->GetMaterial("Brick")->GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->IsAssetOwner());
    ASSERT_EQ(asset->GetSubGroup(1)->Assets().Count(), 1);
    EXPECT_EQ(texture->AssetRef(), asset->GetSubGroup(1)->Assets().Values()[0]);
    package->SaveToFile(packageFile);
  }
  // Opened again (no temporary file is there any more), the texture shows its pixels.
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("again");
  package->LoadFromFile(packageFile);
  ASSERT_EQ(package->GetGroup(0)->Assets().Count(), 1);
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(package->GetGroup(0)->Assets().Values()[0]);
  ASSERT_NE(asset, nullptr);
  ASSERT_NE(asset->Model(), nullptr);
  const TTextureDef* texture = asset->Model()->GetMaterial("Brick")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(texture, nullptr);
  ExpectPicture(texture->AssetRef(), picture, 3);
  EXPECT_EQ(TriangleCount(Child(asset->Model(), 0)), 8);
  vaultrix.reset();
  UnregisterVaultrixClasses();
}

TEST_F(SketchUpImport, AFailedImportAddsNothingToThePackage)
{
  RegisterVaultrixClasses();
  auto vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* package = vaultrix->AddEmptyPackage("house");
  TQuelmarAssetsGroup* models = package->GetGroup(0);
  int changes = 0;
  package->OnModifyAfter = [&](TQuelmarAssetsPackage*, TQuelmarPackageEvent, TObject*) { ++changes; };

  TWriter writer;
  writer.AddMaterial("Brick", Red, 1, int32_t(writer.AddTexture("brick.png", 3, 2, Picture())));
  writer.AddFace(TWriter::ModelEntities, {Square(0, 1)});
  const std::string good = Save(writer, "good.skp");
  uint32_t list = TWriter::ModelEntities;
  for (int i = 0; i <= TSKPModel::MaxNesting; ++i)
    list = writer.AddGroup(list, "g");
  const std::string deep = Save(writer, "deep.skp");

  // Without the library: its message, and the package does not change at all.
  qvtest::TempDir empty;
  TSKP::SetLibraryFolder(empty.path().string());
  EXPECT_EQ(MessageOf<Exception>([&] { package->AddAssetFromFile(good); }), "failed to load SketchUp API library");
  EXPECT_EQ(models->Assets().Count(), 0);
  EXPECT_EQ(changes, 0);
  // A model that fails partway: the asset added for it goes again, with its textures.
  TSKP::SetLibraryFolder("");
  EXPECT_EQ(MessageOf<Exception>([&] { package->AddAssetFromFile(deep); }),
            "groups and components nested deeper than 256 levels");
  EXPECT_EQ(models->Assets().Count(), 0);
  for (const auto& entry : package->GetArchive()->FileNames())
    EXPECT_EQ(entry.find("TEXTURE"), std::string::npos) << entry;
  // The next import of the same name is read anew.
  ASSERT_NE(package->AddAssetFromFile(good), nullptr);
  EXPECT_EQ(models->Assets().Count(), 1);
  vaultrix.reset();
  UnregisterVaultrixClasses();
}

} // namespace
