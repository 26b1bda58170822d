// OBM files: the header's bytes, the body forms and their compression, every form read back to the
// same tree, the reader's errors, ids, the exporter registry, and truncated files in a package.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "ModelFixture.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.Exporter.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/ZLib.h"

using namespace deftest;

namespace {

using Bytes = std::vector<uint8_t>;
using TOptions = TQuelmarOBMOptions;
using enum TQuelmarOBMOption;
constexpr TQuelmarOBMFormat BSON = TQuelmarOBMFormat::BSONFormat;
constexpr TQuelmarOBMFormat JSON = TQuelmarOBMFormat::JSONFormat;

Bytes Write(const TModelDef& AModel, TQuelmarOBMFormat AFormat, TOptions AOptions)
{
  TQuelmarOBMExporter exporter;
  exporter.SetFormat(AFormat);
  exporter.SetOptions(AOptions);
  TBytesStream stream;
  exporter.SaveToStream(AModel, stream);
  return stream.TakeBytes();
}

Bytes Body(const Bytes& AFile) { return Bytes(AFile.begin() + 32, AFile.end()); }

// A file of that format, options byte and body.
Bytes File(uint32_t AFormat, uint8_t AOptions, const Bytes& ABody)
{
  TQuelmarOBMHeader header = TQuelmarOBMHeader::Create(false, JSON);
  header.Format = AFormat;
  header.Options = AOptions;
  uint8_t bytes[TQuelmarOBMHeader::Size];
  header.Write(bytes);
  Bytes file(sizeof bytes + ABody.size());
  std::memcpy(file.data(), bytes, sizeof bytes);
  std::copy(ABody.begin(), ABody.end(), file.begin() + std::ptrdiff_t(sizeof bytes));
  return file;
}

Bytes TextBytes(std::string_view AText) { return Bytes(AText.begin(), AText.end()); }

// Reads a file without package: the caller owns the definition.
std::unique_ptr<TModelDef> Read(TQuelmarLoaderOBM& ALoader, const Bytes& AFile)
{
  TBytesStream stream(AFile);
  TLoadedModelDef def = ALoader.LoadModelDefFromStream(&stream, TQuelmarLoadOptions::Create("m.obm", nullptr, nullptr));
  EXPECT_TRUE(def.IsOwned());
  return def.Release();
}

std::unique_ptr<TModelDef> Read(const Bytes& AFile)
{
  TQuelmarLoaderOBM loader;
  return Read(loader, AFile);
}

// The house of the fixture, without texture and package.
std::unique_ptr<TModelDef> House()
{
  auto model = std::make_unique<TModelDef>();
  BuildHouse(*model, nullptr);
  return model;
}

} // namespace

// ---- the header and the body forms ---------------------------------------------------------------

TEST(OBMFileTest, DefaultExporterWritesBeautifiedJSONBehindTheHeader)
{
  const TDateTime before = Now();
  TQuelmarOBMExporter exporter;
  const TDateTime after = Now();
  TModelDef model;
  TBytesStream first, second;
  exporter.SaveToStream(model, first);
  exporter.SaveToStream(model, second);
  const Bytes file = first.TakeBytes();
  ASSERT_GT(file.size(), 32u);
  // Magic without NUL, reserved 0, version 2, then format 1 and options 0x04 at 24 and 28.
  const Bytes expected{'Q', 'u', 'e', 'l', 'm', 'a', 'r', '3', 'D', ' ', 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), expected);
  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 32), (Bytes{1, 0, 0, 0, 0x04, 0, 0, 0}));
  double stamp;
  std::memcpy(&stamp, file.data() + 16, 8);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // One exporter, one time: every file it writes carries the time it was made.
  EXPECT_EQ(second.TakeBytes(), file);
  TJSONDocument doc;
  EXPECT_EQ(Body(file), TextBytes(BeautifyJSON(model.ToJSON(doc.GetAllocator()))));
}

