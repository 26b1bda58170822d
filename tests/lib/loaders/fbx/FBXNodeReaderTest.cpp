// The binary FBX node reader: both record layouts, every property type, compressed arrays, the
// version test, the object registry, the child dictionary, and files that are cut or damaged.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

using namespace fbxtest;
using qvtest::MessageOf;

// A scene as modelling tools lay it out: header extension, settings, templates, objects with
// compressed and raw arrays, connections, takes.
std::vector<TNode> SmallScene()
{
  std::vector<TNode> nodes;
  // Each top-level reference is finished with before the next emplace_back on nodes, since that
  // call may reallocate the vector and leave the reference dangling. Keep this order when adding
  // nodes. Other tests also count on it: seven top-level nodes, with "Objects" at index 4.
  TNode& header = nodes.emplace_back("FBXHeaderExtension");
  header.Add("FBXHeaderVersion", {I(1003)});
  header.Add("FBXVersion", {I(7400)});
  header.Add("Creator", {S("test writer")});
  nodes.emplace_back("FileId", std::vector<TProp>{R(std::string("\x28\xb3\x2a\xeb\xb6\x24\xcc\xc2", 8))});
  TNode& settings = nodes.emplace_back("GlobalSettings");
  settings.Add("Version", {I(1000)});
  TNode& settings70 = settings.Add("Properties70");
  settings70.P("UpAxis", "int", {I(1)});
  settings70.P("UnitScaleFactor", "double", {D(2.54)});
  TNode& definitions = nodes.emplace_back("Definitions");
  definitions.Add("Version", {I(100)});
  TNode& model = definitions.Add("ObjectType", {S("Model")});
  model.Add("Count", {I(1)});
  model.Add("PropertyTemplate", {S("FbxNode")}).Add("Properties70").P("Lcl Scaling", "Lcl Scaling", {D(1), D(1), D(1)});
  TNode& objects = nodes.emplace_back("Objects");
  TNode& geometry = objects.Add(Object("Geometry", 100, "Quad", "Geometry", "Mesh"));
  // The trailing true asks for a compressed array, while the index array below is stored raw, so
  // one scene takes the reader through both encodings.
  geometry.Add("Vertices", {Doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, true)});
  // FBX marks the last corner of a polygon by storing its index as a bitwise complement. Here -4
  // is ~3, which closes the quad 0, 1, 2, 3.
  geometry.Add("PolygonVertexIndex", {Ints({0, 1, 2, -4})});
  TNode& normals = geometry.Add("LayerElementNormal", {I(0)});
  normals.Add("MappingInformationType", {S("ByPolygonVertex")});
  normals.Add("Normals", {Floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, true)});
  objects.Add(Object("Model", 200, "Quad", "Model", "Mesh")).Add("Properties70").P("Lcl Translation", "Lcl Translation",
                                                                                 {D(1), D(2), D(3)});
  TNode& connections = nodes.emplace_back("Connections");
  connections.Add(Connection("OO", 100, 200));
  connections.Add(Connection("OO", 200, 0));
  nodes.emplace_back("Takes").Add("Current", {S("")});
  return nodes;
}

// The file with one top-level node of the given properties.
TBytes OneNode(std::vector<TProp> AProps, uint32_t AVersion = 7400)
{
  // The node is always called "N", and the tests rely on that one-letter name both for their
  // lookups and for the fixed offsets they patch.
  return TWriter(AVersion).Write({TNode("N", std::move(AProps))});
}

// Returns the text of the error that reading raises, or an empty string when the file reads
// through. Only the structure is read here; compressed arrays stay untouched, so damage inside
// them does not show up in this message.
std::string ReadMessage(const TBytes& AFile)
{
  return MessageOf<Exception>([&] { TRead read(AFile); });
}

// The reader logs every file's header: the tests keep the lines and look at them where they matter.
class FBXNodeReaderTest : public ::testing::Test {
protected:
  // The fixture is built anew for each test, so no test sees lines logged by another. Within one
  // test the lines add up until Clear is called.
  TLogCapture log;
};

// Offsets in a one-node 7400 file: the fixed part at 27, the name "N" at 40, the properties at 41.
constexpr size_t FixedAt = 27;
// 27 bytes of file header, then a 13-byte fixed part (three 32-bit numbers and the name's length
// byte), then one byte of name: 27 + 13 + 1 = 41. A longer name or the layout of version 7500 and
// later would shift this.
constexpr size_t PropertiesAt = 41;

