#pragma once
// A hint that memory at an address is about to be read, for lookups into tables larger than the
// caches (vertex welding, value tables): issued some elements ahead, it hides the miss. A no-op
// where the compiler offers no hint.
inline void Prefetch(const void* AAddress)
{
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(AAddress);
#else
  (void)AAddress;
#endif
}
