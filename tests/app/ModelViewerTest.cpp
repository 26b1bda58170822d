// The model viewer: its mouse navigation over the stage's pivot and camera, and the viewer in the
// package browser on the shared GL context (Qt's offscreen platform): a model asset clicked in the
// package tree shows, the mouse turns and zooms the view, the 3D tools edit the drawn model, and
// every preview frees the model the viewer loaded, and the animation of another file joins the shown
// model and plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "AppTestSupport.h"
#include "app/Quelmar.UI.Control3DTools.h"
#include "app/Quelmar.UI.ModelViewer.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "common/TestSupport.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/loaders/GLTFRigFixture.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "lib/scene/Quelmar.Viewport.Stage.h"
#include "platform/Controls3D.h"
#include "platform/SysUtils.h"
#include "platform/Threading.h"

namespace {

class ModelViewerNavigation : public ::testing::Test {
protected:
  ModelViewerNavigation()
  {
    Camera->SetParent(Pivot);
    Camera->Position().SetPoint({0, 0, -10});
    Camera->SetTarget(Pivot);
  }

  TComponent Owner{nullptr};
  TDummy* Pivot = TComponent::Create<TDummy>(&Owner);
  TCamera* Camera = TComponent::Create<TCamera>(Pivot);
  TModelViewerNavigation Navigation{*Pivot, *Camera};
};

} // namespace

