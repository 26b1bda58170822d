#pragma once
// The vertex cache every model reader fills: attribute sources (positions, normals, texture
// coordinates, colours, ...), faces given as tuples of source indices, and back out the unique
// vertices and the triangles as index triples, plus, per source position, the vertices made from it.
//
// Two corners share a vertex when their resolved records hash alike (CRC-32 of a fixed 104-byte
// layout) and compare equal within the records' tolerances. In front of that sits a table keyed by
// the index tuple itself: a tuple seen before resolves to the same record, so it maps straight to
// its vertex without building, hashing and comparing the record again. That table is dropped
// whenever a source changes in a way that could resolve a tuple differently.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Types3D.h"

class TMeshDef;
class TMaterialDef;
class TMaterialRefDef;

// ---- a short array kept in place --------------------------------------------------------------

// A vector whose first N elements live inside the object, so the records of a mesh with a few
// texture and colour sets cost no allocation each; longer arrays spill to the heap. For plain value
// types (points, colours).
template <class T, size_t N>
class TSmallArray {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  TSmallArray() = default;
  TSmallArray(std::initializer_list<T> AItems)
  {
    resize(AItems.size());
    std::copy(AItems.begin(), AItems.end(), data());
  }
  TSmallArray(const TSmallArray& AOther) { *this = AOther; }
  TSmallArray(TSmallArray&& AOther) noexcept { *this = std::move(AOther); }
  TSmallArray& operator=(const TSmallArray& AOther)
  {
    if (this != &AOther) {
      resize(AOther.FCount);
      std::copy(AOther.begin(), AOther.end(), data());
    }
    return *this;
  }
  TSmallArray& operator=(TSmallArray&& AOther) noexcept
  {
    if (this != &AOther) {
      std::copy(AOther.FInline, AOther.FInline + N, FInline);
      FHeap = std::move(AOther.FHeap);
      FCount = AOther.FCount;
      FCapacity = AOther.FCapacity;
      AOther.FCount = AOther.FCapacity = 0;
    }
    return *this;
  }

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  T* data() { return FCount > N ? FHeap.get() : FInline; }
  const T* data() const { return FCount > N ? FHeap.get() : FInline; }
  T& operator[](size_t AIndex) { return data()[AIndex]; }
  const T& operator[](size_t AIndex) const { return data()[AIndex]; }
  T* begin() { return data(); }
  T* end() { return data() + FCount; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + FCount; }
  void clear() { resize(0); }
  // New elements are value-initialised.
  void resize(size_t ACount)
  {
    const uint32_t count = static_cast<uint32_t>(ACount);
    if (count > N) {
      if (count > FCapacity) {
        const uint32_t capacity = std::max<uint32_t>(count, 2 * FCapacity);
        std::unique_ptr<T[]> heap = std::make_unique<T[]>(capacity);
        std::copy(data(), data() + FCount, heap.get());
        FHeap = std::move(heap);
        FCapacity = capacity;
      } else if (FCount <= N) {
        std::copy(FInline, FInline + FCount, FHeap.get());
      }
      std::fill(FHeap.get() + std::min(FCount, count), FHeap.get() + count, T());
    } else {
      if (FCount > N)
        std::copy(FHeap.get(), FHeap.get() + count, FInline);
      else
        std::fill(FInline + std::min(FCount, count), FInline + count, T());
    }
    FCount = count;
  }
  void push_back(const T& AItem)
  {
    resize(FCount + 1);
    data()[FCount - 1] = AItem;
  }
  friend bool operator==(const TSmallArray& a, const TSmallArray& b)
  {
    return a.FCount == b.FCount && std::equal(a.begin(), a.end(), b.begin());
  }

private:
  T FInline[N] = {};
  std::unique_ptr<T[]> FHeap;
  uint32_t FCount = 0;
  uint32_t FCapacity = 0;
};

// ---- vertex tuples ----------------------------------------------------------------------------

struct TVertexIDTextures {
  static constexpr int Capacity = 32;
  int8_t Count = 0;
  int32_t Indices[Capacity] = {};
};