TEST(OBMFileTest, OptionBitsAndTheCompressionLevelInTheZlibHeader)
{
  TModelDef model;
  struct Case {
    TOptions Options;
    uint8_t Byte;
    uint8_t Zlib[2]; // 0 0: not compressed
  };
  const Case cases[] = {
      {{}, 0x00, {0, 0}},
      {{Zipped}, 0x02, {0x78, 0x9C}},
      {{Zipped, MaxCompression}, 0x12, {0x78, 0xDA}},
      {{Zipped, FastestCompression}, 0x0A, {0x78, 0x01}},
      {{Zipped, FastestCompression, MaxCompression}, 0x1A, {0x78, 0x01}}, // fastest wins
      {{FastestCompression}, 0x08, {0, 0}},                               // no zip, no level
  };
  for (const Case& c : cases) {
    const Bytes file = Write(model, JSON, c.Options);
    EXPECT_EQ(file[28], c.Byte);
    if (c.Zlib[0] == 0) {
      EXPECT_EQ(file[32], '{');
    } else {
      EXPECT_EQ(file[32], c.Zlib[0]);
      EXPECT_EQ(file[33], c.Zlib[1]);
    }
  }
  // Zipped and Beautified each change their own bit only; the upper bits are never written.
  TQuelmarOBMExporter exporter;
  exporter.SetOptions(OBMOptionsFromByte(0xF8));
  EXPECT_EQ(OBMOptionsToByte(exporter.Options()), 0x18);
  exporter.SetZipped(true);
  exporter.SetBeautified(true);
  EXPECT_EQ(OBMOptionsToByte(exporter.Options()), 0x1E);
  exporter.SetBeautified(false);
  EXPECT_EQ(OBMOptionsToByte(exporter.Options()), 0x1A);
  EXPECT_TRUE(exporter.Zipped());
  // Beautified means nothing to a BSON body.
  EXPECT_EQ(Body(Write(model, BSON, {Beautified})), Body(Write(model, BSON, {})));
}

TEST(OBMFileTest, EveryFormReadsBackToTheSameTree)
{
  const std::unique_ptr<TModelDef> house = House();
  const std::string text = TextOf(*house);
  const TOptions forms[] = {{}, {Beautified}, {Zipped}, {Zipped, Beautified}, {Zipped, FastestCompression},
                            {Zipped, MaxCompression}};
  for (TQuelmarOBMFormat format : {JSON, BSON})
    for (TOptions options : forms) {
      const std::unique_ptr<TModelDef> back = Read(Write(*house, format, options));
      EXPECT_TRUE(SameText(TextOf(*back), text)) << "format " << int(format) << " options " << int(OBMOptionsToByte(options));
      // The meshes' arrays went straight into the buffers.
      const TMeshDef* body = back->FindMeshById("body", true);
      EXPECT_EQ(body->GetVertexSource()->Length(), 4);
      EXPECT_EQ(body->VertexIndexMap()->Count(), 2u);
    }
  // A body deflated with a gzip wrapper reads as well; so does JSON text with a byte-order mark, and
  // a file whose magic and version are not the system's.
  const Bytes gzipped = ZCompressBytes(text.data(), text.size(), zcDefault, ZWindowGZip);
  EXPECT_TRUE(SameText(TextOf(*Read(File(1, 0x02, gzipped))), text));
  EXPECT_TRUE(SameText(TextOf(*Read(File(1, 0x00, TextBytes("\xEF\xBB\xBF" + text)))), text));
  Bytes odd = Write(*house, JSON, {});
  std::memcpy(odd.data(), "Other3D 7\0\0\0\x09\0\0\0", 16);
  EXPECT_TRUE(SameText(TextOf(*Read(odd)), text));
}

