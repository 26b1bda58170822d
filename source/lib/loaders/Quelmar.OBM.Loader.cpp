#include "lib/loaders/Quelmar.OBM.Loader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/formats/Quelmar.JSON.BSON.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

namespace {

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

// The rest of a stream, read block by block.
class TStreamBytes final : public TJSONByteSource {
public:
  explicit TStreamBytes(TStream& AStream) : FStream(AStream) {}
  size_t Read(uint8_t* AData, size_t ACount) override
  {
    const int64_t n = FStream.Read(AData, static_cast<int64_t>(std::min<size_t>(ACount, INT64_MAX)));
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

private:
  TStream& FStream;
};

// Inflates a zipped body as the reader asks for it: a zlib or a gzip stream, told apart by its
// header, from memory or from a stream of ACompressed bytes. Data that end before the compressed
// stream does raise; bytes after its end are not looked at. The body inflates to at most 100 times
// its compressed size, or to 64 MiB whatever its size: more is a deflate bomb, refused as the
// inflater gets there, before the reader takes any more of it. Real model bodies stay far below
// (their numbers compress a few times).
class TBodyInflater final : public TJSONByteSource {
public:
  TBodyInflater(const uint8_t* AData, size_t ASize) : TBodyInflater(ASize)
  {
    FInflater.Feed(AData, ASize);
    FInputDone = true;
  }
  TBodyInflater(TStream& AStream, uint64_t ACompressed) : TBodyInflater(ACompressed)
  {
    FStream = &AStream;
    FBlock.resize(1 << 18);
  }

  size_t Read(uint8_t* AData, size_t ACount) override
  {
    while (ACount > 0 && !FInflater.Ended()) {
      if (FInflater.Pending() == 0 && !FInputDone)
        Refill();
      const size_t produced = FInflater.Inflate(AData, ACount);
      if (produced > 0)
        return produced;
      if (!FInflater.Ended() && FInflater.Pending() == 0 && FInputDone)
        throw EZlibError("zlib error: unexpected end of compressed data");
    }
    return 0;
  }

private:
  explicit TBodyInflater(uint64_t ACompressed)
      : FBudget(TInflateBudget::ForInput("zipped OBM body", ACompressed)), FInflater(ZWindowAuto, &FBudget)
  {
  }

  void Refill()
  {
    const size_t n = ReadFully(*FStream, FBlock.data(), FBlock.size());
    FInflater.Feed(FBlock.data(), n);
    FInputDone = n < FBlock.size();
  }

  TInflateBudget FBudget;
  TInflater FInflater;
  TStream* FStream = nullptr;
  std::vector<uint8_t> FBlock;
  bool FInputDone = false;
};

// Inflates ahead of the reader on a thread of its own, so that inflating and reading the body
// overlap instead of adding up (inflating alone takes about as long as reading the inflated body).
// Blocks go round a small ring: the thread fills the free ones, the reader copies from the full
// ones in order. A failure of the inflater reaches the reader where the data it could not give
// would have been; a reader that stops early stops the thread.
class TInflateAhead final : public TJSONByteSource {
public:
  explicit TInflateAhead(std::unique_ptr<TBodyInflater> AInflater) : FInflater(std::move(AInflater))
  {
    for (TBlock& block : FRing)
      block.Data.resize(BlockSize);
    FThread = std::thread([this] { Run(); });
  }
  ~TInflateAhead() override
  {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

  size_t Read(uint8_t* AData, size_t ACount) override
  {
    TBlock& block = FRing[FReadAt % RingSize];
    if (FOffset == 0) {
      std::unique_lock lock(FMutex);
      FChanged.wait(lock, [&] { return FFilled > FReadAt || FDone; });
      if (FFilled == FReadAt) {
        if (FFailure)
          std::rethrow_exception(FFailure);
        return 0;
      }
    }
    const size_t n = std::min(ACount, block.Size - FOffset);
    std::memcpy(AData, block.Data.data() + FOffset, n);
    FOffset += n;
    if (FOffset == block.Size) {
      FOffset = 0;
      {
        std::lock_guard lock(FMutex);
        ++FReadAt;
      }
      FChanged.notify_all();
    }
    return n;
  }

private:
  static constexpr size_t RingSize = 3;
  static constexpr size_t BlockSize = size_t(1) << 20;

  struct TBlock {
    std::vector<uint8_t> Data;
    size_t Size = 0;
  };

  void Run()
  {
    try {
      for (size_t at = 0;; ++at) {
        {
          std::unique_lock lock(FMutex);
          FChanged.wait(lock, [&] { return at - FReadAt < RingSize || FStop; });
          if (FStop)
            return;
        }
        // The block is the thread's alone until it is counted as filled.
        TBlock& block = FRing[at % RingSize];
        block.Size = 0;
        while (block.Size < BlockSize) {
          const size_t n = FInflater->Read(block.Data.data() + block.Size, BlockSize - block.Size);
          if (n == 0)
            break;
          block.Size += n;
        }
        {
          std::lock_guard lock(FMutex);
          if (block.Size > 0)
            ++FFilled;
          FDone = block.Size < BlockSize;
        }
        FChanged.notify_all();
        if (block.Size < BlockSize)
          return;
      }
    } catch (...) {
      {
        std::lock_guard lock(FMutex);
        FFailure = std::current_exception();
        FDone = true;
      }
      FChanged.notify_all();
    }
  }

  std::unique_ptr<TBodyInflater> FInflater;
  std::array<TBlock, RingSize> FRing;
  std::mutex FMutex;
  std::condition_variable FChanged;
  size_t FFilled = 0; // blocks filled so far, guarded by FMutex
  size_t FReadAt = 0; // blocks the reader is done with, guarded by FMutex
  size_t FOffset = 0; // the reader's place in its block
  bool FDone = false; // the thread filled its last block
  bool FStop = false;
  std::exception_ptr FFailure;
  std::thread FThread;
};

// Below this many compressed bytes in memory, a thread costs more than the overlap saves.
constexpr size_t InflateAheadFrom = size_t(1) << 20;

// What the reader took from the file: the body's document, whose packed arrays lie in the blocks.
class TOBMSource final : public TQuelmarLoader::TModelSource {
public:
  TJSONPackedBlocks Blocks;
  TJSONDocument Document;
  std::string File; // the file read, as the load names it