struct TVertexIDColors {
  static constexpr int Capacity = 4;
  int8_t Count = 0;
  int32_t Indices[Capacity] = {};
};

// One corner of a face as indices into the cache's sources; an index below 0 means the attribute
// is absent. A default record is all zero, as a cleared record is.
struct TVertexID {
  int32_t Position = 0;
  int32_t Normal = 0;
  TVertexIDTextures Textures;
  int32_t Binormal = 0;
  int32_t Tangent = 0;
  TVertexIDColors Colors;
  int32_t SmoothGroup = 0;

  static TVertexID Create() { return {}; }
  // "position;normal;binormal;tangent;smoothgroup;" followed by the used texture indices and then
  // the used colour indices, each with ";" after it.
  std::string HashText() const;
  // VertexIDTextHash of HashText.
  uint64_t GetHash() const;
};

// The hash of a tuple's text: h = 0; for each UTF-16 unit c (A-Z taken in lower case):
// h ^= c, then h rotated by the 64-bit shifts (h >> 27) | (h << 5). "abc" gives 3212384.
uint64_t VertexIDTextHash(std::string_view AText);

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;

// CW keeps the tuples' winding (the triangle is a rotation of T0, T1, T2), CCW reverses it.
enum class TVertexOrder : uint8_t { CW = 0, CCW = 1 };

// ---- vertex records ---------------------------------------------------------------------------

// What a reader still has to compute because the file did not supply it.
enum class TVertexDataFlag : uint8_t { CalcNormals, CalcTangents, CalcTexCoords };

class TVertexDataFlags {
public:
  constexpr TVertexDataFlags() = default;
  constexpr TVertexDataFlags(std::initializer_list<TVertexDataFlag> AMembers)
  {
    for (TVertexDataFlag m : AMembers)
      Include(m);
  }
  static constexpr TVertexDataFlags FromBits(uint32_t ABits)
  {
    TVertexDataFlags s;
    s.FBits = static_cast<uint8_t>(ABits & 7u);
    return s;
  }
  // Bit 0 CalcNormals, bit 1 CalcTangents, bit 2 CalcTexCoords.
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(TVertexDataFlag AMember) const { return (FBits >> static_cast<unsigned>(AMember)) & 1u; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr void Include(TVertexDataFlag AMember) { FBits = static_cast<uint8_t>(FBits | (1u << static_cast<unsigned>(AMember))); }
  constexpr void Exclude(TVertexDataFlag AMember) { FBits = static_cast<uint8_t>(FBits & ~(1u << static_cast<unsigned>(AMember))); }
  friend constexpr bool operator==(TVertexDataFlags, TVertexDataFlags) = default;

private:
  uint8_t FBits = 0;
};

// One complete vertex.
struct TVertexData {
  TPoint3D Position;
  TPoint3D Normal;
  TPoint3D Binormal;
  TPoint3D Tangent;
  TSmallArray<TPointF, 2> TexCoords;    // one coordinate per texture set
  TSmallArray<TAlphaColorF, 1> Colors;  // one colour per colour set
  int32_t SmoothGroup = 0;
  TVertexDataFlags Flags;

  static TVertexData Create() { return {}; }