TEST(OBMFileTest, NumbersKeepTheirValuesThroughEveryForm)
{
  // Vertex values at the edges of what a float holds, colours at the top of 32 bits, and 16-bit
  // indices.
  TModelDef model;
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh->Id = "m";
  mesh->CreateIndexSource(TIndexFormat::UInt16);
  const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Color0};
  TVertexBuffer vb(format, 3);
  vb.SetVertex(0, {3.4028235e38f, -1.17549435e-38f, 0.1f});
  vb.SetVertex(1, {1e-45f, -1e-45f, 16777215.0f});
  vb.SetVertex(2, {123456.789f, -2.5f, 1.0f / 3.0f});
  vb.SetColor(0, 0, 0xFFFFFFFFu);
  vb.SetColor(0, 1, 0x80000000u);
  vb.SetColor(0, 2, 1u);
  mesh->SetVertexFormat(format);
  mesh->SetVertices(&vb);
  mesh->AddIndices(std::vector<uint32_t>{2, 1, 0, 65535, 0, 1}, 0, 6, 0);
  // Read meta data keeps "Type" and "Id" as tags: with them the text reads back the same.
  model.MetaData()->SetTagAsString("Type", model.MetaData()->QualifiedClassName());
  model.MetaData()->SetTagAsString("Id", "");
  const std::string text = TextOf(model);
  for (TQuelmarOBMFormat form : {JSON, BSON})
    for (TOptions options : {TOptions{}, TOptions{Zipped}}) {
      const std::unique_ptr<TModelDef> back = Read(Write(model, form, options));
      const TMeshDef* read = back->FindMeshById("m", true);
      const TVertexBuffer* vertices = read->GetVertexSource();
      for (int32_t i = 0; i < 3; ++i) {
        const TPoint3D got = vertices->GetVertex(i), want = vb.GetVertex(i);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof(TPoint3D)), 0) << i; // bit for bit
        EXPECT_EQ(vertices->GetColor(0, i), vb.GetColor(0, i)) << i;
      }
      EXPECT_EQ(read->GetIndexSource()->Format(), TIndexFormat::UInt16);
      EXPECT_EQ(read->GetIndexSource()->GetIndex(3), 65535u);
      EXPECT_TRUE(SameText(TextOf(*back), text));
    }
}

// ---- deep trees --------------------------------------------------------------------------------

namespace {

// A model whose trees go down so many levels below the model: sub-meshes, the joints below a
// humanoid's root, and the layers below a material.
std::unique_ptr<TModelDef> DeepModel(int AMeshes, int AJoints, int ALayers)
{
  auto model = std::make_unique<TModelDef>();
  model->Id = "deep";
  // Read meta data keeps "Type" and "Id" as tags: with them the text reads back the same.
  model->MetaData()->SetTagAsString("Type", model->MetaData()->QualifiedClassName());
  model->MetaData()->SetTagAsString("Id", "");
  TMeshDef* mesh = model.get();
  for (int i = 1; i <= AMeshes; ++i) {
    mesh = mesh->AddMesh(std::make_unique<TMeshDef>(mesh));
    mesh->Id = "m" + std::to_string(i);
  }
  THumanoidDef* humanoid = model->AddHumanoid(std::make_unique<THumanoidDef>(model.get()));
  TJointDef* joint = humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
  joint->Id = "j0";
  for (int i = 1; i <= AJoints; ++i) {
    auto child = std::make_unique<TJointDef>(humanoid);
    child->Id = "j" + std::to_string(i);
    child->SetParent(joint);
    joint = joint->AddJoint(std::move(child));
  }
  TMaterialDef* material = model->AddMaterial("layered", std::make_unique<TMaterialDef>(model.get(), "layered"));
  for (int i = 1; i <= ALayers; ++i) {
    material->Kind = TMaterialDefKind::mkLayered;
    material = material->AddLayeredMaterial(std::make_unique<TMaterialDef>(model.get()));
  }
  return model;
}

// JSON text nesting AInner inside AOuter ALevels times.
std::string Nested(const std::string& AOpen, const std::string& AClose, int ALevels)
{
  std::string text;
  for (int i = 0; i < ALevels; ++i)
    text += AOpen;
  for (int i = 0; i < ALevels; ++i)
    text += AClose;
  return text;
}

} // namespace

