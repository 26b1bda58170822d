#include "lib/formats/obm/Quelmar.OBM.Loader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <rapidjson/reader.h>
#include <zlib.h>

#include "lib/formats/obm/Quelmar.JSON.BSON.h"
#include "lib/formats/obm/Quelmar.JSON.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"

namespace {

// The body's bytes. Grown by realloc, which can move the pages of a large block instead of copying
// them, and never cleared: every byte added is written at once.
class TBodyBuffer {
public:
  TBodyBuffer() = default;
  TBodyBuffer(const TBodyBuffer&) = delete;
  TBodyBuffer& operator=(const TBodyBuffer&) = delete;
  ~TBodyBuffer() { std::free(FData); }

  uint8_t* Data() { return FData; }
  size_t Size() const { return FSize; }
  size_t Capacity() const { return FCapacity; }
  void Reserve(size_t ACapacity)
  {
    if (ACapacity <= FCapacity)
      return;
    void* grown = std::realloc(FData, ACapacity);
    if (!grown)
      throw std::bad_alloc();
    FData = static_cast<uint8_t*>(grown);
    FCapacity = ACapacity;
  }
  // Room for ACount more bytes (at least doubling, so appending stays linear).
  void Grow(size_t ACount)
  {
    if (FCapacity - FSize < ACount)
      Reserve(std::max(FSize + ACount, FCapacity * 2));
  }
  void Append(const uint8_t* AData, size_t ACount)
  {
    if (ACount == 0)
      return;
    Grow(ACount);
    std::memcpy(FData + FSize, AData, ACount);
    FSize += ACount;
  }
  void Swap(TBodyBuffer& AOther) noexcept
  {
    std::swap(FData, AOther.FData);
    std::swap(FSize, AOther.FSize);
    std::swap(FCapacity, AOther.FCapacity);
  }
  void Added(size_t ACount) { FSize += ACount; }

private:
  uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FCapacity = 0;
};

// Reads up to ACount bytes, as many reads as the stream needs.
size_t ReadFully(TStream& AStream, uint8_t* AData, size_t ACount)
{
  size_t done = 0;
  while (done < ACount) {
    const int64_t n = AStream.Read(AData + done, static_cast<int64_t>(ACount - done));
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// The rest of the stream. A memory stream's bytes are used where they lie; any other stream is read
// to its end (the body has no stored length: it is whatever follows the header).
struct TBodyBytes {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
};

TBodyBytes TakeRest(TStream& AStream, TBodyBuffer& AOwned)
{
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&AStream)) {
    const int64_t at = memory->Position();
    const int64_t size = memory->Size();
    memory->Seek(0, soEnd);
    if (at >= size)
      return {};
    return {memory->Memory() + at, static_cast<size_t>(size - at)};
  }
  for (;;) {
    AOwned.Grow(static_cast<size_t>(TStream::CopyChunkSize));
    const size_t room = AOwned.Capacity() - AOwned.Size();
    const int64_t n = AStream.Read(AOwned.Data() + AOwned.Size(), static_cast<int64_t>(room));
    if (n <= 0)
      break;
    AOwned.Added(static_cast<size_t>(n));
  }
  return {AOwned.Data(), AOwned.Size()};
}

[[noreturn]] void RaiseZlib(const z_stream& AStream, int ACode)
{
  const char* text = AStream.msg ? AStream.msg : zError(ACode);
  throw EZlibError(std::string("zlib error: ") + (text ? text : "unknown error"));
}

// Inflates a zipped body into AOut: a zlib or a gzip stream, told apart by its header. Input that
// ends before the compressed stream does raises; bytes after its end are not looked at.
void Inflate(TBodyBytes AIn, TBodyBuffer& AOut)
{
  z_stream z{};
  int rc = inflateInit2(&z, MAX_WBITS + 32);
  if (rc != Z_OK)
    RaiseZlib(z, rc);
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } end{z};
  AOut.Reserve(std::max<size_t>(AIn.Size * 4, 1 << 20));
  size_t consumed = 0;
  for (;;) {
    if (AOut.Size() == AOut.Capacity())
      AOut.Grow(AOut.Capacity());
    const size_t inLeft = std::min<size_t>(AIn.Size - consumed, UINT_MAX);
    const size_t outLeft = std::min<size_t>(AOut.Capacity() - AOut.Size(), UINT_MAX);
    z.next_in = const_cast<Bytef*>(AIn.Data + consumed);
    z.avail_in = static_cast<uInt>(inLeft);
    z.next_out = AOut.Data() + AOut.Size();
    z.avail_out = static_cast<uInt>(outLeft);
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += inLeft - z.avail_in;
    AOut.Added(outLeft - z.avail_out);
    if (rc == Z_STREAM_END)
      return;
    if (rc == Z_BUF_ERROR) {
      // No progress: either the output is full (it grows) or the input has ended too early.
      if (consumed == AIn.Size && AOut.Size() < AOut.Capacity())
        throw EZlibError("zlib error: unexpected end of compressed data");
      continue;
    }
    if (rc != Z_OK)
      RaiseZlib(z, rc == Z_NEED_DICT ? Z_DATA_ERROR : rc);
  }
}

