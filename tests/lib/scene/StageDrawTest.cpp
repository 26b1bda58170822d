// Model files as a user sees them: imported, shown on the model stage (upright in its holder,
// fitted, framed, lit by the lights that turn with the camera) and drawn on the shared GL context,
// the picture read back. The files are small ones written here: a pyramid with its apex at +Y in
// each format, a box without normals, the same faces before and after a group line, a
// vertex-coloured triangle, glTF materials with a base colour and double-sided planes, a box
// textured from a TGA written bottom-up and one written top-down, concave OBJ faces.
// (QV_TEST_PICTURES names a folder to keep the pictures in.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GLTestSupport.h"
#include "common/ConcaveFaces.h"
#include "common/TestSupport.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/loaders/GLTFTestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.Stage.h"
#include "platform/Scene3DTestSupport.h"
#include "platform/SysUtils.h"

namespace {

using gltest::GLTest;
using scenetest::TTestViewport;

constexpr int Width = 192, Height = 108;
constexpr TAlphaColor Background = 0xFF203040;

int Red(TAlphaColor AColor) { return int((AColor >> 16) & 0xFF); }
int Green(TAlphaColor AColor) { return int((AColor >> 8) & 0xFF); }
int Blue(TAlphaColor AColor) { return int(AColor & 0xFF); }
int Brightness(TAlphaColor AColor) { return Red(AColor) + Green(AColor) + Blue(AColor); }

// The pixels a model covers (those that differ from the background) and their extent.
struct TCoverage {
  const TBitmap& Picture;
  explicit TCoverage(const TBitmap& APicture) : Picture(APicture) {}
  bool At(int AX, int AY) const { return Picture.Pixel(AX, AY) != Background; }
  int Count() const
  {
    int count = 0;
    for (int y = 0; y < Height; ++y)
      count += Row(y);
    return count;
  }
  int Row(int AY) const
  {
    int count = 0;
    for (int x = 0; x < Width; ++x)
      count += At(x, AY) ? 1 : 0;
    return count;
  }
  int Top() const
  {
    for (int y = 0; y < Height; ++y)
      if (Row(y) > 0)
        return y;
    return -1;
  }
  int Bottom() const
  {
    for (int y = Height - 1; y >= 0; --y)
      if (Row(y) > 0)
        return y;
    return -1;
  }
  // The model's pixels in a row between the fractions AFrom and ATo of its width (left to right).
  std::vector<TAlphaColor> Pixels() const
  {
    std::vector<TAlphaColor> pixels;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x)
        if (At(x, y))
          pixels.push_back(Picture.Pixel(x, y));
    return pixels;
  }
};

// A pyramid: the square base -1..1 in X and Z at Y = 0, the apex at (0, 2, 0); faces
// counter-clockwise seen from outside, as exporters write them.
const TPoint3D PyramidPoints[5] = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, 2, 0}};
const int PyramidFaces[6][3] = {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}, {2, 1, 4}, {1, 0, 4}, {0, 3, 4}};

TPoint3D FaceNormal(const int (&AFace)[3])
{
  const TPoint3D a = PyramidPoints[AFace[0]], b = PyramidPoints[AFace[1]], c = PyramidPoints[AFace[2]];
  return (b - a).CrossProduct(c - a).Normalize();
}

void WritePyramidOBJ(const std::string& APath)
{
  std::ofstream f(APath);
  for (const TPoint3D& p : PyramidPoints)
    f << Format("v %g %g %g\n", double(p.X), double(p.Y), double(p.Z));
  for (const auto& face : PyramidFaces)
    f << Format("f %d %d %d\n", int64_t(face[0] + 1), int64_t(face[1] + 1), int64_t(face[2] + 1));
}

void WritePyramidSTL(const std::string& APath)
{
  std::ofstream f(APath);
  f << "solid pyramid\n";
  for (const auto& face : PyramidFaces) {
    const TPoint3D n = FaceNormal(face);
    f << Format(" facet normal %g %g %g\n  outer loop\n", double(n.X), double(n.Y), double(n.Z));
    for (int k = 0; k < 3; ++k) {
      const TPoint3D& p = PyramidPoints[face[k]];
      f << Format("   vertex %g %g %g\n", double(p.X), double(p.Y), double(p.Z));
    }
    f << "  endloop\n endfacet\n";
  }
  f << "endsolid pyramid\n";
}

