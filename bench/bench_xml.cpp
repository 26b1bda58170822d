// The XML toolkit's parser and writer on a generated 20 MB model document with long numeric
// attribute lists (the shape of large X3D files), beside pugixml on the same text. pugixml parses
// in place and decodes nothing it is not asked to; the toolkit keeps the decoded text and builds
// its own node tree, so the comparison shows the cost of that model, not equal work.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "lib/xml/Quelmar.Xml.Document.h"

namespace {

// About 20 MB: shapes whose coordinates, normals and indices are long blank-separated lists.
const std::string& document()
{
  static const std::string text = [] {
    std::string s;
    s.reserve(21 << 20);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.3\">\n<Scene>\n";
    unsigned seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) & 0xFFFF;
    };
    char number[32];
    for (int shape = 0; s.size() < (20u << 20); ++shape) {
      s += "<Transform DEF=\"T" + std::to_string(shape) + "\" translation=\"1.5 -2.25 0\">\n";
      s += "<Shape><Appearance><Material diffuseColor=\"0.8 0.2 0.1\" shininess=\"0.2\"/></Appearance>\n";
      s += "<IndexedFaceSet solid=\"true\" coordIndex=\"";
      for (int i = 0; i < 1500; ++i) {
        std::snprintf(number, sizeof number, "%u %u %u -1 ", next() % 1000, next() % 1000, next() % 1000);
        s += number;
      }
      s += "\">\n<Coordinate point=\"";
      for (int i = 0; i < 1000; ++i) {
        std::snprintf(number, sizeof number, "%d.%04u %d.%04u %d.%04u ", static_cast<int>(next() % 200) - 100,
                      next() % 10000, static_cast<int>(next() % 200) - 100, next() % 10000,
                      static_cast<int>(next() % 200) - 100, next() % 10000);
        s += number;
      }
      s += "\"/>\n</IndexedFaceSet></Shape>\n<!-- shape " + std::to_string(shape) + " -->\n</Transform>\n";
    }
    s += "</Scene>\n</X3D>\n";
    return s;
  }();
  return text;
}

void BM_QxParse(benchmark::State& state)
{
  const std::string& text = document();
  for (auto _ : state) {
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_QxParse)->Unit(benchmark::kMillisecond);

void BM_PugiParse(benchmark::State& state)
{
  const std::string& text = document();
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments);
    if (!result)
      state.SkipWithError(result.description());
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PugiParse)->Unit(benchmark::kMillisecond);

void BM_QxWrite(benchmark::State& state)
{
  TQx_XmlDocument doc;
  doc.loadFromString(document());
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string out = doc.saveToString(true);
    bytes += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_QxWrite)->Unit(benchmark::kMillisecond);

struct TStringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void BM_PugiWrite(benchmark::State& state)
{
  pugi::xml_document doc;
  doc.load_buffer(document().data(), document().size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments);
  int64_t bytes = 0;
  for (auto _ : state) {
    TStringWriter writer;
    doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    bytes += static_cast<int64_t>(writer.text.size());
    benchmark::DoNotOptimize(writer.text.data());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PugiWrite)->Unit(benchmark::kMillisecond);

} // namespace
