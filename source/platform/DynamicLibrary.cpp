/*
 * Wraps dlopen, dlsym and dlclose behind a plain handle, and derives two folders from the
 * process's own link and its environment. A failed load leaves its reason in a string of the
 * calling thread, which stays there until that thread's next failed load; a successful one does
 * not clear it.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

thread_local std::string gLastError;

std::string WithDelimiter(std::string folder)
{
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

TLibraryHandle LoadLibraryFile(const std::string& path)
{
  // RTLD_LOCAL keeps the library's symbols out of the global namespace: two builds of one engine
  // loaded in turn never bind to each other.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror gives a message out once and then forgets it, so the text is copied at once.
    const char* reason = dlerror();
    gLastError = reason != nullptr ? reason : "unknown error";
  }
  return handle;
}

void* GetLibrarySymbol(TLibraryHandle library, const char* name)
{
  return library != nullptr ? dlsym(library, name) : nullptr;
}

void FreeLibraryFile(TLibraryHandle library)
{
  if (library != nullptr)
    dlclose(library);
}

std::string LastLibraryError() { return gLastError; }

bool IsLibraryLoaded(const std::string& path)
{
  // RTLD_NOLOAD loads nothing, yet a handle it returns counts as one more reference; without the
  // dlclose below, each query would keep the library in memory.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return false;
  dlclose(handle);
  return true;
}

std::string ExecutableFolder()
{
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A link that cannot be read gives an empty folder, which WithDelimiter turns into "/".
  return WithDelimiter(ec ? std::string() : exe.parent_path().string());
}

std::string UserStateFolder()
{
  std::string folder;
  // A relative XDG_STATE_HOME is passed over, as an empty one is.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    folder = state;
  else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
    folder = std::string(home) + "/.local/state";
  else
    folder = std::filesystem::temp_directory_path().string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return WithDelimiter(folder);
}