void WritePyramidPLY(const std::string& APath)
{
  std::ofstream f(APath);
  f << "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
  for (const TPoint3D& p : PyramidPoints)
    f << Format("%g %g %g\n", double(p.X), double(p.Y), double(p.Z));
  for (const auto& face : PyramidFaces)
    f << Format("3 %d %d %d\n", int64_t(face[0]), int64_t(face[1]), int64_t(face[2]));
}

// A glTF of one mesh: positions and triangles (counter-clockwise seen from the front), one
// material (its members as text, none when empty).
void WriteGLTF(const std::string& APath, const std::vector<float>& APositions, const std::vector<uint16_t>& AIndices,
               const std::string& AMaterial, const std::string& ANode = "")
{
  gltftest::TBuilder builder;
  const int positions = builder.Floats(APositions, 3, "VEC3");
  const int indices = builder.Data(AIndices, gltftest::UShort, 1, "SCALAR");
  std::string members = Format(
      "\"scenes\":[{\"nodes\":[0]}],\"scene\":0,\"nodes\":[{\"mesh\":0%s}],\"meshes\":[{\"primitives\":[{\"attributes\":"
      "{\"POSITION\":%d},\"indices\":%d%s}]}]",
      ANode.c_str(), int64_t(positions), int64_t(indices), AMaterial.empty() ? "" : ",\"material\":0");
  if (!AMaterial.empty())
    members += ",\"materials\":[{" + AMaterial + "}]";
  std::ofstream(APath) << builder.Document(members);
}

void WritePyramidGLTF(const std::string& APath, const std::string& AMaterial = "")
{
  std::vector<float> positions;
  for (const TPoint3D& p : PyramidPoints)
    positions.insert(positions.end(), {p.X, p.Y, p.Z});
  std::vector<uint16_t> indices;
  for (const auto& face : PyramidFaces)
    indices.insert(indices.end(), {uint16_t(face[0]), uint16_t(face[1]), uint16_t(face[2])});
  WriteGLTF(APath, positions, indices, AMaterial);
}

