// The PLY reader: the header's messages, one model written in all three encodings, property types
// and orders, colours, quads, a concave face, list lengths, the line end after end_header, cut
// files refused.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "common/ConcaveFaces.h"
#include "common/TestSupport.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/SimpleLoaderSupport.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

using qvtest::MessageOf;
using simpletest::Corners;
using simpletest::TBinaryWriter;
using simpletest::TCorner;

enum class TEnc { Ascii, Little, Big };

// A quad of four coloured vertices with texture coordinates, an edge element and a custom element
// that are read over, in the given encoding. AIntPositions writes the coordinates as int.
std::string QuadPLY(TEnc AEnc, bool AIntPositions = false, const std::string& ALineEnd = "\n")
{
  const char* format = AEnc == TEnc::Ascii ? "ascii" : AEnc == TEnc::Little ? "binary_little_endian" : "binary_big_endian";
  const char* posType = AIntPositions ? "int" : "float";
  std::string header = std::string("ply") + ALineEnd + "format " + format + " 1.0" + ALineEnd +
                       "comment made by a test" + ALineEnd + "obj_info unit = meter" + ALineEnd +
                       "element vertex 4" + ALineEnd + "property uchar red" + ALineEnd + "property " + posType +
                       " x" + ALineEnd + "property " + posType + " y" + ALineEnd + "property " + posType + " z" +
                       ALineEnd + "property uchar green" + ALineEnd + "property uchar blue" + ALineEnd +
                       "element edge 1" + ALineEnd + "property int vertex1" + ALineEnd + "property int vertex2" +
                       ALineEnd + "element face 1" + ALineEnd + "property list uchar int vertex_indices" + ALineEnd +
                       "property list uint8 float32 texcoord" + ALineEnd + "element flags 2" + ALineEnd +
                       "property list ushort int16 confidence" + ALineEnd + "end_header" + ALineEnd;
  const int positions[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  const uint8_t colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {51, 102, 153}};
  if (AEnc == TEnc::Ascii) {
    std::string body;
    for (int i = 0; i < 4; ++i)
      body += std::to_string(colors[i][0]) + " " + std::to_string(positions[i][0]) + " " +
              std::to_string(positions[i][1]) + " " + std::to_string(positions[i][2]) + " " +
              std::to_string(colors[i][1]) + " " + std::to_string(colors[i][2]) + ALineEnd;
    body += "0 1" + ALineEnd + "4 0 1 2 3 8 0 0 1 0 1 1 0 1" + ALineEnd + "1 7" + ALineEnd + "0" + ALineEnd;
    return header + body;
  }
  TBinaryWriter w(AEnc == TEnc::Big);
  w.Text(header);
  for (int i = 0; i < 4; ++i) {
    w.Put<uint8_t>(colors[i][0]);
    for (int k = 0; k < 3; ++k)
      AIntPositions ? (void)w.Put<int32_t>(positions[i][k]) : (void)w.Put<float>(float(positions[i][k]));
    w.Put<uint8_t>(colors[i][1]).Put<uint8_t>(colors[i][2]);
  }
  w.Put<int32_t>(0).Put<int32_t>(1);
  w.Put<uint8_t>(4).Put<int32_t>(0).Put<int32_t>(1).Put<int32_t>(2).Put<int32_t>(3);
  w.Put<uint8_t>(8);
  for (float t : {0.f, 0.f, 1.f, 0.f, 1.f, 1.f, 0.f, 1.f})
    w.Put<float>(t);
  w.Put<uint16_t>(1).Put<int16_t>(7).Put<uint16_t>(1).Put<int16_t>(8);
  return w.Bytes;
}

struct TMeshDump {
  std::vector<TCorner> Corners;
  std::vector<TAlphaColorF> Colors;
  std::vector<TPointF> TexCoords;
  bool operator==(const TMeshDump&) const = default;
};

