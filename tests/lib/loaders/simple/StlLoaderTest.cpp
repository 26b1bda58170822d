// The STL reader: binary files (also those whose header begins with "solid"), ASCII files with
// several solids and names of several words, corner order, shared vertices, the default material,
// and the messages of damaged files; the vertices equal those the general vertex cache makes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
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
    // Corners A, B, C are stored as A, C, B; the facets share two corners, in one plane.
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
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { simpletest::LoadBytes(loader, "solid facetless\nendsolid facetless\n"); }),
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
  // The corner (0, 0, 0) of both facets gives two vertices: the faces meet at a right angle. ASCII
  // corners have no colour.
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
      // A facet whose end is missing, followed by another word than its end: its triangle would be
      // lost.
      {"a facet followed by the next", facet + "endloop\nfacet normal 0 0 1\n",
       "STL file \"/models/part.stl\": facet 1 has no \"endfacet\" before \"facet\""},
      {"a facet followed by the solid's end", facet + "endloop\nendsolid s\n",
       "STL file \"/models/part.stl\": facet 1 has no \"endfacet\" before \"endsolid\""},
      {"a facet followed by an unknown word", facet + "endloop\n123 trailing\n",
       "STL file \"/models/part.stl\": facet 1 has no \"endfacet\" before \"123\""},
      // A binary file that cannot be read names itself and says what is wrong.
      {"binary cut short", BinarySTL("bin", TwoFacets, 3),
       "STL file \"/models/part.stl\" is truncated: its header declares 3 triangles (234 bytes), but the file "
       "holds 184 bytes"},
      {"a million declared, a few held", BinarySTL("bin", TwoFacets, 1000000),
       "STL file \"/models/part.stl\" is truncated: its header declares 1,000,000 triangles (50,000,084 bytes), "
       "but the file holds 184 bytes"},
      {"count the file cannot hold", BinarySTL("bin", TwoFacets, 0xFFFFFFFF),
       "STL file \"/models/part.stl\" is truncated: its header declares 4,294,967,295 triangles (214,748,364,834 "
       "bytes), but the file holds 184 bytes"},
      {"shorter than a header", std::string(40, '\x01'),
       "STL file \"/models/part.stl\" is truncated: it ends after 40 bytes, within the 84-byte header of a binary "
       "STL file"},
      {"empty", "", "STL file \"/models/part.stl\" is empty"},
      // Another format under the extension: an OBJ file, short and long.
      {"an OBJ file", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n",
       "\"/models/part.stl\" is not an STL file: it holds text, but not the \"solid\" and \"facet\" lines of an "
       "ASCII STL file"},
      {"a long OBJ file", [] {
         std::string obj = "# exported by a modeller\r\nmtllib part.mtl\r\n";
         for (int i = 0; i < 200; ++i)
           obj += "v " + std::to_string(i) + ".125 -0.5 1e-3\r\n";
         return obj + "usemtl steel\r\nf 1 2 3\r\n";
       }(),
       "\"/models/part.stl\" is not an STL file: it holds text, but not the \"solid\" and \"facet\" lines of an "
       "ASCII STL file"},
  };
  TQuelmarLoaderSTL loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf<Exception>([&] { simpletest::LoadBytes(loader, c.Bytes, "/models/part.stl"); }), c.Message);
  }
  // Any other word ends the reading quietly; what was read stays.
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, facet + "endloop\nendfacet\n123 trailing\n");
  EXPECT_EQ(Corners(simpletest::MeshAt(model.get(), 0)).size(), 3u);
}

// An ASCII file of two facets as writers lay it out, with every number one character long but the
// -1 of the second facet's normal. AFacets gets, per facet, the offset just after its "facet" word
// and the offset just after its "endfacet" word.
std::string TwoAsciiFacets(std::vector<std::pair<size_t, size_t>>* AFacets = nullptr)
{
  std::string text = "solid part\n";
  const char* facets[][4] = {{"0 0 1", "0 0 0", "1 0 0", "1 1 0"}, {"0 0 -1", "0 0 1", "1 1 1", "1 0 1"}};
  for (const auto& f : facets) {
    text += "  facet";
    const size_t begin = text.size();
    text += std::string(" normal ") + f[0] + "\n    outer loop\n";
    for (int k = 1; k < 4; ++k)
      text += std::string("      vertex ") + f[k] + "\n";
    text += "    endloop\n  endfacet";
    if (AFacets)
      AFacets->emplace_back(begin, text.size());
    text += "\n";
  }
  return text + "endsolid part\n";
}

