/*
 * Writes BSON to a stream, reads it back as tokens, and turns BSON documents straight into JSON
 * documents. TBsonWriter gathers bytes in a stage, leaves a zero where each container's size
 * belongs and fills it in when the container ends; a name is held until its value comes.
 * TBsonReader moves from token to token through Read, keeping a stack of open containers with
 * their length and the bytes consumed so far. ReadBsonToJSON does not use that reader: TBsonWalker
 * goes over the bytes by position and feeds a document builder. Both readers look up element types
 * in one table and raise EJsonReaderException on damaged or truncated data.
 */
#include "lib/formats/Quelmar.JSON.BSON.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Exceptions.h"

namespace {

// BSON element types.
enum : uint8_t {
  btDouble = 0x01, btString = 0x02, btDocument = 0x03, btArray = 0x04, btBinary = 0x05, btUndefined = 0x06,
  btObjectId = 0x07, btBoolean = 0x08, btDateTime = 0x09, btNull = 0x0A, btRegEx = 0x0B, btDBPointer = 0x0C,
  btCode = 0x0D, btSymbol = 0x0E, btCodeWScope = 0x0F, btInt32 = 0x10, btTimestamp = 0x11, btInt64 = 0x12,
  btMaxKey = 0x7F, btMinKey = 0xFF
};

// The stage holds output until it is full, so that most small writes cost no stream call and the
// size of a container that is still staged is patched in memory.
constexpr size_t StageCapacity = 256 * 1024;
// The reader reads ahead by up to this much, so the stream's own position can lie past the element
// being read.
constexpr size_t ReadBufferSize = 256 * 1024;
constexpr double UnixDateDelta = 25569.0; // 1970-01-01 as a date-time

// Several types share one token: code and symbol read as String, int32, timestamp and int64 as
// Integer. A caller that needs the difference cannot get it from the token.
constexpr TJsonToken TokenOfTypeSlow(uint8_t AType)
{
  switch (AType) {
  case btDouble: return TJsonToken::Float;
  case btString: case btCode: case btSymbol: return TJsonToken::String;
  case btDocument: return TJsonToken::StartObject;
  case btArray: return TJsonToken::StartArray;
  case btBinary: return TJsonToken::Bytes;
  case btUndefined: return TJsonToken::Undefined;
  case btObjectId: return TJsonToken::Oid;
  case btBoolean: return TJsonToken::Boolean;
  case btDateTime: return TJsonToken::Date;
  case btNull: return TJsonToken::Null;
  case btRegEx: return TJsonToken::RegEx;
  case btDBPointer: return TJsonToken::DBRef;
  case btCodeWScope: return TJsonToken::CodeWScope;
  case btInt32: case btTimestamp: case btInt64: return TJsonToken::Integer;
  case btMaxKey: return TJsonToken::MaxKey;
  case btMinKey: return TJsonToken::MinKey;
  default: return TJsonToken::None;
  }
}

// The token of every element type byte; None for the types BSON readers here do not know.
constexpr auto TokenTable = [] {
  std::array<TJsonToken, 256> table{};
  for (int t = 0; t < 256; ++t)
    table[t] = TokenOfTypeSlow(static_cast<uint8_t>(t));
  return table;
}();

inline TJsonToken TokenOfType(uint8_t AType)
{
  // The table has an entry for every value of a byte, so damaged type bytes need no range check
  // here; they give None, which the callers must refuse.
  return TokenTable[AType];
}

void CheckName(std::string_view AName)
{
  // Names are C strings in BSON: an embedded NUL would cut the name and corrupt the document.
  if (AName.find('\0') != std::string_view::npos)
    throw EJsonWriterException("BSON names and patterns cannot contain a null character");
}

} // namespace

// The token's value is the index into the list, so the names must stay in the order of TJsonToken.
// A value past the end gives "None".
std::string_view JsonTokenName(TJsonToken AToken)
{
  static constexpr std::string_view Names[] = {
      "None", "StartObject", "StartArray", "StartConstructor", "PropertyName", "Comment", "Raw", "Integer",
      "Float", "String", "Boolean", "Null", "Undefined", "EndObject", "EndArray", "EndConstructor", "Date",
      "Bytes", "Oid", "RegEx", "DBRef", "CodeWScope", "MinKey", "MaxKey"};
  const auto i = static_cast<size_t>(AToken);
  return i < std::size(Names) ? Names[i] : std::string_view("None");
}

// ---- TBsonWriter ------------------------------------------------------------------------------

TBsonWriter::TBsonWriter(TStream& AStream) : FStream(AStream), FStageStart(AStream.Position())
{
  FStage.reserve(StageCapacity);
}

// Ends the containers still open, so that a writer going out of scope leaves complete documents.
// Failures are swallowed; callers that must know whether the data arrived call Close first.
TBsonWriter::~TBsonWriter()
{
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failing stream; Close called directly does.
  }
}

// Stages the bytes, writing out the stage first when they do not fit. With 262140 bytes staged, 8
// more would pass 262144, so the stage is flushed and then holds just the 8. A block is not split
// between stage and stream, which PatchInt32 relies on: a four-byte size lies wholly in one or the
// other.
void TBsonWriter::Put(const void* AData, size_t ACount)
{
  if (FStage.size() + ACount > StageCapacity) {
    FlushStage();
    // A block larger than the whole stage goes directly to the stream. FStageStart must move with
    // it, or later positions and size patches would be off by its length.
    if (ACount > StageCapacity) {
      FStream.WriteBuffer(AData, static_cast<int64_t>(ACount));
      FStageStart += static_cast<int64_t>(ACount);
      return;
    }
  }
  const auto* p = static_cast<const uint8_t*>(AData);
  FStage.insert(FStage.end(), p, p + ACount);
}

