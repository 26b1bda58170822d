#pragma once
// Fixtures shared by the package model suites: files built in code, zip images read back through
// the zip layer, independent archive checks, and a recorder of package notifications.
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Bitmap.h"
#include "platform/Streams.h"
#include "platform/Zip.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace pkgtest {

// Readers a test registers (ARegister) for the extensions they read; those the registry did not
// hold before go again when the test ends, so that the suite's other tests see only their own.
class TRegisteredReaders {
public:
  TRegisteredReaders(std::initializer_list<const char*> AExtensions, const std::function<void()>& ARegister)
  {
    for (const char* extension : AExtensions)
      if (!GetLoaderRegistry().ContainsKey(extension))
        FAdded.push_back(extension);
    ARegister();
  }
  ~TRegisteredReaders()
  {
    for (const char* extension : FAdded)
      GetLoaderRegistry().Remove(extension);
  }
  TRegisteredReaders(const TRegisteredReaders&) = delete;
  TRegisteredReaders& operator=(const TRegisteredReaders&) = delete;

private:
  std::vector<const char*> FAdded;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A small picture with four distinct quadrants, encoded with the platform codec of the extension.
inline std::string PictureBytes(std::string_view extension, int size = 16)
{
  TBitmap bitmap(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      bitmap.SetPixel(x, y, (x < size / 2) == (y < size / 2) ? 0xFFE02020u : 0xFF2040E0u);
  const std::vector<uint8_t> bytes = bitmap.SaveToBytes(extension);
  return std::string(bytes.begin(), bytes.end());
}

inline void Put32(std::string& out, std::size_t at, std::uint32_t v)
{
  for (int b = 0; b < 4; ++b)
    out[at + std::size_t(b)] = char(std::uint8_t(v >> (8 * b)));
}

// Magic and header of a DDS file: its flags, size, pitch-or-linear-size field and mipmap count, the
// pixel format's flags, FourCC, bit count and red, green, blue and alpha masks, and its caps.
struct DdsHeader {
  std::uint32_t Flags, Width, Height, Field, MipMapCount, PfFlags;
  std::string FourCC;
  std::uint32_t BitCount, Masks[4], Caps;
};

inline std::string DdsHeaderBytes(const DdsHeader& h)
{
  std::string file(128, '\0');
  std::memcpy(file.data(), "DDS ", 4);
  const std::uint32_t words[] = {124, h.Flags, h.Height, h.Width, h.Field, 0, h.MipMapCount};
  for (std::size_t i = 0; i < std::size(words); ++i)
    Put32(file, 4 + 4 * i, words[i]);
  Put32(file, 76, 32);
  Put32(file, 80, h.PfFlags);
  std::memcpy(file.data() + 84, h.FourCC.data(), std::min<std::size_t>(h.FourCC.size(), 4));
  Put32(file, 88, h.BitCount);
  for (std::size_t i = 0; i < 4; ++i)
    Put32(file, 92 + 4 * i, h.Masks[i]);
  Put32(file, 108, h.Caps);
  return file;
}

// An 8x8 DXT1 texture with two mipmap levels: level 0 opaque red, level 1 opaque blue.
inline std::string DxtFile(const char* fourCC = "DXT1")
{
  std::string file = DdsHeaderBytes({0xA1007, 8, 8, 32, 2, 0x4, fourCC, 0, {}, 0x401008});
  for (int block = 0; block < 4; ++block)
    file += std::string("\x00\xF8\x00\xF8\x00\x00\x00\x00", 8); // red endpoints, all indices 0
  file += std::string("\x1F\x00\x1F\x00\x00\x00\x00\x00", 8);   // blue
  return file;
}

// A 2x2 run-length encoded 32-bit TGA stored bottom-up: bottom row two half-transparent greens, top
// row one opaque white and one fully transparent blue.
inline std::string TgaFile()
{
  const unsigned char bytes[] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 8,
                                 129, 0, 255, 0, 128,                       // run of 2 greens
                                 1, 255, 255, 255, 255, 255, 0, 0, 0};       // raw white, blue
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// Entry names (in directory order) and contents of a zip image.
struct TZipContent {
  std::vector<std::string> Names;
  std::map<std::string, std::string> Data;
  bool Has(const std::string& name) const { return Data.count(name) != 0; }
  const std::string& operator[](const std::string& name) const { return Data.at(name); }
};

inline TZipContent ReadZip(TStream& image)
{
  TZipContent content;
  TZipFile zip;
  image.SetPosition(0);
  zip.Open(image, zmRead);
  content.Names = zip.FileNames();
  for (const std::string& name : content.Names) {
    const TBytes bytes = zip.ReadBytes(name);
    content.Data[name] = std::string(bytes.begin(), bytes.end());
  }
  zip.Close();
  image.SetPosition(0);
  return content;
}

inline TZipContent ReadZipFile(const std::string& path)
{
  TFileStream file(path, fmOpenRead);
  return ReadZip(file);
}

// Builds a zip image entry by entry, in the order given.
inline void MakeZip(TStream& image, const std::vector<std::pair<std::string, std::string>>& entries)
{
  TZipFile zip;
  zip.Open(image, zmReadWrite);
  for (const auto& [name, data] : entries)
    zip.Add(TBytes(data.begin(), data.end()), name);
  zip.Close();
  image.SetPosition(0);
}

// Two independent readers judge a written package.
inline bool UnzipAccepts(const std::string& path)
{
  return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

inline bool PythonZipAccepts(const std::string& path)
{
  const std::string command =
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); sys.exit(0 if z.testzip() is None else 1)' '" +
      path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Zip headers read and stamped in place: little-endian fields at a byte offset.
inline uint32_t ZipField(const std::string& zip, size_t at, int bytes)
{
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(zip.at(at + static_cast<size_t>(i)));
  return value;
}

inline void SetZipField(std::string& zip, size_t at, int bytes, uint32_t value)
{
  for (int i = 0; i < bytes; ++i)
    zip.at(at + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
}

// The central directory record of the entry of that name (no ZIP64, no archive comment holding
// a record's signature), or std::string::npos.
inline size_t CentralRecordOf(const std::string& zip, const std::string& name)
{
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4))
    if (ZipField(zip, at + 28, 2) == name.size() && zip.compare(at + 46, name.size(), name) == 0)
      return at;
  return std::string::npos;
}

// Stamps an entry's general purpose flags and compression method into both its headers, its bytes
// unchanged: the entry as another tool would have stored it (bzip2 is method 12; flag bit 0 says
// encrypted).
inline void RestampZipEntry(std::string& zip, const std::string& name, uint16_t flags, uint16_t method)
{
  const size_t central = CentralRecordOf(zip, name);
  if (central == std::string::npos)
    throw std::runtime_error("no entry " + name);
  const size_t local = ZipField(zip, central + 42, 4);
  SetZipField(zip, central + 8, 2, flags);
  SetZipField(zip, central + 10, 2, method);
  SetZipField(zip, local + 6, 2, flags);
  SetZipField(zip, local + 8, 2, method);
}

// An entry as it lies: what its central record says of it (flags, method, time, CRC-32, sizes),
// its local header and its stored bytes; empty without that entry.
inline std::string StoredZipEntry(const std::string& zip, const std::string& name)
{
  const size_t central = CentralRecordOf(zip, name);
  if (central == std::string::npos)
    return {};
  const size_t local = ZipField(zip, central + 42, 4);
  const size_t data = local + 30 + ZipField(zip, local + 26, 2) + ZipField(zip, local + 28, 2);
  return zip.substr(central + 8, 20) + zip.substr(local, data - local + ZipField(zip, central + 20, 4));
}

// Every notification a package sends, in order.
struct TEventRecord {
  bool Before;
  TQuelmarPackageEvent Event;
  TObject* Item;
  bool operator==(const TEventRecord&) const = default;
};

class TEventRecorder {
public:
  explicit TEventRecorder(TQuelmarAssetsPackage& package)
  {
    package.OnModifyBefore = [this](TQuelmarAssetsPackage*, TQuelmarPackageEvent e, TObject* item) {
      Events.push_back({true, e, item});
    };
    package.OnModifyAfter = [this](TQuelmarAssetsPackage*, TQuelmarPackageEvent e, TObject* item) {
      Events.push_back({false, e, item});
    };
  }
  std::vector<TEventRecord> Events;
};

} // namespace pkgtest
