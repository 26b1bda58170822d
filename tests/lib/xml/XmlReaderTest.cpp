// The XML text reader: encodings by byte-order mark, chunked decoding and the cursor rules the
// parser relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/xml/Quelmar.Xml.Parser.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

TBytes bytesOf(std::initializer_list<int> values)
{
  TBytes b;
  for (int v : values)
    b.push_back(static_cast<uint8_t>(v));
  return b;
}

TBytes bytesOf(std::string_view text)
{
  return TBytes(text.begin(), text.end());
}

// Every character the reader delivers, until -1.
std::u16string readAll(TQx_StreamReader& reader)
{
  std::u16string text;
  for (int32_t c = reader.Read(); c != -1; c = reader.Read())
    text.push_back(static_cast<char16_t>(c));
  return text;
}

// Remembers how many bytes each read asked for.
class TCountingStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int64_t Read(void* buffer, int64_t count) override
  {
    requests.push_back(count);
    return TBytesStream::Read(buffer, count);
  }
  using TStream::Read;
  std::vector<int64_t> requests;
};

struct TEncodingCase {
  const char* name;
  TBytes bytes;
  TTextEncoding requested;
  bool detect;
  TTextEncoding expected;
  std::u16string text;
};

} // namespace

TEST(XmlReader, ByteOrderMarkTable)
{
  const std::vector<TEncodingCase> cases = {
      {"UTF-8 mark", bytesOf({0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA4}), TTextEncoding::Utf8, true, TTextEncoding::Utf8,
       u"a\u00E4"},
      {"UTF-16 LE mark", bytesOf({0xFF, 0xFE, 'a', 0, 0xE4, 0}), TTextEncoding::Utf8, true, TTextEncoding::Utf16LE,
       u"a\u00E4"},
      {"UTF-16 BE mark", bytesOf({0xFE, 0xFF, 0, 'a', 0, 0xE4}), TTextEncoding::Utf8, true, TTextEncoding::Utf16BE,
       u"a\u00E4"},
      {"no mark, UTF-16 asked: UTF-8", bytesOf({'a', 0xC3, 0xA4}), TTextEncoding::Utf16LE, true, TTextEncoding::Utf8,
       u"a\u00E4"},
      {"no mark, code page asked: stays", bytesOf({'a', 0x80, 0xE4}), TTextEncoding::Ansi, true, TTextEncoding::Ansi,
       u"a\u20AC\u00E4"},
      {"no detection: own preamble skipped", bytesOf({0xFF, 0xFE, 'a', 0}), TTextEncoding::Utf16LE, false,
       TTextEncoding::Utf16LE, u"a"},
      {"no detection: a foreign mark is text", bytesOf({0xFF, 0xFE, 'a'}), TTextEncoding::Utf8, false,
       TTextEncoding::Utf8, u"\uFFFD\uFFFDa"},
  };
  for (const TEncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytesStream stream(c.bytes);
    TQx_StreamReader reader(&stream, c.requested, c.detect, 4096);
    EXPECT_EQ(readAll(reader), c.text);
    EXPECT_EQ(reader.CurrentEncoding(), c.expected);
  }
}

TEST(XmlReader, CharacterAcrossTheChunkBoundaryIsDecodedWhole)
{
  // A three-byte and a four-byte character each starting just before the 4096-byte boundary.
  for (const std::string& tail : {std::string("\xE2\x82\xAC"), std::string("\xF0\x9F\x98\x80")}) {
    for (size_t lead = 4094; lead <= 4095; ++lead) {
      SCOPED_TRACE(lead);
      std::string text(lead, 'a');
      text += tail;
      text += "z";
      TBytesStream stream(bytesOf(text));
      TQx_StreamReader reader(&stream);
      const std::u16string decoded = readAll(reader);
      const std::u16string expectedTail = tail.size() == 3 ? std::u16string(u"\u20AC") : std::u16string(u"\U0001F600");
      EXPECT_EQ(decoded, std::u16string(lead, u'a') + expectedTail + u"z");
    }
  }
}

