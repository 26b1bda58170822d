#pragma once
// A read-only view of a file's bytes straight from the system's file cache. A reader of a large
// binary file (a model's vertex buffer of tens of megabytes) uses the bytes where they lie instead
// of copying them into memory of its own first.
#include <cstddef>
#include <cstdint>

class TFileMapping {
public:
  // The first ASize bytes of the open file AHandle (the descriptor may be closed afterwards), paged
  // in at once: a caller maps what it will use (what the file declares of itself), never merely
  // the file's size, which may be any number of gigabytes beyond that. When the system cannot map
  // it (ASize 0, a pipe, a file system without mapping, no address space left, or a test's
  // FailDataAllocationsFrom) Data() is nullptr and the caller reads the file instead. The file must
  // not shrink while it is mapped: the pages that no longer exist cannot be read.
  TFileMapping(int AHandle, size_t ASize);
  ~TFileMapping();
  TFileMapping(const TFileMapping&) = delete;
  TFileMapping& operator=(const TFileMapping&) = delete;

  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FData ? FSize : 0; }

private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};