  void Read(TModelDef& ADef) override
  {
    try {
      ADef.FromJSON(Document);
    } catch (const EArgumentOutOfRangeException& e) {
      // A count the data do not hold (a mesh's vertices or indices): the user learns which file.
      throw EArgumentOutOfRangeException(Format("\"%s\": %s", File, e.Message()));
    }
  }
};

void ReadBSONBody(TJSONInput& ABody, TOBMSource& ASource)
{
  if (ABody.EndsAt(0))
    throw Exception("failed to read bson data");
  const size_t used =
      ReadBsonToJSON(ABody, ASource.Document, &MeshJSONPackingRule, &ASource.Blocks, MaxDefJSONNestingDepth);
  // The body is one document and nothing else.
  if (!ABody.EndsAt(used) || !ASource.Document.IsObject())
    throw Exception("failed to read bson data");
}

void ReadJSONBody(TJSONInput& ABody, TOBMSource& ASource)
{
  if (!ReadJSONText(ABody, ASource.Document, &MeshJSONPackingRule, &ASource.Blocks, MaxDefJSONNestingDepth))
    throw Exception("failed to read json data");
  if (!ASource.Document.IsObject())
    throw EInvalidCast("Invalid class typecast");
}

} // namespace

TQuelmarLoaderOBM::TQuelmarLoaderOBM() : TQuelmarLoader("OBMModel") {}

std::unique_ptr<TQuelmarLoader::TModelSource> TQuelmarLoaderOBM::OpenModelSource(TStream* AStream,
                                                                                 const TQuelmarLoadOptions& AOptions)
{
  uint8_t bytes[TQuelmarOBMHeader::Size];
  if (!AStream || ReadFully(*AStream, bytes, sizeof bytes) != sizeof bytes)
    throw Exception("failed to read OBM header");
  const TQuelmarOBMHeader header = TQuelmarOBMHeader::Read(bytes);

  // The body is the rest of the stream, wherever the file started in it. A memory stream's bytes are
  // read where they lie; any other stream, and a zipped body, through a window that moves on with
  // the reader, so no whole copy of the body is ever made.
  const uint8_t* memory = nullptr;
  size_t size = 0;
  auto* inMemory = dynamic_cast<TCustomMemoryStream*>(AStream);
  if (inMemory) {
    const int64_t at = inMemory->Position();
    const int64_t end = inMemory->Size();
    inMemory->Seek(0, soEnd);
    if (at < end) {
      memory = inMemory->Memory() + at;
      size = static_cast<size_t>(end - at);
    }
  }
  std::unique_ptr<TJSONByteSource> source;
  if (header.HasOption(TQuelmarOBMOption::Zipped)) {
    const int64_t left = inMemory ? 0 : std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
    auto inflater = inMemory ? std::make_unique<TBodyInflater>(memory, size)
                             : std::make_unique<TBodyInflater>(*AStream, static_cast<uint64_t>(left));
    if (inMemory && size < InflateAheadFrom)
      source = std::move(inflater);
    else
      source = std::make_unique<TInflateAhead>(std::move(inflater));
  } else if (!inMemory)
    source = std::make_unique<TStreamBytes>(*AStream);
  std::unique_ptr<TJSONInput> body =
      source ? std::make_unique<TJSONInput>(*source) : std::make_unique<TJSONInput>(memory, size);

  auto model = std::make_unique<TOBMSource>();
  model->File = AOptions.FileInfo.PathOrUID;
  // A damaged zipped body is reported as such, before what its damage did to the text or the
  // document, and before a format the reader does not know: the rest is inflated to tell.
  try {
    switch (header.Format) {
    case static_cast<uint32_t>(TQuelmarOBMFormat::BSONFormat):
      ReadBSONBody(*body, *model);
      break;
    case static_cast<uint32_t>(TQuelmarOBMFormat::JSONFormat):
      ReadJSONBody(*body, *model);
      break;
    default:
      throw Exception("invalid OBM format set");
    }
  } catch (const EZlibError&) {
    throw;
  } catch (...) {
    body->PassOver();
    throw;
  }
  return model;
}

void RegisterOBMLoader()
{
  TQuelmarLoaderRegistry& registry = GetLoaderRegistry();
  if (!registry.ContainsKey(".obm"))
    registry.Add(".obm", std::make_unique<TQuelmarLoaderOBM>());
}