TEST_F(ModelViewerNavigation, ALeftDragTurnsThePivotOneDegreePerPixel)
{
  Navigation.MouseDown({100, 50});
  EXPECT_TRUE(Navigation.Moving());
  EXPECT_TRUE(Navigation.MouseMove(true, {130, 80}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 30);
  EXPECT_TRUE(Navigation.MouseMove(true, {110, 0}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 10);
  // Vertical movement alone turns nothing.
  EXPECT_FALSE(Navigation.MouseMove(true, {110, 200}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 10);
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().X(), 0);

  // The camera goes round with the pivot and keeps looking at it: after a quarter turn it looks
  // along the scene's X axis instead of Z.
  Navigation.MouseMove(true, {190, 200});
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 90);
  const TPoint3D eye = Camera->AbsolutePosition();
  EXPECT_NEAR(std::abs(eye.X), 10, 1e-4);
  EXPECT_NEAR(eye.Z, 0, 1e-4);

  Navigation.MouseUp();
  EXPECT_FALSE(Navigation.Moving());
  EXPECT_FALSE(Navigation.MouseMove(true, {400, 200}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 90);
}

TEST_F(ModelViewerNavigation, OtherButtonsTurnNothingButFollowTheMouse)
{
  Navigation.MouseDown({0, 0});
  EXPECT_FALSE(Navigation.MouseMove(false, {50, 20}));
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 0);
  EXPECT_EQ(Navigation.Latest(), TPointF(50, 20));
  // A left drag that follows counts from where the mouse was last seen.
  Navigation.MouseMove(true, {55, 20});
  EXPECT_FLOAT_EQ(Pivot->RotationAngle().Y(), 5);
}

TEST_F(ModelViewerNavigation, EachWheelNotchMovesTheCameraHalfAUnit)
{
  struct TRow {
    int Delta;
    float Z;
  };
  // Whatever the size of the delta, one event is one step; a sideways scroll (0) is none.
  for (const TRow& row : {TRow{120, -9.5f}, TRow{1, -9.0f}, TRow{-480, -9.5f}, TRow{-1, -10.0f}, TRow{0, -10.0f}}) {
    SCOPED_TRACE(row.Delta);
    EXPECT_EQ(Navigation.MouseWheel(row.Delta), row.Delta != 0);
    EXPECT_FLOAT_EQ(Camera->Position().Z(), row.Z);
  }
  // Towards the pivot the camera stops half a unit before it (unless told how near it may come),
  // never passing through.
  for (int i = 0; i < 40; ++i)
    Navigation.MouseWheel(120);
  EXPECT_FLOAT_EQ(Camera->Position().Z(), -TModelViewerNavigation::DefaultNearestDistance);
  EXPECT_FALSE(Navigation.MouseWheel(120));
  EXPECT_TRUE(Navigation.MouseWheel(-120));
  EXPECT_FLOAT_EQ(Camera->Position().Z(), -1);
  Navigation.SetNearestDistance(3);
  for (int i = 0; i < 40; ++i)
    Navigation.MouseWheel(120);
  EXPECT_FLOAT_EQ(Camera->Position().Z(), -3);
}

// ---------------------------------------------------------------------------------------- the viewer

namespace {

using namespace apptest;

// A 2 x 2 x 2 cube in an orange material, every face in both windings (so no face culling hides
// it, whichever way the reader turns them).
void WriteCube(qvtest::TempDir& ADir)
{
  WriteFile(ADir.file("in/crate.mtl"), "newmtl paint\r\nKd 1 0.5 0\r\nKa 0.2 0.1 0\r\nKs 0 0 0\r\n");
  std::string obj = "mtllib crate.mtl\r\n";
  for (int i = 0; i < 8; ++i)
    obj += Format("v %d %d %d\r\n", int64_t(i & 1 ? 1 : -1), int64_t(i & 2 ? 1 : -1), int64_t(i & 4 ? 1 : -1));
  obj += "vn -1 0 0\r\nvn 1 0 0\r\nvn 0 -1 0\r\nvn 0 1 0\r\nvn 0 0 -1\r\nvn 0 0 1\r\nusemtl paint\r\n";
  // The four corners of each face (1-based), and its normal.
  const int faces[6][5] = {{1, 3, 7, 5, 1}, {2, 6, 8, 4, 2}, {1, 5, 6, 2, 3},
                           {3, 4, 8, 7, 4}, {1, 2, 4, 3, 5}, {5, 7, 8, 6, 6}};
  for (const auto& f : faces) {
    obj += Format("f %d//%d %d//%d %d//%d %d//%d\r\n", int64_t(f[0]), int64_t(f[4]), int64_t(f[1]), int64_t(f[4]),
                  int64_t(f[2]), int64_t(f[4]), int64_t(f[3]), int64_t(f[4]));
    obj += Format("f %d//%d %d//%d %d//%d %d//%d\r\n", int64_t(f[3]), int64_t(f[4]), int64_t(f[2]), int64_t(f[4]),
                  int64_t(f[1]), int64_t(f[4]), int64_t(f[0]), int64_t(f[4]));
  }
  WriteFile(ADir.file("in/crate.obj"), obj);
}

// The package browser with a package holding the imported cube, the cube's asset clicked in the
// package tree: the model viewer shows it.
class ModelViewerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    WriteCube(Temp);
    Package = Manager->LoadPackageFromFile(Temp.file("package.zip"));
    Asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/crate.obj")));
    ASSERT_NE(Asset, nullptr);
    ASSERT_NE(Asset->Model(), nullptr);
    Frame.SetPackage(Package);
    Frame.resize(1024, 640); // the main window's default size
    Frame.show();
    ClickAsset(Asset);
    Viewer = Frame.ModelViewer();
    ASSERT_NE(Viewer, nullptr);
    ASSERT_EQ(Frame.VisibleViewer(), TVaultrixFrame::TViewer::Model);
    // Every paint draws a frame, so a grab shows the scene as it is now.
    Viewer->Viewport()->SetUseFixedFrameRate(false);
    QCoreApplication::processEvents(); // the layout gives the view its size
  }

  void ClickAsset(TQuelmarAsset* AAsset)
  {
    QTreeWidget* tree = Frame.PackageTreeView();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if (TVaultrixFrame::TagObject(*it) == AAsset) {
        tree->setCurrentItem(*it);
        emit tree->itemClicked(*it, 0);
        return;
      }
    FAIL() << "no item for the asset";
  }

  // A model file written into the import folder, imported into the package and clicked in the
  // package tree: the viewer shows it. Its asset, or none when the import made none.
  TQuelmarModelAsset* ShowFile(const std::string& AName, const std::string& AText)
  {
    WriteFile(Temp.file("in/" + AName), AText);
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/" + AName)));
    EXPECT_NE(asset, nullptr);
    if (!asset)
      return nullptr;
    Frame.SetPackage(Package);
    ClickAsset(asset);
    return asset;
  }

  QImage Grab()
  {
    TThread::ProcessQueue(); // GPU buffers made on the main thread's queue
    return Viewer->Viewport()->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  }

  // The pixels where two pictures differ (by more than ATolerance in a channel).
  static int Differing(const QImage& A, const QImage& B, int ATolerance = 0)
  {
    EXPECT_EQ(A.size(), B.size());
    int count = 0;
    for (int y = 0; y < std::min(A.height(), B.height()); ++y)
      for (int x = 0; x < std::min(A.width(), B.width()); ++x) {
        const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
        count += std::abs(qRed(a) - qRed(b)) > ATolerance || std::abs(qGreen(a) - qGreen(b)) > ATolerance ||
                 std::abs(qBlue(a) - qBlue(b)) > ATolerance;
      }
    return count;
  }

  // The model's pixels in a row, and the rows it covers (ModelPixels has made the empty stage).
  int RowPixels(const QImage& AWithModel, int AY) const
  {
    int count = 0;
    for (int x = 0; x < std::min(AWithModel.width(), Empty.width()); ++x)
      count += AWithModel.pixel(x, AY) != Empty.pixel(x, AY);
    return count;
  }
  int ModelRows(const QImage& AWithModel)
  {
    ModelPixels(AWithModel);
    int rows = 0;
    for (int y = 0; y < std::min(AWithModel.height(), Empty.height()); ++y)
      rows += RowPixels(AWithModel, y) > 0;
    return rows;
  }
  int ModelColumns(const QImage& AWithModel)
  {
    ModelPixels(AWithModel);
    int columns = 0;
    for (int x = 0; x < std::min(AWithModel.width(), Empty.width()); ++x) {
      bool covered = false;
      for (int y = 0; y < std::min(AWithModel.height(), Empty.height()) && !covered; ++y)
        covered = AWithModel.pixel(x, y) != Empty.pixel(x, y);
      columns += covered;
    }
    return columns;
  }

  // A point of the model's file as the scene places it: through the fitting of the mesh that
  // holds the geometry (a file's faces hang below its first mesh) and the model's placement.
  static TPoint3D FittedPoint(TQuelmarModel& AModel, const TPoint3D& APoint)
  {
    std::vector<TQuelmarMesh*> meshes = AModel.Meshes();
    for (size_t i = 0; i < meshes.size(); ++i) {
      TQuelmarMesh* mesh = meshes[i];
      if (mesh->GeometryVertices().Length() > 0)
        return (TVector3D(APoint, 1) * (mesh->GetMeshMatrix() * mesh->AbsoluteMatrix())).ToPoint3D();
      const std::vector<TQuelmarMesh*> below = mesh->Meshes();
      meshes.insert(meshes.end(), below.begin(), below.end());
    }
    ADD_FAILURE() << "no mesh with geometry";
    return {};
  }

  // The picture with the model and one of the same stage without it: the pixels the model covers.
  int ModelPixels(const QImage& AWithModel)
  {
    if (Empty.isNull()) {
      TQuelmarModel* model = Viewer->GetModel();
      model->SetVisible(false);
      Empty = Grab();
      model->SetVisible(true);
    }
    return Differing(AWithModel, Empty);
  }

  // The mean column of the pixels the model covers (ModelPixels has made the empty stage).
  double ModelColumn(const QImage& AWithModel) const
  {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < std::min(AWithModel.height(), Empty.height()); ++y)
      for (int x = 0; x < std::min(AWithModel.width(), Empty.width()); ++x)
        if (AWithModel.pixel(x, y) != Empty.pixel(x, y)) {
          sum += x;
          ++count;
        }
    return count ? sum / count : -1;
  }

  void Drag(TMouseButton AButton, TShiftFlag AHeld, float AFromX, float AToX)
  {
    TQuelmarViewport* viewport = Viewer->Viewport();
    viewport->HandleMouseDown(AButton, TShiftState({AHeld}), AFromX, 100);
    viewport->HandleMouseMove(TShiftState({AHeld}), (AFromX + AToX) / 2, 100);
    viewport->HandleMouseMove(TShiftState({AHeld}), AToX, 100);
    viewport->HandleMouseUp(AButton, TShiftState(), AToX, 100);
  }

  qvtest::TempDir Temp;
  TScriptedUI UI;
  std::unique_ptr<TQuelmarVaultrix> Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* Package = nullptr;
  TQuelmarModelAsset* Asset = nullptr;
  TVaultrixFrame Frame{UI, nullptr};
  TModelViewerFrame* Viewer = nullptr;
  QImage Empty;
};

} // namespace

TEST_F(ModelViewerTest, TheSelectedModelShowsLitInTheMiddleOfTheView)
{
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->ModelDef(), Asset->Model());
  EXPECT_EQ(model->WrapMode(), TMeshWrapMode::Fit);
  EXPECT_EQ(Viewer->CurrentPackage(), Package);
  EXPECT_EQ(Viewer->CurrentVaultrix(), Manager.get());
  EXPECT_EQ(Viewer->Tools()->ActiveControl(), model);
  // The view is drawn through the camera the mouse moves.
  EXPECT_EQ(Viewer->Viewport()->CurrentCamera(), Viewer->Camera());

  const QImage picture = Grab();
  ASSERT_GT(picture.width(), 100);
  EXPECT_GT(ModelPixels(picture), 400);
  // Against the same stage without the model: the corners are the same, the middle is the model.
  const int w = picture.width(), h = picture.height();
  for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
    EXPECT_EQ(picture.pixel(p), Empty.pixel(p)) << p.x() << "," << p.y();
  const QPoint middle(w / 2, h / 2);
  EXPECT_NE(picture.pixel(middle), Empty.pixel(middle));
  // The cube stands on the floor seen from above, its top lit by the light overhead: the brightest
  // of its pixels is orange, more red than green than blue.
  QRgb top = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (picture.pixel(x, y) != Empty.pixel(x, y) && qRed(picture.pixel(x, y)) > qRed(top))
        top = picture.pixel(x, y);
  EXPECT_GT(qRed(top), 100);
  EXPECT_GT(qRed(top), qGreen(top));
  EXPECT_GT(qGreen(top), qBlue(top));
  EXPECT_TRUE(UI.Messages.empty());
}

