// Colours and transparency of model files as the model viewer shows them: imported into a package,
// put on the viewer's stage in a viewport and drawn through its forward renderer (opaque objects
// first, then the translucent ones with weighted blending), the picture grabbed. The files are
// Blender's (blender/make_looks.py) and small ones written here. (QV_TEST_PICTURES names a folder
// to keep the pictures in.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationEnvironment.h"
#include "GLTestSupport.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.Stage.h"
#include "lib/scene/Quelmar.Viewport.h"

namespace {

using gltest::GLTest;

[[maybe_unused]] ::testing::Environment* const GApplication =
    ::testing::AddGlobalTestEnvironment(new scenetest::TApplicationEnvironment("test_model_looks"));

constexpr int Width = 192, Height = 108;
const QRgb Background = qRgb(0x20, 0x30, 0x40);

std::string Fixture(const char* AName)
{
  return std::string(QV_LOOKS_FIXTURES) + "/" + AName;
}

// The pixels of the picture that are not the background.
std::vector<QPoint> Covered(const QImage& APicture)
{
  std::vector<QPoint> points;
  for (int y = 0; y < APicture.height(); ++y)
    for (int x = 0; x < APicture.width(); ++x)
      if (APicture.pixel(x, y) != Background)
        points.emplace_back(x, y);
  return points;
}

// The mean of a channel over the pixels of the picture in a box around a point.
struct TMean {
  double R = 0, G = 0, B = 0;
};
TMean MeanAround(const QImage& APicture, QPoint APoint, int ARadius = 2)
{
  TMean mean;
  int count = 0;
  for (int y = APoint.y() - ARadius; y <= APoint.y() + ARadius; ++y)
    for (int x = APoint.x() - ARadius; x <= APoint.x() + ARadius; ++x) {
      const QRgb pixel = APicture.pixel(x, y);
      mean.R += qRed(pixel), mean.G += qGreen(pixel), mean.B += qBlue(pixel);
      ++count;
    }
  mean.R /= count, mean.G /= count, mean.B /= count;
  return mean;
}

// The framework as start-up wires it for these readers, and a viewport with the viewer's stage.
class ModelLooksTest : public GLTest {
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    RegisterVaultrixClasses();
    RegisterMaterialClasses();
    SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
    RegisterOBJLoader();
    RegisterPLYLoader();
    RegisterGLTFLoader();
    RegisterFBXLoader();
    RegisterDAELoader();
    Viewport = TComponent::Create<TQuelmarViewport>(&Owner);
    Viewport->SetUseFixedFrameRate(false); // every grab renders
    Viewport->SetColor(0xFF203040);
    Viewport->SetSize(Width, Height);
    Stage = std::make_unique<TQuelmarModelStage>(&Owner, Viewport);
    Viewport->SetCamera(Stage->Camera());
    Viewport->SetUsingDesignCamera(false);
  }
  void TearDown() override
  {
    Owner.DestroyComponents();
    Vaultrix.reset();
    FreeLoaderRegistry();
    SetQuelmarMeshMaterialFactory(nullptr);
    UnregisterMaterialClasses();
    UnregisterVaultrixClasses();
    GLTest::TearDown();
  }

  // The file imported into a package of its own and shown as the model viewer shows it; the
  // picture grabbed from the viewport's widget.
  QImage Show(const std::string& APath)
  {
    if (Model)
      Model->Free();
    TQuelmarAssetsPackage* package = Vaultrix->AddEmptyPackage("looks" + std::to_string(++FPackages));
    Model = TComponent::Create<TQuelmarModel>(&Owner);
    Model->LoadFromDefinition(TQuelmarLoader::LoadUndefinedModelDefFromFile(package, APath));
    Stage->Show(*Model);
    Stage->Frame(Model->GetAbsoluteBoundingBox(), float(Width) / Height);
    TThread::ProcessQueue(); // the meshes' GPU buffers
    const QImage picture = Viewport->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (const char* folder = std::getenv("QV_TEST_PICTURES"))
      picture.save(QString::fromStdString(std::string(folder) + "/looks_" + std::filesystem::path(APath).filename().string() + ".png"));
    return picture;
  }

  TComponent Owner{nullptr};
  std::unique_ptr<TQuelmarVaultrix> Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarViewport* Viewport = nullptr;
  std::unique_ptr<TQuelmarModelStage> Stage;
  TQuelmarModel* Model = nullptr;
  qvtest::TempDir Dir;

private:
  int FPackages = 0;
};

} // namespace

