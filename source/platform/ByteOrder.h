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

template <size_t Size>
struct TUnsignedOfSize;
template <>
struct TUnsignedOfSize<1> {
  using Type = uint8_t;
};
template <>
struct TUnsignedOfSize<2> {
  using Type = uint16_t;
};
template <>
struct TUnsignedOfSize<4> {
  using Type = uint32_t;
};
template <>
struct TUnsignedOfSize<8> {
  using Type = uint64_t;
};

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
  using U = typename detail::TUnsignedOfSize<sizeof(T)>::Type;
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
  using U = typename detail::TUnsignedOfSize<sizeof(T)>::Type;
  U bits = std::bit_cast<U>(AValue);
  if constexpr (std::endian::native == std::endian::big)
    bits = detail::ByteSwap(bits);
  std::memcpy(APointer, &bits, sizeof bits);
}
