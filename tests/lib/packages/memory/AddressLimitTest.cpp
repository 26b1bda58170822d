// A model imported where the address space runs out, as `ulimit -v` makes it run out: a model of
// every reader (30,000 triangles, each corner a vertex of its own) imported into a package by a
// child process (qv_import_under_limit) under a few limits of its address space. Each ends imported,
// or refused naming the model file with the package byte for byte as it was; never by a signal. The
// lowest limit, set once the package is open (a package opened short of memory is refused as a
// whole), leaves no room for the model: every reader is refused there, so the refusals run. The
// optimised build only: the sanitizers reserve terabytes of address space.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/NetEncoding.h"

// Writes one grid of separate triangles in ten model files and runs an importing child process on
// each of them under three limits. Corner is the single source of the geometry: Obj reads it
// directly, the other builders through Positions, and Indices adds the plain sequence 0, 1, 2 and
// so on. The test writes a model, starts its three children through Spawn without waiting, then
// collects them in the same order. A child is judged from outside, by its exit status, the last
// line in its output file, and the bytes and time of its own package copy.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int Triangles = 30000;
// 90,000, both the vertex count and the index count, since no vertex is shared. The highest index,
// 89,999, does not fit 16 bits, so the binary forms write 32-bit indices.
constexpr int Corners = 3 * Triangles;

// Corner c of the model: triangle c / 3 on a grid, each corner a vertex of its own.
std::array<int, 3> Corner(int AC)
{
  // The grid is 2048 triangles wide, and z cycles through 0, 1 and 2. Corner 6145 belongs to
  // triangle 2048, which starts the second row at x 0, y 1, z 2048 % 3 = 2; as its second corner
  // it is moved one along x, to 1, 1, 2.
  const int k = AC / 3, x = k % 2048, y = k / 2048, z = k % 3;
  return AC % 3 == 0 ? std::array{x, y, z} : AC % 3 == 1 ? std::array{x + 1, y, z} : std::array{x, y + 1, z};
}

std::vector<float> Positions()
{
  // Three floats for each corner, 270,000 in all. They are small whole numbers, so a float holds
  // them exactly and Joined can print them without loss.
  std::vector<float> p;
  for (int c = 0; c < Corners; ++c)
    for (const int v : Corner(c))
      p.push_back(float(v));
  return p;
}

// Copies the values as they lie in memory, so T must be a plain number type and the bytes come out
// in the machine's own order. The binary formats built from it expect little-endian.
template <class T>
std::string Bytes(const std::vector<T>& AValues)
{
  return std::string(reinterpret_cast<const char*>(AValues.data()), AValues.size() * sizeof(T));
}

// The numbers joined by ASeparator.
template <class TNumber>
std::string Joined(const std::vector<TNumber>& AValues, const char* ASeparator)
{
  std::string text;
  // The cast to int64_t drops any fraction, so this suits whole values only. It also keeps floats
  // short: 1.0f gives "1", where std::to_string of the float would give "1.000000".
  for (size_t i = 0; i < AValues.size(); ++i)
    text += (i ? ASeparator : "") + std::to_string(int64_t(AValues[i]));
  return text;
}

std::vector<uint32_t> Indices()
{
  std::vector<uint32_t> i(Corners);
  for (int c = 0; c < Corners; ++c)
    i[size_t(c)] = uint32_t(c);
  return i;
}

std::string Obj()
{
  std::string text;
  for (int c = 0; c < Corners; ++c) {
    const auto v = Corner(c);
    text += "v " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
  }
  // OBJ counts vertices from 1: triangle 0 is "f 1 2 3" and the last one "f 89998 89999 90000".
  for (int t = 0; t < Triangles; ++t)
    text += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3) + "\n";
  return text;
}