TMeshDump Dump(const TModelDef& AModel)
{
  const TMeshDef* mesh = simpletest::MeshAt(&AModel, 0);
  TMeshDump dump{Corners(mesh), {}, {}};
  const TVertexBuffer* vertices = mesh->VertexSource();
  for (int32_t i = 0; i < mesh->IndexSource()->Length(); ++i) {
    const int32_t v = static_cast<int32_t>(mesh->IndexSource()->GetIndex(i));
    dump.Colors.push_back(vertices->GetColorF(0, v));
    if (vertices->HasFormat(TVertexFormat::TexCoord0))
      dump.TexCoords.push_back(vertices->GetTexCoord(0, v));
  }
  return dump;
}

TEST(PlyLoaderTest, OneModelInEveryEncodingAndPropertyType)
{
  TQuelmarLoaderPLY loader;
  TLogCapture log;
  const std::unique_ptr<TModelDef> ascii = simpletest::LoadBytes(loader, QuadPLY(TEnc::Ascii));
  const TMeshDump expected = Dump(*ascii);
  // The quad 0 1 2 3 becomes (0, 2, 1) and (0, 3, 2); colours are scaled from 255, texture
  // coordinates go with the face's corners.
  EXPECT_EQ(expected.Corners, (std::vector<TCorner>{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 0, 0}, {0, 2, 0}, {2, 2, 0}}));
  EXPECT_EQ(expected.Colors[0], TAlphaColorF(1, 0, 0, 1));
  EXPECT_EQ(expected.Colors[1], TAlphaColorF(0, 0, 1, 1));
  EXPECT_TRUE(simpletest::SameColor(expected.Colors[4], TAlphaColorF(51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 1)));
  EXPECT_EQ(expected.TexCoords, (std::vector<TPointF>{{0, 0}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}}));
  const TMaterialDef* material = ascii->GetMaterial("default");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->Kind, TMaterialDefKind::mkVertexColor);
  EXPECT_EQ(simpletest::MeshAt(ascii.get(), 0)->Material()->Reference, material);

  const struct {
    const char* Name;
    std::string Bytes;
  } variants[] = {
      {"little-endian", QuadPLY(TEnc::Little)},
      {"big-endian", QuadPLY(TEnc::Big)},
      {"int coordinates, ascii", QuadPLY(TEnc::Ascii, true)},
      {"int coordinates, big-endian", QuadPLY(TEnc::Big, true)},
      {"ascii with CR LF", QuadPLY(TEnc::Ascii, false, "\r\n")},
      {"little-endian with CR LF", QuadPLY(TEnc::Little, false, "\r\n")},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.Name);
    const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, v.Bytes);
    EXPECT_EQ(Dump(*model), expected);
  }
  // The elements read over are logged once each.
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "element \"edge\" not supported in Quelmar3D"), 7);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "custom elements are not supported in Quelmar3D"), 7);
}

TEST(PlyLoaderTest, HeaderRecordAndBodyStart)
{
  TPLYHeader header;
  const std::string text = QuadPLY(TEnc::Little, false, "\r\n");
  const size_t body = TQuelmarLoaderPLY::ReadHeader(text, header);
  EXPECT_EQ(text.substr(body - 12, 12), "end_header\r\n");
  EXPECT_EQ(header.Format, TPLYFormat::PLY_binary_little_endian);
  EXPECT_EQ(header._Unit, TPLYUnit::plyMeter);
  EXPECT_EQ(header.Comments, std::vector<std::string>{"made by a test"});
  ASSERT_EQ(header.Elements.size(), 4u);
  EXPECT_EQ(header.Elements[2]._Type, TPLYElementType::plyFace);
  EXPECT_EQ(header.Elements[3]._Type, TPLYElementType::plyCustom);
  EXPECT_EQ(header.Elements[2].Properties[1].ListType, TPLYListType::plyList);
  EXPECT_EQ(header.Elements[2].Properties[1].IndexType, TPLYDataType::plyUInt8);
  EXPECT_EQ(header.Elements[2].Properties[1].DataType, TPLYDataType::plyFloat32);

  // A binary body whose first byte is a line feed (the float 0x3F80000A): only the header's own
  // line end is passed over.
  TBinaryWriter w;
  w.Text("ply\r\nformat binary_little_endian 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
         "property float y\r\nproperty float z\r\nend_header\r\n");
  w.Put<uint32_t>(0x3F80000A).Put<float>(2).Put<float>(3);
  TPLYCache cache;
  const size_t start = TQuelmarLoaderPLY::ReadHeader(w.Bytes, header);
  TQuelmarLoaderPLY::ReadBinaryBody(reinterpret_cast<const uint8_t*>(w.Bytes.data()) + start, w.Bytes.size() - start,
                                    header, cache, "one.ply");
  ASSERT_EQ(cache.PositionSource().size(), 1u);
  EXPECT_EQ(cache.PositionSource()[0], TPoint3D(std::bit_cast<float>(0x3F80000Au), 2, 3));
  // Without colour properties every vertex is light grey.
  EXPECT_EQ((*cache.GetColorSourceArray(0))[0], TAlphaColorF(0.75f, 0.75f, 0.75f, 1));
}

