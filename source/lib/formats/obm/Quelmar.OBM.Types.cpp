/*
 * Turns the OBM header into a fixed little-endian byte layout and back, and option sets into one
 * byte. Create stamps a new header, Write lays it out and Read decodes it through the same
 * offsets, so both must change together. Read only decodes: the loader judges the format number
 * afterwards.
 */
#include "lib/formats/obm/Quelmar.OBM.Types.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

// The option bits that mean something; the three upper ones are written as 0.
constexpr uint8_t OptionBits = 0x1F;

// Offsets of the header fields.
constexpr size_t AtVersion = 12;
constexpr size_t AtTimestamp = 16;
constexpr size_t AtFormat = 24;
constexpr size_t AtOptions = 28;

// Little-endian stores and loads, whatever the host's byte order.
template <class T>
void Store(uint8_t* AAt, T AValue)
{
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  // bit_cast needs equal sizes, so T must have 4 or 8 bytes; a double keeps its exact bits.
  const U bits = std::bit_cast<U>(AValue);
  for (size_t i = 0; i < sizeof(U); ++i)
    AAt[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <class T>
T Load(const uint8_t* AAt)
{
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  U bits = 0;
  // Widened before the shift, since a promoted int could not be shifted by 32 or more. Bytes 01 02
  // 00 00 give 513.
  for (size_t i = 0; i < sizeof(U); ++i)
    bits |= static_cast<U>(AAt[i]) << (8 * i);
  return std::bit_cast<T>(bits);
}

} // namespace

uint8_t OBMOptionsToByte(TQuelmarOBMOptions AOptions)
{
  return static_cast<uint8_t>(AOptions.Bits() & OptionBits);
}

TQuelmarOBMOptions OBMOptionsFromByte(uint8_t AByte)
{
  return TQuelmarOBMOptions::FromBits(AByte & OptionBits);
}

TQuelmarOBMHeader TQuelmarOBMHeader::Create(bool AZipped, TQuelmarOBMFormat AFormat)
{
  TQuelmarOBMHeader header;
  std::memcpy(header.Exporter, Magic, sizeof Magic);
  header.Version = CurrentVersion;
  header.Timestamp = Now();
  header.Format = static_cast<uint32_t>(AFormat);
  header.Options = AZipped ? OBMOptionsToByte({TQuelmarOBMOption::Zipped}) : 0;
  return header;
}

void TQuelmarOBMHeader::Write(uint8_t (&ABytes)[Size]) const
{
  // Clears bytes no field covers, as the caller's array may be uninitialized.
  std::memset(ABytes, 0, Size);
  std::memcpy(ABytes, Exporter, sizeof Exporter);
  Store(ABytes + AtVersion, Version);
  Store(ABytes + AtTimestamp, Timestamp);
  Store(ABytes + AtFormat, Format);
  ABytes[AtOptions] = Options & OptionBits;
}

TQuelmarOBMHeader TQuelmarOBMHeader::Read(const uint8_t (&ABytes)[Size])
{
  TQuelmarOBMHeader header;
  std::memcpy(header.Exporter, ABytes, sizeof header.Exporter);
  header.Version = Load<uint32_t>(ABytes + AtVersion);
  header.Timestamp = Load<double>(ABytes + AtTimestamp);
  header.Format = Load<uint32_t>(ABytes + AtFormat);
  // Kept as read, upper bits included; Write masks them.
  header.Options = ABytes[AtOptions];
  return header;
}