// The box -1..1 without normals, its faces counter-clockwise seen from outside; with AGroup a group
// line comes before the faces.
void WriteBoxOBJ(const std::string& APath, const char* AGroup)
{
  std::ofstream f(APath);
  for (int i = 0; i < 8; ++i)
    f << Format("v %d %d %d\n", int64_t(i & 1 ? 1 : -1), int64_t(i & 2 ? 1 : -1), int64_t(i & 4 ? 1 : -1));
  if (AGroup)
    f << "g " << AGroup << "\n";
  f << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

// A TGA of 8 x 8 pixels: the top half red, the bottom half blue, stored bottom row first (the
// format's bottom-left origin, image descriptor 0) or top row first (descriptor $20).
void WriteTGA(const std::string& APath, bool ABottomUp)
{
  std::vector<uint8_t> bytes(18, 0);
  bytes[2] = 2; // true colour
  bytes[12] = 8;
  bytes[14] = 8;
  bytes[16] = 24;
  bytes[17] = ABottomUp ? 0x00 : 0x20;
  for (int row = 0; row < 8; ++row) {
    const int y = ABottomUp ? 7 - row : row; // the picture's row stored here
    for (int x = 0; x < 8; ++x) {
      const bool top = y < 4;
      bytes.insert(bytes.end(), {uint8_t(top ? 0 : 255), 0, uint8_t(top ? 255 : 0)}); // B, G, R
    }
  }
  std::ofstream(APath, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A square -1..1 in X and Y at Z = 1 facing +Z, textured 0..1 from its bottom left, with a
// material of its own naming ATexture.
void WriteTexturedSquareOBJ(const std::string& APath, const std::string& ATexture)
{
  const std::string mtl = APath.substr(0, APath.size() - 4) + ".mtl";
  std::ofstream(mtl) << "newmtl picture\nKd 1 1 1\nmap_Kd " << ATexture << "\n";
  std::ofstream(APath) << "mtllib " << ExtractFileName(mtl) << "\n"
                       << "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                          "usemtl picture\nf 1/1 2/2 3/3 4/4\n";
}

// The framework as start-up wires it for this road, and a target with a viewport around its context.
class StageDrawTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    RegisterVaultrixClasses();
    RegisterTargaFileFormat();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    RegisterOBJLoader();
    RegisterSTLLoader();
    RegisterPLYLoader();
    RegisterGLTFLoader();
    Texture = gltest::MakeTargetTexture(Width, Height);
    Context = TContextManager::CreateFromTexture(Texture.get(), TMultisample::None, true);
    Viewport.Context = Context.get();
  }
  void TearDown() override
  {
    Viewport.DeleteChildren();
    Owner.DestroyComponents();
    Vaultrix.reset();
    FreeLoaderRegistry();
    SetQuelmarMeshMaterialFactory(nullptr);
    UnregisterVaultrixClasses();
    GLTest::TearDown();
  }

  // The file imported into a package of its own and shown as the model viewer shows it, the view
  // turned by ATurn degrees about the vertical axis; the picture read back.
  std::unique_ptr<TBitmap> Show(const std::string& APath, float ATurn = 0)
  {
    Viewport.DeleteChildren();
    Owner.DestroyComponents();
    TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("stage" + std::to_string(++FPackages));
    TQuelmarModelStage stage(&Owner, &Viewport);
    auto* model = TComponent::Create<TQuelmarModel>(&Owner);
    model->LoadFromDefinition(TQuelmarLoader::LoadUndefinedModelDefFromFile(package, APath));
    stage.Show(*model);
    stage.Frame(model->GetAbsoluteBoundingBox(), float(Width) / Height);
    stage.Pivot()->RotationAngle().SetY(ATurn);
    Shown = model;
    Camera = stage.Camera();
    Context->Lights() = {stage.Light()->LightDescription(), stage.Fill()->LightDescription(),
                         stage.Back()->LightDescription()};

    auto picture = gltest::DrawTree(*Context, *model, stage.Camera()->CameraMatrix(), Background, Width, Height);
    if (const char* folder = std::getenv("QV_TEST_PICTURES"))
      picture->SaveToFile(std::string(folder) + "/stage_" + ExtractFileName(APath) + ".png");
    return picture;
  }

  // Where a point of the file shows in the last picture: through the fitting and placement of the
  // first mesh that holds geometry (the files here have one).
  TPoint3D OnScreen(const TPoint3D& APoint)
  {
    std::vector<TQuelmarMesh*> meshes = Shown->Meshes();
    TQuelmarMesh* mesh = nullptr;
    for (size_t i = 0; i < meshes.size() && !mesh; ++i) {
      if (meshes[i]->GeometryVertices().Length() > 0)
        mesh = meshes[i];
      const std::vector<TQuelmarMesh*> below = meshes[i]->Meshes();
      meshes.insert(meshes.end(), below.begin(), below.end());
    }
    EXPECT_NE(mesh, nullptr);
    if (!mesh)
      return {};
    const TPoint3D scene = (TVector3D(APoint, 1) * (mesh->GetMeshMatrix() * mesh->AbsoluteMatrix())).ToPoint3D();
    Context->SetCameraMatrix(Camera->CameraMatrix());
    return Context->WorldToScreen(TProjection::Camera, scene);
  }

  qvtest::TempDir Dir;
  std::unique_ptr<TTexture> Texture;
  std::unique_ptr<TContext3D> Context;
  TTestViewport Viewport{nullptr};
  TComponent Owner{nullptr};
  std::unique_ptr<TQuelmarVaultrix> Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarModel* Shown = nullptr;
  TCamera* Camera = nullptr;

private:
  int FPackages = 0;
};

} // namespace

TEST_F(StageDrawTest, APyramidWithItsApexAtPlusYStandsUprightFromEveryReader)
{
  struct TRow {
    const char* File;
    void (*Write)(const std::string&);
  };
  for (const TRow row : {TRow{"pyramid.obj", WritePyramidOBJ}, TRow{"pyramid.stl", WritePyramidSTL},
                         TRow{"pyramid.ply", WritePyramidPLY},
                         TRow{"pyramid.gltf", [](const std::string& APath) { WritePyramidGLTF(APath); }}}) {
    SCOPED_TRACE(row.File);
    row.Write(Dir.file(row.File));
    const auto picture = Show(Dir.file(row.File));
    const TCoverage model(*picture);
    const int top = model.Top(), bottom = model.Bottom();
    ASSERT_GE(top, 0);
    // The apex is a point at the top, the base a broad edge at the bottom.
    const int span = bottom - top;
    EXPECT_LT(model.Row(top + span / 8), model.Row(bottom - span / 8) / 3);
    // Lit: no face turned towards the camera is dark (the faces seen edge-on aside: a few pixels).
    const std::vector<TAlphaColor> pixels = model.Pixels();
    const auto dark = std::count_if(pixels.begin(), pixels.end(), [](TAlphaColor APixel) { return Brightness(APixel) <= 90; });
    EXPECT_LT(size_t(dark), pixels.size() / 50) << "of " << pixels.size();
  }
}