// The X3D files Blender wrote (tests/lib/loaders/x3d/blender) show as the same scenes Blender wrote
// as OBJ in the same axes: the same pixels covered, the same way round (the mirrored pair, whose
// second object is a USE of the first, shows both).
TEST_F(ModelViewerTest, BlendersX3DFilesShowAsTheirOBJTwins)
{
  const std::string folder = std::string(std::getenv("QV_TEST_DATA")) + "/../lib/loaders/x3d/blender/";
  // The pixels the asset's model covers on the stage.
  auto coverage = [&](const std::string& AFile) {
    std::filesystem::copy_file(folder + AFile, Temp.file("in/" + AFile));
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/" + AFile)));
    EXPECT_NE(asset, nullptr);
    if (!asset || !asset->Model())
      return QImage();
    Frame.UpdatePackageView(Package);
    ClickAsset(asset);
    EXPECT_EQ(Viewer->GetModel()->ModelDef(), asset->Model());
    Empty = QImage();
    // Fitted, as the viewer shows every model: a tree of meshes moved and scaled by their parents
    // is fitted as a whole, so it covers what the flat OBJ file covers.
    EXPECT_EQ(Viewer->GetModel()->WrapMode(), TMeshWrapMode::Fit);
    // The first frame makes the model's GPU buffers; the picture is the frame after it.
    Grab();
    QCoreApplication::processEvents();
    const QImage picture = Grab();
    EXPECT_GT(ModelPixels(picture), 400) << AFile;
    QImage mask(picture.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        mask.setPixel(x, y, picture.pixel(x, y) != Empty.pixel(x, y) ? 0xFFFFFFFF : 0xFF000000);
    return mask;
  };
  for (const std::string name : {"cube", "hierarchy", "pair"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(folder + name + ".mtl", Temp.file("in/" + name + ".mtl"));
    const QImage x3d = coverage(name + ".x3d");
    const QImage obj = coverage(name + ".obj");
    ASSERT_FALSE(x3d.isNull() || obj.isNull());
    ASSERT_EQ(x3d.size(), obj.size());
    int both = 0, either = 0;
    double x3dRow = 0, objRow = 0, x3dColumn = 0, objColumn = 0;
    for (int y = 0; y < x3d.height(); ++y)
      for (int x = 0; x < x3d.width(); ++x) {
        const bool a = qGray(x3d.pixel(x, y)) > 0, b = qGray(obj.pixel(x, y)) > 0;
        both += a && b;
        either += a || b;
        if (a) {
          x3dRow += y;
          x3dColumn += x;
        }
        if (b) {
          objRow += y;
          objColumn += x;
        }
      }
    ASSERT_GT(both, 400);
    // Nearly every covered pixel is covered by both (the edges may differ by a pixel), and the
    // pictures' centres agree: not turned, not mirrored.
    EXPECT_GT(double(both) / either, 0.9);
    int x3dCovered = 0, objCovered = 0;
    for (int y = 0; y < x3d.height(); ++y)
      for (int x = 0; x < x3d.width(); ++x) {
        x3dCovered += qGray(x3d.pixel(x, y)) > 0;
        objCovered += qGray(obj.pixel(x, y)) > 0;
      }
    EXPECT_NEAR(x3dRow / x3dCovered, objRow / objCovered, 3.0);
    EXPECT_NEAR(x3dColumn / x3dCovered, objColumn / objCovered, 3.0);
  }
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(ModelViewerTest, ALeftDragOrbitsAndTheModelStaysInView)
{
  const QImage before = Grab();
  const int covered = ModelPixels(before);
  Drag(TMouseButton::mbLeft, TShiftFlag::ssLeft, 100, 130);
  EXPECT_FLOAT_EQ(Viewer->CameraDummy()->RotationAngle().Y(), 30);
  const QImage after = Grab();
  EXPECT_GT(Differing(before, after), 50);
  // Turned, the cube shows an edge towards the camera: it covers more, still in the middle.
  EXPECT_GT(ModelPixels(after), covered);
  EXPECT_NE(after.pixel(after.width() / 2, after.height() / 2), after.pixel(0, 0));

  // The right button turns nothing.
  Drag(TMouseButton::mbRight, TShiftFlag::ssRight, 130, 300);
  EXPECT_FLOAT_EQ(Viewer->CameraDummy()->RotationAngle().Y(), 30);
  EXPECT_EQ(Differing(after, Grab()), 0);
}

TEST_F(ModelViewerTest, TheWheelZoomsHalfAUnitPerNotchAndStopsBeforeTheModel)
{
  const float framed = Viewer->Camera()->Position().Z();
  const int far = ModelPixels(Grab());
  for (int notch = 0; notch < 6; ++notch)
    Viewer->Viewport()->HandleMouseWheel(TShiftState(), 120);
  EXPECT_FLOAT_EQ(Viewer->Camera()->Position().Z(), framed + 3);
  const int near = ModelPixels(Grab());
  EXPECT_GT(near, far * 3 / 2);
  for (int notch = 0; notch < 6; ++notch)
    Viewer->Viewport()->HandleMouseWheel(TShiftState(), -120);
  EXPECT_FLOAT_EQ(Viewer->Camera()->Position().Z(), framed);
  EXPECT_EQ(ModelPixels(Grab()), far);

  // However far the wheel turns, the camera stops before its near plane reaches the model: the
  // model still fills the middle of the view.
  for (int notch = 0; notch < 100; ++notch)
    Viewer->Viewport()->HandleMouseWheel(TShiftState(), 120);
  const float nearest = Viewer->Navigation().NearestDistance();
  EXPECT_FLOAT_EQ(Viewer->Camera()->Position().Z(), -nearest);
  const TBoundingBox box = Viewer->GetModel()->GetAbsoluteBoundingBox();
  EXPECT_GT(nearest, TPoint3D(box.Width(), box.Height(), box.Depth()).Length() / 2 + TQuelmarModelStage::NearPlane - 1e-3f);
  const QImage closest = Grab();
  EXPECT_NE(closest.pixel(closest.width() / 2, closest.height() / 2), Empty.pixel(closest.width() / 2, closest.height() / 2));
}

TEST_F(ModelViewerTest, EveryPreviewStartsFramedFromTheFrontWhateverTheViewBefore)
{
  const float framed = Viewer->Camera()->Position().Z();
  const TPoint3D pivot = Viewer->CameraDummy()->Position().Point();
  // The pivot stands at the centre of the model (which stands on the floor).
  const TBoundingBox box = Viewer->GetModel()->GetAbsoluteBoundingBox();
  EXPECT_NEAR(pivot.Y, (box.Top + box.Bottom) / 2, 1e-4);
  EXPECT_NEAR(box.Bottom, 0, 1e-4);
  const QImage first = Grab();
  // About half of the view's height, or of its width when the view is narrower than high.
  const double fill = std::max(double(ModelRows(first)) / first.height(), double(ModelColumns(first)) / first.width());
  EXPECT_GT(fill, 0.4);
  EXPECT_LT(fill, 0.8);

  for (int notch = 0; notch < 5; ++notch)
    Viewer->Viewport()->HandleMouseWheel(TShiftState(), 120);
  Drag(TMouseButton::mbLeft, TShiftFlag::ssLeft, 100, 160);
  ClickAsset(Asset); // the next preview
  EXPECT_FLOAT_EQ(Viewer->Camera()->Position().Z(), framed);
  EXPECT_FLOAT_EQ(Viewer->CameraDummy()->RotationAngle().Y(), 0);
  EXPECT_EQ(Differing(first, Grab()), 0);
}

TEST_F(ModelViewerTest, AModelFileWithItsTopAtPlusYShowsUprightAndTheToolsShowItsOwnPlacement)
{
  // A pyramid with its apex at +Y, as exporters write it.
  ASSERT_NE(ShowFile("pyramid.obj", "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\nv 0 2 0\n"
                                    "f 1 2 3\nf 1 3 4\nf 4 3 5\nf 3 2 5\nf 2 1 5\nf 1 4 5\n"),
            nullptr);
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  // The tools show the model as its file places it: nothing turned.
  EXPECT_EQ(model->RotationAngle().Point(), TPoint3D(0, 0, 0));
  for (int axis = 0; axis < 3; ++axis)
    EXPECT_EQ(Viewer->Tools()->RotationBox(axis)->value(), 0) << axis;

  const QImage picture = Grab();
  // Where the viewport puts the apex and the base's middle (through the camera in use, as
  // picking does) is where the picture shows them: the apex above.
  const TPoint3D apex = model->LocalToAbsolute3D({0, 2, 0}), base = model->LocalToAbsolute3D({0, 0, 0});
  EXPECT_LT(apex.Y, base.Y); // the scene's Y points down
  TQuelmarViewport* viewport = Viewer->Viewport();
  const TPointF apexOnScreen = viewport->WorldToScreen(FittedPoint(*model, {0, 1.9f, 0}));
  const TPointF baseOnScreen = viewport->WorldToScreen(FittedPoint(*model, {0, 0.1f, 0.9f}));
  EXPECT_LT(apexOnScreen.Y, baseOnScreen.Y - picture.height() / 5);
  ModelPixels(picture);
  for (const TPointF& p : {apexOnScreen, baseOnScreen})
    EXPECT_NE(picture.pixel(int(p.X), int(p.Y)), Empty.pixel(int(p.X), int(p.Y))) << p.X << "," << p.Y;
  // Its rows grow from a point at the top to the broad base at the bottom.
  int top = -1, bottom = -1;
  for (int y = 0; y < picture.height(); ++y)
    if (RowPixels(picture, y) > 0) {
      top = top < 0 ? y : top;
      bottom = y;
    }
  ASSERT_GE(top, 0);
  EXPECT_LT(RowPixels(picture, top + (bottom - top) / 8), RowPixels(picture, bottom - (bottom - top) / 8) / 3);
}

TEST_F(ModelViewerTest, TheComputeButtonsAndTheNormalsBoxChangeWhatIsShown)
{
  // A box without normals, shown flat; smoothed, its faces shade across; flat again.
  WriteFile(Temp.file("in/box.obj"), "v -1 -1 -1\nv 1 -1 -1\nv -1 1 -1\nv 1 1 -1\nv -1 -1 1\nv 1 -1 1\nv -1 1 1\n"
                                     "v 1 1 1\ng box\nf 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\n"
                                     "f 2 4 8 6\n");
  auto* box = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/box.obj")));
  ASSERT_NE(box, nullptr);
  Frame.SetPackage(Package);
  ClickAsset(box);
  Drag(TMouseButton::mbLeft, TShiftFlag::ssLeft, 100, 130); // three faces in view
  TQuelmarControl3DToolsFrame* tools = Viewer->Tools();
  const QImage flat = Grab();
  tools->CalcSmoothNormalsButton()->click();
  const QImage smooth = Grab();
  EXPECT_GT(Differing(flat, smooth, 8), 200);
  tools->CalcFaceNormalsButton()->click();
  EXPECT_EQ(Differing(flat, Grab(), 8), 0);

  // The normals show as lines a tenth of the box's size long (its diagonal of 2 * sqrt(3)).
  TQuelmarModel* model = Viewer->GetModel();
  tools->NormalsBox()->setChecked(true);
  EXPECT_TRUE(model->ShowNormals());
  EXPECT_NEAR(model->NormalsLength(), 2 * std::sqrt(3.0f) / 10, 1e-5f);
  const QImage withNormals = Grab();
  int red = 0;
  for (int y = 0; y < withNormals.height(); ++y)
    for (int x = 0; x < withNormals.width(); ++x) {
      const QRgb p = withNormals.pixel(x, y);
      red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60 ? 1 : 0;
    }
  EXPECT_GT(red, 100);
  tools->NormalsBox()->setChecked(false);
  EXPECT_EQ(Differing(flat, Grab(), 8), 0);
}

TEST_F(ModelViewerTest, ToolEditsReachTheDrawnModel)
{
  TQuelmarControl3DToolsFrame* tools = Viewer->Tools();
  TQuelmarModel* model = Viewer->GetModel();
  const QImage before = Grab();
  const int covered = ModelPixels(before);

  // Half the size covers about a quarter of the pixels (a cube twice the size would pass the edges
  // of the view, which shows the framed model large).
  for (int axis = 0; axis < 3; ++axis)
    tools->ScaleBox(axis)->setValue(0.5);
  EXPECT_EQ(model->Scale().Point(), TPoint3D(0.5f, 0.5f, 0.5f));
  // "Adjust" puts the shrunk cube onto the floor: its lowest point at Y = 0.
  EXPECT_NEAR(model->GetAbsoluteBoundingBox().Bottom, 0, 1e-4);
  const QImage scaled = Grab();
  EXPECT_LT(ModelPixels(scaled), covered / 2);
  EXPECT_GT(ModelPixels(scaled), covered / 8);

  tools->RotationBox(1)->setValue(45);
  const QImage turned = Grab();
  EXPECT_GT(Differing(scaled, turned), 50);

  // In the model's units (the stage holds a fitted model four units wide): a step to the side.
  tools->PositionBox(0)->setValue(-0.3);
  EXPECT_FLOAT_EQ(model->Position().X(), -0.3f);
  const QImage moved = Grab();
  EXPECT_GT(Differing(turned, moved), 50);

  tools->WireframeBox()->setChecked(true);
  EXPECT_TRUE(model->Wireframe());
  EXPECT_GT(Differing(moved, Grab()), 0);
  tools->WrapModeSelect()->setCurrentIndex(0); // Original: the cube at its size of 2
  EXPECT_EQ(model->WrapMode(), TMeshWrapMode::Original);
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(ModelViewerTest, EachPreviewFreesTheModelTheViewerLoaded)
{
  TQuelmarViewport* viewport = Viewer->Viewport();
  auto models = [&] {
    int count = 0;
    for (int i = 0; i < viewport->ComponentCount(); ++i)
      count += dynamic_cast<TQuelmarModel*>(viewport->Components(i)) != nullptr;
    return count;
  };
  EXPECT_EQ(models(), 1);
  ClickAsset(Asset); // again: the first goes
  EXPECT_EQ(models(), 1);
  EXPECT_NE(Viewer->GetModel(), nullptr);

  // Another preview clears the viewer.
  WriteFile(Temp.file("in/notes.txt"), "hello");
  TQuelmarAsset* notes = Package->AddAssetFromFile(Temp.file("in/notes.txt"));
  Frame.SetPackage(Package);
  ClickAsset(notes);
  EXPECT_EQ(Frame.VisibleViewer(), TVaultrixFrame::TViewer::Text);
  EXPECT_EQ(models(), 0);
  EXPECT_EQ(Viewer->GetModel(), nullptr);
  EXPECT_EQ(Viewer->Tools()->ActiveControl(), nullptr);
  EXPECT_EQ(Viewer->CurrentPackage(), nullptr);

  // No asset: the view stays empty.
  Viewer->LoadModel(static_cast<TQuelmarModelAsset*>(nullptr), true);
  EXPECT_EQ(Viewer->GetModel(), nullptr);

  // A model given by its caller stays the caller's.
  TComponent owner(nullptr);
  TQuelmarModel* own = TQuelmarModel::LoadNewModelFromDef(&owner, Asset->Model());
  own->SetParent(viewport);
  Viewer->LinkToModel(own);
  EXPECT_EQ(Viewer->Tools()->ActiveControl(), own);
  Viewer->LoadModel(Asset, true);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_NE(Viewer->GetModel(), own);
  EXPECT_EQ(models(), 1);
}

TEST_F(ModelViewerTest, TheModelFileEntryShowsItsModel)
{
  Viewer->Clear();
  QTreeWidget* tree = Frame.ArchiveTreeView();
  const std::string entry = Asset->GetArchivePath() + "/" + Asset->Filename();
  QTreeWidgetItem* item = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (TVaultrixFrame::TagString(*it) == entry)
      item = *it;
  ASSERT_NE(item, nullptr) << entry;
  tree->setCurrentItem(item);
  emit tree->itemClicked(item, 0);
  EXPECT_EQ(Frame.VisibleViewer(), TVaultrixFrame::TViewer::Model);
  ASSERT_NE(Viewer->GetModel(), nullptr);
  EXPECT_EQ(Viewer->GetModel()->ModelDef(), Asset->Model());
}

TEST_F(ModelViewerTest, AFileThatFailsToLoadIsReportedNotRaised)
{
  const std::string missing = Temp.file("in/missing.obj");
  Viewer->LoadModel(missing, true);
  ASSERT_EQ(UI.Messages.size(), 1u);
  EXPECT_EQ(UI.Messages[0].rfind("Failed to load model from file: " + missing + "\r\n\r\nERROR: ", 0), 0u)
      << UI.Messages[0];
  EXPECT_EQ(Viewer->GetModel(), nullptr);
}

TEST_F(ModelViewerTest, AnotherPackageLetsTheModelGoBeforeItsDefinitionGoes)
{
  ASSERT_NE(Viewer->GetModel(), nullptr);
  Frame.ClearPackage();
  EXPECT_EQ(Viewer->GetModel(), nullptr);
  EXPECT_EQ(Viewer->Tools()->ActiveControl(), nullptr);
  // The package and the definition its asset holds go; the viewer refers to neither.
  Manager.reset();
  Grab();
}

TEST_F(ModelViewerTest, AChosenAnimationPlaysByItsId)
{
  // The cube's definition gets two animations: "idle" (no tracks) and "slide right", which moves
  // the cube's mesh two units along X over two seconds. The second id is no valid component name,
  // so its line shows another name than its id.
  TModelDef* def = Asset->Model();
  ASSERT_NE(def->Meshes(), nullptr);
  ASSERT_GT(def->Meshes()->size(), 0u);
  TMeshDef* cube = (*def->Meshes())[0];
  def->AddEmptyAnimation("idle");
  TAnimationDef* slide = def->AddEmptyAnimation("slide right");
  auto stage = std::make_unique<TAnimationStageDef>(slide);
  stage->Id = "cube-stage";
  stage->SetReference(cube);
  auto* track = static_cast<TPoint3DInterpolatorDef*>(
      stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get())));
  track->Id = "cube-position";
  track->Path = "Position.Point";
  track->Duration = 2;
  track->Loop = false;
  track->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
  track->AddKey(1, {2, 0, 0}, TInterpolationType::Linear);
  slide->AddStage(std::move(stage));
  Viewer->LoadModel(Asset, true);
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(model);
  ASSERT_NE(manager, nullptr);

  // One line per animation in the manager's order, the id kept with the line; none chosen.
  QComboBox* box = Viewer->Tools()->AnimationBox();
  EXPECT_TRUE(box->isEnabled());
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), -1);
  EXPECT_EQ(box->itemData(0).toString(), QStringLiteral("idle"));
  EXPECT_EQ(box->itemData(1).toString(), QStringLiteral("slide right"));
  EXPECT_EQ(box->itemText(1).toStdString(), manager->GetAnimation("slide right")->Name());
  EXPECT_NE(box->itemText(1), QStringLiteral("slide right"));

  auto* mesh = dynamic_cast<TQuelmarControl*>(model->FindControlByDeepSearch(cube->Id.str()));
  ASSERT_NE(mesh, nullptr);
  const QImage before = Grab();
  qvtest::TFakeClock clock; // the animation's time is the test's
  box->setCurrentIndex(1);
  TQuelmarAnimation* playing = manager->Current();
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->Id(), "slide right");
  EXPECT_TRUE(playing->IsRunning());

  // Time passes; the clock moves the cube and the view shows it elsewhere. The clock moves in steps
  // of 50 ms, each followed by an animation step: the first sets the animations' clock, and ten
  // more (half a second of the two) carry the cube a quarter of the way.
  for (int step = 0; step <= 10; ++step) {
    clock.Advance(50);
    TQuelmarAnimationManager::ForceStep(0);
    QCoreApplication::processEvents();
  }
  EXPECT_NEAR(mesh->Position().X(), 0.5f, 1e-4f);
  EXPECT_GT(Differing(before, Grab()), 50);

  // The other line: the first animation stops, the chosen one becomes current.
  box->setCurrentIndex(0);
  EXPECT_EQ(manager->Current(), manager->GetAnimation("idle"));
  EXPECT_FALSE(playing->IsRunning());
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(ModelViewerTest, AModelWithoutAnimationsListsNone)
{
  QComboBox* box = Viewer->Tools()->AnimationBox();
  EXPECT_EQ(box->count(), 0);
  EXPECT_TRUE(box->isEnabled());
}

