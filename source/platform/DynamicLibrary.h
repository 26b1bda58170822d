#pragma once
// Shared libraries loaded at run time, and the folders a program finds its own files and its state in.
#include <string>

using TLibraryHandle = void*;

// Loads the shared library at exactly this path (no search); nullptr on failure, with the system's
// reason in LastLibraryError().
TLibraryHandle LoadLibraryFile(const std::string& path);
// The address of an exported symbol, nullptr when the library does not export it.
void* GetLibrarySymbol(TLibraryHandle library, const char* name);
void FreeLibraryFile(TLibraryHandle library);
std::string LastLibraryError();
// Whether the library at this path is loaded in the process now (without loading it).
bool IsLibraryLoaded(const std::string& path);

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// The user's folder for state that persists between runs, such as logs ($XDG_STATE_HOME, else
// ~/.local/state), with a trailing '/'. It is created when missing.
std::string UserStateFolder();
