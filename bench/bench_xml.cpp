// The XML toolkit's parser and writer beside pugixml on the same texts: a generated 20 MB model
// document with long numeric attribute lists (the shape of large X3D files), and three documents
// of about a megabyte shaped like the files users bring: one with a DOCTYPE, namespaces and mixed
// content (a DocBook-like book), one of many small elements with attributes (a game inventory, an
// ISO code list), and one of long numeric lists in element text (a COLLADA-like model).
//
// Where the system has them, two real files are read as well: the Vulkan registry and the MIME
// database ("File:vk.xml", "File:freedesktop.org.xml").
//
// pugixml parses in place and decodes nothing it is not asked to; the toolkit keeps the decoded
// text and builds its own node tree. Both are asked to keep the same constructs (declaration,
// comments, DOCTYPE, processing instructions).
//
// Freed memory stays with the program (no trimming, large blocks from the heap): touching fresh
// pages is the system's cost, the same for any parser, and on a loaded virtual machine it swings
// by an order of magnitude between runs, which would drown the difference between the parsers.
//
// Each parse benchmark also reports the peak memory of one load beside the input's size
// (peak_per_input_byte: everything allocated while the load runs, the tree it leaves included)
// and the tree's own size (tree_per_input_byte). Allocations are counted through the global
// operator new of this program and pugixml's allocation hooks.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Parser.h"

// ---------------------------------------------------------------------------------------------
// Allocation counting

namespace {

bool gCounting = false;
int64_t gLive = 0;
int64_t gPeak = 0;

void* countedAllocate(size_t size, size_t alignment = 0)
{
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size ? size : 1);
  if (p && gCounting) {
    gLive += static_cast<int64_t>(malloc_usable_size(p));
    gPeak = std::max(gPeak, gLive);
  }
  return p;
}

void countedFree(void* p)
{
  if (p && gCounting)
    gLive -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

void* pugiAllocate(size_t size)
{
  return countedAllocate(size);
}

} // namespace