TEST_F(ModelViewerTest, AnAnimationOfAnotherFileJoinsTheShownModelAndMovesIt)
{
  // Without a model there is nothing to add to.
  const std::string walk = Temp.file("in/walk.gltf");
  WriteFile(walk, gltftest::RigDocument());
  Viewer->Clear();
  EXPECT_EQ(Viewer->AddAnimationToModel(walk), nullptr);

  // The rigged square of a file with the same skeleton and no animation of its own.
  gltftest::TRigOptions rig;
  rig.Animation = false;
  WriteFile(Temp.file("in/rig.gltf"), gltftest::RigDocument(rig));
  Viewer->LoadModel(Temp.file("in/rig.gltf"), true);
  ASSERT_TRUE(UI.Messages.empty()) << UI.Messages[0];
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  QComboBox* box = Viewer->Tools()->AnimationBox();
  EXPECT_EQ(box->count(), 0);

  TQuelmarAnimation* added = Viewer->AddAnimationToModel(walk);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Viewer->Tools()->ActiveControl(), model);
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemData(0).toString(), QStringLiteral("walk.gltf"));

  // Chosen in the tools it plays: the bone carries the square to the right, and the picture shows
  // it elsewhere.
  const QImage before = Grab();
  ASSERT_GT(ModelPixels(before), 500);
  qvtest::TFakeClock clock; // the animation's time is the test's
  box->setCurrentIndex(0);
  TQuelmarAnimationManager* manager = TQuelmarAnimationManager::Of(model);
  ASSERT_EQ(manager->Current(), added);
  EXPECT_TRUE(added->IsRunning());
  // The clock moves in steps of 50 ms, each followed by an animation step, until the picture shows
  // the square moved; the track lasts a second, so that happens within it.
  QImage after;
  double moved = 0;
  for (int step = 0; step < 20 && moved <= 20.0; ++step) {
    clock.Advance(50);
    TQuelmarAnimationManager::ForceStep(0);
    QCoreApplication::processEvents();
    after = Grab();
    moved = std::abs(ModelColumn(after) - ModelColumn(before));
  }
  EXPECT_GT(added->Skeleton()->TransitionTime(), 0.0f);
  EXPECT_GT(ModelPixels(after), 500);
  EXPECT_GT(moved, 20.0);

  // A skeleton without the animated joint, and a file without animations: the list stays.
  gltftest::TRigOptions other;
  other.Bone = "Arm";
  WriteFile(Temp.file("in/arm.gltf"), gltftest::RigDocument(other));
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { Viewer->AddAnimationToModel(Temp.file("in/arm.gltf")); }),
            "failed to resolve animation stage target reference for #Arm");
  EXPECT_EQ(Viewer->AddAnimationToModel(Temp.file("in/rig.gltf")), nullptr);
  EXPECT_EQ(box->count(), 1);
  EXPECT_TRUE(UI.Messages.empty());
}

