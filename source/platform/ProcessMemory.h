#pragma once
// How the process's allocator hands freed memory back to the system.
//
// By default glibc gives the free top of its heap back as soon as it passes a small threshold that
// only grows as large blocks come and go. A frame of a large model on the software rasteriser
// frees tens of megabytes of the driver's working memory at its end and takes them again in the
// next frame; whether the heap's top is given back in between depends on which blocks happened to
// come and go before. When it is, every page of it faults in again in the next frame: on a
// virtual machine a frame of 1,000,000 triangles then took three to five times as long as its
// drawing (bench/bench_viewport). The program keeps what it freed, up to a bound, and reuses it.
// What a piece of work frees when it ends (a package closed) it gives back (GiveBackFreedMemory).
// And the memory one piece of work may hold in all is bounded by TMemoryBound.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

// Up to 256 MB of free heap top stay with the process, and blocks below 32 MB (the most glibc
// takes from its heap on its own) come from the heap, where they are reused. Call once at start-up,
// before the first large allocation; nothing where the C library is not glibc.
void KeepFreedMemory();

// Gives the memory the allocator holds free back to the system: the free top of the main heap
// beyond what KeepFreedMemory keeps, and the free pages inside every heap, those of the arenas
// glibc makes for other threads (the texture threads' among them) included, which it otherwise
// keeps for reuse by those threads alone. Call when a large piece of work has let go of its
// memory (a package closed); nothing where the C library is not glibc.
void GiveBackFreedMemory();


// Memory one piece of work may hold in all, taken before it is allocated and given back as it is
// freed, by several threads at once: at most max(floor, factor x the bytes of the files the work
// has counted). The work's own turn (the thread that does it in order) and work done ahead of it
// on other threads take from it separately: the turn's check sees only what the turn holds, so its
// verdicts are those of the work done one step after another whatever ran ahead; work ahead takes
// only what is left beside both, and no more than half the floor in all, so that work which fails
// early (a file of gigabytes that is no picture raises the bound a hundredfold as it is counted)
// costs about what it costs one step after another. A turn that fits its own check but not beside
// the work ahead asks that work to give way (the yield callback) and waits until it has.
// Work that knows all its files before it reads the first fixes the bound from them (FixFiles), so
// that its verdicts do not depend on the order it reads them in; work that counts its files as it
// reads them has a bound that grows with them. What the turn holds beside what it decides by (a
// file's bytes while they are read) leaves the work ahead less room but is no part of its verdicts:
// the factor keeps it to a hundredth of the bound whenever the file was counted.
class TMemoryBound {
public:
  explicit TMemoryBound(uint64_t AFloor, uint64_t AFactor = 100);

  // The bound now: max(floor, factor x the files counted).
  uint64_t Limit() const;
  // The work read a file of ABytes (in its turn): the bound grows with it, unless it was fixed.
  void CountFile(uint64_t ABytes);
  // Counts ABytes, the files the whole work will read, and ends CountFile's counting: from now on
  // the bound moves only by another call (a part of the work naming files of its own).
  void FixFiles(uint64_t ABytes);

  // True when the turn may hold ABytes more (its own holding within the bound); nothing taken.
  bool FitsTurn(uint64_t ABytes) const;
  // Takes ABytes for the turn when FitsTurn; else false, nothing taken. Waits for the work ahead to
  // give way when the turn fits only without it.
  bool TakeTurn(uint64_t ABytes);
  // Takes ABytes for work ahead when everything held stays within the bound; else false.
  bool TakeAhead(uint64_t ABytes);
  void GiveTurn(uint64_t ABytes);
  void GiveAhead(uint64_t ABytes);
  // Held by the turn beside what it decides by: counted in what is held in all (the room left
  // ahead, MostHeld), never refused, and no part of the turn's checks.
  void HoldBesideTurn(uint64_t ABytes);
  void GiveBesideTurn(uint64_t ABytes);
  // ABytes held ahead become the turn's (the turn took the work done ahead).
  void MoveAheadToTurn(uint64_t ABytes);

  // Called (without the bound's lock) when the turn waits for the work ahead; that work then gives
  // back what it holds. None: the turn waits until the work ahead gives back on its own.
  void SetYield(std::function<void()> AYield);

  uint64_t TurnHeld() const;
  uint64_t AheadHeld() const;
  // The most held at once in all: the turn, what it holds beside, the work ahead.
  uint64_t MostHeld() const;

private:
  void Noted(); // under the lock