TEST(PlyLoaderTest, ColoursListsAndCutBodies)
{
  TQuelmarLoaderPLY loader;
  const std::string head = "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\n"
                           "property double z\nproperty float red\nproperty float green\nproperty float blue\n";
  // Float colours are taken as 0..1; a face list of length 0 adds nothing.
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(
      loader, head + "element face 2\nproperty list uchar uint vertex_index\nend_header\n"
                     "0 0 0 0.5 0.25 1\n1 0 0 0 0 0\n0 1 0 1 1 1\n0\n3 0 1 2\n");
  const TMeshDump dump = Dump(*model);
  EXPECT_EQ(dump.Corners.size(), 3u);
  EXPECT_TRUE(simpletest::SameColor(dump.Colors[0], TAlphaColorF(0.5f, 0.25f, 1, 1)));

  // A count far beyond the text makes no records of nothing: the body is cut, and said to be.
  EXPECT_EQ(MessageOf<EReadError>([&] {
              simpletest::LoadBytes(
                  loader, "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\n"
                          "property float z\nelement face 1\nproperty list uchar int vertex_index\nend_header\n"
                          "0 0 0\n1 0 0\n0 1 0\n5 5", "/models/cloud.ply");
            }),
            "PLY file \"/models/cloud.ply\" is truncated: element \"vertex\" declares 1,000,000,000 records, but the "
            "file holds 3");
  // A list length far past any integer (found by the fuzzer) is a list the body cannot hold, not
  // an overflow.
  EXPECT_EQ(MessageOf<EReadError>([&] {
              simpletest::LoadBytes(loader, head + "element face 1\nproperty list uchar int vertex_index\nend_header\n"
                                                   "0 0 0 1 1 1\n1 0 0 1 1 1\n0 1 0 1 1 1\n1" + std::string(60, '9') +
                                                   " 0 1 2\n");
            }),
            "PLY file \"model\" is truncated: element \"face\" declares 1 record, but the file holds 0");
  // The last value of a cut text may be a number cut short: that is a cut too.
  EXPECT_EQ(MessageOf<EReadError>([&] {
              simpletest::LoadBytes(loader, head + "end_header\n0 0 0 1 1 1\n1 0 0 1 1 1\n0 1 -");
            }),
            "PLY file \"model\" is truncated: element \"vertex\" declares 3 records, but the file holds 2");
  // The body reader itself refuses a cut body: two vertex records and half of the third.
  std::string binary = QuadPLY(TEnc::Little);
  const size_t body = binary.find("end_header\n") + 11;
  binary.resize(body + 2 * 15 + 7);
  TPLYHeader header;
  TPLYCache cache;
  TQuelmarLoaderPLY::ReadHeader(binary, header);
  EXPECT_EQ(MessageOf<EReadError>([&] {
              TQuelmarLoaderPLY::ReadBinaryBody(reinterpret_cast<const uint8_t*>(binary.data()) + body,
                                                binary.size() - body, header, cache, "quad.ply");
            }),
            "PLY file \"quad.ply\" is truncated: element \"vertex\" declares 4 records, but the file holds 2");
}

