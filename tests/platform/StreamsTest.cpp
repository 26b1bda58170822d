/*
 * Checks the memory, string and file streams, and the binary and text readers and writers on top
 * of them, by writing known bytes and comparing what comes back, the position and the exact error
 * texts. The buffered file stream is also driven step by step beside a memory stream that serves
 * as its model, so the memory stream tests underpin that one. Text reading runs over whole streams
 * and over one that yields a byte at a time, which must give the same lines. Files live in
 * temporary directories, and a writing stream is often closed by its scope before the file is
 * opened again.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace {

// A plain literal converts to a view that ends at its first zero byte, so data with zeros inside
// has to come as a std::string built with its length.
TBytes BytesOf(std::string_view text) { return TBytes(text.begin(), text.end()); }

// Reads through the standard library and not through the streams under test, so it shows what is
// really in the file. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hands out at most one byte per Read, so that every chunk boundary of a reader is crossed.
class TTrickleStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  // A short read is allowed by the contract of Read, so a reader has to keep asking until it has
  // enough. A count of 0 stays 0.
  int64_t Read(void* buffer, int64_t count) override { return TBytesStream::Read(buffer, std::min<int64_t>(count, 1)); }
};

} // namespace

TEST(MemoryStream, ReadWriteSeekAndThePositionPastTheEnd)
{
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  // The offset counts from the end: 5 - 2 = 3. Two bytes are left there, so the read of 8 returns
  // 2 and does not raise.
  EXPECT_EQ(s.Seek(-2, soEnd), 3);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");

  // Past the end a read transfers nothing; a write there fills the gap with zeros.
  s.SetPosition(9);
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Position(), 9);
  s.WriteBuffer("!", 1);
  ASSERT_EQ(s.Size(), 10);
  // Writing at position 9 makes the size 10: five letters, four zeros and the mark. The length is
  // given because the text has zeros inside.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 10), std::string("hello\0\0\0\0!", 10));

  // Shrinking pulls the position back from 10 to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(0);
  try {
    // Two bytes remain and three are asked for. Read would return 2, whereas ReadBuffer raises
    // unless it gets them all.
    s.ReadBuffer(buf, 3);
    FAIL() << "ReadBuffer past the end must raise";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, CopyFromInChunksAndWholeSource)
{
  // 2.5 MiB crosses the 1 MiB copy chunk twice.
  TBytes data(2621440 + 7);
  // i * 31 repeats every 256 bytes; i >> 12 shifts that pattern by one every 4096 bytes, so
  // neighbouring blocks of that size differ.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  TBytesStream source(data);
  source.SetPosition(100);
  TMemoryStream dest;
  // The source stands at 100, but a count of 0 rewinds it first, so the full size is copied and
  // not 100 bytes less.
  EXPECT_EQ(dest.CopyFrom(source, 0), static_cast<int64_t>(data.size())); // 0: the whole source from its start
  ASSERT_EQ(dest.Size(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dest.Memory()));

  source.SetPosition(10);
  TMemoryStream part;
  // A count other than 0 copies from the current position, here bytes 10 to 14.
  part.CopyFrom(source, 5);
  EXPECT_TRUE(std::equal(data.begin() + 10, data.begin() + 15, part.Memory()));

  source.SetPosition(static_cast<int64_t>(data.size()) - 3);
  // Three bytes are left and four are wanted. A copy with a count must be complete or it raises.
  EXPECT_THROW(part.CopyFrom(source, 4), EReadError);
}

TEST(MemoryStream, BytesStringAndFileRoundTrip)
{
  TBytesStream b(BytesOf("abc"));
  b.Seek(0, soEnd);
  b.WriteBuffer("de", 2);
  EXPECT_EQ(b.Bytes(), BytesOf("abcde"));
  // TakeBytes hands the content over and leaves the stream empty, while Bytes leaves it in place.
  EXPECT_EQ(b.TakeBytes(), BytesOf("abcde"));
  EXPECT_EQ(b.Size(), 0);

  TStringStream s("grüße");
  // Sizes and counts are in UTF-8 bytes, not characters: ü and ß take two each, which makes 7.
  // Reading three bytes therefore cuts ü after its first byte.
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.ReadString(3), "gr\xC3");
  // The read left the position at 3, where a write would overwrite the rest of the text.
  s.Seek(0, soEnd);
  s.WriteString(" x");
  EXPECT_EQ(s.DataString(), "grüße x");

  qvtest::TempDir dir;
  const std::string path = dir.file("m.bin");
  // The position is at the end here, yet the whole content is saved.
  s.SaveToFile(path);
  EXPECT_EQ(ReadAll(path), "grüße x");
  TMemoryStream loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Position(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.Memory()), loaded.Size()), "grüße x");
}

TEST(FileStream, ModesAndErrors)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("f.dat");
  {
    // The scope closes the file before the next block opens it again.
    TFileStream f(path, fmCreate);
    f.WriteBuffer("0123456789", 10);
    EXPECT_EQ(f.Size(), 10);
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 4);
  }
  {
    // Opening for reading and writing keeps the four bytes left by SetSize, and the write at the
    // end extends them to six.
    TFileStream f(path, fmOpenReadWrite | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 4);
    f.Seek(0, soEnd);
    f.WriteBuffer("xy", 2);
    f.SetPosition(0);
    // ReadBytes returns what there is, six bytes of the hundred asked for, and does not raise.
    EXPECT_EQ(f.ReadBytes(100), BytesOf("0123xy"));
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    // The refusal comes from the write call itself and is not put off until the stream is closed.
    EXPECT_THROW(f.WriteBuffer("z", 1), EWriteError);
  }
  try {
    TFileStream f(dir.file("missing.dat"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // The message ends with the system's text for the error, so this comparison depends on the
    // platform's wording.
    EXPECT_EQ(e.Message(), "Cannot open file \"" + dir.file("missing.dat") + "\". No such file or directory");
  }
  try {
    // With fmExclusive an existing file is an error and is not overwritten.
    TFileStream f(path, fmCreate | fmExclusive);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + path + "\". File exists");
  }
  // POSIX lets a directory be opened for reading, so a plain successful open is not enough to
  // accept a path.
  EXPECT_THROW(TFileStream(dir.path().string(), fmOpenRead), EFOpenError);
  // Creating a file does not create the directories missing above it.
  EXPECT_THROW(TFileStream(dir.file("no/such/dir.dat"), fmCreate), EFCreateError);
}

// The buffered file stream against a memory stream under the same random mix of reads of every
// size (past the buffer and past the end), seeks from all three origins (inside and outside the
// buffered bytes, past the end), writes over bytes just buffered and beyond the end, and size
// changes, on a file several buffers long. Every read must return what the memory stream returns.
TEST(FileStream, BufferedReadsAgreeWithAMemoryStreamUnderMixedOperations)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("mixed.dat");
  // The fixed seed makes a failing step come up again on the next run with the same standard
  // library.
  std::mt19937 rng(4242);
  // Two and a half buffers, so the data does not end on a buffer's edge.
  TBytes start(5 * static_cast<size_t>(TFileStream::BufferSize) / 2);
  for (uint8_t& b : start)
    b = static_cast<uint8_t>(rng());
  TMemoryStream model;
  model.WriteBuffer(start);
  {
    TFileStream out(path, fmCreate);
    out.WriteBuffer(start);
  }
  TFileStream file(path, fmOpenReadWrite);
  model.SetPosition(0);
  // Both bounds are included.
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (int step = 0; step < 3000; ++step) {
    const int64_t size = model.Size();
    // Of ten draws, four read, two seek, one steps back a little, two write and one changes the
    // size.
    switch (pick(0, 9)) {
    case 0: case 1: case 2: case 3: {
      // About a quarter of the reads may span up to three buffers; the others stay within 64 bytes
      // and are mostly served from buffered data.
      const int64_t count = pick(0, 3) == 0 ? pick(0, 3 * TFileStream::BufferSize) : pick(0, 64);
      TBytes a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
      const int64_t got = file.Read(a.data(), count);
      ASSERT_EQ(got, model.Read(b.data(), count)) << "step " << step;
      // Just the bytes reported as read are compared; the rest of both arrays was not filled by
      // the streams.
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin())) << "step " << step;
      break;
    }
    case 4: case 5: {
      const TSeekOrigin origin = static_cast<TSeekOrigin>(pick(0, 2));
      const int64_t here = model.Position();
      const int64_t target = pick(0, size + 100);
      // The target is absolute and the offset is worked out for the chosen origin, so no seek goes
      // before the start. With size 1000, position 300 and target 250, the offset is 250, -50 or
      // -750.
      const int64_t offset = origin == soBeginning ? target : origin == soCurrent ? target - here : target - size;
      ASSERT_EQ(file.Seek(offset, origin), model.Seek(offset, origin)) << "step " << step;
      break;
    }
    case 6: {
      // Small steps back and forth, as a reader peeking a byte does.
      const int64_t back = -std::min<int64_t>(model.Position(), pick(0, 8));
      ASSERT_EQ(file.Seek(back, soCurrent), model.Seek(back, soCurrent));
      break;
    }
    case 7: case 8: {
      TBytes data(static_cast<size_t>(pick(1, 300)));
      for (uint8_t& b : data)
        b = static_cast<uint8_t>(rng());
      // The position may lie past the end after a seek or a shrink, so some of these writes also
      // have to fill a gap with zeros.
      ASSERT_EQ(file.Write(data.data(), static_cast<int64_t>(data.size())),
                model.Write(data.data(), static_cast<int64_t>(data.size())));
      break;
    }
    default: {
      const int64_t newSize = pick(size / 2, size + 1000);
      // SetSize moves the position to the new size, so the old one is kept and put back in both
      // streams. After a shrink it may lie past the end, which the following steps then start
      // from.
      const int64_t here = model.Position();
      file.SetSize(newSize);
      model.SetSize(newSize);
      EXPECT_EQ(file.Position(), newSize);
      file.SetPosition(here);
      model.SetPosition(here);
      break;
    }
    }
    // Checked after every step, and fatal, because once the two streams differ later steps say
    // nothing more.
    ASSERT_EQ(file.Position(), model.Position()) << "step " << step;
    ASSERT_EQ(file.Size(), model.Size()) << "step " << step;
  }
  // What the file holds in the end is what the memory stream holds.
  file.SetPosition(0);
  EXPECT_EQ(file.ReadBytes(file.Size()), TBytes(model.Memory(), model.Memory() + model.Size()));
  // The file stream is still open here, so its writes must already have reached the file and not
  // be waiting in its buffer.
  EXPECT_EQ(ReadAll(path), std::string(model.Memory(), model.Memory() + model.Size()));
}

// Values of every width read through the binary reader from a file, many of them across the
// buffer's edges, with peeks in between; then a short value at the end raises.
TEST(FileStream, BinaryReaderAcrossBufferEdges)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("values.bin");
  constexpr int Count = 40000;
  {
    TBytesStream out;
    TBinaryWriter w(out);
    // A record below is 2 + 4 + 8 + 4 + 8 = 26 bytes, and its parts have even sizes, so the odd
    // start lasts. A buffer edge at an even offset therefore falls inside a value and not between
    // two.
    w.Write(uint8_t{7}); // every later value starts at an odd offset
    for (int i = 0; i < Count; ++i) {
      w.Write(static_cast<int16_t>(-i));
      // The unsigned product wraps modulo 2^32 and gives values with varied bytes.
      w.Write(static_cast<uint32_t>(i * 2654435761u));
      w.Write(static_cast<double>(i) / 3);
      w.Write(static_cast<float>(i) * 0.5f);
      w.Write(static_cast<int64_t>(i) << 33);
    }
    for (int i = 0; i < 3 * Count; ++i) // an array longer than the buffer
      w.Write(static_cast<float>(i) - 0.5f);
    // Two bytes are left over at the end, too few for the 4-byte reads that must fail.
    w.Write(uint8_t{1});
    w.Write(uint8_t{2});
    out.SaveToFile(path);
  }
  TFileStream in(path, fmOpenRead);
  TBinaryReader r(in);
  ASSERT_EQ(r.ReadByte(), 7);
  for (int i = 0; i < Count; ++i) {
    ASSERT_EQ(r.ReadInt16(), static_cast<int16_t>(-i));
    if (i % 97 == 0) {
      // Values are stored low byte first, so the next byte is the low one of the coming number.
      // The read that follows must still return the whole number, which shows that the peek took
      // nothing.
      ASSERT_EQ(r.PeekChar(), static_cast<int>(static_cast<uint32_t>(i * 2654435761u) & 0xFF));
    }
    ASSERT_EQ(r.ReadUInt32(), static_cast<uint32_t>(i * 2654435761u));
    ASSERT_EQ(r.ReadDouble(), static_cast<double>(i) / 3);
    ASSERT_EQ(r.ReadSingle(), static_cast<float>(i) * 0.5f);
    ASSERT_EQ(r.ReadInt64(), static_cast<int64_t>(i) << 33);
  }
  // One byte and 40000 records of 26 make 1040001. The position counts what the reader consumed,
  // not how far the buffer has read ahead.
  EXPECT_EQ(in.Position(), 1 + Count * 26);
  // Arrays: a few values out of the buffer, then the long rest straight from the file.
  std::vector<float> values(3 * Count);
  r.ReadArray(values.data(), 3);
  r.ReadArray(values.data() + 3, values.size() - 3);
  for (int i = 0; i < 3 * Count; ++i)
    ASSERT_EQ(values[static_cast<size_t>(i)], static_cast<float>(i) - 0.5f) << i;
  EXPECT_EQ(qvtest::MessageOf<EReadError>([&] { r.ReadUInt32(); }), "Stream read error");
  int16_t tail[2];
  // Places the stream explicitly, so the check does not depend on where the failed read left it.
  // The array needs four bytes and two are there.
  in.Seek(-2, soEnd);
  EXPECT_EQ(qvtest::MessageOf<EReadError>([&] { r.ReadArray(tail, 2); }), "Stream read error");
}

TEST(FileStream, SeekingBeforeTheStartRaisesAndKeepsThePosition)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("s.dat");
  TFileStream f(path, fmCreate);
  f.WriteBuffer("abcdef", 6);
  f.SetPosition(2);
  // From 2, three back would be -1; from the end of six bytes, seven back is -1 too. Both raise
  // and the position stays at 2.
  EXPECT_EQ(qvtest::MessageOf<EStreamError>([&] { f.Seek(-3, soCurrent); }), "Stream seek error: Invalid argument");
  EXPECT_EQ(qvtest::MessageOf<EStreamError>([&] { f.Seek(-7, soEnd); }), "Stream seek error: Invalid argument");
  EXPECT_EQ(f.Position(), 2);
  EXPECT_EQ(f.Seek(10, soEnd), 16); // past the end is allowed; reading there gives nothing
  char c;
  EXPECT_EQ(f.Read(&c, 1), 0);
}

TEST(BinaryReaderWriter, LittleEndianLayout)
{
  TBytesStream s;
  TBinaryWriter w(s);
  w.Write(uint8_t{0xAB});
  w.Write(int16_t{-2});
  w.Write(uint32_t{0x01020304});
  w.Write(int64_t{-1});
  w.Write(1.5f);
  w.Write(-2.25);
  w.Write(true);
  w.Write("hi"); // a literal is text, not a Boolean
  // The length goes before the text in groups of seven bits, low group first, with the high bit
  // set while more follow: 200 = 72 + 128, which gives 0xC8 0x01.
  w.Write(std::string(200, 'x'));
  const TBytes& b = s.Bytes();
  // By value: one byte, two, four, eight, the single 1.5, the double -2.25, the Boolean, then a
  // length byte with "hi" and the two length bytes of the long text.
  const TBytes head = {0xAB, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0, 0x01,
                       0x02, 'h',  'i',  0xC8, 0x01};
  ASSERT_GE(b.size(), head.size());
  EXPECT_EQ(TBytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(head.size())), head);
  EXPECT_EQ(b.size(), head.size() + 200);

  s.SetPosition(0);
  TBinaryReader r(s);
  EXPECT_EQ(r.PeekChar(), 0xAB);
  EXPECT_EQ(r.ReadByte(), 0xAB);
  EXPECT_EQ(r.ReadInt16(), -2);
  EXPECT_EQ(r.ReadUInt32(), 0x01020304u);
  EXPECT_EQ(r.ReadInt64(), -1);
  EXPECT_EQ(r.ReadSingle(), 1.5f);
  EXPECT_EQ(r.ReadDouble(), -2.25);
  EXPECT_TRUE(r.ReadBoolean());
  EXPECT_EQ(r.ReadString(), "hi");
  EXPECT_EQ(r.ReadString(), std::string(200, 'x'));
  // At the end PeekChar answers -1, while a read of a value raises.
  EXPECT_EQ(r.PeekChar(), -1);
  EXPECT_THROW(r.ReadInt32(), EReadError);

  // A length prefix larger than the rest of the stream is a read error, not an allocation.
  TBytesStream bad(TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'a'});
  TBinaryReader br(bad);
  // The five prefix bytes decode to 2147483647, but one byte follows them.
  EXPECT_THROW(br.ReadString(), EReadError);
}

// The bytes are a std::string so that they can hold zeros; encoding is what the reader must report
// once it has read them, whatever it was given at the start.
struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
  TTextEncoding encoding;
};

TEST(StreamReader, LineEndsAndByteOrderMarks)
{
  // An end of line closes a line and does not open another, so "a\n" is one line, and LF, CR LF,
  // CR make three empty ones. Unpaired surrogates and a left-over byte become the replacement
  // character U+FFFD. In the last case the literal is split because the letter a would otherwise
  // be taken as a further digit of the hex escape.
  const std::vector<LineCase> cases = {
      {"mixed ends", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, TTextEncoding::Utf8},
      {"trailing LF", "a\n", {"a"}, TTextEncoding::Utf8},
      {"empty", "", {}, TTextEncoding::Utf8},
      {"empty lines", "\n\r\n\r", {"", "", ""}, TTextEncoding::Utf8},
      {"CR CR LF", "x\r\r\ny", {"x", "", "y"}, TTextEncoding::Utf8},
      {"UTF-8 mark", "\xEF\xBB\xBFh\xC3\xA9\r\nz", {"h\xC3\xA9", "z"}, TTextEncoding::Utf8},
      {"no mark is UTF-8", "h\xC3\xA9", {"h\xC3\xA9"}, TTextEncoding::Utf8},
      {"UTF-16 LE", std::string("\xFF\xFEh\0\xE9\0\r\0\n\0z\0", 12), {"h\xC3\xA9", "z"}, TTextEncoding::Utf16LE},
      {"UTF-16 BE", std::string("\xFE\xFF\0h\0\xE9\0\r\0z", 10), {"h\xC3\xA9", "z"}, TTextEncoding::Utf16BE},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE\n\0", 8), {"\xF0\x9F\x98\x80"}, TTextEncoding::Utf16LE},
      {"lone surrogate", std::string("\xFF\xFE\x3D\xD8", 4), {"\xEF\xBF\xBD"}, TTextEncoding::Utf16LE},
      {"odd byte", std::string("\xFF\xFE" "a\0b", 5), {"a\xEF\xBF\xBD"}, TTextEncoding::Utf16LE},
  };
  for (const LineCase& c : cases) {
    for (bool trickle : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trickle ? " (byte by byte)" : ""));
      TTrickleStream trickleStream(BytesOf(c.bytes));
      TBytesStream plain(BytesOf(c.bytes));
      // Both streams are made in each round and outlive the reader, which works on one of them by
      // reference.
      TStream& stream = trickle ? static_cast<TStream&>(trickleStream) : plain;
      TStreamReader reader(stream, TTextEncoding::Utf8, true, 128);
      std::vector<std::string> lines;
      std::string line;
      // The Boolean result tells the end from an empty line. The form without an argument, used
      // below, returns an empty string at the end and does not raise.
      while (reader.ReadLine(line))
        lines.push_back(line);
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(reader.CurrentEncoding(), c.encoding);
      EXPECT_TRUE(reader.EndOfStream());
      EXPECT_EQ(reader.ReadLine(), "");
    }
  }
}

TEST(StreamReader, LongLinesAcrossChunksAndOtherReads)
{
  // A CR LF pair split over the 128-byte chunk boundary is one line end.
  std::string text(127, 'a');
  // The CR is at index 127, the last of the first chunk, and the LF at 128 opens the next. The 300
  // letters from index 129 on then run through three chunks.
  text += "\r\n" + std::string(300, 'b') + "\nend";
  TBytesStream s(BytesOf(text));
  TStreamReader reader(s, TTextEncoding::Utf8, true, 128);
  EXPECT_EQ(reader.ReadLine(), std::string(127, 'a'));
  EXPECT_EQ(reader.ReadLine(), std::string(300, 'b'));
  EXPECT_FALSE(reader.EndOfStream());
  // Peek leaves the character in place, so Read returns the same one and ReadToEnd starts after
  // it.
  EXPECT_EQ(reader.Peek(), 'e');
  EXPECT_EQ(reader.Read(), 'e');
  EXPECT_EQ(reader.ReadToEnd(), "nd");
  EXPECT_EQ(reader.Read(), -1);

  // Without detection the given encoding holds and its own mark is skipped.
  TBytesStream le(BytesOf(std::string("\xFF\xFEo\0k\0", 6)));
  TStreamReader r2(le, TTextEncoding::Utf16LE, false);
  EXPECT_EQ(r2.ReadToEnd(), "ok");
  TBytesStream ansi(BytesOf("\x80 \xE9"));
  TStreamReader r3(ansi, TTextEncoding::Ansi, false);
  // Byte 0x80 becomes the euro sign, as in Windows-1252; the lines come out as UTF-8 whatever the
  // input encoding.
  EXPECT_EQ(r3.ReadLine(), "\xE2\x82\xAC \xC3\xA9");

  qvtest::TempDir dir;
  {
    TFileStream f(dir.file("t.txt"), fmCreate);
    f.WriteBuffer(std::string_view("one\ntwo"));
  }
  TStreamReader fromFile(dir.file("t.txt"));
  EXPECT_EQ(fromFile.ReadLine(), "one");
  // The last line has no line end and is still returned.
  EXPECT_EQ(fromFile.ReadLine(), "two");
  EXPECT_TRUE(fromFile.EndOfStream());
}
