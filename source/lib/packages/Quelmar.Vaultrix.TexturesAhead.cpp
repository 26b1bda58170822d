#include "lib/packages/Quelmar.Vaultrix.TexturesAhead.h"

#include <algorithm>
#include <utility>

#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

// ---- one texture's share of the import's bound

TTextureCharge::TTextureCharge(TMemoryBound& ABound, bool ATurn, std::string APath)
    : FBound(ABound), FTurn(ATurn), FPath(std::move(APath))
{
}

TTextureCharge::~TTextureCharge()
{
  DoneReading();
  Give(FPng);
  if (!FKept)
    Give(FPicture);
}

void TTextureCharge::Refuse(uint64_t ABytes) const
{
  const auto figure = [](uint64_t AValue) { return int64_t(std::min<uint64_t>(AValue, INT64_MAX)); };
  throw EQuelmarAssetsException(Format("Vaultrix.TextureAsset - \"%s\": its %d x %d pixels would take the pictures of "
                                       "the import past its bound of %d bytes (the pictures before it hold %d, it "
                                       "needs %d more)",
                                       FPath, FWidth, FHeight, figure(FBound.Limit()), figure(FBound.TurnHeld()),
                                       figure(ABytes)));
}

bool TTextureCharge::Take(uint64_t ABytes)
{
  if (FTurn)
    return FBound.TakeTurn(ABytes);
  return FBound.TakeAhead(ABytes);
}

void TTextureCharge::Give(uint64_t ABytes)
{
  if (FTurn)
    FBound.GiveTurn(ABytes);
  else
    FBound.GiveAhead(ABytes);
}

void TTextureCharge::TakeFile(uint64_t ABytes)
{
  DoneReading();
  FFile = ABytes;
  if (FTurn) {
    // The turn's file is held beside the pictures: the bound is a hundred times the files at
    // least, so it holds a hundredth of the bound at most, while the pictures may take it all.
    FBound.CountFile(ABytes);
    FBound.HoldBesideTurn(ABytes);
  } else if (!FBound.TakeAhead(ABytes)) {
    throw ETextureAheadRefused("no room ahead");
  }
  FFileTaken = true;
}

void TTextureCharge::Claim(const std::string&, int64_t AWidth, int64_t AHeight, uint64_t ABytes)
{
  // One picture a texture: a second claim (a reader's own) replaces the first.
  Give(FPicture);
  FPicture = 0;
  FWidth = AWidth;
  FHeight = AHeight;
  FDecoded = ABytes;
  FClaimed = true;
  if (!Take(ABytes)) {
    if (!FTurn)
      throw ETextureAheadRefused("no room ahead");
    Refuse(ABytes);
  }
  FPicture = ABytes;
}

void TTextureCharge::DoneReading()
{
  if (FFileTaken) {
    if (FTurn)
      FBound.GiveBesideTurn(FFile);
    else
      FBound.GiveAhead(FFile);
  }
  FFileTaken = false;
}

void TTextureCharge::Resize(uint64_t ABytes)
{
  if (ABytes < FPicture) {
    Give(FPicture - ABytes);
    FPicture = ABytes;
  }
}

bool TTextureCharge::TakePng(uint64_t ABytes)
{
  if (FTurn || !FBound.TakeAhead(ABytes))
    return false;
  FPng += ABytes;
  return true;
}

void TTextureCharge::TakeOver()
{
  if (FTurn) {
    FKept = true;
    return;
  }
  // What the turn's own reading and decoding would have counted and checked.
  FBound.CountFile(FFile);
  if (FClaimed && !FBound.FitsTurn(FDecoded))
    Refuse(FDecoded);
  DoneReading();
  FBound.GiveAhead(FPng);
  FPng = 0;
  FBound.MoveAheadToTurn(FPicture);
  FTurn = true;
  FKept = true;
}

std::string PreparedTextureExtension(const std::string& APath)
{
  return AnsiLowerCase(ExtractFileExt(ExtractFileName(APath)));
}

TQuelmarTexturesAhead::TQuelmarTexturesAhead(std::vector<std::string> APaths, TPoint ALimits, int AThreads,
                                             TQuelmarTexturesAhead*& ASlot, TMemoryBound* ABound)
    : FSlot(ASlot), FPrevious(ASlot), FLimits(ALimits), FBound(ABound)
{
  FJobs.resize(APaths.size());
  FJobOfPath.reserve(APaths.size());
  for (size_t i = 0; i < APaths.size(); ++i) {
    FJobs[i].Path = std::move(APaths[i]);
    FJobOfPath.emplace(FJobs[i].Path, i);
  }
  const size_t threads = std::min(FJobs.size(), size_t(std::max(AThreads, 0)));
  FWindow = std::max<size_t>(threads, 1);
  FThreads.reserve(threads);
  try {
    for (size_t i = 0; i < threads; ++i)
      FThreads.emplace_back([this] { Run(); });
  } catch (...) {
    // No thread to be had: the threads made so far do the work, or the assets themselves.
    if (FThreads.empty()) {
      std::lock_guard lock(FLock);
      FStopping = true;
    }
  }
  if (FBound)
    FBound->SetYield([this] { GiveWay(); });
  FSlot = this;
}

TQuelmarTexturesAhead::~TQuelmarTexturesAhead()
{
  if (FBound)
    FBound->SetYield(nullptr);
  FSlot = FPrevious;
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  for (std::thread& thread : FThreads)
    thread.join();
}

