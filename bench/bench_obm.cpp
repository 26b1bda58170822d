// OBM files of a 1,000,000-triangle model (a 500 x 1000 quad terrain: 501,501 vertices with
// position, normal and one texture coordinate, 32-bit indices), written and read in each body form
// beside the floor of the form, in one run:
// - JSON text: RapidJSON parsing the same body text into a document (its default, recursive parse);
// - BSON: libbson walking the same BSON bytes (every element visited, every value read);
// - zipped (a BSON body deflated at zlib's default level, the form scene models store): zlib
//   inflating the same compressed body into a buffer of its known size.
// Our reader goes from the OBM bytes in memory to a complete model definition (header, body,
// document, meshes with their buffers). The writers are shown beside the peers writing the same
// document (RapidJSON's writer, libbson, zlib deflating the body). allocations/iteration counts the
// C++ allocations of one read: they must not grow with the number of vertices. Times are wall
// clock: a zipped body is inflated on a second thread while the first one reads it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include <bson/bson.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/formats/obm/Quelmar.OBM.Types.h"
#include "platform/Streams.h"

namespace {

// Freed memory stays with the program, as it does in a program that reads one model after another:
// otherwise every read would pay the host's page faults for fresh memory anew, which the floors,
// allocating nothing, never do.
const bool GKeepFreedMemory = [] {
  if (getenv("QV_NO_MALLOPT")) return false;
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

constexpr int Columns = 1000;
constexpr size_t Head = TQuelmarOBMHeader::Size; // the body follows the header
constexpr int Rows = 500;

const TModelDef& Terrain()
{
  static const std::unique_ptr<TModelDef> model = [] {
    auto m = std::make_unique<TModelDef>();
    m->Id = "terrain";
    TMeshDef* mesh = m->AddMesh(std::make_unique<TMeshDef>(m.get()));
    mesh->Id = "ground";
    const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0};
    const int32_t count = (Columns + 1) * (Rows + 1);
    TVertexBuffer vb(format, count);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> height(-20.0f, 20.0f), tilt(-0.3f, 0.3f);
    for (int r = 0; r <= Rows; ++r)
      for (int c = 0; c <= Columns; ++c) {
        const int32_t i = r * (Columns + 1) + c;
        vb.SetVertex(i, {0.25f * float(c), height(rng), 0.25f * float(r)});
        vb.SetNormal(i, {tilt(rng), 0.95f, tilt(rng)});
        vb.SetTexCoord(0, i, {float(c) / Columns, float(r) / Rows});
      }
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&vb);
    std::vector<uint32_t> indices;
    indices.reserve(size_t(Columns) * Rows * 6);
    for (int r = 0; r < Rows; ++r)
      for (int c = 0; c < Columns; ++c) {
        const uint32_t a = uint32_t(r * (Columns + 1) + c), b = a + 1, d = a + Columns + 1, e = d + 1;
        indices.insert(indices.end(), {a, d, b, b, d, e});
      }
    mesh->AddIndices(indices, 0, int32_t(indices.size()), 0);
    return m;
  }();
  return *model;
}

const TJSONDocument& TerrainDocument()
{
  static const TJSONDocument doc = [] {
    TJSONDocument d;
    TJSONValue object = Terrain().ToJSON(d.GetAllocator());
    static_cast<TJSONValue&>(d) = object;
    return d;
  }();
  return doc;
}

TBytes Write(TQuelmarOBMFormat AFormat, TQuelmarOBMOptions AOptions)
{
  TQuelmarOBMExporter exporter;
  exporter.SetFormat(AFormat);
  exporter.SetOptions(AOptions);
  TBytesStream stream;
  exporter.SaveToStream(Terrain(), stream);
  return stream.TakeBytes();
}