TEST(XmlReader, InvalidBytesBecomeReplacementCharacters)
{
  TBytesStream stream(bytesOf({'a', 0xC3, 'b', 0xFF, 0xE2, 0x82}));
  TQx_StreamReader reader(&stream);
  EXPECT_EQ(readAll(reader), u"a\uFFFDb\uFFFD\uFFFD");
}

TEST(XmlReader, InvalidBytesAtEveryPlaceOfALongText)
{
  // Long texts are checked many bytes at a time: a wrong sequence is found wherever it stands in
  // them, replaced as in a short text, and valid text of every length of character stays as it is.
  const std::string valid = "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80 \xC2\x80\xDF\xBF\xE0\xA0\x80"
                            "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF plain ";
  const std::vector<std::string> wrong = {
      "\x80",         "\xBF\x80",     "\xC0\xAF",     "\xC1\xBF",     "\xC3",          "\xE0\x80\xAF",
      "\xE0\x9F\xBF", "\xED\xA0\x80", "\xE6\x9D",     "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xF0\x9F\x98", "\xFE",          "\xFF",          "\xC3\xC3\xA9",  "\xE6\x41",      ""};
  const auto read = [](const std::string& text, bool inPlace) {
    TBytesStream stream(bytesOf(text));
    TQx_StreamReader reader(&stream);
    if (inPlace)
      reader.ReadInPlace();
    return reader.ReadToEnd();
  };
  std::string mixed;
  while (mixed.size() < 200)
    mixed += valid;
  // What follows a wrong sequence: more text of all kinds, or a long ASCII run first.
  for (const std::string& suffix : {mixed, std::string(40, 'x') + mixed}) {
    for (const std::string& bad : wrong) {
      for (size_t lead = 0; lead < 80; ++lead) {
        std::string prefix;
        while (prefix.size() < lead)
          prefix += valid;
        prefix.resize(lead);
        while (!prefix.empty() && (static_cast<uint8_t>(prefix.back()) & 0xC0) == 0x80)
          prefix.pop_back();
        if (!prefix.empty() && static_cast<uint8_t>(prefix.back()) >= 0xC0)
          prefix.pop_back(); // whole characters only
        const std::string expected = prefix + read(bad + "A", false) + suffix;
        for (const bool inPlace : {false, true})
          EXPECT_EQ(read(prefix + bad + "A" + suffix, inPlace), expected)
              << "after " << prefix.size() << " bytes, in place " << inPlace << ", sequence of " << bad.size();
      }
    }
  }
}

