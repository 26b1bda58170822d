// Definition text forms beside their peers, in one run:
// - ParseSingleArray over 10 million numbers beside a plain std::from_chars loop;
// - a 50 MB model-like document written and read as BSON by our writer/reader, by libbson, and
//   as JSON text by RapidJSON (and by our own text writer/parser).
// Before timing, our BSON bytes are compared with libbson's for the same document and checked
// with bson_validate, so the comparison is between equal outputs.
#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "lib/formats/Quelmar.BSON.Writer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/formats/Quelmar.JSON.BSON.h"
#include "lib/formats/Quelmar.JSON.h"
#include "platform/Streams.h"

namespace {

// ---- number lists ------------------------------------------------------------------------------

constexpr size_t NumberCount = 10'000'000;

// The text is built on the first call and kept, so both number benchmarks read the same bytes.
// They call this before their loops, which keeps the generation out of the measured time.
const std::string& NumberText()
{
  static const std::string text = [] {
    // The fixed seed gives the same list on each run.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::string t;
    // This is an estimate of ten bytes per number; the string still grows if the text turns out
    // longer.
    t.reserve(NumberCount * 10);
    char buf[32];
    for (size_t i = 0; i < NumberCount; ++i) {
      // to_chars writes no terminating zero, so the end of the number is the returned ptr. The
      // shortest form of a float fits well within 32 bytes.
      t.append(buf, std::to_chars(buf, buf + sizeof buf, value(rng)).ptr);
      // Numbers 2, 5, 8 and so on are followed by a line break, which gives three numbers a line,
      // and the others by a space. The last index, 9,999,999, leaves remainder 0, so the text ends
      // in a space.
      t += (i % 3 == 2) ? '\n' : ' ';
    }
    return t;
  }();
  return text;
}

void BM_ParseSingleArray(benchmark::State& state)
{
  const std::string& text = NumberText();
  for (auto _ : state) {
    // The vector is created and freed inside the loop, so its allocation is part of the measured
    // time, as it is in the peer below.
    std::vector<float> values = ParseSingleArray(text);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NumberCount));
}

// The peer: the same white-space split and std::from_chars, without the separator and NaN rules.
void BM_FromCharsLoop(benchmark::State& state)
{
  const std::string& text = NumberText();
  for (auto _ : state) {
    std::vector<float> values;
    // Makes room for one number per eight bytes of text. As long as a number and its separator
    // average eight bytes or more, the pushes below do not reallocate.
    values.reserve(text.size() / 8 + 1);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      // Subtracting 1 as an unsigned byte makes one comparison cover codes 1 to 32. A space gives
      // 31 and is skipped, '-' gives 44 and stops the loop, and a zero byte wraps to 255 and
      // counts as part of a number.
      while (p < end && static_cast<unsigned char>(*p - 1) < 32)
        ++p;
      // Reached after the separator that ends the text. Without this break an empty range would be
      // parsed and an extra 0 pushed.
      if (p == end)
        break;
      const char* start = p;
      while (p < end && static_cast<unsigned char>(*p - 1) >= 32)
        ++p;
      // from_chars leaves f untouched when it fails and its result is not looked at, so a token
      // that is not a number is stored as 0.
      float f = 0;
      std::from_chars(start, p, f);
      values.push_back(f);
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NumberCount));
}

BENCHMARK(BM_ParseSingleArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsLoop)->Unit(benchmark::kMillisecond);

// ---- the document ------------------------------------------------------------------------------

