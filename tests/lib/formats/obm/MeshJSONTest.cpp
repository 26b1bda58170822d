// The JSON form of mesh definitions: the values form written and read back, the raw form, the
// checks of counts against the data, vertex groups.
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "ModelFixture.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "platform/Streams.h"
#include "platform/Threading.h"

using namespace deftest;

namespace {

constexpr TVertexFormats AllColours{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::Color1,
                                    TVertexFormat::ColorF0,   TVertexFormat::TexCoord0, TVertexFormat::TexCoord2,
                                    TVertexFormat::BiNormal, TVertexFormat::Tangent};

// Three vertices whose every float differs, two triangles, a small vertex index map.
void Fill(TMeshDef& AMesh, TVertexFormats AFormat)
{
  TVertexBuffer vb(AFormat, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const float f = float(i) + 0.1f;
    vb.SetVertex(i, {f, f + 1, f + 2});
    vb.SetNormal(i, {0, f, 1});
    vb.SetBiNormal(i, {f, 0, -1});
    vb.SetTangent(i, {-f, 1, 0});
    vb.SetTexCoord(0, i, {f, 1 - f});
    vb.SetTexCoord(2, i, {2 * f, 3});
    vb.SetColorF(0, i, TAlphaColorF(0.25f, 0.5f, f / 4, 1));
    if (vb.HasFormat(TVertexFormat::Color1))
      std::memcpy(vb.VertexPtr(i) + vb.AttributeOffset(TVertexFormat::Color1), "\x10\x20\x30\xF0", 4);
  }
  AMesh.SetVertexFormat(AFormat);
  AMesh.SetVertices(&vb);
  AMesh.AddIndices(std::vector<uint32_t>{0, 1, 2, 2, 1, 0}, 0, 6, 0);
  TVertexIndexMap map;
  map.AddIndex(7, 0);
  map.AddIndex(7, 2);
  map.AddIndex(3, 1);
  AMesh.AddVertexIndexMap(&map);
}

std::vector<uint8_t> Bytes(const TVertexBuffer& ABuffer)
{
  return std::vector<uint8_t>(ABuffer.Buffer(), ABuffer.Buffer() + ABuffer.Size());
}

// Reads a mesh object into a new mesh of a new model.
struct TRead {
  TModelDef Model;
  TMeshDef* Mesh;
  explicit TRead(const TJSONValue& AObject) : Mesh(Model.AddMesh(std::make_unique<TMeshDef>(&Model)))
  {
    Mesh->FromJSON(&Model, AObject);
  }
};

void ReadMesh(const std::string& AJson)
{
  TRead read(Parse(AJson));
}

} // namespace

TEST(MeshJSONTest, ValuesFormWritesTwelveAttributeArraysAndReadsTheBufferBack)
{
  TModelDef model;
  TMeshDef& mesh = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh.Id = "body";
  Fill(mesh, AllColours);
  TJSONDocument doc;
  const TJSONValue object = mesh.ToJSON(doc.GetAllocator());

  EXPECT_EQ(MemberNames(object),
            (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "IsStatic", "VertexFormat", "VertexCount",
                                      "VerticesDataType", "Vertices", "IndexFormat", "IndexCount", "IndicesDataType",
                                      "Indices", "VertexIndexMap", "FaceOrientation", "Material"}));
  EXPECT_EQ(MemberNames(object["Vertices"]),
            (std::vector<std::string>{"Positions", "Normals", "Binormals", "Tangents", "TexCoord0", "TexCoord1",
                                      "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3"}));
  const TJSONValue& vertices = object["Vertices"];
  EXPECT_EQ(vertices["Positions"].Size(), 9u);
  EXPECT_EQ(vertices["TexCoord2"].Size(), 6u);
  EXPECT_EQ(vertices["TexCoord1"].Size(), 0u);
  // The float colour 0, which has no 32-bit twin, travels in "Color0" as 32 bits.
  ASSERT_EQ(vertices["Color0"].Size(), 3u);
  EXPECT_EQ(vertices["Color0"][1].GetUint(), TAlphaColorF(0.25f, 0.5f, 1.1f / 4, 1).ToAlphaColor());
  ASSERT_EQ(vertices["Color1"].Size(), 3u);
  EXPECT_EQ(vertices["Color1"][0].GetUint(), 0xF0302010u);
  EXPECT_EQ(JSONToText(object["VertexIndexMap"]), R"({"7":[0,2],"3":[1]})");
  EXPECT_EQ(JSONToText(object["Owner"]), R"("")"); // the unnamed model

  TRead back(object);
  ASSERT_NE(back.Mesh->VertexSource(), nullptr);
  EXPECT_EQ(back.Mesh->VertexFormat(), AllColours);
  // The float colour comes back as its 32 bits give it; the rest is byte for byte the same.
  std::vector<uint8_t> expected = Bytes(*mesh.VertexSource());
  const int32_t stride = mesh.VertexSource()->VertexSize();
  const int32_t colorF0 = mesh.VertexSource()->AttributeOffset(TVertexFormat::ColorF0);
  for (int32_t i = 0; i < 3; ++i) {
    const TAlphaColorF colour = TAlphaColorF::Create(mesh.VertexSource()->GetColorF(0, i).ToAlphaColor());
    std::memcpy(expected.data() + i * stride + colorF0, &colour, 16);
  }
  EXPECT_EQ(Bytes(*back.Mesh->VertexSource()), expected);
  EXPECT_EQ(back.Mesh->IndexSource()->Length(), 6);
  EXPECT_EQ(back.Mesh->IndexSource()->GetIndex(5), 0u);
  EXPECT_EQ(TextOf(*back.Mesh), JSONToText(object));
}

