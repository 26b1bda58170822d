// Text forms of definition values: fixed-size and array parsers, writers, face lists, enumeration
// sets and names. Every expectation holds under a comma-decimal locale too.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "platform/Components.h"
#include "platform/Exceptions.h"

namespace {

// One text and the point it must give; an expected point is written in full, with 0 for positions
// the text leaves out.
struct Point3DCase {
  const char* Text;
  TPoint3D Expected;
};

// A comma anywhere makes the comma the separator for the whole text; blanks separate when there is
// none. In "1 , x , 3" the pieces are therefore "1", "x" and "3" after trimming, and the 3 stays
// in Z.
TEST(ValueTextTest, StrToPoint3DSplitsOnCommaOrBlankAndKeepsPositions)
{
  const Point3DCase cases[] = {
      {"1, 2, 3", {1, 2, 3}},
      {"1,2,3", {1, 2, 3}},
      {"1 2 3", {1, 2, 3}},
      {"1  2", {1, 2, 0}},          // the empty piece takes no position
      {"1,2 3", {1, 0, 0}},         // split at the comma only: "2 3" is no number
      {"1 , x , 3", {1, 0, 3}},     // a bad piece reads 0 but keeps its place
      {"1 2 3 4", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"\t1\t,2\n", {1, 2, 0}},     // pieces are trimmed of control characters
      {"1.5E1 -0.25", {15, -0.25f, 0}},
  };
  // The values are exact in binary, so they can be compared without a tolerance.
  for (const auto& c : cases)
    EXPECT_EQ(StrToPoint3D(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(ValueTextTest, OtherFixedSizeParsers)
{
  EXPECT_EQ(StrToPointF("0.5 2"), TPointF(0.5f, 2));
  // The piece "x" is no number and reads as 0, as in the floating-point parsers.
  EXPECT_EQ(StrToPoint("3 x"), TPoint(3, 0));
  EXPECT_EQ(StrToPoint("7,-8"), TPoint(7, -8));
  // The zero-filled result: W stays 0 when missing, also for quaternions.
  EXPECT_EQ(StrToVector3D("1 2 3"), TVector3D(1, 2, 3, 0));
  EXPECT_EQ(StrToQuaternion3D("1 2 3 4"), TQuaternion3D(1, 2, 3, 4));
  EXPECT_EQ(StrToQuaternion3D(""), TQuaternion3D(0, 0, 0, 0));
}

TEST(ValueTextTest, ColoursWithAndWithoutAlphaAndSwappedRedBlue)
{
  // Without a fourth piece alpha stays 0 here, while the parser that swaps red and blue fills in
  // 1.
  EXPECT_EQ(StrToColorF("0.5 0.5 0.5"), TAlphaColorF(0.5f, 0.5f, 0.5f, 0));
  EXPECT_EQ(StrToColorF("0.1 0.2 0.3 0.4"), TAlphaColorF(0.1f, 0.2f, 0.3f, 0.4f));
  // The first number goes to blue and the third to red, so "1 0 0" becomes blue, opaque because no
  // alpha was given.
  EXPECT_EQ(StrToColorFSwapRB("1 0 0"), TAlphaColorF(0, 0, 1, 1));
  EXPECT_EQ(StrToColorFSwapRB("1 0.5 0 0.25"), TAlphaColorF(0, 0.5f, 1, 0.25f));
  // What counts is that the piece exists, not that it is a number: "x" reads as 0 and replaces the
  // default alpha of 1.
  EXPECT_EQ(StrToColorFSwapRB("1 0 0 x"), TAlphaColorF(0, 0, 1, 0)); // a fourth piece is present
}

TEST(ValueTextTest, WritersGoldenText)
{
  // Coordinates have seven decimals and colours four; files compared as text depend on these
  // widths.
  EXPECT_EQ(Point3DToStr(TPoint3D(0, 1, -2)), "0.0000000 1.0000000 -2.0000000");
  EXPECT_EQ(Point3DToStr(TPoint3D(1234.5f, -0.25f, 0), ','), "1234.5000000,-0.2500000,0.0000000");
  EXPECT_EQ(PointFToStr(TPointF(0.5f, 2)), "0.5000000 2.0000000");
  EXPECT_EQ(Vector3DToStr(TVector3D(1, 2, 3, 4)), "1.0000000 2.0000000 3.0000000 4.0000000");
  EXPECT_EQ(Quaternion3DToStr(TQuaternion3D(0.5f, 0, 0, 1)), "0.5000000 0.0000000 0.0000000 1.0000000");
  EXPECT_EQ(ColorFToStr(TAlphaColorF(1, 0.5f, 0, 1)), "1.0000 0.5000 0.0000 1.0000");
  EXPECT_EQ(ColorFToStr(TAlphaColorF(1, 0.5f, 0, 1), false), "1.0000 0.5000 0.0000");
  EXPECT_EQ(SingleArrayToStr(std::vector<float>{0.5f, -1}), "0.5000000 -1.0000000");
  EXPECT_EQ(IntArrayToStr(std::vector<int32_t>{1, -2, 300}), "1 -2 300");
  // The separator passed in stands between the points, while the numbers inside a point stay
  // separated by blanks.
  EXPECT_EQ(Point3DArrayToStr(std::vector<TPoint3D>{{0, 0, 0}, {1, 2, 3}}, ','),
            "0.0000000 0.0000000 0.0000000,1.0000000 2.0000000 3.0000000");
  const uint8_t bytes[] = {1, 2, 255};
  // Unlike the other array writers, this one also puts a blank after the last number.
  EXPECT_EQ(BytesToStr(bytes, 3), "1 2 255 ");
  EXPECT_EQ(BytesToStr(bytes, 0), "");
  // A null pointer gives empty text even with a count of 3, so it must be checked before the bytes
  // are read.
  EXPECT_EQ(BytesToStr(nullptr, 3), "");
}

TEST(ValueTextTest, MatrixTextRowByRowAndBack)
{
  const std::string identity = "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
                               "0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000";
  EXPECT_EQ(Matrix3DToStr(TMatrix3D::Identity()), identity);
  std::string builder = "M:";
  // With a builder the text is appended to what it already holds, and the result is the whole
  // builder, prefix included.
  EXPECT_EQ(Matrix3DToStr(TMatrix3D::Identity(), &builder), "M:" + identity);
  EXPECT_EQ(builder, "M:" + identity);

  // Empty text has no pieces, so nothing overwrites the identity the parser starts from. The "x"
  // below is one piece: it takes the place of m11 as 0.
  EXPECT_EQ(StrToMatrix3D(""), TMatrix3D::Identity());
  TMatrix3D zeroFirst = TMatrix3D::Identity();
  zeroFirst.m11 = 0;
  EXPECT_EQ(StrToMatrix3D("x"), zeroFirst); // one unparsable number is a 0 in m11
  TMatrix3D m;
  // Sixteen different entries make any swapped pair visible, and halves survive seven decimals
  // exactly, so the round trip can be compared for equality.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<float>(i) + 0.5f;
  EXPECT_EQ(StrToMatrix3D(Matrix3DToStr(m)), m);
  EXPECT_EQ(StrToMatrix3D(Matrix3DToStr(m) + " 99").m44, 15.5f); // further numbers ignored
}

TEST(ValueTextTest, ShortMatrixKeepsIdentityForMissingEntries)
{
  // The second number goes to m12, not m21: the text runs along the rows. The other fourteen
  // entries keep their identity values.
  const TMatrix3D m = StrToMatrix3D("2 3");
  EXPECT_EQ(m.m11, 2);
  EXPECT_EQ(m.m12, 3);
  TMatrix3D expected = TMatrix3D::Identity();
  expected.m11 = 2;
  expected.m12 = 3;
  EXPECT_EQ(m, expected);
}

TEST(ValueTextTest, ArrayParsersSplitAtBlanksOnly)
{
  // The comma does not separate here, so "1,2" is one piece that is no number and reads as 0,
  // still taking an element.
  EXPECT_EQ(StrToSingleArray("1,2 3"), (std::vector<float>{0, 3}));
  EXPECT_EQ(StrToSingleArray("1\t2  0.5"), (std::vector<float>{0, 0.5f})); // a tab is no separator here
  // Blanks at either end add no elements, but the unreadable "x" does, which keeps the following
  // values at their index.
  EXPECT_EQ(StrToIntArray(" 4 x -5 "), (std::vector<int32_t>{4, 0, -5}));
  // The old content shows that the parser replaces the vector instead of appending to it.
  std::vector<uint8_t> bytes{9, 9, 9};
  StrToByteArray("256 -1 7 x", bytes);
  // Values keep their low eight bits: 256 becomes 0 and -1 becomes 255.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 255, 7, 0}));
  StrToByteArray("", bytes);
  EXPECT_TRUE(bytes.empty());

  // Four numbers make one vector and an incomplete last group is dropped: eight give two vectors,
  // seven give one.
  EXPECT_EQ(StrToVector3DArray("1 2 3 4 5 6 7 8").size(), 2u);
  EXPECT_EQ(StrToVector3DArray("1 2 3 4 5 6 7").size(), 1u);
  EXPECT_EQ(StrToPoint3DArray("1 2 3 4 5"), (std::vector<TPoint3D>{{1, 2, 3}}));
  EXPECT_EQ(StrToPointFArray("1 2 3"), (std::vector<TPointF>{{1, 2}}));
  // Six numbers make two colours of three, with alpha filled in as 1, where StrToColorF leaves 0.
  EXPECT_EQ(StrToColorFArray("1 0 0 0 1 0"), (std::vector<TAlphaColorF>{{1, 0, 0, 1}, {0, 1, 0, 1}}));
}

TEST(ValueTextTest, MatrixArrayReadsEachGroupColumnByColumn)
{
  std::string text;
  // Numbers 0 to 16: one full matrix and the first entry of a second.
  for (int k = 0; k < 17; ++k)
    text += std::to_string(k) + " ";
  const std::vector<TMatrix3D> ms = StrToMatrix3DArray(text);
  ASSERT_EQ(ms.size(), 1u); // the incomplete second group is ignored
  EXPECT_EQ(ms[0].m11, 0);
  // Number k goes to row k % 4 and column k / 4, counted from 0, so 1 lands in m21 and 4 in m12.
  // StrToMatrix3D puts its second number in m12, so the two parsers cannot replace each other.
  EXPECT_EQ(ms[0].m21, 1);
  EXPECT_EQ(ms[0].m12, 4);
  EXPECT_EQ(ms[0].m44, 15);
}

TEST(ValueTextTest, SingleArrayConversions)
{
  const std::vector<float> values{1, 2, 3, 4, 5};
  EXPECT_EQ(SingleArrayToColorFArray(std::vector<float>{1, 0, 0, 0.5f}, 4),
            (std::vector<TAlphaColorF>{{1, 0, 0, 0.5f}}));
  try {
    // Five numbers fill one group of the refused size, so the call raises.
    SingleArrayToColorFArray(values, 5);
    FAIL() << "five elements per colour accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid color elements size (only 3 or 4 allowed"); // no closing parenthesis
  }
  // Two numbers do not fill a single group of five, and the result is empty without an exception,
  // although the size is the one refused above.
  EXPECT_TRUE(SingleArrayToColorFArray(std::vector<float>{1, 2}, 5).empty());
  EXPECT_EQ(SingleArrayLast(values), 5);
  // An empty array has no last element, and the call raises instead of returning 0.
  EXPECT_THROW(SingleArrayLast(std::vector<float>{}), EArgumentOutOfRangeException);
  // Each element is divided by the last, 4: 1, 2, 4 become 0.25, 0.5, 1. The divisor has to be the
  // original last value throughout.
  EXPECT_EQ(SingleArrayDivideByLast(std::vector<float>{1, 2, 4}), (std::vector<float>{0.25f, 0.5f, 1}));
}

TEST(ValueTextTest, FaceListsSeparatedByMinusOne)
{
  const std::vector<TFaceIndex> faces = StrToFaceIndexArray("0 1 2 -1 0 2 3 4 -1", false);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].Kind, TFaceIndexKind::Triangle);
  EXPECT_EQ(faces[0].Count, 3);
  EXPECT_EQ(faces[1].Kind, TFaceIndexKind::Quad);
  // A quad is stored closed: the slot after its four indices repeats the first one, here 0.
  EXPECT_EQ((std::vector<int32_t>(faces[1].Vertices, faces[1].Vertices + 5)), (std::vector<int32_t>{0, 2, 3, 4, 0}));

  // The number of indices expected in each face, in order; an empty list means no face at all.
  struct Case {
    const char* Text;
    std::vector<int> Counts;
  };
  const Case cases[] = {
      {"-1 0 1 2", {0, 3}},        // a leading -1 gives an empty face
      {"0 1 2 -1 -1", {3, 0}},     // so does a doubled one; a final -1 starts nothing
      {"0 1 2 3 4", {5}},          // the last polygon needs no closing -1
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<TFaceIndex> got = StrToFaceIndexArray(c.Text, false);
    std::vector<int> counts;
    for (const auto& f : got)
      counts.push_back(f.Count);
    EXPECT_EQ(counts, c.Counts) << c.Text;
  }
  EXPECT_EQ(StrToFaceIndexArray("0 1 2 3 4", false)[0].Kind, TFaceIndexKind::Polygon);
  // A lone -1 closes a face without indices. Its kind is Polygon, as it has neither three nor
  // four.
  EXPECT_EQ(StrToFaceIndexArray("-1", false)[0].Kind, TFaceIndexKind::Polygon);
  // With true the list is read as plain triangles without separators: seven indices give two, and
  // the seventh is left over.
  EXPECT_EQ(StrToFaceIndexArray("0 1 2 3 4 5 6", true).size(), 2u);
}

TEST(ValueTextTest, PolygonBeyondTwelveIndicesIsRefused)
{
  // Twelve is the largest size accepted. The run ends with the array instead of a -1, so the limit
  // also holds for an unclosed last face.
  std::vector<int32_t> twelve(12);
  for (int i = 0; i < 12; ++i)
    twelve[i] = i;
  const auto ok = IntArrayToFaceIndexArray(twelve);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].Count, 12);
  EXPECT_EQ(ok[0].Vertices[11], 11);

  // One index too many must raise before it is stored, as a face has room for twelve.
  std::vector<int32_t> thirteen = twelve;
  thirteen.push_back(12);
  thirteen.push_back(-1);
  thirteen.push_back(5); // a face after it must not be reached with corrupted data
  try {
    IntArrayToFaceIndexArray(thirteen);
    FAIL() << "a 13-index polygon was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid polygon size 13 - max. vertex count of 12 per polygon exceeded");
  }
}

