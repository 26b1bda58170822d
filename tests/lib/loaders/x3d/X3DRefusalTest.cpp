// What the X3D loaders refuse: files that are no X3D document, compressed files that would inflate
// beyond their bound, and scenes whose USEs would never end. Each refusal leaves the package as it
// was.
#include <filesystem>

#include <gtest/gtest.h>
#include <zlib.h>

#include "X3DTestSupport.h"
#include "common/TestSupport.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/SysUtils.h"

namespace {

using namespace x3dtest;
using qvtest::MessageOf;

class X3DRefusals : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    FreeLoaderRegistry();
    RegisterX3DLoaders();
    FVaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    FPackage = FVaultrix->AddEmptyPackage("models");
  }
  void TearDown() override { FreeLoaderRegistry(); }

  // Imports the bytes as the named file; gives the message it fails with ("" when it loads).
  std::string Import(const std::string& AName, const std::string& ABytes)
  {
    const std::string path = FDir.file(AName);
    pkgtest::WriteFile(path, ABytes);
    return MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedModelDefFromFile(FPackage, path); });
  }

  qvtest::TempDir FDir;
  std::unique_ptr<TQuelmarVaultrix> FVaultrix;
  TQuelmarAssetsPackage* FPackage = nullptr;
};

// Text that parses as XML, or as nothing, but holds no X3D scene is refused, not imported as an
// empty model.
TEST_F(X3DRefusals, WhatIsNoX3DDocumentAddsNothing)
{
  const std::string valid = File("<Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                                 "</IndexedFaceSet></Shape>");
  struct TCase {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const TCase cases[] = {
      {"empty.x3d", "", "not an X3D document: \"empty.x3d\" holds no XML element"},
      {"blanks.x3d", " \n\t ", "not an X3D document: \"blanks.x3d\" holds no XML element"},
      {"nuls.x3d", std::string(100, '\0'), "not an X3D document: \"nuls.x3d\" holds binary data, not XML text"},
      {"nuls-before.x3d", std::string(16, '\0') + valid,
       "not an X3D document: \"nuls-before.x3d\" holds binary data, not XML text"},
      {"page.x3d", "<!DOCTYPE html><html><head><title>x</title></head><body><p>hello</p></body></html>",
       "not an X3D document: the document element of \"page.x3d\" is \"html\""},
      {"no-scene.x3d", "<X3D profile='Immersive'><head/></X3D>", "not an X3D document: \"no-scene.x3d\" has no Scene element"},
      {"lower-scene.x3d", "<X3D><scene><Group/></scene></X3D>",
       "not an X3D document: \"lower-scene.x3d\" has no Scene element"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Import(c.name, c.bytes), c.message);
    EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 0);
  }
  // An empty scene is an empty model, stored like any other.
  EXPECT_EQ(Import("empty-scene.x3d", File("")), "");
  EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 1);
}

// A route that cannot be followed refuses the file by its name, with the route's fixed text.
TEST_F(X3DRefusals, ARouteRefusesTheFileByName)
{
  const std::string scene = "<TimeSensor DEF='T' cycleInterval='2'/><Transform DEF='X'/><ROUTE fromNode='T' toNode='X'/>";
  EXPECT_EQ(Import("clock.x3d", File(scene)),
            "x3d timesensor routing failed - unexpected toNode TQuelmarX3DTransform found in \"clock.x3d\"");
  EXPECT_EQ(Import("lost.x3dvz", Compress(File("<ROUTE fromNode='nobody' toNode='X'/>"), ZWindowZLib)),
            "x3d routing failed - fromNode not found in \"lost.x3dvz\"");
  EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 0);
}