// The deepest trees a definition may hold are stored in every form and read back. One level more
// is refused by the writer, and by the reader in a file some other writer made, each naming why:
// whatever the one writes, the other reads.
TEST(OBMFileTest, TheDeepestTreesReadBackAndDeeperOnesAreRefusedBothWays)
{
  // Compact JSON, and the BSON writer and reader behind the inflater. (Indented text of such a
  // tree is hundreds of megabytes: each line carries four blanks per level.)
  const std::unique_ptr<TModelDef> deepest = DeepModel(MaxDefTreeDepth, MaxDefTreeDepth, MaxDefTreeDepth);
  const std::string text = TextOf(*deepest);
  EXPECT_TRUE(TextOf(*Read(Write(*deepest, JSON, {}))) == text);
  EXPECT_TRUE(TextOf(*Read(Write(*deepest, BSON, {Zipped}))) == text);

  const struct {
    std::unique_ptr<TModelDef> Model;
    std::string Body; // the same depth as another writer would put it down
    std::string What;
  } cases[] = {
      {DeepModel(MaxDefTreeDepth + 1, 0, 0), "{" + Nested("\"Meshes\":[{", "}]", MaxDefTreeDepth + 1) + "}", "meshes"},
      {DeepModel(0, MaxDefTreeDepth + 1, 0),
       R"({"Humanoids":[{"Root":{)" + Nested("\"Joints\":[{", "}]", MaxDefTreeDepth + 1) + "}}]}", "joints"},
      {DeepModel(0, 0, MaxDefTreeDepth + 1),
       R"({"Materials":[{"Id":"layered",)" + Nested("\"Kind\":7,\"Materials\":[{", "}]", MaxDefTreeDepth + 1) + "}]}",
       "layered materials"},
  };
  for (const auto& c : cases) {
    for (TQuelmarOBMFormat format : {JSON, BSON})
      ExpectError<Exception>([&] { Write(*c.Model, format, {}); },
                             "failed to write model - " + c.What + " nested deeper than 2048 levels");
    ExpectError<Exception>([&] { Read(File(1, 0, TextBytes(c.Body))); },
                           "failed to read model - " + c.What + " nested deeper than 2048 levels");
  }
}

TEST(OBMFileTest, SinglesAreWrittenAsTheShortestTextThatReadsBackBitForBit)
{
  // Floats where decimal text goes wrong most easily: signed zeros, the smallest and largest
  // denormals, the normal range's edges, values just beside powers of two and ten, integers past
  // 2^24, and a spread of bit patterns over the whole finite range.
  std::vector<float> values{0.0f, -0.0f, 1e-45f, -1e-45f, 1.1754942e-38f, 1.17549435e-38f,
                            std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            0.1f, 1.0f / 3.0f, -0.998f, 0.3f, 16777216.0f, 16777218.0f, 123456792.0f,
                            1e-7f, 9.9999994e-8f, 3.4028233e38f, 7.038531e-26f, 2.0f, 1.9999999f,
                            std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 8.589973e9f, 1e10f};
  uint32_t bits = 0x2545F491u;
  while (values.size() % 3 != 0 || values.size() < 3000) {
    bits = bits * 1664525u + 1013904223u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isfinite(value))
      values.push_back(value);
  }
  TModelDef model;
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh->Id = "m";
  const TVertexFormats format{TVertexFormat::Vertex};
  const int32_t count = static_cast<int32_t>(values.size() / 3);
  TVertexBuffer vb(format, count);
  for (int32_t i = 0; i < count; ++i)
    vb.SetVertex(i, {values[3 * i], values[3 * i + 1], values[3 * i + 2]});
  mesh->SetVertexFormat(format);
  mesh->SetVertices(&vb);
  // Meta data tags are doubles, also where one is a Single exactly: the Single's shortest text
  // would read back as another double.
  model.MetaData()->SetTagAsFloat("Exact", -0.003570556640625);
  model.MetaData()->SetTagAsFloat("Tenth", 0.1);
  for (TOptions options : {TOptions{}, TOptions{Beautified}}) {
    const Bytes file = Write(model, JSON, options);
    const std::string body(file.begin() + 32, file.end());
    EXPECT_NE(body.find("-0.998,"), std::string::npos); // not -0.998000025749207
    EXPECT_NE(body.find("-0.0,"), std::string::npos);   // "-0" would read back as the integer 0
    EXPECT_NE(body.find("3.4028235e+38"), std::string::npos);
    const std::unique_ptr<TModelDef> back = Read(file);
    const TVertexBuffer* read = back->FindMeshById("m", true)->GetVertexSource();
    ASSERT_EQ(read->Length(), count);
    for (int32_t i = 0; i < count; ++i) {
      const TPoint3D got = read->GetVertex(i), want = vb.GetVertex(i);
      ASSERT_EQ(std::memcmp(&got, &want, sizeof(TPoint3D)), 0) << i << ": " << want.X << " " << want.Y << " " << want.Z;
    }
    EXPECT_EQ(back->MetaData()->GetTagAsFloat("Exact"), -0.003570556640625);
    EXPECT_EQ(back->MetaData()->GetTagAsFloat("Tenth"), 0.1);
  }
}