  mutable std::mutex FLock;
  std::condition_variable FGiven;
  uint64_t FFloor;
  uint64_t FFactor;
  uint64_t FAheadMost;
  uint64_t FFiles = 0;
  bool FFixed = false;
  uint64_t FTurn = 0;
  uint64_t FBeside = 0;
  uint64_t FAhead = 0;
  uint64_t FMost = 0;
  std::function<void()> FYield;
};

// ---- memory for a file's own data
// A file says how much memory its data take (a model's buffer, its vertex table, a mesh's vertices),
// and what it asks for may not be there: std::bad_alloc then says neither which file nor what of it.
// Where a reader allocates for a part of a file's data it names the part (AllocateForData): running
// out of memory there raises EDataOutOfMemory, a std::bad_alloc still to every handler, and the
// import that meets it refuses its file naming the file and the part (RaiseOutOfMemory).

class EDataOutOfMemory : public std::bad_alloc {
public:
  // APart: what was being allocated, as a message names it ("its buffer file "big.bin" of
  // 1600000000 bytes").
  explicit EDataOutOfMemory(std::string APart) : FPart(std::move(APart)), FWhat("there is no memory for " + FPart) {}
  const char* what() const noexcept override { return FWhat.c_str(); }
  const std::string& Part() const noexcept { return FPart; }

private:
  std::string FPart;
  std::string FWhat;
};

// False when memory for ABytes of a file's data is to fail (FailDataAllocationsFrom); a mapping of
// a file's bytes asks too, and fails as it would for want of address space.
bool DataMemoryAvailable(uint64_t ABytes);

// For tests: every allocation for a file's data of ABytes or more (AllocateForData, and the
// mappings that ask DataMemoryAvailable) fails from now on as if the memory had run out; 0, as at
// start, lets them be. Gives the setting before.
uint64_t FailDataAllocationsFrom(uint64_t ABytes);

// Runs AAllocate, which takes about ABytes for a part of a file's data; when the memory is not there
// (std::bad_alloc, or std::length_error from a container asked for more than it can hold) raises
// EDataOutOfMemory with the words APart() gives, asked only then. A failure named already passes.
template <class TAllocate, class TPart>
decltype(auto) AllocateForData(uint64_t ABytes, TAllocate&& AAllocate, TPart&& APart)
{
  try {
    if (!DataMemoryAvailable(ABytes))
      throw std::bad_alloc();
    return std::forward<TAllocate>(AAllocate)();
  } catch (const EDataOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EDataOutOfMemory(std::forward<TPart>(APart)());
  } catch (const std::length_error&) {
    throw EDataOutOfMemory(std::forward<TPart>(APart)());
  }
}

// In a handler of std::bad_alloc or std::length_error met while the file AFile was imported (once
// what the import held is freed): gives the freed memory back to the system and raises EOutOfMemory
// `"<file>": there is no memory to import it`, followed by ` (<part>)` when the failure named the
// part being read (EDataOutOfMemory).
[[noreturn]] void RaiseOutOfMemory(const std::string& AFile);
// The same for other work on the file than its import: `"<file>": there is no memory to <AWork> it`
// (AWork "open", say).
[[noreturn]] void RaiseOutOfMemory(const std::string& AFile, const char* AWork);

// Runs AWork, work on the file AFile that AWhat() names ("open", "discard \"a.png\" from"; asked
// only should memory run out): running out of memory in it refuses the file by name
// (RaiseOutOfMemory(AFile, AWhat())) once AWork has let go of what it held.
template <class TWhat, class TWork>
decltype(auto) WorkingOnFile(const std::string& AFile, TWhat&& AWhat, TWork&& AWork)
{
  try {
    return std::forward<TWork>(AWork)();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory(AFile, std::string(std::forward<TWhat>(AWhat)()).c_str());
  } catch (const std::length_error&) {
    RaiseOutOfMemory(AFile, std::string(std::forward<TWhat>(AWhat)()).c_str());
  }
}

// Runs AWork, the import of the file AFile or a step of it: running out of memory in it refuses the
// file (RaiseOutOfMemory) once AWork has let go of what it held.
template <class TWork>
decltype(auto) ImportingFile(const std::string& AFile, TWork&& AWork)
{
  return WorkingOnFile(AFile, [] { return "import"; }, std::forward<TWork>(AWork));
}

// Runs AWork, the opening of the file AFile (a package): running out of memory in it refuses the
// file by name (RaiseOutOfMemory(AFile, "open")) once AWork has let go of what it held.
template <class TWork>
decltype(auto) OpeningFile(const std::string& AFile, TWork&& AWork)
{
  return WorkingOnFile(AFile, [] { return "open"; }, std::forward<TWork>(AWork));
}
