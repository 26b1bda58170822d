/*
 * Loads the SketchUp library at run time and routes calls to it through a table of addresses
 * indexed by TSKPEntry. Initialize fills the table from the library's symbols or from the
 * replacements set beforehand, and EntryAddress and FindEntry then read it until Terminate empties
 * it. The handle, the table, the replacements and the folder are state shared by the whole
 * process, without a lock. The string and result-code conversions rest on fixed rules, and reading
 * a string needs a loaded library.
 */
#include "lib/loaders/sketchup/Quelmar.SKP.Lib.API.h"

#include <array>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// Expanded from the same macro list as TSKPEntry, so an entry's enum value is also its index here
// and in both address tables.
constexpr std::array<const char*, SKPEntryCount> kEntryNames = {
#define QV_SKP_ENTRY_NAME(name) #name,
    QV_SKP_ENTRY_POINTS(QV_SKP_ENTRY_NAME)
#undef QV_SKP_ENTRY_NAME
};

// The position is the code, so the order must follow TSUResult; the assert below compares only the
// count.
constexpr std::array<const char*, 21> kResultNames = {
    "SU_ERROR_NONE",           "SU_ERROR_NULL_POINTER_INPUT", "SU_ERROR_INVALID_INPUT",  "SU_ERROR_NULL_POINTER_OUTPUT",
    "SU_ERROR_INVALID_OUTPUT", "SU_ERROR_OVERWRITE_VALID",    "SU_ERROR_GENERIC",        "SU_ERROR_SERIALIZATION",
    "SU_ERROR_OUT_OF_RANGE",   "SU_ERROR_NO_DATA",            "SU_ERROR_INSUFFICIENT_SIZE", "SU_ERROR_UNKNOWN_EXCEPTION",
    "SU_ERROR_MODEL_INVALID",  "SU_ERROR_MODEL_VERSION",      "SU_ERROR_LAYER_LOCKED",   "SU_ERROR_DUPLICATE",
    "SU_ERROR_PARTIAL_SUCCESS", "SU_ERROR_UNSUPPORTED",       "SU_ERROR_INVALID_ARGUMENT", "SU_ERROR_ENTITY_LOCKED",
    "SU_ERROR_INVALID_OPERATION"};
static_assert(kResultNames.size() == size_t(TSUResult::SU_ERROR_INVALID_OPERATION) + 1);

constexpr const char* kLibraryFile = "libSketchUpAPI.so";

// Imports run on the main thread, one at a time: the table is written while the library loads and
// read during the import.
TLibraryHandle gModule = nullptr;
std::array<void*, SKPEntryCount> gEntries{};
std::array<void*, SKPEntryCount> gReplacements{}; // set by tests only
std::string gLibraryFolder;                       // set by tests only

} // namespace

std::string TSKP::LibraryPath()
{
  return (gLibraryFolder.empty() ? ExecutableFolder() : gLibraryFolder) + kLibraryFile;
}

void TSKP::SetLibraryFolder(const std::string& AFolder)
{
  gLibraryFolder = AFolder;
  // LibraryPath appends the file name without a separator, so "/tmp/skp" is stored as "/tmp/skp/".
  // An empty folder must stay empty, as that selects the program's folder.
  if (!gLibraryFolder.empty() && gLibraryFolder.back() != '/')
    gLibraryFolder += '/';
}

bool TSKP::IsLoaded()
{
  return gModule != nullptr;
}

void TSKP::Initialize()
{
  Terminate();
  TLibraryHandle module = LoadLibraryFile(LibraryPath());
  if (module == nullptr)
    throw Exception("failed to load SketchUp API library");
  // A missing symbol is stored as null and raises only when EntryAddress is asked for it.
  for (size_t i = 0; i < kEntryNames.size(); ++i)
    gEntries[i] = gReplacements[i] ? gReplacements[i] : GetLibrarySymbol(module, kEntryNames[i]);
  // Set before the first library call, because Terminate returns at once on a null handle and the
  // catch below would then free nothing.
  gModule = module;
  try {
    SKPCall(SUInitialize)();
    size_t major = 0;
    size_t minor = 0;
    SKPCall(SUGetAPIVersion)(&major, &minor);
    Log::d(Format("SketchUp initialization for API v%d.%d", int64_t(major), int64_t(minor)));
  } catch (...) {
    Terminate();
    throw;
  }
}