  // "Position", "Normal", "Binormal", "Tangent" as blank-separated point text, "TexCoords" and
  // "Colors" (arrays of text, only when not empty), "SmoothGroup"; Flags are not written.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const;
  // The members ToJSON writes; a missing point member or smoothing group raises
  // "failed to load vertexdata from json - position not found" (and the like); Flags keep their
  // value. The fields read before a failure keep their new values.
  void FromJSON(const TJSONValue& AValue);
  // CRC-32 (zlib, start 0) of the 104-byte layout: position, normal, binormal, tangent, the first
  // two texture coordinates, the first two colours, the smoothing group and the flag bits, all
  // little-endian, zero-padded to 104 bytes. The upper 32 bits are 0.
  uint64_t GetHash() const;
  // Points within 0.0001 per component, equal smoothing group and flags, texture coordinates of the
  // same count within the relative point tolerance, colours of the same count within 1.5259e-05.
  bool Equals(const TVertexData& V) const;
};
using PVertexData = TVertexData*;

// One triangle of a vertex list.
using TTriangleIndex = std::array<uint32_t, 3>;

// A polygon of up to 12 complete vertices, for the readers that collect them.
struct TPolygon3D {
  uint8_t Count = 0;
  std::array<TVertexData, 12> Vertices;
};

// ---- vertex index map -------------------------------------------------------------------------

// For each source position index, the vertex indices made from it, each listed once, in the order
// they were first recorded. Keys enumerate in the order they were added. Flat storage: no
// allocation per key or per value.
class TVertexIndexMap {
  struct TEntry {
    uint32_t Key;
    int32_t Head;
    int32_t Tail;
    uint32_t Count;
  };
  struct TNode {
    uint32_t Value;
    int32_t Next;
  };

public:
  // The values of one key, in recorded order.
  class TValues {
  public:
    class iterator {
    public:
      using value_type = uint32_t;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const TNode* ANodes, int32_t AAt) : FNodes(ANodes), FAt(AAt) {}
      uint32_t operator*() const { return FNodes[FAt].Value; }
      iterator& operator++()
      {
        FAt = FNodes[FAt].Next;
        return *this;
      }
      iterator operator++(int)
      {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.FAt == b.FAt; }

    private:
      const TNode* FNodes = nullptr;
      int32_t FAt = -1;
    };

    TValues() = default;
    TValues(const TNode* ANodes, int32_t AHead, uint32_t ACount) : FNodes(ANodes), FHead(AHead), FCount(ACount) {}
    iterator begin() const { return {FNodes, FHead}; }
    iterator end() const { return {FNodes, -1}; }
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    std::vector<uint32_t> ToVector() const { return std::vector<uint32_t>(begin(), end()); }

  private:
    const TNode* FNodes = nullptr;
    int32_t FHead = -1;
    uint32_t FCount = 0;
  };

  TVertexIndexMap() = default;
  TVertexIndexMap(const TVertexIndexMap&) = delete;
  TVertexIndexMap& operator=(const TVertexIndexMap&) = delete;

  // Appends ACurrent to AOriginal's values unless they hold it already.
  void AddIndex(uint32_t AOriginal, uint32_t ACurrent);
  // Replaces the content with a copy of AMap's (empty for none).
  void Assign(const TVertexIndexMap* AMap);
  // Vertex AFirstCopy + k copies vertex ACopies[k]: it is listed under every key of its original.
  void AddCopies(std::span<const uint32_t> ACopies, uint32_t AFirstCopy);
  void Clear();

  size_t Count() const { return FEntries.size(); }
  bool ContainsKey(uint32_t AKey) const { return Find(AKey) >= 0; }
  // The values of AKey; empty when the key is absent.
  TValues Values(uint32_t AKey) const;
  bool TryGetValue(uint32_t AKey, std::vector<uint32_t>& AValues) const;
  // The position of the key in insertion order, or -1.
  int32_t IndexOfKey(uint32_t AKey) const { return Find(AKey); }
  // The AIndex-th key in insertion order and its values.
  uint32_t KeyAt(size_t AIndex) const { return FEntries.at(AIndex).Key; }
  TValues ValuesAt(size_t AIndex) const;
  // Changes whenever recorded pairs may have gone (Clear, Assign); the vertex cache uses it to
  // know that what it remembers recording is no longer there.
  uint64_t Epoch() const { return FEpoch; }
  // A hint that AKey is about to be looked up.
  void Prefetch(uint32_t AKey) const;

private:
  int32_t Find(uint32_t AKey) const;
  void Grow();

  std::vector<TEntry> FEntries;
  std::vector<TNode> FNodes;
  std::vector<int32_t> FSlots;  // open addressing: entry index, -1 for empty
  uint64_t FEpoch = 0;
};

// ---- normals a file did not give ----------------------------------------------------------------