const TBytes& JsonFile()
{
  static const TBytes bytes = Write(TQuelmarOBMFormat::JSONFormat, {});
  return bytes;
}
const TBytes& BsonFile()
{
  static const TBytes bytes = Write(TQuelmarOBMFormat::BSONFormat, {});
  return bytes;
}
const TBytes& ZippedFile()
{
  static const TBytes bytes = Write(TQuelmarOBMFormat::BSONFormat, {TQuelmarOBMOption::Zipped});
  return bytes;
}
const TBytes& ZippedJsonFile()
{
  static const TBytes bytes = Write(TQuelmarOBMFormat::JSONFormat, {TQuelmarOBMOption::Zipped});
  return bytes;
}

// Reads bytes the benchmark keeps, without copying them (as a package's entry is read).
class TReadOnlyMemoryStream : public TCustomMemoryStream {
public:
  explicit TReadOnlyMemoryStream(const TBytes& ABytes) { SetPointer(const_cast<uint8_t*>(ABytes.data()), int64_t(ABytes.size())); }
  int64_t Write(const void*, int64_t) override { return 0; }
};

// ---- reading -------------------------------------------------------------------------------------

void ReadOBM(benchmark::State& state, const TBytes& AFile)
{
  TQuelmarLoaderOBM loader;
  const TQuelmarLoadOptions options = TQuelmarLoadOptions::Create("terrain.obm", nullptr, nullptr);
  int64_t allocations = 0;
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(AFile);
    const int64_t before = GAllocations;
    TLoadedModelDef def = loader.LoadModelDefFromStream(&stream, options);
    allocations += GAllocations - before;
    if (def->FindMeshById("ground", true)->GetIndexSource()->Length() != Columns * Rows * 6)
      state.SkipWithError("the model read is not the model written");
    benchmark::DoNotOptimize(def.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(AFile.size()));
  state.counters["MB"] = double(AFile.size()) / 1e6;
  state.counters["allocations/iteration"] = double(allocations) / double(state.iterations());
}

void BM_Read_JSON(benchmark::State& state) { ReadOBM(state, JsonFile()); }
void BM_Read_BSON(benchmark::State& state) { ReadOBM(state, BsonFile()); }
void BM_Read_Zipped(benchmark::State& state) { ReadOBM(state, ZippedFile()); }
void BM_Read_ZippedJSON(benchmark::State& state) { ReadOBM(state, ZippedJsonFile()); }