// A model-like tree: meshes with vertex, normal and index arrays (doubles, as BSON stores every
// number), ids, flags and matrices as text. About 50 MB as BSON.
const TJSONDocument& ModelDocument()
{
  // Built once from a fixed seed; the benchmarks hold a const reference to this one tree, so they
  // work on equal data. The nested values are allocated from the document's own allocator, as
  // RapidJSON requires of values that end up in one tree.
  static const TJSONDocument doc = [] {
    TJSONDocument d(rapidjson::kObjectType);
    auto& a = d.GetAllocator();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    JSONAddString(d, "Type", "Quelmar.DefTypes.TModelDef", a);
    JSONAddString(d, "Id", "BenchModel", a);
    TJSONValue meshes(rapidjson::kArrayType);
    // Each mesh holds 120,000 + 120,000 + 60,000 = 300,000 numbers. A BSON array element takes a
    // type byte, its index as text with a zero byte, and 8 bytes of value, so 15 bytes for index
    // 12345. That is about 4.5 MB a mesh and 50 MB for the eleven.
    for (int m = 0; m < 11; ++m) {
      TJSONValue mesh(rapidjson::kObjectType);
      JSONAddString(mesh, "Type", "Quelmar.DefTypes.TMeshDef", a);
      JSONAddString(mesh, "Id", "Mesh_" + std::to_string(m), a);
      JSONAddString(mesh, "Transform", Matrix3DToStr(TMatrix3D::Identity()), a);
      JSONAddBool(mesh, "IsStatic", false, a);
      JSONAddInt(mesh, "VertexCount", 40000, a);
      TJSONValue vertices(rapidjson::kArrayType), normals(rapidjson::kArrayType), indices(rapidjson::kArrayType);
      // Vertices and normals draw from the generator in turn, so changing the order of these two
      // lines changes the document. The normals are scaled to -1..1 but not made unit length.
      for (int i = 0; i < 40000 * 3; ++i) {
        vertices.PushBack(TJSONValue(static_cast<double>(coord(rng))), a);
        normals.PushBack(TJSONValue(static_cast<double>(coord(rng) / 10.0f)), a);
      }
      // 60,000 indices: 0 to 39,999 once, then 0 to 19,999 again, so that each stays below the
      // vertex count.
      for (int i = 0; i < 40000 * 3 / 2; ++i)
        indices.PushBack(TJSONValue(static_cast<double>(i % 40000)), a);
      JSONAddMember(mesh, "Vertices", std::move(vertices), a);
      JSONAddMember(mesh, "Normals", std::move(normals), a);
      JSONAddMember(mesh, "Indices", std::move(indices), a);
      meshes.PushBack(std::move(mesh), a);
    }
    JSONAddMember(d, "Meshes", std::move(meshes), a);
    return d;
  }();
  return doc;
}

// Reads bytes the caller keeps, without copying them (as the OBM reader's body buffer is read).
class TReadOnlyMemoryStream : public TCustomMemoryStream {
public:
  // The const_cast only gives SetPointer the pointer type it is passed; Write below stores
  // nothing. The bytes must outlive the stream.
  TReadOnlyMemoryStream(const TBytes& ABytes) { SetPointer(const_cast<uint8_t*>(ABytes.data()), ABytes.size()); }
  int64_t Write(const void*, int64_t) override { return 0; }
};

// Serves both the comparison with libbson and the read benchmarks, so the bytes read are produced
// the same way as the bytes checked.
TBytes OurBson()
{
  TBytesStream stream;
  TQuelmarBSONWriter writer(stream);
  writer.WriteJsonObject(ModelDocument());
  return stream.TakeBytes();
}

// ---- libbson -----------------------------------------------------------------------------------

// Builds a bson_t from document events, every number as a double like our writer.
class TLibBsonBuilder {
public:
  TLibBsonBuilder() = default;
  // Destroying the root is enough, because children are appended into the root's storage. FStarted
  // covers a builder that received no events, whose FStack[0] was never initialised.
  ~TLibBsonBuilder()
  {
    if (FStarted)
      bson_destroy(&FStack[0]);
  }

  // The key is made first: it sets FKeyLen, and argument order is unspecified.
  bool Null()
  {
    const char* key = Key();
    return bson_append_null(Top(), key, FKeyLen);
  }
  bool Bool(bool b)
  {
    const char* key = Key();
    return bson_append_bool(Top(), key, FKeyLen, b);
  }
  // The integer events all go through Double, so VertexCount becomes the double 40000. A 64-bit
  // value beyond 2^53 may be rounded.
  bool Int(int v) { return Double(v); }
  bool Uint(unsigned v) { return Double(v); }
  bool Int64(int64_t v) { return Double(static_cast<double>(v)); }
  bool Uint64(uint64_t v) { return Double(static_cast<double>(v)); }
  bool Double(double v)
  {
    const char* key = Key();
    return bson_append_double(Top(), key, FKeyLen, v);
  }
  // A traversal with Accept does not send raw numbers; returning false would stop it.
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
  bool String(const char* s, rapidjson::SizeType n, bool)
  {
    const char* key = Key();
    return bson_append_utf8(Top(), key, FKeyLen, s, static_cast<int>(n));
  }
  // Keeps the member name until its value event arrives. A nested object uses the name in Start
  // before its own first key overwrites it.
  bool Key(const char* s, rapidjson::SizeType n, bool)
  {
    FName.assign(s, n);
    return true;
  }
  bool StartObject() { return Start(false); }
  bool StartArray() { return Start(true); }
  bool EndObject(rapidjson::SizeType) { return End(false); }
  bool EndArray(rapidjson::SizeType) { return End(true); }