std::string Stl()
{
  // The 80-byte header of a binary STL. Blanks keep it from starting with "solid", the word that
  // opens a text STL.
  std::string file(80, ' ');
  const uint32_t count = Triangles;
  file.append(reinterpret_cast<const char*>(&count), 4);
  const std::vector<float> p = Positions();
  // Each record is 12 bytes of normal, 36 of corners and 2 of attribute count, 50 in all with no
  // padding. With the header and the count the file is 84 + 30,000 * 50 = 1,500,084 bytes.
  for (int t = 0; t < Triangles; ++t) {
    const float normal[3] = {0, 0, 1};
    file.append(reinterpret_cast<const char*>(normal), sizeof normal);
    file.append(reinterpret_cast<const char*>(p.data() + 9 * t), 9 * sizeof(float));
    file.append(2, '\0');
  }
  return file;
}

std::string Ply()
{
  std::string file = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(Corners) +
                     "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(Triangles) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
  file += Bytes(Positions());
  // A face is a count byte of 3 and three 32-bit indices, 13 bytes, as the "list uchar int"
  // property in the header declares. The fields are appended one by one because a struct of them
  // would be padded.
  for (int t = 0; t < Triangles; ++t) {
    const int32_t face[3] = {3 * t, 3 * t + 1, 3 * t + 2};
    file += '\3';
    file.append(reinterpret_cast<const char*>(face), sizeof face);
  }
  return file;
}

// Positions first, then indices: the buffer views in Gltf rely on this order and on there being no
// gap between the two.
std::string GltfBuffer() { return Bytes(Positions()) + Bytes(Indices()); }

std::string Gltf(const std::string& AUri)
{
  // 90,000 corners of 12 bytes put the indices at byte 1,080,000; with their 360,000 bytes the
  // buffer is 1,440,000 long. These figures must agree with GltfBuffer, whichever uri carries it.
  const size_t positions = size_t(Corners) * 12;
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
         R"("materials":[{"name":"m0"}],"buffers":[{"uri":")" + AUri + R"(","byteLength":)" +
         std::to_string(positions + size_t(Corners) * 4) + R"(}],"bufferViews":[{"buffer":0,"byteLength":)" +
         std::to_string(positions) + R"(},{"buffer":0,"byteOffset":)" + std::to_string(positions) +
         R"(,"byteLength":)" + std::to_string(size_t(Corners) * 4) +
         R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(Corners) +
         R"(,"type":"VEC3","min":[0,0,0],"max":[2048,2048,2]},{"bufferView":1,"componentType":5125,"count":)" +
         std::to_string(Corners) + R"(,"type":"SCALAR"}]})";
}

std::string Babylon()
{
  std::vector<int> normals;
  for (int c = 0; c < Corners; ++c)
    normals.insert(normals.end(), {0, 0, 1});
  return R"({"materials":[{"name":"m0","id":"m0","diffuse":[1,1,1]}],"meshes":[{"name":"me","id":"me",)"
         R"("materialId":"m0","positions":[)" + Joined(Positions(), ",") + R"(],"normals":[)" + Joined(normals, ",") +
         R"(],"indices":[)" + Joined(Indices(), ",") + "]}]}";
}

std::string Fbx()
{
  using namespace fbxtest;
  const std::vector<float> p = Positions();
  std::vector<int32_t> polygons;
  std::vector<double> normals;
  for (int c = 0; c < Corners; ++c) {
    // FBX marks the last corner of a polygon by storing -index - 1, so the first triangle is 0, 1,
    // -3. Without the mark the corners would not be split into triangles.
    polygons.push_back(c % 3 == 2 ? -c - 1 : c);
    normals.insert(normals.end(), {0, 0, 1});
  }
  TNode objects("Objects");
  TNode& geometry = objects.Add(Object("Geometry", 10, "Shape", "Geometry", "Mesh"));
  // The true asks for a compressed array, so the import has to inflate the data as well as hold
  // it.
  geometry.Add("Vertices", {Doubles(std::vector<double>(p.begin(), p.end()), true)});
  geometry.Add("PolygonVertexIndex", {Ints(polygons, true)});
  TNode& layer = geometry.Add("LayerElementNormal", {I(0)});
  layer.Add("MappingInformationType", {S("ByPolygonVertex")});
  layer.Add("ReferenceInformationType", {S("Direct")});
  layer.Add("Normals", {Doubles(normals, true)});
  objects.Add(Object("Model", 11, "Shape", "Model", "Mesh"));
  TNode connections("Connections");
  // Ids tie the objects together: model 11 hangs from the root, 0, and geometry 10 from model 11.
  // They must match the ids given to Object above.
  connections.Add(Connection("OO", 11, 0));
  connections.Add(Connection("OO", 10, 11));
  const TBytes bytes = TWriter().Write({objects, connections});
  return std::string(bytes.begin(), bytes.end());
}

