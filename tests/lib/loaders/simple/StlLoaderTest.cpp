// The STL reader: binary files (also those whose header begins with "solid"), ASCII files with
// several solids and names of several words, corner order, shared vertices, the default material,
// and the messages of damaged files.
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/simple/SimpleLoaderSupport.h"

namespace {

using qvtest::MessageOf;
using simpletest::Corners;
using simpletest::TBinaryWriter;
using simpletest::TCorner;

struct TFacet {
  std::array<float, 3> Normal;
  std::array<TCorner, 3> Corners;
};

std::string BinarySTL(const std::string& AHeader, const std::vector<TFacet>& AFacets, int64_t ACount = -1)
{
  TBinaryWriter w;
  std::string header = AHeader;
  header.resize(80, ' ');
  w.Text(header).Put<uint32_t>(static_cast<uint32_t>(ACount < 0 ? int64_t(AFacets.size()) : ACount));
  for (const TFacet& f : AFacets) {
    for (float v : f.Normal)
      w.Put(v);
    for (const TCorner& c : f.Corners)
      for (float v : c)
        w.Put(v);
    w.Put<uint16_t>(0);
  }
  return w.Bytes;
}

const std::vector<TFacet> TwoFacets = {
    {{0, 0, 1}, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}},
    {{0, 0, 1}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}},
};

TEST(StlLoaderTest, BinaryFilesEvenWithASolidHeader)
{
  TQuelmarLoaderSTL loader;
  // A header that begins like an ASCII file and even holds the word facet: the size decides.
  for (const std::string header : {"binary exporter", "solid part facet normal", "solid"}) {
    SCOPED_TRACE(header);
    const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, BinarySTL(header, TwoFacets));
    const TMeshDef* mesh = simpletest::MeshAt(model.get(), 0);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Id, model->Id + "_Mesh1");
    // Corners A, B, C are stored as A, C, B; the facets share two corners with the same normal.
    EXPECT_EQ(Corners(mesh), (std::vector<TCorner>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(simpletest::VertexCount(mesh), 4);
    EXPECT_EQ(mesh->VertexSource()->GetNormal(0), TPoint3D(0, 0, 1));
    EXPECT_TRUE(simpletest::SameColor(mesh->VertexSource()->GetColorF(0, 0), TAlphaColorF(0.5f, 0.5f, 0.5f, 1)));
    // The light grey colour material.
    ASSERT_NE(mesh->Material(), nullptr);
    EXPECT_EQ(mesh->Material()->Id, "default");
    const TMaterialDef* material = model->GetMaterial("default");
    ASSERT_EQ(mesh->Material()->Reference, material);
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkColor);
    EXPECT_EQ(material->Diffuse, TAlphaColorF(211 / 255.0f, 211 / 255.0f, 211 / 255.0f, 1));
  }
  // Bytes after the last triangle do not make a binary file ASCII.
  const std::unique_ptr<TModelDef> padded =
      simpletest::LoadBytes(loader, BinarySTL("solid with padding", TwoFacets) + std::string(7, '\0'));
  EXPECT_EQ(Corners(simpletest::MeshAt(padded.get(), 0)).size(), 6u);
}

TEST(StlLoaderTest, ZeroTrianglesGiveAnEmptyMeshWithoutMaterial)
{
  TQuelmarLoaderSTL loader;
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, BinarySTL("empty", {}));
  const TMeshDef* mesh = simpletest::MeshAt(model.get(), 0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(simpletest::VertexCount(mesh), 0);
  EXPECT_EQ(mesh->Material(), nullptr);
  EXPECT_EQ(model->Materials().Count(), 0);
}

TEST(StlLoaderTest, AsciiSolidsWithNamesOfSeveralWordsAndAnyCase)
{
  const std::string text = "solid my figure\r\n"
                           "  facet normal 0 0 1\r\n"
                           "    outer loop\r\n"
                           "      vertex 0 0 0\r\n"
                           "      vertex 1 0 0\r\n"
                           "      vertex 1 1 0\r\n"
                           "    endloop\r\n"
                           "  endfacet\r\n"
                           "endsolid my figure\r\n"
                           "SOLID other part\n"
                           "FACET NORMAL 1 0 0\n"
                           "OUTER LOOP\n"
                           "VERTEX 0 0 0\n"
                           "VERTEX\t0 1,5 0\n"
                           "VERTEX 0 1 1e0\n"
                           "ENDLOOP\n"
                           "ENDFACET\n"
                           "ENDSOLID other part\n";
  TQuelmarLoaderSTL loader;
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, text);
  const TMeshDef* mesh = simpletest::MeshAt(model.get(), 0);
  EXPECT_EQ(Corners(mesh), (std::vector<TCorner>{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 1}, {0, 1.5f, 0}}));
  // The corner (0, 0, 0) of both facets gives two vertices: their normals differ. ASCII corners
  // have no colour.
  EXPECT_EQ(simpletest::VertexCount(mesh), 6);
  EXPECT_FALSE(mesh->VertexSource()->HasFormat(TVertexFormat::ColorF0));
  EXPECT_EQ(model->GetMaterial("default")->Kind, TMaterialDefKind::mkColor);
}

TEST(StlLoaderTest, DamagedFiles)
{
  const std::string facet = "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"unknown word", facet + "endloop\nendfacet\nfoo\n", "unknown token: foo"},
      {"outer without loop", "solid s\nfacet normal 0 0 1\nouter lop\n", "unknown token: lop"},
      {"four corners", facet + "vertex 2 2 2\n", "invalid number of vertices for triangle"},
      {"two corners", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n",
       "invalid number of vertices for triangle"},
      {"bad number", "solid s\nfacet normal 0 x 1\nouter loop\n", "invalid number string found: \"x\""},
      {"binary cut short", BinarySTL("bin", TwoFacets, 3), "Stream read error"},
      {"count the file cannot hold", BinarySTL("bin", TwoFacets, 0xFFFFFFFF), "Stream read error"},
      {"shorter than a header", std::string(40, '\x01'), "Stream read error"},
  };
  TQuelmarLoaderSTL loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf<Exception>([&] { simpletest::LoadBytes(loader, c.Bytes); }), c.Message);
  }
  // Any other word ends the reading quietly; what was read stays.
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, facet + "endloop\nendfacet\n123 trailing\n");
  EXPECT_EQ(Corners(simpletest::MeshAt(model.get(), 0)).size(), 3u);
}

} // namespace
