#pragma once
// A folder of one's own below the system's temporary folder, for files that live only while one
// job runs: made on first use, removed with everything in it when the object goes.
//
// A job killed before it could remove its folder leaves it behind. So that such a folder is told
// from one in use, a folder is locked (flock) while its object lives, and making one first removes
// the folders of the same prefix that the user owns and no job holds locked: the prefix must be
// the job's own.
#include <string>
#include <utility>

class TTemporaryFolder {
public:
  // APrefix begins the folder's name; six random characters follow.
  explicit TTemporaryFolder(std::string APrefix) : FPrefix(std::move(APrefix)) {}
  ~TTemporaryFolder();
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

  // The folder with a trailing '/'. The first call makes it below $TMPDIR (else /tmp), readable by
  // its owner only and never an existing one, so two jobs, or two runs, never share a folder.
  // Raises EInOutError "cannot create temporary folder <path>: <reason>".
  const std::string& Path();
  bool Exists() const { return !FPath.empty(); }

private:
  std::string FPrefix;
  std::string FPath;
  int FLock = -1; // the descriptor that holds the folder's lock
};
