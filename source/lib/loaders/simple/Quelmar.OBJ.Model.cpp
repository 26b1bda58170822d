#include "lib/loaders/simple/Quelmar.OBJ.Model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/ProcessMemory.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"

namespace {

// Exporters write the caps of cylinders and cones as one polygon of all their segments (32 by
// default in common modelling tools), so faces are taken up to the most corners a polygon's count
// keeps (one byte); larger ones are refused with the count.
constexpr int MaxPolygonSize = 255;

std::vector<std::string_view> Words(std::string_view AText)
{
  std::vector<std::string_view> words;
  size_t at = 0;
  for (std::string_view word = NextLoaderWord(AText, at); !word.empty(); word = NextLoaderWord(AText, at))
    words.push_back(word);
  return words;
}

// Does the line begin with APrefix, ignoring letter case? A blank in the prefix stands for a blank
// or a tab.
bool StartsStatement(std::string_view ALine, std::string_view APrefix)
{
  if (ALine.size() < APrefix.size())
    return false;
  for (size_t i = 0; i < APrefix.size(); ++i) {
    const char c = AsciiLower(ALine[i]);
    if (APrefix[i] == ' ' ? (c != ' ' && c != '\t') : c != APrefix[i])
      return false;
  }
  return true;
}

// An OBJ index: decimal digits as fast as they come, anything else through the platform's integer
// conversion (which reads hexadecimal and raises EConvertError for text that is no integer).
int32_t ParseIndex(std::string_view AText)
{
  int32_t value;
  auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), value);
  if (ec == std::errc() && end == AText.data() + AText.size() && !AText.empty())
    return value;
  return StrToInt(AText);
}

// One-based and relative indices to zero-based ones; -1 (and below) for none.
int32_t ResolveIndex(int32_t AIndex, size_t ACount)
{
  if (AIndex > 0)
    return AIndex - 1;
  if (AIndex < 0)
    return static_cast<int32_t>(std::max<int64_t>(int64_t(ACount) + AIndex, -1));
  return -1;
}

// A number of a material library: with a comma as decimal separator when AComma.
float ParseMaterialNumber(std::string_view AWord, bool AComma)
{
  std::string text(AWord);
  if (AComma)
    std::replace(text.begin(), text.end(), ',', '.');
  float value;
  if (text.find(',') != std::string::npos || !TryParseLoaderFloat(text, value))
    throw EConvertError("'" + std::string(AWord) + "' is not a valid floating point value");
  return value;
}

TAlphaColorF ParseMaterialColor(const std::vector<std::string_view>& AWords)
{
  const bool comma = AWords[1].find(',') != std::string_view::npos || AWords[2].find(',') != std::string_view::npos ||
                     AWords[3].find(',') != std::string_view::npos;
  return TAlphaColorF(ParseMaterialNumber(AWords[1], comma), ParseMaterialNumber(AWords[2], comma),
                      ParseMaterialNumber(AWords[3], comma), 1);
}

// The file name of a map statement: the options in front of it (-bm 0.5, -s 1 1 1, -clamp on, ...)
// are read over; the rest of the line, blanks included, is the name.
std::string_view MapFileName(std::string_view AText)
{
  struct TOption {
    std::string_view Name;
    int Arguments; // -3: one to three numbers
  };
  static constexpr TOption Options[] = {
      {"-blendu", 1}, {"-blendv", 1}, {"-bm", 1},   {"-boost", 1}, {"-cc", 1}, {"-clamp", 1}, {"-imfchan", 1},
      {"-texres", 1}, {"-type", 1},   {"-mm", 2},   {"-o", -3},    {"-s", -3}, {"-t", -3},
  };
  AText = TrimView(AText);
  for (;;) {
    size_t at = 0;
    const std::string_view word = NextLoaderWord(AText, at);
    const TOption* option = nullptr;
    for (const TOption& o : Options)
      if (SameText(word, o.Name))
        option = &o;
    if (!option)
      return AText;
    if (option->Arguments > 0) {
      for (int i = 0; i < option->Arguments; ++i)
        NextLoaderWord(AText, at);
    } else {
      for (int i = 0; i < -option->Arguments; ++i) {
        size_t next = at;
        float number;
        if (!TryParseLoaderFloat(NextLoaderWord(AText, next), number))
          break;
        at = next;
      }
    }
    AText = TrimView(AText.substr(at));
  }
}

std::string MeshIdOf(std::string_view AName)
{
  // One "_" per character that is no ASCII letter, digit or "_" (a character beyond the BMP
  // counts twice, as in UTF-16).
  std::string id;
  id.reserve(AName.size());
  for (size_t i = 0; i < AName.size();) {
    const unsigned char c = static_cast<unsigned char>(AName[i]);
    if (c < 0x80) {
      id += std::isalnum(c) || c == '_' ? static_cast<char>(c) : '_';
      ++i;
      continue;
    }
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    id += length == 4 ? "__" : "_";
    i += length;
  }
  return id;
}