TEST_F(StageDrawTest, TheFilesRightIsOnTheRightAndItsFrontFacesTheViewer)
{
  // A one-sided triangle facing +Z with its right angle at the bottom right: culled if it turned
  // its back to the camera, mirrored if +X were on the left.
  WriteGLTF(Dir.file("corner.gltf"), {-1, -1, 0, 1, -1, 0, 1, 1, 0}, {0, 1, 2}, "");
  const auto picture = Show(Dir.file("corner.gltf"));
  const TCoverage model(*picture);
  ASSERT_GT(model.Count(), 200);
  const TPoint3D rightTop = OnScreen({0.9f, 0.8f, 0}), leftTop = OnScreen({-0.9f, 0.8f, 0});
  EXPECT_TRUE(model.At(int(rightTop.X), int(rightTop.Y)));
  EXPECT_FALSE(model.At(int(leftTop.X), int(leftTop.Y)));
  EXPECT_GT(rightTop.X, leftTop.X);
  EXPECT_LT(rightTop.Y, OnScreen({0.9f, -0.8f, 0}).Y);
}

TEST_F(StageDrawTest, EveryModelIsFramedToFillAboutHalfTheViewWhateverItsSize)
{
  for (const double scale : {0.001, 1.0, 5000.0}) {
    SCOPED_TRACE(scale);
    std::vector<float> positions;
    for (const TPoint3D& p : PyramidPoints)
      positions.insert(positions.end(), {float(p.X * scale), float(p.Y * scale + 7 * scale), float(p.Z * scale)});
    std::vector<uint16_t> indices;
    for (const auto& face : PyramidFaces)
      indices.insert(indices.end(), {uint16_t(face[0]), uint16_t(face[1]), uint16_t(face[2])});
    const std::string file = Dir.file(Format("pyramid%d.gltf", int64_t(scale * 1000)));
    WriteGLTF(file, positions, indices, "");
    const auto picture = Show(file);
    const TCoverage model(*picture);
    const int height = model.Bottom() - model.Top() + 1;
    EXPECT_GT(height, Height * 2 / 5);
    EXPECT_LT(height, Height * 4 / 5);
    // Centred: about as much room above as below (the view looks down a little, so the top of the
    // box shows above its centre).
    EXPECT_NEAR(model.Top(), Height - 1 - model.Bottom(), Height / 6);
  }
}

TEST_F(StageDrawTest, ABoxWithoutNormalsShowsItsThreeVisibleFacesInDistinctLitShades)
{
  WriteBoxOBJ(Dir.file("box.obj"), nullptr);
  // Turned a little, as a user would: the front, a side and the top in view.
  const auto picture = Show(Dir.file("box.obj"), 30);
  const std::vector<TAlphaColor> pixels = TCoverage(*picture).Pixels();
  ASSERT_GT(pixels.size(), 500u);
  std::map<TAlphaColor, size_t> shades;
  for (const TAlphaColor pixel : pixels)
    ++shades[pixel];
  // Three flat faces: three colours cover nearly every pixel (edges blend), each clearly lit, and
  // no two alike.
  std::vector<std::pair<size_t, TAlphaColor>> largest;
  for (const auto& [color, count] : shades)
    largest.emplace_back(count, color);
  std::sort(largest.rbegin(), largest.rend());
  ASSERT_GE(largest.size(), 3u);
  EXPECT_GT(largest[0].first + largest[1].first + largest[2].first, pixels.size() * 9 / 10);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(largest[size_t(i)].first, pixels.size() / 100) << i; // the top is seen at a low angle
    EXPECT_GT(Brightness(largest[size_t(i)].second), 90) << i;
    for (int j = 0; j < i; ++j)
      EXPECT_GT(std::abs(Brightness(largest[size_t(i)].second) - Brightness(largest[size_t(j)].second)), 12) << i << j;
  }
}