TEST(StlLoaderTest, AsciiFilesCutWithinAFacetAreRefused)
{
  // A facet the file ends in has lost its end: the file is refused as cut (before, the facets read
  // stayed and the open one was dropped). The file's "endsolid" may be missing, as some writers
  // leave it out.
  const std::string file = TwoAsciiFacets();
  const auto upTo = [&](const std::string& AMarker, int AOccurrence) {
    size_t at = 0;
    for (int i = 0; i < AOccurrence; ++i)
      at = file.find(AMarker, i == 0 ? 0 : at + 1);
    return file.substr(0, at + AMarker.size());
  };
  const std::string second = "STL file \"/models/part.stl\" is truncated: it ends within facet 2, before its \"endfacet\"";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Message; // empty: the file loads with its two facets
  } cases[] = {
      {"within the first corner", upTo("vertex 0 0", 1),
       "STL file \"/models/part.stl\" is truncated: it ends within facet 1, before its \"endfacet\""},
      {"after the facet word", upTo("  facet", 2), second},
      {"within the normal's number", upTo("normal 0 0 -", 1), second},
      {"after the normal", upTo("normal 0 0 -1\n", 1), second},
      {"after outer", upTo("outer", 2), second},
      {"after the second corner", upTo("vertex 1 1 1\n", 1), second},
      {"within endloop", upTo("endlo", 2), second},
      {"after endloop", upTo("endloop\n", 2), second},
      {"within endfacet", upTo("endface", 2), second},
      {"a facet word and nothing more", "solid empty\nendsolid\nfacet\n",
       "STL file \"/models/part.stl\" is truncated: it ends within facet 1, before its \"endfacet\""},
      {"without endsolid", upTo("endfacet\n", 2), ""},
      {"within the endsolid line's name", upTo("endsolid pa", 1), ""},
      {"whole", file, ""},
  };
  TQuelmarLoaderSTL loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Message.empty())
      EXPECT_EQ(Corners(simpletest::MeshAt(simpletest::LoadBytes(loader, c.Bytes).get(), 0)).size(), 6u);
    else
      EXPECT_EQ(MessageOf<EReadError>([&] { simpletest::LoadBytes(loader, c.Bytes, "/models/part.stl"); }), c.Message);
  }
}

TEST(StlLoaderTest, AnAsciiFileCutAnywhereIsRefusedOrKeepsItsWholeFacets)
{
  // Every cut: one within a facet (after its facet word, before the end of its endfacet word) is
  // refused as cut, naming the facet; one between facets is refused or loads exactly the facets
  // before it, which cannot be told from a file whose writer left out the endsolid.
  std::vector<std::pair<size_t, size_t>> facets;
  const std::string file = TwoAsciiFacets(&facets);
  TQuelmarLoaderSTL loader;
  const std::vector<TCorner> whole = Corners(simpletest::MeshAt(simpletest::LoadBytes(loader, file).get(), 0));
  ASSERT_EQ(whole.size(), 6u);
  for (size_t keep = 0; keep < file.size(); ++keep) {
    const std::string cut = file.substr(0, keep);
    size_t done = 0;
    while (done < facets.size() && facets[done].second <= keep)
      ++done;
    if (done < facets.size() && keep >= facets[done].first) {
      EXPECT_EQ(MessageOf<EReadError>([&] { simpletest::LoadBytes(loader, cut, "part.stl"); }),
                "STL file \"part.stl\" is truncated: it ends within facet " + std::to_string(done + 1) +
                    ", before its \"endfacet\"")
          << keep;
      continue;
    }
    std::unique_ptr<TModelDef> model;
    try {
      model = simpletest::LoadBytes(loader, cut);
    } catch (const Exception&) {
      continue;
    }
    EXPECT_EQ(Corners(simpletest::MeshAt(model.get(), 0)),
              std::vector<TCorner>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(3 * done)))
        << keep;
  }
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