// ---- reading errors ----------------------------------------------------------------------------

TEST(OBMFileTest, ReaderErrorsCarryTheirMessages)
{
  const Bytes bson = Body(Write(TModelDef(), BSON, {}));
  Bytes trailing = bson;
  trailing.push_back(0);
  const Bytes zippedText = ZCompressBytes("{}", 2);
  Bytes damagedZip = zippedText;
  damagedZip[4] ^= 0xFF;
  struct Case {
    const char* What;
    Bytes File;
    const char* Message;
  };
  const Case cases[] = {
      {"no header", TextBytes("Quelmar3D "), "failed to read OBM header"},
      {"header only, JSON", File(1, 0, {}), "failed to read json data"},
      {"format 2", File(2, 0, TextBytes("{}")), "invalid OBM format set"},
      {"BSON without body", File(0, 0, {}), "failed to read bson data"},
      {"BSON with bytes after the document", File(0, 0, trailing), "failed to read bson data"},
      {"an open object", File(1, 0, TextBytes("{")), "failed to read json data"},
      {"text after the value", File(1, 0, TextBytes("{} {}")), "failed to read json data"},
      {"a NUL inside the text", File(1, 0, TextBytes(std::string("{}\0 {\"x\"", 7))), "failed to read json data"},
      {"a zipped body that ends early", File(1, 2, Bytes(zippedText.begin(), zippedText.end() - 3)),
       "zlib error: unexpected end of compressed data"},
      {"an empty zipped body", File(1, 2, {}), "zlib error: unexpected end of compressed data"},
      {"a definition that does not read", File(1, 0, TextBytes(R"({"Controllers":[{"Id":"c"}]})")),
       "failed to load controller c - mesh id not set"},
      // A count the data do not hold names the file: a user cannot tell a model's meshes apart.
      {"a vertex count the vertices do not hold",
       File(1, 0, TextBytes(R"({"Meshes":[{"Id":"m","VertexFormat":"Vertex","VertexCount":2000000000,)"
                            R"("VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]}}]})")),
       "\"m.obm\": vertex count 2000000000 exceeds the 3 vertices the vertex data holds"},
      {"an index count the indices do not hold",
       File(1, 0, TextBytes(R"({"Meshes":[{"Id":"m","VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":)"
                            R"("Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"IndexCount":6,)"
                            R"("IndicesDataType":"Values","Indices":[0,1,2]}]})")),
       "\"m.obm\": \"Indices\" holds 3 values for 6 indices"},
  };
  for (const Case& c : cases)
    ExpectError<Exception>([&] { Read(c.File); }, c.Message);
  // The inflater's own text for damaged data; the format is looked at only after the body.
  EXPECT_THROW(Read(File(1, 2, damagedZip)), EZlibError);
  EXPECT_THROW(Read(File(7, 2, damagedZip)), EZlibError);
  // JSON that is no object, BSON that is not BSON.
  EXPECT_THROW(Read(File(1, 0, TextBytes("[1, 2]"))), EInvalidCast);
  EXPECT_THROW(Read(File(0, 0, TextBytes("{}"))), EJsonReaderException);
}

// A zipped body inflates to 64 MiB, or to 100 times its compressed size when that is more: one that
// goes beyond is refused as the inflater gets there, from memory and from a file, not once the
// whole of it has been read (a body of 611 KB inflating to 600 MB once took 2.5 GB and 9.5 s).
TEST(OBMFileTest, ZippedBodiesInflateOnlySoFar)
{
  // A BSON document whose "Id" is a string of one repeated letter: a few hundred times smaller
  // deflated.
  const auto body = [](uint32_t ALetters) {
    const uint32_t size = 4 + 1 + 3 + 4 + ALetters + 1 + 1;
    std::string bson(size, '\0');
    std::memcpy(bson.data(), &size, 4);
    bson[4] = 0x02;
    std::memcpy(bson.data() + 5, "Id", 3);
    const uint32_t length = ALetters + 1;
    std::memcpy(bson.data() + 8, &length, 4);
    std::memset(bson.data() + 12, 'x', ALetters);
    return bson;
  };
  const std::string small = body(1 << 20);
  const Bytes fits = File(0, 0x02, ZCompressBytes(small.data(), small.size(), zcFastest));
  ASSERT_LT(fits.size(), small.size() / 100);
  EXPECT_EQ(Read(fits)->Id.str().size(), size_t(1) << 20);

  const std::string large = body(65 << 20);
  const Bytes bomb = File(0, 0x02, ZCompressBytes(large.data(), large.size(), zcFastest));
  const std::string message = "zipped OBM body refused - it inflates beyond 67108864 bytes, the most for its " +
                              std::to_string(bomb.size() - 32) + " compressed bytes";
  ExpectError<EZlibError>([&] { Read(bomb); }, message);
  qvtest::TempDir dir;
  const std::string path = dir.file("bomb.obm");
  pkgtest::WriteFile(path, std::string(bomb.begin(), bomb.end()));
  TFileStream stream(path, fmOpenRead);
  TQuelmarLoaderOBM loader;
  ExpectError<EZlibError>([&] { loader.LoadModelDefFromStream(&stream, TQuelmarLoadOptions::Create(path, nullptr, nullptr)); },
                          message);
}