// A cube (eight corners, two edges, six quads) in an encoding, with every ascii value one
// character long. ARecordEnds gets, for each record in file order, the offset at which it is
// whole: just after its last value.
std::string CubePLY(TEnc AEnc, std::vector<size_t>* ARecordEnds = nullptr)
{
  const char* format = AEnc == TEnc::Ascii ? "ascii" : AEnc == TEnc::Little ? "binary_little_endian" : "binary_big_endian";
  TBinaryWriter w(AEnc == TEnc::Big);
  w.Text(std::string("ply\nformat ") + format + " 1.0\ncomment a cube\nelement vertex 8\nproperty float x\n"
         "property float y\nproperty float z\nelement edge 2\nproperty int vertex1\nproperty int vertex2\n"
         "element face 6\nproperty list uchar int vertex_indices\nend_header\n");
  const auto record = [&](std::initializer_list<int> AValues, bool AList) {
    std::string line;
    for (const int v : AValues)
      line += (line.empty() ? "" : " ") + std::to_string(v);
    if (AEnc == TEnc::Ascii) {
      w.Text(line);
      if (ARecordEnds)
        ARecordEnds->push_back(w.Bytes.size());
      w.Text("\n");
      return;
    }
    bool first = true;
    for (const int v : AValues) {
      if (AList && std::exchange(first, false))
        w.Put<uint8_t>(static_cast<uint8_t>(v));
      else if (AList)
        w.Put<int32_t>(v);
      else
        w.Put<float>(static_cast<float>(v));
    }
    if (ARecordEnds)
      ARecordEnds->push_back(w.Bytes.size());
  };
  for (int i = 0; i < 8; ++i)
    record({i & 1, (i >> 1) & 1, (i >> 2) & 1}, false);
  // Edge values are ints: written as a list without its count.
  for (const auto& e : {std::pair{0, 1}, std::pair{1, 3}}) {
    if (AEnc == TEnc::Ascii) {
      record({e.first, e.second}, false);
    } else {
      w.Put<int32_t>(e.first).Put<int32_t>(e.second);
      if (ARecordEnds)
        ARecordEnds->push_back(w.Bytes.size());
    }
  }
  for (const auto& q : {std::array{0, 2, 3, 1}, std::array{4, 5, 7, 6}, std::array{0, 1, 5, 4}, std::array{2, 6, 7, 3},
                        std::array{0, 4, 6, 2}, std::array{1, 3, 7, 5}})
    record({4, q[0], q[1], q[2], q[3]}, true);
  return w.Bytes;
}

