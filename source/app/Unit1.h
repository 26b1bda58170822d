#pragma once
// The program's one window.
#include <cstdint>
#include <string>

#include <QMainWindow>

// The running program's version, major, minor, release and build.
void GetFileVersionNumbers(uint16_t& major, uint16_t& minor, uint16_t& release, uint16_t& build);
// The four version numbers joined by ".", for example "1.3.0.18".
std::string GetFileVersionString();

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  explicit TForm1(QWidget* parent = nullptr);

private:
  void FormCreate();
};
