// A SketchUp model imported into the browser's package through the SketchUp library beside the
// program, clicked in the package tree: the model viewer shows it. Without the library the import
// fails with the library's message and the package stays as it was.
// QV_TEST_PICTURES=<folder> keeps the viewer's picture as sketchup-viewer.png there, to look at.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QImage>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "AppTestSupport.h"
#include "Container.h"
#include "app/Quelmar.UI.ModelViewer.h"
#include "app/Quelmar.UI.VaultrixFrame.h"
#include "common/TestSupport.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.API.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Model.h"
#include "lib/scene/Quelmar.Viewport.h"
#include "platform/Threading.h"

namespace {

using namespace apptest;
using TWriter = qvskp::TContainerWriter;

TWriter::TLoopPoints Square(double AMin, double AMax)
{
  return {{AMin, AMin, 0, AMin, AMin}, {AMax, AMin, 0, AMax, AMin}, {AMax, AMax, 0, AMax, AMax}, {AMin, AMax, 0, AMin, AMax}};
}

// A red frame (a square with a square hole) standing in the XY plane and a smaller green square
// 1.2 behind it, each face given in both windings, so that from the front the green shows through
// the hole and from the back it covers the hole's middle: either way both colours show, whichever
// way the stage turns the model.
std::string WriteModel(qvtest::TempDir& ADir)
{
  TWriter writer;
  const auto red = int32_t(writer.AddMaterial("Red", {230, 30, 30, 255}));
  TWriter::TLoopPoints outer = Square(-1, 1), hole = Square(-0.5, 0.5);
  const auto reversed = [](const TWriter::TLoopPoints& ALoop) { return TWriter::TLoopPoints(ALoop.rbegin(), ALoop.rend()); };
  writer.AddFace(TWriter::ModelEntities, {outer, reversed(hole)}, red);
  writer.AddFace(TWriter::ModelEntities, {reversed(outer), hole}, red);
  const auto green = int32_t(writer.AddMaterial("Green", {30, 200, 30, 255}));
  TWriter::TLoopPoints wall = Square(-0.4, 0.4);
  for (TWriter::TVertex& v : wall)
    v.Z = -1.2;
  writer.AddFace(TWriter::ModelEntities, {wall}, green);
  writer.AddFace(TWriter::ModelEntities, {reversed(wall)}, green);
  const std::string path = ADir.file("frame.skp");
  EXPECT_TRUE(writer.Save(path));
  return path;
}

class SketchUpViewerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Package = Manager->LoadPackageFromFile(Temp.file("package.zip"));
    Frame.SetPackage(Package);
    Frame.resize(1024, 640);
    Frame.show();
  }
  void TearDown() override { TSKP::SetLibraryFolder(""); }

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

  qvtest::TempDir Temp;
  TScriptedUI UI;
  std::unique_ptr<TQuelmarVaultrix> Manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
  TQuelmarAssetsPackage* Package = nullptr;
  TVaultrixFrame Frame{UI, nullptr};
};

} // namespace

TEST_F(SketchUpViewerTest, AnImportedModelShowsInTheViewer)
{
  auto* asset = dynamic_cast<TQuelmarModelAsset*>(Package->AddAssetFromFile(WriteModel(Temp)));
  ASSERT_NE(asset, nullptr);
  ASSERT_NE(asset->Model(), nullptr);
  Frame.SetPackage(Package);
  ClickAsset(asset);
  TModelViewerFrame* viewer = Frame.ModelViewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_EQ(Frame.VisibleViewer(), TVaultrixFrame::TViewer::Model);
  viewer->Viewport()->SetUseFixedFrameRate(false);
  QCoreApplication::processEvents();
  const auto grab = [&] {
    TThread::ProcessQueue();
    return viewer->Viewport()->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const QImage picture = grab();
  if (const char* folder = std::getenv("QV_TEST_PICTURES"))
    picture.save(QString::fromStdString(std::string(folder) + "/sketchup-viewer.png"));
  TQuelmarModel* model = viewer->GetModel();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->ModelDef(), asset->Model());
  model->SetVisible(false);
  const QImage empty = grab();
  model->SetVisible(true);
  // The model covers part of the view, in its colours.
  int covered = 0, reddish = 0, greenish = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb p = picture.pixel(x, y);
      if (p == empty.pixel(x, y))
        continue;
      ++covered;
      reddish += qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p) ? 1 : 0;
      greenish += qGreen(p) > 2 * qRed(p) && qGreen(p) > 2 * qBlue(p) ? 1 : 0;
    }
  EXPECT_GT(covered, 300);
  EXPECT_GT(reddish, 100);
  EXPECT_GT(greenish, 100);
  EXPECT_TRUE(UI.Messages.empty());
}

TEST_F(SketchUpViewerTest, WithoutTheLibraryTheImportFailsAndThePackageStaysAsItWas)
{
  const std::string path = WriteModel(Temp);
  qvtest::TempDir empty;
  TSKP::SetLibraryFolder(empty.path().string());
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { Package->AddAssetFromFile(path); }), "failed to load SketchUp API library");
  EXPECT_EQ(Package->GetGroup(0)->Assets().Count(), 0);
  EXPECT_FALSE(Package->AssetExists(path));
}