TEST(PlyLoaderTest, CutFilesAreRefused)
{
  // However much of its body a file has lost, in whichever element it ends, it is refused as cut
  // (before, it imported the records before the cut: eleven of twelve triangles without the last
  // byte).
  const auto truncated = [](const std::string& AElement, int ADeclared, int AHeld) {
    return "PLY file \"/models/cube.ply\" is truncated: element \"" + AElement + "\" declares " +
           std::to_string(ADeclared) + " records, but the file holds " + std::to_string(AHeld);
  };
  // Where to cut, from the record ends (vertices 0-7, edges 8-9, faces 10-15) and the body's start.
  using TWhere = size_t (*)(const std::vector<size_t>&, size_t);
  const struct {
    const char* Name;
    TWhere Keep;
    std::string Message;
  } cases[] = {
      // In an ascii file the last byte is a line end: the last index goes with it.
      {"without the last index", [](const std::vector<size_t>& e, size_t) { return e[15] - 1; },
       truncated("face", 6, 5)},
      {"just after the header", [](const std::vector<size_t>&, size_t ABody) { return ABody; },
       truncated("vertex", 8, 0)},
      {"within the fifth vertex", [](const std::vector<size_t>& e, size_t) { return e[3] + 3; },
       truncated("vertex", 8, 4)},
      {"within the second edge", [](const std::vector<size_t>& e, size_t) { return e[9] - 1; },
       truncated("edge", 2, 1)},
      {"before the faces", [](const std::vector<size_t>& e, size_t) { return e[9]; }, truncated("face", 6, 0)},
      {"within the third face", [](const std::vector<size_t>& e, size_t) { return e[11] + 2; },
       truncated("face", 6, 2)},
  };
  TQuelmarLoaderPLY loader;
  for (const TEnc enc : {TEnc::Ascii, TEnc::Little, TEnc::Big}) {
    SCOPED_TRACE(enc == TEnc::Ascii ? "ascii" : enc == TEnc::Little ? "little-endian" : "big-endian");
    std::vector<size_t> ends;
    const std::string file = CubePLY(enc, &ends);
    ASSERT_EQ(ends.size(), 16u);
    const size_t body = file.find("end_header\n") + 11;
    const std::unique_ptr<TModelDef> whole = simpletest::LoadBytes(loader, file, "/models/cube.ply");
    ASSERT_EQ(Corners(simpletest::MeshAt(whole.get(), 0)).size(), 36u);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(MessageOf<EReadError>([&] {
                  simpletest::LoadBytes(loader, file.substr(0, c.Keep(ends, body)), "/models/cube.ply");
                }),
                c.Message);
    }
    // Every cut of the body: the element and record the file ends in are named. Only an ascii file
    // that lost no more than its last line end is whole.
    for (size_t keep = body; keep < file.size(); ++keep) {
      const std::string cut = file.substr(0, keep);
      if (keep >= ends.back()) {
        EXPECT_EQ(Dump(*simpletest::LoadBytes(loader, cut)), Dump(*whole)) << keep;
        continue;
      }
      const size_t record = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), keep) - ends.begin());
      const std::string expected = record < 8    ? truncated("vertex", 8, int(record))
                                   : record < 10 ? truncated("edge", 2, int(record - 8))
                                                 : truncated("face", 6, int(record - 10));
      EXPECT_EQ(MessageOf<EReadError>([&] { simpletest::LoadBytes(loader, cut, "/models/cube.ply"); }), expected)
          << keep << " of " << file.size() << " bytes";
    }
  }
}

TEST(PlyLoaderTest, PropertiesItDoesNotUseAreReadOver)
{
  // As Blender and MeshLab write a vertex: normals, s/t, alpha and quality around what is used,
  // and a face property after the index list.
  TQuelmarLoaderPLY loader;
  const char* names[] = {"x", "y", "z", "nx", "ny", "nz", "s", "t", "red", "green", "blue", "alpha", "quality"};
  const auto isByte = [](int k) { return k >= 8 && k <= 11; };
  const float values[3][13] = {{0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 255, 0, 0, 255, 7},
                               {4, 0, 0, 0, 0, 1, 1, 0, 0, 255, 0, 128, 7},
                               {0, 4, 0, 0, 0, 1, 0, 1, 0, 0, 255, 0, 7}};
  for (const TEnc enc : {TEnc::Ascii, TEnc::Little, TEnc::Big}) {
    const char* format = enc == TEnc::Ascii ? "ascii" : enc == TEnc::Little ? "binary_little_endian" : "binary_big_endian";
    std::string header = std::string("ply\nformat ") + format + " 1.0\nelement vertex 3\n";
    for (int k = 0; k < 13; ++k)
      header += std::string("property ") + (isByte(k) ? "uchar " : "float ") + names[k] + "\n";
    header += "element face 1\nproperty list uchar int vertex_indices\nproperty uchar flags\nend_header\n";
    std::string bytes;
    if (enc == TEnc::Ascii) {
      bytes = header;
      for (const auto& v : values) {
        for (int k = 0; k < 13; ++k)
          bytes += (v[k] == 0.5f ? std::string("0.5") : std::to_string(int(v[k]))) + " ";
        bytes += "\n";
      }
      bytes += "3 0 1 2 9\n";
    } else {
      TBinaryWriter w(enc == TEnc::Big);
      w.Text(header);
      for (const auto& v : values)
        for (int k = 0; k < 13; ++k)
          isByte(k) ? (void)w.Put<uint8_t>(uint8_t(v[k])) : (void)w.Put<float>(v[k]);
      w.Put<uint8_t>(3).Put<int32_t>(0).Put<int32_t>(1).Put<int32_t>(2).Put<uint8_t>(9);
      bytes = w.Bytes;
    }
    const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, bytes);
    const TMeshDef* mesh = simpletest::MeshAt(model.get(), 0);
    ASSERT_EQ(mesh->IndexSource()->Length(), 3) << format;
    const TVertexBuffer* vertices = mesh->VertexSource();
    // Each vertex keeps its own position and colour whatever stands between them in the record
    // (the triangle's corner order is the reader's own).
    std::vector<int> seen;
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t v = static_cast<int32_t>(mesh->IndexSource()->GetIndex(i));
      const TPoint3D p = vertices->GetVertex(v);
      const TAlphaColorF c = vertices->GetColorF(0, v);
      int row = 0;
      while (row < 3 && !(p == TPoint3D(values[row][0], values[row][1], values[row][2])))
        ++row;
      ASSERT_LT(row, 3) << format << " corner " << i;
      seen.push_back(row);
      EXPECT_TRUE(simpletest::SameColor(
          c, TAlphaColorF(values[row][8] / 255, values[row][9] / 255, values[row][10] / 255, 1)))
          << format << " vertex " << row;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2})) << format;
  }
}