std::string Dae()
{
  // The float_array count is of single numbers, 270,000, while the accessor counts vertices,
  // 90,000 with a stride of 3.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" "
         "count=\"" + std::to_string(3 * Corners) + "\">" + Joined(Positions(), " ") +
         "</float_array><technique_common><accessor source=\"#pa\" count=\"" + std::to_string(Corners) +
         "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input semantic=\"POSITION\" "
         "source=\"#p\"/></vertices><triangles count=\"" + std::to_string(Triangles) +
         "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>" + Joined(Indices(), " ") +
         "</p></triangles></mesh></geometry></library_geometries><library_visual_scenes><visual_scene id=\"s\">"
         "<node id=\"n\"><instance_geometry url=\"#g\"/></node></visual_scene></library_visual_scenes>"
         "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>\n";
}

std::string X3d()
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Interchange\" version=\"3.3\"><Scene><Shape>"
         "<IndexedTriangleSet index=\"" + Joined(Indices(), " ") + "\"><Coordinate point=\"" + Joined(Positions(), " ") +
         "\"/></IndexedTriangleSet></Shape></Scene></X3D>\n";
}

std::string Obm()
{
  // The binary header comes first and the JSON text follows it directly; the header names that
  // format to the reader.
  uint8_t header[TQuelmarOBMHeader::Size];
  TQuelmarOBMHeader::Create(false, TQuelmarOBMFormat::JSONFormat).Write(header);
  return std::string(reinterpret_cast<const char*>(header), sizeof header) +
         R"({"Type":"Quelmar.DefTypes.TModelDef","Id":"m","Meshes":[{"Type":"Quelmar.DefTypes.TMeshDef","Id":"me",)"
         R"("VertexFormat":"Vertex","VertexCount":)" + std::to_string(Corners) +
         R"(,"VerticesDataType":"Values","Vertices":{"Positions":[)" + Joined(Positions(), ",") +
         R"(]},"IndexFormat":1,"IndexCount":)" + std::to_string(Corners) + R"(,"IndicesDataType":"Values","Indices":[)" +
         Joined(Indices(), ",") + "]}]}";
}

// A child's end: how it exited, and what it printed.
struct TChild {
  // Stays -1 when the child could not be started, which the test checks before it waits.
  pid_t Pid = -1;
  // The path of the file that takes the child's output, not the text itself.
  std::string Out;
  // Left empty by Spawn; the test fills it in with the child's own package copy.
  std::string Package;
};