TEST_F(StageDrawTest, FacesBeforeAnyGroupDrawAsTheSameFacesInAGroup)
{
  WriteBoxOBJ(Dir.file("plain.obj"), nullptr);
  WriteBoxOBJ(Dir.file("grouped.obj"), "box");
  const auto plain = Show(Dir.file("plain.obj"), 30);
  const auto grouped = Show(Dir.file("grouped.obj"), 30);
  int differing = 0;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      differing += plain->Pixel(x, y) != grouped->Pixel(x, y) ? 1 : 0;
  EXPECT_EQ(differing, 0);
  // The model, not a shape over the whole view: the corners show the background.
  const TCoverage model(*plain);
  EXPECT_GT(model.Count(), 500);
  for (const auto& [x, y] : {std::pair{0, 0}, {Width - 1, 0}, {0, Height - 1}, {Width - 1, Height - 1}})
    EXPECT_FALSE(model.At(x, y)) << x << "," << y;
}

TEST_F(StageDrawTest, AVertexColouredTriangleShowsItsColoursAtItsCorners)
{
  std::ofstream(Dir.file("colours.ply"))
      << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n"
         "-1 -1 0 255 0 0\n1 -1 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n";
  const auto picture = Show(Dir.file("colours.ply"));
  struct TCorner {
    TPoint3D Point;
    int (*Channel)(TAlphaColor);
  };
  for (const TCorner corner : {TCorner{{-0.8f, -0.85f, 0}, Red}, TCorner{{0.8f, -0.85f, 0}, Green},
                               TCorner{{0, 0.75f, 0}, Blue}}) {
    const TPoint3D at = OnScreen(corner.Point);
    const TAlphaColor pixel = picture->Pixel(int(at.X), int(at.Y));
    SCOPED_TRACE(testing::Message() << std::hex << pixel);
    // The corner's own colour, lit, more than the other two together.
    EXPECT_GT(corner.Channel(pixel), 60);
    EXPECT_GT(2 * corner.Channel(pixel), Brightness(pixel));
  }
}

TEST_F(StageDrawTest, AGLTFBaseColourFactorColoursItsMaterial)
{
  WritePyramidGLTF(Dir.file("red.gltf"), "\"name\":\"red\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.9,0.1,0.1,1]}");
  const std::vector<TAlphaColor> pixels = TCoverage(*Show(Dir.file("red.gltf"))).Pixels();
  ASSERT_GT(pixels.size(), 200u);
  for (const TAlphaColor pixel : pixels) {
    ASSERT_GT(Red(pixel), 3 * Green(pixel)) << std::hex << pixel;
    ASSERT_GT(Red(pixel), 3 * Blue(pixel)) << std::hex << pixel;
  }
}