void TBsonWriter::Put(uint8_t AByte)
{
  if (FStage.size() == StageCapacity)
    FlushStage();
  FStage.push_back(AByte);
}

void TBsonWriter::FlushStage()
{
  if (FStage.empty())
    return;
  FStream.WriteBuffer(FStage.data(), static_cast<int64_t>(FStage.size()));
  // FStageStart is the stream position of the first staged byte, so it advances by what was just
  // written.
  FStageStart += static_cast<int64_t>(FStage.size());
  FStage.clear();
}

// Fills in a size written earlier as zero. The position must be that of a four-byte placeholder
// already put.
void TBsonWriter::PatchInt32(int64_t APosition, int32_t AValue)
{
  if (APosition >= FStageStart) {
    StoreLE(&FStage[static_cast<size_t>(APosition - FStageStart)], AValue);
    return;
  }
  // The placeholder already left the stage: write it in place in the stream.
  FlushStage();
  uint8_t raw[4];
  StoreLE(raw, AValue);
  FStream.Seek(APosition, soBeginning);
  FStream.WriteBuffer(raw, 4);
  // Back to the end of the written data, where the next flush expects to go on; without this it
  // would overwrite the bytes after the patched size.
  FStream.Seek(FStageStart, soBeginning);
}

void TBsonWriter::WriteCString(std::string_view AText)
{
  CheckName(AText);
  Put(AText.data(), AText.size());
  Put(uint8_t(0));
}

void TBsonWriter::WriteBsonString(std::string_view AText)
{
  if (AText.size() >= 0x7FFFFFFF)
    throw EJsonWriterException("BSON string too long");
  // The count includes the terminating NUL but not its own four bytes: "abc" is stored as 4, three
  // letters and a zero. The check above keeps the count plus one within an int32.
  WriteLE(static_cast<int32_t>(AText.size() + 1));
  Put(AText.data(), AText.size());
  Put(uint8_t(0));
}

// Writes what precedes every element's value: the type byte, then the name. In an array the name
// is the running index as text ("0", "1", "2"); in an object it is the pending property name,
// which is used up here. At the root there is no parent to hold an element, so a plain value
// raises.
void TBsonWriter::WriteHeader(uint8_t AType)
{
  if (FContainers.empty())
    throw EJsonWriterException("BSON values must be written inside a document");
  TContainer& parent = FContainers.back();
  Put(AType);
  if (parent.IsArray) {
    char digits[12];
    const auto r = std::to_chars(digits, digits + sizeof digits, parent.Index++);
    Put(digits, static_cast<size_t>(r.ptr - digits));
    Put(uint8_t(0));
    return;
  }
  if (!FHasPropertyName)
    throw EJsonWriterException("A value inside a BSON object needs a property name");
  FHasPropertyName = false;
  WriteCString(FPropertyName);
}

// Opens a container as an element of the current one, or as a root document when none is open.
void TBsonWriter::StartContainer(uint8_t AType, bool AIsArray)
{
  if (FContainers.size() >= static_cast<size_t>(MaxJSONNestingDepth))
    throw EJsonWriterException("BSON document nested too deeply");
  // The header belongs to the parent, so it must be written before the new container is pushed; a
  // root document has no type byte and no name. The position recorded next is therefore that of
  // the size field.
  if (!FContainers.empty())
    WriteHeader(AType);
  FContainers.push_back({Position(), AIsArray, 0});
  WriteLE<int32_t>(0);
}

void TBsonWriter::EndContainer(bool AIsArray)
{
  if (FContainers.empty() || FContainers.back().IsArray != AIsArray)
    throw EJsonWriterException(AIsArray ? "No open BSON array to end" : "No open BSON object to end");
  // A name still waiting for its value gets a null, so the element is written rather than dropped.
  if (!AIsArray && FHasPropertyName)
    WriteNull();
  Put(uint8_t(0));
  // The size runs from its own first byte through the terminator: an empty container is 4 + 1 = 5
  // bytes, the smallest size the readers accept.
  const int64_t size = Position() - FContainers.back().Position;
  if (size > 0x7FFFFFFF)
    throw EJsonWriterException("BSON document too large");
  PatchInt32(FContainers.back().Position, static_cast<int32_t>(size));
  FContainers.pop_back();
  // A finished root document goes to the stream at once, without waiting for Flush or Close.
  if (FContainers.empty())
    FlushStage();
}

void TBsonWriter::WriteStartObject() { StartContainer(btDocument, false); }
void TBsonWriter::WriteEndObject() { EndContainer(false); }
void TBsonWriter::WriteStartArray() { StartContainer(btArray, true); }
void TBsonWriter::WriteEndArray() { EndContainer(true); }

// Keeps the name until the value is written, because BSON puts the type byte before the name and
// the type is not known yet. A second call before the value replaces the first name.
void TBsonWriter::WritePropertyName(std::string_view AName)
{
  if (FContainers.empty() || FContainers.back().IsArray)
    throw EJsonWriterException("Property names are only allowed inside a BSON object");
  CheckName(AName);
  FPropertyName.assign(AName);
  FHasPropertyName = true;
}

void TBsonWriter::WriteNull() { WriteHeader(btNull); }
void TBsonWriter::WriteUndefined() { WriteHeader(btUndefined); }
void TBsonWriter::WriteMinKey() { WriteHeader(btMinKey); }
void TBsonWriter::WriteMaxKey() { WriteHeader(btMaxKey); }

