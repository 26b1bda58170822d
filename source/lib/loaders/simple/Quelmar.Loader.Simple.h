#pragma once
// What the simple model readers (OBJ with MTL, STL, PLY) share: the whole model file in memory,
// invariant number text, the files a model names beside itself, and the one-mesh model that STL
// and PLY files make.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/loaders/Quelmar.Loader.h"

// The bytes from the stream's position to its end. A memory stream's bytes are used where they lie;
// any other stream is read in one piece (its size is asked first, so a file is read by a single
// call, and the buffer is never larger than what the stream holds).
class TLoaderBytes {
public:
  explicit TLoaderBytes(TStream* AStream);
  TLoaderBytes(const TLoaderBytes&) = delete;
  TLoaderBytes& operator=(const TLoaderBytes&) = delete;

  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  std::string_view Text() const { return {reinterpret_cast<const char*>(FData), FSize}; }

private:
  std::unique_ptr<uint8_t[]> FOwned;
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// Reads a decimal number in the invariant form ("1.5", "-2e-3", "nan", "inf"); a token whose only
// separator is a comma ("0,5", as comma-decimal locales write) is read with the comma as decimal
// separator. False when the whole token is not a number.
bool TryParseLoaderFloat(std::string_view AText, float& AValue) noexcept;
bool TryParseLoaderFloat(std::string_view AText, double& AValue) noexcept;

// Characters up to the blank (tabs, line ends and the other control characters) separate words.
inline bool IsLoaderBlank(char c)
{
  return static_cast<unsigned char>(c) <= ' ';
}
// The next word of AText from AAt on, AAt moved past it; empty at the end of the text.
std::string_view NextLoaderWord(std::string_view AText, size_t& AAt);
// TryParseLoaderFloat, or "invalid number string found: \"<text>\"".
double ParseLoaderNumber(std::string_view AText);


// Finds the distinct vertices among the corners of a one-mesh file. A corner is given as a record
// of N floats, exactly what its vertex will hold (and a float flag where the vertex may lack an
// attribute); Add answers the vertex of the first corner with the same record, or a new vertex
// numbered in the order first met. Records are equal when their bytes are; a record with a
// component that is not finite equals nothing, not even itself, so each such corner makes a vertex
// of its own. That is what the general vertex cache decides for such records, without its tuple
// and record tables: one flat open-addressing table of (hash, vertex) pairs, the records in one
// array, nothing allocated per corner.
template <size_t N>
class TVertexWelder {
public:
  using TRecord = std::array<float, N>;

  // AReserved: room for records made at once (the corner count where the file gives it, so that
  // the records never move); AExpected sizes the table, which doubles when it is half full.
  TVertexWelder(size_t AReserved, size_t AExpected)
  {
    FRecords.reserve(AReserved);
    size_t capacity = 16;
    while (capacity < 2 * AExpected)
      capacity *= 2;
    FSlots.assign(capacity, TSlot{0, 0});
  }

  uint32_t Add(const TRecord& ARecord) { return Add(ARecord, Hash(ARecord)); }
  // Add with the record's Hash, computed ahead (see Prefetch).
  uint32_t Add(const TRecord& ARecord, uint64_t AHash)
  {
    const uint32_t vertex = static_cast<uint32_t>(FRecords.size());
    if (!Finite(ARecord)) {
      FRecords.push_back(ARecord);
      return vertex;
    }
    const uint32_t tag = static_cast<uint32_t>(AHash);
    const size_t mask = FSlots.size() - 1;
    size_t i = static_cast<size_t>(AHash >> 32) & mask;
    for (; FSlots[i].Vertex != 0; i = (i + 1) & mask) {
      const uint32_t known = FSlots[i].Vertex - 1;
      if (FSlots[i].Tag == tag && std::memcmp(FRecords[known].data(), ARecord.data(), sizeof(TRecord)) == 0)
        return known;
    }
    FRecords.push_back(ARecord);
    FSlots[i] = {tag, vertex + 1};
    if (++FLive * 2 > FSlots.size())
      Grow();
    return vertex;
  }