// What the reader took from the file: the body (when it owns it) and its document, whose strings
// and packed arrays may lie in the body.
class TOBMSource final : public TQuelmarLoader::TModelSource {
public:
  TBodyBuffer Body;
  TJSONDocument Document;

  void Read(TModelDef& ADef) override { ADef.FromJSON(Document); }
};

void ReadBSONBody(TBodyBytes ABody, TOBMSource& ASource)
{
  if (ABody.Size == 0)
    throw Exception("failed to read bson data");
  const size_t used = ReadBsonToJSON(ABody.Data, ABody.Size, ASource.Document, &MeshJSONPackingRule);
  // The body is one document and nothing else.
  if (used != ABody.Size || !ASource.Document.IsObject())
    throw Exception("failed to read bson data");
}

struct TJSONGenerator {
  char* Text; // NUL-terminated
  size_t Length;
  bool Ok = false;

  bool operator()(TJSONDocument& ADocument)
  {
    // Parsed in place: strings are decoded where they lie. Numbers take the plain conversion,
    // which is exact for the up to 15 significant digits the writer puts down.
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNanAndInfFlag;
    rapidjson::InsituStringStream stream(Text);
    rapidjson::Reader reader;
    TJSONDocumentBuilder builder(ADocument, &MeshJSONPackingRule);
    // The parse ends at the first NUL: one inside the text leaves the rest unread, so that is an
    // error too.
    Ok = !reader.Parse<flags>(stream, builder).IsError() && stream.Tell() == Length;
    return Ok;
  }
};

void ReadJSONBody(TBodyBytes ABody, TOBMSource& ASource)
{
  // In-place parsing needs the text in a buffer of its own, ended by a NUL.
  if (ABody.Data != ASource.Body.Data()) {
    ASource.Body.Reserve(ABody.Size + 1);
    ASource.Body.Append(ABody.Data, ABody.Size);
  } else {
    ASource.Body.Grow(1);
  }
  ASource.Body.Data()[ASource.Body.Size()] = 0;
  char* text = reinterpret_cast<char*>(ASource.Body.Data());
  size_t length = ASource.Body.Size();
  // Text that other tools wrote may start with a byte-order mark.
  if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    length -= 3;
  }
  TJSONGenerator generator{text, length};
  ASource.Document.Populate(generator);
  if (!generator.Ok)
    throw Exception("failed to read json data");
  if (!ASource.Document.IsObject())
    throw EInvalidCast("Invalid class typecast");
}

} // namespace

TQuelmarLoaderOBM::TQuelmarLoaderOBM() : TQuelmarLoader("OBMModel") {}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderOBM::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions&)
{
  uint8_t bytes[TQuelmarOBMHeader::Size];
  if (!AStream || ReadFully(*AStream, bytes, sizeof bytes) != sizeof bytes)
    throw Exception("failed to read OBM header");
  const TQuelmarOBMHeader header = TQuelmarOBMHeader::Read(bytes);

  auto source = std::make_unique<TOBMSource>();
  TBodyBuffer read;
  TBodyBytes body = TakeRest(*AStream, read);
  if (header.HasOption(TQuelmarOBMOption::Zipped)) {
    Inflate(body, source->Body);
    body = {source->Body.Data(), source->Body.Size()};
  } else if (body.Data == read.Data()) {
    source->Body.Swap(read);
  }
  switch (header.Format) {
  case static_cast<uint32_t>(TQuelmarOBMFormat::BSONFormat):
    ReadBSONBody(body, *source);
    break;
  case static_cast<uint32_t>(TQuelmarOBMFormat::JSONFormat):
    ReadJSONBody(body, *source);
    break;
  default:
    throw Exception("invalid OBM format set");
  }
  return source;
}

void RegisterOBMLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".obm"))
    registry.Add(".obm", std::make_unique<TQuelmarLoaderOBM>());
}