void BM_Floor_JSON_RapidJSONParse(benchmark::State& state)
{
  const TBytes& file = JsonFile();
  const char* text = reinterpret_cast<const char*>(file.data()) + Head;
  const size_t size = file.size() - Head;
  for (auto _ : state) {
    TJSONDocument doc;
    doc.Parse(text, size);
    if (doc.HasParseError() || !doc.IsObject())
      state.SkipWithError("parse error");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

double WalkBson(bson_iter_t& AIter)
{
  double sum = 0;
  while (bson_iter_next(&AIter)) {
    switch (bson_iter_type(&AIter)) {
    case BSON_TYPE_DOUBLE:
      sum += bson_iter_double(&AIter);
      break;
    case BSON_TYPE_UTF8: {
      uint32_t length;
      bson_iter_utf8(&AIter, &length);
      sum += length;
      break;
    }
    case BSON_TYPE_BOOL:
      sum += bson_iter_bool(&AIter);
      break;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bson_iter_t child;
      if (bson_iter_recurse(&AIter, &child))
        sum += WalkBson(child);
      break;
    }
    default:
      break;
    }
  }
  return sum;
}

void BM_Floor_BSON_LibBsonWalk(benchmark::State& state)
{
  const TBytes& file = BsonFile();
  const uint8_t* data = file.data() + Head;
  const size_t size = file.size() - Head;
  for (auto _ : state) {
    bson_t doc;
    bson_iter_t it;
    if (!bson_init_static(&doc, data, size) || !bson_iter_init(&it, &doc))
      state.SkipWithError("libbson refuses the body");
    benchmark::DoNotOptimize(WalkBson(it));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void InflateFloor(benchmark::State& state, const TBytes& AFile, const TBytes& APlainFile)
{
  const uint8_t* data = AFile.data() + Head;
  const size_t size = AFile.size() - Head;
  const size_t inflated = APlainFile.size() - Head;
  std::vector<uint8_t> out(inflated);
  for (auto _ : state) {
    uLongf length = uLongf(inflated);
    if (uncompress(out.data(), &length, data, uLong(size)) != Z_OK || length != inflated)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_Floor_Zipped_ZlibInflate(benchmark::State& state) { InflateFloor(state, ZippedFile(), BsonFile()); }
void BM_Floor_ZippedJSON_ZlibInflate(benchmark::State& state) { InflateFloor(state, ZippedJsonFile(), JsonFile()); }

// A zipped JSON body costs an inflate and a parse: the two peers one after the other.
void BM_Floor_ZippedJSON_InflateThenRapidJSONParse(benchmark::State& state)
{
  const TBytes& file = ZippedJsonFile();
  const size_t inflated = JsonFile().size() - Head;
  std::vector<char> text(inflated);
  for (auto _ : state) {
    uLongf length = uLongf(inflated);
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &length, file.data() + Head, uLong(file.size() - Head)) != Z_OK)
      state.SkipWithError("inflate failed");
    TJSONDocument doc;
    doc.Parse(text.data(), length);
    if (doc.HasParseError() || !doc.IsObject())
      state.SkipWithError("parse error");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size() - Head));
}

// ---- writing -------------------------------------------------------------------------------------

void WriteOBM(benchmark::State& state, TQuelmarOBMFormat AFormat, TQuelmarOBMOptions AOptions)
{
  size_t size = 0;
  for (auto _ : state) {
    const TBytes bytes = Write(AFormat, AOptions);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["MB"] = double(size) / 1e6;
}

void BM_Write_JSON(benchmark::State& state) { WriteOBM(state, TQuelmarOBMFormat::JSONFormat, {}); }
void BM_Write_BSON(benchmark::State& state) { WriteOBM(state, TQuelmarOBMFormat::BSONFormat, {}); }
void BM_Write_Zipped(benchmark::State& state)
{
  WriteOBM(state, TQuelmarOBMFormat::BSONFormat, {TQuelmarOBMOption::Zipped});
}

void BM_WritePeer_JSON_RapidJSONWriter(benchmark::State& state)
{
  const TJSONDocument& doc = TerrainDocument();
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_WritePeer_BSON_LibBsonFromBytes(benchmark::State& state)
{
  // libbson copying the document element by element into a new one (bson_copy_to_excluding walks
  // and appends), the closest it comes to writing a document it did not build itself.
  const TBytes& file = BsonFile();
  bson_t source;
  bson_init_static(&source, file.data() + Head, file.size() - Head);
  for (auto _ : state) {
    bson_t copy;
    bson_init(&copy);
    bson_copy_to_excluding_noinit(&source, &copy, "", nullptr);
    benchmark::DoNotOptimize(copy.len);
    bson_destroy(&copy);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size() - Head));
}

void BM_WritePeer_Zipped_ZlibDeflate(benchmark::State& state)
{
  const TBytes& file = BsonFile();
  const uint8_t* data = file.data() + Head;
  const size_t size = file.size() - Head;
  std::vector<uint8_t> out(compressBound(uLong(size)));
  for (auto _ : state) {
    uLongf length = uLongf(out.size());
    if (compress2(out.data(), &length, data, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK)
      state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

} // namespace

BENCHMARK(BM_Read_JSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_JSON_RapidJSONParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_BSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_BSON_LibBsonWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_Zipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_Zipped_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read_ZippedJSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_ZippedJSON_ZlibInflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_ZippedJSON_InflateThenRapidJSONParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_JSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePeer_JSON_RapidJSONWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_BSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePeer_BSON_LibBsonFromBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write_Zipped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePeer_Zipped_ZlibDeflate)->Unit(benchmark::kMillisecond)->UseRealTime();
