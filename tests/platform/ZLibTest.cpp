#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/ZLib.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include <zlib.h>

namespace {

TBytes SampleData(size_t size)
{
  TBytes data(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly repetitive, a little noise: compresses, but not to nothing.
    data[i] = static_cast<uint8_t>((i % 97 < 80) ? 'a' + (i % 7) : (x >> 24));
  }
  return data;
}

void WriteFile(const std::string& path, const TBytes& data)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TBytes ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

int Python(const std::string& script)
{
  return std::system(("python3 -c '" + script + "'").c_str());
}

} // namespace

TEST(ZLib, Adler32MatchesZlibAtEveryLengthAndSplit)
{
  // Lengths around the vector steps and the 5552-byte runs, bytes that push the sums highest.
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = i % 7 == 0 ? 255 : uint8_t(i * 2654435761u >> 24);
  for (const size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 5551u, 5552u, 5553u, 11104u, 11120u, 20000u}) {
    const uLong expected = adler32(adler32(0, nullptr, 0), data.data(), uInt(length));
    EXPECT_EQ(Adler32(1, data.data(), length), expected) << length;
    const size_t half = length / 3;
    EXPECT_EQ(Adler32(Adler32(1, data.data(), half), data.data() + half, length - half), expected) << length;
  }
  std::vector<uint8_t> full(100000, 255);
  EXPECT_EQ(Adler32(1, full.data(), full.size()), adler32(1, full.data(), uInt(full.size())));
  EXPECT_EQ(Adler32(1, "Wikipedia", 9), 0x11E60398u);
}

TEST(ZLib, Crc32MatchesTheStandardCheckValue)
{
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  // Continuing from a previous result equals one pass.
  EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

// The folded CRC-32 (where the processor multiplies without carries) takes the lanes' road from 256
// bytes on, its one-lane road for the 16-byte rest and zlib's for the last bytes: every length
// around those steps, from every alignment, and continued from any split, equals zlib's crc32.
TEST(ZLib, Crc32MatchesZlibAtEveryLengthOffsetAndSplit)
{
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = i % 11 == 0 ? 255 : uint8_t(i * 2654435761u >> 24);
  const auto zlibCrc = [&](size_t from, size_t length, uLong start = 0) {
    return static_cast<uint32_t>(crc32(start, data.data() + from, uInt(length)));
  };
  for (size_t length = 0; length <= 600; ++length)
    for (size_t offset = 0; offset < 16; offset += length % 5 == 0 ? 1 : 7)
      ASSERT_EQ(Crc32(0, data.data() + offset, length), zlibCrc(offset, length)) << length << " at " << offset;
  for (const size_t length : {4095u, 4096u, 4097u, 65536u, 65551u, 69999u}) {
    EXPECT_EQ(Crc32(0, data.data() + 1, length), zlibCrc(1, length)) << length;
    EXPECT_EQ(Crc32(0x12345678u, data.data(), length), zlibCrc(0, length, 0x12345678u)) << length;
    for (const size_t split : {1u, 63u, 64u, 300u, 4000u}) {
      const uint32_t first = Crc32(0, data.data(), split);
      EXPECT_EQ(Crc32(first, data.data() + split, length - split), zlibCrc(0, length)) << length << " split " << split;
    }
  }
  const std::vector<uint8_t> ones(100000, 255);
  EXPECT_EQ(Crc32(0, ones.data(), ones.size()), static_cast<uint32_t>(crc32(0, ones.data(), uInt(ones.size()))));
}

TEST(ZLib, LevelsRoundTripWithTheirHeaders)
{
  const TBytes data = SampleData(300000);
  struct LevelCase {
    TZCompressionLevel level;
    uint8_t flag; // the second zlib header byte names the level class
  };
  size_t fastestSize = 0, maxSize = 0;
  for (LevelCase c : {LevelCase{zcFastest, 0x01}, LevelCase{zcDefault, 0x9C}, LevelCase{zcMax, 0xDA}}) {
    SCOPED_TRACE(c.level);
    TBytesStream source(data), packed;
    ZCompressStream(source, packed, c.level);
    const TBytes& z = packed.Bytes();
    ASSERT_GT(z.size(), 2u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], c.flag);
    EXPECT_LT(z.size(), data.size());
    (c.level == zcFastest ? fastestSize : maxSize) = z.size();
    packed.SetPosition(0);
    TBytesStream unpacked;
    ZDecompressStream(packed, unpacked);
    EXPECT_EQ(unpacked.Bytes(), data);
  }
  EXPECT_LE(maxSize, fastestSize);
}