// Blender's sphere whose vertices carry colours (red at the top, blue at the bottom, green towards
// +X) in a white material: every reader shows the colours, as the PLY does.
TEST_F(ModelLooksTest, VertexColoursShowFromEveryReader)
{
  for (const char* file : {"colour_sphere.ply", "colour_sphere.fbx", "colour_sphere.dae", "colour_sphere.gltf"}) {
    SCOPED_TRACE(file);
    const QImage picture = Show(Fixture(file));
    const std::vector<QPoint> sphere = Covered(picture);
    ASSERT_GT(sphere.size(), 1000u);
    int top = Height, bottom = 0, left = Width, right = 0;
    for (const QPoint& p : sphere) {
      top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
      left = std::min(left, p.x()), right = std::max(right, p.x());
    }
    const int centreX = (left + right) / 2, span = bottom - top;
    const TMean upper = MeanAround(picture, {centreX, top + span / 5});
    const TMean lower = MeanAround(picture, {centreX, bottom - span / 5});
    EXPECT_GT(upper.R, upper.B + 40) << "the top is red";
    EXPECT_GT(lower.B, lower.R + 40) << "the bottom is blue";
    // +X (the file's right) is green, -X not.
    const TMean rightSide = MeanAround(picture, {right - (right - left) / 6, (top + bottom) / 2});
    const TMean leftSide = MeanAround(picture, {left + (right - left) / 6, (top + bottom) / 2});
    EXPECT_GT(rightSide.G, leftSide.G + 30);
  }
}

// Blender's half-transparent green cube in front of an opaque red slab that is wider than the cube:
// through the cube the slab shows, blended with the green; beside the cube it shows red. (The glTF
// file makes the cube double-sided: its back faces cover the slab a second time.)
TEST_F(ModelLooksTest, AHalfTransparentMaterialShowsWhatIsBehindIt)
{
  for (const char* file : {"glass_cube.obj", "glass_cube.fbx", "glass_cube.dae", "glass_cube.gltf"}) {
    SCOPED_TRACE(file);
    const QImage picture = Show(Fixture(file));
    const std::vector<QPoint> covered = Covered(picture);
    ASSERT_GT(covered.size(), 1000u);
    int left = Width, right = 0;
    for (const QPoint& p : covered)
      left = std::min(left, p.x()), right = std::max(right, p.x());
    // The slab's middle height at the picture's centre row; the cube covers the middle half of the
    // slab's width.
    const int row = Height / 2, centre = (left + right) / 2;
    const TMean through = MeanAround(picture, {centre, row});
    const TMean beside = MeanAround(picture, {left + (right - left) / 16, row}, 1);
    EXPECT_GT(beside.R, beside.G + 60) << "the slab beside the cube";
    EXPECT_GT(through.R, 30) << "the slab through the cube";
    EXPECT_GT(through.G, 50) << "the cube's green over it";
    EXPECT_LT(through.R, beside.R - 20) << "blended, not the bare slab";
  }
}

// Two quads written here: an opaque red one and, nearer the eye, a half-transparent green one
// that covers its right half, in either order in the file.
TEST_F(ModelLooksTest, AHalfTransparentQuadBlendsOverTheOpaqueQuadBehindIt)
{
  std::ofstream(Dir.file("quads.mtl")) << "newmtl Red\nKd 1 0 0\nnewmtl Glass\nKd 0 1 0\nd 0.5\n";
  const std::string red = "usemtl Red\nf 1 2 3 4\n", glass = "usemtl Glass\nf 5 6 7 8\n";
  const std::string points = "mtllib quads.mtl\nv -2 -1 0\nv 1 -1 0\nv 1 1 0\nv -2 1 0\n"
                             "v 0 -1 0.5\nv 2 -1 0.5\nv 2 1 0.5\nv 0 1 0.5\n";
  std::ofstream(Dir.file("red_first.obj")) << points << red << glass;
  std::ofstream(Dir.file("glass_first.obj")) << points << glass << red;
  std::ofstream(Dir.file("opaque.mtl")) << "newmtl Red\nKd 1 0 0\nnewmtl Glass\nKd 0 1 0\n";
  std::ofstream(Dir.file("opaque.obj")) << "mtllib opaque.mtl\n" << points.substr(points.find('\n') + 1) << red << glass;
  const QImage opaque = Show(Dir.file("opaque.obj"));
  // The quads span x = -2 .. 2 across the covered pixels: the red one alone at x = -1.4, both at
  // 0.4, the green one alone at 1.5.
  int left = Width, right = 0;
  for (const QPoint& p : Covered(opaque))
    left = std::min(left, p.x()), right = std::max(right, p.x());
  const auto at = [&](double AX) { return QPoint(left + int((AX + 2) / 4 * (right - left)), Height / 2); };
  const QPoint onlyRed = at(-1.4), overlap = at(0.4), onlyGlass = at(1.5);
  // Drawn opaque, the green quad hides the red one where they overlap.
  EXPECT_LT(MeanAround(opaque, overlap).R, 20);
  const TMean solidGreen = MeanAround(opaque, overlap);
  QImage first;
  for (const char* file : {"red_first.obj", "glass_first.obj"}) {
    SCOPED_TRACE(file);
    const QImage picture = Show(Dir.file(file));
    const TMean red = MeanAround(picture, onlyRed), both = MeanAround(picture, overlap),
                glassOnly = MeanAround(picture, onlyGlass);
    EXPECT_GT(red.R, 100);
    EXPECT_LT(red.G, 20);
    // Half of the red quad shows through the green one, and half of the background beside it.
    EXPECT_NEAR(both.R, red.R / 2, 12);
    EXPECT_GT(both.G, 60);
    EXPECT_LT(both.G, solidGreen.G - 40);
    EXPECT_NEAR(glassOnly.B, qBlue(Background) / 2.0, 6);
    EXPECT_NEAR(glassOnly.G - qGreen(Background) / 2.0, both.G, 6);
    // The same picture whichever quad the file gives first.
    if (first.isNull()) {
      first = picture;
    } else {
      int differing = 0;
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          differing += std::abs(qGreen(picture.pixel(x, y)) - qGreen(first.pixel(x, y))) > 2 ||
                               std::abs(qRed(picture.pixel(x, y)) - qRed(first.pixel(x, y))) > 2
                           ? 1
                           : 0;
      EXPECT_EQ(differing, 0);
    }
  }
}