// "IsStatic" is the mesh's own setting: read back, it makes a mesh with data static (one without
// data cannot be); a mesh static only while scene meshes draw it is written as not static.
TEST(MeshJSONTest, StaticFlagIsReadAndWrittenAsTheMeshsOwnSetting)
{
  TModelDef model;
  TMeshDef& mesh = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  Fill(mesh, TCustomMeshDef::DefaultVertexFormat);
  TJSONDocument doc;
  TJSONValue object = mesh.ToJSON(doc.GetAllocator());
  EXPECT_FALSE(object["IsStatic"].GetBool());
  object["IsStatic"].SetBool(true);
  {
    TRead back(object);
    EXPECT_TRUE(back.Mesh->IsStatic());
    EXPECT_TRUE(back.Mesh->IsStaticByOwnSetting());
    TJSONDocument again;
    EXPECT_TRUE(back.Mesh->ToJSON(again.GetAllocator())["IsStatic"].GetBool());
  }

  mesh.AddStaticUser();
  EXPECT_TRUE(mesh.IsStatic());
  EXPECT_FALSE(mesh.IsStaticByOwnSetting());
  EXPECT_FALSE(mesh.ToJSON(doc.GetAllocator())["IsStatic"].GetBool());
  mesh.RemoveStaticUser();
  EXPECT_FALSE(mesh.IsStatic());

  const TJSONDocument empty = Parse(R"({"IsStatic":true,"VertexCount":0})");
  TRead none(empty);
  EXPECT_FALSE(none.Mesh->IsStatic());
  TThread::ProcessQueue();
}

TEST(MeshJSONTest, NoVertexCountReadsNeitherVerticesNorIndicesNorMap)
{
  const TJSONDocument doc = Parse(R"({"VertexCount":0,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
    "IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,0,2,1],"VertexIndexMap":{"1":[0]},"FaceOrientation":2})");
  TRead back(doc);
  EXPECT_EQ(back.Mesh->VertexSource(), nullptr);
  EXPECT_EQ(back.Mesh->IndexSource(), nullptr);
  EXPECT_EQ(back.Mesh->VertexIndexMap()->Count(), 0u);
  EXPECT_EQ(back.Mesh->FaceOrientation(), TFaceOrientation::TwoFace);
}