  // Points into the builder, so it is valid only while the builder lives, and its length is final
  // once the outermost object has ended.
  const bson_t* Root() const { return &FStack[0]; }

private:
  bson_t* Top() { return &FStack[FDepth - 1]; }
  // Gives the key of the next value: inside an array the running index as text ("0", "1", ...),
  // otherwise the last name received. It advances the index, so it must be called exactly once per
  // value.
  const char* Key()
  {
    if (FIsArray.back()) {
      // libbson may return a pointer to a string of its own for small indices instead of filling
      // FIndexBuf, so the key has to be read through FKey.
      FKeyLen = static_cast<int>(bson_uint32_to_string(FIndex.back()++, &FKey, FIndexBuf, sizeof FIndexBuf));
      return FKey;
    }
    FKeyLen = static_cast<int>(FName.size());
    return FName.c_str();
  }
  bool Start(bool AArray)
  {
    // Refuses a 65th level; the false return ends the traversal.
    if (FDepth == MaxDepth)
      return false;
    // The outermost document has no parent and therefore takes no key.
    if (FDepth == 0) {
      bson_init(&FStack[0]);
      FStarted = true;
      FDepth = 1;
    } else {
      // The key and the parent are both taken before anything is pushed: Key looks at the
      // enclosing level's kind and index, and Top depends on FDepth, which the next lines raise.
      const char* key = Key();
      bson_t* parent = Top();
      bson_t* child = &FStack[FDepth++];
      const bool ok = AArray ? bson_append_array_begin(parent, key, FKeyLen, child)
                             : bson_append_document_begin(parent, key, FKeyLen, child);
      if (!ok)
        return false;
    }
    FIsArray.push_back(AArray);
    FIndex.push_back(0);
    return true;
  }
  bool End(bool AArray)
  {
    FIsArray.pop_back();
    FIndex.pop_back();
    // The root stays open at depth 1. A bson_t is a complete document after each append, so it
    // needs no closing call.
    if (FDepth == 1)
      return true;
    // At depth 3 the child is FStack[2] and its parent FStack[1]. FDepth is lowered only after the
    // append call, because Top must still name the child there.
    bson_t* parent = &FStack[FDepth - 2];
    const bool ok = AArray ? bson_append_array_end(parent, Top()) : bson_append_document_end(parent, Top());
    --FDepth;
    return ok;
  }

  // Open documents in place: a child refers to its parent while it is open.
  static constexpr int MaxDepth = 64;
  bson_t FStack[MaxDepth];
  int FDepth = 0;
  bool FStarted = false;
  std::vector<bool> FIsArray;
  std::vector<uint32_t> FIndex;
  std::string FName;
  const char* FKey = nullptr;
  // The largest 32-bit index, 4294967295, has ten digits and a terminating zero, so 16 bytes are
  // enough.
  char FIndexBuf[16];
  int FKeyLen = 0;
};

// Feeds a bson_t into a document's builder, the same work our reader does.
template <typename THandler>
bool WalkLibBson(bson_iter_t& AIter, THandler& AHandler, bool AArray)
{
  // RapidJSON's builder takes this many finished entries off its stack at the end event. So each
  // counted element must have sent exactly one value, preceded by a key in an object.
  rapidjson::SizeType count = 0;
  while (bson_iter_next(&AIter)) {
    // The index keys stored in a BSON array are dropped. The final true asks the document to copy
    // the string, so the result does not point into the BSON bytes.
    if (!AArray)
      AHandler.Key(bson_iter_key(&AIter), bson_iter_key_len(&AIter), true);
    switch (bson_iter_type(&AIter)) {
    case BSON_TYPE_DOUBLE:
      AHandler.Double(bson_iter_double(&AIter));
      break;
    case BSON_TYPE_UTF8: {
      uint32_t len;
      const char* s = bson_iter_utf8(&AIter, &len);
      AHandler.String(s, len, true);
      break;
    }
    case BSON_TYPE_BOOL:
      AHandler.Bool(bson_iter_bool(&AIter));
      break;
    case BSON_TYPE_NULL:
      AHandler.Null();
      break;
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      const bool array = bson_iter_type(&AIter) == BSON_TYPE_ARRAY;
      bson_iter_t child;
      if (!bson_iter_recurse(&AIter, &child))
        return false;
      // The start event is sent here, and the matching end event by the nested call when its
      // elements run out.
      array ? AHandler.StartArray() : AHandler.StartObject();
      if (!WalkLibBson(child, AHandler, array))
        return false;
      break;
    }
    // Any other BSON type ends the walk. Populate then leaves the document null, which the caller
    // notices with IsObject.
    default:
      return false;
    }
    ++count;
  }
  return AArray ? AHandler.EndArray(count) : AHandler.EndObject(count);
}