namespace {

// The files Blender wrote of one scene, as FBX and as OBJ (tests/lib/loaders/fbx/blender).
std::string BlenderFile(const std::string& AName)
{
  const char* folder = std::getenv("QV_TEST_DATA");
  return std::string(folder ? folder : ".") + "/../lib/loaders/fbx/blender/" + AName;
}

// The pixels a model covers: where the picture differs from the empty stage.
std::vector<bool> Coverage(const QImage& APicture, const QImage& AEmpty)
{
  std::vector<bool> covered(size_t(APicture.width()) * size_t(APicture.height()));
  for (int y = 0; y < APicture.height(); ++y)
    for (int x = 0; x < APicture.width(); ++x)
      covered[size_t(y) * size_t(APicture.width()) + size_t(x)] = APicture.pixel(x, y) != AEmpty.pixel(x, y);
  return covered;
}

// Shared pixels over the pixels either covers.
double Overlap(const std::vector<bool>& A, const std::vector<bool>& B)
{
  size_t both = 0, either = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    both += A[i] && B[i];
    either += A[i] || B[i];
  }
  return either ? double(both) / double(either) : 0;
}

} // namespace

// Blender's FBX and OBJ files of one scene show the same picture: the same silhouette (so upright,
// as the OBJ file is), lit alike, and with the texture's squares where the OBJ picture has them.
TEST_F(ModelViewerTest, AnFBXFileShowsLikeTheOBJFileOfTheSameScene)
{
  for (const char* name : {"checker.png", "textured_cube.fbx", "textured_cube.obj", "textured_cube.mtl"})
    std::filesystem::copy_file(BlenderFile(name), Temp.file(std::string("in/") + name));
  const char* keep = std::getenv("QV_KEEP_PICTURES"); // a folder to look at the pictures in
  for (const std::string scene : {"textured_cube"}) {
    SCOPED_TRACE(scene);
    QImage pictures[2];
    for (int i = 0; i < 2; ++i) {
      const std::string file = Temp.file("in/" + scene + (i == 0 ? ".fbx" : ".obj"));
      auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(file));
      ASSERT_NE(asset, nullptr);
      ASSERT_NE(asset->Model(), nullptr);
      Viewer->LoadModel(asset, true);
      ASSERT_NE(Viewer->GetModel(), nullptr);
      EXPECT_EQ(Viewer->GetModel()->ModelDef(), asset->Model());
      pictures[i] = Grab();
      Empty = QImage();
      ModelPixels(pictures[i]);
      if (keep)
        pictures[i].save(QString::fromStdString(std::string(keep) + "/" + scene + (i == 0 ? "-fbx.png" : "-obj.png")));
    }
    const std::vector<bool> fbx = Coverage(pictures[0], Empty);
    const std::vector<bool> obj = Coverage(pictures[1], Empty);
    EXPECT_GT(std::count(fbx.begin(), fbx.end(), true), 2000);
    EXPECT_GT(Overlap(fbx, obj), 0.95);
    // Lit alike: the mean brightness over the model within a few percent.
    const auto brightness = [&](const QImage& APicture, const std::vector<bool>& ACovered) {
      double sum = 0;
      size_t count = 0;
      for (int y = 0; y < APicture.height(); ++y)
        for (int x = 0; x < APicture.width(); ++x)
          if (ACovered[size_t(y) * size_t(APicture.width()) + size_t(x)]) {
            sum += qRed(APicture.pixel(x, y)) + qGreen(APicture.pixel(x, y)) + qBlue(APicture.pixel(x, y));
            ++count;
          }
      return count ? sum / double(count) : 0;
    };
    // The two files' materials differ (the OBJ one is Phong with an ambient colour), so the
    // brightness only roughly.
    const double fbxBrightness = brightness(pictures[0], fbx), objBrightness = brightness(pictures[1], obj);
    EXPECT_GT(fbxBrightness, 50);
    EXPECT_NEAR(fbxBrightness, objBrightness, 0.4 * objBrightness);
    {
      // The checker's red squares, where the OBJ picture has them.
      size_t red = 0, same = 0;
      for (int y = 0; y < pictures[0].height(); ++y)
        for (int x = 0; x < pictures[0].width(); ++x) {
          const auto isRed = [](QRgb c) { return qRed(c) > 2 * qGreen(c) && qRed(c) > 80; };
          const bool a = isRed(pictures[0].pixel(x, y)), b = isRed(pictures[1].pixel(x, y));
          red += a;
          same += a && b;
        }
      EXPECT_GT(red, 150u);
      EXPECT_GT(double(same), 0.9 * double(red));
    }
  }
  EXPECT_TRUE(UI.Messages.empty());
}