TEST(ValueTextTest, TextureFlippingSets)
{
  EXPECT_EQ(TextureFlippingsToStr({TTextureFlipping::Vertical, TTextureFlipping::Horizontal}), "Vertical,Horizontal");
  EXPECT_EQ(TextureFlippingsToStr({TTextureFlipping::Horizontal}), "Horizontal");
  // The empty set and empty text stand for each other, in both directions.
  EXPECT_EQ(TextureFlippingsToStr({}), "");
  EXPECT_EQ(StrToTextureFlippings("Vertical,Horizontal"),
            (TTextureFlippings{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}));
  // The names are matched without regard to case.
  EXPECT_EQ(StrToTextureFlippings("horizontal"), TTextureFlippings{TTextureFlipping::Horizontal});
  // Pieces are not trimmed: a blank before the name hides it.
  EXPECT_EQ(StrToTextureFlippings("Vertical, Horizontal"), TTextureFlippings{TTextureFlipping::Vertical});
  EXPECT_EQ(StrToTextureFlippings(""), TTextureFlippings{});
}

TEST(ValueTextTest, ToValidIdentifier)
{
  // Each UTF-16 unit other than an ASCII letter, digit or underscore becomes an underscore. A
  // leading digit is kept behind an added one, so "3ds-Box" grows by a character, and empty text
  // stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Light 1.001", "Light_1_001"},
      {"3ds-Box", "_3ds_Box"},
      {"", ""},
      {"a\xF0\x9F\x98\x80" "b", "a__b"}, // beyond the basic plane: two UTF-16 units
      {"\xC3\xA4", "_"},
      {"_ok_9", "_ok_9"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ToValidIdentifier(text), expected) << text;
}

