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