// The vertices of one mesh, each once: a corner resolves to its position, texture coordinate (none
// for an index below 0, (0, 0) past the end) and normal ((0, 0, 0), to be computed, for an index
// outside the normals), and corners that resolve to the same bytes share a vertex, in the order
// they first appear.
//
// Comparing vertex bytes per corner is what made this slow, so the bytes are compared once per
// source value instead: every position, texture coordinate and normal gets the index of the first
// value of its source with the same bytes (its class). Two corners then come to the same vertex
// exactly when their three classes match, and a vertex is found by walking the short chain of
// vertices that share its position class (faces name nearby positions, so the heads stay in
// cache). The chains are cleared through the vertices made, so a segment costs what it holds,
// whatever the file's size.
class TOBJVertexTable {
public:
  explicit TOBJVertexTable(const TOBJCache& ACache)
      : FPositions(ACache.PositionSource()), FNormals(ACache.NormalSource()),
        FTexCoords(*ACache.GetTextureSourceArray(0))
  {
    // The classes take a few times the file's values, which may find no memory: the largest is a
    // hash table of twice the positions.
    const size_t most = std::max({FPositions.size(), FTexCoords.size(), FNormals.size()});
    AllocateForData(
        std::bit_ceil(2 * most) * sizeof(int32_t),
        [&] {
          ClassesOf(FPositions, FPositionClass);
          ClassesOf(FTexCoords, FTexCoordClass);
          ClassesOf(FNormals, FNormalClass);
          FHeads.assign(FPositions.size(), -1);
        },
        [&] { return Format("its vertex table of %d positions", int64_t(FPositions.size())); });
    // A texture coordinate past the end reads (0, 0): the class of the first (+0, +0) written, or
    // one of its own.
    FZeroTexCoordClass = static_cast<int32_t>(FTexCoords.size());
    for (size_t i = 0; i < FTexCoords.size(); ++i)
      if (std::bit_cast<uint64_t>(FTexCoords[i]) == 0) {
        FZeroTexCoordClass = static_cast<int32_t>(i);
        break;
      }
  }

  void Build(const TOBJSegment& ASegment, TMeshDef& AMesh)
  {
    if (ASegment.Counts.empty())
      return;
    size_t triangles = 0;
    for (const uint8_t count : ASegment.Counts)
      triangles += count - 2u;
    if (3 * triangles > static_cast<size_t>(INT32_MAX))
      throw EArgumentOutOfRangeException(
          Format("too many triangles (%d)", static_cast<int32_t>(std::min<size_t>(triangles, INT32_MAX))));
    // The corners are an upper bound: reserving it touches no memory that is not written.
    FVertices.clear();
    const size_t corners = ASegment.Corners.size() / 3;
    AllocateForData(
        corners * sizeof(TVertex), [&] { FVertices.reserve(corners); },
        [&] { return Format("its vertex table of %d corners", int64_t(corners)); });

    TIndexBuffer indices(static_cast<int32_t>(3 * triangles), AMesh.IndexFormat());
    if (indices.Format() == TIndexFormat::UInt16)
      MakeTriangles(ASegment, reinterpret_cast<uint16_t*>(indices.Buffer()));
    else
      MakeTriangles(ASegment, reinterpret_cast<uint32_t*>(indices.Buffer()));
    for (const TVertex& v : FVertices)
      FHeads[static_cast<size_t>(v.Position)] = -1;

    // The first vertex decides whether the mesh has texture coordinates, as for every reader.
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    const bool texture = FVertices[0].TexCoord != NoTexCoord;
    if (texture)
      format.Include(TVertexFormat::TexCoord0);
    TVertexBuffer buffer(format, static_cast<int32_t>(FVertices.size()));
    const int32_t position = buffer.AttributeOffset(TVertexFormat::Vertex);
    const int32_t normal = buffer.AttributeOffset(TVertexFormat::Normal);
    const int32_t texCoord = texture ? buffer.AttributeOffset(TVertexFormat::TexCoord0) : -1;
    const size_t stride = static_cast<size_t>(buffer.VertexSize());
    uint8_t* at = buffer.Buffer();
    // The buffer starts zeroed: a normal to be computed, a missing texture coordinate and the
    // binormals and tangents stay so.
    for (const TVertex& v : FVertices) {
      std::memcpy(at + position, &FPositions[static_cast<size_t>(v.Position)], 12);
      if (v.Normal >= 0)
        std::memcpy(at + normal, &FNormals[static_cast<size_t>(v.Normal)], 12);
      if (texCoord >= 0 && v.TexCoord >= 0 && static_cast<size_t>(v.TexCoord) < FTexCoords.size())
        std::memcpy(at + texCoord, &FTexCoords[static_cast<size_t>(v.TexCoord)], 8);
      at += stride;
    }
    AMesh.SetVertexFormat(format);
    AMesh.SetVertices(std::move(buffer));
    AMesh.SetIndices(std::move(indices));
  }

private:
  static constexpr int32_t NoTexCoord = -1;
  static constexpr int32_t NoNormal = -1;
  // A vertex by the classes of its parts (each the index of a value with its bytes), and the next
  // vertex of the same position class.
  struct TVertex {
    int32_t Position, TexCoord, Normal, Next;
  };

  // Classes[i] := the first index whose value has the bytes of value i.
  template <class T>
  static void ClassesOf(const std::vector<T>& AValues, std::vector<int32_t>& AClasses)
  {
    static_assert(sizeof(T) == 8 || sizeof(T) == 12);
    AClasses.resize(AValues.size());
    if (AValues.empty())
      return;
    std::vector<int32_t> table(std::bit_ceil(2 * AValues.size()), -1);
    const size_t mask = table.size() - 1;
    for (size_t i = 0; i < AValues.size(); ++i) {
      uint32_t words[3] = {};
      std::memcpy(words, &AValues[i], sizeof(T));
      uint64_t h = (uint64_t(words[0]) | uint64_t(words[1]) << 32) * 0x9E3779B97F4A7C15ull;
      h = (h ^ (h >> 29) ^ words[2]) * 0xBF58476D1CE4E5B9ull;
      for (size_t slot = (h ^ (h >> 32)) & mask;; slot = (slot + 1) & mask) {
        const int32_t found = table[slot];
        if (found < 0) {
          table[slot] = static_cast<int32_t>(i);
          AClasses[i] = static_cast<int32_t>(i);
          break;
        }
        if (std::memcmp(&AValues[static_cast<size_t>(found)], &AValues[i], sizeof(T)) == 0) {
          AClasses[i] = found;
          break;
        }
      }
    }
  }

