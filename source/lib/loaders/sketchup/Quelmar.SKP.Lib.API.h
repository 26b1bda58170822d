#pragma once
// Loading the SketchUp library for one import, the table of its entry points, and the conversions
// of its strings and result codes.
//
// The library is never linked: it is loaded by its full path in the program's own folder
// ("libSketchUpAPI.so"; a library of that name elsewhere on the search path is never picked up in
// its place) at the start of every import and freed at its end, so between imports no code of it
// is loaded. Its entry points are looked up by name when it loads; one it does not export raises
// when it is called, never before, so a build that lacks an entry the importer does not reach
// still serves.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/loaders/sketchup/Quelmar.SKP.Lib.Functions.h"

enum class TSKPEntry : int32_t {
#define QV_SKP_ENTRY_ENUM(name) name,
  QV_SKP_ENTRY_POINTS(QV_SKP_ENTRY_ENUM)
#undef QV_SKP_ENTRY_ENUM
      Count
};

constexpr int32_t SKPEntryCount = static_cast<int32_t>(TSKPEntry::Count);

class TSKP {
public:
  // Loads the library, initialises it, writes "SketchUp initialization for API v<major>.<minor>"
  // to the debug log and fills the entry-point table. Raises "failed to load SketchUp API library"
  // when the library cannot be loaded, and the missing entry's message (the library is freed
  // again) when it lacks SUInitialize or SUGetAPIVersion. A library loaded already is terminated
  // first: one import, one load.
  static void Initialize();
  // When the library is loaded: SUTerminate (when it has one), then the library is freed. Never
  // raises.
  static void Terminate() noexcept;
  static bool IsLoaded();

  // The library's file in the program's folder (or the folder tests set).
  static std::string LibraryPath();
  // Another folder to load the library from (tests point it at builds of their own); empty gives
  // the program's folder back.
  static void SetLibraryFolder(const std::string& AFolder);

  static const char* EntryName(TSKPEntry AEntry) noexcept;
  // The entry's address; raises "SketchUp API library offers no entry point <name>" when the loaded
  // library does not export it (or none is loaded).
  static void* EntryAddress(TSKPEntry AEntry);
  // The same without raising: none when the entry is missing.
  static void* FindEntry(TSKPEntry AEntry) noexcept;
  // Puts AAddress in place of the entry the library gives, from the next Initialize on (tests
  // replace single calls with failing ones); none gives the library's back. Returns the previous
  // replacement.
  static void* SetEntryReplacement(TSKPEntry AEntry, void* AAddress) noexcept;

  // A string created for one request: AProc fills it by one call, its result is not looked at (a
  // failed getter gives the empty string); the string is released in every case.
  template <class TProc>
  static std::string GetString(TProc&& AProc);
  // The text of a string: its UTF-16 units converted and passed through SanitizeName; when the
  // UTF-16 length cannot be read, its UTF-8 bytes as they are. Raises "failed to read utf16
  // string", "failed to read utf8 and utf16 string length" or "failed to read utf8 string, after
  // utf16 was tried to read".
  static std::string StringRefToString(TSUStringRef ARef);
  // "SU_ERROR_NO_DATA (9)" and its like: the code's name, a blank and its number in brackets; a
  // number without a name gives "unknown result type (<n>)".
  static std::string SUResultToString(int32_t AResult);
  static std::string SUResultToString(TSUResult AResult) { return SUResultToString(static_cast<int32_t>(AResult)); }
  // Names as identifiers, per UTF-16 unit: a leading "[" dropped, then every unit that is no ASCII
  // letter or digit and none of "_|.-" replaced by "_" ("[Color_A01]" gives "Color_A01_").
  static std::string SanitizeName(std::u16string_view AText);
};

// The typed pointer of an entry: SKPCall(SUModelRelease)(&model).
template <typename TFunction>
TFunction* SKPFunction(TSKPEntry AEntry)
{
  return reinterpret_cast<TFunction*>(TSKP::EntryAddress(AEntry));
}
#define SKPCall(name) (SKPFunction<decltype(::name)>(TSKPEntry::name))

// While it lives, the library is loaded and initialised (TSKP::Initialize); freed with it.
class TSKPSession {
public:
  TSKPSession() { TSKP::Initialize(); }
  ~TSKPSession() { TSKP::Terminate(); }
  TSKPSession(const TSKPSession&) = delete;
  TSKPSession& operator=(const TSKPSession&) = delete;
};

template <class TProc>
std::string TSKP::GetString(TProc&& AProc)
{
  TSUStringRef string{};
  const TSUResult created = SKPCall(SUStringCreate)(&string);
  if (created != TSUResult::SU_ERROR_NONE || !string.IsValid())
    return {};
  struct TRelease {
    TSUStringRef& String;
    ~TRelease()
    {
      if (auto* release = reinterpret_cast<decltype(::SUStringRelease)*>(FindEntry(TSKPEntry::SUStringRelease)))
        release(&String);
    }
  } release{string};
  AProc(string);
  return StringRefToString(string);
}