void TBsonWriter::WriteValue(double AValue)
{
  WriteHeader(btDouble);
  WriteLE(AValue);
}

void TBsonWriter::WriteValue(std::string_view AValue)
{
  WriteHeader(btString);
  WriteBsonString(AValue);
}

void TBsonWriter::WriteValue(bool AValue)
{
  WriteHeader(btBoolean);
  Put(uint8_t(AValue ? 1 : 0));
}

void TBsonWriter::WriteValue(int32_t AValue)
{
  WriteHeader(btInt32);
  WriteLE(AValue);
}

void TBsonWriter::WriteValue(uint32_t AValue) { WriteValue(static_cast<int32_t>(AValue)); }

void TBsonWriter::WriteValue(int64_t AValue)
{
  WriteHeader(btInt64);
  WriteLE(AValue);
}

void TBsonWriter::WriteValue(uint64_t AValue) { WriteValue(static_cast<int64_t>(AValue)); }

void TBsonWriter::WriteValue(std::span<const uint8_t> ABytes, TJsonBinaryType ABinaryType)
{
  // The old binary subtype carries its own inner count, which readers expect to find.
  const bool old = ABinaryType == TJsonBinaryType::BinaryOld;
  // For the old subtype the outer count covers the inner count as well: 10 bytes of data give 14
  // outside and 10 inside.
  const size_t total = ABytes.size() + (old ? 4 : 0);
  if (total >= 0x7FFFFFFF)
    throw EJsonWriterException("BSON binary value too long");
  WriteHeader(btBinary);
  WriteLE(static_cast<int32_t>(total));
  Put(static_cast<uint8_t>(ABinaryType));
  if (old)
    WriteLE(static_cast<int32_t>(ABytes.size()));
  Put(ABytes.data(), ABytes.size());
}

// Stores the first three fields little-endian and the last eight bytes in their own order, as a
// 16-byte binary of the Uuid subtype.
void TBsonWriter::WriteValue(const TGUID& AValue)
{
  uint8_t bytes[16];
  StoreLE(bytes, AValue.D1);
  StoreLE(bytes + 4, AValue.D2);
  StoreLE(bytes + 6, AValue.D3);
  std::memcpy(bytes + 8, AValue.D4, 8);
  WriteValue(std::span<const uint8_t>(bytes), TJsonBinaryType::Uuid);
}

void TBsonWriter::WriteValue(const TJsonOid& AValue)
{
  WriteHeader(btObjectId);
  Put(AValue.Bytes, 12);
}

void TBsonWriter::WriteValue(const TJsonRegEx& AValue)
{
  // Checked before the header, so that a pattern with a NUL raises while the output is still
  // untouched.
  CheckName(AValue.Expression);
  CheckName(AValue.Options);
  WriteHeader(btRegEx);
  WriteCString(AValue.Expression);
  WriteCString(AValue.Options);
}

void TBsonWriter::WriteValue(const TJsonDBRef& AValue)
{
  WriteHeader(btDBPointer);
  WriteBsonString(AValue.Ref);
  Put(AValue.Id.Bytes, 12);
}

// Writes a total size, the code as a string and then a scope document whose values are stored as
// strings. Both sizes start as zero and are patched at the end. Empty code with an empty scope
// takes 4 + 5 + 5 = 14 bytes, the minimum ReadScope accepts.
void TBsonWriter::WriteValue(const TJsonCodeWScope& AValue)
{
  for (const auto& [name, value] : AValue.Scope)
    CheckName(name);
  WriteHeader(btCodeWScope);
  const int64_t start = Position();
  WriteLE<int32_t>(0);
  WriteBsonString(AValue.Code);
  const int64_t scopeStart = Position();
  WriteLE<int32_t>(0);
  for (const auto& [name, value] : AValue.Scope) {
    Put(btString);
    WriteCString(name);
    WriteBsonString(value);
  }
  Put(uint8_t(0));
  if (Position() - start > 0x7FFFFFFF)
    throw EJsonWriterException("BSON code with scope too large");
  PatchInt32(scopeStart, static_cast<int32_t>(Position() - scopeStart));
  PatchInt32(start, static_cast<int32_t>(Position() - start));
}

void TBsonWriter::WriteDateTime(TDateTime AValue)
{
  // Days are counted from 1970 and turned into milliseconds: 25570.0 is one day later and gives
  // 86400000. The range check must come before the cast, since converting a NaN or too large a
  // double to an integer is undefined.
  const double ms = std::round((AValue - UnixDateDelta) * 86400000.0);
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18)
    throw EJsonWriterException("Date-time value out of range for BSON");
  // Integer division cuts the value to whole seconds, toward zero: 1500 ms is stored as 1000.
  // TBsonReader also hands out seconds.
  const int64_t seconds = static_cast<int64_t>(ms) / 1000;
  WriteHeader(btDateTime);
  WriteLE<int64_t>(seconds * 1000);
}

void TBsonWriter::WriteCode(std::string_view ACode)
{
  WriteHeader(btCode);
  WriteBsonString(ACode);
}

void TBsonWriter::WriteComment(std::string_view)
{
  throw EJsonWriterException("Cannot write comments to BSON");
}

void TBsonWriter::WriteStartConstructor(std::string_view)
{
  throw EJsonWriterException("Cannot write constructors to BSON");
}

void TBsonWriter::WriteRaw(std::string_view)
{
  throw EJsonWriterException("Cannot write raw JSON text to BSON");
}