// The facets through the general vertex cache, with normals from the faces: a position entry per
// corner and, in binary files, a grey colour entry per corner, no normal (the file's are read
// over); each triangle added in the order CCW, the missing normals computed afterwards.
std::unique_ptr<TMeshDef> ThroughGeneralCache(const std::vector<TFacet>& AFacets, bool ABinary)
{
  TVertexCache cache;
  for (const TFacet& f : AFacets) {
    TTriangleID triangle;
    for (int k = 0; k < 3; ++k) {
      const TCorner& c = f.Corners[static_cast<size_t>(k)];
      triangle[static_cast<size_t>(k)].Position = cache.AddPositionSource(TPoint3D(c[0], c[1], c[2]));
      triangle[static_cast<size_t>(k)].Normal = -1;
      if (ABinary) {
        triangle[static_cast<size_t>(k)].Colors.Count = 1;
        triangle[static_cast<size_t>(k)].Colors.Indices[0] = cache.AddColorSource(0, TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
      }
    }
    cache.AddTriangle(0, triangle, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
  }
  return simpletest::MeshOfCache(cache);
}

// A gently curved sheet of W x H quads (two facets each) with a crease down its middle, as facets
// with the normals of their planes.
std::vector<TFacet> CreasedSheet(int W, int H)
{
  const auto at = [&](int x, int y) {
    const float fx = float(x) / float(W), fy = float(y) / float(H);
    // Gentle waves (neighbouring facets bend by a few degrees) and a ridge at the middle column.
    return TCorner{fx, 0.02f * std::sin(fx * 6) + 0.5f * std::abs(fx - 0.5f), fy};
  };
  std::vector<TFacet> facets;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TCorner a = at(x, y), b = at(x + 1, y), c = at(x, y + 1), d = at(x + 1, y + 1);
      for (const std::array<TCorner, 3>& t : {std::array<TCorner, 3>{a, c, b}, std::array<TCorner, 3>{b, c, d}}) {
        const float u[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
        const float v[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
        std::array<float, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (float& c : n)
          c /= length;
        facets.push_back({n, t});
      }
    }
  return facets;
}

TEST(StlLoaderTest, MakesTheMeshTheSameModelMakesAsPLY)
{
  // Corners at one place share a vertex; faces that meet flatter than 10 degrees share its normal,
  // the two sides of the ridge keep their own: the very mesh the PLY file of the model gives.
  const std::vector<TFacet> facets = CreasedSheet(8, 4);
  std::vector<TCorner> places;
  std::string faces;
  for (const TFacet& f : facets) {
    faces += "3";
    for (const TCorner& c : f.Corners) {
      const auto found = std::find(places.begin(), places.end(), c);
      faces += " " + std::to_string(found - places.begin());
      if (found == places.end())
        places.push_back(c);
    }
    faces += "\n";
  }
  std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(places.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                    std::to_string(facets.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
  char line[128];
  for (const TCorner& c : places) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", c[0], c[1], c[2]);
    ply += line;
  }
  TQuelmarLoaderPLY plyLoader;
  const std::unique_ptr<TModelDef> fromPly = simpletest::LoadBytes(plyLoader, ply + faces);
  const TMeshDef* twin = simpletest::MeshAt(fromPly.get(), 0);
  // The same vertices (places and normals) in the same order, the same triangles; the binary
  // file's normals are not taken either (here they are all wrong), its corners are grey.
  std::vector<TFacet> unreliable = facets;
  for (TFacet& f : unreliable)
    f.Normal = {0, 0, 0};
  TQuelmarLoaderSTL loader;
  for (const std::string& file : {AsciiSTL(facets), BinarySTL("sheet", unreliable)}) {
    const std::unique_ptr<TModelDef> fromStl = simpletest::LoadBytes(loader, file);
    const TMeshDef* mesh = simpletest::MeshAt(fromStl.get(), 0);
    ASSERT_EQ(simpletest::VertexCount(mesh), simpletest::VertexCount(twin));
    for (int32_t v = 0; v < simpletest::VertexCount(mesh); ++v) {
      EXPECT_EQ(mesh->VertexSource()->GetVertex(v), twin->VertexSource()->GetVertex(v)) << v;
      EXPECT_EQ(mesh->VertexSource()->GetNormal(v), twin->VertexSource()->GetNormal(v)) << v;
    }
    EXPECT_EQ(Corners(mesh), Corners(twin));
    // Every place is one vertex, but those on the ridge, which are two.
    EXPECT_EQ(simpletest::VertexCount(mesh), int32_t(places.size()) + 5);
  }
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
