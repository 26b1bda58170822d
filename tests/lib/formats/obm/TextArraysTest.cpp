// Number and word lists of the text-based model readers, and the lookup of referenced files.
#include <bit>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Exceptions.h"

namespace {

std::vector<uint32_t> Bits(const std::vector<float>& AValues)
{
  std::vector<uint32_t> bits;
  for (float f : AValues)
    bits.push_back(std::bit_cast<uint32_t>(f));
  return bits;
}

struct SingleCase {
  std::string Text;
  std::vector<float> Expected;
};

TEST(ParseSingleArrayTest, Table)
{
  const SingleCase cases[] = {
      {"1 2\t3\r\n4", {1, 2, 3, 4}},
      {"  ", {}},
      {"", {}},
      {"1 x 2", {1, 0, 2}},
      {"1e3 -2.5E-1", {1000, -0.25f}},
      {"1,5 2.5", {1.5f, 2.5f}},   // each token uses the last separator scanned up to its end
      {"2.5 1,5 7", {2.5f, 1.5f, 7}},
      {"+3 .5 5. 007", {3, 0.5f, 5, 7}},
      {"\x01" "8\x1f" "9\x7f", {8, 0}}, // codes 1..32 separate; 127 belongs to its token
      {"1e 1e+ e5 . - 1.2.3 --1 1,000.5 0x10 inf NaN 1E+2", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}},
      {std::string("1\0" "2", 3), {0}}, // a NUL is part of its token
      {"0.1 16777217", {0.1f, 16777216.0f}}, // correctly rounded to Single
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bits(ParseSingleArray(c.Text)), Bits(c.Expected)) << '"' << c.Text << '"';
}

TEST(ParseSingleArrayTest, NanTokensHaveThePlatformBitPatterns)
{
  EXPECT_EQ(Bits(ParseSingleArray("nan -nan")), (std::vector<uint32_t>{0xFFC00000u, 0x7FC00000u}));
}

TEST(ParseSingleArrayTest, ValuesBeyondTheSingleRange)
{
  const std::vector<float> v = ParseSingleArray("1e39 -1e39 1e-50 1e400 -1e-400 1e-40");
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0], INFINITY);
  EXPECT_EQ(v[1], -INFINITY);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], INFINITY);
  EXPECT_EQ(v[4], 0.0f);
  EXPECT_TRUE(std::signbit(v[4]));
  EXPECT_EQ(v[5], 1e-40f); // a subnormal stays
}

TEST(ParseSingleArrayTest, LongCommaTokenIsConverted)
{
  const std::string token = "0," + std::string(100, '1');
  const std::vector<float> v = ParseSingleArray(token);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_FLOAT_EQ(v[0], 0.11111111f);
}

