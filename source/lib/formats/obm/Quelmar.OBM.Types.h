#pragma once
// The OBM model file: a 32-byte header, then one model definition tree as a BSON document or as
// JSON text, optionally deflated with zlib.
//
// Header (all integers little-endian):
//   0  10 bytes  "Quelmar3D " (no terminating NUL)
//   10  2 bytes  reserved, 0
//   12  uint32   version, 2
//   16  double   creation time as a date-time (days since 1899-12-30, local time)
//   24  uint32   body format: 0 BSON, 1 JSON
//   28  uint8    options, bit 2^n for option n (below)
//   29  3 bytes  reserved, 0
// The body is everything after the header; no length is stored.
#include <cstddef>
#include <cstdint>

#include "platform/Generics.h"
#include "platform/SysUtils.h"

enum class TQuelmarOBMFormat : uint32_t { BSONFormat = 0, JSONFormat = 1 };

// Zipped: the body is zlib-compressed (read: zlib or gzip wrapper). Beautified: JSON text indented.
// FastestCompression and MaxCompression choose the level of a zipped body (1, else 9; zlib's default
// without either). None is never set by the system.
enum class TQuelmarOBMOption : uint8_t { None = 0, Zipped = 1, Beautified = 2, FastestCompression = 3, MaxCompression = 4 };
using TQuelmarOBMOptions = TSet<TQuelmarOBMOption>;

// The options byte of a set (bits 0x20 to 0x80 carry nothing) and the set of a byte.
uint8_t OBMOptionsToByte(TQuelmarOBMOptions AOptions);
TQuelmarOBMOptions OBMOptionsFromByte(uint8_t AByte);

struct TQuelmarOBMHeader {
  static constexpr size_t Size = 32;
  static constexpr char Magic[10] = {'Q', 'u', 'e', 'l', 'm', 'a', 'r', '3', 'D', ' '};
  static constexpr uint32_t CurrentVersion = 2;

  char Exporter[10] = {};
  uint32_t Version = 0;
  TDateTime Timestamp = 0;
  // As stored: a file may name a format the system does not know (the reader refuses it).
  uint32_t Format = 0;
  uint8_t Options = 0;

  // The magic, version 2, the current local time, the format and [Zipped] or no option.
  static TQuelmarOBMHeader Create(bool AZipped, TQuelmarOBMFormat AFormat);

  // The 32 bytes, reserved bytes 0.
  void Write(uint8_t (&ABytes)[Size]) const;
  // Magic, version and timestamp are taken as they are: nothing checks them.
  static TQuelmarOBMHeader Read(const uint8_t (&ABytes)[Size]);

  bool HasOption(TQuelmarOBMOption AOption) const { return OBMOptionsFromByte(Options).Contains(AOption); }
};