TEST(OBMFileTest, ModelsWithoutIdAreNumberedInReadingOrder)
{
  TQuelmarLoaderOBM loader;
  const Bytes plain = File(1, 0, TextBytes(R"({"Filename":"a.fbx"})"));
  const std::unique_ptr<TModelDef> first = Read(loader, plain);
  const std::unique_ptr<TModelDef> named = Read(loader, File(1, 0, TextBytes(R"({"Id":"own"})")));
  const std::unique_ptr<TModelDef> second = Read(loader, plain);
  EXPECT_EQ(first->Id, "OBMModel1");
  EXPECT_EQ(named->Id, "own"); // it still took a number
  EXPECT_EQ(second->Id, "OBMModel3");
  // The file's own "Filename", else none: not the path it was read from.
  EXPECT_EQ(first->Filename, "a.fbx");
  EXPECT_EQ(named->Filename, "");
}

// ---- the exporter registry -----------------------------------------------------------------------

namespace {

class TCountingExporter : public TQuelmarExporter {
public:
  TCountingExporter() { ++Alive; }
  ~TCountingExporter() override { --Alive; }
  void SaveToFile(const TModelDef&, const std::string&) override {}
  void SaveToStream(const TModelDef&, TStream&) override {}
  static inline int Alive = 0;
};

} // namespace

TEST(ExporterRegistryTest, ExportersByExactExtensionOwnedByTheRegistry)
{
  FreeExporterRegistry();
  RegisterOBMExporter();
  auto* obm = dynamic_cast<TQuelmarOBMExporter*>(TQuelmarExporter::GetExporter(".obm"));
  ASSERT_NE(obm, nullptr);
  EXPECT_TRUE(obm->Beautified());
  EXPECT_EQ(obm->Format(), JSON);
  EXPECT_EQ(TQuelmarExporter::GetExporter(".OBM"), nullptr);
  EXPECT_EQ(TQuelmarExporter::GetExporter("obm"), nullptr);

  TQuelmarExporter* first = TQuelmarExporter::RegisterExporter(".cnt", ExporterClassOf<TCountingExporter>());
  EXPECT_EQ(TCountingExporter::Alive, 1);
  // A replaced exporter is freed; the very one registered again stays, and is not freed twice.
  TQuelmarExporter* second = TQuelmarExporter::RegisterExporter(".cnt", std::make_unique<TCountingExporter>());
  EXPECT_NE(second, first);
  EXPECT_EQ(TCountingExporter::Alive, 1);
  EXPECT_EQ(TQuelmarExporter::RegisterExporter(".cnt", std::unique_ptr<TQuelmarExporter>(second)), second);
  EXPECT_EQ(TQuelmarExporter::GetExporter(".cnt"), second);
  EXPECT_EQ(TCountingExporter::Alive, 1);
  TQuelmarExporter::UnregisterExporter(".cnt");
  TQuelmarExporter::UnregisterExporter(".cnt");
  EXPECT_EQ(TCountingExporter::Alive, 0);
  EXPECT_EQ(TQuelmarExporter::GetExporter(".cnt"), nullptr);
  TQuelmarExporter::RegisterExporter(".cnt", ExporterClassOf<TCountingExporter>());
  FreeExporterRegistry();
  EXPECT_EQ(TCountingExporter::Alive, 0);
  EXPECT_EQ(TQuelmarExporter::GetExporter(".obm"), nullptr);
}

