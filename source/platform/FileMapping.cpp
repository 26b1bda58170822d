#include "platform/FileMapping.h"

#include <sys/mman.h>

TFileMapping::TFileMapping(int AHandle, size_t ASize) : FSize(ASize)
{
  if (AHandle < 0 || ASize == 0)
    return;
  // The reader goes through every byte at once: the pages are mapped in one call rather than
  // faulted in one by one.
  void* data = mmap(nullptr, ASize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, AHandle, 0);
  if (data != MAP_FAILED)
    FData = static_cast<const uint8_t*>(data);
}

TFileMapping::~TFileMapping()
{
  if (FData)
    munmap(const_cast<uint8_t*>(FData), FSize);
}