TEST(MeshJSONTest, RawFormCopiesTheBytesAndRefusesMoreThanTheBufferHolds)
{
  // Positions only: 12 bytes a vertex, two vertices; 16-bit indices.
  std::string bytes;
  for (int b = 0; b < 24; ++b)
    bytes += std::to_string(b * 10) + " ";
  const std::string object = R"({"VertexFormat":"Vertex","VertexCount":2,"Vertices":")" + bytes +
                             R"(","IndexFormat":0,"IndexCount":3,"Indices":"1 0 0 0 257 1"})";
  TRead back(Parse(object));
  ASSERT_NE(back.Mesh->VertexSource(), nullptr);
  const std::vector<uint8_t> read = Bytes(*back.Mesh->VertexSource());
  for (int b = 0; b < 24; ++b)
    EXPECT_EQ(read[size_t(b)], uint8_t(b * 10)) << b;
  EXPECT_EQ(back.Mesh->IndexSource()->Format(), TIndexFormat::UInt16);
  EXPECT_EQ(back.Mesh->IndexSource()->GetIndex(0), 1u);
  EXPECT_EQ(back.Mesh->IndexSource()->GetIndex(2), 0x0101u); // 257 keeps its low byte

  // The buffer one byte short of the text: nothing is written past it, and the mesh keeps none.
  TModelDef model;
  TMeshDef& mesh = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  ExpectError<EArgumentOutOfRangeException>(
      [&] { mesh.FromJSON(&model, Parse(R"({"VertexFormat":"Vertex","VertexCount":2,"Vertices":")" + bytes + R"(7"})")); },
      "invalid raw data for \"Vertices\" - 25 bytes for a buffer of 24 bytes");
  EXPECT_EQ(mesh.VertexSource(), nullptr);
  ExpectError<EArgumentOutOfRangeException>(
      [&] { mesh.FromJSON(&model, Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":""})")); },
      "vertex count 1 exceeds the raw vertex data");
}

TEST(MeshJSONTest, DamagedValuesFormRaisesWithoutWritingOutsideTheBuffer)
{
  struct Case {
    const char* Json;
    const char* Message;
  };
  const std::string head = R"({"VertexFormat":"Vertex,TexCoord0","VertexCount":2,"VerticesDataType":"Values",)";
  const Case outOfRange[] = {
      {R"("Vertices":{"Positions":[1,2,3,4]}})", "\"Positions\" holds 4 values for 2 vertices of 3 values each"},
      {R"("Vertices":{"Positions":[1,2,3,4,5,6,7,8,9]}})", "\"Positions\" holds 9 values for 2 vertices of 3 values each"},
      {R"("Vertices":{"Positions":[1,2,3,4,5,6],"TexCoord0":[1,2,3,4,5,6]}})",
       "\"TexCoord0\" holds 6 values for 2 vertices of 2 values each"},
      {R"("Vertices":{"Positions":[1,2,3]}})", "vertex count 2 exceeds the 1 vertices the vertex data holds"},
      {R"("Vertices":{"Positions":[1,2,3,4,5,6]},"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1]})",
       "\"Indices\" holds 2 values for 3 indices"},
  };
  for (const Case& c : outOfRange)
    ExpectError<EArgumentOutOfRangeException>([&] { ReadMesh(head + c.Json); }, c.Message);

  ExpectError<Exception>([&] { ReadMesh(head + R"("Vertices":[1,2,3]})"); }, "invalid json data type for \"Vertices\"");
  ExpectError<Exception>(
      [&] { ReadMesh(head + R"("Vertices":{"Positions":[1,2,3,4,5,6]},"IndexCount":1,"IndicesDataType":"Values","Indices":"0"})"); },
      "invalid json data type for \"Indices\"");
  EXPECT_THROW(ReadMesh(head + R"("Vertices":{"Positions":[1,2,3,4,5,"x"]}})"), EInvalidCast);
  EXPECT_THROW(ReadMesh(head + R"("Vertices":{"Positions":{}}})"), EInvalidCast);
  const std::string withIndices = head + R"("Vertices":{"Positions":[1,2,3,4,5,6]},"IndexCount":1,"Indices":[0],"IndicesDataType":"Values",)";
  EXPECT_THROW(ReadMesh(withIndices + R"("VertexIndexMap":{"x":[0]}})"), EConvertError);
  EXPECT_THROW(ReadMesh(withIndices + R"("VertexIndexMap":{"1":[0],"1":[1]}})"), EDuplicateKeyError);
  EXPECT_THROW(ReadMesh(withIndices + R"("VertexIndexMap":[]})"), EInvalidCast);
}

TEST(MeshJSONTest, MembersForAttributesTheFormatLacksAreIgnored)
{
  TRead back(Parse(R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values",
    "Vertices":{"Positions":[1,2,3],"Normals":[4,5,6],"TexCoord3":[7,8],"Color2":[4294967295]}})"));
  ASSERT_EQ(back.Mesh->VertexSource()->VertexSize(), 12);
  EXPECT_EQ(back.Mesh->VertexSource()->GetVertex(0), TPoint3D(1, 2, 3));
}