// The callable that Populate runs with the document as event handler. Data is borrowed, so the
// bytes must stay alive during the call.
struct TLibBsonGenerator {
  const uint8_t* Data;
  size_t Size;
  bool operator()(TJSONDocument& AHandler)
  {
    bson_t b;
    bson_iter_t it;
    if (!bson_init_static(&b, Data, Size) || !bson_iter_init(&it, &b))
      return false;
    // Opens the root object; WalkLibBson closes it.
    AHandler.StartObject();
    return WalkLibBson(it, AHandler, false);
  }
};

// Our bytes must equal libbson's and pass its validation before anything is timed.
bool CheckAgainstLibBson(benchmark::State& state)
{
  // The comparison runs once, in the first benchmark that asks, and its outcome is kept as text.
  // An empty string means that the bytes agree.
  static const std::string problem = [] {
    const TBytes ours = OurBson();
    TLibBsonBuilder builder;
    ModelDocument().Accept(builder);
    const bson_t* theirs = builder.Root();
    // Lengths are compared first, so memcmp stays within both buffers.
    if (theirs->len != ours.size() || std::memcmp(bson_get_data(theirs), ours.data(), ours.size()) != 0)
      return std::string("our BSON differs from libbson's for the same document");
    bson_t b;
    size_t offset = 0;
    if (!bson_init_static(&b, ours.data(), ours.size()) || !bson_validate(&b, BSON_VALIDATE_UTF8, &offset))
      return "libbson rejects our BSON at offset " + std::to_string(offset);
    return std::string();
  }();
  // The error is set on each benchmark's own state. SkipWithError does not leave the function, so
  // callers return when this gives false.
  if (!problem.empty())
    state.SkipWithError(problem.c_str());
  return problem.empty();
}

// ---- BSON --------------------------------------------------------------------------------------

void BM_BsonWrite_Quelmar(benchmark::State& state)
{
  if (!CheckAgainstLibBson(state))
    return;
  const TJSONDocument& doc = ModelDocument();
  size_t size = 0;
  for (auto _ : state) {
    // A new stream each time, so growing and freeing the output buffer is measured too, as with
    // the new builder in the libbson case.
    TBytesStream stream;
    TQuelmarBSONWriter writer(stream);
    writer.WriteJsonObject(doc);
    size = static_cast<size_t>(stream.Size());
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void BM_BsonWrite_LibBson(benchmark::State& state)
{
  const TJSONDocument& doc = ModelDocument();
  size_t size = 0;
  for (auto _ : state) {
    TLibBsonBuilder builder;
    doc.Accept(builder);
    size = builder.Root()->len;
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_BsonRead_Quelmar(benchmark::State& state)
{
  if (!CheckAgainstLibBson(state))
    return;
  const TBytes bytes = OurBson();
  for (auto _ : state) {
    TReadOnlyMemoryStream stream(bytes);
    TJSONDocument doc;
    if (!ReadBsonToJSON(stream, doc))
      state.SkipWithError("no document");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_BsonRead_LibBson(benchmark::State& state)
{
  const TBytes bytes = OurBson();
  for (auto _ : state) {
    TJSONDocument doc;
    TLibBsonGenerator generator{bytes.data(), bytes.size()};
    doc.Populate(generator);
    // A walk that failed leaves a null document, so this check also covers an unsupported type or
    // bytes libbson cannot open.
    if (!doc.IsObject())
      state.SkipWithError("libbson walk failed");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// ---- JSON text ---------------------------------------------------------------------------------

void BM_JsonWrite_RapidJSON(benchmark::State& state)
{
  const TJSONDocument& doc = ModelDocument();
  size_t size = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    size = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_JsonWrite_Quelmar(benchmark::State& state)
{
  const TJSONDocument& doc = ModelDocument();
  size_t size = 0;
  for (auto _ : state) {
    const std::string text = JSONToText(doc);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// Both JSON readers parse this one text, made by our writer before their loops start.
const std::string& DocumentText()
{
  static const std::string text = JSONToText(ModelDocument());
  return text;
}

void BM_JsonRead_RapidJSON(benchmark::State& state)
{
  const std::string& text = DocumentText();
  for (auto _ : state) {
    TJSONDocument doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError())
      state.SkipWithError("parse error");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Full-precision numbers, NaN spellings and the nesting bound.
void BM_JsonRead_Quelmar(benchmark::State& state)
{
  const std::string& text = DocumentText();
  for (auto _ : state) {
    TJSONDocument doc;
    if (!ParseJSONText(text, doc))
      state.SkipWithError("parse error");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Ours and its peer are registered next to each other, so their results appear side by side.
BENCHMARK(BM_BsonWrite_Quelmar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BsonWrite_LibBson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BsonRead_Quelmar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BsonRead_LibBson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_Quelmar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRead_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRead_Quelmar)->Unit(benchmark::kMillisecond);

} // namespace