TEST_F(FBXNodeReaderTest, BothRecordLayoutsReadIntoTheSameTree)
{
  // The tree read from a 7400 file is the yardstick. The loop compares the other versions with it,
  // so a difference between the two record layouts shows up as a difference in the JSON text.
  const std::string tree = TreeJSON(*Read(SmallScene(), 7400).Cache);
  for (const uint32_t version : {7100u, 7200u, 7300u, 7400u, 7500u, 7600u, 7700u}) {
    // Without this the header line logged by the yardstick read, or by the previous round, would
    // still be in the list compared below.
    log.Clear();
    TRead read = Read(SmallScene(), version);
    EXPECT_EQ(read.Cache->Header.Version, version);
    EXPECT_EQ(TreeJSON(*read.Cache), tree) << version;
    std::vector<std::string> expected{"\"Kaydara FBX Binary  \", Version: " + std::to_string(version)};
    // From 7500 on a second line is expected after the header line. For 7500 the number works out
    // as 7500 / 100 - 70 = 5, giving "v7.5".
    if (version >= 7500)
      expected.push_back("FBX format v7." + std::to_string(version / 100 - 70) + " detected - Entering experimental mode");
    EXPECT_EQ(log.Lines(), expected);
  }
  // The same tree, seen through the nodes.
  TRead read = Read(SmallScene(), 7500);
  ASSERT_EQ(read.Cache->Nodes().size(), 7u);
  // The root is simply the first top-level node of the file, not a node above the others.
  EXPECT_EQ(read.Cache->Root(), read.Top("FBXHeaderExtension"));
  EXPECT_EQ(read.Objects, read.Top("Objects"));
  EXPECT_EQ(read.Connections, read.Top("Connections"));
  // 100 is the id given to the geometry in SmallScene. The registry finds it directly, without
  // walking down from "Objects".
  const TFBXNode* geometry = read.Cache->NodeByHash(100);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->Parent(), read.Objects);
  EXPECT_EQ(geometry->FindFirstNode("Vertices")->Property(0)->GetArray<double>(),
            (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(geometry->FindNodeProperty("PolygonVertexIndex", 0)->GetArray<int>(), (std::vector<int>{0, 1, 2, -4}));
  // Large tells that the record came from the wider layout, which this 7500 file uses. The three
  // properties are the object's id, its name and its class.
  EXPECT_TRUE(geometry->Data().Large);
  EXPECT_EQ(geometry->Data().NumProperties, 3u);
}

TEST_F(FBXNodeReaderTest, OtherVersionsTextFilesAndOtherFilesAreRefusedAtTheHeader)
{
  // The comment line is what modelling tools write first. The second text file below has none: it
  // opens with a UTF-8 byte order mark and a line break, so recognition must get past both to the
  // first node's name.
  const std::string text = "; FBX 7.4.0 project file\n; ----------------------------------------------------\n\n"
                           "FBXHeaderExtension:  {\n}\n";
  const TBytes ascii(text.begin(), text.end());
  const std::string bare = "\xEF\xBB\xBF\r\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n}\n";
  // A PNG file's first bytes: its signature and header chunk (bytes 23 to 26 read as no FBX version).
  const TBytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R',
                   0, 0, 0x02, 0, 0, 0, 0x02, 0x00, 0x08, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0};
  const TBytes binary = TWriter(7400).Write(SmallScene());
  // The name decides how the message starts: a file name is quoted without its folder, so
  // "/models/zeros.fbx" appears as "zeros.fbx", and an empty name gives "the file". Version 7450
  // lies between two accepted versions and is still refused, so the version test is more than a
  // check of the range's two ends. The text file cut to 20 bytes is shorter than a binary header,
  // yet it must be reported as text and not as truncated.
  struct TCase {
    TBytes File;
    std::string Name; // of the model's file
    std::string Message;
  } cases[] = {
      // Binary FBX of another version keeps the version message.
      {TWriter(7000).Write(SmallScene()), "old.fbx", "version 7000 of FBX format not supported (only v7.1 - v7.7)"},
      {TWriter(8000).Write(SmallScene()), "", "version 8000 of FBX format not supported (only v7.1 - v7.7)"},
      {TWriter(7450).Write(SmallScene()), "", "version 7450 of FBX format not supported (only v7.1 - v7.7)"},
      // Text FBX, with or without its comment line.
      {ascii, "scene.fbx", "\"scene.fbx\" is a text (ASCII) FBX file, which is not read: only binary FBX files are"},
      {TBytes(bare.begin(), bare.end()), "",
       "the file is a text (ASCII) FBX file, which is not read: only binary FBX files are"},
      {TBytes(ascii.begin(), ascii.begin() + 20), "cut.fbx",
       "\"cut.fbx\" is a text (ASCII) FBX file, which is not read: only binary FBX files are"},
      // Anything else.
      {png, "picture.fbx", "\"picture.fbx\" is not an FBX file"},
      {TBytes(png.begin(), png.begin() + 8), "picture.fbx", "\"picture.fbx\" is not an FBX file"},
      {TBytes(100, 0), "/models/zeros.fbx", "\"zeros.fbx\" is not an FBX file"},
      {{}, "empty.fbx", "\"empty.fbx\" is not an FBX file: it is empty"},
      // The start of a binary file, cut.
      {TBytes(binary.begin(), binary.begin() + 20), "",
       "truncated or damaged FBX file: header at offset 0 needs 27 bytes, 20 left"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // The cache and model are set up by hand here because the file name has to be in place before
    // the read, and the cache has to be looked at after the read has thrown.
    TFBXCache cache;
    TFBXModel model;
    model.Filename = c.Name;
    TFBXNode *connections, *objects;
    TBytesStream stream(c.File);
    EXPECT_EQ(MessageOf<Exception>([&] { model.ReadStructure(stream, cache, false, connections, objects); }), c.Message);
    // A refusal at the header must leave the cache as it was: no registered object and no
    // top-level node.
    EXPECT_EQ(cache.RegisteredCount(), 0u);
    EXPECT_TRUE(cache.Nodes().empty());
  }

  // A further animation file that is no FBX file says so; one of another version says that.
  TRead read(binary);
  // For a further animation file the message takes its name from this field, again without the
  // folder.
  read.Cache->SeparatedAnimationFile = "/anims/walk.png";
  EXPECT_EQ(MessageOf<Exception>([&] { read.ReadSeparated(png); }), "\"walk.png\" is not an FBX file");
  // The first file read into this cache was 7400, so a file of 7500 is refused although that
  // version is accepted on its own.
  EXPECT_EQ(MessageOf<Exception>([&] { read.ReadSeparated(TWriter(7500).Write(SmallScene())); }),
            "failed to load separated file - versions are not equal");
}

TEST_F(FBXNodeReaderTest, EveryPropertyTypeReadsItsValue)
{
  const TProp compressedInts = Ints({1, -2, 3, 1 << 30}, true);
  // An array's payload starts with three 32-bit numbers: element count, encoding and stored
  // length. The stored length therefore sits at byte 8. It is read back rather than written out,
  // as it depends on what the compressor produces.
  const uint32_t compressedLength = LoadLE<uint32_t>(compressedInts.Payload.data() + 8);
  struct TCase {
    TProp Prop;
    // An empty type name marks raw data and arrays, for which the scalar checks are skipped. An
    // empty JSON text skips the JSON check in the same way; the two rows that use it have their
    // elements compared after the loop.
    const char* TypeName; // of the TValue
    std::string Text;     // the TValue's text, for scalars
    std::string JSON;
  } cases[] = {
      {C(true), "Boolean", "True", R"({"TypeCode":"C","Data":true})"},
      {C(false), "Boolean", "False", R"({"TypeCode":"C","Data":false})"},
      {Y(-12345), "SmallInt", "-12345", R"({"TypeCode":"Y","Data":-12345})"},
      {I(-2000000000), "Integer", "-2000000000", R"({"TypeCode":"I","Data":-2000000000})"},
      {F(1.5f), "Single", "1.5", R"({"TypeCode":"F","Data":1.5})"},
      {D(-0.25), "Double", "-0.25", R"({"TypeCode":"D","Data":-0.25})"},
      {L(int64_t(1) << 40), "Int64", "1099511627776", R"({"TypeCode":"L","Data":1099511627776})"},
      {S("Cube\xc3\xa4"), "string", "Cube\xc3\xa4", R"({"TypeCode":"S","Size":6,"Data":"Cube)" "\xc3\xa4" R"("})"},
      {S(""), "string", "", R"({"TypeCode":"S","Size":0,"Data":""})"},
      {R(std::string("\0\xff\x01", 3)), "", "", R"({"TypeCode":"R","Size":3,"Data":[0,255,1]})"},
      {Bools({true, false, true}), "", "",
       R"({"TypeCode":"b","ArrayType":{"ArrayLength":3,"Encoding":0,"CompressedLength":3},"Data":[true,false,true]})"},
      {Ints({1, -2}), "", "", R"({"TypeCode":"i","ArrayType":{"ArrayLength":2,"Encoding":0,"CompressedLength":8},"Data":[1,-2]})"},
      {compressedInts, "", "",
       R"({"TypeCode":"i","ArrayType":{"ArrayLength":4,"Encoding":1,"CompressedLength":)" +
           std::to_string(compressedLength) + R"(},"Data":[1,-2,3,1073741824]})"},
      {Longs({-1, int64_t(1) << 50}, true), "", "", ""},
      {Floats({0.5f, -1}), "", "", R"({"TypeCode":"f","ArrayType":{"ArrayLength":2,"Encoding":0,"CompressedLength":8},"Data":[0.5,-1]})"},
      {Doubles({0.125, 1e300}, true), "", "", ""},
      {Doubles({}), "", "", R"({"TypeCode":"d","ArrayType":{"ArrayLength":0,"Encoding":0,"CompressedLength":0},"Data":[]})"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.Prop.Code));
    TRead read(OneNode({c.Prop}));
    const TFBXProperty* property = read.Top("N")->Property(0);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->TypeCode(), c.Prop.Code);
    // A property must lead back to the node that holds it.
    EXPECT_EQ(property->Node(), read.Top("N"));
    const TValue value = property->Value();
    // Tests the first character, so the empty string means there is no scalar text to compare.
    if (*c.TypeName) {
      EXPECT_EQ(value.TypeName(), c.TypeName);
      EXPECT_EQ(value.ToString(), c.Text);
    }
    if (!c.JSON.empty()) {
      TJSONDocument document;
      TJsonStringWriter writer;
      property->ToJSON(document.GetAllocator()).Accept(writer);
      EXPECT_EQ(writer.ToString(), c.JSON);
    }
  }
  // Arrays come back element by element, inflated where they were compressed.
  const auto value = [](const TProp& AProp) { return TRead(OneNode({AProp})).Top("N")->Property(0)->Value(); };
  // The reader in the lambda is a temporary that is gone by the time the value is compared, so
  // these lines also require that a value does not depend on the reader it came from.
  EXPECT_EQ(value(Bools({true, false}, true)).AsType<std::vector<bool>>(), (std::vector<bool>{true, false}));
  EXPECT_EQ(value(compressedInts).AsType<std::vector<int32_t>>(), (std::vector<int32_t>{1, -2, 3, 1 << 30}));
  EXPECT_EQ(value(Longs({-1, int64_t(1) << 50}, true)).AsType<std::vector<int64_t>>(),
            (std::vector<int64_t>{-1, int64_t(1) << 50}));
  EXPECT_EQ(value(Floats({0.5f, -1}, true)).AsType<std::vector<float>>(), (std::vector<float>{0.5f, -1}));
  EXPECT_EQ(value(Doubles({0.125, 1e300}, true)).AsType<std::vector<double>>(), (std::vector<double>{0.125, 1e300}));
  EXPECT_EQ(value(R(std::string("\0\xff", 2))).AsType<TBytes>(), (TBytes{0, 255}));
  // Element conversions the scene reading relies on: doubles to floats, 64-bit indices to 32 bits.
  TRead read(OneNode({Doubles({0.1, -2}), Longs({7, -8}), S("text")}));
  const TFBXNode* node = read.Top("N");
  // The stored double 0.1 must come back as the float nearest to it, which is why the expected
  // value is written 0.1f.
  EXPECT_EQ(node->Property(0)->GetArray<float>(), (std::vector<float>{0.1f, -2}));
  EXPECT_EQ(node->Property(1)->GetArray<int32_t>(), (std::vector<int32_t>{7, -8}));
  EXPECT_EQ(node->Property(0)->ArrayLength(), 2u);
  // A property that is no array reports length 0 instead of raising an error, whereas asking it
  // for a value of the wrong kind, as below, does raise one.
  EXPECT_EQ(node->Property(2)->ArrayLength(), 0u);
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { node->Property(2)->AsDouble(); }), "Invalid class typecast");
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { node->Property(0)->AsString(); }), "Invalid class typecast");
}

