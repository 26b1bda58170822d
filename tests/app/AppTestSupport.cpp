/*
 * Flattens Qt trees into comparable rows, looks for a visible wait form, and builds, stores and
 * checks small binary files for tests. Rows walks each top-level item through the recursive
 * AddRows, and Texts reduces that same result to indented strings, so both share one order. The
 * picture and sound builders return raw bytes in a std::string, the form WriteFile takes and
 * ReadFile gives back.
 */
#include "AppTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QTreeWidget>

#include "app/Quelmar.Utils.Dialogs.h"
#include "platform/Bitmap.h"

namespace apptest {

namespace {

void AddRows(const QTreeWidgetItem* AItem, int ADepth, std::vector<TItemRow>& ARows)
{
  // The parent is pushed before its children, which gives the depth-first order. An item without
  // data in these roles yields an empty tag and image 0.
  ARows.push_back({ADepth, AItem->text(0).toStdString(), AItem->data(0, Qt::UserRole).toString().toStdString(),
                   AItem->data(0, Qt::UserRole + 2).toInt()});
  for (int i = 0; i < AItem->childCount(); ++i)
    AddRows(AItem->child(i), ADepth + 1, ARows);
}

} // namespace

bool WaitFormShown()
{
  // Top-level widgets include hidden ones, so a form that exists but is not visible does not
  // count.
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (qobject_cast<const TProgressForm*>(window) && window->isVisible())
      return true;
  return false;
}

std::ostream& operator<<(std::ostream& AOut, const TItemRow& ARow)
{
  return AOut << "{" << ARow.Depth << ", \"" << ARow.Text << "\", \"" << ARow.Tag << "\", " << ARow.Image << "}";
}

std::vector<TItemRow> Rows(const QTreeWidget& ATree)
{
  std::vector<TItemRow> rows;
  for (int i = 0; i < ATree.topLevelItemCount(); ++i)
    AddRows(ATree.topLevelItem(i), 0, rows);
  return rows;
}

std::vector<std::string> Texts(const QTreeWidget& ATree)
{
  std::vector<std::string> texts;
  for (const TItemRow& row : Rows(ATree))
    texts.push_back(std::string(size_t(row.Depth) * 2, ' ') + row.Text);
  return texts;
}

void WriteFile(const std::string& APath, const std::string& ABytes)
{
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(ABytes.data(), std::streamsize(ABytes.size()));
}

std::string ReadFile(const std::string& APath)
{
  std::ifstream in(APath, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PictureBytes(const std::string& AExtension, int ASize)
{
  TBitmap bitmap(ASize, ASize);
  for (int y = 0; y < ASize; ++y)
    for (int x = 0; x < ASize; ++x)
      bitmap.SetPixel(x, y, (x < ASize / 2) == (y < ASize / 2) ? 0xFFE02020u : 0xFF2040E0u);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(AExtension);
  return std::string(bytes.begin(), bytes.end());
}

std::string WavBytes(uint32_t AMilliseconds)
{
  constexpr uint32_t rate = 8000;
  // 250 ms gives 2000 samples and 4000 data bytes.
  const uint32_t samples = AMilliseconds * (rate / 1000), dataSize = samples * 2;
  std::string bytes;
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(char((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&](uint16_t v) {
    bytes.push_back(char(v & 0xFF));
    bytes.push_back(char(v >> 8));
  };
  bytes += "RIFF";
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36.
  u32(36 + dataSize);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1); // PCM
  u16(1); // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  bytes += "data";
  u32(dataSize);
  // The ramp climbs from -15000 to 14700 and restarts every 100 samples. The subtraction wraps in
  // unsigned arithmetic, and the int16_t cast restores the negative values.
  for (uint32_t i = 0; i < samples; ++i)
    u16(uint16_t(int16_t((i % 100) * 300 - 15000)));
  return bytes;
}

bool ZipIsValid(const std::string& APath)
{
  const std::string command = "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "sys.exit(0 if z.testzip() is None else 1)' '" +
                              APath + "' >/dev/null 2>&1";
  // An archive that cannot be opened raises an exception in python, which also exits non-zero.
  return std::system(command.c_str()) == 0;
}

} // namespace apptest