// Returns as soon as the child is started. The caller must wait for each Pid, and may read the
// output file only after that.
TChild Spawn(const std::vector<std::string>& AArguments, const std::string& AOut)
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so the output file is already open as
  // descriptor 1 when 2 is made a copy of it. Messages on either stream land in the one file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The pointers lead into the strings of AArguments, which outlive the call. The const_cast is
  // there for the signature of posix_spawn, which does not write to them.
  std::vector<char*> argv;
  for (const std::string& argument : AArguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  TChild child;
  child.Out = AOut;
  // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
  // explicit -1. It takes argv[0] as a path and does not search PATH.
  if (posix_spawn(&child.Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    child.Pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

TEST(AddressLimitTest, AModelImportedWhereTheAddressSpaceRunsOutIsImportedOrRefusedNamingItNeverASignal)
{
  qvtest::TempDir dir;
  // A package holding a model already, a year old: a refusal leaves both as they were.
  const std::string original = dir.file("original.zip");
  {
    RegisterVaultrixClasses();
    auto manager = TComponent::CreateUnowned<TQuelmarVaultrix>();
    TQuelmarAssetsPackage* package = manager->LoadPackageFromFile(original);
    TStringStream notes("north gate");
    package->GetGroupByExtension(".txt")->GetAssetFromStream("notes.txt", &notes);
  }
  // Read after the block above has released the manager, so these are the bytes of the finished
  // file.
  const std::string originalBytes = pkgtest::ReadFile(original);
  ASSERT_FALSE(originalBytes.empty());
  const auto lastYear = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);

  const std::string buffer = GltfBuffer();
  const std::vector<std::pair<std::string, std::string>> models = {
      {"big.obj", Obj()},     {"big.stl", Stl()},         {"big.ply", Ply()},
      {"big.gltf", Gltf("big.bin")},
      {"big_uri.gltf", Gltf("data:application/octet-stream;base64," +
                            TNetEncoding::Base64String.EncodeBytesToString(TBytes(buffer.begin(), buffer.end())))},
      {"big.babylon", Babylon()}, {"big.fbx", Fbx()}, {"big.dae", Dae()}, {"big.x3d", X3d()}, {"big.obm", Obm()}};
  pkgtest::WriteFile(dir.file("big.bin"), buffer);
  // No room for the model's data beside what the process holds once the package is open (some
  // 80 MiB), room for part of them, room for all.
  const char* const limits[] = {"+2", "160", "320"};
  for (const auto& [name, bytes] : models) {
    SCOPED_TRACE(name);
    const std::string model = dir.file(name);
    pkgtest::WriteFile(model, bytes);
    std::vector<TChild> children;
    for (const std::string limit : limits) {
      // Gives names such as "big.obj-2" and "big.obj-160". The children of one model run at the
      // same time, so each needs a package and an output file of its own.
      const std::string tag = name + "-" + (limit[0] == '+' ? limit.substr(1) : limit);
      const std::string package = dir.file(tag + ".zip");
      pkgtest::WriteFile(package, originalBytes);
      // Must follow the write, which sets the time to now.
      fs::last_write_time(package, lastYear);
      TChild child = Spawn({QV_IMPORT_UNDER_LIMIT, limit, model, package}, dir.file(tag + ".out"));
      child.Package = package;
      ASSERT_GT(child.Pid, 0);
      children.push_back(child);
    }
    const std::string refusal = "\"" + model + "\": there is no memory to import it";
    for (size_t i = 0; i < children.size(); ++i) {
      SCOPED_TRACE(std::string(limits[i]) + " MiB");
      int status = 0;
      ASSERT_EQ(waitpid(children[i].Pid, &status, 0), children[i].Pid);
      // What it printed last: its verdict (the debug log goes before it, to the same place).
      std::string out = pkgtest::ReadFile(children[i].Out);
      // Searches from before the closing newline, which would otherwise be the one found. In
      // "log\nimported\n", 13 characters, the search starts at 11 and finds the newline at 3, and
      // erasing 4 characters leaves "imported\n". Output of a single line is kept whole.
      if (const size_t end = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0); end != std::string::npos)
        out.erase(0, end + 1);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": " << out;
      // Meaningful only for a child that exited, which the assertion before it has established.
      const int code = WEXITSTATUS(status);
      EXPECT_TRUE(code == 0 || code == 1) << code << ": " << out;
      if (code == 0) {
        EXPECT_EQ(out, "imported\n");
        EXPECT_NE(pkgtest::ReadFile(children[i].Package), originalBytes);
      } else {
        // Only the start is compared, so the message may go on after these words.
        EXPECT_EQ(out.substr(0, refusal.size()), refusal);
        EXPECT_EQ(pkgtest::ReadFile(children[i].Package), originalBytes);
        // The time shows a package rewritten with the same bytes, which the comparison of contents
        // would miss.
        EXPECT_EQ(fs::last_write_time(children[i].Package), lastYear);
        EXPECT_FALSE(fs::exists(TZipRollbackRecord::PathFor(children[i].Package)));
      }
      // The lowest limit holds no model's data: its refusal must have run.
      if (i == 0) {
        // Relies on the lowest limit standing first in limits.
        EXPECT_EQ(code, 1) << out;
      }
    }
  }
}

} // namespace
