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
// Memory: every texture an import decodes stays with its asset (its cached bitmap) anyway; what
// working ahead adds is at most Ahead() pictures decoded before their turn, each with its file's
// bytes while it is decoded and its PNG until it is taken. A texture the import passes over (its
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
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "platform/Bitmap.h"
#include "platform/Types3D.h"

// One texture as its asset's import would have made it: the outcome of each step, the exception a
// step raised standing in for what comes after it.
struct TPreparedTexture {
  std::string Source;    // the file read, as ResolveRegularFile gave it
  std::string Extension; // lower-case, with the dot
  std::unique_ptr<TBitmap> Bitmap;
  std::exception_ptr DecodeError;
  std::vector<std::uint8_t> Png;
  std::exception_ptr EncodeError;
};

class TQuelmarTexturesAhead final : public ITexturesAhead {
public:
  // APaths as the loader will import them, in that order; ALimits the package's texture limits
  // while its user load options are active (0 leaves a direction free), or none; up to AThreads
  // threads. ASlot is where the package keeps the textures being prepared for it: this object
  // stands there while it lives, and puts back what stood there before when it goes.
  TQuelmarTexturesAhead(std::vector<std::string> APaths, TPoint ALimits, int AThreads, TQuelmarTexturesAhead*& ASlot);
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
  // it, scale it to ALimits and encode it as PNG.
  static std::unique_ptr<TPreparedTexture> Prepare(const std::string& ASource, const std::string& AExtension,
                                                   TPoint ALimits);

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

  TQuelmarTexturesAhead*& FSlot;
  TQuelmarTexturesAhead* FPrevious;
  std::vector<TJob> FJobs;
  TPoint FLimits;
  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FNext = 0;     // the first job no thread has looked at
  size_t FPending = 0;  // jobs running, or done and not taken or thrown away
  size_t FWindow = 1;   // the most jobs pending at once
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

// The texture extension a fresh asset of APath takes (its file name's, lower-cased).
std::string PreparedTextureExtension(const std::string& APath);
