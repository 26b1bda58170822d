#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/IOUtils.h"

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

void WriteFile(const std::string& APath, const std::string& AText)
{
  std::ofstream out(APath, std::ios::binary);
  out << AText;
}

} // namespace

// A file of several read chunks arrives whole and positioned at its start; what is no regular
// file (a pipe, which would block, a device, a folder, nothing) is refused without touching the
// stream.
TEST(IOUtils, ReadRegularFileReadsOnlyRegularFiles)
{
  qvtest::TempDir dir;
  std::string text;
  for (int i = 0; text.size() < 300000; ++i)
    text += std::to_string(i) + ",";
  WriteFile(dir.file("big.txt"), text);
  TMemoryStream data;
  ASSERT_TRUE(ReadRegularFile(dir.file("big.txt"), data));
  EXPECT_EQ(data.Position(), 0);
  EXPECT_EQ(std::string(data.Memory(), data.Memory() + data.Size()), text);

  WriteFile(dir.file("empty"), "");
  ASSERT_TRUE(ReadRegularFile(dir.file("empty"), data));
  EXPECT_EQ(data.Size(), 0);

  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  data.WriteBuffer("kept", 4);
  for (const std::string& path : {pipe, std::string("/dev/zero"), dir.path().string(), dir.file("missing")}) {
    EXPECT_FALSE(ReadRegularFile(path, data)) << path;
    EXPECT_EQ(data.Size(), 4) << path;
  }
}

TEST(IOUtils, ResolveRegularFileIgnoresCaseOnlyWhenTheNameIsMissing)
{
  qvtest::TempDir dir;
  WriteFile(dir.file("Texture.PNG"), "x");
  EXPECT_EQ(ResolveRegularFile(dir.file("Texture.PNG")), dir.file("Texture.PNG"));
  EXPECT_EQ(ResolveRegularFile(dir.file("texture.png")), dir.file("Texture.PNG"));
  EXPECT_EQ(ResolveRegularFile(dir.file("other.png")), "");
  EXPECT_EQ(ResolveRegularFile(""), "");
}

TEST(IOUtils, ProbeFileCreationLeavesNothingAndNeverTouchesAnExistingFile)
{
  qvtest::TempDir dir;
  EXPECT_TRUE(ProbeFileCreation(dir.file("probe.tmp")));
  EXPECT_FALSE(IsRegularFile(dir.file("probe.tmp")));
  WriteFile(dir.file("probe.tmp"), "mine");
  EXPECT_FALSE(ProbeFileCreation(dir.file("probe.tmp")));
  TMemoryStream data;
  ASSERT_TRUE(ReadRegularFile(dir.file("probe.tmp"), data));
  EXPECT_EQ(std::string(data.Memory(), data.Memory() + data.Size()), "mine");
  EXPECT_FALSE(ProbeFileCreation(dir.file("no/such/folder/probe.tmp")));
}
