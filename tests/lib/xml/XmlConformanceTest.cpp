// Well-formed XML as the tools of the field write it: each construct loads, agrees with a tree
// built by hand, saves, and reads back to the same tree, and the saved text is well-formed for an
// independent parser. Declared 8-bit and multi-byte encodings are read as declared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/TestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"

namespace {

// A node of an expected tree. Attributes by qualified name, a namespace declaration as "xmlns:p".
struct TNodeSpec {
  TQx_XmlNodeKind kind = qxDefault;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string value;
  std::vector<TNodeSpec> children;
};

using TAttributes = std::vector<std::pair<std::string, std::string>>;

TNodeSpec element(std::string name, TAttributes attributes = {}, std::string value = {},
                  std::vector<TNodeSpec> children = {})
{
  return {qxDefault, std::move(name), std::move(attributes), std::move(value), std::move(children)};
}

TNodeSpec comment(std::string value)
{
  return {qxComment, "COMMENT", {}, std::move(value), {}};
}

TNodeSpec doctype(std::string value)
{
  return {qxDocType, "DOCTYPE", {}, std::move(value), {}};
}

TNodeSpec instruction(std::string target, std::string value)
{
  return {qxStylesheet, std::move(target), {}, std::move(value), {}};
}

TNodeSpec declaration(TAttributes attributes, std::vector<TNodeSpec> children)
{
  return {qxDocument, "xml", std::move(attributes), {}, std::move(children)};
}

// Builds a spec through the node model, as a program makes its trees.
void build(TQx_XmlDocument& doc, TQx_XmlElement& node, const TNodeSpec& spec)
{
  node.setKind(spec.kind);
  node.setRawValue(spec.value);
  for (const auto& [name, value] : spec.attributes) {
    if (name.starts_with("xmlns:"))
      TQx_XmlNamespace::Create(&doc, &node, name.substr(6))->setRawValue(value);
    else
      node.setAttributeRaw(name, value);
  }
  for (const TNodeSpec& child : spec.children) {
    const size_t colon = child.name.find(':');
    const std::string prefix = colon == std::string::npos ? "" : child.name.substr(0, colon);
    const std::string local = colon == std::string::npos ? child.name : child.name.substr(colon + 1);
    build(doc, *TQx_XmlElement::Create(&doc, &node, prefix, local), child);
  }
}

// The tree as text: kind, qualified name, attributes in order, value and children, one per line.
void describe(const TQx_XmlElement& node, int depth, bool withAttributes, std::string& out)
{
  out.append(static_cast<size_t>(2 * depth), ' ');
  out += std::to_string(node.kind()) + " " + node.getQualifiedName();
  if (withAttributes && node.attributes())
    for (const TQx_XmlAttribute* a : *node.attributes())
      out += std::string(" ") + (a->kind() == qxNamespace ? "xmlns:" : "") + a->getQualifiedName() + "=[" +
             a->getRawValue() + "]";
  out += " value=[" + node.getRawValue() + "]\n";
  if (node.nodes())
    for (const TQx_XmlElement* child : *node.nodes())
      describe(*child, depth + 1, true, out);
}

// The root's attributes are left out where the writer puts the declaration's defaults.
std::string describe(const TQx_XmlDocument& doc, bool withRootAttributes = true)
{
  std::string out;
  if (const TQx_XmlElement* root = doc.rootElement())
    describe(*root, 0, withRootAttributes, out);
  return out;
}

std::string described(const TNodeSpec& spec)
{
  TQx_XmlDocument doc;
  doc.setRoot(std::make_unique<TQx_XmlElement>(&doc, nullptr, "", spec.name));
  build(doc, *doc.rootElement(), spec);
  return describe(doc);
}

bool xmllintAccepts(const std::string& text)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("saved.xml");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(std::string_view(text));
  }
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

struct TCase {
  const char* what;
  std::string text;
  TNodeSpec expected;
};

} // namespace

