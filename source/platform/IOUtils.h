#pragma once
// The file system as the framework sees it: the user's and the system's standard folders, reading
// whole files that must be regular files, looking a path up ignoring case, probing whether a
// folder takes new files, and telling whether an open file changed.
//
// Folders are given with a trailing '/'; a folder the system cannot name is a lone "/".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Streams.h"

// The user's data folder ($XDG_DATA_HOME, ~/.local/share).
std::string UserDataFolder();
// The first system data folder after the user's ($XDG_DATA_DIRS, /usr/local/share).
std::string SharedDataFolder();
// The user's documents folder (XDG_DOCUMENTS_DIR, ~/Documents).
std::string DocumentsFolder();
// The public share folder (XDG_PUBLICSHARE_DIR, ~/Public).
std::string PublicShareFolder();
// The folder of the running program.
std::string ProgramFolder();

// A name the system cannot be given: empty, or holding a NUL, before which the system would stop
// reading it, so that it would take another file than the one named.
bool NamesNoFile(std::string_view APath);
// Whether APath names a regular file (links followed).
bool IsRegularFile(const std::string& APath);
// Opens an existing file for AAccess (O_RDONLY, O_WRONLY or O_RDWR), but only a regular file: a
// name a user or a file gives may be a named pipe (opening one waits for a writer, for ever), a
// device, a socket or a folder. The kind is checked before the open and again on the open handle,
// which is opened without waiting (the name may change in between). Returns the handle, which the
// caller closes; raises EFOpenError "Cannot open file \"<path>\". " followed by the system's reason
// or by "Not a regular file (a named pipe)" (or "a socket", "a device", "a folder").
int OpenRegularFile(const std::string& APath, int AAccess);
// Reads the whole file into AOut (positioned at 0), but only a regular file, opened as
// OpenRegularFile does. False, with AOut untouched, when it is no regular file or cannot be
// opened; a read failure raises EReadError "Stream read error".
bool ReadRegularFile(const std::string& APath, TMemoryStream& AOut);
// The same, reading no more than AMaxBytes: a file that holds more when it is opened, or that grows
// past that while it is read, is handed to ARefuse with the size found, before a byte of it (or
// more than AMaxBytes) is read. ARefuse raises the caller's refusal; should it return, EReadError
// "Stream read error" is raised.
bool ReadRegularFile(const std::string& APath, TMemoryStream& AOut, uint64_t AMaxBytes,
                     const std::function<void(uint64_t ASize)>& ARefuse);
// ---- names that differ in letter case only
// Files written on other systems (Windows above all) name their textures and libraries in any
// letter case. A name that does not exist as written is looked for among its folder's entries
// ignoring ASCII letter case, one path component after another; among several matches in one
// folder the first in byte order wins, so the answer does not depend on the folder's listing order.
//
// APath itself when it exists; else the existing path whose components match APath's ignoring
// ASCII letter case ("." and ".." are taken as written); else empty. Whatever kind of file it is.
std::string FindPathIgnoringCase(const std::string& APath);
// APath when it is a regular file; else the path FindPathIgnoringCase gives, when that is a regular
// file; else empty.
std::string ResolveRegularFile(const std::string& APath);

// While one lives on a thread, the folders that thread looks names up in are listed once and their
// listings kept: an import whose model names thousands of files that are missing from a folder of
// thousands lists that folder once, not once a name. Scopes nest (an inner one uses the outer's
// listings). Outside any scope each lookup lists afresh. The listings are those of the moment they
// were made: a scope lasts one import, during which the model's folders are not expected to change.
class TFolderListingScope {
public:
  TFolderListingScope();
  ~TFolderListingScope();
  TFolderListingScope(const TFolderListingScope&) = delete;
  TFolderListingScope& operator=(const TFolderListingScope&) = delete;

  struct TListings; // the lookups' own

private:
  std::unique_ptr<TListings> FListings; // none for a scope inside another
};
// How many folder listings the lookups above have made in this process: what a test counts.
uint64_t FolderListingCount();
// Why APath, which names something, cannot be opened as a regular file: "Not a regular file (a
// named pipe)" (or "a socket", "a device", "a folder"); empty for a regular file and for a path
// that names nothing. Links are followed.
std::string NotRegularFileReason(const std::string& APath);
// Raises EFOpenError "Cannot open file \"<path>\". Not a regular file (a named pipe)" (or the
// other kinds) when APath names something that is no regular file; nothing otherwise.
void RefuseIfNotRegularFile(const std::string& APath);
// Raises EFOpenError "Cannot open file \"<path>\". " followed by the system's reason ("No such
// file or directory") or the kind, as OpenRegularFile would, unless APath names a regular file;
// nothing is opened.
void RequireRegularFile(const std::string& APath);
// Creates AFile anew (never an existing file, never through a dangling link) and removes it at
// once: whether its folder takes new files. An existing AFile fails the probe and stays.
bool ProbeFileCreation(const std::string& AFile);

// What an open file looked like, to tell later without reading it whether it may have changed: a
// file whose identity, size or times differ was replaced or written to.
struct TFileState {
  uint64_t Device = 0, Inode = 0, Size = 0;
  int64_t Modified = 0, Changed = 0; // nanoseconds
  bool operator==(const TFileState&) const = default;
};
// The state of the open file AHandle; false when the system cannot tell.
bool FileStateOf(int AHandle, TFileState& AState);
// The state of the file APath names (links followed); false when there is none or the system
// cannot tell.
bool FileStateOf(const std::string& APath, TFileState& AState);

// The entries of a folder, read with the C library's own calls: std::filesystem's directory_iterator
// ends the program when it finds no memory, even in its error_code form. A folder that cannot be
// read has no entries; memory that is not there raises std::bad_alloc. "." and ".." are passed over.
class TFolderEntries {
public:
  explicit TFolderEntries(const std::string& AFolder);
  ~TFolderEntries();
  TFolderEntries(const TFolderEntries&) = delete;
  TFolderEntries& operator=(const TFolderEntries&) = delete;

  // The next entry's name, or null after the last; valid until the next call.
  const char* Next();
  // Whether the entry Next gave last is a regular file (not a link to one).
  bool IsRegularFile() const;

private:
  void* FFolder = nullptr; // DIR
  const void* FEntry = nullptr; // dirent
};