  template <class TIndex>
  void MakeTriangles(const TOBJSegment& ASegment, TIndex* AOut)
  {
    uint32_t polygon[MaxPolygonSize];
    const int32_t* corner = ASegment.Corners.data();
    for (const uint8_t count : ASegment.Counts) {
      const int32_t* first = corner;
      for (int k = 0; k < count; ++k, corner += 3)
        polygon[k] = Find(corner);
      FSplitter.Split(count, [&](size_t k) { return FPositions[static_cast<size_t>(first[3 * k])]; });
      // Each triangle (A, B, C) of the face as (A, C, B): the file's winding reversed, the fan
      // (V0, V(i+1), Vi) for a convex face. The 16-bit format keeps the low bits, as the mesh's own
      // index setters do.
      for (size_t t = 0; t + 2 < count; ++t) {
        const auto [a, b, c] = FSplitter.Triangle(t);
        *AOut++ = static_cast<TIndex>(polygon[a]);
        *AOut++ = static_cast<TIndex>(polygon[c]);
        *AOut++ = static_cast<TIndex>(polygon[b]);
      }
    }
  }

  uint32_t Find(const int32_t* ACorner)
  {
    // Positions were checked when the file was read.
    const int32_t position = FPositionClass[static_cast<size_t>(ACorner[0])];
    const int32_t texCoord = ACorner[1] < 0                                          ? NoTexCoord
                             : static_cast<size_t>(ACorner[1]) < FTexCoords.size() ? FTexCoordClass[static_cast<size_t>(ACorner[1])]
                                                                                    : FZeroTexCoordClass;
    const int32_t normal = ACorner[2] >= 0 && static_cast<size_t>(ACorner[2]) < FNormals.size()
                               ? FNormalClass[static_cast<size_t>(ACorner[2])]
                               : NoNormal;
    int32_t& head = FHeads[static_cast<size_t>(position)];
    for (int32_t v = head; v >= 0; v = FVertices[static_cast<size_t>(v)].Next) {
      const TVertex& vertex = FVertices[static_cast<size_t>(v)];
      if (vertex.TexCoord == texCoord && vertex.Normal == normal)
        return static_cast<uint32_t>(v);
    }
    const int32_t index = static_cast<int32_t>(FVertices.size());
    FVertices.push_back({position, texCoord, normal, head});
    head = index;
    return static_cast<uint32_t>(index);
  }

  const std::vector<TPoint3D>& FPositions;
  const std::vector<TPoint3D>& FNormals;
  const std::vector<TPointF>& FTexCoords;
  std::vector<int32_t> FPositionClass, FTexCoordClass, FNormalClass;
  int32_t FZeroTexCoordClass = 0;
  std::vector<int32_t> FHeads; // by position class: the last vertex made of it, -1 for none
  std::vector<TVertex> FVertices;
  TPolygonSplitter FSplitter;
};

// Runs AReading and gives an error it raises the place in the file: "<message> (line 12)" or
// "<message> (line 4 of house.mtl)", keeping the error's class.
// APlaced: an error placed already (in a material library read from a line of the OBJ file) passes
// on as it is.
template <class F>
void AtLine(const uint64_t& ALine, std::string_view AFile, bool& APlaced, F&& AReading)
{
  const auto placed = [&](const Exception& E) {
    APlaced = true;
    std::string where = " (line " + std::to_string(ALine);
    if (!AFile.empty())
      where += " of " + std::string(AFile);
    return E.Message() + where + ")";
  };
  try {
    AReading();
  } catch (const EDuplicateKeyError& E) {
    if (APlaced)
      throw;
    throw EDuplicateKeyError(placed(E));
  } catch (const EConvertError& E) {
    if (APlaced)
      throw;
    throw EConvertError(placed(E));
  } catch (const EArgumentOutOfRangeException& E) {
    if (APlaced)
      throw;
    throw EArgumentOutOfRangeException(placed(E));
  } catch (const Exception& E) {
    if (APlaced)
      throw;
    throw Exception(placed(E));
  }
}

// A file in UTF-16 (with or without byte-order mark) holds a NUL beside nearly every character of
// an OBJ file's text; reading its bytes as UTF-8 gives nothing but garbled statements.
bool IsUtf16Text(std::string_view AText)
{
  if (AText.starts_with("\xFF\xFE") || AText.starts_with("\xFE\xFF"))
    return true;
  const size_t probe = std::min<size_t>(AText.size(), 256);
  size_t nuls = 0;
  for (size_t i = 0; i < probe; ++i)
    nuls += AText[i] == '\0';
  return probe >= 4 && nuls * 4 >= probe;
}

