#pragma once
// Textures of a model import read, decoded and encoded ahead, on threads of their own.
//
// Importing a model with its textures spends its time on pictures: each texture file is read and
// decoded, scaled to the package's texture limits, encoded as PNG and written into the archive,
// one after another, on the import's thread. The loader knows every texture its model names before
// it imports the first (IPackageLink::PrepareTextures): the files are then read, decoded, scaled
// and encoded here, a few at a time, while the import goes on. Each texture asset's import takes
// its picture and PNG from here when it comes to it (TakeFor) and does the rest as ever, on the
// import's thread and in its order: the descriptor, the bitmap, the archive entry. So the package is
// byte for byte what an import of one texture after another writes, and a texture that fails to
// decode or encode fails at its own turn, with its own exception and message, the import refused
// and rolled back as ever. Nothing here touches a package, a group or an asset: the threads see
// only a path, an extension and the limits.
//
// Memory: every texture an import decodes stays with its asset (its cached bitmap) until the import
// ends, so a model import holds its pictures under one bound (TMemoryBound, kept by the package
// while the import runs, fixed from the sizes of the files the loader names): each picture from
// before its pixels are allocated is taken from it, and each texture's file while it is read and
// decoded is held beside them (TTextureCharge). The import's turn decides by what its own pictures
// hold, so a texture is refused exactly where an import of one texture after another refuses it,
// whatever ran ahead. The threads take their share before they read a
// file, from what the turn leaves; a thread that finds no room leaves its texture to its turn
// (as it does any texture that ran out of memory), and when the turn itself needs the room, the
// work ahead is thrown away and the rest is done in turn. A texture the import passes over (its
// asset was there already) is thrown away when a later one is taken. Dropping the object (at the
// end of the loader's textures, or as a failure leaves) lets the pictures under way finish, then
// throws away whatever nobody took.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/PictureDecoder.h"
#include "platform/ProcessMemory.h"
#include "platform/Types3D.h"

// One texture's share of its import's bound: its file's bytes while they are read and decoded, and
// its picture (four bytes a pixel), which stays with its asset for the rest of the import. In the
// import's turn the file is held beside the pictures and the picture is checked against what the
// pictures before it hold: one that does not fit refuses the import (EQuelmarAssetsException naming
// the file); taken ahead, a share that does not fit raises ETextureAheadRefused, which only gives
// the texture back to its turn. What it holds is given back as it goes, unless Keep was called.
class TTextureCharge final : public IPictureMemory {
public:
  TTextureCharge(TMemoryBound& ABound, bool ATurn, std::string APath);
  ~TTextureCharge() override;
  TTextureCharge(const TTextureCharge&) = delete;
  TTextureCharge& operator=(const TTextureCharge&) = delete;

  // Before the file's ABytes are read. In turn they count towards the bound first (unless it was
  // fixed), and are held beside the pictures.
  void TakeFile(uint64_t ABytes);
  // The decoded picture, before its pixels are allocated.
  void Claim(const std::string& AName, int64_t AWidth, int64_t AHeight, uint64_t ABytes) override;
  bool Claimed() const { return FClaimed; }
  bool Turn() const { return FTurn; }
  // The file's bytes are freed.
  void DoneReading();
  // The picture was scaled down to ABytes.
  void Resize(uint64_t ABytes);
  // Ahead: the PNG's ABytes, after it was encoded; false (nothing taken) when they do not fit.
  bool TakePng(uint64_t ABytes);
  // The turn takes this texture prepared ahead: its checks are made as the turn would have made
  // them (raising the turn's refusal), then its picture is the turn's, kept; the rest is given back.
  void TakeOver();
  // The picture stays held for the rest of the import.
  void Keep() { FKept = true; }

private:
  // The turn's refusal of its picture, which needs ABytes.
  [[noreturn]] void Refuse(uint64_t ABytes) const;
  bool Take(uint64_t ABytes);
  void Give(uint64_t ABytes);