void TBsonWriter::WriteRawValue(std::string_view)
{
  throw EJsonWriterException("Cannot write raw JSON values to BSON");
}

// Makes the stream hold a complete document even while containers are open, and leaves the writer
// able to continue. It needs a stream that can seek back.
void TBsonWriter::Flush()
{
  if (FContainers.empty()) {
    FlushStage();
    return;
  }
  // Close everything provisionally, write it out, then step back to go on over those bytes.
  const int64_t resume = Position();
  // WriteHeader and the patches below run on the real state, so the containers and the name flag
  // are saved here and put back at the end.
  const std::vector<TContainer> containers = FContainers;
  const bool hadName = FHasPropertyName;
  // A waiting name is closed with a provisional null. Its text stays in FPropertyName, so
  // restoring the flag is enough for the real value to take the same name later.
  if (!FContainers.back().IsArray && FHasPropertyName)
    WriteHeader(btNull);
  // From the innermost container outwards, because each outer size includes the terminators of the
  // containers inside it. With two open containers the inner size counts one new zero byte, the
  // outer size both.
  for (size_t i = FContainers.size(); i-- > 0;) {
    Put(uint8_t(0));
    PatchInt32(FContainers[i].Position, static_cast<int32_t>(Position() - FContainers[i].Position));
  }
  FlushStage();
  FStream.Seek(resume, soBeginning);
  // The stage must start again at the resume position; the next flush then overwrites the
  // provisional ending, and positions agree with the stream.
  FStageStart = resume;
  FContainers = containers;
  FHasPropertyName = hadName;
}

// Ends what is open from the innermost outwards, patching each size, and writes out the stage. A
// second call finds nothing left to do, so the destructor may follow an explicit Close.
void TBsonWriter::Close()
{
  while (!FContainers.empty())
    EndContainer(FContainers.back().IsArray);
  FlushStage();
  FHasPropertyName = false;
}

void TBsonWriter::Rewind()
{
  // The stream is not moved back: staged bytes are written where they belong and the next root
  // document follows them.
  FlushStage();
  FContainers.clear();
  FHasPropertyName = false;
  FPropertyName.clear();
}

// ---- TBsonReader ------------------------------------------------------------------------------

TBsonReader::TBsonReader(TStream& AStream, bool AReadAsRootValuesArray)
    : FStream(AStream), FStartPosition(AStream.Position()), FReadRootValueAsArray(AReadAsRootValuesArray),
      FBuffer(ReadBufferSize)
{}

void TBsonReader::Fail(std::string_view AMessage) const
{
  throw EJsonReaderException(std::string(AMessage));
}

// Fills the destination from the buffer and the stream, going on after short reads; a result below
// ACount means the stream has ended. The bytes are not counted for any container, which is left to
// the caller.
size_t TBsonReader::ReadSome(void* AData, size_t ACount)
{
  auto* out = static_cast<uint8_t*>(AData);
  size_t done = 0;
  while (done < ACount) {
    if (FBufferPos == FBufferLen) {
      if (ACount - done >= FBuffer.size()) {
        // Large values go straight to their destination.
        const int64_t got = FStream.Read(out + done, static_cast<int64_t>(ACount - done));
        if (got <= 0)
          break;
        done += static_cast<size_t>(got);
        continue;
      }
      const int64_t got = FStream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
      if (got <= 0)
        break;
      FBufferPos = 0;
      FBufferLen = static_cast<size_t>(got);
    }
    const size_t n = std::min(ACount - done, FBufferLen - FBufferPos);
    std::memcpy(out + done, &FBuffer[FBufferPos], n);
    FBufferPos += n;
    done += n;
  }
  return done;
}

// Reads exactly ACount bytes or raises, and counts them against the current container. That count
// is how Read knows when a container's terminator is due.
void TBsonReader::Take(void* AData, size_t ACount)
{
  if (FBufferLen - FBufferPos >= ACount) {
    // The common case: the bytes are in the buffer already.
    std::memcpy(AData, &FBuffer[FBufferPos], ACount);
    FBufferPos += ACount;
  } else if (ReadSome(AData, ACount) != ACount) {
    Fail("Unexpected end of BSON data inside an open document");
  }
  Count(ACount);
}

// Tells a clean end from a broken one: no bytes at all returns false, while some but too few
// raise.
bool TBsonReader::TryTake(void* AData, size_t ACount)
{
  const size_t got = ReadSome(AData, ACount);
  if (got == 0)
    return false;
  if (got != ACount)
    Fail("Unexpected end of BSON data inside an open document");
  Count(ACount);
  return true;
}

// Makes at least one unread byte available. Unread bytes are left alone, so the buffer is replaced
// only once it is used up.
bool TBsonReader::Refill()
{
  if (FBufferPos < FBufferLen)
    return true;
  const int64_t got = FStream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  if (got <= 0)
    return false;
  FBufferPos = 0;
  FBufferLen = static_cast<size_t>(got);
  return true;
}

// Skips by reading into a scratch block, not by seeking, so the read-ahead buffer and the
// container's count stay right and a truncated stream is noticed.
void TBsonReader::SkipBytes(size_t ACount)
{
  uint8_t scratch[4096];
  while (ACount > 0) {
    const size_t n = std::min(ACount, sizeof scratch);
    Take(scratch, n);
    ACount -= n;
  }
}