TEST_F(FBXNodeReaderTest, AnUnknownTypeCodeEndsTheRead)
{
  EXPECT_EQ(ReadMessage(OneNode({I(1), TProp{'X', {}}})), "invalid typecode found: 88");
  // Where char is signed, '\xfe' has the value -2. The message has to show the byte as 254, so the
  // code must be made unsigned before it is printed.
  EXPECT_EQ(ReadMessage(OneNode({TProp{'\xfe', {1, 2}}})), "invalid typecode found: 254");
  // Type codes are case-sensitive: 'C' is a boolean, but 'c' is no type at all.
  EXPECT_EQ(ReadMessage(OneNode({TProp{'c', {}}})), "invalid typecode found: 99");
}

// The error an array's first read raises, after the file itself read without one.
std::string FirstReadMessage(const TBytes& AFile)
{
  // The read stands outside MessageOf on purpose: should the structure itself fail to read, the
  // exception escapes and fails the test instead of passing for the array's error.
  TRead read(AFile);
  return MessageOf<Exception>([&] { read.Top("N")->Property(0)->GetArray<int>(); });
}

TEST_F(FBXNodeReaderTest, CompressedArraysInflateToTheirLengthOrFailWhenFirstRead)
{
  // A stream of exactly ArrayLength elements, whatever its stored length.
  const TBytes packed = ZCompressBytes("\1\0\0\0\2\0\0\0\3\0\0\0", 12, zcDefault, ZWindowZLib);
  // Builds an 'i' property by hand, so that the claimed element count and encoding can disagree
  // with the stream. The stored length always matches the bytes given, which leaves the count, the
  // encoding or the stream itself as the cause of each failure below.
  const auto array = [](uint32_t ALength, const TBytes& AStream, uint32_t AEncoding = 1) {
    TProp p{'i', {}};
    AppendLE(p.Payload, ALength);
    AppendLE(p.Payload, AEncoding);
    AppendLE(p.Payload, uint32_t(AStream.size()));
    p.Payload.insert(p.Payload.end(), AStream.begin(), AStream.end());
    return p;
  };
  {
    TRead read(OneNode({array(3, packed)}));
    // Nothing is inflated before the elements are asked for; then once.
    const TInflateBudget& budget = read.Cache->Inflations()[0]->Budget();
    // The budget counts inflated bytes, so it stays at 0 after the file has been read.
    EXPECT_EQ(budget.Used(), 0u);
    EXPECT_EQ(read.Top("N")->Property(0)->GetArray<int>(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(read.Top("N")->Property(0)->GetArray<int>(), (std::vector<int>{1, 2, 3}));
    // Three elements of 4 bytes make 12. A second inflation for the second GetArray would have
    // brought it to 24.
    EXPECT_EQ(budget.Used(), 12u);
  }
  // Bytes beyond the array's length are not wanted.
  EXPECT_EQ(TRead(OneNode({array(2, packed)})).Top("N")->Property(0)->GetArray<int>(), (std::vector<int>{1, 2}));
  // Four elements need 16 bytes but the stream ends properly after 12, so the shortage is reported
  // as a read error and not as damaged zlib data.
  EXPECT_EQ(FirstReadMessage(OneNode({array(4, packed)})), "Stream read error");
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, TBytes(packed.begin(), packed.begin() + 4))})),
            "zlib error: unexpected end of compressed data");
  TBytes damaged = packed;
  // A zlib header is valid when its two bytes, read as one big-endian number, divide by 31.
  // Raising the first byte from 0x78 to 0x79 adds 256, which is no multiple of 31, so the header
  // check fails before the method is looked at.
  damaged[0] = 0x79;
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, damaged)})), "zlib error: incorrect header check");
  // An unknown encoding is refused while the file is read, unlike the stream errors around it,
  // which wait for the first access. Hence ReadMessage here and not FirstReadMessage.
  EXPECT_EQ(ReadMessage(OneNode({array(3, packed, 2)})), "unsupported array encoding 2 in FBX node \"N\"");
  // The wrapper's checks: its method, its dictionary flag, its checksum.
  const auto changed = [&](size_t AAt, uint8_t AByte) {
    TBytes copy = packed;
    copy[AAt] = AByte;
    return copy;
  };
  // The last byte belongs to the Adler-32 checksum that ends a zlib stream. All three elements
  // inflate correctly, yet the flipped bit must still raise an error.
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, changed(packed.size() - 1, packed.back() ^ 1))})),
            "zlib error: incorrect data check");
  // Only half of the four checksum bytes is missing here. The elements are complete, but a stream
  // that cannot be verified counts as cut.
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, TBytes(packed.begin(), packed.end() - 2))})),
            "zlib error: unexpected end of compressed data");
  // 0x7918 is 31000 = 31 * 1000, so the header check passes and the next test is reached: the low
  // four bits of 0x79 are 9, while deflate is method 8.
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, {0x79, 0x18})})), "zlib error: unknown compression method");
  // 0x78BB is 30907 = 31 * 997, again a valid header. Its second byte has bit 0x20 set, which
  // announces a preset dictionary.
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, {0x78, 0xBB, 0, 0, 0, 0})})), "zlib error: need dictionary");
  EXPECT_EQ(FirstReadMessage(OneNode({array(3, {0x78})})), "zlib error: unexpected end of compressed data");
  // A stream longer than the array: the rest is not read, nor checked.
  EXPECT_EQ(TRead(OneNode({array(1, changed(packed.size() - 1, packed.back() ^ 1))})).Top("N")->Property(0)->GetArray<int>(),
            (std::vector<int>{1}));
  // A damaged array nothing reads costs nothing and says nothing.
  EXPECT_EQ(ReadMessage(OneNode({array(3, damaged)})), "");
}

