#pragma once
// Loading the audio engine library at run time and the process-wide table of its entry points.
// The engine is never linked: every call goes through a pointer looked up by name when the library
// is loaded, so a program without the library still starts and only audio fails.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/audio/Quelmar.Audio.FMOD.Lib.Entries.h"
#include "lib/audio/Quelmar.Audio.FMOD.Lib.Functions.h"

enum class TFMODEntry : std::int32_t {
#define QV_FMOD_ENTRY_ENUM(name) name,
  QV_FMOD_ENTRY_POINTS(QV_FMOD_ENTRY_ENUM)
#undef QV_FMOD_ENTRY_ENUM
      Count
};

constexpr std::int32_t FMODEntryCount = static_cast<std::int32_t>(TFMODEntry::Count);

// The loaded library; the caller owns it and gives it back to UnloadFMODLibrary.
using TFMODModule = void*;

// The library's file in the program's folder: the logging build or the plain one.
std::string FMODLibraryPath(bool ALogging);
// Another folder to load the library from in place of the program's (tests point it at builds of
// their own); empty gives the program's folder back.
void SetFMODLibraryFolder(const std::string& AFolder);
// Where the logging build writes its log ("FMOD_LOG.txt" in the user's state folder).
std::string FMODLogPath();

// Loads the library by its full path in the program's folder, sets up its log when ALogging is set,
// and fills the entry-point table. Raises "FMOD: failed to load library: <path>" or
// "FMOD: FMOD_Debug_Initialize() failed: <text>" (the library is freed again in that case).
TFMODModule LoadFMODLibrary(bool ALogging);
// Gives back the caller's hold on the library. The library itself stays loaded while wrappers made
// from it live (each holds FMODLibraryHold()), so a sound released after its manager never calls into
// freed code; the table keeps its values.
void UnloadFMODLibrary(TFMODModule AModule);
// A hold on the library loaded last (empty when none is): the library stays loaded while it lives.
std::shared_ptr<void> FMODLibraryHold();

const char* FMODEntryName(TFMODEntry AEntry) noexcept;
// The entry's address; raises when the loaded library does not export it (or none is loaded).
void* FMODEntryAddress(TFMODEntry AEntry);
// Replaces one entry (tests put stand-ins for single calls here); returns the previous address.
void* SetFMODEntryAddress(TFMODEntry AEntry, void* AAddress) noexcept;

// The typed pointer of an entry whose prototype is declared: FMODCall(FMOD_System_Create)(&system).
template <typename TFunction>
TFunction* FMODFunction(TFMODEntry AEntry)
{
  return reinterpret_cast<TFunction*>(FMODEntryAddress(AEntry));
}
#define FMODCall(name) (FMODFunction<decltype(::name)>(TFMODEntry::name))