// Reads up to and over the NUL; a null AOut passes over the name without storing it. A name cut by
// the buffer's end is collected in pieces, one per turn of the loop.
void TBsonReader::TakeCString(std::string* AOut)
{
  // Bounded by the document: a name without its terminator cannot run past its container.
  if (AOut)
    AOut->clear();
  for (;;) {
    const int32_t room = Remaining();
    if (room <= 0)
      Fail("BSON name runs past the end of its document");
    if (!Refill())
      Fail("Unexpected end of BSON data inside an open document");
    const size_t span = std::min(FBufferLen - FBufferPos, static_cast<size_t>(room));
    const uint8_t* start = &FBuffer[FBufferPos];
    size_t take = 0;
    while (take < span && start[take] != 0) // names are short: a plain scan beats a call
      ++take;
    const bool nul = take < span;
    if (AOut)
      AOut->append(reinterpret_cast<const char*>(start), take);
    const size_t consumed = nul ? take + 1 : take;
    FBufferPos += consumed;
    Count(consumed);
    if (nul)
      return;
  }
}

void TBsonReader::TakeBsonString(std::string& AOut)
{
  const int32_t count = TakeInt32();
  // Checked before the resize, so a damaged count cannot claim more memory than the container has
  // room for. The count includes the NUL: 4 means three characters.
  if (count < 1 || count > Remaining())
    Fail("Invalid BSON string length");
  AOut.resize(static_cast<size_t>(count - 1));
  Take(AOut.data(), AOut.size());
  TakeByte(); // the terminating NUL
}

void TBsonReader::PushContainer(bool AIsArray)
{
  if (FStack.size() >= static_cast<size_t>(MaxJSONNestingDepth))
    Fail("BSON document nested too deeply");
  // The size field belongs to the new document: read it without counting it for the parent, and
  // check that the document fits into the room its parent has left.
  int32_t length;
  if (ReadSome(&length, 4) != 4)
    Fail("Unexpected end of BSON data inside an open document");
  if (length < 5 || (!FStack.empty() && length > Remaining()))
    Fail("Invalid BSON document size");
  // The position starts at 4 because the size field is part of the document's own length.
  FStack.push_back({AIsArray, length, 4});
  FToken = AIsArray ? TJsonToken::StartArray : TJsonToken::StartObject;
}

void TBsonReader::EndContainer()
{
  if (TakeByte() != 0)
    Fail("Unexpected end of BSON object: terminator byte is not 0");
  const TContext done = FStack.back();
  FStack.pop_back();
  // The parent takes over the child's whole length in one step, since none of the child's bytes
  // were counted for it while it was read. A parent at 7 with a 5-byte child goes on at 12.
  if (!FStack.empty())
    FStack.back().Position += done.Length;
  else
    FFinished = true;
  FToken = done.IsArray ? TJsonToken::EndArray : TJsonToken::EndObject;
}

// Moves to the next token: the root's start first, then names, values and container ends. After a
// PropertyName the next call delivers the value. It returns false for an empty stream and after
// the root has ended.
bool TBsonReader::Read()
{
  if (FFinished)
    return false;
  if (!FStarted) {
    // An empty stream holds no document; anything else must be a whole one.
    uint8_t head[4];
    if (ReadSome(head, 1) == 0) {
      FToken = TJsonToken::None;
      FFinished = true;
      return false;
    }
    FStarted = true;
    if (ReadSome(head + 1, 3) != 3)
      Fail("Unexpected end of BSON data inside an open document");
    const int32_t length = LoadLE<int32_t>(head);
    if (length < 5)
      Fail("Invalid BSON document size");
    FStack.push_back({FReadRootValueAsArray, length, 4});
    FToken = FReadRootValueAsArray ? TJsonToken::StartArray : TJsonToken::StartObject;
    return true;
  }
  if (FToken == TJsonToken::PropertyName) {
    ReadValue(FCurrentElementType);
    return true;
  }
  if (FStack.empty()) {
    FFinished = true;
    FToken = TJsonToken::None;
    return false;
  }
  const TContext& c = FStack.back();
  // The last byte of a container is its terminator, so elements end at Length - 1. An empty
  // document has length 5 and starts at position 4, which leads directly to its end.
  if (c.Position < c.Length - 1)
    return ReadElement();
  if (c.Position == c.Length - 1) {
    EndContainer();
    return true;
  }
  Fail("Read past the end of the current BSON container");
}

bool TBsonReader::ReadElement()
{
  FCurrentElementType = TakeByte();
  if (TokenOfType(FCurrentElementType) == TJsonToken::None)
    Fail("Unsupported BSON element type 0x" + IntToHex(FCurrentElementType, 2));
  // Array element names are only indices: pass over them without keeping them.
  const bool inArray = FStack.back().IsArray;
  TakeCString(inArray ? nullptr : &FString);
  // Array elements have no PropertyName token: the value is read in the same call.
  if (inArray) {
    ReadValue(FCurrentElementType);
  } else {
    FToken = TJsonToken::PropertyName;
  }
  return true;
}

