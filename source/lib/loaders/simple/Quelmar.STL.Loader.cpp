#include "lib/loaders/simple/Quelmar.STL.Loader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace {

constexpr size_t HeaderSize = 80;
constexpr size_t BodyStart = 84;
constexpr size_t RecordSize = 50;

uint32_t LoadU32LE(const uint8_t* AAt)
{
  uint32_t value;
  std::memcpy(&value, AAt, 4);
  if constexpr (std::endian::native == std::endian::big)
    value = __builtin_bswap32(value);
  return value;
}

// Three little-endian floats.
void LoadFloatsLE(const uint8_t* AAt, float* AValues)
{
  if constexpr (std::endian::native == std::endian::big) {
    for (int i = 0; i < 3; ++i)
      AValues[i] = std::bit_cast<float>(LoadU32LE(AAt + 4 * i));
  } else {
    std::memcpy(AValues, AAt, 12);
  }
}

// What a corner's vertex holds: its position. Corners at one place are one vertex; the load frame
// then gives every vertex its normal from the faces around it, as for a PLY file: faces that meet
// flatter than 10 degrees share a vertex and a mean normal, faces that bend more keep their own.
// The mesh is then the one the same model gives as PLY (a facet's own normal would make a vertex of
// every corner of a curved surface: three times the vertices, six times what is written).
using TSTLWelder = TVertexWelder<3>;
using TSTLRecord = TSTLWelder::TRecord;

// The mesh's vertices: positions with room for their normals, and for binary files the grey every
// corner has.
TVertexBuffer MakeVertices(const std::vector<TSTLRecord>& ARecords, bool AGrey)
{
  TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  if (AGrey)
    format.Include(TVertexFormat::ColorF0);
  TVertexBuffer buffer(format, static_cast<int32_t>(ARecords.size()));
  if (ARecords.empty())
    return buffer;
  const size_t position = static_cast<size_t>(buffer.AttributeOffset(TVertexFormat::Vertex));
  const size_t stride = static_cast<size_t>(buffer.VertexSize());
  // Colours are kept as the 32-bit colour gives them, as the vertex buffer stores every colour.
  const TAlphaColorF grey = TAlphaColorF::Create(TAlphaColorF(0.5f, 0.5f, 0.5f, 1).ToAlphaColor());
  const size_t color = AGrey ? static_cast<size_t>(buffer.AttributeOffset(TVertexFormat::ColorF0)) : 0;
  // The buffer starts zeroed: normals (to be computed), binormals and tangents stay so.
  uint8_t* at = buffer.Buffer();
  for (const TSTLRecord& record : ARecords) {
    std::memcpy(at + position, record.data(), 12);
    if (AGrey)
      std::memcpy(at + color, &grey, sizeof grey);
    at += stride;
  }
  return buffer;
}

bool StartsWordIgnoringCase(std::string_view AText, size_t AAt, std::string_view AWord)
{
  if (AText.size() - AAt < AWord.size())
    return false;
  for (size_t i = 0; i < AWord.size(); ++i)
    if (AsciiLower(AText[AAt + i]) != AWord[i])
      return false;
  return true;
}

// The words of an ASCII file: runs of characters above the blank.
class TWordReader {
public:
  explicit TWordReader(std::string_view AText) : FText(AText) {}

  std::string_view Next() { return NextLoaderWord(FText, FAt); }
  // True when the text ends at the reader's position (just after the last word read).
  bool AtEnd() const { return FAt >= FText.size(); }
  // False when the text ends before a whole number: only blanks are left, or its last word is a
  // number cut short ("-", "1e").
  bool Number(float& AValue)
  {
    while (FAt < FText.size() && IsLoaderBlank(FText[FAt]))
      ++FAt;
    // Most numbers read in place, in one pass over their characters; one that does not end at a
    // blank (a sign, a decimal comma, a bad number) takes the word's way and its message.
    const char* first = FText.data() + FAt;
    const char* last = FText.data() + FText.size();
    double value;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && (end == last || IsLoaderBlank(*end))) {
      FAt += static_cast<size_t>(end - first);
      AValue = static_cast<float>(value);
      return true;
    }
    const std::string_view word = Next();
    if (word.empty() || (AtEnd() && !TryParseLoaderFloat(word, value)))
      return false;
    AValue = static_cast<float>(ParseLoaderNumber(word));
    return true;
  }
  // The three numbers of a point; false when the text ends before the third is whole.
  bool Point(TPoint3D& APoint) { return Number(APoint.X) && Number(APoint.Y) && Number(APoint.Z); }
  // Names run to the end of their line, blanks included.
  void SkipLine()
  {
    while (FAt < FText.size() && FText[FAt] != '\n' && FText[FAt] != '\r')
      ++FAt;
  }

private:
  std::string_view FText;
  size_t FAt = 0;
};

bool SameWord(std::string_view AWord, std::string_view AKeyword)
{
  return AWord.size() == AKeyword.size() && StartsWordIgnoringCase(AWord, 0, AKeyword);
}

