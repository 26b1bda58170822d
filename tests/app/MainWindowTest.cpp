#include <QApplication>
#include <gtest/gtest.h>

#include "app/Unit1.h"

TEST(MainWindow, CaptionShowsProgramAndObmVersion)
{
  int argc = 1;
  char name[] = "test_app";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  TForm1 form;
  EXPECT_EQ(GetFileVersionString(), "1.3.0.18");
  EXPECT_EQ(form.windowTitle().toStdString(), "Quelmar3D Vaultrix v1.3.0.18 [OBM-Version = 1.2]");
  EXPECT_EQ(form.width(), 1024);
  EXPECT_EQ(form.height(), 640);
}

#include <algorithm>

#include "app/Startup.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/ClassRegistry.h"
#include "platform/Filters.h"
#include "platform/Log.h"

TEST(Startup, RegistersTheFrameworkAndUnregistersOnExit)
{
  TLogCapture log;
  {
    TFrameworkRegistration registration;
    EXPECT_NE(GetClass("Quelmar.Vaultrix.TQuelmarTextureAsset"), nullptr);
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Quelmar3D TContextOpenGLWindows context registered"), lines.end());
    EXPECT_EQ(TFilterManager::FilterCount(), 8);
    EXPECT_NE(TFilterManager::FilterClassByName("SwipeTransition"), nullptr);
  }
  EXPECT_EQ(GetClass("Quelmar.Vaultrix.TQuelmarTextureAsset"), nullptr);
  EXPECT_EQ(TFilterManager::FilterCount(), 0);
}