TEST(ZLib, AutoDetectsBothWrappersMadeByAnIndependentTool)
{
  qvtest::TempDir dir;
  const TBytes data = SampleData(70000);
  WriteFile(dir.file("plain"), data);
  ASSERT_EQ(Python("import zlib,gzip,sys; d=open(\"" + dir.file("plain") + "\",\"rb\").read(); open(\"" +
                   dir.file("z") + "\",\"wb\").write(zlib.compress(d)); open(\"" + dir.file("gz") +
                   "\",\"wb\").write(gzip.compress(d))"),
            0);
  for (const char* name : {"z", "gz"}) {
    SCOPED_TRACE(name);
    const TBytes packed = ReadFile(dir.file(name));
    EXPECT_EQ(ZDecompressBytes(packed.data(), packed.size()), data);
  }
  // The gzip window accepts only the gzip wrapper.
  const TBytes z = ReadFile(dir.file("z"));
  EXPECT_THROW(ZDecompressBytes(z.data(), z.size(), ZWindowGZip), EZlibError);

  // And the independent tool reads what we write, in all three wrappers.
  const TBytes ours = ZCompressBytes(data.data(), data.size(), zcMax);
  const TBytes oursGz = ZCompressBytes(data.data(), data.size(), zcDefault, ZWindowGZip);
  const TBytes oursRaw = ZCompressBytes(data.data(), data.size(), zcFastest, ZWindowRaw);
  WriteFile(dir.file("ours.z"), ours);
  WriteFile(dir.file("ours.gz"), oursGz);
  WriteFile(dir.file("ours.raw"), oursRaw);
  EXPECT_EQ(Python("import zlib,gzip,sys; d=open(\"" + dir.file("plain") + "\",\"rb\").read(); "
                   "sys.exit(0 if zlib.decompress(open(\"" + dir.file("ours.z") + "\",\"rb\").read())==d and "
                   "gzip.decompress(open(\"" + dir.file("ours.gz") + "\",\"rb\").read())==d and "
                   "zlib.decompress(open(\"" + dir.file("ours.raw") + "\",\"rb\").read(), -15)==d else 1)"),
            0);
}

TEST(ZLib, CorruptAndTruncatedDataRaise)
{
  const TBytes data = SampleData(50000);
  TBytes z = ZCompressBytes(data.data(), data.size());
  TBytes truncated(z.begin(), z.begin() + static_cast<ptrdiff_t>(z.size() / 2));
  try {
    ZDecompressBytes(truncated.data(), truncated.size());
    FAIL() << "truncated data must raise";
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "zlib error: unexpected end of compressed data");
  }
  TBytes badCheck = z;
  badCheck.back() ^= 0x55; // the Adler-32 trailer
  try {
    ZDecompressBytes(badCheck.data(), badCheck.size());
    FAIL() << "a wrong check value must raise";
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "zlib error: incorrect data check");
  }
  const TBytes garbage = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  EXPECT_THROW(ZDecompressBytes(garbage.data(), garbage.size()), EZlibError);
  EXPECT_THROW(ZDecompressBytes(nullptr, 0), EZlibError);
}

TEST(ZLib, DecompressionStreamSeeksAndHonoursItsSourceLimit)
{
  const TBytes data = SampleData(200000);
  TBytes z = ZCompressBytes(data.data(), data.size());
  const size_t zsize = z.size();
  z.insert(z.end(), {'t', 'a', 'i', 'l'});
  TBytesStream source(z);
  TZDecompressionStream s(source, ZWindowZLib, static_cast<int64_t>(zsize));
  EXPECT_EQ(s.Size(), static_cast<int64_t>(data.size())); // by inflating to the end and starting over
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Seek(1000, soBeginning), 1000);
  uint8_t b;
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, data[1000]);
  EXPECT_EQ(s.Seek(10, soBeginning), 10); // backwards: starts over
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, data[10]);
  EXPECT_THROW(s.Seek(-5, soEnd), EZlibError);
  EXPECT_THROW(s.Write("x", 1), EZlibError);
  s.Seek(0, soEnd);
  EXPECT_TRUE(s.Finished());
  EXPECT_LE(source.Position(), static_cast<int64_t>(zsize)); // the limit keeps the tail unread
}