TEST(PlyLoaderTest, Messages)
{
  const std::string vertex = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\n";
  const std::string binaryVertex = "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty float x\n";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"no magic", "plx\nformat ascii 1.0\n", "invalid PLY text file format - missing \"ply\" header"},
      {"format", "ply\nformat binary_middle_endian 1.0\n", "unexpected text fileformat \"binary_middle_endian\""},
      {"type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flt x\n", "unknown datatype flt"},
      {"header word", "ply\nformat ascii 1.0\ncolour 1\nend_header\n", "unexpected token \"colour\""},
      {"property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
       "unexpected token \"property\""},
      {"no end", vertex, "invalid PLY text file format - missing \"end_header\""},
      {"number", vertex + "end_header\n0 0 0\n1 x 0\n", "invalid number string found: \"x\""},
      {"single vertex index", "ply\nformat ascii 1.0\nelement face 1\nproperty int vertex_index\nend_header\n1\n",
       "property kind not supported for float value in element"},
      {"ascii float count", vertex + "element face 1\nproperty list float int vertex_index\nend_header\n",
       "index type for lists not supported"},
      {"binary float count", binaryVertex + "element face 1\nproperty list float int vertex_index\nend_header\n",
       "float values are not supported for list indices"},
      {"binary float indices", binaryVertex + "element face 1\nproperty list uchar float vertex_index\nend_header\n\x03",
       "float values are not supported for face index list"},
      {"binary zero list", binaryVertex + "element face 1\nproperty list uchar int vertex_index\nend_header\n" +
                               std::string(1, '\0'),
       "Invalid element list length 0"},
      {"corner without vertex", vertex + "element face 1\nproperty list uchar int vertex_index\nend_header\n"
                                         "0 0 0\n1 0 0\n0 1 0\n3 0 1 9\n",
       "invalid index for vertex position coordinate: 9 < 3"},
      // A point cloud, or edges only: no surface to import.
      {"points only", vertex + "end_header\n0 0 0\n1 0 0\n0 1 0\n", "no faces: the file holds 3 points"},
      {"edges and an empty face element",
       vertex + "element edge 2\nproperty int vertex1\nproperty int vertex2\nelement face 0\n"
                "property list uchar int vertex_index\nend_header\n0 0 0\n1 0 0\n0 1 0\n0 1\n1 2\n",
       "no faces: the file holds 2 edges and 3 points"},
      {"one point", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n7\n",
       "no faces: the file holds 1 point"},
      {"long word quoted short", "ply\nformat ascii 1.0\ncomment x\nc" + std::string(100, 'o') + "\n",
       "unexpected token \"c" + std::string(79, 'o') + "...\""},
  };
  TQuelmarLoaderPLY loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf<Exception>([&] { simpletest::LoadBytes(loader, c.Bytes); }), c.Message);
  }
}