void TBsonReader::ReadValue(uint8_t AType)
{
  FToken = TokenOfType(AType);
  switch (AType) {
  case btDouble:
    FFloat = TakeDouble();
    break;
  case btString:
  case btCode:
  case btSymbol:
    TakeBsonString(FString);
    break;
  case btDocument:
    PushContainer(false);
    break;
  case btArray:
    PushContainer(true);
    break;
  case btBinary: {
    const int32_t count = TakeInt32();
    FBinaryType = static_cast<TJsonBinaryType>(TakeByte());
    // The subtype byte is already consumed and is not part of the count, so the count is compared
    // with what is left after it.
    if (count < 0 || count > Remaining())
      Fail("Invalid BSON binary length");
    int32_t data = count;
    if (FBinaryType == TJsonBinaryType::BinaryOld) {
      const int32_t inner = count >= 4 ? TakeInt32() : -1;
      if (inner < 0 || inner > count - 4)
        Fail("Invalid BSON binary length");
      data = inner;
    }
    FBytes.resize(static_cast<size_t>(data));
    Take(FBytes.data(), FBytes.size());
    // The inner count may be smaller than the outer one allows. The rest is passed over to keep
    // the position at the next element: with 14 outside and 8 inside, 14 - 4 - 8 = 2 bytes are
    // skipped.
    if (FBinaryType == TJsonBinaryType::BinaryOld)
      SkipBytes(static_cast<size_t>(count - 4 - data));
    break;
  }
  case btUndefined:
  case btNull:
  case btMinKey:
  case btMaxKey:
    break;
  case btObjectId:
    Take(FOid.Bytes, 12);
    break;
  case btBoolean:
    FBoolean = TakeByte() != 0;
    break;
  case btDateTime:
    // Stored milliseconds become whole seconds since 1970, not a TDateTime.
    FInteger = TakeInt64() / 1000;
    break;
  case btRegEx:
    TakeCString(&FRegEx.Expression);
    TakeCString(&FRegEx.Options);
    break;
  case btDBPointer:
    TakeBsonString(FDBRef.Ref);
    Take(FDBRef.Id.Bytes, 12);
    break;
  case btCodeWScope:
    ReadScope();
    break;
  case btInt32:
    FInteger = TakeInt32();
    break;
  case btTimestamp:
  case btInt64:
    FInteger = TakeInt64();
    break;
  default:
    Fail("Unsupported BSON element type 0x" + IntToHex(AType, 2));
  }
}

// Reads code with its scope into FCodeWScope, turning each scope value into text. The scope's
// bytes are counted for the surrounding container, with no stack level of its own, so both sizes
// are checked by hand against positions. Containers and other types without a text form here
// raise.
void TBsonReader::ReadScope()
{
  const int32_t start = FStack.back().Position;
  const int32_t total = TakeInt32();
  // The total includes its own four bytes, which are already taken, hence the comparison of total
  // - 4 with the room left.
  if (total < 14 || total - 4 > Remaining())
    Fail("Invalid BSON code with scope size");
  TakeBsonString(FCodeWScope.Code);
  FCodeWScope.Scope.clear();
  const int32_t scopeStart = FStack.back().Position;
  const int32_t scopeLength = TakeInt32();
  if (scopeLength < 5 || scopeLength > start + total - scopeStart)
    Fail("Invalid BSON code with scope size");
  std::string name, value;
  for (;;) {
    const uint8_t type = TakeByte();
    if (type == 0)
      break;
    TakeCString(&name);
    switch (type) {
    case btDouble: value = FloatToStr(TakeDouble()); break;
    case btString: case btCode: case btSymbol: TakeBsonString(value); break;
    case btBoolean: value = TakeByte() != 0 ? "true" : "false"; break;
    case btNull: case btUndefined: value = "null"; break;
    case btInt32: value = IntToStr(TakeInt32()); break;
    case btInt64: case btTimestamp: value = IntToStr(TakeInt64()); break;
    case btDateTime: value = IntToStr(TakeInt64() / 1000); break;
    default: {
      const TJsonToken token = TokenOfType(type);
      Fail(Format("Unexpected token %s while reading code with scope",
                  token == TJsonToken::None ? std::string_view("None") : JsonTokenName(token)));
    }
    }
    FCodeWScope.Scope.emplace_back(name, value);
    if (FStack.back().Position - scopeStart > scopeLength)
      Fail("Invalid BSON code with scope size");
  }
  // Both sizes must match what was really read; a mere upper limit would let the next element
  // start at the wrong byte.
  if (FStack.back().Position - scopeStart != scopeLength || FStack.back().Position - start != total)
    Fail("Invalid BSON code with scope size");
}

// Passes over the next token, or over a whole container when that token starts one. After a name
// it skips the value and leaves the value's token as the current one.
void TBsonReader::Skip()
{
  if (FToken == TJsonToken::PropertyName) {
    switch (FCurrentElementType) {
    case btString:
    case btCode:
    case btSymbol:
    case btBinary:
    case btCodeWScope: {
      // Pass over the value by its count without decoding it.
      const int32_t count = TakeInt32();
      int64_t rest = count;
      if (FCurrentElementType == btBinary)
        rest += 1; // the subtype byte
      else if (FCurrentElementType == btCodeWScope)
        rest -= 4; // the count includes itself
      if (count < 0 || rest < 0 || rest > Remaining())
        Fail("Invalid BSON value length");
      SkipBytes(static_cast<size_t>(rest));
      FToken = TokenOfType(FCurrentElementType);
      // The skipped value was not decoded, so what an earlier value left in these fields is
      // cleared lest it be taken for this one.
      FString.clear();
      FBytes.clear();
      FCodeWScope = {};
      return;
    }
    default:
      break;
    }
  }
  if (!Read())
    return;
  if (FToken == TJsonToken::StartObject || FToken == TJsonToken::StartArray) {
    // Remaining leaves out the terminator, so the Read that follows finds the container's end.
    // Nested containers are crossed as plain bytes, without checking their contents.
    SkipBytes(static_cast<size_t>(Remaining()));
    Read(); // the matching end
  }
}

void TBsonReader::Rewind()
{
  FStream.Seek(FStartPosition, soBeginning);
  // The buffered bytes come from the old position and must be dropped after the seek.
  FBufferPos = FBufferLen = 0;
  FStack.clear();
  FStarted = FFinished = false;
  FToken = TJsonToken::None;
}

