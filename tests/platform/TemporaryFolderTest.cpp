// A temporary folder of one's own: made below $TMPDIR (else /tmp) on first use, for its owner only,
// never shared with another, and removed with its content when it goes.
#include <sys/stat.h>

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

  // A $TMPDIR that names no folder: the system's own temporary folder serves.
  setenv("TMPDIR", (base.path() / "missing").c_str(), 1);
  TTemporaryFolder c("job-");
  EXPECT_EQ(c.Path().rfind("/tmp/job-", 0), 0u) << c.Path();
  if (saved.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", saved.c_str(), 1);
}