// Whether bytes read as text: line breaks, tabs and printable characters, UTF-8 included. The
// triangle records of a binary file hold floats, whose bytes soon leave that range (0 for 0.0, 0x80
// and 0x3F for 1.0); a file of words and numbers (another format under the STL extension) never does.
bool LooksLikeText(std::string_view ABytes)
{
  return std::all_of(ABytes.begin(), ABytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte != 0x7F);
  });
}

// The message of a file the binary reading cannot take: the file named, and what is wrong with it.
[[noreturn]] void RefuseBinary(const uint8_t* AData, size_t ASize, std::string_view AFile)
{
  const std::string file = "\"" + std::string(AFile) + "\"";
  if (ASize == 0)
    throw EReadError("STL file " + file + " is empty");
  // What follows the header, where a binary file's triangles lie; a short file has only its start.
  const std::string_view body(reinterpret_cast<const char*>(AData) + (ASize > BodyStart ? BodyStart : 0),
                              std::min<size_t>(ASize > BodyStart ? ASize - BodyStart : ASize, 1024));
  if (LooksLikeText(body))
    throw EReadError(file + " is not an STL file: it holds text, but not the \"solid\" and \"facet\" lines of an "
                     "ASCII STL file");
  if (ASize < BodyStart)
    throw EReadError("STL file " + file + " is truncated: it ends after " + CountText(ASize) +
                     " bytes, within the 84-byte header of a binary STL file");
  const uint32_t count = LoadU32LE(AData + HeaderSize);
  throw EReadError("STL file " + file + " is truncated: its header declares " + CountText(count) + " triangles (" +
                   CountText(BodyStart + uint64_t(count) * RecordSize) + " bytes), but the file holds " +
                   CountText(ASize) + " bytes");
}

} // namespace

TMaterialDef* TSTLCache::DoOnCreateDefaultMaterial(TMeshDef* AMesh)
{
  TMaterialDef* material = AddDefaultMaterial(AMesh);
  if (material) {
    material->Kind = TMaterialDefKind::mkColor;
    material->Diffuse = TAlphaColorF(211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1);
  }
  return material;
}

TQuelmarLoaderSTL::TQuelmarLoaderSTL() : TQuelmarLoader("STLModel") {}

bool TQuelmarLoaderSTL::IsBinary(const uint8_t* AData, size_t ASize, size_t& ABodyStart)
{
  ABodyStart = 0;
  // A count that matches the size exactly is the surest sign, whatever the header says.
  if (ASize >= BodyStart && BodyStart + uint64_t(LoadU32LE(AData + HeaderSize)) * RecordSize == ASize)
    return true;
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const size_t scanEnd = std::min(ASize, HeaderSize);
  for (; at < scanEnd; ++at) {
    const char c = text[at];
    if (c == 8 || c == 9 || c == 10 || c == 13 || c == 32)
      continue;
    if (at + 5 <= scanEnd && StartsWordIgnoringCase(text, at, "solid"))
      break;
    if (AsciiLower(c) == 's')
      continue;
    return true;
  }
  if (at >= scanEnd)
    return true;
  const size_t after = at + 5;
  const std::string_view probe = text.substr(after, 1024);
  for (size_t i = 0; i + 5 <= probe.size(); ++i)
    if (StartsWordIgnoringCase(probe, i, "facet")) {
      ABodyStart = after;
      return false;
    }
  return true;
}

void TQuelmarLoaderSTL::ReadBinary(const uint8_t* AData, size_t ASize, TSTLCache& ACache, std::string_view AFile)
{
  if (ASize < BodyStart)
    RefuseBinary(AData, ASize, AFile);
  const uint32_t count = LoadU32LE(AData + HeaderSize);
  // The count is a signed number in the format; one that the file cannot hold is refused before
  // anything is made from it.
  if (count > uint32_t(INT32_MAX) || uint64_t(count) * RecordSize > ASize - BodyStart)
    RefuseBinary(AData, ASize, AFile);
  if (count == 0)
    return;
  TIndexBuffer indices = MakeTriangleIndices(count);
  uint32_t* index = reinterpret_cast<uint32_t*>(indices.Buffer());
  // At most three vertices a triangle, reserved once. A closed surface has about half as many
  // places as triangles, so the table starts at one vertex a triangle and grows only for meshes
  // that share less.
  TSTLWelder welder(size_t(3) * count, count);
  // Triangles go in batches: the table slots of a batch's corners are asked for before any is
  // looked up.
  constexpr uint32_t Batch = 16;
  TSTLRecord corners[3 * Batch];
  uint64_t hashes[3 * Batch];
  const uint8_t* record = AData + BodyStart;
  for (uint32_t first = 0; first < count; first += Batch) {
    const uint32_t n = std::min(Batch, count - first);
    TSTLRecord* corner = corners;
    for (uint32_t i = 0; i < n; ++i, record += RecordSize)
      // Corners A, B, C are stored as A, C, B; the facet's normal (the first 12 bytes) is not
      // taken.
      for (const int k : {0, 2, 1}) {
        LoadFloatsLE(record + 12 + 12 * k, corner->data());
        hashes[corner - corners] = TSTLWelder::Hash(*corner);
        welder.Prefetch(hashes[corner - corners]);
        ++corner;
      }
    for (uint32_t c = 0; c < 3 * n; ++c)
      *index++ = welder.Add(corners[c], hashes[c]);
  }
  ACache.SetMesh(MakeVertices(welder.Records(), true), std::move(indices));
}