TEST_F(FBXNodeReaderTest, AllArraysOfAFileInflateWithinOneBudget)
{
  // Arrays of 8 MiB of zeros, each stored in a few kilobytes (deflate's best, 1032 to 1): twenty
  // of them would inflate to 160 MiB from a file of about 160 KB. The file may inflate to 64 MiB
  // (a hundred times its size, at least that).
  constexpr uint32_t Elements = 1 << 20;
  // 2^20 doubles of 8 bytes each make 8 MiB. All-zero data lets deflate come close to its best
  // ratio.
  const TBytes zeros(size_t(Elements) * 8, 0);
  const TBytes packed = ZCompressBytes(zeros.data(), zeros.size(), zcMax, ZWindowZLib);
  TProp array{'d', {}};
  AppendLE(array.Payload, Elements);
  AppendLE(array.Payload, uint32_t(1));
  AppendLE(array.Payload, uint32_t(packed.size()));
  array.Payload.insert(array.Payload.end(), packed.begin(), packed.end());
  TNode node("Bomb");
  for (int i = 0; i < 20; ++i)
    node.Add("A", {array});
  const TBytes file = TWriter().Write({node});
  // Makes sure the fixed minimum is what applies: a hundred times 200000 bytes is about 20 MB,
  // well below 64 MiB. A larger file could raise the limit and change the count expected below.
  ASSERT_LT(file.size(), 200000u);

  TRead read(file);
  const TInflateBudget& budget = read.Cache->Inflations()[0]->Budget();
  EXPECT_EQ(budget.Limit(), uint64_t(64) << 20);
  EXPECT_EQ(budget.Used(), 0u);
  // Read one by one: each takes its 8 MiB from the budget, until the one that would pass it is
  // refused before any of it inflates.
  const auto arrays = read.Top("Bomb")->FindNodes("A");
  // Counts the arrays that were granted, and so gives the budget's expected use after each one.
  size_t taken = 0;
  std::string message;
  for (const TFBXNode* a : arrays) {
    try {
      EXPECT_EQ(a->Property(0)->Bytes().size(), size_t(Elements) * 8);
      ++taken;
      EXPECT_EQ(budget.Used(), taken * Elements * 8);
    } catch (const EInflateBoundError& AError) {
      // Only the budget's own error type is caught. Any other exception leaves the loop and fails
      // the test.
      message = AError.Message();
      break;
    }
  }
  // 64 MiB / 8 MiB = 8: the eighth array uses the budget up exactly, and the ninth is the first to
  // be refused. A limit that refused on reaching the bound would stop at 7.
  EXPECT_EQ(taken, 8u);
  EXPECT_EQ(budget.Used(), uint64_t(64) << 20);
  EXPECT_EQ(message, "FBX file (" + std::to_string(file.size()) + " bytes) refused - it inflates beyond 67108864 bytes");
  // What was inflated stays read; the rest is refused each time it is asked for.
  EXPECT_EQ(arrays[0]->Property(0)->Bytes().size(), size_t(Elements) * 8);
  // An array that was not tried before is refused as well, since the budget is shared by the file
  // and does not recover.
  EXPECT_THROW(arrays[19]->Property(0)->Bytes(), EInflateBoundError);
  // The arena may exceed the granted 64 MiB by less than 1 MiB. Had the refused arrays been given
  // their 8 MiB before the check, this would fail.
  EXPECT_LT(read.Cache->Arena().Capacity(), (uint64_t(64) << 20) + (1 << 20));

  // An array that claims more than the budget holds (1 GiB, which its 1 MiB could give) is refused
  // before a byte of it is inflated.
  TProp claim{'d', {}};
  // 2^27 doubles are 1 GiB, claimed from 2^20 stored bytes, a ratio of 1024 to 1. That lies just
  // under deflate's 1032 to 1, so the claim passes as possible when the file is read and only the
  // budget can refuse it.
  AppendLE(claim.Payload, uint32_t(1) << 27);
  AppendLE(claim.Payload, uint32_t(1));
  AppendLE(claim.Payload, uint32_t(1) << 20);
  claim.Payload.resize(claim.Payload.size() + (size_t(1) << 20), 0);
  // The stream begins at byte 12, after the three 32-bit numbers. 0x78DA is 30938 = 31 * 998, a
  // valid zlib header, so the refusal cannot be put down to the header.
  claim.Payload[12] = 0x78;
  claim.Payload[13] = 0xDA;
  const TBytes claimFile = OneNode({claim});
  TRead big(claimFile);
  // This file is a little over 1 MiB, so a hundred times its size exceeds 64 MiB and becomes the
  // limit in place of the minimum.
  EXPECT_EQ(MessageOf<EInflateBoundError>([&] { big.Top("N")->Property(0)->GetArray<double>(); }),
            "FBX file (" + std::to_string(claimFile.size()) + " bytes) refused - it inflates beyond " +
                std::to_string(claimFile.size() * 100) + " bytes");
  EXPECT_EQ(big.Cache->Inflations()[0]->Budget().Used(), 0u);
}