TEST(MeshJSONTest, ColourValuesGoIntoTheFloatColourWhenTheFormatHoldsOne)
{
  TRead back(Parse(R"({"VertexFormat":"Vertex,ColorF2","VertexCount":1,"VerticesDataType":"Values",
    "Vertices":{"Positions":[1,2,3],"Color2":[4278255360.0]}})")); // 0xFF00FF00 as a BSON double carries it
  EXPECT_EQ(back.Mesh->VertexSource()->GetColorF(2, 0), TAlphaColorF(0, 1, 0, 1));
}

// What a mesh reads, it writes in a form that reads back alike: vertices of a format without
// attributes (no "VertexFormat") hold nothing and read as no vertices, and a float colour without
// its 32-bit twin travels in the 32-bit member (once written without values, a count its reader
// refused: "vertex count 3 exceeds the 0 vertices the vertex data holds").
TEST(MeshJSONTest, WhatIsReadIsWrittenSoThatItReadsBackAlike)
{
  const struct {
    const char* Json;
    int32_t Vertices;
    int32_t Indices;
  } cases[] = {
      {R"({"VertexCount":3,"Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"IndexCount":3,
        "IndicesDataType":"Values","Indices":[0,1,2]})", 0, 0},
      {R"({"VertexFormat":"ColorF0","VertexCount":3,"VerticesDataType":"Values",
        "Vertices":{"Color0":[4278190335,4278255360,4294901760]}})", 3, 0},
      // Indices without the vertex data they name.
      {R"({"VertexFormat":"Vertex","VertexCount":3,"IndexFormat":0,"IndexCount":3,"IndicesDataType":"Values",
        "Indices":[0,1,2],"VertexIndexMap":{"1":[0]}})", 0, 0},
  };
  for (const auto& c : cases) {
    TRead first(Parse(c.Json));
    const TVertexBuffer* read = first.Mesh->VertexSource();
    EXPECT_EQ(read ? read->Length() : 0, c.Vertices) << c.Json;
    const TIndexBuffer* indices = first.Mesh->IndexSource();
    EXPECT_EQ(indices ? indices->Length() : 0, c.Indices) << c.Json;
    const std::string text = TextOf(*first.Mesh);
    TRead second(Parse(text));
    EXPECT_EQ(TextOf(*second.Mesh), text);
  }
  TRead colours(Parse(cases[1].Json));
  EXPECT_EQ(colours.Mesh->VertexSource()->GetColorF(0, 1), TAlphaColorF(0, 1, 0, 1));

  // A mesh that holds indices but no vertices is written as the reader reads it: without them,
  // and with its own index format.
  TModelDef model;
  TMeshDef* bare = model.AddMesh(std::make_unique<TMeshDef>(&model));
  bare->SetVertexFormat(TVertexFormats{TVertexFormat::Vertex});
  bare->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
  const std::string text = TextOf(*bare);
  TRead second(Parse(text));
  EXPECT_EQ(second.Mesh->IndexSource(), nullptr);
  EXPECT_EQ(TextOf(*second.Mesh), text);
}

TEST(MeshJSONTest, MaterialReferenceIsKeptByIdAndNullLeavesNone)
{
  TModelDef model;
  TMaterialDef* wood = model.AddMaterial("wood", std::make_unique<TMaterialDef>(&model, "wood"));
  TMeshDef& mesh = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh.FromJSON(&model, Parse(R"({"Material":"wood"})"));
  ASSERT_NE(mesh.Material(), nullptr);
  EXPECT_EQ(mesh.Material()->Reference, wood);
  mesh.FromJSON(&model, Parse(R"({"Material":null})"));
  EXPECT_EQ(mesh.Material()->Reference, wood); // null leaves the reference as it is

  TMeshDef& other = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  other.FromJSON(&model, Parse(R"({"Material":null})"));
  EXPECT_EQ(other.Material(), nullptr);
  other.FromJSON(&model, Parse(R"({"Material":"missing"})"));
  EXPECT_EQ(other.Material()->Reference, nullptr);
  EXPECT_EQ(other.Material()->Id, "missing");
  EXPECT_NE(TextOf(other).find(R"("Material":"missing")"), std::string::npos);
}