TEST(ValueTextTest, GetUniqueComponentNameAppendsUntilFree)
{
  // Just the root is held here; the other components are created with an owner. "Box" and "Box_1"
  // belong to the model and "Sphere" to the root above it.
  auto root = std::make_unique<TComponent>(nullptr);
  TComponent* model = TComponent::Create<TComponent>(root.get());
  TComponent::Create<TComponent>(model)->SetName("Box");
  TComponent::Create<TComponent>(model)->SetName("Box_1");
  TComponent::Create<TComponent>(root.get())->SetName("Sphere");

  // The suffix is added to the name tried last, not counted up: "Box" and "Box_1" are taken, so
  // "Box_1_1" follows, not "Box_2".
  EXPECT_EQ(GetUniqueComponentName(model, "Box"), "Box_1_1");
  EXPECT_EQ(GetUniqueComponentName(model, "box"), "box_1_1"); // component names ignore case
  EXPECT_EQ(GetUniqueComponentName(model, "Sphere"), "Sphere_1"); // owners further up count too
  // The name is made a valid identifier first; "Cone_2" is then free and gets no suffix.
  EXPECT_EQ(GetUniqueComponentName(model, "Cone 2"), "Cone_2");
  // Without an owner there is nothing to clash with, so the name comes back unchanged.
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Box"), "Box");
}

TEST(ValueTextTest, StringByteSizeCountsUtf16Units)
{
  // Two bytes per UTF-16 unit and no terminator: three letters give 6.
  EXPECT_EQ(StringByteSize("abc"), 6);
  EXPECT_EQ(StringByteSize(""), 0);
  // The size is not that of the UTF-8 text: this letter is one unit, and the character below is a
  // surrogate pair of two units, hence 4.
  EXPECT_EQ(StringByteSize("\xC3\xA4"), 2);
  EXPECT_EQ(StringByteSize("\xF0\x9F\x98\x80"), 4);
}

} // namespace