TEST_F(FBXNodeReaderTest, LengthsAndCountsAreCheckedBeforeUse)
{
  // An array of 2^31 elements in a file of a hundred bytes is refused before anything is allocated.
  const auto huge = [](char ACode, uint32_t AEncoding) {
    TProp p{ACode, {}};
    AppendLE(p.Payload, uint32_t(1) << 31);
    AppendLE(p.Payload, AEncoding);
    AppendLE(p.Payload, uint32_t(10));
    p.Payload.resize(p.Payload.size() + 10, 0x78);
    return p;
  };
  // The file without its footer, which is not read.
  const auto shortFile = [](TProp AProp) {
    TBytes file = OneNode({std::move(AProp)});
    // The footer takes 16 + 4 + 4 + 120 = 144 bytes. Without it the file stays under a hundred
    // bytes.
    file.resize(file.size() - 144);
    return file;
  };
  TBytes raw = shortFile(huge('d', 0));
  EXPECT_LT(raw.size(), 100u);
  // The size needed is 2^31 * 8 plus 13, for the type code and the three 32-bit numbers. It
  // exceeds 32 bits, so the sum has to be done in 64; in 32 bits it would wrap to 13 and pass. The
  // 23 bytes left are those 13 and the ten of data.
  EXPECT_EQ(ReadMessage(raw),
            "truncated or damaged FBX file: array of node \"N\" at offset 41 needs 17179869197 bytes, 23 left");
  {
    TFBXCache cache;
    TFBXModel model;
    TFBXNode *connections, *objects;
    TBytesStream stream(shortFile(huge('i', 1)));
    EXPECT_EQ(MessageOf<Exception>([&] { model.ReadStructure(stream, cache, false, connections, objects); }),
              "truncated or damaged FBX file: array of 2147483648 elements in node \"N\" cannot inflate from 10 bytes");
    // The arena is looked at after the failure: less than 64 KiB shows that no room was made for
    // the 8 GiB claimed.
    EXPECT_LT(cache.Arena().Capacity(), 65536u);
  }

  // The fixed part's numbers, each pushed past what holds it.
  const TBytes file = OneNode({I(7), S("abc")});
  // An integer property takes 1 + 4 bytes and the string "abc" 1 + 4 + 3, so the node ends at 41 +
  // 13 = 54. The cases below patch single numbers around that layout.
  const uint32_t end = LoadLE<uint32_t>(file.data() + FixedAt); // 41 + 5 + 8
  const auto patched = [&](size_t AAt, uint32_t AValue) {
    TBytes copy = file;
    StoreLE<uint32_t>(copy.data() + AAt, AValue);
    return copy;
  };
  const std::string size = std::to_string(file.size());
  // The first number of the fixed part is the node's end offset. One byte past the file is the
  // smallest value that must be refused.
  EXPECT_EQ(ReadMessage(patched(FixedAt, uint32_t(file.size()) + 1)),
            "truncated or damaged FBX file: node \"N\" at offset 27 ends at offset " + std::to_string(file.size() + 1) +
                ", outside of 41 to " + size);
  // 40 lies before the end of the node's own name at 41. Accepting such an end would send the
  // reader backwards.
  EXPECT_EQ(ReadMessage(patched(FixedAt, 40)),
            "truncated or damaged FBX file: node \"N\" at offset 27 ends at offset 40, outside of 41 to " + size);
  // The property list's length is the third number, 8 bytes into the fixed part. The node ends at
  // 54, so 13 bytes are left for a list that claims 14.
  EXPECT_EQ(ReadMessage(patched(FixedAt + 8, 14)),
            "truncated or damaged FBX file: property list of node \"N\" at offset 41 needs 14 bytes, 13 left");
  // A string longer than its property list.
  EXPECT_EQ(ReadMessage(patched(PropertiesAt + 6, 4)),
            "truncated or damaged FBX file: property of node \"N\" at offset 46 needs 9 bytes, 8 left");
  // The property list's last property running past its length.
  EXPECT_EQ(ReadMessage(patched(FixedAt + 8, 12)),
            "truncated or damaged FBX file: property of node \"N\" at offset 46 needs 8 bytes, 7 left");
  EXPECT_EQ(end, PropertiesAt + 13);

  // A child whose end lies beyond its parent's.
  std::vector<TNode> nested{TNode("A")};
  nested[0].Add("B", {I(1)});
  TBytes child = TWriter().Write(nested);
  // "A" has no properties, so its child starts right after its fixed part and name: 27 + 13 + 1 =
  // 41.
  const size_t childAt = FixedAt + 13 + 1;
  // The child's end is set one past its parent's, to 74. That is still inside the file, so a check
  // against the file's size alone would miss it.
  StoreLE<uint32_t>(child.data() + childAt, LoadLE<uint32_t>(child.data() + FixedAt) + 1);
  EXPECT_EQ(ReadMessage(child), "truncated or damaged FBX file: node \"B\" at offset 41 ends at offset 74, outside of "
                                "55 to 73");

  // Nesting deeper than the reader follows.
  TNode deep("L");
  TNode* at = &deep;
  // The loop adds 256 levels below the first, 257 in all. Each level costs 14 bytes, 13 fixed and
  // one of name, so the record refused is the one at 27 + 14 * 256.
  for (int level = 1; level <= MaxFBXNodeDepth; ++level)
    at = &at->Add("L");
  EXPECT_EQ(ReadMessage(TWriter().Write({deep})),
            "FBX nodes nested deeper than 256 levels at offset " + std::to_string(FixedAt + 14 * MaxFBXNodeDepth));
  TNode shallow("L");
  at = &shallow;
  // One level fewer than above, 256 in all: the deepest nesting that must still read.
  for (int level = 1; level < MaxFBXNodeDepth; ++level)
    at = &at->Add("L");
  EXPECT_EQ(ReadMessage(TWriter().Write({shallow})), "");
}