void TBsonReader::Close()
{
  FStack.clear();
  FFinished = true;
  FToken = TJsonToken::None;
}

// ---- into a document --------------------------------------------------------------------------

namespace {

// Copies the bytes because a size can lie at any address, and reading it through an int32 pointer
// would need alignment.
int32_t Int32At(const uint8_t* AAt)
{
  int32_t value;
  std::memcpy(&value, AAt, sizeof value);
  return value;
}

// Walks one BSON document and sends its elements to the builder. The walk keeps one level per open
// container with the position of its terminating byte: every name, value and nested document must
// end before it, and every size is checked against it before it is used, so damaged or truncated
// data raise instead of being read past their container. The bytes come from an input: in memory,
// or a window that moves on with the walk.
class TBsonWalker {
public:
  TBsonWalker(TJSONInput& AInput, TJSONDocumentBuilder& ABuilder) : FInput(AInput), FBuilder(ABuilder)
  {
    FLevels.reserve(64);
  }

  // The size of the document.
  size_t Walk()
  {
    const int32_t length = Int32At(Need(0, 4));
    if (length < 5)
      Fail("Invalid BSON document size");
    // Data in memory show their size at once: a document larger than the data is refused before
    // any size inside it is trusted.
    if (FInput.SizeKnown() && static_cast<size_t>(length) > FInput.KnownSize())
      Fail("Unexpected end of BSON data inside an open document");
    FBuilder.StartObject();
    // End is the terminator's position, one before the document's end. For the 5-byte empty
    // document it is 4, so the first Step closes the root and Walk returns 5.
    FLevels.push_back({static_cast<size_t>(length) - 1, false, 0});
    size_t at = 4;
    while (!FLevels.empty())
      at = Step(at);
    return at;
  }

private:
  struct TLevel {
    size_t End; // the position of the container's terminating byte
    bool IsArray;
    rapidjson::SizeType Count;
  };

  [[noreturn]] static void Fail(std::string_view AMessage) { throw EJsonReaderException(std::string(AMessage)); }

  const uint8_t* Need(size_t AAt, size_t ACount)
  {
    const uint8_t* bytes = FInput.Get(AAt, ACount);
    if (!bytes)
      Fail("Unexpected end of BSON data inside an open document");
    return bytes;
  }

  // The position of the NUL that ends the name at AAt; it must come before AEnd.
  size_t NameEnd(size_t AAt, size_t AEnd)
  {
    size_t scanned = 0;
    for (;;) {
      size_t available;
      const uint8_t* bytes = FInput.Some(AAt, available);
      if (!bytes)
        Fail("Unexpected end of BSON data inside an open document");
      // Names are short (array names are indices), so a plain scan beats a call.
      const size_t limit = std::min(available, AEnd - AAt);
      for (size_t i = scanned; i < limit; ++i)
        if (bytes[i] == 0)
          return AAt + i;
      if (limit == AEnd - AAt)
        Fail("BSON name runs past the end of its document");
      // The name goes on past the bytes at hand: the window is refilled from the name's start, so
      // that the whole name is at hand when it is taken.
      if (!FInput.Get(AAt, limit + 1))
        Fail("Unexpected end of BSON data inside an open document");
      // Bytes already found to hold no NUL are not scanned again after the refill.
      scanned = limit;
    }
  }