TEST(PlyLoaderTest, AConcaveFaceIsSplitAlongItsOutline)
{
  // The L, the fan around its first corner a pentagon; with a corner that names no vertex record,
  // refused as any face is.
  const std::string head = "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
  std::string vertices;
  for (const TPoint3D& p : concavetest::L)
    vertices += Format("%g %g %g\n", double(p.X), double(p.Y), double(p.Z));
  TQuelmarLoaderPLY loader;
  const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, head + vertices + "6 0 1 2 3 4 5\n");
  std::vector<TPoint3D> triangles;
  for (const TCorner& c : Corners(simpletest::MeshAt(model.get(), 0)))
    triangles.emplace_back(c[0], c[1], c[2]);
  concavetest::ExpectSplitAlongOutline(triangles, concavetest::L, true);
  EXPECT_EQ(MessageOf<Exception>([&] { simpletest::LoadBytes(loader, head + vertices + "6 0 1 2 3 9 5\n"); }),
            "invalid index for vertex position coordinate: 9 < 6");
}

TEST(PlyLoaderTest, FacesTouchingThemselvesHoldingASpikeOrHidingATurnCoverTheirArea)
{
  // The faces of concavetest::AreaFaces (touching themselves within rounding, a spike reaching in,
  // corners given twice or close together), flat and turned in space: the area once, no triangle
  // turned.
  TQuelmarLoaderPLY loader;
  for (const concavetest::TAreaFace& face : concavetest::AreaFaces()) {
    SCOPED_TRACE(face.Name);
    const size_t n = face.Corners.size();
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(n) +
                       "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                       "property list uchar int vertex_indices\nend_header\n";
    for (const TPoint3D& p : face.Corners)
      text += Format("%.9g %.9g %.9g\n", double(p.X), double(p.Y), double(p.Z));
    const std::unique_ptr<TModelDef> model =
        simpletest::LoadBytes(loader, text + std::to_string(n) + " " + concavetest::CornerNumbers(n) + "\n");
    std::vector<TPoint3D> triangles;
    for (const TCorner& c : Corners(simpletest::MeshAt(model.get(), 0)))
      triangles.emplace_back(c[0], c[1], c[2]);
    concavetest::ExpectCovers(triangles, face, true);
  }
}

// An ascii file whose vertex records repeat (the same position and colour under other numbers, a
// few NaN positions) and whose faces of three to five corners have texture coordinates for all,
// some or none of their corners, and a colour per corner, one for the face or none.
struct TGeneratedPLY {
  std::vector<std::array<float, 3>> Positions;
  std::vector<std::array<int, 3>> Colors;
  struct TFace {
    std::vector<int32_t> Indices;
    std::vector<float> TexCoords, Colors;
  };
  std::vector<TFace> Faces;

  TGeneratedPLY(uint32_t ASeed, bool AFirstTextured)
  {
    simpletest::TSequence random(ASeed);
    const std::array<int, 3> palette[] = {{255, 0, 0}, {10, 20, 30}, {0, 0, 0}};
    for (int i = 0; i < 1500; ++i) {
      std::array<float, 3> p = {0.25f * float(random.Next(20)), 0.25f * float(random.Next(20)), 1};
      if (random.Next(100) == 0)
        p[random.Next(3)] = std::numeric_limits<float>::quiet_NaN();
      Positions.push_back(p);
      Colors.push_back(palette[random.Next(3)]);
    }
    for (int i = 0; i < 2000; ++i) {
      TFace face;
      const uint32_t n = 3 + random.Next(3);
      for (uint32_t k = 0; k < n; ++k)
        face.Indices.push_back(static_cast<int32_t>(random.Next(1500)));
      const uint32_t textured = i == 0 ? (AFirstTextured ? 0 : 3) : random.Next(8);
      const uint32_t texCount = textured < 2 ? 2 * n : textured == 2 ? 2 : 0;
      for (uint32_t t = 0; t < texCount; ++t)
        face.TexCoords.push_back(0.5f * float(random.Next(3)));
      const uint32_t colored = random.Next(5);
      const uint32_t colorCount = colored == 0 ? 3 : colored == 1 ? 3 * n : 0;
      for (uint32_t c = 0; c < colorCount; ++c)
        face.Colors.push_back(0.5f * float(random.Next(3)));
      Faces.push_back(face);
    }
  }