TEST_F(FBXNodeReaderTest, AFileCutAnywhereBeforeItsClosingRecordRaises)
{
  for (const uint32_t version : {7400u, 7500u}) {
    TWriter writer(version);
    const TBytes file = writer.Write(SmallScene());
    // The null record that closes the top-level list ends where the footer begins.
    const size_t closed = file.size() - (16 + 4 + 4 + 120);
    // Tries every length from the empty file up to one byte short of the whole, for both record
    // layouts.
    for (size_t cut = 0; cut < file.size(); ++cut) {
      const std::string message = ReadMessage(TBytes(file.begin(), file.begin() + long(cut)));
      // A cut inside the body must be reported, never taken for a shorter scene. A cut in the
      // footer loses nothing the reader uses, so it must read without error.
      if (cut < closed)
        EXPECT_NE(message, "") << version << " cut at " << cut;
      else
        EXPECT_EQ(message, "") << version << " cut at " << cut;
    }
  }
}

TEST_F(FBXNodeReaderTest, ADamagedByteEndsInATreeOrAnError)
{
  const TBytes file = TWriter(7400).Write(SmallScene());
  // Starts behind the 27-byte header, so the damage falls on records, arrays and footer. Each byte
  // is tried as 0x00 and as 0xFF, which drives counts and lengths to their extremes.
  for (size_t at = 27; at < file.size(); ++at)
    for (const uint8_t byte : {uint8_t(0x00), uint8_t(0xFF)}) {
      TBytes damaged = file;
      damaged[at] = byte;
      // Either outcome is accepted, a tree or an Exception. What fails the test is a crash or an
      // exception of another kind. The values are visited too, because compressed arrays are only
      // inflated when asked for.
      try {
        TRead read(damaged);
        for (const TFBXNode* node : read.Cache->Nodes())
          VisitValues(*node);
      } catch (const Exception&) {
      }
    }
}

TEST_F(FBXNodeReaderTest, RecordsEndWhereTheirLengthsSay)
{
  // NumProperties is not used for reading: the property list's length decides.
  TBytes file = OneNode({I(1), I(2)});
  // The property count follows the 4-byte end offset. It now claims 5 while the list holds 2.
  StoreLE<uint32_t>(file.data() + FixedAt + 4, 5);
  TRead read(file);
  EXPECT_EQ(read.Top("N")->PropertyCount(), 2);
  // The record keeps the number as the file gave it, so NumProperties is not to be used as a loop
  // bound; PropertyCount is.
  EXPECT_EQ(read.Top("N")->Data().NumProperties, 5u);

  // Only the null record inside, or nothing after the properties: no children.
  std::vector<TNode> nodes{TNode("Empty"), TNode("Bare", {I(1)})};
  // The flag overrides the writer's own choice: 1 puts a null record into a node without children,
  // and 0 leaves it out.
  nodes[0].NullRecord = 1;
  nodes[1].NullRecord = 0;
  TRead both = Read(nodes);
  EXPECT_FALSE(both.Top("Empty")->HasNodes());
  EXPECT_FALSE(both.Top("Bare")->HasNodes());
  const TFBXNodeFixedRecord bare = both.Top("Bare")->Data();
  // Added up from the start: "Empty" takes 13 fixed bytes, 5 of name and a 13-byte null record;
  // "Bare" takes 13 fixed, 4 of name and 5 of property. 27 + 31 + 22 = 80.
  EXPECT_EQ(bare.EndOffset, FixedAt + 13 + 5 + 13 + 13 + 4 + 5);
  EXPECT_EQ(bare.PropertyListLength, 5u);

  // The footer after the closing record is not read; an empty body reads no node.
  TBytes footer = TWriter().Write({TNode("N", {I(1)})});
  // Removes the last 120 of the footer's 144 bytes, so a partial footer follows the closing
  // record.
  footer.resize(footer.size() - 120);
  EXPECT_EQ(TRead(footer).Cache->Nodes().size(), 1u);
  TRead empty(TWriter().Write({}));
  EXPECT_TRUE(empty.Cache->Nodes().empty());
  // With no top-level node there is no first one either, so the root is null, and callers have to
  // allow for that.
  EXPECT_EQ(empty.Cache->Root(), nullptr);
  EXPECT_EQ(empty.Connections, nullptr);
}