// A few kilobytes that inflate to megabytes are refused as the inflater passes the bound: no more
// than one byte beyond it is ever written, and the message names the input and the bound.
TEST(ZLib, BoundedInflationRefusesABombAsItPassesTheBound)
{
  const TBytes zeros(size_t(16) << 20, 0);
  const TBytes bomb = ZCompressBytes(zeros.data(), zeros.size(), zcMax);
  ASSERT_LT(bomb.size(), size_t(32) << 10);
  constexpr uint64_t Limit = 64 << 10;

  struct Case {
    const char* name;
    std::function<void(TInflateBudget&)> inflate;
  };
  const Case cases[] = {
      {"bytes", [&](TInflateBudget& b) { ZDecompressBytes(bomb.data(), bomb.size(), ZWindowAuto, &b); }},
      {"stream into a stream",
       [&](TInflateBudget& b) {
         TBytesStream in(bomb), out;
         try {
           ZDecompressStream(in, out, ZWindowZLib, &b);
         } catch (...) {
           EXPECT_LE(out.Size(), static_cast<int64_t>(Limit)); // nothing past the bound reached the output
           throw;
         }
       }},
      {"inflater into one large buffer",
       [&](TInflateBudget& b) {
         TInflater inflater(ZWindowZLib, &b);
         TBytes out(size_t(1) << 20);
         inflater.Feed(bomb.data(), bomb.size());
         try {
           inflater.Inflate(out.data(), out.size());
         } catch (...) {
           EXPECT_EQ(inflater.TotalOut(), Limit + 1);
           throw;
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TInflateBudget budget("test bomb", Limit);
    try {
      c.inflate(budget);
      ADD_FAILURE() << "the bomb must be refused";
    } catch (const EInflateBoundError& e) {
      EXPECT_EQ(e.Message(), "test bomb refused - it inflates beyond 65536 bytes");
    }
  }

  // The bound for an input scales with it: 100 times its size, never below the floor.
  EXPECT_EQ(InflateBoundFor(1000), MinInflateBound);
  EXPECT_EQ(InflateBoundFor(1 << 20), uint64_t(100) << 20);
  EXPECT_EQ(InflateBoundFor(UINT64_MAX / 10), UINT64_MAX);
  TInflateBudget scaled = TInflateBudget::ForInput("entry \"a.txt\"", bomb.size(), 4096);
  try {
    ZDecompressBytes(bomb.data(), bomb.size(), ZWindowAuto, &scaled);
    ADD_FAILURE() << "the bomb must be refused";
  } catch (const EInflateBoundError& e) {
    EXPECT_EQ(e.Message(), Format("entry \"a.txt\" refused - it inflates beyond %d bytes, the most for its %d "
                                  "compressed bytes",
                                  static_cast<int64_t>(bomb.size() * 100), static_cast<int64_t>(bomb.size())));
  }
}

// One budget spans every inflation of an input (an FBX file's arrays), output that fills it exactly
// passes, and a stream counts its bytes once however often a seek back makes it inflate them again.
TEST(ZLib, ABudgetIsSharedByAnInputsInflationsAndCountsEachByteOnce)
{
  const TBytes data = SampleData(40000);
  const TBytes z = ZCompressBytes(data.data(), data.size());

  TInflateBudget exact("exact", data.size());
  EXPECT_EQ(ZDecompressBytes(z.data(), z.size(), ZWindowAuto, &exact), data);
  EXPECT_EQ(exact.Left(), 0u);

  TInflateBudget shared("shared", 60000);
  EXPECT_EQ(ZDecompressBytes(z.data(), z.size(), ZWindowAuto, &shared), data);
  EXPECT_THROW(ZDecompressBytes(z.data(), z.size(), ZWindowAuto, &shared), EInflateBoundError);

  TInflateBudget once("once", 50000);
  TBytesStream source(z);
  TZDecompressionStream s(source, ZWindowZLib, -1, &once);
  TBytes first(data.size()), again(data.size());
  ASSERT_EQ(s.Read(first.data(), static_cast<int64_t>(first.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(s.Seek(0, soBeginning), 0);
  ASSERT_EQ(s.Read(again.data(), static_cast<int64_t>(again.size())), static_cast<int64_t>(data.size()));
  EXPECT_EQ(first, data);
  EXPECT_EQ(again, data);
  EXPECT_EQ(once.Used(), data.size());
}

// A budget may draw on a larger one (an archive entry on its archive's): the bytes count in both,
// the first bound passed refuses them in its own words, and an input that declares its size is
// refused by the same rule before anything is inflated.
TEST(ZLib, ABudgetDrawingOnASharedOneIsRefusedByWhicheverBoundPassesFirst)
{
  const TBytes data = SampleData(40000);
  const TBytes z = ZCompressBytes(data.data(), data.size());

  TInflateBudget whole("the whole input", 70000);
  TInflateBudget first("part one", 50000, 0, &whole), second("part two", 50000, 0, &whole);
  EXPECT_EQ(ZDecompressBytes(z.data(), z.size(), ZWindowAuto, &first), data);
  EXPECT_EQ(whole.Used(), data.size());
  EXPECT_EQ(second.Left(), 30000u); // what the whole input has left
  const uint64_t before = InflatedByteCount();
  try {
    ZDecompressBytes(z.data(), z.size(), ZWindowAuto, &second);
    ADD_FAILURE() << "the shared bound must refuse the second part";
  } catch (const EInflateBoundError& e) {
    EXPECT_EQ(e.Message(), "the whole input refused - it inflates beyond 70000 bytes");
  }
  // The inflater stopped one byte past what was left.
  EXPECT_EQ(InflatedByteCount() - before, 30001u);

  TInflateBudget roomy("roomy", 1 << 20);
  TInflateBudget tight("tight part", 1000, 400, &roomy);
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { tight.Check(1001); }),
            "tight part refused - it inflates beyond 1000 bytes, the most for its 400 compressed bytes");
  tight.Check(1000);
  EXPECT_EQ(tight.Used(), 0u); // checking counts nothing
  EXPECT_EQ(qvtest::MessageOf<EInflateBoundError>([&] { TInflateBudget("big part", 2 << 20, 0, &roomy).Check(1500000); }),
            "roomy refused - it inflates beyond 1048576 bytes");
}