TEST_F(StageDrawTest, ADoubleSidedGLTFPlaneShowsFromBehindAndAOneSidedOneDoesNot)
{
  // A square facing -Z: the camera sees its back.
  const std::vector<float> square{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const std::vector<uint16_t> facingBack{0, 2, 1, 0, 3, 2};
  WriteGLTF(Dir.file("one.gltf"), square, facingBack, "\"name\":\"one\"");
  WriteGLTF(Dir.file("two.gltf"), square, facingBack, "\"name\":\"two\",\"doubleSided\":true");
  EXPECT_EQ(TCoverage(*Show(Dir.file("one.gltf"))).Count(), 0);
  const auto both = Show(Dir.file("two.gltf"));
  const TCoverage model(*both);
  EXPECT_GT(model.Count(), 1000);
  // Its back is lit as its front is: as the same square facing the camera.
  const TPoint3D middle = OnScreen({0, 0, 0});
  const TAlphaColor back = both->Pixel(int(middle.X), int(middle.Y));
  WriteGLTF(Dir.file("front.gltf"), square, {0, 1, 2, 0, 2, 3}, "\"name\":\"front\"");
  const TAlphaColor front = Show(Dir.file("front.gltf"))->Pixel(int(middle.X), int(middle.Y));
  EXPECT_GT(Brightness(front), 150) << std::hex << front;
  EXPECT_NEAR(Brightness(back), Brightness(front), 6) << std::hex << back << " " << front;
}

TEST_F(StageDrawTest, AMirroredOneSidedSquareShowsItsFront)
{
  const std::vector<float> square{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  WriteGLTF(Dir.file("front.gltf"), square, {0, 1, 2, 0, 2, 3}, "\"name\":\"front\"");
  const int plain = TCoverage(*Show(Dir.file("front.gltf"))).Count();
  EXPECT_GT(plain, 1000);
  // Mirrored in X or Y its front still faces the camera; mirrored in all three it faces away.
  const struct {
    const char* Scale;
    bool Shows;
  } rows[] = {{"[-1,1,1]", true}, {"[1,-1,1]", true}, {"[-1,-1,-1]", false}, {"[1,1,-1]", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Scale);
    WriteGLTF(Dir.file("mirrored.gltf"), square, {0, 1, 2, 0, 2, 3}, "\"name\":\"front\"",
              std::string(",\"scale\":") + row.Scale);
    EXPECT_NEAR(TCoverage(*Show(Dir.file("mirrored.gltf"))).Count(), row.Shows ? plain : 0, plain / 20);
  }
}

TEST_F(StageDrawTest, ATGATextureShowsItsTopRowAtTheTopWhicheverWayItsRowsAreStored)
{
  for (const bool bottomUp : {true, false}) {
    SCOPED_TRACE(bottomUp ? "bottom-left origin" : "top-left origin");
    const std::string name = bottomUp ? "bottom" : "top";
    WriteTGA(Dir.file(name + ".tga"), bottomUp);
    WriteTexturedSquareOBJ(Dir.file(name + ".obj"), name + ".tga");
    const auto picture = Show(Dir.file(name + ".obj"));
    const TPoint3D upper = OnScreen({0, 0.6f, 1}), lower = OnScreen({0, -0.6f, 1});
    const TAlphaColor up = picture->Pixel(int(upper.X), int(upper.Y)), down = picture->Pixel(int(lower.X), int(lower.Y));
    EXPECT_GT(Red(up), 2 * Blue(up) + 40) << std::hex << up;
    EXPECT_GT(Blue(down), 2 * Red(down) + 40) << std::hex << down;
  }
}

TEST_F(StageDrawTest, AConcaveOBJFaceShowsItsOutline)
{
  // The L as one face from the end of an arm's inner edge, and the flat ring of 66 corners: as fans
  // they showed as a pentagon and a disk. Points a few pixels from every edge: those inside the
  // outline show the model, those outside (in the square the L leaves open, in the ring's hole)
  // the background.
  struct TRow {
    const char* File;
    std::vector<TPoint3D> Outline;
    float Margin;  // in the file's units: about three pixels
  };
  for (const TRow& row : {TRow{"l.obj", concavetest::L, 0.12f}, TRow{"ring.obj", concavetest::Ring(), 0.25f}}) {
    SCOPED_TRACE(row.File);
    std::ofstream file(Dir.file(row.File));
    for (const TPoint3D& p : row.Outline)
      file << Format("v %.9g %.9g %.9g\n", double(p.X), double(p.Y), double(p.Z));
    file << "f";
    for (size_t k = 1; k <= row.Outline.size(); ++k)
      file << " " << k;
    file << "\n";
    file.close();
    const auto picture = Show(Dir.file(row.File));
    const TCoverage model(*picture);
    ASSERT_GT(model.Count(), 500);
    // The distance of a point from the outline's nearest edge.
    const auto clearance = [&](float AX, float AY) {
      float nearest = 1e9f;
      for (size_t k = 0; k < row.Outline.size(); ++k) {
        const TPoint3D& a = row.Outline[k];
        const TPoint3D& b = row.Outline[(k + 1) % row.Outline.size()];
        const float dx = b.X - a.X, dy = b.Y - a.Y, length2 = dx * dx + dy * dy;
        const float t = length2 > 0 ? std::clamp(((AX - a.X) * dx + (AY - a.Y) * dy) / length2, 0.0f, 1.0f) : 0;
        nearest = std::min(nearest, std::hypot(AX - a.X - t * dx, AY - a.Y - t * dy));
      }
      return nearest;
    };
    int inside = 0, outside = 0, wrong = 0;
    for (float x = -2; x <= 2; x += 0.0625f)
      for (float y = -2; y <= 2; y += 0.0625f) {
        if (clearance(x, y) < row.Margin)
          continue;
        const bool in = concavetest::InsideOutline(row.Outline, x, y);
        const TPoint3D at = OnScreen({x, y, 0});
        if (at.X < 0 || at.Y < 0 || at.X >= Width || at.Y >= Height)
          continue;
        (in ? inside : outside) += 1;
        wrong += model.At(int(at.X), int(at.Y)) != in ? 1 : 0;
      }
    EXPECT_GT(inside, 200);
    EXPECT_GT(outside, 200);
    EXPECT_EQ(wrong, 0) << "of " << inside + outside << " points";
  }
}