TEST_F(FBXNodeReaderTest, ObjectsAreRegisteredByTheirIds)
{
  std::vector<TNode> nodes = SmallScene();
  // Index 4 is "Objects" in SmallScene.
  TNode& objects = nodes[4];
  objects.Add(Object("Material", 300, "Wood", "Material", ""));
  objects.Add(Object("Material", 300, "Stone", "Material", ""));
  // The third property is a number and not a string, so this node does not count as an object: it
  // is not registered and its Id is 0, even though it begins with an id.
  objects.Add("NotAnObject", {L(400), S("a"), I(1)});
  // Takes id 1 on purpose, so that the animation file read further down cannot have it for its
  // first node.
  objects.Add(Object("Video", 1, "Clip", "Video", "Clip"));
  TRead read = Read(nodes);
  EXPECT_EQ(read.Cache->NodeByHash(0), read.Cache->Root());
  EXPECT_EQ(read.Cache->NodeByHash(200)->Name(), "Model");
  EXPECT_EQ(read.Cache->NodeByHash(200)->Id(), 200);
  // Two objects of one id: the registry answers the later one, both stay in the tree.
  EXPECT_EQ(read.Cache->NodeByHash(300)->NodeName(), std::string("Stone\0\1Material", 15));
  ASSERT_EQ(read.Objects->FindNodes("Material").size(), 2u);
  EXPECT_EQ(read.Objects->FindNodes("Material")[0]->Id(), 300);
  EXPECT_EQ(read.Cache->NodeByHash(400), nullptr);
  EXPECT_EQ(read.Objects->FindFirstNode("NotAnObject")->Id(), 0);
  // The five are the root under 0, then 100, 200, 300 and 1. The two materials share one entry.
  EXPECT_EQ(read.Cache->RegisteredCount(), 5u);

  // An animation file read into the same cache: its first node takes the smallest free id from 1
  // on, and the last "Objects" and "Connections" are its own.
  std::vector<TNode> animation{TNode("FBXHeaderExtension"), TNode("Objects"), TNode("Connections")};
  animation[1].Add(Object("AnimationStack", 7, "Take", "AnimStack", ""));
  read.ReadSeparated(TWriter(7400).Write(animation));
  // 0 belongs to the root and 1 to the video, so 2 is the smallest free id. The first file's seven
  // nodes hold indices 0 to 6, which puts the new file's nodes at 7, 8 and 9.
  EXPECT_EQ(read.Cache->NodeByHash(2), read.Cache->Nodes()[7]);
  // The second file must not take over the root: it stays the first node of the first file.
  EXPECT_EQ(read.Cache->NodeByHash(0), read.Cache->Root());
  EXPECT_EQ(read.Objects, read.Cache->Nodes()[8]);
  EXPECT_EQ(read.Connections, read.Cache->Nodes()[9]);
  EXPECT_EQ(MessageOf<Exception>([&] { read.ReadSeparated(TWriter(7500).Write(animation)); }),
            "failed to load separated file - versions are not equal");
}

TEST_F(FBXNodeReaderTest, ChildrenAreFoundByName)
{
  TNode parent("Parent");
  const char* names[] = {"A", "B", "A", "C", "B", "A"};
  for (int i = 0; i < 6; ++i)
    parent.Add(names[i], {I(i)});
  // Enough different names for the reader to look them up through its table.
  TNode many("Many");
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 20; ++i)
      many.Add("Child" + std::to_string(i), {I(round * 100 + i)});
  TRead read = Read({parent, many});
  const TFBXNode* node = read.Top("Parent");
  ASSERT_EQ(node->NodeLists().size(), 3u);
  EXPECT_EQ(node->NodeLists()[0].Name, "A");
  EXPECT_EQ(node->NodeLists()[1].Name, "B");
  EXPECT_EQ(node->NodeLists()[2].Name, "C");
  std::vector<int64_t> order;
  for (const TFBXNode* child : node->Nodes())
    order.push_back(child->Property(0)->AsInt64());
  // Children come out grouped by name, not in file order: groups follow the first appearance of
  // their name, and file order holds within each. "A" was added as 0, 2 and 5, "B" as 1 and 4, "C"
  // as 3.
  EXPECT_EQ(order, (std::vector<int64_t>{0, 2, 5, 1, 4, 3}));
  EXPECT_EQ(node->FindNodes("B").size(), 2u);
  EXPECT_EQ(node->FindFirstNode("C")->Parent(), node);
  EXPECT_TRUE(node->FindNodes("D").empty());
  // Names are compared with regard to case.
  EXPECT_EQ(node->FindFirstNode("a"), nullptr);
  EXPECT_EQ(node->FindNodeProperty("A", 0)->AsInt64(), 0);
  // The first "A" has a single property, so index 1 gives null, just as an unknown name does.
  // Callers can chain the lookup and test the result once.
  EXPECT_EQ(node->FindNodeProperty("A", 1), nullptr);
  EXPECT_EQ(node->FindNodeProperty("D", 0), nullptr);
  EXPECT_EQ(node->Property(-1), nullptr);

  const TFBXNode* big = read.Top("Many");
  ASSERT_EQ(big->NodeLists().size(), 20u);
  // The lookup table must not disturb the order of first appearance.
  EXPECT_EQ(big->NodeLists()[13].Name, "Child13");
  for (int i = 0; i < 20; ++i) {
    const auto children = big->FindNodes("Child" + std::to_string(i));
    ASSERT_EQ(children.size(), 2u) << i;
    EXPECT_EQ(children[0]->Property(0)->AsInt64(), i);
    // The second round gave its children 100 + i. Finding them at index 1 shows that file order
    // within a name survives the table lookup as well.
    EXPECT_EQ(children[1]->Property(0)->AsInt64(), 100 + i);
  }
  EXPECT_TRUE(big->FindNodes("Child20").empty());
  EXPECT_TRUE(big->FindNodes("").empty());
}

