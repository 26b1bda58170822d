#pragma once
// Little-endian numbers in byte buffers, whatever the machine's byte order and the buffer's
// alignment: the one load and store the file formats share (zip records, binary streams, DDS and
// TGA headers, block-compressed pixels, BSON). On a little-endian machine each is a single
// unaligned load or store.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace detail {

// The unsigned integer of Size bytes (1, 2, 4 or 8).
template <size_t Size>
using TUnsignedOfSize = std::conditional_t<
    Size == 1, uint8_t, std::conditional_t<Size == 2, uint16_t, std::conditional_t<Size == 4, uint32_t, uint64_t>>>;

template <class U>
constexpr U ByteSwap(U AValue) noexcept
{
  if constexpr (sizeof(U) == 1)
    return AValue;
  else if constexpr (sizeof(U) == 2)
    return __builtin_bswap16(AValue);
  else if constexpr (sizeof(U) == 4)
    return __builtin_bswap32(AValue);
  else
    return __builtin_bswap64(AValue);
}

template <class T>
concept TFixedNumber = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> ||
                       std::is_same_v<T, double>;

} // namespace detail

// The T stored little-endian at APointer (integers of 8 to 64 bits, float, double).
template <detail::TFixedNumber T>
inline T LoadLE(const void* APointer) noexcept
{
  using U = detail::TUnsignedOfSize<sizeof(T)>;
  U bits;
  std::memcpy(&bits, APointer, sizeof bits);
  if constexpr (std::endian::native == std::endian::big)
    bits = detail::ByteSwap(bits);
  return std::bit_cast<T>(bits);
}

// Stores AValue little-endian at APointer (sizeof(T) bytes).
template <detail::TFixedNumber T>
inline void StoreLE(void* APointer, T AValue) noexcept
{
  using U = detail::TUnsignedOfSize<sizeof(T)>;
  U bits = std::bit_cast<U>(AValue);
  if constexpr (std::endian::native == std::endian::big)
    bits = detail::ByteSwap(bits);
  std::memcpy(APointer, &bits, sizeof bits);
}