namespace {

// Every vertex of every mesh of a model where the scene draws it (wrap matrix and placement).
std::vector<TPoint3D> DrawnVertices(TQuelmarModel& AModel)
{
  std::vector<TPoint3D> points;
  std::vector<TQuelmarMesh*> meshes = AModel.Meshes();
  for (size_t i = 0; i < meshes.size(); ++i) {
    const TQuelmarMesh* mesh = meshes[i];
    const TMatrix3D drawn = mesh->GetMeshMatrix() * mesh->AbsoluteMatrix();
    const TVertexBuffer& vertices = mesh->GeometryVertices();
    for (int32_t v = 0; v < vertices.Length(); ++v)
      points.push_back(vertices.GetVertex(v) * drawn);
    const std::vector<TQuelmarMesh*> below = mesh->Meshes();
    meshes.insert(meshes.end(), below.begin(), below.end());
  }
  return points;
}

} // namespace

// Blender's trees of meshes, each moved, turned and scaled (non-uniformly, too) by its parents:
// fitted, the whole tree is scaled by one factor and moved, so every vertex keeps its place against
// every other as the file's own size shows them, and the tree fills the model's block.
TEST_F(ModelViewerTest, FittingATreeOfMeshesScalesItAsAWhole)
{
  const std::string data = std::string(std::getenv("QV_TEST_DATA")) + "/../lib/loaders/";
  for (const std::string file : {"x3d/blender/hierarchy.x3d", "fbx/blender/hierarchy.fbx"}) {
    SCOPED_TRACE(file);
    const std::string name = std::filesystem::path(file).filename().string();
    std::filesystem::copy_file(data + file, Temp.file("in/" + name), std::filesystem::copy_options::overwrite_existing);
    auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/" + name)));
    ASSERT_NE(asset, nullptr);
    Viewer->LoadModel(asset, true);
    TQuelmarModel* model = Viewer->GetModel();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->WrapMode(), TMeshWrapMode::Fit);
    const std::vector<TPoint3D> fitted = DrawnVertices(*model);
    model->SetWrapMode(TMeshWrapMode::Original);
    const std::vector<TPoint3D> original = DrawnVertices(*model);
    ASSERT_EQ(fitted.size(), original.size());
    ASSERT_GT(fitted.size(), 50u);

    // One factor: from the vertex farthest from the first; one move: the first vertex's.
    size_t far = 0;
    for (size_t i = 0; i < original.size(); ++i)
      if (original[i].Distance(original[0]) > original[far].Distance(original[0]))
        far = i;
    const float scale = fitted[far].Distance(fitted[0]) / original[far].Distance(original[0]);
    const TPoint3D move = fitted[0] - original[0] * scale;
    const float size = fitted[far].Distance(fitted[0]);
    for (size_t i = 0; i < fitted.size(); ++i)
      ASSERT_LT(fitted[i].Distance(original[i] * scale + move), 1e-3f * size) << i;

    // Within the model's block (1 x 1 x 1 in the model's space) and filling it on one axis.
    std::vector<TPoint3D> inModel;
    for (const TPoint3D& p : fitted)
      inModel.push_back(p * model->InvertAbsoluteMatrix());
    const TBoundingBox local = TBoundingBox::Create(inModel);
    for (float edge : {local.Left, local.Top, local.Near, local.Right, local.Bottom, local.Far})
      EXPECT_LE(std::fabs(edge), 0.5f + 1e-4f);
    EXPECT_GT(std::max({local.Width(), local.Height(), local.Depth()}), 0.8f);
  }
  EXPECT_TRUE(UI.Messages.empty());
}