// The normals of the vertices that lack one (a file without normals), from the triangles as the
// readers store them, whose normal is (Pb - Pa) x (Pb - Pc). A vertex of a smoothing group other
// than 0 takes the area-weighted mean of the faces of its group that meet at its position. A vertex
// of group 0 takes the normal of its face; where faces that bend away from it by 10 degrees or more
// share it (a cube's corner), each such direction gets a copy of the vertex, so every face shows
// flat. Faces that meet at less than that (a plane's triangles, a dense scanned surface) share
// their vertices, which take the area-weighted mean of those faces. A triangle without area gives
// no direction.
struct TMissingNormals {
  // Per vertex, the vertices first and then the copies: the computed normal where one was lacking
  // (zero where no face gave one), untouched (zero) elsewhere.
  std::vector<TPoint3D> Normals;
  // For each copy in order (vertex count + k), the vertex it copies.
  std::vector<uint32_t> Copies;
};
// Positions read in place: vertex v's three floats start at Base + v * Stride.
struct TPositionView {
  const uint8_t* Base = nullptr;
  size_t Stride = sizeof(TPoint3D);
  TPoint3D operator[](size_t AVertex) const
  {
    TPoint3D p;
    std::memcpy(&p, Base + AVertex * Stride, sizeof(TPoint3D));
    return p;
  }
};
// APositions and ALacking (non-zero: the vertex lacks its normal) per vertex; AGroups the smoothing
// group per vertex, or empty for group 0 throughout. AIndices, three per triangle, are rewritten to
// the copies; an index outside the vertices is left alone.
TMissingNormals ComputeMissingNormals(TPositionView APositions, std::span<const uint8_t> ALacking,
                                      std::span<const int32_t> AGroups, std::span<uint32_t> AIndices);

// ---- the cache --------------------------------------------------------------------------------

class TVertexCache {
public:
  static constexpr int TextureSetCount = 32;
  static constexpr int ColorSetCount = 4;

  TVertexCache();
  virtual ~TVertexCache();
  TVertexCache(const TVertexCache&) = delete;
  TVertexCache& operator=(const TVertexCache&) = delete;

  // Empties the sources, the maps, the vertex list and the triangle list.
  virtual void ClearAll();
  // Empties the index map and the de-duplication tables.
  virtual void ClearMaps();
  // ClearMaps and empties the vertex and triangle lists; the sources stay, so the next mesh can be
  // built over them.
  virtual void ClearVirtualData();