  // One element of the innermost container, or its end; the position after it.
  size_t Step(size_t AAt)
  {
    TLevel& level = FLevels.back();
    if (AAt == level.End) {
      if (*Need(AAt, 1) != 0)
        Fail("Unexpected end of BSON object: terminator byte is not 0");
      const TLevel done = level;
      FLevels.pop_back();
      if (done.IsArray)
        FBuilder.EndArray(done.Count);
      else
        FBuilder.EndObject(done.Count);
      // A nested container counts as one element of its parent, added here since Step returned
      // early when it opened.
      if (!FLevels.empty())
        ++FLevels.back().Count;
      return AAt + 1;
    }
    const uint8_t type = *Need(AAt++, 1);
    const size_t nameEnd = NameEnd(AAt, level.End);
    if (!level.IsArray)
      FBuilder.Key(reinterpret_cast<const char*>(Need(AAt, nameEnd - AAt)), static_cast<rapidjson::SizeType>(nameEnd - AAt),
                   true);
    AAt = nameEnd + 1;
    // Cannot wrap around: the name's NUL lies before level.End, so AAt is at most level.End.
    const size_t room = level.End - AAt;
    // A value's bytes must lie inside its container, which is checked before they are fetched.
    const auto take = [&](size_t ACount) {
      if (ACount > room)
        Fail("Read past the end of the current BSON container");
      return Need(AAt, ACount);
    };
    switch (type) {
    case btDouble: {
      double value;
      std::memcpy(&value, take(8), sizeof value);
      FBuilder.Double(value);
      AAt += 8;
      break;
    }
    case btString:
    case btCode:
    case btSymbol: {
      const int32_t count = Int32At(take(4));
      if (count < 1 || static_cast<size_t>(count) > room - 4)
        Fail("Invalid BSON string length");
      // Fetched again together with the count, so that the whole text lies in one piece; the
      // earlier request covered just four bytes.
      const uint8_t* text = take(4 + static_cast<size_t>(count)) + 4;
      if (text[count - 1] != 0)
        Fail("Invalid BSON string length");
      FBuilder.String(reinterpret_cast<const char*>(text), static_cast<rapidjson::SizeType>(count - 1), true);
      AAt += 4 + static_cast<size_t>(count);
      break;
    }
    case btDocument:
    case btArray: {
      const int32_t length = Int32At(take(4));
      if (length < 5 || static_cast<size_t>(length) > room)
        Fail("Invalid BSON document size");
      if (FLevels.size() >= static_cast<size_t>(MaxJSONNestingDepth))
        Fail("BSON document nested too deeply");
      const bool isArray = type == btArray;
      if (isArray) {
        FBuilder.StartArray();
        // An element takes at least a type byte, a one-digit name with its NUL and 8 bytes. Data
        // not yet read may not back the array's size: then the room made ahead is bounded.
        const size_t most = static_cast<size_t>(length - 5) / 11;
        // A length of 115 gives (115 - 5) / 11 = 10 expected numbers. When the input's size is
        // unknown, the figure is capped at 4194304.
        FBuilder.ExpectNumbers(FInput.SizeKnown() ? most : std::min<size_t>(most, size_t(1) << 22));
      } else {
        FBuilder.StartObject();
      }
      // The length check above puts the child's end before the parent's terminator. The level
      // reference may dangle after this push, because the vector can move its elements, so it must
      // not be used again.
      FLevels.push_back({AAt + static_cast<size_t>(length) - 1, isArray, 0});
      return AAt + 4; // counted in its parent when it ends
    }
    case btUndefined:
    case btNull:
      FBuilder.Null();
      break;
    case btBoolean:
      FBuilder.Bool(*take(1) != 0);
      AAt += 1;
      break;
    case btInt32:
      FBuilder.Int64(Int32At(take(4)));
      AAt += 4;
      break;
    case btTimestamp:
    case btInt64: {
      int64_t value;
      std::memcpy(&value, take(8), sizeof value);
      FBuilder.Int64(value);
      AAt += 8;
      break;
    }
    default: {
      const TJsonToken token = TokenOfType(type);
      if (token == TJsonToken::None)
        Fail("Unsupported BSON element type 0x" + IntToHex(type, 2));
      // Dates, binaries, object ids and the other remaining kinds are known types, but the builder
      // is given no value for them, so the whole conversion fails.
      Fail(Format("BSON element of kind %s cannot be stored in a JSON document", JsonTokenName(token)));
    }
    }
    ++FLevels.back().Count;
    return AAt;
  }

  TJSONInput& FInput;
  TJSONDocumentBuilder& FBuilder;
  std::vector<TLevel> FLevels;
};

// The callable that Populate runs to produce the document's value. Populate returns the document,
// so the number of bytes walked is kept in Read for the caller.
struct TBsonGenerator {
  TJSONInput& Input;
  TJSONPackingRule Rule;
  TJSONPackedBlocks* Blocks;
  size_t Read = 0;

  bool operator()(TJSONDocument& ADocument)
  {
    TJSONDocumentBuilder builder(ADocument, Rule, Blocks);
    Read = TBsonWalker(Input, builder).Walk();
    return true;
  }
};

} // namespace

size_t ReadBsonToJSON(TJSONInput& AInput, TJSONDocument& ADocument, TJSONPackingRule ARule, TJSONPackedBlocks* ABlocks)
{
  // Cleared first, so that earlier content does not survive an empty input, which returns 0 and a
  // null document.
  ADocument.SetNull();
  if (AInput.EndsAt(0))
    return 0;
  TBsonGenerator generator{AInput, ARule, ABlocks};
  ADocument.Populate(generator);
  return generator.Read;
}

size_t ReadBsonToJSON(const uint8_t* AData, size_t ASize, TJSONDocument& ADocument, TJSONPackingRule ARule,
                      TJSONPackedBlocks* ABlocks)
{
  TJSONInput input(AData, ASize);
  return ReadBsonToJSON(input, ADocument, ARule, ABlocks);
}

// Reads one document and takes no byte beyond it, so a following document can be read from the
// same stream. Returns false, with a null document, when the stream is already at its end.
bool ReadBsonToJSON(TStream& AStream, TJSONDocument& ADocument)
{
  ADocument.SetNull();
  uint8_t head[4];
  int64_t got = 0;
  // A stream may deliver the size field in pieces, so the read is repeated until four bytes are
  // there or nothing more comes.
  for (int64_t n; got < 4 && (n = AStream.Read(head + got, 4 - got)) > 0;)
    got += n;
  if (got == 0)
    return false;
  if (got < 4)
    throw EJsonReaderException("Unexpected end of BSON data inside an open document");
  const int32_t length = Int32At(head);
  if (length < 5)
    throw EJsonReaderException("Invalid BSON document size");
  // The document's bytes, taken as they arrive: a size the data do not back allocates no more than
  // the data hold.
  TBytes bytes(head, head + 4);
  while (bytes.size() < static_cast<size_t>(length)) {
    const size_t at = bytes.size();
    // Asks for at most as much as has already arrived, but at least 65536 bytes, and not past the
    // document. With full reads a length of 200000 grows from 4 to 65540, 131080 and 200000.
    const size_t chunk = std::min<size_t>(static_cast<size_t>(length) - at, std::max<size_t>(at, 65536));
    bytes.resize(at + chunk);
    const int64_t n = AStream.Read(bytes.data() + at, static_cast<int64_t>(chunk));
    if (n <= 0)
      throw EJsonReaderException("Unexpected end of BSON data inside an open document");
    // A short read gives back the unused part, so the vector's size is again the number of bytes
    // received.
    bytes.resize(at + static_cast<size_t>(n));
  }
  ReadBsonToJSON(bytes.data(), bytes.size(), ADocument);
  return true;
}
