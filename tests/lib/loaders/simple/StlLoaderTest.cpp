// The STL reader: binary files (also those whose header begins with "solid"), ASCII files with
// several solids and names of several words, corner order, shared vertices, the default material,
// and the messages of damaged files; the vertices equal those the general vertex cache makes.
#include <cstdio>
#include <limits>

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

TEST(StlLoaderTest, ZeroTrianglesImportNothing)
{
  // Nothing to show is no model: the load fails and says so, in either encoding.
  TQuelmarLoaderSTL loader;
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { simpletest::LoadBytes(loader, BinarySTL("empty", {})); }),
            "no faces: the file holds no geometry");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { simpletest::LoadBytes(loader, "solid empty\nendsolid\nfacet\n"); }),
            "no faces: the file holds no geometry");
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

// Facets over a small grid of positions with normals from a short list, so that corners repeat
// with and without their normal; a few corners hold a value that equals nothing (NaN, infinity) or
// differs from its twin only in its bytes (-0). Every seventh facet of an ASCII file has no normal.
std::vector<TFacet> RepeatingFacets(int ACount)
{
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::array<float, 3> normals[] = {{0, 0, 1}, {0, 0, -0.0f}, {0, 0, 0}, {0.6f, 0, 0.8f}};
  const float odd[] = {nan, inf, -0.0f};
  simpletest::TSequence random;
  std::vector<TFacet> facets(static_cast<size_t>(ACount));
  for (TFacet& f : facets) {
    f.Normal = normals[random.Next(4)];
    for (TCorner& c : f.Corners) {
      c = {float(random.Next(60)), float(random.Next(60)), 0.5f};
      if (random.Next(60) == 0)
        c[random.Next(3)] = odd[random.Next(3)];
    }
  }
  return facets;
}

bool WritesNormal(size_t AFacet)
{
  return AFacet % 7 != 0;
}

std::string AsciiSTL(const std::vector<TFacet>& AFacets)
{
  std::string text = "solid generated\n";
  char line[128];
  for (size_t i = 0; i < AFacets.size(); ++i) {
    const TFacet& f = AFacets[i];
    if (WritesNormal(i)) {
      std::snprintf(line, sizeof line, "facet normal %.9g %.9g %.9g\n", f.Normal[0], f.Normal[1], f.Normal[2]);
      text += line;
    } else {
      text += "facet\n";
    }
    text += "outer loop\n";
    for (const TCorner& c : f.Corners) {
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", c[0], c[1], c[2]);
      text += line;
    }
    text += "endloop\nendfacet\n";
  }
  return text + "endsolid generated\n";
}

// The facets through the general vertex cache, as the format describes them: a normal entry per
// facet (none for an ASCII facet without one), a position entry per corner and, in binary files,
// a grey colour entry per corner; each triangle added in the order CCW.
std::unique_ptr<TMeshDef> ThroughGeneralCache(const std::vector<TFacet>& AFacets, bool ABinary)
{
  TVertexCache cache;
  for (size_t i = 0; i < AFacets.size(); ++i) {
    const TFacet& f = AFacets[i];
    const int32_t normal = ABinary || WritesNormal(i)
                               ? cache.AddNormalSource(TPoint3D(f.Normal[0], f.Normal[1], f.Normal[2]))
                               : -1;
    TTriangleID triangle;
    for (int k = 0; k < 3; ++k) {
      const TCorner& c = f.Corners[static_cast<size_t>(k)];
      triangle[static_cast<size_t>(k)].Position = cache.AddPositionSource(TPoint3D(c[0], c[1], c[2]));
      triangle[static_cast<size_t>(k)].Normal = normal;
      if (ABinary) {
        triangle[static_cast<size_t>(k)].Colors.Count = 1;
        triangle[static_cast<size_t>(k)].Colors.Indices[0] = cache.AddColorSource(0, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
      }
    }
    cache.AddTriangle(0, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
  }
  return simpletest::MeshOfCache(cache);
}

TEST(StlLoaderTest, VerticesAreThoseOfTheGeneralVertexCache)
{
  // Enough facets, and few enough shared corners, that the readers' tables grow.
  const std::vector<TFacet> facets = RepeatingFacets(3000);
  TQuelmarLoaderSTL loader;
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "ASCII");
    const std::unique_ptr<TMeshDef> expected = ThroughGeneralCache(facets, binary);
    // Corners do repeat, and there are more vertices than facets (a binary file's table is made
    // for one vertex a facet, then grows).
    ASSERT_LT(simpletest::VertexCount(expected.get()), 3 * 3000);
    ASSERT_GT(simpletest::VertexCount(expected.get()), 4200);
    const std::unique_ptr<TModelDef> model =
        simpletest::LoadBytes(loader, binary ? BinarySTL("generated", facets) : AsciiSTL(facets));
    simpletest::ExpectSameMesh(simpletest::MeshAt(model.get(), 0), expected.get());
  }
}

} // namespace