TEST(XmlReader, EveryKindOfUtf8CheckAgreesAtTheBlockEdges)
{
  // Long UTF-8 is checked 16, 32 or 64 bytes a step, by whichever vector instructions the processor
  // has; the check hands over to the character-wise one where it finds an error or a character cut
  // by a block's end. Each kind is run in turn, with a sequence placed at every offset across the
  // first blocks, after ASCII and after text of every character length, followed by nothing (the
  // end cuts it), other scripts or ASCII: the text read is the same for all, wrong sequences
  // replaced by U+FFFD, one per maximal invalid part.
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> items = {
      {"\xC3\xA9", "\xC3\xA9"},                   // valid, of every length and at the limits
      {"\xE6\x9D\xB1", "\xE6\x9D\xB1"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"\x80", R},                                // stray continuation
      {"\xBF\x80", R + R},
      {"\xC3\xA9\x80", "\xC3\xA9" + R},           // one continuation too many
      {"\xE6\x9D\xB1\x80", "\xE6\x9D\xB1" + R},
      {"\xC0\xAF", R + R},                        // overlong, two bytes
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},                // overlong, three bytes
      {"\xE0\x9F\xBF", R + R + R},
      {"\xF0\x8F\xBF\xBF", R + R + R + R},        // overlong, four bytes
      {"\xED\xA0\x80", R + R + R},                // surrogates
      {"\xED\xBF\xBF", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},        // beyond U+10FFFF
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xF8", R},                                // never in UTF-8
      {"\xFE\xFF", R + R},
      {"\xC3", R},                                // a character cut short
      {"\xE6\x9D", R},
      {"\xE0\xA0", R},
      {"\xF0\x9F\x98", R},
      {"\xF4\x8F\xBF", R},
      {"\xC3\xC3\xA9", R + "\xC3\xA9"},           // a lead where its continuation should be
      {"\xE6\x41", R + "A"},
      {"\xF0\x9F\xE6\x9D\xB1", R + "\xE6\x9D\xB1"},
  };
  // Text of every character length, cut to whole characters of exactly n bytes (ASCII fills up).
  const auto mixedText = [](size_t n) {
    static const std::string kCharacters[] = {"a", "\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80"};
    std::string text;
    for (size_t k = 0; text.size() < n; ++k) {
      const std::string& c = kCharacters[k % 4];
      text += text.size() + c.size() <= n ? c : std::string(n - text.size(), 'x');
    }
    return text;
  };
  const std::string suffixes[] = {"", mixedText(100), std::string(100, 'y')};
  const auto read = [](const std::string& text, int mode) {
    TBytesStream stream(bytesOf(text));
    TQx_StreamReader reader(&stream, TTextEncoding::Utf8, false, mode == 2 ? 128 : 4096);
    if (mode == 0)
      reader.ReadInPlace();
    return reader.ReadToEnd();
  };
  using detail::TQx_Utf8Check;
  struct TRestore {
    ~TRestore() { detail::UseUtf8Check(TQx_Utf8Check::Best); }
  } restore;
  for (const TQx_Utf8Check kind : {TQx_Utf8Check::Scalar, TQx_Utf8Check::Ssse3, TQx_Utf8Check::Avx2}) {
    if (detail::UseUtf8Check(kind) != kind)
      continue; // the processor lacks these instructions
    for (const auto& [bytes, expected] : items) {
      for (size_t offset = 0; offset <= 136; ++offset) {
        for (const std::string& prefix : {std::string(offset, 'x'), mixedText(offset)}) {
          for (const std::string& suffix : suffixes) {
            for (int mode = 0; mode < 3; ++mode) {
              ASSERT_EQ(read(prefix + bytes + suffix, mode), prefix + expected + suffix)
                  << "check " << static_cast<int>(kind) << ", at " << offset << ", after "
                  << (prefix[0] == 'x' ? "ASCII" : "other scripts") << ", followed by " << suffix.size()
                  << " bytes, " << (mode == 0 ? "in place" : mode == 1 ? "streamed" : "in chunks of 128")
                  << ", sequence of " << bytes.size();
            }
          }
        }
      }
    }
  }
}

TEST(XmlReader, ReadAtTheEndReturnsMinusOneAndStillMoves)
{
  TStringStream stream("ab");
  TQx_StreamReader reader(&stream);
  EXPECT_EQ(reader.Read(), 'a');
  EXPECT_EQ(reader.Read(), 'b');
  EXPECT_TRUE(reader.eod());
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.position(), 3);
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.position(), 4);
  EXPECT_TRUE(reader.eod());
  EXPECT_EQ(reader.Current(), -1);
}

TEST(XmlReader, PeekIsTheCharacterAfterTheCursor)
{
  TStringStream stream("abc");
  TQx_StreamReader reader(&stream);
  EXPECT_EQ(reader.Read(), 'a');
  EXPECT_EQ(reader.Current(), 'b');
  EXPECT_EQ(reader.Peek(), 'c');
  EXPECT_EQ(reader.position(), 1);
  reader.forward(1);
  EXPECT_EQ(reader.Peek(), -1);
  reader.revert(2);
  EXPECT_EQ(reader.Current(), 'a');
}

TEST(XmlReader, TheCursorCountsUtf16Units)
{
  // The text is kept as UTF-8; the cursor still steps through a character beyond U+FFFF as its two
  // surrogates, and positions count them.
  TStringStream stream("a\xF0\x9F\x98\x80\xC3\xA4" "b");
  TQx_StreamReader reader(&stream);
  EXPECT_EQ(reader.Read(), 'a');
  EXPECT_EQ(reader.Current(), 0xD83D);
  EXPECT_EQ(reader.Peek(), 0xDE00);
  EXPECT_EQ(reader.Read(), 0xD83D);
  EXPECT_EQ(reader.position(), 2);
  EXPECT_EQ(reader.Current(), 0xDE00);
  EXPECT_EQ(reader.Peek(), 0xE4);
  EXPECT_EQ(reader.Read(), 0xDE00);
  EXPECT_EQ(reader.Read(), 0xE4);
  EXPECT_EQ(reader.position(), 4);
  reader.revert(2);
  EXPECT_EQ(reader.position(), 2);
  EXPECT_EQ(reader.Current(), 0xDE00);
  reader.revert(1);
  EXPECT_EQ(reader.Current(), 0xD83D);
  reader.setPosition(4);
  EXPECT_EQ(reader.Current(), 'b');
  reader.setPosition(2);
  EXPECT_EQ(reader.Current(), 0xDE00);
  reader.forward(2);
  EXPECT_EQ(reader.Current(), 'b');
  EXPECT_EQ(reader.ReadToEnd(), "b");
  EXPECT_EQ(reader.position(), 5);

  std::u16string units;
  reader.setPosition(0);
  EXPECT_EQ(reader.ReadBlock(units, 5), 5);
  EXPECT_EQ(units, u"a\U0001F600\u00E4b");
}