// Picking goes where the picture is: on the upright, fitted tree the object at the middle of each
// part's pixels is that part's mesh.
TEST_F(ModelViewerTest, PickingAPointOfTheShownModelHitsTheMeshDrawnThere)
{
  const std::string folder = std::string(std::getenv("QV_TEST_DATA")) + "/../lib/loaders/x3d/blender/";
  std::filesystem::copy_file(folder + "hierarchy.x3d", Temp.file("in/hierarchy.x3d"));
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(Temp.file("in/hierarchy.x3d")));
  ASSERT_NE(asset, nullptr);
  Viewer->LoadModel(asset, true);
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  Grab();
  const QImage picture = Grab();
  // The stage shows the model for looking at; picking is asked of it here.
  model->SetHitTestValue(true);
  // The parts by their colours: the red arm and the yellow post.
  struct TPart {
    const char* Material;
    bool (*Colour)(QRgb);
  };
  const TPart parts[] = {
      {"MA_Red", [](QRgb c) { return qRed(c) > 90 && qGreen(c) < qRed(c) / 3 && qBlue(c) < qRed(c) / 3; }},
      {"MA_Yellow", [](QRgb c) { return qRed(c) > 90 && qGreen(c) > qRed(c) / 2 && qBlue(c) < qGreen(c) / 3; }},
  };
  for (const TPart& part : parts) {
    SCOPED_TRACE(part.Material);
    double sx = 0, sy = 0;
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (part.Colour(picture.pixel(x, y))) {
          sx += x;
          sy += y;
          ++count;
        }
    ASSERT_GT(count, 50);
    // The middle of the part's pixels, moved to the nearest pixel of its colour (an arm seen
    // from the side is thin).
    QPoint at(int(sx / count), int(sy / count));
    int best = 1 << 30;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (part.Colour(picture.pixel(x, y))) {
          const int d = (x - int(sx / count)) * (x - int(sx / count)) + (y - int(sy / count)) * (y - int(sy / count));
          if (d < best) {
            best = d;
            at = QPoint(x, y);
          }
        }
    TFmxObject* hit = Viewer->Viewport()->ObjectAtPoint(TPointF(float(at.x()), float(at.y())));
    auto* mesh = dynamic_cast<TQuelmarMesh*>(hit);
    ASSERT_NE(mesh, nullptr) << at.x() << "," << at.y();
    const auto* def = dynamic_cast<const TMeshDef*>(mesh->Def());
    ASSERT_TRUE(def != nullptr && def->Material() != nullptr);
    EXPECT_EQ(def->Material()->Id, part.Material);
  }
  EXPECT_TRUE(UI.Messages.empty());
}