void TQuelmarTexturesAhead::Run()
{
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FStopping || FNext >= FJobs.size() || FPending < FWindow; });
    if (FStopping || FNext >= FJobs.size())
      return;
    TJob& job = FJobs[FNext++];
    if (job.State != TState::Waiting)
      continue;
    job.State = TState::Running;
    ++FPending;
    lock.unlock();
    std::unique_ptr<TPreparedTexture> result;
    // A file that does not resolve (or a failure outside the steps, which keep their own) leaves
    // the texture to its asset, which logs or refuses as ever. The job's path is set once, before
    // any thread starts: it is read without the lock, and without a copy that could find no memory
    // outside this handler (an exception leaving a thread ends the program).
    try {
      if (std::string source = ResolveRegularFile(job.Path); !source.empty())
        result = Prepare(source, PreparedTextureExtension(job.Path), FLimits, FBound, false);
    } catch (...) {
      result.reset();
    }
    lock.lock();
    if (job.Abandoned) {
      job.State = TState::Dropped;
      --FPending;
    } else {
      job.Result = std::move(result);
      job.State = TState::Done;
    }
    FChanged.notify_all();
  }
}

void TQuelmarTexturesAhead::DropBefore(size_t AIndex)
{
  // The jobs before FDroppedTo are thrown away already: each job is looked at here once.
  for (size_t i = FDroppedTo; i < AIndex; ++i) {
    TJob& job = FJobs[i];
    switch (job.State) {
    case TState::Waiting: job.State = TState::Dropped; break;
    case TState::Running: job.Abandoned = true; break; // its thread lets go of it when done
    case TState::Done:
      job.Result.reset();
      job.State = TState::Dropped;
      --FPending;
      break;
    case TState::Dropped: break;
    }
  }
  FDroppedTo = std::max(FDroppedTo, AIndex);
}

void TQuelmarTexturesAhead::GiveWay()
{
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    DropBefore(FJobs.size());
  }
  FChanged.notify_all();
}

std::unique_ptr<TPreparedTexture> TQuelmarTexturesAhead::TakeFor(const std::string& APath, const std::string& ASource,
                                                                 const std::string& AExtension, TPoint ALimits)
{
  // Scaled for other limits than the asset's now: the asset's work.
  if (!(ALimits == FLimits))
    return nullptr;
  std::unique_lock lock(FLock);
  const auto found = FJobOfPath.find(APath);
  if (found == FJobOfPath.end())
    return nullptr;
  TJob& job = FJobs[found->second];
  if (job.State == TState::Dropped || job.Abandoned)
    return nullptr;
  DropBefore(found->second);
  std::unique_ptr<TPreparedTexture> result;
  if (job.State == TState::Waiting) {
    // Not started: prepared here, as the asset would, while the threads go on with the next.
    job.State = TState::Dropped;
    lock.unlock();
    FChanged.notify_all();
    std::unique_ptr<TPreparedTexture> prepared = Prepare(ASource, AExtension, FLimits, FBound, true);
    // Its picture stays the import's, as one decoded by the asset does.
    if (prepared->Charge)
      prepared->Charge->TakeOver();
    return prepared;
  }
  FChanged.wait(lock, [&] { return job.State != TState::Running; });
  result = std::move(job.Result);
  job.State = TState::Dropped;
  --FPending;
  lock.unlock();
  FChanged.notify_all();
  // Prepared from another file than the asset finds now, or under another extension: the asset's.
  if (result && (result->Source != ASource || result->Extension != AExtension))
    result.reset();
  // Its memory becomes the turn's, checked as the turn would have checked it.
  if (result && result->Charge)
    result->Charge->TakeOver();
  return result;
}

std::unique_ptr<TPreparedTexture> TQuelmarTexturesAhead::Prepare(const std::string& ASource,
                                                                 const std::string& AExtension, TPoint ALimits,
                                                                 TMemoryBound* ABound, bool ATurn)
{
  auto prepared = std::make_unique<TPreparedTexture>();
  prepared->Source = ASource;
  prepared->Extension = AExtension;
  if (ABound)
    prepared->Charge = std::make_unique<TTextureCharge>(*ABound, ATurn, ASource);
  // Ahead, a texture that finds no room, or no memory, is its turn's: that is where an import of
  // one texture after another meets the bound or the lack of memory, and says so.
  const auto leftToTurn = [&] {
    try {
      throw;
    } catch (const ETextureAheadRefused&) {
      return !ATurn;
    } catch (const EBitmapSizeTooBig&) {
      return !ATurn;
    } catch (const std::bad_alloc&) {
      return !ATurn;
    } catch (...) {
      return false;
    }
  };
  try {
    prepared->Bitmap = TQuelmarTextureAsset::DecodeFile(ASource, AExtension, prepared->Charge.get());
    TQuelmarTextureAsset::LimitSize(*prepared->Bitmap, ALimits);
    if (prepared->Charge)
      prepared->Charge->Resize(uint64_t(prepared->Bitmap->Width()) * uint64_t(prepared->Bitmap->Height()) * 4);
  } catch (...) {
    if (leftToTurn())
      return nullptr;
    prepared->Bitmap.reset();
    prepared->DecodeError = std::current_exception();
    return prepared;
  }
  try {
    prepared->Png = prepared->Bitmap->SaveToBytes(".png");
    if (prepared->Charge && !ATurn && !prepared->Charge->TakePng(prepared->Png.size()))
      return nullptr;
  } catch (...) {
    if (leftToTurn())
      return nullptr;
    prepared->EncodeError = std::current_exception();
  }
  return prepared;
}