struct TStatementMessage {
  TOBJStatement Kind;
  const char* Message;
};
constexpr TStatementMessage UnsupportedStatements[] = {
    {TOBJStatement::MergingGroup, "merging groups (mg) not supported"},
    {TOBJStatement::Curve, "curves (curv) not supported"},
    {TOBJStatement::Curve2D, "2D curves (curv2) not supported"},
    {TOBJStatement::Surface, "surfaces (surf) not supported"},
    {TOBJStatement::Parm, "curves or surfaces (parm) not supported"},
    {TOBJStatement::End, "statement end (end) not supported"},
    {TOBJStatement::Trim, "trimming not supported"},
    {TOBJStatement::Hole, "holes (hole) not supported"},
    {TOBJStatement::SpecialCurve, "special curves (scrv) not supported"},
    {TOBJStatement::SpecialPoint, "special points (sp) not supported"},
    {TOBJStatement::Bevel, "bevel interpolation (bevel) not supported"},
    {TOBJStatement::ColorInterp, "color interpolation (c_interp) not supported"},
    {TOBJStatement::DissolveInterp, "dissolve interpolation (d_interp) not supported"},
    {TOBJStatement::Lod, "level of detail (lo) not supported"},
    {TOBJStatement::ShadowObj, "step shadow casting (shadow_obj) not supported"},
    {TOBJStatement::TraceObj, "ray tracing (trace_obj) not supported"},
    {TOBJStatement::CTech, "curve approximation technique (ctech) not supported"},
    {TOBJStatement::STech, "surface approximation technique (stech) not supported"},
    {TOBJStatement::CSType, "cubic bezier surfaces (cstype) not supported"},
    {TOBJStatement::Deg, "curves or surfaces (deg) not supported"},
    {TOBJStatement::BMat, "basis matrix for curves or surfaces (bmat) not supported"},
    {TOBJStatement::Step, "step size (step) not supported"},
    {TOBJStatement::Con, "Connect (con) not supported"},
    {TOBJStatement::Undefined, "undefined data type"},
};

struct TStatementPrefix {
  std::string_view Prefix;
  TOBJStatement Kind;
};

} // namespace

// ---- classifying a line ------------------------------------------------------------------------

TOBJStatement ClassifyOBJStatement(std::string_view ALine)
{
  if (ALine.empty())
    return TOBJStatement::Undefined;
  const bool blankSecond = ALine.size() > 1 && (ALine[1] == ' ' || ALine[1] == '\t');
  auto first = [&](std::initializer_list<TStatementPrefix> APrefixes) {
    for (const TStatementPrefix& p : APrefixes)
      if (StartsStatement(ALine, p.Prefix))
        return p.Kind;
    return TOBJStatement::Undefined;
  };
  switch (AsciiLower(ALine[0])) {
  case 'b': return first({{"bmat ", TOBJStatement::BMat}, {"bevel", TOBJStatement::Bevel}});
  case 'c':
    return first({{"cstype ", TOBJStatement::CSType}, {"curv ", TOBJStatement::Curve}, {"curv2 ", TOBJStatement::Curve2D},
                  {"c_interp ", TOBJStatement::ColorInterp}, {"con", TOBJStatement::Con}, {"ctech", TOBJStatement::CTech}});
  case 'd': return first({{"deg ", TOBJStatement::Deg}, {"d_interp", TOBJStatement::DissolveInterp}});
  case 'e': return first({{"end", TOBJStatement::End}});
  case 'f': return blankSecond ? TOBJStatement::Face : TOBJStatement::Undefined;
  case 'g': return blankSecond ? TOBJStatement::Group : TOBJStatement::Undefined;
  case 'h': return first({{"hole ", TOBJStatement::Hole}});
  case 'l': return blankSecond ? TOBJStatement::Line : first({{"lod", TOBJStatement::Lod}});
  case 'm':
    return first({{"mtllib ", TOBJStatement::MtlLib}, {"maplib ", TOBJStatement::MapLib}, {"mg ", TOBJStatement::MergingGroup}});
  case 'o': return blankSecond ? TOBJStatement::Object : TOBJStatement::Undefined;
  case 'p': return blankSecond ? TOBJStatement::Point : first({{"parm ", TOBJStatement::Parm}});
  case 's':
    return blankSecond ? TOBJStatement::Smoothing
                       : first({{"shadow_obj", TOBJStatement::ShadowObj}, {"step ", TOBJStatement::Step},
                                {"stech", TOBJStatement::STech}, {"surf ", TOBJStatement::Surface},
                                {"scrv ", TOBJStatement::SpecialCurve}, {"sp ", TOBJStatement::SpecialPoint}});
  case 't': return first({{"trim ", TOBJStatement::Trim}, {"trace_obj", TOBJStatement::TraceObj}});
  case 'u': return first({{"usemtl ", TOBJStatement::UseMtl}, {"usemap ", TOBJStatement::UseMap}});
  case 'v':
    if (blankSecond)
      return TOBJStatement::Position;
    return first({{"vn", TOBJStatement::Normal}, {"vt", TOBJStatement::TexCoord}});
  default: throw Exception("undefined data type \"" + QuoteFileText(LowerCase(ALine)) + "\"");
  }
}

// ---- TOBJReader --------------------------------------------------------------------------------

TOBJReader::TOBJReader(TOBJData& AData, std::string_view APath, bool AFromPackage)
    : FData(AData), FFolder(ExtractFilePath(APath)), FFromPackage(AFromPackage)
{
  if (FData.Segments.empty()) {
    FData.Segments.emplace_back();
    FData.Segments[0].Name = "OBJ_1";
  }
  FSegmentsByName.emplace("obj_1", 0);
}

void TOBJReader::Read(std::string_view AText)
{
  if (IsUtf16Text(AText))
    throw Exception("UTF-16 text is not read: save the file as UTF-8");
  if (AText.starts_with("\xEF\xBB\xBF"))
    AText.remove_prefix(3);
  ReadLines(AText, true);
  Finish();
}