namespace {

// The pyramid of a user's hand-written X3D file: the apex at +Y over a square base on the floor,
// each face given in AFaces (coordinate indices, each face ended by -1), drawn as AShape says.
std::string PyramidX3D(const std::string& AFaces, const std::string& AShape)
{
  return "<X3D profile=\"Interchange\" version=\"3.0\"><Scene><Transform translation=\"0 0 0\"><Shape>\n"
         "  <Appearance><Material diffuseColor=\"0.1 0.6 0.9\"/></Appearance>\n"
         "  <IndexedFaceSet " + AShape + " coordIndex=\"" + AFaces + "\">\n"
         "    <Coordinate point=\"0 1.5 0  -1 0 -1  1 0 -1  1 0 1  -1 0 1\"/></IndexedFaceSet>\n"
         "</Shape></Transform></Scene></X3D>\n";
}

// The faces wound inward, as the user's file has them, and wound outward (counter-clockwise seen
// from outside, as X3D means them by default).
const char* const InwardFaces = "0 1 2 -1 0 2 3 -1 0 3 4 -1 0 4 1 -1 1 4 3 2 -1";
const char* const OutwardFaces = "0 2 1 -1 0 3 2 -1 0 4 3 -1 0 1 4 -1 1 2 3 4 -1";

} // namespace

// A shape whose file says it is not solid shows every face, whichever way its faces are wound: the
// inward-wound pyramid shows as the outward-wound one does, lit alike (its faces seen from behind
// are lit as their fronts), and so does the one whose file says its faces are wound clockwise.
TEST_F(ModelViewerTest, AnX3DPyramidShowsWholeWhicheverWayItsFileWindsItsFaces)
{
  const char* keep = std::getenv("QV_KEEP_PICTURES"); // a folder to look at the pictures in
  const auto show = [&](const std::string& AName, const std::string& AText) {
    if (!ShowFile(AName + ".x3d", AText))
      return QImage();
    const QImage picture = Grab();
    if (keep)
      picture.save(QString::fromStdString(std::string(keep) + "/" + AName + ".png"));
    return picture;
  };
  const QImage outward = show("outward", PyramidX3D(OutwardFaces, ""));
  Empty = QImage();
  ASSERT_GT(ModelPixels(outward), 2000);
  struct TRow {
    const char* Name;
    const char* Faces;
    const char* Shape;
  };
  for (const TRow row : {TRow{"inward-not-solid", InwardFaces, "solid=\"false\""},
                         TRow{"inward-clockwise", InwardFaces, "ccw=\"false\""},
                         TRow{"outward-not-solid", OutwardFaces, "solid=\"false\""}}) {
    SCOPED_TRACE(row.Name);
    const QImage picture = show(row.Name, PyramidX3D(row.Faces, row.Shape));
    // The same pixels covered, in the same colours (edges may blend a little otherwise).
    EXPECT_LT(Differing(picture, outward, 8), 40);
  }
  EXPECT_TRUE(UI.Messages.empty());
}

// "Adjust" stands a model on the floor by its lowest point, so a face lying on the floor shares the
// floor's plane: the face shows, never the floor through it, whatever size the view has (the depths
// of the two planes round differently at different sizes). The floor still hides what is below it.
TEST_F(ModelViewerTest, AFlatModelLyingOnTheFloorShowsItsOwnColourWhateverTheViewsSize)
{
  // A red square in the X-Z plane facing up.
  ASSERT_NE(ShowFile("square.x3d", "<X3D profile=\"Interchange\" version=\"3.0\"><Scene><Shape>\n"
                                   "  <Appearance><Material diffuseColor=\"0.9 0.1 0.1\"/></Appearance>\n"
                                   "  <IndexedFaceSet coordIndex=\"0 1 2 3 -1\">"
                                   "<Coordinate point=\"-1 0 1  1 0 1  1 0 -1  -1 0 -1\"/></IndexedFaceSet>\n"
                                   "</Shape></Scene></X3D>\n"),
            nullptr);
  TQuelmarModel* model = Viewer->GetModel();
  ASSERT_NE(model, nullptr);
  EXPECT_NEAR(model->GetAbsoluteBoundingBox().Bottom, 0, 1e-4);
  const char* keep = std::getenv("QV_KEEP_PICTURES"); // a folder to look at the pictures in
  // The pixels of the square but a margin at its edges (found through the fitting and the camera)
  // that show its red.
  const auto red = [&](const QImage& APicture) {
    TQuelmarViewport* viewport = Viewer->Viewport();
    int count = 0;
    for (int i = 0; i <= 100; ++i)
      for (int j = 0; j <= 100; ++j) {
        const float x = -0.9f + 1.8f * float(i) / 100, z = -0.9f + 1.8f * float(j) / 100;
        const TPointF at = viewport->WorldToScreen(FittedPoint(*model, {x, 0, z}));
        const QRgb pixel = APicture.pixel(int(at.X), int(at.Y));
        count += qRed(pixel) > 2 * qGreen(pixel) && qRed(pixel) > 2 * qBlue(pixel);
      }
    return count;
  };
  constexpr int Samples = 101 * 101;
  for (const QSize size : {QSize(1280, 800), QSize(1100, 760), QSize(1024, 640)}) {
    SCOPED_TRACE(testing::Message() << size.width() << " x " << size.height());
    Frame.resize(size);
    QCoreApplication::processEvents(); // the view takes its new size and frames the model for it
    // Seen from above, at a slant.
    Viewer->CameraDummy()->RotationAngle().SetX(-60);
    const QImage picture = Grab();
    if (keep)
      picture.save(QString::fromStdString(Format("%s/square-%dx%d.png", keep, int64_t(size.width()), int64_t(size.height()))));
    EXPECT_EQ(red(picture), Samples);
  }

  // Moved a little below the floor (a fiftieth of a unit of the stage), the square is hidden.
  Viewer->Tools()->AdjustBox()->setChecked(false);
  model->Position().SetY(model->Position().Y() - 0.02f / TQuelmarModelStage::ModelSize);
  ASSERT_GT(model->GetAbsoluteBoundingBox().Top, 0.01f); // the scene's Y points down
  EXPECT_EQ(red(Grab()), 0);
  EXPECT_TRUE(UI.Messages.empty());
}
