#include "lib/audio/Quelmar.Audio.FMOD.Lib.API.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "lib/audio/Quelmar.Audio.FMOD.Lib.Errors.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/Threading.h"

namespace {

constexpr std::array<const char*, FMODEntryCount> kEntryNames = {
#define QV_FMOD_ENTRY_NAME(name) #name,
    QV_FMOD_ENTRY_POINTS(QV_FMOD_ENTRY_NAME)
#undef QV_FMOD_ENTRY_NAME
};

// Written only while a library loads (on the caller's thread) and read without a lock afterwards.
std::array<void*, FMODEntryCount> gEntries{};

// Debug flags: log level plus trace output; mode: write to a file.
constexpr FMOD_DEBUG_FLAGS kDebugFlags = FMOD_DEBUG_LEVEL_LOG | FMOD_DEBUG_TYPE_TRACE;

// The log file exists before the library opens it; an existing one is left as it is.
void TouchLogFile(const std::string& path)
{
  if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
    std::fclose(existing);
    return;
  }
  if (std::FILE* created = std::fopen(path.c_str(), "wb"))
    std::fclose(created);
}

std::string gLibraryFolder; // set by tests only

// The library's own reference held for the wrappers: taken when it loads, copied by every wrapper,
// let go by the last of them after the loader's caller has unloaded.
std::shared_ptr<void> gLibraryHold;
std::mutex gHoldLock;

} // namespace

std::string FMODLibraryPath(bool ALogging)
{
  return (gLibraryFolder.empty() ? ExecutableFolder() : gLibraryFolder) +
         (ALogging ? "libfmodL64.so" : "libfmod64.so");
}

void SetFMODLibraryFolder(const std::string& AFolder)
{
  gLibraryFolder = AFolder;
  if (!gLibraryFolder.empty() && gLibraryFolder.back() != '/')
    gLibraryFolder += '/';
}

std::string FMODLogPath() { return UserStateFolder() + "FMOD_LOG.txt"; }

TFMODModule LoadFMODLibrary(bool ALogging)
{
  // Only the program's own folder, by full path: a library of the same name elsewhere on the
  // search path is never picked up in its place.
  const std::string path = FMODLibraryPath(ALogging);
  TLibraryHandle module = LoadLibraryFile(path);
  if (module == nullptr)
    throw Exception("FMOD: failed to load library: " + path);

  if (ALogging) {
    const std::string logPath = FMODLogPath();
    TouchLogFile(logPath);
    auto* initialize = reinterpret_cast<decltype(::FMOD_Debug_Initialize)*>(
        GetLibrarySymbol(module, kEntryNames[std::size_t(TFMODEntry::FMOD_Debug_Initialize)]));
    const FMOD_RESULT result = initialize != nullptr
                                   ? initialize(kDebugFlags, FMOD_DEBUG_MODE_FILE, nullptr, logPath.c_str())
                                   : FMOD_ERR_UNSUPPORTED;
    if (result != FMOD_OK) {
      // Nobody would ever free the module otherwise: the caller gets no handle.
      FreeLibraryFile(module);
      throw Exception("FMOD: FMOD_Debug_Initialize() failed: " + FMODErrorString(result));
    }
  }

  for (std::size_t i = 0; i < kEntryNames.size(); ++i)
    gEntries[i] = GetLibrarySymbol(module, kEntryNames[i]);
  // Our own engine follows the platform clock where it has no device to keep time (the vendor's
  // library has no such entry): the sounds' time is then the program's, which tests move by hand.
  if (auto* setClock = reinterpret_cast<void (*)(int64_t (*)())>(GetLibrarySymbol(module, "QV_FMOD_SetClock")))
    setClock(&GetTimeStamp);
  // A second reference of the loader's own, for the wrappers' hold.
  if (TLibraryHandle held = LoadLibraryFile(path)) {
    std::lock_guard guard(gHoldLock);
    gLibraryHold = std::shared_ptr<void>(held, [](void* handle) { FreeLibraryFile(handle); });
  }
  return module;
}

void UnloadFMODLibrary(TFMODModule AModule)
{
  {
    std::lock_guard guard(gHoldLock);
    gLibraryHold.reset();
  }
  FreeLibraryFile(AModule);
}

std::shared_ptr<void> FMODLibraryHold()
{
  std::lock_guard guard(gHoldLock);
  return gLibraryHold;
}

const char* FMODEntryName(TFMODEntry AEntry) noexcept
{
  const auto index = static_cast<std::size_t>(AEntry);
  return index < kEntryNames.size() ? kEntryNames[index] : "";
}

void* FMODEntryAddress(TFMODEntry AEntry)
{
  const auto index = static_cast<std::size_t>(AEntry);
  void* address = index < gEntries.size() ? gEntries[index] : nullptr;
  if (address == nullptr)
    throw Exception(std::string("FMOD: the library offers no entry point ") + FMODEntryName(AEntry));
  return address;
}

void* SetFMODEntryAddress(TFMODEntry AEntry, void* AAddress) noexcept
{
  const auto index = static_cast<std::size_t>(AEntry);
  if (index >= gEntries.size())
    return nullptr;
  void* previous = gEntries[index];
  gEntries[index] = AAddress;
  return previous;
}