void TOBJReader::Read(TStream* AStream)
{
  // A file is read in pieces of whole lines through one window rather than in one piece: the text
  // of a large model would be as large again as everything made from it.
  if (!AStream || dynamic_cast<TCustomMemoryStream*>(AStream)) {
    const TLoaderBytes bytes(AStream);
    Read(bytes.Text());
    return;
  }
  size_t capacity = size_t(1) << 20;
  auto window = std::make_unique_for_overwrite<char[]>(capacity);
  size_t used = 0;
  bool first = true;
  for (;;) {
    const int64_t n = AStream->Read(window.get() + used, static_cast<int64_t>(capacity - used));
    const bool end = n <= 0;
    if (!end)
      used += static_cast<size_t>(n);
    std::string_view text(window.get(), used);
    if (first && (end || used >= 3)) {
      first = false;
      if (IsUtf16Text(text))
        throw Exception("UTF-16 text is not read: save the file as UTF-8");
      if (text.starts_with("\xEF\xBB\xBF")) {
        std::memmove(window.get(), window.get() + 3, used - 3);
        used -= 3;
        text = std::string_view(window.get(), used);
      }
    }
    if (end) {
      ReadLines(text, true);
      break;
    }
    // Up to the last line end: after the last LF, or after the last CR when the text has no LF
    // (old Mac files) and that CR is not the window's last byte (its LF may come next).
    size_t cut = text.rfind('\n');
    if (cut == std::string_view::npos) {
      cut = text.rfind('\r');
      if (cut == text.size() - 1)
        cut = text.rfind('\r', cut == 0 ? std::string_view::npos : cut - 1);
      if (cut == text.size() - 1)
        cut = std::string_view::npos;
    }
    if (first || cut == std::string_view::npos) {
      // A line longer than the window (or the first bytes of all): a larger window.
      if (used == capacity) {
        auto grown = std::make_unique_for_overwrite<char[]>(2 * capacity);
        std::memcpy(grown.get(), window.get(), used);
        window = std::move(grown);
        capacity *= 2;
      }
      continue;
    }
    ReadLines(text.substr(0, cut + 1), false);
    used -= cut + 1;
    std::memmove(window.get(), window.get() + cut + 1, used);
  }
  Finish();
}