// Deflate data of zeros made of one piece that repeats: a full flush makes each piece independent
// of the ones before, so AMegabytes of zeros cost about a kilobyte each, and the test never has to
// deflate them.
std::string ZeroBomb(size_t AMegabytes, int AWindowBits)
{
  const std::string zeros(size_t(1) << 20, '\0');
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, AWindowBits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto piece = [&](int AFlush) {
    std::string out(zeros.size(), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_NE(deflate(&z, AFlush), Z_STREAM_ERROR);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string bomb = piece(Z_FULL_FLUSH);
  const std::string repeat = piece(Z_FULL_FLUSH);
  deflateEnd(&z);
  bomb.reserve(bomb.size() + repeat.size() * AMegabytes);
  for (size_t i = 1; i < AMegabytes; ++i)
    bomb += repeat;
  return bomb;
}

// A stream that counts what its reader took.
class TCountingStream : public TStringStream {
public:
  using TStringStream::TStringStream;
  int64_t Read(void* ABuffer, int64_t ACount) override
  {
    const int64_t n = TStringStream::Read(ABuffer, ACount);
    Taken += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t Taken = 0;
};

// A megabyte that would inflate to a gigabyte is refused as the inflater passes the bound: only the
// first part of the file is ever read, and the package stays as it was.
TEST_F(X3DRefusals, CompressedFilesInflateWithinTheirBound)
{
  struct TCase {
    const char* name;
    int windowBits;
  };
  for (const TCase c : {TCase{"bomb.x3dz", ZWindowGZip}, TCase{"bomb.x3dvz", ZWindowZLib}}) {
    SCOPED_TRACE(c.name);
    const std::string bomb = ZeroBomb(1024, c.windowBits);
    ASSERT_LT(bomb.size(), size_t(2) << 20);
    const std::string expected =
        Format("compressed X3D file \"%s\" refused - it inflates beyond %d bytes, the most for its %d compressed bytes",
               c.name, int64_t(MinInflateBound), int64_t(bomb.size()));
    EXPECT_EQ(Import(c.name, bomb), expected);
    EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 0);

    std::unique_ptr<TQuelmarLoader> loader;
    if (c.windowBits == ZWindowGZip)
      loader = std::make_unique<TQuelmarLoaderX3DZ>();
    else
      loader = std::make_unique<TQuelmarLoaderX3DVZ>();
    TCountingStream stream(bomb);
    EXPECT_EQ(MessageOf<Exception>([&] { loader->LoadModelDefFromStream(&stream, nullptr, c.name); }), expected);
    // 64 MiB of zeros take about 64 KB of this file; the inflater reads ahead by at most 64 KiB.
    EXPECT_LT(stream.Taken, int64_t(bomb.size() / 4));
  }
  // A real file well within the bound still loads, and its text is the bound's, not the file's.
  const std::string text = File("<Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                                "</IndexedFaceSet></Shape>");
  EXPECT_EQ(Import("small.x3dz", Compress(text, ZWindowGZip)), "");
  EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 1);
}

// USEs that place a node inside itself, or that would multiply without end, end the import with a
// message instead of recursing or filling the memory.
TEST_F(X3DRefusals, UsesThatNeverEndAreRefused)
{
  const std::string triangle = "<Shape><IndexedFaceSet coordIndex='0 1 2'><Coordinate point='0 0 0 1 0 0 0 1 0'/>"
                               "</IndexedFaceSet></Shape>";
  EXPECT_EQ(Import("self.x3d", File("<Group DEF='A'>" + triangle + "<Group USE='A'/></Group>")),
            "X3D node \"A\" is used inside itself");
  // Each level places the one below twice: 2^40 groups from a few lines.
  std::string scene = "<Group DEF='L0'/>";
  for (int level = 1; level <= 40; ++level)
    scene += Format("<Group DEF='L%d'><Group USE='L%d'/><Group USE='L%d'/></Group>", level, level - 1, level - 1);
  EXPECT_EQ(Import("doubling.x3d", File(scene)), "the scene's USE instances place more than 131072 nodes");
  EXPECT_EQ(FPackage->GetGroup(0)->Assets().Count(), 0);
}

} // namespace