TEST_F(FBXNodeReaderTest, ObjectNodesDescribeThemselves)
{
  // The first property is read as the type code, the second as the name and the third as the type.
  // Only "Mesh" has its text changed, to "FbxMesh", and the lower-case "mesh" stays unknown, so
  // the match is case-sensitive.
  struct TCase {
    std::vector<TProp> Props;
    std::string TypeCode, Name, TypeStr;
    TFBXNodeType Type;
  } cases[] = {
      {{L(1), ObjectName("Cube", "Model"), S("Mesh")}, "", std::string("Cube\0\1Model", 11), "FbxMesh", TFBXNodeType::ntMesh},
      {{L(1), ObjectName("Hips", "Model"), S("LimbNode")}, "", std::string("Hips\0\1Model", 11), "LimbNode", TFBXNodeType::ntLimbNode},
      {{L(1), S("x"), S("Null")}, "", "x", "Null", TFBXNodeType::ntNull},
      {{L(1), S("x"), S("Skin")}, "", "x", "Skin", TFBXNodeType::ntSkin},
      {{L(1), S("x"), S("Cluster")}, "", "x", "Cluster", TFBXNodeType::ntCluster},
      {{L(1), S("x"), S("mesh")}, "", "x", "mesh", TFBXNodeType::ntUnknown},
      {{L(1), S("x"), I(3)}, "", "x", "", TFBXNodeType::ntUnknown},
      {{S("Model"), S("y")}, "Model", "y", "", TFBXNodeType::ntUnknown},
      {{}, "", "", "", TFBXNodeType::ntUnknown},
  };
  for (const TCase& c : cases) {
    TRead read(OneNode(c.Props));
    const TFBXNode* node = read.Top("N");
    // A missing property gives an empty string, but one of the wrong type raises a cast error.
    // Object nodes begin with a 64-bit id, so asking them for their type code throws.
    if (c.Props.empty() || c.Props[0].Code == 'S')
      EXPECT_EQ(node->NodeTypeCode(), c.TypeCode);
    else
      EXPECT_THROW(node->NodeTypeCode(), EInvalidCast);
    EXPECT_EQ(node->NodeName(), c.Name);
    EXPECT_EQ(node->NodeType(), c.Type);
    if (c.Props.size() < 3 || c.Props[2].Code == 'S')
      EXPECT_EQ(node->NodeTypeStr(), c.TypeStr);
    else
      EXPECT_THROW(node->NodeTypeStr(), EInvalidCast);
    // None of these nodes has transform properties, so the local transform falls back to identity.
    EXPECT_TRUE(node->EvaluateLocalTransform().IsIdentity());
  }

  // The object's name is what stands before the first 0 or 1 byte, whichever comes first; without
  // either, the whole text. The explicit lengths are needed because a plain literal would end at
  // its 0 byte.
  struct TName {
    std::string Text, Name;
  } names[] = {
      {std::string("Cube\0\1Model", 11), "Cube"},
      {"Cube", "Cube"},
      {std::string("\0\1Model", 7), ""},
      {std::string("\1Model", 6), ""},
      {std::string("Cube\1\0Model", 11), "Cube"},
      {"", ""},
  };
  for (const TName& n : names)
    EXPECT_EQ(ExtractFBXObjectName(n.Text), n.Name);
}

TEST_F(FBXNodeReaderTest, ATextValueRewritesAStringProperty)
{
  TRead read(OneNode({S(std::string("Body\0\1Deformer", 14)), I(3), R("xy")}));
  TFBXProperty* name = read.Top("N")->Property(0);
  // The new text is put together from the old one before SetValue runs. It is longer than the
  // bytes in the file, 12 + 14 = 26, so it cannot be written over them in place.
  name->SetValue(TValue(std::string("BodyDeformer") + name->AsString()), *read.Cache);
  EXPECT_EQ(name->AsString(), std::string("BodyDeformerBody\0\1Deformer", 26));
  // The stored size has to follow the new text, or later reads would stop at the old 14 bytes.
  EXPECT_EQ(name->Data().Size, 26u);
  EXPECT_EQ(name->TypeCode(), 'S');
  // Raw properties accept text as well, and a single character counts as text.
  read.Top("N")->Property(2)->SetValue(TValue::FromChar(u'z'), *read.Cache);
  EXPECT_EQ(read.Top("N")->Property(2)->Text(), "z");
  const std::string refused = "failed to modify FBX property value - unsupported type";
  // Both sides are checked: a number is refused for a string property, and a text is refused for
  // an integer property, even one that spells a number.
  EXPECT_EQ(MessageOf<Exception>([&] { name->SetValue(TValue(5), *read.Cache); }), refused);
  EXPECT_EQ(MessageOf<Exception>([&] { read.Top("N")->Property(1)->SetValue(TValue("7"), *read.Cache); }), refused);
  // The refused call must leave the old value in place.
  EXPECT_EQ(read.Top("N")->Property(1)->AsInt64(), 3);
}

TEST_F(FBXNodeReaderTest, ANodeAsJSON)
{
  // Two children share a name and one is empty, so the expected text shows both rules of the
  // format: children are collected in one array per name, and a node without properties or
  // children writes null rather than an empty list.
  TNode node("Geometry", {L(5), S("G")});
  node.Add("Vertices", {Floats({1, 2})});
  node.Add("Vertices", {Floats({3})});
  node.Add("Empty");
  TRead read = Read({node});
  TJSONDocument document;
  TJsonStringWriter writer;
  read.Top("Geometry")->ToJSON(document.GetAllocator()).Accept(writer);
  EXPECT_EQ(writer.ToString(),
            R"({"Name":"Geometry","Properties":[{"TypeCode":"L","Data":5},{"TypeCode":"S","Size":1,"Data":"G"}],)"
            R"("Nodes":{"Vertices":[{"Name":"Vertices","Properties":[{"TypeCode":"f","ArrayType":{"ArrayLength":2,)"
            R"("Encoding":0,"CompressedLength":8},"Data":[1,2]}],"Nodes":null},{"Name":"Vertices","Properties":[)"
            R"({"TypeCode":"f","ArrayType":{"ArrayLength":1,"Encoding":0,"CompressedLength":4},"Data":[3]}],)"
            R"("Nodes":null}],"Empty":[{"Name":"Empty","Properties":null,"Nodes":null}]}})");
}

} // namespace