void TOBJReader::ReadLines(std::string_view AText, bool AFinal)
{
  const char* const text = AText.data();
  const size_t size = AText.size();
  size_t at = 0;
  bool& afterFaces = FAfterFaces;
  AtLine(FLine, {}, FPlaced, [&] {
  while (at < size) {
    ++FLine;
    size_t end = at;
    while (end < size && text[end] != '\n' && text[end] != '\r')
      ++end;
    std::string_view line(text + at, end - at);
    at = end + (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

    // A "\" at the end continues the line on the next one.
    const std::string_view trimmed = TrimView(line);
    if (!trimmed.empty() && trimmed.back() == '\\' && trimmed.front() != '#') {
      FJoined.append(trimmed.substr(0, trimmed.size() - 1));
      FJoined += ' ';
      if (at < size || !AFinal)
        continue;
      line = FJoined;
    } else if (!FJoined.empty()) {
      FJoined.append(line);
      line = FJoined;
    }
    line = TrimView(line);
    if (!line.empty() && line[0] != '#') {
      const char c = AsciiLower(line[0]);
      const bool blankSecond = line.size() > 1 && (line[1] == ' ' || line[1] == '\t');
      // Faces and vertices are nearly all of a file: they skip the statement table.
      if (c == 'f' && blankSecond) {
        ParseFace(line);
        afterFaces = true;
      } else if (c == 'v' && blankSecond) {
        ParseVertex(TOBJStatement::Position, line);
        afterFaces = false;
      } else {
        const TOBJStatement kind = ClassifyOBJStatement(line);
        // After faces, a line of no known statement ends the faces and is read over (3ds Max ends
        // its groups with a bare "g").
        if (!(afterFaces && kind == TOBJStatement::Undefined))
          ProcessStatement(kind, line);
        afterFaces = false;
      }
    }
    FJoined.clear();
  }
  });
}

void TOBJReader::Finish()
{
  // Every corner must name a position of the file (forward references included).
  const size_t positions = FData.Cache.PositionSource().size();
  if (FForwardPosition >= 0 && static_cast<size_t>(FForwardPosition) >= positions)
    AtLine(FForwardLine, {}, FPlaced, [] { throw Exception("invalid index for vertex position coordinate"); });
  bool faces = false;
  for (const TOBJSegment& segment : FData.Segments)
    faces |= !segment.Counts.empty();
  if (!faces)
    throw Exception(NoFacesMessage({{FLines, "lines"}, {positions, "points"}}));
}

void TOBJReader::ProcessStatement(TOBJStatement AKind, std::string_view ALine)
{
  switch (AKind) {
  case TOBJStatement::Position:
  case TOBJStatement::Normal:
  case TOBJStatement::TexCoord: ParseVertex(AKind, ALine); return;
  case TOBJStatement::Face: ParseFace(ALine); return;
  case TOBJStatement::Group: FCurrentSegment = FindOrCreateSegment(ALine); return;
  case TOBJStatement::UseMtl: {
    const std::string name = TextBytesToUtf8(TrimView(ALine.substr(6)));
    const auto found = FMaterialsById.find(name);
    FCurrentMaterial = found != FMaterialsById.end() ? found->second : TOBJSegment::DefaultMaterial;
    FCurrentSegment = FindOrCreateSegment("g " + name);
    FData.Segments[FCurrentSegment].Material = FCurrentMaterial;
    return;
  }
  case TOBJStatement::MtlLib: LoadMaterialLibrary(ALine); return;
  case TOBJStatement::Object: return;
  case TOBJStatement::Smoothing: {
    const std::string value = Trim(ALine.substr(2));
    if (value != "off")
      StrToInt(value);
    return;
  }
  case TOBJStatement::MapLib: Log::d("*.OBJ loading: maplib ignored"); return;
  case TOBJStatement::UseMap: Log::d("*.OBJ loading: usemap ignored"); return;
  case TOBJStatement::Point: Log::d(Format("points not supported for: %s", QuoteFileText(ALine))); return;
  case TOBJStatement::Line:
    ++FLines;
    Log::d(Format("lines not supported for: %s", QuoteFileText(ALine)));
    return;
  default: break;
  }
  for (const TStatementMessage& m : UnsupportedStatements)
    if (m.Kind == AKind)
      throw Exception(m.Message);
  throw Exception("undefined data type");
}

void TOBJReader::ParseVertex(TOBJStatement AKind, std::string_view ALine)
{
  // The numbers from the third character on; further numbers (a position's w, the colours some
  // scanners write after it) are read over, a missing one is 0, and so is a word that is no number.
  float values[3] = {0, 0, 0};
  const int wanted = AKind == TOBJStatement::TexCoord ? 2 : 3;
  size_t at = std::min<size_t>(2, ALine.size());
  for (int i = 0; i < wanted; ++i) {
    const std::string_view word = NextLoaderWord(ALine, at);
    if (word.empty() || word[0] == '#')
      break;
    if (!TryParseLoaderFloat(word, values[i]))
      values[i] = 0;
  }
  TOBJCache& cache = FData.Cache;
  switch (AKind) {
  case TOBJStatement::Position: cache.AddPositionSource(TPoint3D(values[0], values[1], values[2])); break;
  case TOBJStatement::Normal: cache.AddNormalSource(TPoint3D(values[0], values[1], values[2])); break;
  default: cache.AddTextureSource(0, TPointF(values[0], values[1]), false); break;
  }
}

void TOBJReader::ParseFace(std::string_view ALine)
{
  int32_t corners[MaxPolygonSize * 3];
  int count = 0;
  const size_t positions = FData.Cache.PositionSource().size();
  const size_t texCoords = FData.Cache.GetTextureSourceArray(0)->size();
  const size_t normals = FData.Cache.NormalSource().size();
  size_t at = 1;
  for (std::string_view word = NextLoaderWord(ALine, at); !word.empty() && word[0] != '#'; word = NextLoaderWord(ALine, at)) {
    if (count == MaxPolygonSize) {
      // Count them all for the message.
      int total = count + 1;
      for (word = NextLoaderWord(ALine, at); !word.empty() && word[0] != '#'; word = NextLoaderWord(ALine, at))
        ++total;
      throw Exception(Format("invalid polygon size %d - max. vertex count of %d per polygon exceeded", total,
                             MaxPolygonSize));
    }
    const size_t slash1 = word.find('/');
    int32_t* corner = corners + 3 * count;
    if (slash1 == std::string_view::npos) {
      corner[0] = ResolveIndex(ParseIndex(word), positions);
      corner[1] = corner[2] = -1;
    } else {
      const size_t slash2 = word.find('/', slash1 + 1);
      if (slash2 != std::string_view::npos && word.find('/', slash2 + 1) != std::string_view::npos)
        throw Exception("unsupported face parts size");
      corner[0] = ResolveIndex(ParseIndex(word.substr(0, slash1)), positions);
      if (slash2 == std::string_view::npos) {
        corner[1] = ResolveIndex(ParseIndex(word.substr(slash1 + 1)), texCoords);
        corner[2] = -1;
      } else {
        const std::string_view uv = word.substr(slash1 + 1, slash2 - slash1 - 1);
        corner[1] = uv.empty() ? -1 : ResolveIndex(ParseIndex(uv), texCoords);
        corner[2] = ResolveIndex(ParseIndex(word.substr(slash2 + 1)), normals);
      }
    }
    // A position not read yet may still come (a forward reference); none at all never will.
    if (corner[0] < 0)
      throw Exception("invalid index for vertex position coordinate");
    if (static_cast<size_t>(corner[0]) >= positions && corner[0] > FForwardPosition) {
      FForwardPosition = corner[0];
      FForwardLine = FLine;
    }
    ++count;
  }
  if (count < 3)
    return;
  TOBJSegment& segment = FData.Segments[FCurrentSegment];
  const auto add = [&] {
    segment.Corners.insert(segment.Corners.end(), corners, corners + 3 * count);
    segment.Counts.push_back(static_cast<uint8_t>(count));
  };
  // The faces' table grows by doubling as far as the file goes: its growth may find no memory.
  if (segment.Corners.size() + 3 * size_t(count) <= segment.Corners.capacity() &&
      segment.Counts.size() < segment.Counts.capacity())
    add();
  else
    AllocateForData(
        2 * (segment.Corners.size() + 3 * size_t(count)) * sizeof(int32_t), add,
        [&] { return Format("its face table of %d corners", int64_t(segment.Corners.size() / 3)); });
}

int32_t TOBJReader::FindOrCreateSegment(std::string_view AGroupLine)
{
  std::string name = TextBytesToUtf8(TrimView(AGroupLine.substr(std::min<size_t>(1, AGroupLine.size()))));
  std::string key = LowerCase(name);
  const auto found = FSegmentsByName.find(key);
  if (found != FSegmentsByName.end())
    return found->second;
  const int32_t index = static_cast<int32_t>(FData.Segments.size());
  TOBJSegment& segment = FData.Segments.emplace_back();
  segment.Name = std::move(name);
  segment.Material = FCurrentMaterial;
  FSegmentsByName.emplace(std::move(key), index);
  return index;
}

void TOBJReader::LoadMaterialLibrary(std::string_view ALine)
{
  // The rest of the line names the library; names with blanks are common, so the whole rest is
  // tried before its first word.
  const std::string rest = TextBytesToUtf8(TrimView(ALine.substr(6)));
  // A package holds textures for its models, no libraries: whatever file of that name the working
  // folder or the package's folder holds is none of the package's.
  if (FFromPackage) {
    Log::d("*.OBJ loading: material library not read, the model comes from a package: " + rest);
    return;
  }
  // Each also as a library named without its extension.
  std::vector<std::string> names;
  const std::vector<std::string_view> words = Words(rest);
  for (const std::string& name : {rest, words.size() > 1 ? std::string(words[0]) : std::string()})
    if (!name.empty()) {
      names.push_back(name);
      names.push_back(ChangeFileExt(name, ".mtl"));
    }
  const std::string path = ResolveModelFile(FFolder, names);
  if (path.empty()) {
    Log::d("*.OBJ loading: material library not found: " + rest);
    return;
  }
  // Measured before it is read: a library is read whole.
  TMemoryStream bytes;
  ReadNamedFile("material library", path, bytes);
  ReadMaterialLibrary(std::string_view(reinterpret_cast<const char*>(bytes.Memory()), static_cast<size_t>(bytes.Size())),
                      ExtractFileName(path));
}

void TOBJReader::ReadMaterialLibrary(std::string_view ABytes, std::string_view AFileName)
{
  if (IsUtf16Text(ABytes))
    throw Exception(Format("UTF-16 text is not read: save %s as UTF-8", std::string(AFileName)));
  // A library that is no valid UTF-8 was written in an 8-bit code page: its names are read as such.
  std::string converted;
  std::string_view text = ABytes;
  if (!IsValidUtf8(text)) {
    converted = AnsiToUtf8(text);
    text = converted;
  }
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  uint64_t number = 0;
  AtLine(number, AFileName, FPlaced, [&] { ReadMaterialLines(text, number); });
}

void TOBJReader::ReadMaterialLines(std::string_view AText, uint64_t& ALine)
{
  TOBJMaterial* material = nullptr;
  size_t at = 0;
  while (at < AText.size()) {
    ++ALine;
    size_t end = at;
    while (end < AText.size() && AText[end] != '\n' && AText[end] != '\r')
      ++end;
    const std::string_view line = TrimView(AText.substr(at, end - at));
    // CR LF ends one line.
    at = end + (end + 1 < AText.size() && AText[end] == '\r' && AText[end + 1] == '\n' ? 2 : 1);
    if (line.empty() || line[0] == '#')
      continue;
    const std::vector<std::string_view> words = Words(line);
    const std::string_view keyword = words[0];
    auto need = [&](size_t ACount) {
      if (words.size() < ACount)
        throw Exception(Format("unexpected syntax in material library: %s", QuoteFileText(line)));
    };
    auto rest = [&] { return TrimView(line.substr(keyword.size())); };
    if (SameText(keyword, "newmtl")) {
      need(2);
      // The id is the rest of the line, as "usemtl" names it.
      std::string id(rest());
      if (id == "obj_default_material" || FMaterialsById.contains(id))
        throw EDuplicateKeyError("Duplicates not allowed");
      FMaterialsById.emplace(id, static_cast<int32_t>(FData.Materials.size()));
      material = &FData.Materials.emplace_back();
      material->Id = std::move(id);
      continue;
    }
    // Lines before the first material, and statements this reader does not use (illum, Ke, Ni,
    // map_Ks, ...), are read over.
    if (!material)
      continue;
    TOBJMaterialStatement statement{};
    if (SameText(keyword, "Ka") || SameText(keyword, "Kd") || SameText(keyword, "Ks")) {
      need(4);
      statement.Kind = SameText(keyword, "Ka")   ? TOBJMaterialStatement::Ambient
                       : SameText(keyword, "Kd") ? TOBJMaterialStatement::Diffuse
                                                 : TOBJMaterialStatement::Specular;
      statement.Color = ParseMaterialColor(words);
    } else if (SameText(keyword, "Ns") || SameText(keyword, "Sh")) {
      need(2);
      statement.Kind = SameText(keyword, "Ns") ? TOBJMaterialStatement::SpecPow : TOBJMaterialStatement::Shading;
      statement.Value = ParseMaterialNumber(words[1], words[1].find(',') != std::string_view::npos);
    } else if (SameText(keyword, "d")) {
      need(2);
      material->Dissolve = ParseMaterialNumber(words[1], words[1].find(',') != std::string_view::npos);
      material->HasDissolve = true;
      continue;
    } else if (SameText(keyword, "Tr")) {
      need(2);
      material->Transparency = ParseMaterialNumber(words[1], words[1].find(',') != std::string_view::npos);
      continue;
    } else if (SameText(keyword, "Tf")) {
      need(4);
      material->Transmission = ParseMaterialColor(words);
      continue;
    } else if (SameText(keyword, "map_Kd") || SameText(keyword, "map_Bump")) {
      statement.Kind = SameText(keyword, "map_Kd") ? TOBJMaterialStatement::DiffuseMap : TOBJMaterialStatement::BumpMap;
      statement.Name = std::string(MapFileName(rest()));
      // Textures lie beside the model, not beside the library.
      if (!statement.Name.empty() && !FFromPackage)
        statement.Path = ResolveModelFile(FFolder, statement.Name);
    } else {
      continue;
    }
    material->Statements.push_back(std::move(statement));
  }
}

// ---- TOBJModel ---------------------------------------------------------------------------------

TOBJModel::TOBJModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage)
{
  FDefaultMaterial =
      AddMaterial("obj_default_material", std::make_unique<TMaterialDef>(this, "obj_default_material"));
}