  // Hooks of the loader base while it moves vertices and triangles into a mesh definition.
  virtual void DoOnCreateSubMesh(TMeshDef* AMesh, TMeshDef* ASubMesh);
  // None in the base.
  virtual TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh);
  // AMesh's material reference when both are given, none otherwise.
  virtual TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMesh, TMaterialDef* AMaterial);

  bool Destroyed() const { return FDestroyed; }
  bool UseBuffersAsArray() const { return FUseBuffersAsArray; }
  void SetUseBuffersAsArray(bool AValue) { FUseBuffersAsArray = AValue; }

  // Sources are changed through the Add/Set operations only, so the cache knows when what it
  // remembers about a tuple goes stale.
  const std::vector<TPoint3D>& PositionSource() const { return FPositionSource; }
  const std::vector<TPoint3D>& NormalSource() const { return FNormalSource; }
  const std::vector<TPoint3D>& BinormalSource() const { return FBiNormalSource; }
  const std::vector<TPoint3D>& TangentSource() const { return FTangentSource; }
  // Texture set 0..31 / colour set 0..3; none outside.
  const std::vector<TPointF>* GetTextureSourceArray(int AIndex) const;
  const std::vector<TAlphaColorF>* GetColorSourceArray(int AIndex) const;

  TVertexIndexMap& IndexMap() { return FIndexMap; }
  const TVertexIndexMap& IndexMap() const { return FIndexMap; }
  std::vector<TVertexData>& Vertices() { return FVertices; }
  std::vector<TTriangleIndex>& Indices() { return FIndices; }

  // ---- sources: each Add returns the new element's index in its source ----
  // Arrays must hold at least 3 values (2 for texture coordinates, 4 for colours), else
  // EArgumentException. Texture sets are 0..31 and colour sets 0..3, else
  // EArgumentOutOfRangeException.
  int32_t AddPositionSource(std::span<const float> ASource);
  int32_t AddPositionSource(const TPoint3D& ASource);
  int32_t AddNormalSource(std::span<const float> ASource);
  int32_t AddNormalSource(const TPoint3D& ASource);
  int32_t AddBinormalSource(std::span<const float> ASource);
  int32_t AddBinormalSource(const TPoint3D& ASource);
  int32_t AddTangentSource(std::span<const float> ASource);
  int32_t AddTangentSource(const TPoint3D& ASource);
  // Appends (x, y, z) of every vector; the index of the last one, -1 for none.
  int32_t AddTangentSource(std::span<const TVector3D> ASource);
  // (u, v), or (u, 1 - v) with AConvertToUV.
  int32_t AddTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV);
  int32_t AddTextureSource(int AIndex, const TPointF& ASource, bool AConvertToUV);
  int32_t AddColorSource(int AIndex, std::span<const float> ASource);
  int32_t AddColorSource(int AIndex, const TAlphaColorF& ASource);

  // One point per consecutive triple (a remainder is ignored).
  void SetPositionSource(std::span<const float> ASource);
  void SetNormalSource(std::span<const float> ASource);
  // Each triple times ATransform (translation row included), normalised.
  void SetNormalSource(std::span<const float> ASource, const TMatrix3D& ATransform);
  void SetBiNormalSource(std::span<const float> ASource);
  void SetTangentSource(std::span<const float> ASource);
  // One coordinate per AStride values (at least 2), from the first two of each group.
  void SetTextureSource(int AIndex, std::span<const float> ASource, bool AConvertToUV, int AStride);
  // One colour (R, G, B, A) per consecutive quadruple.
  void SetColorSource(int AIndex, std::span<const float> ASource);

  // ---- vertices and faces ----
  // The complete record of a tuple. A position index outside the source raises
  // "invalid index for vertex position coordinate: %d < %d"; a binormal or tangent index past the
  // end of a non-empty source, and texture or colour counts outside 0..32 and 0..4, raise
  // EArgumentOutOfRangeException. Other indices outside their sources give defaults.
  TVertexData GetVertex(const TVertexID& AVertex) const;
  // Resolves the corners, finds or appends their vertices in AVertices, appends the triangle to
  // AIndices and records each corner in IndexMap; AIndexOffset + 3 (unchanged for an unknown
  // order). A failing corner leaves the corners before it in AVertices and appends nothing.
  // One cache serves one vertex list at a time: ClearMaps before handing it another.
  int32_t AddTriangle(int32_t AIndexOffset, const TTriangleID& ATriangle, std::vector<TVertexData>& AVertices,
                      std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
  // The n - 2 triangles of the polygon by its positions (TPolygonSplitter: the fan around the first
  // tuple for a convex polygon), each added as AddTriangle adds it; AIndexOffset + 3 (n - 2),
  // unchanged for fewer than three tuples or an unknown order.
  int32_t AddPolygon(int32_t AIndexOffset, std::span<const TVertexID> APolygon, std::vector<TVertexData>& AVertices,
                     std::vector<TTriangleIndex>& AIndices, TVertexOrder AVertexOrder);
  // Computes the normals of the vertices flagged CalcNormals, and of those whose normal a file gave
  // as zero (ComputeMissingNormals, by their smoothing groups), and clears the flag; copies of a
  // vertex are appended to AVertices and the
  // triangles that use them rewritten; AMap, when given, lists the copies beside their originals.
  // Returns whether anything changed.
  static bool CalcNormals(std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices,
                          TVertexIndexMap* AMap = nullptr);

private:
  // The rest of a tuple after its position, as bytes: normal, binormal, tangent, smoothing group,
  // the two counts, then the used texture and colour indices, each as a zigzag varint (-1 and small
  // indices take one byte, indices below 2 million three).
  struct TTupleKey {
    static constexpr int MaxBytes = 5 * (5 + TVertexIDTextures::Capacity + TVertexIDColors::Capacity);
    uint32_t Length = 0;
    uint8_t Bytes[MaxBytes];
  };
  // The tuples of one position: half a cache line each, and most keys fit inside, so looking a
  // corner up costs one miss. Longer keys keep their bytes in FTupleKeyBytes, with the offset in
  // the first four bytes of Key.
  static constexpr uint32_t InlineKeyBytes = 19;
  struct alignas(32) TTupleSlot {
    uint32_t Generation;  // the slot is empty unless it equals FTupleGeneration
    uint32_t Vertex;
    int32_t Next;         // the position's next tuple in FTupleOverflow, -1 for none
    uint8_t Length;
    uint8_t Key[InlineKeyBytes];
  };
  struct TDataSlot {
    uint32_t Hash;
    uint32_t Generation;
    int32_t Head;  // first and last vertex position with this hash, chained through FDataNext
    int32_t Tail;
  };
  void CheckCounts(const TVertexID& AVertex) const;
  void ResolveVertex(const TVertexID& AVertex, TVertexData& AResult) const;
  // True when the tuple resolves differently once a source grows (an index past a source's end).
  bool DependsOnGrowth(const TVertexID& AVertex) const;
  void MakeKey(const TVertexID& AVertex, TTupleKey& AKey) const;
  bool TupleMatches(const TTupleSlot& ASlot, const TTupleKey& AKey) const;
  // The vertex remembered for the tuple, or -1.
  int64_t FindTuple(int32_t APosition, const TTupleKey& AKey) const;
  void InsertTuple(int32_t APosition, const TTupleKey& AKey, uint32_t AVertex);
  void InvalidateTuples();
  void SourceGrew();
  uint32_t LookupData(const TVertexData& ARecord, uint32_t AHash, std::vector<TVertexData>& AVertices);
  void PrefetchData(uint32_t AHash) const;
  // Resolves three corners (in lookup order, which is also the triangle's order), appends the
  // triangle and records the corners.
  void AddFace(const TVertexID* const* AOrder, std::vector<TVertexData>& AVertices,
               std::vector<TTriangleIndex>& AIndices);
  void BeginFace(const std::vector<TVertexData>& AVertices);
  void PrefetchSources(const TVertexID& AVertex) const;
  std::vector<TPointF>& TextureSet(int AIndex);
  std::vector<TAlphaColorF>& ColorSet(int AIndex);

  bool FDestroyed = false;
  bool FUseBuffersAsArray = false;
  std::vector<TPoint3D> FPositionSource;
  std::vector<TPoint3D> FNormalSource;
  std::vector<TPoint3D> FBiNormalSource;
  std::vector<TPoint3D> FTangentSource;
  std::array<std::vector<TPointF>, TextureSetCount> FTextureSource;
  std::array<std::vector<TAlphaColorF>, ColorSetCount> FColorSource;
  TVertexIndexMap FIndexMap;
  std::vector<TVertexData> FVertices;
  std::vector<TTriangleIndex> FIndices;

  // Record hash -> vertex positions (the hash table of the records).
  std::vector<TDataSlot> FDataSlots;
  std::vector<int32_t> FDataNext;
  uint32_t FDataLive = 0;
  uint32_t FDataGeneration = 1;

  // Tuple -> vertex position, for the list FTupleOwner: one head slot per position index, further
  // tuples of a position chained in the overflow.
  std::vector<TTupleSlot> FTupleHeads;
  std::vector<TTupleSlot> FTupleOverflow;
  std::vector<uint8_t> FTupleKeyBytes;
  uint32_t FTupleGeneration = 1;
  const void* FTupleOwner = nullptr;
  uint64_t FTupleIndexMapEpoch = 0;
  bool FTuplesDependOnGrowth = false;

  // The records of the face being added.
  TVertexData FScratch[3];
  TPolygonSplitter FSplitter;
};