// Every face of Blender's half-transparent cube shows: it covers what the same cube covers opaque.
TEST_F(ModelLooksTest, AHalfTransparentOBJCubeShowsEveryFace)
{
  const std::string obj = Fixture("glass_cube.obj");
  std::filesystem::copy_file(obj, Dir.file("glass_cube.obj"));
  std::ifstream library(Fixture("glass_cube.mtl"));
  std::string text((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  std::ofstream(Dir.file("glass_cube.mtl")) << text.replace(text.find("d 0.5"), 5, "d 1.0");
  const std::vector<QPoint> opaque = Covered(Show(Dir.file("glass_cube.obj")));
  const std::vector<QPoint> glass = Covered(Show(obj));
  EXPECT_GT(glass.size(), 2000u);
  // The same outline, edge pixels aside.
  EXPECT_NEAR(double(glass.size()), double(opaque.size()), opaque.size() / 50.0);
}

// A triangle facing the eye with the square at its right-angled corner cut out, the cut-out
// drawn as two triangles along the outline from that corner, which the file gives first: the
// corner's point is in no triangle that faces a way, and the triangles of no area that the split
// keeps lie among the lit ones. It shows lit as the whole triangle does, the square open.
TEST_F(ModelLooksTest, AFaceWithACornerCutOutAlongItsOutlineShowsLitWithTheCornerOpen)
{
  // The outline's corners (x, y), running counter-clockwise.
  const double corners[][2] = {{2, 2}, {1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}, {2, 2}, {-4, 2}, {2, -4}};
  std::ofstream cut(Dir.file("cut_out.obj")), whole(Dir.file("whole.obj"));
  for (const auto& p : corners)
    cut << "v " << p[0] << " " << p[1] << " 0\n";
  cut << "f 1 2 3 4 5 6 7 8 9\n";
  whole << "v 2 2 0\nv -4 2 0\nv 2 -4 0\nf 1 2 3\n";
  cut.close(), whole.close();
  const QImage wholePicture = Show(Dir.file("whole.obj"));
  const std::vector<QPoint> wholeCovered = Covered(wholePicture);
  const QImage cutPicture = Show(Dir.file("cut_out.obj"));
  const std::vector<QPoint> cutCovered = Covered(cutPicture);
  ASSERT_GT(wholeCovered.size(), 1000u);
  // The square is 1/18 of the triangle (seen at a slant, a little more or less).
  const double open = 1 - double(cutCovered.size()) / double(wholeCovered.size());
  EXPECT_GT(open, 0.02);
  EXPECT_LT(open, 0.12);
  // Lit as the whole triangle, every pixel it covers.
  const QRgb lit = wholePicture.pixel(wholeCovered[wholeCovered.size() / 2]);
  int dark = 0;
  for (const QPoint& p : cutCovered)
    dark += qGray(cutPicture.pixel(p)) < qGray(lit) / 2 ? 1 : 0;
  EXPECT_EQ(dark, 0);
}