void TOBJModel::LoadFromFile(const std::string& AFileName)
{
  TFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
  LoadFromStream(&stream, AFileName);
}

void TOBJModel::LoadFromStream(TStream* AStream, const std::string& APath)
{
  Filename = APath;
  auto data = std::make_unique<TOBJData>();
  TOBJReader reader(*data, APath);
  reader.Read(AStream);
  Build(*data);
}

void TOBJModel::AddTextureFile(TMaterialDef& AMaterial, TColorChannelDef AChannel,
                               const TOBJMaterialStatement& AStatement)
{
  if (AStatement.Path.empty()) {
    Log::d("*.OBJ loading: texture not found: " + AStatement.Name);
    return;
  }
  if (Package) {
    TQuelmarTextureAsset* asset = PackageLink().GetOwnerTextureFromFile(*Package, Asset, AStatement.Path);
    if (!asset)
      return;
    AMaterial.AddTexture(AChannel, asset);
  } else if (TQuelmarTextureAsset*& known = FTextures[AStatement.Path]) {
    AMaterial.AddTexture(AChannel, known);
  } else {
    TTextureAssetOwner asset = PackageLink().NewTextureAsset();
    PackageLink().ImportTextureFromFile(*asset, AStatement.Path);
    known = asset.get();
    AMaterial.AddTexture(AChannel, std::move(asset));
  }
  if (AChannel == TColorChannelDef::Normal)
    AMaterial.Kind = TMaterialDefKind::mkNormalMap;
  else if (AMaterial.Kind != TMaterialDefKind::mkNormalMap)
    AMaterial.Kind = TMaterialDefKind::mkDefault;
}