void TQuelmarLoaderSTL::ReadAscii(std::string_view AText, TSTLCache& ACache, std::string_view AFile)
{
  TWordReader words(AText);
  // The solid's name is the rest of the line, blanks and all.
  words.SkipLine();
  TSTLWelder welder(0, 0);
  std::vector<uint32_t> indices;
  TPoint3D corners[3];
  int count = 0;
  // The facets begun so far, and whether the last one still waits for its "endfacet". A facet the
  // text ends in is a cut file (its triangle is lost, and most likely the facets after it); the
  // file's "endsolid" is not asked for, as some writers leave it out.
  uint64_t facets = 0;
  bool open = false;
  const auto refuseCut = [&] {
    throw EReadError("STL file \"" + std::string(AFile) + "\" is truncated: it ends within facet " +
                     CountText(facets) + ", before its \"endfacet\"");
  };
  // A facet that is followed by another word than its end has lost its end too.
  const auto refuseOpen = [&](std::string_view AWord) {
    throw Exception("STL file \"" + std::string(AFile) + "\": facet " + CountText(facets) +
                    " has no \"endfacet\" before \"" + QuoteFileText(AWord) + "\"");
  };
  // The words of a facet begin one when none is open: a facet line is the usual start, but its
  // corners and their lines, wherever they stand, belong to a facet all the same.
  const auto inFacet = [&] {
    if (!open) {
      ++facets;
      open = true;
    }
  };
  // A word that is no keyword: within a facet, one that the text ends in is a keyword cut short.
  const auto unknown = [&](std::string_view AWord) {
    if (open && words.AtEnd())
      refuseCut();
    throw Exception("unknown token: " + QuoteFileText(AWord));
  };
  // What was read stays in the model when the reading stops at the end of the text or at a word
  // between facets that ends it.
  const auto finish = [&](std::string_view AStop) {
    if (open) {
      if (AStop.empty())
        refuseCut();
      refuseOpen(AStop);
    }
    TIndexBuffer buffer = MakeTriangleIndices(indices.size() / 3);
    if (!indices.empty())
      std::memcpy(buffer.Buffer(), indices.data(), indices.size() * sizeof(uint32_t));
    ACache.SetMesh(MakeVertices(welder.Records(), false), std::move(buffer));
  };
  // A point of a facet; the text ends before it only in a cut file.
  TPoint3D point;
  const auto readPoint = [&] {
    if (!words.Point(point))
      refuseCut();
    return point;
  };
  for (;;) {
    const std::string_view word = words.Next();
    if (word.empty())
      return finish(word);
    switch (AsciiLower(word[0])) {
    case 'f':
      if (!SameWord(word, "facet"))
        unknown(word);
      if (open)
        refuseOpen(word);
      inFacet();
      count = 0;
      break;
    case 'n':
      // The facet's normal is read over: normals come from the faces (see TSTLWelder).
      if (!SameWord(word, "normal"))
        unknown(word);
      inFacet();
      readPoint();
      break;
    case 'o': {
      if (!SameWord(word, "outer"))
        unknown(word);
      inFacet();
      const std::string_view loop = words.Next();
      if (!SameWord(loop, "loop"))
        unknown(loop);
      break;
    }
    case 'v':
      if (count == 3)
        throw Exception("invalid number of vertices for triangle");
      inFacet();
      corners[count++] = readPoint();
      break;
    case 'e':
      if (SameWord(word, "endfacet")) {
        if (count != 3)
          throw Exception("invalid number of vertices for triangle");
        for (const int k : {0, 2, 1}) {
          const TPoint3D& p = corners[k];
          indices.push_back(welder.Add({p.X, p.Y, p.Z}));
        }
        count = 0;
        open = false;
      } else if (SameWord(word, "endsolid")) {
        if (open)
          refuseOpen(word);
        words.SkipLine();
      } else if (!SameWord(word, "endloop")) {
        unknown(word);
      }
      break;
    case 's':
      // The next solid of the file.
      if (!SameWord(word, "solid"))
        return finish(word);
      if (open)
        refuseOpen(word);
      words.SkipLine();
      break;
    default:
      return finish(word);
    }
  }
}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderSTL::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  const TLoaderBytes bytes(AStream);
  auto cache = std::make_unique<TSTLCache>();
  size_t bodyStart = 0;
  if (IsBinary(bytes.Data(), bytes.Size(), bodyStart))
    ReadBinary(bytes.Data(), bytes.Size(), *cache, AOptions.FileInfo.PathOrUID);
  else
    ReadAscii(bytes.Text().substr(bodyStart), *cache, AOptions.FileInfo.PathOrUID);
  if (!cache->HasTriangles())
    throw Exception(NoFacesMessage({}));
  return std::make_unique<TSingleMeshSource>(std::move(cache));
}

void RegisterSTLLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".stl"))
    registry.Add(".stl", std::make_unique<TQuelmarLoaderSTL>());
}