  std::string Text() const
  {
    std::string text = "ply\nformat ascii 1.0\nelement vertex 1500\nproperty float x\nproperty float y\n"
                       "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "element face 2000\nproperty list uchar int vertex_indices\n"
                       "property list uchar float texcoord\nproperty list uchar float rgb\nend_header\n";
    char line[160];
    for (size_t i = 0; i < Positions.size(); ++i) {
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %d %d %d\n", Positions[i][0], Positions[i][1],
                    Positions[i][2], Colors[i][0], Colors[i][1], Colors[i][2]);
      text += line;
    }
    for (const TFace& face : Faces) {
      text += std::to_string(face.Indices.size());
      for (const int32_t v : face.Indices)
        text += " " + std::to_string(v);
      for (const std::vector<float>* list : {&face.TexCoords, &face.Colors}) {
        text += " " + std::to_string(list->size());
        for (const float v : *list) {
          std::snprintf(line, sizeof line, " %.9g", v);
          text += line;
        }
      }
      text += "\n";
    }
    return text;
  }

  // The file through the general vertex cache, as the format describes it: a position and a
  // colour entry per vertex record; per corner a texture entry when the face gives one, and a
  // colour entry when the face gives colours (else the vertex record's); each face added as a
  // polygon in the order CCW.
  std::unique_ptr<TMeshDef> ThroughGeneralCache() const
  {
    TVertexCache cache;
    for (size_t i = 0; i < Positions.size(); ++i) {
      cache.AddPositionSource(TPoint3D(Positions[i][0], Positions[i][1], Positions[i][2]));
      cache.AddColorSource(0, TAlphaColorF(static_cast<float>(Colors[i][0] / 255.0),
                                           static_cast<float>(Colors[i][1] / 255.0),
                                           static_cast<float>(Colors[i][2] / 255.0), 1));
    }
    for (const TFace& face : Faces) {
      const size_t n = face.Indices.size();
      TPolygonID polygon(n);
      for (size_t k = 0; k < n; ++k) {
        TVertexID& corner = polygon[k];
        corner.Position = face.Indices[k];
        corner.Normal = -1;
        if (2 * k + 1 < face.TexCoords.size()) {
          corner.Textures.Count = 1;
          corner.Textures.Indices[0] =
              cache.AddTextureSource(0, TPointF(face.TexCoords[2 * k], face.TexCoords[2 * k + 1]), false);
        }
        corner.Colors.Count = 1;
        if (face.Colors.empty()) {
          corner.Colors.Indices[0] = corner.Position;
        } else {
          const size_t from = face.Colors.size() >= 3 * n ? 3 * k : 0;
          corner.Colors.Indices[0] =
              cache.AddColorSource(0, TAlphaColorF(face.Colors[from], face.Colors[from + 1], face.Colors[from + 2], 1));
        }
      }
      cache.AddPolygon(0, polygon, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    }
    return simpletest::MeshOfCache(cache);
  }
};

TEST(PlyLoaderTest, VerticesAreThoseOfTheGeneralVertexCache)
{
  TQuelmarLoaderPLY loader;
  // The first vertex decides whether the mesh has texture coordinates: both ways.
  for (const bool firstTextured : {true, false}) {
    SCOPED_TRACE(firstTextured ? "first corner textured" : "first corner plain");
    const TGeneratedPLY file(firstTextured ? 7 : 8, firstTextured);
    const std::unique_ptr<TMeshDef> expected = file.ThroughGeneralCache();
    EXPECT_EQ(expected->VertexSource()->HasFormat(TVertexFormat::TexCoord0), firstTextured);
    // Records do merge, and there are more vertices than a first table holds.
    ASSERT_LT(simpletest::VertexCount(expected.get()), 3 * 2000 * 3);
    ASSERT_GT(simpletest::VertexCount(expected.get()), 2048);
    const std::unique_ptr<TModelDef> model = simpletest::LoadBytes(loader, file.Text());
    simpletest::ExpectSameMesh(simpletest::MeshAt(model.get(), 0), expected.get());
  }
}

} // namespace