TEST(XmlReader, EmptyStream)
{
  TBytesStream stream;
  TQx_StreamReader reader(&stream);
  EXPECT_TRUE(reader.EndOfStream());
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_EQ(reader.Peek(), -1);
  EXPECT_EQ(reader.position(), 0);
  std::u16string buffer;
  EXPECT_EQ(reader.ReadBlock(buffer, 4), -1);
}

TEST(XmlReader, RevertPastTheStartFails)
{
  TStringStream stream("ab");
  TQx_StreamReader reader(&stream);
  reader.Read();
  try {
    reader.revert(2);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid internal index revert");
  }
  EXPECT_EQ(reader.position(), -1);
}

TEST(XmlReader, ChunkSizeIsAtLeast128Bytes)
{
  TCountingStream stream(bytesOf(std::string(1000, 'x')));
  TQx_StreamReader reader(&stream, TTextEncoding::Utf8, true, 100);
  reader.Read();
  ASSERT_FALSE(stream.requests.empty());
  EXPECT_EQ(stream.requests.front(), 128);
}

TEST(XmlReader, DecodesLazilyChunkByChunk)
{
  TCountingStream stream(bytesOf(std::string(10000, 'x')));
  TQx_StreamReader reader(&stream);
  EXPECT_TRUE(stream.requests.empty()) << "nothing is read before the first reading operation";
  reader.Read();
  EXPECT_EQ(stream.requests.size(), 1u);
  EXPECT_EQ(reader.DecodedText().size(), 4096u);
}

TEST(XmlReader, BlockReadsGrowTheBufferAndStopAtTheEnd)
{
  TStringStream stream("abcdef");
  TQx_StreamReader reader(&stream);
  std::u16string buffer;
  EXPECT_EQ(reader.ReadBlock(buffer, 2, 3), 3);
  EXPECT_EQ(buffer, std::u16string(u"\0\0abc", 5));
  EXPECT_EQ(reader.ReadBlock(buffer, 10), 3);
  EXPECT_EQ(buffer.substr(0, 3), u"def");
  EXPECT_EQ(reader.position(), 6);
  EXPECT_EQ(reader.ReadBlock(buffer, 4), 0);
  std::u16string small(2, u' ');
  EXPECT_THROW(reader.Read(small, 1, 2), EArgumentOutOfRangeException);
}

TEST(XmlReader, LinesAndRest)
{
  TStringStream stream("a\r\nb\rc\nd");
  TQx_StreamReader reader(&stream);
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_EQ(reader.ReadLine(), "b");
  EXPECT_EQ(reader.ReadLine(), "c");
  EXPECT_EQ(reader.ReadToEnd(), "d");
  EXPECT_EQ(reader.ReadLine(), "");
}

TEST(XmlReader, CloseEndsReading)
{
  TStringStream stream("abc");
  TQx_StreamReader reader(&stream);
  reader.Read();
  reader.Close();
  EXPECT_EQ(reader.Read(), -1);
  EXPECT_TRUE(reader.EndOfStream());
}

TEST(XmlReader, MissingStreamOrFile)
{
  EXPECT_THROW(TQx_StreamReader(static_cast<TStream*>(nullptr)), EArgumentNilException);
  EXPECT_THROW(TQx_StreamReader(std::string("/nonexistent/dir/file.xml")), EFOpenError);
}