TEST(OBMFileTest, SavingToAFileReplacesItOnlyOnceComplete)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("house.obm");
  pkgtest::WriteFile(path, "old");
  const std::unique_ptr<TModelDef> house = House();
  TQuelmarOBMExporter::SaveModelDefToFile(*house, path, BSON, {Zipped});
  const std::string written = pkgtest::ReadFile(path);
  EXPECT_EQ(written[24], 0);
  EXPECT_EQ(written[28], 0x02);
  EXPECT_TRUE(SameText(TextOf(*Read(TextBytes(written))), TextOf(*house)));
  // A save that fails (here: a full disk as the file is finished) leaves the file as it was and
  // nothing beside it.
  qvtest::WriteFaults faults;
  faults.failAt(1);
  EXPECT_THROW(TQuelmarOBMExporter().SaveToFile(*house, path), EWriteError);
  EXPECT_EQ(pkgtest::ReadFile(path), written);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(OBMFileTest, LargeBodiesReadFromFilesAndThroughTheWindow)
{
  // Bodies of over a MiB: a file stream and a zipped body are read through a window that moves on,
  // a memory stream where its bytes lie.
  TModelDef model;
  model.Id = "big";
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh->Id = "m";
  const int32_t count = 30000;
  TVertexBuffer vb(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, count);
  for (int32_t i = 0; i < count; ++i) {
    vb.SetVertex(i, {float(i) * 0.001f, float(i % 97) / 7.0f, -float(i) / 3.0f});
    vb.SetNormal(i, {0, 1, float(i % 5) / 5.0f});
  }
  mesh->SetVertexFormat(vb.Format());
  mesh->SetVertices(&vb);
  std::vector<uint32_t> indices(size_t(count) * 3);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = uint32_t((i * 7919) % size_t(count));
  mesh->AddIndices(indices, 0, int32_t(indices.size()), 0);
  model.MetaData()->SetTagAsString("Type", model.MetaData()->QualifiedClassName());
  model.MetaData()->SetTagAsString("Id", "");
  const std::string text = TextOf(model);
  qvtest::TempDir dir;
  for (TQuelmarOBMFormat format : {JSON, BSON})
    for (TOptions options : {TOptions{}, TOptions{Zipped}}) {
      const Bytes file = Write(model, format, options);
      ASSERT_GT(file.size(), options.IsEmpty() ? 1u << 20 : 0u); // more than one reading block
      EXPECT_TRUE(SameText(TextOf(*Read(file)), text));
      const std::string path = dir.file("big.obm");
      pkgtest::WriteFile(path, std::string(file.begin(), file.end()));
      TFileStream stream(path, fmOpenRead);
      TQuelmarLoaderOBM loader;
      TLoadedModelDef def = loader.LoadModelDefFromStream(&stream, TQuelmarLoadOptions::Create(path, nullptr, nullptr));
      EXPECT_TRUE(SameText(TextOf(*def), text)) << "from a file, format " << int(format);
      // Cut in the middle, and with the zipped data damaged late (the text before it reads well),
      // from memory and from a file.
      const auto readFile = [&](const Bytes& ABytes) {
        pkgtest::WriteFile(path, std::string(ABytes.begin(), ABytes.end()));
        TFileStream in(path, fmOpenRead);
        TQuelmarLoaderOBM fileLoader;
        return fileLoader.LoadModelDefFromStream(&in, TQuelmarLoadOptions::Create(path, nullptr, nullptr));
      };
      const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(file.size() / 2));
      EXPECT_THROW(Read(cut), Exception);
      EXPECT_THROW(readFile(cut), Exception);
      if (!options.IsEmpty()) {
        Bytes damaged = file;
        damaged[damaged.size() - 6] ^= 0x55;
        EXPECT_THROW(Read(damaged), EZlibError);
        EXPECT_THROW(readFile(damaged), EZlibError);
        // Damaged early: the reader stops at once and the rest is never inflated.
        Bytes early = file;
        early[TQuelmarOBMHeader::Size + 40] ^= 0x55;
        EXPECT_THROW(readFile(early), Exception);
      }
    }
}
