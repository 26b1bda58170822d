/*
 * Sets how glibc keeps and returns freed heap memory, keeps the account of the bytes one piece of
 * work holds, and turns a failed allocation into an error that names the file. The account is a
 * set of counters behind one mutex: the turn and the threads working ahead take from it before
 * they allocate and give back afterwards. Checks add with a cap and giving back stops at zero. A
 * turn that must wait sleeps until work ahead gives memory back.
 */
#include "platform/ProcessMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib> // defines __GLIBC__ where the C library is glibc
#include <limits>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void KeepFreedMemory()
{
#if defined(__GLIBC__)
  // Setting the trim threshold also ends glibc's own threshold adjustments, so both are set.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void GiveBackFreedMemory()
{
#if defined(__GLIBC__)
  // 0 keeps no pad at the heap's top; every arena's free pages go back (madvise), not only tops.
  malloc_trim(0);
#endif
}

namespace {

// Comparing with the maximum less B finds an overflow without causing one. A sum past the top
// stays at the maximum, so a huge request never looks small to a check.
uint64_t AddCapped(uint64_t A, uint64_t B) { return A > std::numeric_limits<uint64_t>::max() - B ? std::numeric_limits<uint64_t>::max() : A + B; }

} // namespace

// The share for work ahead is fixed here: with a floor of 1000 it stays at 500, even once counted
// files have raised the limit to 5000.
TMemoryBound::TMemoryBound(uint64_t AFloor, uint64_t AFactor) : FFloor(AFloor), FFactor(AFactor), FAheadMost(AFloor / 2)
{
}

uint64_t TMemoryBound::Limit() const
{
  std::lock_guard lock(FLock);
  // Dividing first tests whether the product would overflow, and a factor of 0 is divided by as 1.
  // With floor 1000 and factor 100, files of 5 bytes leave the limit at 1000, files of 20 raise it
  // to 2000.
  const uint64_t grown = FFiles > std::numeric_limits<uint64_t>::max() / std::max<uint64_t>(FFactor, 1)
                             ? std::numeric_limits<uint64_t>::max()
                             : FFiles * FFactor;
  return std::max(FFloor, grown);
}

void TMemoryBound::CountFile(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  if (!FFixed)
    FFiles = AddCapped(FFiles, ABytes);
}

void TMemoryBound::FixFiles(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  FFiles = AddCapped(FFiles, ABytes);
  FFixed = true;
}

bool TMemoryBound::FitsTurn(uint64_t ABytes) const
{
  // Limit takes FLock itself and the mutex is not recursive, so it has to be called before the
  // lock here.
  const uint64_t limit = Limit();
  std::lock_guard lock(FLock);
  return AddCapped(FTurn, ABytes) <= limit;
}

bool TMemoryBound::TakeTurn(uint64_t ABytes)
{
  const uint64_t limit = Limit();
  std::unique_lock lock(FLock);
  if (AddCapped(FTurn, ABytes) > limit)
    return false;
  if (AddCapped(AddCapped(FTurn, FAhead), ABytes) > limit) {
    if (FYield) {
      // The callback is copied and run unlocked, since giving way means calling GiveAhead, which
      // needs this lock. The wait tests the sum before sleeping, so memory given back in the
      // meantime is not missed.
      const std::function<void()> yield = FYield;
      lock.unlock();
      yield();
      lock.lock();
    }
    FGiven.wait(lock, [&] { return AddCapped(AddCapped(FTurn, FAhead), ABytes) <= limit; });
  }
  FTurn += ABytes;
  Noted();
  return true;
}

bool TMemoryBound::TakeAhead(uint64_t ABytes)
{
  const uint64_t limit = Limit();
  std::lock_guard lock(FLock);
  if (AddCapped(AddCapped(AddCapped(FTurn, FBeside), FAhead), ABytes) > limit || AddCapped(FAhead, ABytes) > FAheadMost)
    return false;
  FAhead += ABytes;
  Noted();
  return true;
}

void TMemoryBound::GiveTurn(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  FTurn -= std::min(FTurn, ABytes);
}

void TMemoryBound::GiveAhead(uint64_t ABytes)
{
  {
    std::lock_guard lock(FLock);
    FAhead -= std::min(FAhead, ABytes);
  }
  FGiven.notify_all();
}

void TMemoryBound::HoldBesideTurn(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  FBeside = AddCapped(FBeside, ABytes);
  Noted();
}

void TMemoryBound::GiveBesideTurn(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  FBeside -= std::min(FBeside, ABytes);
}

void TMemoryBound::MoveAheadToTurn(uint64_t ABytes)
{
  std::lock_guard lock(FLock);
  // Moves no more than is held ahead. The total stays the same, so neither the peak nor a waiting
  // turn's condition changes.
  const uint64_t moved = std::min(FAhead, ABytes);
  FAhead -= moved;
  FTurn += moved;
}

void TMemoryBound::SetYield(std::function<void()> AYield)
{
  std::lock_guard lock(FLock);
  FYield = std::move(AYield);
}

uint64_t TMemoryBound::TurnHeld() const
{
  std::lock_guard lock(FLock);
  return FTurn;
}

uint64_t TMemoryBound::AheadHeld() const
{
  std::lock_guard lock(FLock);
  return FAhead;
}

uint64_t TMemoryBound::MostHeld() const
{
  std::lock_guard lock(FLock);
  return FMost;
}

void TMemoryBound::Noted() { FMost = std::max(FMost, AddCapped(AddCapped(FTurn, FBeside), FAhead)); }

// ---- memory for a file's own data

namespace {

std::atomic<uint64_t> GFailDataFrom{0};

} // namespace

bool DataMemoryAvailable(uint64_t ABytes)
{
  const uint64_t from = GFailDataFrom.load(std::memory_order_relaxed);
  // With a setting of 1000, a request for 999 passes and one for 1000 fails.
  return from == 0 || ABytes < from;
}

uint64_t FailDataAllocationsFrom(uint64_t ABytes) { return GFailDataFrom.exchange(ABytes); }

void RaiseOutOfMemory(const std::string& AFile) { RaiseOutOfMemory(AFile, "import"); }

void RaiseOutOfMemory(const std::string& AFile, const char* AWork)
{
  // What the import held is freed by now; without a trim the heap keeps it from the rest of the
  // system (and from the next attempt, should the user free memory elsewhere and try again).
  GiveBackFreedMemory();
  std::string part;
  try {
    // Rethrows the exception the caller is handling to learn its type; with no handler active this
    // would end the program. A failure that names no part leaves the text empty.
    throw;
  } catch (const EDataOutOfMemory& e) {
    part = " (" + e.Part() + ")";
  } catch (...) {
  }
  throw EOutOfMemory(Format("\"%s\": there is no memory to %s it%s", AFile, AWork, part));
}
