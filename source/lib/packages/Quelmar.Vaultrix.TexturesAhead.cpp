#include "lib/packages/Quelmar.Vaultrix.TexturesAhead.h"

#include <algorithm>
#include <utility>

#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/IOUtils.h"
#include "platform/SysUtils.h"

std::string PreparedTextureExtension(const std::string& APath)
{
  return AnsiLowerCase(ExtractFileExt(ExtractFileName(APath)));
}

TQuelmarTexturesAhead::TQuelmarTexturesAhead(std::vector<std::string> APaths, TPoint ALimits, int AThreads,
                                             TQuelmarTexturesAhead*& ASlot)
    : FSlot(ASlot), FPrevious(ASlot), FLimits(ALimits)
{
  FJobs.resize(APaths.size());
  for (size_t i = 0; i < APaths.size(); ++i)
    FJobs[i].Path = std::move(APaths[i]);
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
  FSlot = this;
}

TQuelmarTexturesAhead::~TQuelmarTexturesAhead()
{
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
    const std::string path = job.Path;
    lock.unlock();
    std::unique_ptr<TPreparedTexture> result;
    // A file that does not resolve (or a failure outside the steps, which keep their own) leaves
    // the texture to its asset, which logs or refuses as ever.
    try {
      if (std::string source = ResolveRegularFile(path); !source.empty())
        result = Prepare(source, PreparedTextureExtension(path), FLimits);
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
  for (size_t i = 0; i < AIndex; ++i) {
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
}

std::unique_ptr<TPreparedTexture> TQuelmarTexturesAhead::TakeFor(const std::string& APath, const std::string& ASource,
                                                                 const std::string& AExtension, TPoint ALimits)
{
  // Scaled for other limits than the asset's now: the asset's work.
  if (!(ALimits == FLimits))
    return nullptr;
  std::unique_lock lock(FLock);
  const auto found = std::find_if(FJobs.begin(), FJobs.end(), [&](const TJob& job) {
    return job.State != TState::Dropped && !job.Abandoned && job.Path == APath;
  });
  if (found == FJobs.end())
    return nullptr;
  TJob& job = *found;
  DropBefore(size_t(found - FJobs.begin()));
  std::unique_ptr<TPreparedTexture> result;
  if (job.State == TState::Waiting) {
    // Not started: prepared here, as the asset would, while the threads go on with the next.
    job.State = TState::Dropped;
    lock.unlock();
    FChanged.notify_all();
    return Prepare(ASource, AExtension, FLimits);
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
  return result;
}

std::unique_ptr<TPreparedTexture> TQuelmarTexturesAhead::Prepare(const std::string& ASource,
                                                                 const std::string& AExtension, TPoint ALimits)
{
  auto prepared = std::make_unique<TPreparedTexture>();
  prepared->Source = ASource;
  prepared->Extension = AExtension;
  try {
    prepared->Bitmap = TQuelmarTextureAsset::DecodeFile(ASource, AExtension);
    TQuelmarTextureAsset::LimitSize(*prepared->Bitmap, ALimits);
  } catch (...) {
    prepared->Bitmap.reset();
    prepared->DecodeError = std::current_exception();
    return prepared;
  }
  try {
    prepared->Png = prepared->Bitmap->SaveToBytes(".png");
  } catch (...) {
    prepared->EncodeError = std::current_exception();
  }
  return prepared;
}