void* operator new(size_t size)
{
  if (void* p = countedAllocate(size))
    return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size)
{
  return operator new(size);
}
void* operator new(size_t size, std::align_val_t alignment)
{
  if (void* p = countedAllocate(size, static_cast<size_t>(alignment)))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
  countedFree(p);
}
void operator delete[](void* p) noexcept
{
  countedFree(p);
}
void operator delete(void* p, size_t) noexcept
{
  countedFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
  countedFree(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
  countedFree(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept
{
  countedFree(p);
}

namespace {

// Peak and retained bytes of one load, per byte of input. The load runs on a thread of its own, so
// that memory the timed loads left with the thread (the toolkit's partly used block of node memory)
// does not serve it uncounted.
template <class Load>
void reportMemory(benchmark::State& state, size_t inputSize, Load load)
{
  double tree = 0;
  std::thread([&] {
    gLive = gPeak = 0;
    gCounting = true;
    {
      auto document = load();
      tree = static_cast<double>(gLive);
    }
    gCounting = false;
  }).join();
  state.counters["tree_per_input_byte"] = tree / static_cast<double>(inputSize);
  state.counters["peak_per_input_byte"] = static_cast<double>(gPeak) / static_cast<double>(inputSize);
}

// ---------------------------------------------------------------------------------------------
// Documents

struct TRandom {
  unsigned seed = 12345;
  unsigned next()
  {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  }
};

// About 20 MB: shapes whose coordinates, normals and indices are long blank-separated lists.
const std::string& modelDocument()
{
  static const std::string text = [] {
    std::string s;
    s.reserve(21 << 20);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<X3D profile=\"Immersive\" version=\"3.3\">\n<Scene>\n";
    TRandom r;
    char number[64];
    for (int shape = 0; s.size() < (20u << 20); ++shape) {
      s += "<Transform DEF=\"T" + std::to_string(shape) + "\" translation=\"1.5 -2.25 0\">\n";
      s += "<Shape><Appearance><Material diffuseColor=\"0.8 0.2 0.1\" shininess=\"0.2\"/></Appearance>\n";
      s += "<IndexedFaceSet solid=\"true\" coordIndex=\"";
      for (int i = 0; i < 1500; ++i) {
        std::snprintf(number, sizeof number, "%u %u %u -1 ", r.next() % 1000, r.next() % 1000, r.next() % 1000);
        s += number;
      }
      s += "\">\n<Coordinate point=\"";
      for (int i = 0; i < 1000; ++i) {
        std::snprintf(number, sizeof number, "%d.%04u %d.%04u %d.%04u ", static_cast<int>(r.next() % 200) - 100,
                      r.next() % 10000, static_cast<int>(r.next() % 200) - 100, r.next() % 10000,
                      static_cast<int>(r.next() % 200) - 100, r.next() % 10000);
        s += number;
      }
      s += "\"/>\n</IndexedFaceSet></Shape>\n<!-- shape " + std::to_string(shape) + " -->\n</Transform>\n";
    }
    s += "</Scene>\n</X3D>\n";
    return s;
  }();
  return text;
}

constexpr size_t kRealSize = 1u << 20;

// A book: DOCTYPE with an internal subset, a stylesheet instruction, three namespaces, xml:lang
// and xml:id, paragraphs of text with inline elements, entity and character references, comments,
// CDATA listings and non-ASCII text; indented with CR LF line ends.
const std::string& bookDocument()
{
  static const std::string text = [] {
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<!DOCTYPE book PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
         "\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\" [\r\n"
         "  <!ENTITY product \"Quelmar\">\r\n  <!-- local entities > here -->\r\n"
         "  <!ATTLIST para role CDATA \"normal\">\r\n]>\r\n"
         "<?xml-stylesheet type=\"text/xsl\" href=\"style/book.xsl\"?>\r\n"
         "<book xmlns=\"http://docbook.org/ns/docbook\" xmlns:xl=\"http://www.w3.org/1999/xlink\" "
         "xmlns:m=\"http://www.w3.org/1998/Math/MathML\" xml:lang=\"en\" version=\"5.0\">\r\n"
         "  <info><title>The Asset Book</title><author><personname>A. Writer</personname></author></info>\r\n";
    TRandom r;
    for (int chapter = 0; s.size() < kRealSize; ++chapter) {
      const std::string id = std::to_string(chapter);
      s += "  <chapter xml:id=\"ch" + id + "\">\r\n    <title>Chapter " + id + ": Packages &amp; Assets</title>\r\n";
      for (int para = 0; para < 8; ++para) {
        s += "    <para role=\"body\">Every package holds ten groups of assets; the <emphasis role=\"strong\">model "
             "group</emphasis> keeps converted files &#x2014; with their textures &#38; materials. See <link "
             "xl:href=\"https://example.com/docs?page=" +
             std::to_string(r.next()) +
             "&amp;lang=en\">the reference</link> for details. Gr\xC3\xB6\xC3\x9F" "e, caf\xC3\xA9, "
             "\xE6\x9D\xB1\xE4\xBA\xAC: the formula <m:math><m:mi>x</m:mi><m:mo>&lt;</m:mo><m:mn>" +
             std::to_string(r.next() % 100) + "</m:mn></m:math> holds.</para>\r\n";
      }
      s += "    <!-- listing " + id + " -->\r\n    <programlisting language=\"cpp\"><![CDATA[if (a < b && c > d)\r\n"
           "  load(\"package.zip\");\r\n]]></programlisting>\r\n  </chapter>\r\n";
    }
    s += "</book>\r\n";
    return s;
  }();
  return text;
}

// An inventory of many small records with attributes, in groups, as game data and code lists are.
const std::string& recordsDocument()
{
  static const std::string text = [] {
    static const char* const kinds[] = {"weapon", "armor", "potion", "scroll", "material", "quest"};
    static const char* const names[] = {"Sword of Dawn", "Iron Helm", "Healing Draught", "Scroll of Light",
                                        "Oak Plank", "Old Map", "Silver Ring", "Leather Boots"};
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<inventory version=\"2\" owner=\"player\">\n";
    TRandom r;
    char line[256];
    for (int group = 0; s.size() < kRealSize; ++group) {
      s += "  <group id=\"g" + std::to_string(group) + "\" name=\"Group " + std::to_string(group) + "\">\n";
      for (int item = 0; item < 40; ++item) {
        std::snprintf(line, sizeof line,
                      "    <item id=\"%d\" name=\"%s\" type=\"%s\" weight=\"%u.%u\" value=\"%u\" stackable=\"%s\"/>\n",
                      group * 40 + item, names[r.next() % 8], kinds[r.next() % 6], r.next() % 20, r.next() % 10,
                      r.next() % 1000, r.next() % 2 ? "true" : "false");
        s += line;
      }
      s += "  </group>\n";
    }
    s += "</inventory>\n";
    return s;
  }();
  return text;
}

// A model whose positions, normals and indices are long lists in element text.
const std::string& numbersDocument()
{
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
                    "  <library_geometries>\n";
    TRandom r;
    char number[32];
    for (int mesh = 0; s.size() < kRealSize; ++mesh) {
      const std::string id = "mesh" + std::to_string(mesh);
      s += "    <geometry id=\"" + id + "\" name=\"" + id + "\">\n      <mesh>\n";
      for (const char* source : {"positions", "normals"}) {
        s += "        <source id=\"" + id + "-" + source + "\">\n          <float_array id=\"" + id + "-" + source +
             "-array\" count=\"1500\">";
        for (int i = 0; i < 1500; ++i) {
          std::snprintf(number, sizeof number, "%s%d.%06u", i ? " " : "", static_cast<int>(r.next() % 200) - 100,
                        r.next() % 1000000);
          s += number;
        }
        s += "</float_array>\n          <technique_common>\n            <accessor source=\"#" + id + "-" + source +
             "-array\" count=\"500\" stride=\"3\">\n              <param name=\"X\" type=\"float\"/>\n"
             "              <param name=\"Y\" type=\"float\"/>\n              <param name=\"Z\" type=\"float\"/>\n"
             "            </accessor>\n          </technique_common>\n        </source>\n";
      }
      s += "        <triangles material=\"m0\" count=\"900\">\n          <input semantic=\"VERTEX\" source=\"#" + id +
           "-vertices\" offset=\"0\"/>\n          <p>";
      for (int i = 0; i < 2700; ++i) {
        std::snprintf(number, sizeof number, "%s%u", i ? " " : "", r.next() % 500);
        s += number;
      }
      s += "</p>\n        </triangles>\n      </mesh>\n    </geometry>\n";
    }
    s += "  </library_geometries>\n</COLLADA>\n";
    return s;
  }();
  return text;
}

// ---------------------------------------------------------------------------------------------
// Parsing

// The text of a file, read once (empty when there is none).
const std::string& fileText(const char* path)
{
  static std::map<std::string, std::string> texts;
  std::string& text = texts[path];
  if (text.empty()) {
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return text;
}

constexpr unsigned kPugiOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                  pugi::parse_doctype | pugi::parse_pi;

std::unique_ptr<TQx_XmlDocument> loadQx(const std::string& text)
{
  auto doc = std::make_unique<TQx_XmlDocument>();
  doc->loadFromString(text);
  return doc;
}

std::unique_ptr<pugi::xml_document> loadPugi(const std::string& text)
{
  auto doc = std::make_unique<pugi::xml_document>();
  doc->load_buffer(text.data(), text.size(), kPugiOptions);
  return doc;
}

void QxParse(benchmark::State& state, const std::string& text)
{
  for (auto _ : state) {
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    benchmark::DoNotOptimize(doc.root());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  reportMemory(state, text.size(), [&text] { return loadQx(text); });
}

void PugiParse(benchmark::State& state, const std::string& text)
{
  for (auto _ : state) {
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kPugiOptions);
    if (!result)
      state.SkipWithError(result.description());
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  reportMemory(state, text.size(), [&text] { return loadPugi(text); });
}

void QxParse(benchmark::State& state, const std::string& (*document)())
{
  QxParse(state, document());
}

void PugiParse(benchmark::State& state, const std::string& (*document)())
{
  PugiParse(state, document());
}

void QxParse(benchmark::State& state, const char* path)
{
  QxParse(state, fileText(path));
}

void PugiParse(benchmark::State& state, const char* path)
{
  PugiParse(state, fileText(path));
}

// Real files where the system has them: the Vulkan registry (libvulkan-dev) and the MIME database
// (shared-mime-info), both of many small elements with attributes and some text.
const bool kFileBenchmarks = [] {
  for (const char* path : {"/usr/share/vulkan/registry/vk.xml", "/usr/share/mime/packages/freedesktop.org.xml"}) {
    if (fileText(path).empty())
      continue;
    const std::string name = std::string("File:") + (std::strrchr(path, '/') + 1);
    benchmark::RegisterBenchmark(("QxParse/" + name).c_str(), [path](benchmark::State& state) {
      QxParse(state, path);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("PugiParse/" + name).c_str(), [path](benchmark::State& state) {
      PugiParse(state, path);
    })->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// The UTF-8 check alone, with each kind of instructions: text in memory read in place is checked in
// one pass before the parse reads it, which on text in other scripts than Latin is a visible share.
class TTextView : public TCustomMemoryStream {
public:
  explicit TTextView(const std::string& text)
  {
    SetPointer(reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())), static_cast<int64_t>(text.size()));
  }
  int64_t Write(const void*, int64_t) override { return 0; }
};

void Utf8Check(benchmark::State& state, const char* path, detail::TQx_Utf8Check kind)
{
  const std::string& text = fileText(path);
  if (detail::UseUtf8Check(kind) != kind) {
    state.SkipWithError("the processor lacks these instructions");
  } else {
    for (auto _ : state) {
      TTextView stream(text);
      TQx_StreamReader reader(&stream);
      reader.ReadInPlace();
      reader.DecodeAll();
      benchmark::DoNotOptimize(reader.DecodedText().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  }
  detail::UseUtf8Check(detail::TQx_Utf8Check::Best);
}

const bool kUtf8CheckBenchmarks = [] {
  using detail::TQx_Utf8Check;
  for (const char* path : {"/usr/share/vulkan/registry/vk.xml", "/usr/share/mime/packages/freedesktop.org.xml"}) {
    if (fileText(path).empty())
      continue;
    for (const auto& [kind, name] : {std::pair{TQx_Utf8Check::Scalar, "Scalar"},
                                     std::pair{TQx_Utf8Check::Ssse3, "Ssse3"}, std::pair{TQx_Utf8Check::Avx2, "Avx2"}})
      benchmark::RegisterBenchmark((std::string("Utf8Check/") + name + ":" + (std::strrchr(path, '/') + 1)).c_str(),
                                   [path, kind](benchmark::State& state) { Utf8Check(state, path, kind); })
          ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

BENCHMARK_CAPTURE(QxParse, Model20MB, modelDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PugiParse, Model20MB, modelDocument)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(QxParse, Book, bookDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PugiParse, Book, bookDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(QxParse, Records, recordsDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PugiParse, Records, recordsDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(QxParse, Numbers, numbersDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(PugiParse, Numbers, numbersDocument)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Writing

void BM_QxWrite(benchmark::State& state)
{
  TQx_XmlDocument doc;
  doc.loadFromString(modelDocument());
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
  doc.load_buffer(modelDocument().data(), modelDocument().size(), kPugiOptions);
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

// pugixml allocates through its own hooks: they count too.
const bool kPugiHooks = [] {
  pugi::set_memory_management_functions(pugiAllocate, countedFree);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

} // namespace