TEST(ParseStringArrayTest, WordsBetweenWhiteSpaceRuns)
{
  EXPECT_EQ(ParseStringArray("a  b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ParseStringArray("\tmtllib  lib one.mtl\r\n"), (std::vector<std::string>{"mtllib", "lib", "one.mtl"}));
  EXPECT_TRUE(ParseStringArray(" \n ").empty());
}

TEST(ParseIntegerArrayTest, DecimalAndHexAndFailure)
{
  EXPECT_EQ(ParseIntegerArray("1 -2 3"), (std::vector<int32_t>{1, -2, 3}));
  EXPECT_EQ(ParseIntegerArray("$10 0x10 x10 0X1f\t+4"), (std::vector<int32_t>{16, 16, 16, 31, 4}));
  EXPECT_TRUE(ParseIntegerArray("").empty());
  EXPECT_THROW(ParseIntegerArray("1 x"), EConvertError);
  EXPECT_THROW(ParseIntegerArray("1.5"), EConvertError);
}

class ResolveFilePathTest : public ::testing::Test {
protected:
  void Touch(const std::string& ARelative)
  {
    const std::filesystem::path p = FDir.path() / ARelative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::string Base() const { return FDir.path().string() + "/"; }

  qvtest::TempDir FDir;
};

TEST_F(ResolveFilePathTest, PathInBaseFolderWithBackslashes)
{
  Touch("textures/wood.png");
  std::string path = "textures\\wood.png";
  EXPECT_TRUE(ResolveFilePath(Base(), path));
  EXPECT_EQ(path, Base() + "textures/wood.png");
}

TEST_F(ResolveFilePathTest, FullPathBeforeBareName)
{
  Touch("textures/wood.png");
  Touch("wood.png");
  std::string path = "textures/wood.png";
  EXPECT_TRUE(ResolveFilePath(Base(), path));
  EXPECT_EQ(path, Base() + "textures/wood.png");
}

TEST_F(ResolveFilePathTest, BareNameInBaseFolder)
{
  Touch("wood.png");
  std::string path = "C:\\work\\maps\\wood.png";
  EXPECT_TRUE(ResolveFilePath(Base(), path));
  EXPECT_EQ(path, Base() + "wood.png");
}

TEST_F(ResolveFilePathTest, ExistingPathAsGivenComesFirst)
{
  Touch("a/wood.png");
  Touch("b/wood.png");
  std::string path = (FDir.path() / "a/wood.png").string();
  EXPECT_TRUE(ResolveFilePath(Base() + "b/", path));
  EXPECT_EQ(path, (FDir.path() / "a/wood.png").string());
}

TEST_F(ResolveFilePathTest, LetterCaseOfWindowsNamesIsIgnoredWhenNoExactMatch)
{
  Touch("Maps/Wood.PNG");
  std::string path = "maps\\WOOD.png";
  EXPECT_TRUE(ResolveFilePath(Base(), path));
  EXPECT_EQ(path, Base() + "Maps/Wood.PNG");
}

TEST_F(ResolveFilePathTest, MissingFileGivesNormalisedPath)
{
  std::string path = "textures\\none.png";
  EXPECT_FALSE(ResolveFilePath(Base(), path));
  EXPECT_EQ(path, "textures/none.png");
  Touch("folder/x");
  path = "folder"; // a folder is no file
  EXPECT_FALSE(ResolveFilePath(Base(), path));
}

// Files a model names are found beside it only, in any letter case; a name that answers with
// something other than a file (here a folder, spelt in another case or not) is refused as what it
// is, unless another name given for the same file finds one.
TEST_F(ResolveFilePathTest, ModelFilesResolveBesideTheModelAndWhatIsNoFileIsRefused)
{
  Touch("Maps/Wood.PNG");
  Touch("lib.mtl");
  std::filesystem::create_directories(FDir.path() / "Stone.png");
  std::filesystem::create_directories(FDir.path() / "lib");
  EXPECT_EQ(ResolveModelFile(Base(), "maps\\wood.png"), Base() + "Maps/Wood.PNG");
  EXPECT_EQ(ResolveModelFile(Base(), "C:\\elsewhere\\lib.mtl"), Base() + "lib.mtl");
  EXPECT_EQ(ResolveModelFile(Base(), "../lib.mtl"), Base() + "lib.mtl");
  EXPECT_EQ(ResolveModelFile(Base(), "none.png"), "");
  // A name holding a NUL names no file, not the file named by what stands before it.
  EXPECT_EQ(ResolveModelFile(Base(), std::string("lib.mtl\0x", 9)), "");
  EXPECT_EQ(ResolveModelFile(Base(), std::string("lib.mtl\0\\", 9)), "");
  for (const char* name : {"Stone.png", "STONE.PNG", "textures/stone.png"})
    EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { ResolveModelFile(Base(), name); }),
              "Cannot open file \"" + Base() + "Stone.png\". Not a regular file (a folder)")
        << name;
  EXPECT_EQ(ResolveModelFile(Base(), std::vector<std::string>{"lib", "lib.mtl"}), Base() + "lib.mtl");
  EXPECT_EQ(qvtest::MessageOf<EFOpenError>([&] { ResolveModelFile(Base(), "lib"); }),
            "Cannot open file \"" + Base() + "lib\". Not a regular file (a folder)");
}

} // namespace