  TMemoryBound& FBound;
  bool FTurn;
  std::string FPath;
  uint64_t FFile = 0;     // held while read and decoded
  uint64_t FDecoded = 0;  // the picture as decoded, what the turn's check is made with
  uint64_t FPicture = 0;  // held now
  uint64_t FPng = 0;      // ahead only
  int64_t FWidth = 0, FHeight = 0;
  bool FFileTaken = false;
  bool FClaimed = false;
  bool FKept = false;
};

// A texture's work ahead found no room in its import's bound, or no memory: it is left to its turn.
QV_DECLARE_EXCEPTION(ETextureAheadRefused, Exception);

// One texture as its asset's import would have made it: the outcome of each step, the exception a
// step raised standing in for what comes after it.
struct TPreparedTexture {
  std::string Source;    // the file read, as ResolveRegularFile gave it
  std::string Extension; // lower-case, with the dot
  std::unique_ptr<TBitmap> Bitmap;
  std::exception_ptr DecodeError;
  std::vector<std::uint8_t> Png;
  std::exception_ptr EncodeError;
  std::unique_ptr<TTextureCharge> Charge; // when the import has a bound
};

class TQuelmarTexturesAhead final : public ITexturesAhead {
public:
  // APaths as the loader will import them, in that order; ALimits the package's texture limits
  // while its user load options are active (0 leaves a direction free), or none; up to AThreads
  // threads. ASlot is where the package keeps the textures being prepared for it: this object
  // stands there while it lives, and puts back what stood there before when it goes. ABound, when
  // given, is the import's (it outlives this object).
  TQuelmarTexturesAhead(std::vector<std::string> APaths, TPoint ALimits, int AThreads, TQuelmarTexturesAhead*& ASlot,
                        TMemoryBound* ABound = nullptr);
  // Waits for the pictures under way; nothing else is done.
  ~TQuelmarTexturesAhead() override;

  // The prepared texture of APath (as the loader named it), when it was asked for, was found at
  // ASource with AExtension and scaled to ALimits; none otherwise (the asset then does the work
  // itself). A texture not started yet is prepared here, on the caller's thread; one under way is
  // waited for. Those asked for before it and not taken are thrown away.
  std::unique_ptr<TPreparedTexture> TakeFor(const std::string& APath, const std::string& ASource,
                                            const std::string& AExtension, TPoint ALimits);

  // How many textures are prepared ahead of the one taken last, at most.
  int Ahead() const { return int(FThreads.size()); }

  // What an asset's import does with the file at ASource (AExtension lower-case): read and decode
  // it, scale it to ALimits and encode it as PNG, its memory taken from ABound (when given) in the
  // import's turn (ATurn) or ahead. Ahead, none when the bound or the memory has no room for it.
  static std::unique_ptr<TPreparedTexture> Prepare(const std::string& ASource, const std::string& AExtension,
                                                   TPoint ALimits, TMemoryBound* ABound = nullptr, bool ATurn = true);

private:
  enum class TState { Waiting, Running, Done, Dropped };
  struct TJob {
    std::string Path;
    TState State = TState::Waiting;
    bool Abandoned = false; // dropped while it ran
    std::unique_ptr<TPreparedTexture> Result;
  };

  void Run();
  // Under the lock: the jobs before AIndex are thrown away (those running once they are done).
  void DropBefore(size_t AIndex);
  // The import's turn needs the room the work ahead holds: everything done ahead and not taken is
  // thrown away, the work under way is dropped when done, and no more is started.
  void GiveWay();

  TQuelmarTexturesAhead*& FSlot;
  TQuelmarTexturesAhead* FPrevious;
  std::vector<TJob> FJobs;
  // Where each path's job is (the paths are one a name, so one a job): the turn takes thousands of
  // textures, and a search of the jobs for each would cost their number squared.
  std::unordered_map<std::string, size_t> FJobOfPath;
  TPoint FLimits;
  TMemoryBound* FBound;
  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FNext = 0;     // the first job no thread has looked at
  size_t FDroppedTo = 0; // the jobs before it are all thrown away (DropBefore has seen them)
  size_t FPending = 0;  // jobs running, or done and not taken or thrown away
  size_t FWindow = 1;   // the most jobs pending at once
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

// The texture extension a fresh asset of APath takes (its file name's, lower-cased).
std::string PreparedTextureExtension(const std::string& APath);
