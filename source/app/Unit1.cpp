/*
 * Gives the main window its fixed starting place and size and a title that carries the program's
 * version, taken from the QV_VERSION constants.
 */
#include "app/Unit1.h"

#include <QString>

void GetFileVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build)
{
  major = QV_VERSION_MAJOR;
  minor = QV_VERSION_MINOR;
  release = QV_VERSION_PATCH;
  build = QV_VERSION_TWEAK;
}

std::string GetFileVersionString()
{
  uint16_t major, minor, release, build;
  GetFileVersionNumbers(major, minor, release, build);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
         std::to_string(build);
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
  move(0, 0);
  resize(1024, 640);
  FormCreate();
}

void TForm1::FormCreate()
{
  setWindowTitle(QString::fromStdString("Quelmar3D Vaultrix v" + GetFileVersionString() + " [OBM-Version = 1.2]"));
}
