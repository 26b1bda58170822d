/*
 * Reads and writes a binary container of textures, materials, faces and a hierarchy of entity
 * lists, laid out as a header, a directory of tables and then the tables themselves. Reading
 * bounds every table first, then decodes the records in an order that lets each step check its
 * indices against what came before, and ends by rejecting hierarchies that loop. Writing collects
 * records in memory, where callers link them through the indices the Add methods return, and
 * serializes them in one pass. The two halves share the byte layout, so a change to a record on
 * one side needs the same change on the other.
 */
#include "Container.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace qvskp {

namespace {

// ---- reading ------------------------------------------------------------------------------------

// A table's records, already checked to lie inside the file.
struct TTableView {
  // Points into the bytes handed to ReadContainer, so a view is usable only while that buffer
  // lives.
  const uint8_t* Data = nullptr;
  uint32_t Count = 0;
  uint32_t Size = 0;
  // AIndex must be below Count; nothing is checked here. The product is widened to size_t so that
  // it is not computed in 32 bits.
  const uint8_t* Record(uint32_t AIndex) const { return Data + size_t(AIndex) * Size; }
};

// Assembles the value byte by byte, low byte first, so the result depends neither on the host's
// byte order nor on AData being aligned.
uint32_t U32(const uint8_t* AData)
{
  return uint32_t(AData[0]) | (uint32_t(AData[1]) << 8) | (uint32_t(AData[2]) << 16) | (uint32_t(AData[3]) << 24);
}

// Reinterprets the same 32 bits as signed: FF FF FF FF gives -1, the value the index checks accept
// as "none".
int32_t I32(const uint8_t* AData)
{
  return int32_t(U32(AData));
}

// Rebuilds the 64-bit pattern from two little-endian halves and copies it into a double; memcpy
// avoids the undefined behaviour of reading the integer through a double pointer. NaN and infinity
// can come out, so callers test with isfinite.
double F64(const uint8_t* AData)
{
  const uint64_t bits = uint64_t(U32(AData)) | (uint64_t(U32(AData + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Decodes each sequence far enough to check its code point. E2 82 AC starts with 2, becomes 0x82,
// then 0x20AC, and passes the three-byte minimum of 0x800. C0 80 decodes to 0, below the two-byte
// minimum of 0x80, and fails. Empty text and embedded zero bytes are valid.
bool IsValidUtf8(std::string_view AText)
{
  size_t i = 0;
  while (i < AText.size()) {
    const auto lead = uint8_t(AText[i]);
    size_t extra;
    uint32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes. With a two-byte lead as the last byte, 1 <= 1 holds and
    // the text is rejected before the loop could read past its end.
    if (AText.size() - i <= extra)
      return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = uint8_t(AText[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point.
    static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

class TReader {
public:
  TReader(std::span<const uint8_t> ABytes, TContainer& AContainer) : FBytes(ABytes), FModel(AContainer) {}

  TReadResult Read()
  {
    // These 16 bytes hold the magic, the version and the table count, so the size test must come
    // before any of them is read.
    if (FBytes.size() < 16 || std::memcmp(FBytes.data(), kMagic, sizeof kMagic) != 0)
      return TReadResult::Malformed;
    const uint32_t version = U32(FBytes.data() + 8);
    // Tested before the table count, so that a later format with a different number of tables is
    // still reported as newer and not as malformed.
    if (version > kVersion)
      return TReadResult::NewerVersion;
    if (version != kVersion || U32(FBytes.data() + 12) != TableCount || FBytes.size() < kHeaderSize)
      return TReadResult::Malformed;
    for (uint32_t t = 0; t < TableCount; ++t) {
      // Directory entries are 8 bytes each, offset then count, starting at byte 16: table 2 has
      // its offset at byte 32 and its count at byte 36.
      const uint32_t offset = U32(FBytes.data() + 16 + t * 8);
      const uint32_t count = U32(FBytes.data() + 20 + t * 8);
      // 64-bit sums: no offset or count can wrap around.
      if (uint64_t(offset) + uint64_t(count) * kRecordSizes[t] > FBytes.size())
        return TReadResult::Malformed;
      // From here on, a record whose index is below Count can be read without another bounds
      // check. Tables may come in any order, leave gaps or overlap; only their ends are checked.
      FTables[t] = TTableView{FBytes.data() + offset, count, kRecordSizes[t]};
    }
    // The order matters: materials check against the loaded textures, geometry against the loaded
    // materials, and structure against the loaded faces. IsAcyclic follows indices unchecked, so
    // it may run only after the rest has succeeded.
    if (!ReadTextures() || !ReadMaterials() || !ReadGeometry() || !ReadStructure() || !IsAcyclic())
      return TReadResult::Malformed;
    return TReadResult::Ok;
  }

private:
  // Expects the record to begin with an offset and a length into the string table, whose Count is
  // its length in bytes. With 5 bytes of strings, offset 3 and length 3 reach 6 and are refused.
  bool Name(const uint8_t* ARecord, std::string& AOut) const
  {
    const uint32_t offset = U32(ARecord);
    const uint32_t length = U32(ARecord + 4);
    const TTableView& strings = FTables[tStrings];
    if (uint64_t(offset) + length > strings.Count)
      return false;
    AOut.assign(reinterpret_cast<const char*>(strings.Data) + offset, length);
    return IsValidUtf8(AOut);
  }

  bool Transform(const uint8_t* AData, TTransform& AOut) const
  {
    for (size_t i = 0; i < 16; ++i) {
      AOut[i] = F64(AData + i * 8);
      if (!std::isfinite(AOut[i]))
        return false;
    }
    return true;
  }

  // Accepts -1 as well as valid indices. Casting the size to int64_t keeps the comparison signed;
  // against an unsigned size, -1 would turn into a huge number and fail.
  bool MaterialIndex(int32_t AIndex) const { return AIndex >= -1 && AIndex < int64_t(FModel.Materials.size()); }

  bool ReadTextures()
  {
    const TTableView& table = FTables[tTextures];
    const TTableView& pixels = FTables[tPixels];
    FModel.Textures.resize(table.Count);
    for (uint32_t i = 0; i < table.Count; ++i) {
      const uint8_t* record = table.Record(i);
      TTexture& texture = FModel.Textures[i];
      if (!Name(record, texture.Name))
        return false;
      texture.Width = U32(record + 8);
      texture.Height = U32(record + 12);
      const uint32_t offset = U32(record + 16);
      const uint64_t bytes = uint64_t(texture.Width) * texture.Height * 4;
      if (texture.Width == 0 || texture.Height == 0 || offset + bytes > pixels.Count)
        return false;
      texture.Rgba.assign(pixels.Data + offset, pixels.Data + offset + bytes);
    }
    return true;
  }

  bool ReadMaterials()
  {
    const TTableView& table = FTables[tMaterials];
    FModel.Materials.resize(table.Count);
    for (uint32_t i = 0; i < table.Count; ++i) {
      const uint8_t* record = table.Record(i);
      TMaterial& material = FModel.Materials[i];
      if (!Name(record, material.Name))
        return false;
      // Bytes 0 to 7 are the name reference, 8 to 10 single-byte fields, and 12 to 15 the colour.
      // Byte 11 is not read; the writer fills it with zero.
      material.Type = record[8];
      material.UseOpacity = record[9] != 0;
      material.OwnerType = record[10];
      std::memcpy(material.Color.data(), record + 12, 4);
      material.Opacity = F64(record + 16);
      material.Texture = I32(record + 24);
      if (material.Type > 2 || !std::isfinite(material.Opacity) || material.Texture < -1 ||
          material.Texture >= int64_t(FModel.Textures.size()))
        return false;
    }
    return true;
  }

  bool ReadGeometry()
  {
    const TTableView& points = FTables[tPoints];
    FModel.Points.resize(points.Count);
    for (uint32_t i = 0; i < points.Count; ++i) {
      const uint8_t* record = points.Record(i);
      TPoint& point = FModel.Points[i];
      point = TPoint{F64(record), F64(record + 8), F64(record + 16), F64(record + 24), F64(record + 32)};
      if (!std::isfinite(point.X) || !std::isfinite(point.Y) || !std::isfinite(point.Z) || !std::isfinite(point.S) ||
          !std::isfinite(point.T))
        return false;
    }
    const TTableView& loops = FTables[tLoops];
    FModel.Loops.resize(loops.Count);
    for (uint32_t i = 0; i < loops.Count; ++i) {
      const uint8_t* record = loops.Record(i);
      TLoop& loop = FModel.Loops[i];
      loop = TLoop{U32(record), U32(record + 4)};
      // A loop needs at least three points, and its range must end within the point table: First 4
      // with Count 3 needs 7 points. The 64-bit sum keeps a large First from wrapping to a small
      // end.
      if (loop.Count < 3 || uint64_t(loop.First) + loop.Count > points.Count)
        return false;
    }
    const TTableView& faces = FTables[tFaces];
    FModel.Faces.resize(faces.Count);
    for (uint32_t i = 0; i < faces.Count; ++i) {
      const uint8_t* record = faces.Record(i);
      TFace& face = FModel.Faces[i];
      face.FirstLoop = U32(record);
      face.LoopCount = U32(record + 4);
      face.Material = I32(record + 8);
      if (face.LoopCount == 0 || uint64_t(face.FirstLoop) + face.LoopCount > loops.Count || !MaterialIndex(face.Material))
        return false;
    }
    return true;
  }

  bool ReadStructure()
  {
    const TTableView& lists = FTables[tEntities];
    // At least one entity list must exist; TContainerWriter's constructor ensures this for the
    // files it writes.
    if (lists.Count == 0)
      return false;
    const TTableView& groups = FTables[tGroups];
    FModel.Groups.resize(groups.Count);
    for (uint32_t i = 0; i < groups.Count; ++i) {
      const uint8_t* record = groups.Record(i);
      TGroup& group = FModel.Groups[i];
      if (!Name(record, group.Name) || !Transform(record + 16, group.Transform))
        return false;
      group.Entities = U32(record + 8);
      group.Material = I32(record + 12);
      // Compared with the table's count because FModel.Entities is not filled until the end of
      // this method.
      if (group.Entities >= lists.Count || !MaterialIndex(group.Material))
        return false;
    }
    const TTableView& definitions = FTables[tDefinitions];
    FModel.Definitions.resize(definitions.Count);
    for (uint32_t i = 0; i < definitions.Count; ++i) {
      const uint8_t* record = definitions.Record(i);
      TDefinition& definition = FModel.Definitions[i];
      if (!Name(record, definition.Name))
        return false;
      definition.Entities = U32(record + 8);
      if (definition.Entities >= lists.Count)
        return false;
    }
    const TTableView& instances = FTables[tInstances];
    FModel.Instances.resize(instances.Count);
    for (uint32_t i = 0; i < instances.Count; ++i) {
      const uint8_t* record = instances.Record(i);
      TInstance& instance = FModel.Instances[i];
      instance.Definition = U32(record);
      instance.Material = I32(record + 4);
      if (instance.Definition >= definitions.Count || !MaterialIndex(instance.Material) ||
          !Transform(record + 8, instance.Transform))
        return false;
    }
    FModel.Entities.resize(lists.Count);
    for (uint32_t i = 0; i < lists.Count; ++i) {
      const uint8_t* record = lists.Record(i);
      TEntities& list = FModel.Entities[i];
      list.FirstFace = U32(record);
      list.FaceCount = U32(record + 4);
      list.FirstGroup = U32(record + 8);
      list.GroupCount = U32(record + 12);
      list.FirstInstance = U32(record + 16);
      list.InstanceCount = U32(record + 20);
      // Each range must lie within its table, but ranges of different lists may overlap, since
      // nothing here requires a face, group or instance to belong to one list.
      if (uint64_t(list.FirstFace) + list.FaceCount > FModel.Faces.size() ||
          uint64_t(list.FirstGroup) + list.GroupCount > groups.Count ||
          uint64_t(list.FirstInstance) + list.InstanceCount > instances.Count)
        return false;
    }
    return true;
  }

  // The lists a list contains (through its groups and the components of its instances) must not
  // lead back to it: a depth-first walk without recursion, so no file can exhaust the stack.
  bool IsAcyclic() const
  {
    // White lists are unvisited, grey ones are on the current path, and black ones are finished
    // together with everything below them. Reaching a grey list closes a loop: if list 0 holds a
    // group of list 1 and list 1 a group of list 0, the second step finds 0 grey. Reaching a black
    // one is fine, so several instances may share a definition.
    enum : uint8_t { White, Grey, Black };
    const size_t count = FModel.Entities.size();
    std::vector<uint8_t> colour(count, White);
    // (list, next child to visit), children numbered groups first, then instances.
    std::vector<std::pair<uint32_t, uint64_t>> stack;
    // Starts from each unvisited list, not just list 0, so a loop that list 0 cannot reach is
    // found too.
    for (uint32_t root = 0; root < count; ++root) {
      if (colour[root] != White)
        continue;
      colour[root] = Grey;
      stack.emplace_back(root, 0);
      while (!stack.empty()) {
        // Both names refer into the top stack entry, which emplace_back below may move. That is
        // why next is advanced before the push and neither name is used after it.
        auto& [list, next] = stack.back();
        const TEntities& entities = FModel.Entities[list];
        if (next >= uint64_t(entities.GroupCount) + entities.InstanceCount) {
          colour[list] = Black;
          stack.pop_back();
          continue;
        }
        // With 2 groups and 1 instance, next 0 and 1 pick the groups, 2 picks the first instance,
        // and 3 ends the list.
        const uint32_t child =
            next < entities.GroupCount
                ? FModel.Groups[entities.FirstGroup + next].Entities
                : FModel.Definitions[FModel.Instances[entities.FirstInstance + (next - entities.GroupCount)].Definition]
                      .Entities;
        ++next;
        if (colour[child] == Grey)
          return false;
        if (colour[child] == White) {
          colour[child] = Grey;
          stack.emplace_back(child, 0);
        }
      }
    }
    return true;
  }

  std::span<const uint8_t> FBytes;
  TContainer& FModel;
  std::array<TTableView, TableCount> FTables{};
};

// ---- writing ------------------------------------------------------------------------------------

class TBuffer {
public:
  void U8(uint8_t AValue) { FBytes.push_back(AValue); }
  // Emits the low byte first, matching the reader's U32: 0x01020304 is stored as 04 03 02 01.
  void U32(uint32_t AValue)
  {
    for (int i = 0; i < 4; ++i)
      FBytes.push_back(uint8_t(AValue >> (8 * i)));
  }
  void I32(int32_t AValue) { U32(uint32_t(AValue)); }
  void F64(double AValue)
  {
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof bits);
    U32(uint32_t(bits));
    U32(uint32_t(bits >> 32));
  }
  void Bytes(std::span<const uint8_t> AData) { FBytes.insert(FBytes.end(), AData.begin(), AData.end()); }
  // Gives write access to the storage, so Bytes() can replace a table's content whole or move it
  // out without a copy.
  std::vector<uint8_t>& Data() { return FBytes; }

private:
  std::vector<uint8_t> FBytes;
};

} // namespace

// On any result but Ok, AContainer may be left partly filled, because tables are decoded straight
// into it and nothing is rolled back.
TReadResult ReadContainer(std::span<const uint8_t> ABytes, TContainer& AContainer)
{
  return TReader(ABytes, AContainer).Read();
}

// Creates list 0 at once, so callers have a list to add to and the output holds the one list the
// reader insists on.
TContainerWriter::TContainerWriter()
{
  NewList();
}

uint32_t TContainerWriter::NewList()
{
  FLists.emplace_back();
  return uint32_t(FLists.size() - 1);
}

// The returned index is what AddMaterial takes as ATexture. It stays valid in the file because
// Bytes() writes textures in the order they were added.
uint32_t TContainerWriter::AddTexture(std::string_view AName, uint32_t AWidth, uint32_t AHeight,
                                      std::span<const uint8_t> ARgba)
{
  FTextures.push_back(TTextureRecord{std::string(AName), AWidth, AHeight, std::vector<uint8_t>(ARgba.begin(), ARgba.end())});
  return uint32_t(FTextures.size() - 1);
}

uint32_t TContainerWriter::AddMaterial(std::string_view AName, std::array<uint8_t, 4> AColor, uint8_t AType,
                                       int32_t ATexture, bool AUseOpacity, double AOpacity)
{
  FMaterials.push_back(TMaterialRecord{std::string(AName), AColor, AType, ATexture, AUseOpacity, AOpacity});
  return uint32_t(FMaterials.size() - 1);
}

void TContainerWriter::AddFace(uint32_t AEntities, std::vector<TLoopPoints> ALoops, int32_t AMaterial)
{
  FLists.at(AEntities).Faces.emplace_back(std::move(ALoops), AMaterial);
}

uint32_t TContainerWriter::AddGroup(uint32_t AEntities, std::string_view AName, const TTransform& ATransform,
                                    int32_t AMaterial)
{
  // Called only for its range check: an unknown list throws here, before NewList and the group
  // record have changed anything.
  FLists.at(AEntities);
  const uint32_t entities = NewList();
  FGroups.push_back(TGroupRecord{std::string(AName), entities, AMaterial, ATransform});
  // Looks the parent up again by index, since NewList has just grown FLists and a reference taken
  // earlier might no longer hold.
  FLists[AEntities].Groups.push_back(uint32_t(FGroups.size() - 1));
  return entities;
}

// The definition gets its own list, which is filled through its Entities index, while AddInstance
// takes the index returned here.
uint32_t TContainerWriter::AddDefinition(std::string_view AName)
{
  TDefinition definition;
  definition.Name = std::string(AName);
  definition.Entities = NewList();
  FDefinitions.push_back(std::move(definition));
  return uint32_t(FDefinitions.size() - 1);
}

void TContainerWriter::AddInstance(uint32_t AEntities, uint32_t ADefinition, const TTransform& ATransform,
                                   int32_t AMaterial)
{
  FLists.at(AEntities);
  FInstances.push_back(TInstanceRecord{ADefinition, AMaterial, ATransform});
  FLists[AEntities].Instances.push_back(uint32_t(FInstances.size() - 1));
}

// Works on local buffers only, so it can be called repeatedly and between additions. The counts
// double as running record indices while the tables grow.
std::vector<uint8_t> TContainerWriter::Bytes() const
{
  std::array<TBuffer, TableCount> tables;
  std::array<uint32_t, TableCount> counts{};
  std::string strings;
  // Takes the offset before appending: "ab" then "cde" are stored as (0, 2) and (2, 3). Equal
  // names are stored again each time.
  const auto addName = [&](TBuffer& ARecord, const std::string& AText) {
    ARecord.U32(uint32_t(strings.size()));
    ARecord.U32(uint32_t(AText.size()));
    strings += AText;
  };

  std::vector<uint8_t> pixels;
  for (const TTextureRecord& texture : FTextures) {
    TBuffer& out = tables[tTextures];
    addName(out, texture.Name);
    out.U32(texture.Width);
    out.U32(texture.Height);
    out.U32(uint32_t(pixels.size()));
    pixels.insert(pixels.end(), texture.Rgba.begin(), texture.Rgba.end());
    ++counts[tTextures];
  }
  for (const TMaterialRecord& material : FMaterials) {
    TBuffer& out = tables[tMaterials];
    addName(out, material.Name);
    out.U8(material.Type);
    out.U8(material.UseOpacity ? 1 : 0);
    // Two zero bytes: the first lands where the reader takes OwnerType, the second brings the
    // colour to byte 12.
    out.U8(0);
    out.U8(0);
    for (uint8_t component : material.Color)
      out.U8(component);
    out.F64(material.Opacity);
    out.I32(material.Texture);
    // Fills the record up to 32 bytes; the reader steps by a fixed record size, so dropping this
    // would shift each following material.
    out.U32(0);
    ++counts[tMaterials];
  }
  // Each list's faces, groups and instances are laid out side by side.
  for (const TListContent& list : FLists) {
    TBuffer& record = tables[tEntities];
    // The first indices are the running counts, taken before this list's own records are added. If
    // list 0 has 2 faces and list 1 has 3, they store (0, 2) and (2, 3).
    record.U32(counts[tFaces]);
    record.U32(uint32_t(list.Faces.size()));
    record.U32(counts[tGroups]);
    record.U32(uint32_t(list.Groups.size()));
    record.U32(counts[tInstances]);
    record.U32(uint32_t(list.Instances.size()));
    ++counts[tEntities];
    for (const auto& [loops, material] : list.Faces) {
      tables[tFaces].U32(counts[tLoops]);
      tables[tFaces].U32(uint32_t(loops.size()));
      tables[tFaces].I32(material);
      ++counts[tFaces];
      for (const TLoopPoints& loop : loops) {
        tables[tLoops].U32(counts[tPoints]);
        tables[tLoops].U32(uint32_t(loop.size()));
        ++counts[tLoops];
        for (const TVertex& vertex : loop) {
          for (double value : {vertex.X, vertex.Y, vertex.Z, vertex.S, vertex.T})
            tables[tPoints].F64(value);
          ++counts[tPoints];
        }
      }
    }
    // Groups are written by owning list, not in the order they were added, so that each list's
    // groups are contiguous. If A goes into list 0, B into A's list and then C into list 0, the
    // file holds A, C, B. Only the lists refer to groups by index, so the new order breaks
    // nothing.
    for (uint32_t index : list.Groups) {
      const TGroupRecord& group = FGroups[index];
      TBuffer& out = tables[tGroups];
      addName(out, group.Name);
      out.U32(group.Entities);
      out.I32(group.Material);
      for (double value : group.Transform)
        out.F64(value);
      ++counts[tGroups];
    }
    for (uint32_t index : list.Instances) {
      const TInstanceRecord& instance = FInstances[index];
      TBuffer& out = tables[tInstances];
      out.U32(instance.Definition);
      out.I32(instance.Material);
      for (double value : instance.Transform)
        out.F64(value);
      ++counts[tInstances];
    }
  }
  // Kept in the order they were added, because instances store a definition's index as
  // AddDefinition returned it.
  for (const TDefinition& definition : FDefinitions) {
    TBuffer& out = tables[tDefinitions];
    addName(out, definition.Name);
    out.U32(definition.Entities);
    ++counts[tDefinitions];
  }
  // Can be done only now, after the last addName; for strings and pixels the count is a number of
  // bytes.
  tables[tStrings].Data().assign(strings.begin(), strings.end());
  counts[tStrings] = uint32_t(strings.size());
  tables[tPixels].Data() = std::move(pixels);
  counts[tPixels] = uint32_t(tables[tPixels].Data().size());

  TBuffer file;
  file.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic));
  file.U32(kVersion);
  file.U32(TableCount);
  // The first table starts right after the header, so kHeaderSize must equal the bytes written for
  // magic, version, count and directory. Tables of 32 and 64 bytes then put the next ones 32 and
  // 96 bytes further on. The loop that appends the tables must keep this same order.
  uint32_t offset = kHeaderSize;
  for (uint32_t t = 0; t < TableCount; ++t) {
    file.U32(offset);
    file.U32(counts[t]);
    offset += uint32_t(tables[t].Data().size());
  }
  for (TBuffer& table : tables)
    file.Bytes(table.Data());
  // Data() returns a reference, so without the move the whole file image would be copied.
  return std::move(file.Data());
}

bool TContainerWriter::Save(const std::string& APath) const
{
  // Built before the file is opened, so an exception while serializing leaves an existing file
  // untouched.
  const std::vector<uint8_t> bytes = Bytes();
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // If the file could not be opened, the stream is already in a failed state, the write does
  // nothing and the result is false.
  return bool(out);
}

} // namespace qvskp