  static uint64_t Hash(const TRecord& ARecord)
  {
    // Two components a step: the last multiplication carries every bit into the upper half (the
    // table position), the final shift into the lower half (the tag).
    uint64_t h = 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 1 < N; i += 2)
      h = (h ^ (std::bit_cast<uint32_t>(ARecord[i]) | uint64_t(std::bit_cast<uint32_t>(ARecord[i + 1])) << 32)) *
          0xFF51AFD7ED558CCDull;
    if constexpr (N % 2 == 1)
      h = (h ^ std::bit_cast<uint32_t>(ARecord[N - 1])) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
  }
  // Asks for the table slot of a hash ahead of its Add, so that the misses of several corners
  // overlap instead of following one another.
  void Prefetch(uint64_t AHash) const
  {
    __builtin_prefetch(&FSlots[static_cast<size_t>(AHash >> 32) & (FSlots.size() - 1)]);
  }

  // The records of the vertices, in vertex order.
  const std::vector<TRecord>& Records() const { return FRecords; }
  // False when a component is an infinity or NaN: such a record equals nothing.
  static bool Finite(const TRecord& ARecord)
  {
    for (const float v : ARecord)
      if ((std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u)
        return false;
    return true;
  }

private:
  struct TSlot {
    uint32_t Tag;     // the low half of the record's hash
    uint32_t Vertex;  // the vertex + 1, 0 for an empty slot
  };

  void Grow()
  {
    std::vector<TSlot> old(2 * FSlots.size(), TSlot{0, 0});
    old.swap(FSlots);
    const size_t mask = FSlots.size() - 1;
    for (const TSlot& slot : old) {
      if (slot.Vertex == 0)
        continue;
      size_t i = static_cast<size_t>(Hash(FRecords[slot.Vertex - 1]) >> 32) & mask;
      while (FSlots[i].Vertex != 0)
        i = (i + 1) & mask;
      FSlots[i] = slot;
    }
  }

  std::vector<TRecord> FRecords;
  std::vector<TSlot> FSlots;
  size_t FLive = 0;
};

// An index buffer for ATriangles triangles, 32-bit; "too many triangles (%d)" when their indices
// do not fit a buffer.
TIndexBuffer MakeTriangleIndices(size_t ATriangles);

// The vertex cache of a one-mesh format: the mesh's material is the one the format makes by
// default, and the mesh refers to it by a new material reference. The readers weld their corners
// themselves (TVertexWelder) and leave the finished mesh here; the cache's sources hold what the
// file lists (positions, colours) where a reader needs them.
class TSingleMeshCache : public TVertexCache {
public:
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial) override;

  // The mesh the reader made: its vertices, and three indices a triangle.
  void SetMesh(TVertexBuffer&& AVertices, TIndexBuffer&& AIndices);
  // True when the reader made a mesh of at least one triangle.
  bool HasTriangles() const { return FMeshVertices.Length() > 0 && FMeshIndices.Length() > 0; }
  // Moves the mesh's buffers into ADef, then makes the default material and ADef's reference to
  // it; an empty mesh leaves ADef as it is (no material either).
  void MoveMeshInto(TMeshDef& ADef);

protected:
  // A material "default" of the mesh's model, registered in its materials.
  static TMaterialDef* AddDefaultMaterial(TMeshDef* AMesh);

private:
  TVertexBuffer FMeshVertices{TVertexFormats()};
  TIndexBuffer FMeshIndices;
};

// What a one-mesh reader hands the load frame: the cache it filled before the definition existed.
// The definition gets one mesh "<model id>_Mesh1" with the cache's mesh (and, when it has
// vertices, the cache's default material).
class TSingleMeshSource final : public TQuelmarLoader::TModelSource {
public:
  explicit TSingleMeshSource(std::unique_ptr<TSingleMeshCache> ACache) : FCache(std::move(ACache)) {}
  void Read(TModelDef& ADef) override;

private:
  std::unique_ptr<TSingleMeshCache> FCache;
};