TEST(MeshJSONTest, VertexGroupsTravelWithTheirOwnIndices)
{
  TModelDef model;
  model.Id = "m";
  TMeshDef& body = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  body.Id = "body";
  Fill(body, TCustomMeshDef::DefaultVertexFormat);
  TMeshDef& group = *body.AddMesh(std::make_unique<TVertexGroupDef>(&body));
  group.Id = "g";
  group.AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);

  TJSONDocument doc;
  const TJSONValue object = body.ToJSON(doc.GetAllocator());
  const TJSONValue& written = object["Meshes"][0];
  EXPECT_EQ(JSONToText(written["Type"]), R"("Quelmar.DefTypes.TVertexGroupDef")");
  EXPECT_EQ(written["VertexCount"].GetInt(), 0);
  EXPECT_EQ(JSONToText(written["Vertices"]), "{}");
  EXPECT_EQ(JSONToText(written["Indices"]), "[2,1,0]");
  EXPECT_EQ(JSONToText(written["Owner"]), R"("body")");

  TRead back(object);
  ASSERT_NE(back.Mesh->Meshes(), nullptr);
  auto* readGroup = dynamic_cast<TVertexGroupDef*>((*back.Mesh->Meshes())[0]);
  ASSERT_NE(readGroup, nullptr);
  EXPECT_EQ(readGroup->Owner(), back.Mesh);
  EXPECT_TRUE(back.Mesh->RenderByVertexGroups());
  EXPECT_EQ(readGroup->IndexSource()->GetIndex(0), 2u);
  EXPECT_EQ(readGroup->VertexSource(), back.Mesh->VertexSource());
  back.Model.Id = "m";
  EXPECT_EQ(TextOf(*back.Mesh), JSONToText(object));
}

// The text writer given number runs writes the vertex and index arrays straight from the mesh
// buffers: the text is byte for byte the tree's, compact and indented, with the shortest numbers
// and with 15 digits, also as it goes into a stream in pieces. The model holds every vertex
// attribute kind (a float colour without its 32-bit twin among them), 32- and 16-bit indices, a
// vertex group, nested meshes and double meta data; the floats are any bit patterns, NaN, the
// infinities, zeros and denormals included.
TEST(MeshJSONTest, ArraysWrittenFromTheBuffersGiveTheTreesText)
{
  TModelDef model;
  BuildHouse(model, nullptr);
  model.MetaData()->SetTagAsFloat("Exact", -0.003570556640625);
  TMeshDef& big = *model.AddMesh(std::make_unique<TMeshDef>(&model));
  big.Id = "big";
  constexpr int32_t Count = 2000;
  TVertexBuffer vb(AllColours, Count);
  std::mt19937 random(7);
  for (int64_t i = 0; i < vb.Size(); ++i)
    vb.Buffer()[i] = static_cast<uint8_t>(random());
  const float specials[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, 1e-45f, 7.038531e-26f, 3.4028235e38f, -0.998f};
  for (int32_t i = 0; i < Count; ++i) {
    vb.SetColorF(0, i, TAlphaColorF(0.25f, 0.5f, float(i % 5) / 4, 1));
    if (i < int32_t(std::size(specials)))
      vb.SetVertex(i, {specials[i], -specials[i], specials[i]});
  }
  big.SetVertexFormat(AllColours);
  big.SetVertices(&vb);
  std::vector<uint32_t> indices(Count * 3);
  for (uint32_t& index : indices)
    index = random() % Count;
  big.AddIndices(indices, 0, int32_t(indices.size()), 0);
  TMeshDef& narrow = *big.AddMesh(std::make_unique<TMeshDef>(&big));
  narrow.Id = "narrow";
  narrow.CreateIndexSource(TIndexFormat::UInt16);
  SetTriangles(narrow, TCustomMeshDef::DefaultVertexFormat, 700);

  TJSONTextOptions shortest;
  shortest.ShortestNumbers = true;
  shortest.DoublesUnderKey = "MetaData";
  TJSONTextOptions indented = shortest;
  indented.Indented = true;
  indented.EscapeSlash = false;
  for (const TJSONTextOptions& options : {shortest, indented, TJSONTextOptions{}}) {
    TJSONDocument tree;
    const std::string expected = JSONToText(model.ToJSON(tree.GetAllocator()), options);
    TJSONDocument document;
    TJSONNumberRuns runs;
    const TJSONValue object = model.ToJSON(document.GetAllocator(), &runs);
    // The big arrays are placeholders in the tree.
    EXPECT_TRUE(object["Meshes"][2]["Vertices"]["Positions"].IsString());
    TStringStream out;
    TJsonStringWriter writer(out, options);
    writer.SetNumberRuns(&runs);
    object.Accept(writer);
    writer.Flush();
    ASSERT_GT(expected.size(), TJsonStringWriter::FlushSize);
    EXPECT_TRUE(out.DataString() == expected) << options.Indented << options.ShortestNumbers;
  }
}
