#include "platform/FileMapping.h"

#include <sys/mman.h>

#include "platform/ProcessMemory.h"

TFileMapping::TFileMapping(int AHandle, size_t ASize) : FSize(ASize)
{
  // A mapping takes address space as an allocation takes memory: where allocations of its size are
  // made to fail, it fails as it does under an address-space limit.
  if (AHandle < 0 || ASize == 0 || !DataMemoryAvailable(ASize))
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