void TSKP::Terminate() noexcept
{
  if (gModule == nullptr)
    return;
  // FindEntry rather than SKPCall: an exception leaving this noexcept function would end the
  // program. The call must come before the library is freed.
  if (auto* terminate = reinterpret_cast<decltype(::SUTerminate)*>(FindEntry(TSKPEntry::SUTerminate)))
    terminate();
  FreeLibraryFile(gModule);
  gModule = nullptr;
  // The addresses point into the freed library. Replacements are kept and apply again at the next
  // Initialize.
  gEntries.fill(nullptr);
}

const char* TSKP::EntryName(TSKPEntry AEntry) noexcept
{
  // A negative value turns into a huge index, so the one comparison covers both ends.
  const auto index = static_cast<size_t>(AEntry);
  return index < kEntryNames.size() ? kEntryNames[index] : "";
}

void* TSKP::FindEntry(TSKPEntry AEntry) noexcept
{
  const auto index = static_cast<size_t>(AEntry);
  return index < gEntries.size() ? gEntries[index] : nullptr;
}

void* TSKP::SetEntryReplacement(TSKPEntry AEntry, void* AAddress) noexcept
{
  const auto index = static_cast<size_t>(AEntry);
  if (index >= gReplacements.size())
    return nullptr;
  void* previous = gReplacements[index];
  gReplacements[index] = AAddress;
  return previous;
}

void* TSKP::EntryAddress(TSKPEntry AEntry)
{
  void* address = FindEntry(AEntry);
  if (address == nullptr)
    throw Exception(std::string("SketchUp API library offers no entry point ") + EntryName(AEntry));
  return address;
}

std::string TSKP::StringRefToString(TSUStringRef ARef)
{
  size_t length = 0;
  if (SKPCall(SUStringGetUTF16Length)(ARef, &length) == TSUResult::SU_ERROR_NONE) {
    if (length == 0)
      return {};
    // One unit more for the terminator the library writes.
    std::u16string units(length + 1, u'\0');
    size_t copied = 0;
    if (SKPCall(SUStringGetUTF16)(ARef, units.size(), units.data(), &copied) != TSUResult::SU_ERROR_NONE)
      throw Exception("failed to read utf16 string");
    // Drops the terminator if the library counts it: with length 5 the buffer holds 6 units, and a
    // copied count of 6 is cut to 5.
    units.resize(std::min(copied, length));
    return SanitizeName(units);
  }
  if (SKPCall(SUStringGetUTF8Length)(ARef, &length) != TSUResult::SU_ERROR_NONE)
    throw Exception("failed to read utf8 and utf16 string length");
  std::string bytes(length + 1, '\0');
  size_t copied = 0;
  if (SKPCall(SUStringGetUTF8)(ARef, bytes.size(), bytes.data(), &copied) != TSUResult::SU_ERROR_NONE)
    throw Exception("failed to read utf8 string, after utf16 was tried to read");
  bytes.resize(std::min(copied, length));
  return MakeValidUtf8(bytes);
}

std::string TSKP::SUResultToString(int32_t AResult)
{
  // The sign is tested before the cast. Code 21, one past the last name, gives "unknown result
  // type (21)".
  if (AResult >= 0 && size_t(AResult) < kResultNames.size())
    return Format("%s (%d)", kResultNames[size_t(AResult)], AResult);
  return Format("unknown result type (%d)", AResult);
}

std::string TSKP::SanitizeName(std::u16string_view AText)
{
  if (!AText.empty() && AText.front() == u'[')
    AText.remove_prefix(1);
  std::string result;
  result.reserve(AText.size());
  for (const char16_t unit : AText) {
    // Kept units are all ASCII, so narrowing to char loses nothing. A character outside the basic
    // plane is two units and gives "__"; different names can become equal, as "a b" and "a_b" do.
    const bool keep = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                      (unit >= u'0' && unit <= u'9') || unit == u'_' || unit == u'|' || unit == u'.' || unit == u'-';
    result += keep ? char(unit) : '_';
  }
  return result;
}
