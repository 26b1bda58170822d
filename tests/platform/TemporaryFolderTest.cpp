// A temporary folder of one's own: made below $TMPDIR (else /tmp) on first use, for its owner only,
// never shared with another, and removed with its content when it goes, or by the next job when a
// kill left it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/TemporaryFolder.h"

TEST(TemporaryFolder, MadeOnFirstUseUniqueAndRemovedWithItsContent)
{
  qvtest::TempDir base;
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", base.path().c_str(), 1);
  std::string first;
  {
    TTemporaryFolder a("job-");
    TTemporaryFolder b("job-");
    EXPECT_FALSE(a.Exists());
    EXPECT_TRUE(std::filesystem::is_empty(base.path()));
    first = a.Path();
    EXPECT_EQ(first, a.Path());
    EXPECT_EQ(first.rfind(base.path().string() + "/job-", 0), 0u);
    EXPECT_EQ(first.back(), '/');
    EXPECT_NE(b.Path(), first);
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::filesystem::create_directory(first + "inner");
    std::ofstream(first + "inner/picture.png") << "x";
  }
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));

  // A $TMPDIR that names no folder: the system's own temporary folder serves. (A prefix of the
  // tests' own there: making the folder clears stale ones of its prefix.)
  setenv("TMPDIR", (base.path() / "missing").c_str(), 1);
  TTemporaryFolder c("qvtest-job-");
  EXPECT_EQ(c.Path().rfind("/tmp/qvtest-job-", 0), 0u) << c.Path();
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}

// A folder that a job killed before it could remove it left behind goes when the next folder of
// its prefix is made; a folder in use (locked by its live object) stays, and so do other names, a
// link of the naming (and the folder it names), a file of the naming and another user's folder.
TEST(TemporaryFolder, AFolderAKilledJobLeftGoesWithTheNextOne)
{
  qvtest::TempDir base;
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", base.path().c_str(), 1);
  namespace fs = std::filesystem;
  auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(base.path()))
      found.insert(entry.path().filename().string());
    return found;
  };

  const pid_t child = fork();
  if (child == 0) {
    TTemporaryFolder job("job-");
    std::ofstream(job.Path() + "picture.png") << "x";
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::set<std::string> left = names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->rfind("job-", 0), 0u);

  TTemporaryFolder live("job-");
  const std::string inUse = fs::path(live.Path()).parent_path().filename().string();
  std::ofstream(live.Path() + "picture.png") << "x";
  const fs::path elsewhere = base.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream((elsewhere / "keep.txt").string()) << "keep me";
  fs::create_directory_symlink(elsewhere, base.path() / "job-linked");
  for (const char* name : {"job-abc", "job-abcdefg", "job-abc.de", "jobs-abcdef", "JOB-abcdef"})
    fs::create_directory(base.path() / name);
  std::ofstream((base.path() / "job-afile1").string()) << "keep me";
  std::set<std::string> kept = {inUse,     "elsewhere",   "job-linked",  "job-abc",   "job-abcdefg",
                                "job-abc.de", "jobs-abcdef", "JOB-abcdef", "job-afile1"};
  if (geteuid() == 0) {
    // As root the test can make a folder of another user's.
    fs::create_directory(base.path() / "job-nobody");
    ASSERT_EQ(chown((base.path() / "job-nobody").c_str(), 65534, 65534), 0);
    kept.insert("job-nobody");
  }
  {
    TTemporaryFolder next("job-");
    const std::string made = fs::path(next.Path()).parent_path().filename().string();
    std::set<std::string> expected = kept;
    expected.insert(made);
    EXPECT_EQ(names(), expected);
  }
  EXPECT_EQ(names(), kept);
  EXPECT_TRUE(fs::exists(live.Path() + "picture.png"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}