void TOBJModel::Build(TOBJData& AData)
{
  // The package reads, decodes and encodes the textures ahead, while they are imported one by one.
  std::unique_ptr<ITexturesAhead> texturesAhead;
  if (Package) {
    std::vector<std::string> paths;
    for (const TOBJMaterial& source : AData.Materials)
      for (const TOBJMaterialStatement& statement : source.Statements)
        if ((statement.Kind == TOBJMaterialStatement::DiffuseMap || statement.Kind == TOBJMaterialStatement::BumpMap) &&
            !statement.Path.empty())
          paths.push_back(statement.Path);
    if (!paths.empty())
      texturesAhead = PackageLink().PrepareTextures(*Package, Asset, paths);
  }
  std::vector<TMaterialDef*> materials;
  materials.reserve(AData.Materials.size());
  for (const TOBJMaterial& source : AData.Materials) {
    TMaterialDef* material = AddMaterial(source.Id, std::make_unique<TMaterialDef>(this, source.Id));
    material->Kind = TMaterialDefKind::mkColor;
    for (const TOBJMaterialStatement& statement : source.Statements) {
      switch (statement.Kind) {
      case TOBJMaterialStatement::Ambient: material->Ambient = statement.Color; break;
      case TOBJMaterialStatement::Diffuse: material->Diffuse = statement.Color; break;
      case TOBJMaterialStatement::Specular: material->Specular = statement.Color; break;
      case TOBJMaterialStatement::SpecPow: material->SpecPow = statement.Value; break;
      case TOBJMaterialStatement::Shading:
        // Only 1 to 3 mean something; other values (any size) take the default.
        switch (const double illum = std::nearbyint(statement.Value); illum >= 1 && illum <= 3 ? int(illum) : 0) {
        case 1: material->Kind = TMaterialDefKind::mkLambert; break;
        case 2: material->Kind = TMaterialDefKind::mkPhong; break;
        case 3: material->Kind = TMaterialDefKind::mkBlinnPhong; break;
        default: material->Kind = TMaterialDefKind::mkDefault; break;
        }
        break;
      case TOBJMaterialStatement::DiffuseMap: AddTextureFile(*material, TColorChannelDef::Diffuse, statement); break;
      case TOBJMaterialStatement::BumpMap: AddTextureFile(*material, TColorChannelDef::Normal, statement); break;
      }
    }
    // The dissolve ("d", else one minus "Tr") is the material's opacity: below 1 it is drawn
    // blended. Nothing at all would show of a material dissolved entirely, which exporters write
    // for an opaque one (some write "Tr 1"): that counts as opaque.
    const float opacity = source.HasDissolve ? source.Dissolve : source.Transparency >= 0 ? 1 - source.Transparency : 1;
    if (opacity > 0.001f && opacity < 0.999f) {
      material->UseOpacity = true;
      material->Opacity = opacity;
    }
    const TAlphaColorF& tf = source.Transmission;
    material->Clipping = TAlphaColorF(tf.R, tf.G, tf.B, 1 - source.Dissolve);
    material->UseClipping = !material->UseOpacity && std::fabs(1 - material->Clipping.A) > 0.01f;
    materials.push_back(material);
  }
  texturesAhead.reset();

  TOBJVertexTable vertices(AData.Cache);
  TMeshDef* root = nullptr;
  for (TOBJSegment& segment : AData.Segments) {
    auto made = std::make_unique<TMeshDef>(root ? root : this);
    made->Id = MeshIdOf(segment.Name);
    TMeshDef* mesh = root ? root->AddMesh(std::move(made)) : AddMesh(std::move(made));
    if (!root)
      root = mesh;
    if (segment.Material != TOBJSegment::NoMaterial)
      mesh->SetMaterialReference(segment.Material >= 0 ? materials[segment.Material] : FDefaultMaterial);
    vertices.Build(segment, *mesh);
    // The segment's faces are in the mesh now.
    std::vector<int32_t>().swap(segment.Corners);
    std::vector<uint8_t>().swap(segment.Counts);
  }
}