TEST(XmlConformance, WellFormedInputsLoadSaveAndReadBack)
{
  const std::vector<TCase> cases = {
      {"the xml prefix is bound by definition",
       "<a xml:lang=\"en\" xml:space=\"preserve\"><b xml:id=\"i1\" xml:base=\"http://x/\"/></a>",
       declaration({}, {element("a", {{"xml:lang", "en"}, {"xml:space", "preserve"}}, "",
                                {element("b", {{"xml:id", "i1"}, {"xml:base", "http://x/"}})})})},
      {"a prefix declared later in the same start tag", "<a p:x=\"1\" xmlns:p=\"urn:p\"><p:b p:y=\"2\"/></a>",
       declaration({}, {element("a", {{"p:x", "1"}, {"xmlns:p", "urn:p"}}, "", {element("p:b", {{"p:y", "2"}})})})},
      {"default and prefixed namespaces", "<r xmlns=\"urn:d\" xmlns:x=\"urn:x\"><x:e x:a=\"1\">t</x:e></r>",
       declaration({}, {element("r", {{"xmlns", "urn:d"}, {"xmlns:x", "urn:x"}}, "",
                                {element("x:e", {{"x:a", "1"}}, "t")})})},
      {"a literal > in text", "<a>x > y &gt; z<b>]]></b></a>",
       declaration({}, {element("a", {}, "x > y > z", {element("b", {}, "]]>")})})},
      {"white space before > in end tags", "<a><b>t</b\n\t></a >",
       declaration({}, {element("a", {}, "", {element("b", {}, "t")})})},
      {"a DOCTYPE with an internal subset", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a/>",
       declaration({{"version", "1.0"}}, {doctype(" a [<!ENTITY e \"x\">]"), element("a")})},
      {"a DOCTYPE whose literals, comments and instructions hold > and ]",
       "<!DOCTYPE a PUBLIC \"-//Q//DTD A//EN\" 'a>b.dtd' [\n<!-- ] > --><?p > ]?>\n"
       "<!ATTLIST a b CDATA \"]>\">\n]>\n<a b=\"]>\"/>",
       declaration({}, {doctype(" a PUBLIC \"-//Q//DTD A//EN\" 'a>b.dtd' [\n<!-- ] > --><?p > ]?>\n"
                                "<!ATTLIST a b CDATA \"]>\">\n]"),
                        element("a", {{"b", "]>"}})})},
      {"an external DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
       declaration({{"version", "1.0"}}, {doctype(" a SYSTEM \"a.dtd\""), element("a")})},
      {"markup before the document element without a declaration", "<!-- c --><!DOCTYPE a><a/><!-- d -->",
       declaration({}, {comment(" c "), doctype(" a"), element("a"), comment(" d ")})},
      {"processing instructions",
       "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?><a><?php echo 1; ?>t<?empty?></a>",
       declaration({{"version", "1.0"}},
                   {instruction("xml-stylesheet", "type=\"text/xsl\" href=\"s.xsl\""),
                    element("a", {}, "t", {instruction("php", "echo 1; "), instruction("empty", "")})})},
      {"a processing instruction before the document element", "<?xml-model href=\"s.rng\"?>\n<a/>",
       declaration({}, {instruction("xml-model", "href=\"s.rng\""), element("a")})},
      {"white space from character references at the ends of text", "<a>&#32;x&#32;<b>&#9;</b>&#10;</a>",
       declaration({}, {element("a", {}, " x \n", {element("b", {}, "\t")})})},
      {"CR LF line ends", "<?xml version=\"1.0\"?>\r\n<a>\r\n\t<b c=\"d\"/>\r\n</a>\r\n",
       declaration({{"version", "1.0"}}, {element("a", {}, "", {element("b", {{"c", "d"}})})})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TQx_XmlDocument doc;
    ASSERT_NO_THROW(doc.loadFromString(c.text));
    EXPECT_EQ(describe(doc), described(c.expected));
    for (bool beautify : {true, false}) {
      const std::string saved = doc.saveToString(beautify);
      TQx_XmlDocument again;
      ASSERT_NO_THROW(again.loadFromString(saved)) << saved;
      EXPECT_EQ(describe(again, false), describe(doc, false)) << saved;
      EXPECT_TRUE(xmllintAccepts(saved)) << saved;
    }
  }
}

TEST(XmlConformance, DeclaredEncodingsAreRead)
{
  struct TEncodingCase {
    std::string bytes;
    std::string attribute; // as UTF-8
    std::string text;
    std::string encoding; // the reader's
  };
  std::string longLatin1(6000, '\xE9');
  std::string longLatin1Utf8;
  for (size_t i = 0; i < longLatin1.size(); ++i)
    longLatin1Utf8 += "\xC3\xA9";
  // Two-byte characters at every offset around the first chunk's end.
  std::string shiftJis = "x";
  std::string shiftJisUtf8 = "x";
  for (int i = 0; i < 2500; ++i) {
    shiftJis += "\x93\xFA";
    shiftJisUtf8 += "\xE6\x97\xA5";
  }
  const std::string head = "<?xml version=\"1.0\" encoding=\"";
  const std::vector<TEncodingCase> cases = {
      {head + "ISO-8859-1\"?><a v=\"\xE4\xF6\">\xFC</a>", "\xC3\xA4\xC3\xB6", "\xC3\xBC", "ISO-8859-1"},
      {head + "latin1\"?><a v=\"" + longLatin1 + "\">" + longLatin1 + "</a>", longLatin1Utf8, longLatin1Utf8,
       "latin1"},
      {head + "windows-1252\"?><a v=\"\x80\">\x93q\x94</a>", "\xE2\x82\xAC", "\xE2\x80\x9Cq\xE2\x80\x9D",
       "windows-1252"},
      {head + "Shift_JIS\"?><a v=\"\x93\xFA\x96\x7B\">" + shiftJis + "</a>", "\xE6\x97\xA5\xE6\x9C\xAC", shiftJisUtf8,
       "Shift_JIS"},
      // A byte-order mark decides over the declaration; text read as 8-bit cannot be UTF-16.
      {"\xEF\xBB\xBF" + head + "ISO-8859-1\"?><a v=\"\xC3\xA4\">t</a>", "\xC3\xA4", "t", "UTF-8"},
      {head + "UTF-16\"?><a v=\"\xC3\xA4\">t</a>", "\xC3\xA4", "t", "UTF-8"},
      {head + "us-ascii\"?><a v=\"v\">t</a>", "v", "t", "UTF-8"},
  };
  for (const TEncodingCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 60));
    TQx_XmlDocument doc;
    ASSERT_NO_THROW(doc.loadFromString(c.bytes));
    TQx_XmlElement* a = doc.documentElement();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getAttributeRaw("v"), c.attribute);
    EXPECT_EQ(a->getRawValue(), c.text);

    // A file is read chunk by chunk rather than where it lies in memory: the same tree.
    qvtest::TempDir dir;
    const std::string path = dir.file("encoded.xml");
    {
      TFileStream f(path, fmCreate);
      f.WriteBuffer(std::string_view(c.bytes));
    }
    TQx_XmlDocument fromFile;
    fromFile.loadFromFile(path);
    EXPECT_EQ(fromFile.documentElement()->getAttributeRaw("v"), c.attribute);
    EXPECT_EQ(fromFile.documentElement()->getRawValue(), c.text);

    // Saved as UTF-8, and declared so.
    const std::string saved = doc.saveToString(false);
    EXPECT_NE(saved.find("encoding=\"UTF-8\""), std::string::npos) << saved.substr(0, 80);
    TQx_XmlDocument again;
    again.loadFromString(saved);
    EXPECT_EQ(again.documentElement()->getAttributeRaw("v"), c.attribute);
    EXPECT_EQ(again.documentElement()->getRawValue(), c.text);
  }

  // Decoded text longer than its bytes: the markup near the end is still read (the reader must not
  // take the stream's size for the text's).
  std::string many = head + "ISO-8859-1\"?><a>";
  for (int i = 0; i < 3000; ++i)
    many += "<b>\xE9\xE9</b>";
  many += "</a>";
  TQx_XmlDocument manyDoc;
  ASSERT_NO_THROW(manyDoc.loadFromString(many));
  ASSERT_EQ(manyDoc.documentElement()->nodes()->Count(), 3000);
  EXPECT_EQ(manyDoc.documentElement()->nodes()->Last()->getRawValue(), "\xC3\xA9\xC3\xA9");

  // The reader names the encoding in use.
  TStringStream stream(head + "KOI8-R\"?><a>\xC1</a>");
  TQx_StreamReader reader(&stream);
  reader.Read();
  reader.setPosition(static_cast<int64_t>(head.size()) + 9); // behind the declaration
  EXPECT_TRUE(reader.UseDeclaredEncoding("KOI8-R"));
  EXPECT_EQ(reader.CurrentEncodingName(), "KOI8-R");
  EXPECT_EQ(reader.ReadToEnd(), "<a>\xD0\xB0</a>");
}

TEST(XmlConformance, PositionsCountTheDecodedText)
{
  // After the switch to a declared encoding, positions count the characters as decoded: one for
  // each Latin-1 byte, whatever its UTF-8 length.
  TQx_XmlDocument doc;
  doc.setFilename("f.xml");
  try {
    doc.loadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4\xE4</b>");
    FAIL() << "no error";
  } catch (const EQx_XmlParseError& e) {
    EXPECT_EQ(e.Message(), "failed to close tag \"a\" - closing tag \"b\" found instead [\"f.xml\" at 51]");
  }
}
