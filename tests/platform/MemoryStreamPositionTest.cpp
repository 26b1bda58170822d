// Memory streams whose position lies outside their data: nothing is read or written there, the
// position stays where it was put, and the data stay as they were. Readers of untrusted files seek
// by offsets taken from the file, so a negative or far position must never touch memory.
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <functional>
#include <memory>
#include <string>

namespace {

struct StreamKind {
  const char* name;
  std::function<std::unique_ptr<TMemoryStream>()> make;
};

const StreamKind kKinds[] = {
    {"memory", [] {
       auto s = std::make_unique<TMemoryStream>();
       s->WriteBuffer("abcd", 4);
       return s;
     }},
    {"bytes", [] { return std::make_unique<TBytesStream>(TBytes{'a', 'b', 'c', 'd'}); }},
    {"string", [] { return std::make_unique<TStringStream>("abcd"); }},
};

struct PositionCase {
  const char* name;
  int64_t offset;
  TSeekOrigin origin;
  int64_t expected; // the position Seek reports
};

const PositionCase kOutside[] = {
    {"one before the start", -1, soBeginning, -1},
    {"before the start from the end", -10, soEnd, -6},
    {"far before the start", -(int64_t(1) << 40), soBeginning, -(int64_t(1) << 40)},
};

std::string Content(TMemoryStream& s)
{
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

} // namespace

TEST(MemoryStreamOutside, NegativePositionsTransferNothing)
{
  for (const StreamKind& kind : kKinds) {
    for (const PositionCase& c : kOutside) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
      std::unique_ptr<TMemoryStream> s = kind.make();
      EXPECT_EQ(s->Seek(c.offset, c.origin), c.expected);
      char buf[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
      EXPECT_EQ(s->Read(buf, 4), 0);
      EXPECT_EQ(std::string(buf, 8), "--------") << "the buffer is left alone";
      EXPECT_EQ(s->Position(), c.expected);
      EXPECT_EQ(s->Write("XY", 2), 0);
      EXPECT_EQ(s->Position(), c.expected);
      EXPECT_EQ(s->Size(), 4);
      EXPECT_EQ(Content(*s), "abcd");
      EXPECT_THROW(s->ReadBuffer(buf, 1), EReadError);
      // Back inside, everything works again.
      s->SetPosition(1);
      EXPECT_EQ(s->Read(buf, 2), 2);
      EXPECT_EQ(std::string(buf, 2), "bc");
    }
  }
}

TEST(MemoryStreamOutside, StringReadsOutsideGiveNoText)
{
  TStringStream s("abcd");
  s.SetPosition(-2);
  EXPECT_EQ(s.ReadString(4), "");
  EXPECT_EQ(s.Position(), -2);
  s.SetPosition(4);
  EXPECT_EQ(s.ReadString(4), "");
  s.SetPosition(2);
  EXPECT_EQ(s.ReadString(10), "cd");
}

TEST(MemoryStreamOutside, CopyingFromANegativePositionRaisesAndWritesNothing)
{
  TBytesStream source(TBytes{'a', 'b', 'c', 'd'});
  source.SetPosition(-3);
  TBytesStream target;
  EXPECT_THROW(target.CopyFrom(source, 2), EReadError);
  EXPECT_EQ(target.Size(), 0);
}
