// How parsed documents are stored: attributes packed until a caller asks for nodes, text kept
// compactly, names kept once per document. Every check compares with what the same text gives when
// a node-creation hook takes part, which makes the parser build every attribute as a node at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "common/TestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace {

struct TLoaded {
  std::string error; // empty when the text loaded
  std::string compact;
  std::string beautified;
  int32_t nodeCount = 0;
};

// Loads a text and saves it both ways; with asNodes, a hook that makes nothing is installed.
TLoaded load(std::string_view text, bool asNodes)
{
  TQx_XmlDocument doc;
  doc.setFilename("s.xml");
  if (asNodes)
    doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&, const std::string&,
                           TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
  TLoaded loaded;
  try {
    doc.loadFromString(text);
  } catch (const EQx_XmlParseError& e) {
    loaded.error = e.Message();
    return loaded;
  }
  loaded.compact = doc.saveToString(false);
  loaded.beautified = doc.saveToString(true);
  loaded.nodeCount = doc.node_count();
  return loaded;
}

} // namespace

TEST(XmlStorage, PackedAttributesReadAsNodesWould)
{
  const std::vector<std::string> texts = {
      "<a x=\"1\" y='two' z = \"3\"/>",
      // A name given twice keeps its first place and takes the later value.
      "<a x=\"1\" y=\"2\" x=\"3\"/>",
      "<a x=\"a long first value of many bytes\" y=\"&#x10000;&#2048;&#233;&#65;\" x=\"s\" "
      "z=\"0123456789abcdef0123&amp;x &unknown; &#; &\" x=\"last\"/>",
      "<a x='say \"hi\" &amp; go' y='0123456789abcdef&apos;'/>",
      // Long values, with a reference far from the start or none.
      "<a x=\"" + std::string(100, 'x') + "&lt;&#x42;\" y=\"" + std::string(100, 'y') + "\"/>",
      // A declaration and an attribute of the same key replace each other, in either order.
      "<r><a p=\"1\" xmlns:p=\"urn:p\"><p:c/></a></r>",
      "<r><a xmlns:p=\"urn:p\" p=\"1\"><p:c/></a></r>",
      "<r xmlns:p=\"urn:p\"><a p:x=\"&amp;&lt;&#65;&#x42;\" xml:lang=\"en\"/><p:b p:y=\"\"/></r>",
      "<p:r p:a=\"1\" xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><q:c q:b=\"2\"/></p:r>",
      // Forms other than name="value" are read as nodes from where they begin.
      "<a x=\"1\" y/>",
      "<a x=\"1\" xmlns:p/>",
      // A declaration packed before such a form, then replaced by the attribute of its key.
      "<r xmlns:p=\"urn:p\" p><p:c/></r>",
      // An attribute of the prefix replaces the declaration an attribute of the tag used: the tag as
      // it ends counts, packed or as nodes.
      "<r xmlns:p=\"urn:p\" p:a=\"1\" p=\"2\"/>",
      "<r xmlns:p=\"\" p:a=\"_ \"p>",
      "<a x=\"1\"y=\"2\"/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" extra=\"1\"?><a b=\"c\"/>",
      // The declaration writes a namespace declaration keyed "version" as one.
      "<?xml xmlns:version=\"1.0\"?><a/>",
      "<?xml version=\"1.0\" xmlns: version=\"2\" xml:lang?><a/>",
      // Text: runs trimmed and joined, references decoded, comments and CDATA kept.
      "<a> x &amp; y <b/> z <!-- c --> <![CDATA[ d ]]> &#32;e&#32; </a>",
      "<a>\xC3\xA4\xE6\x9D\xB1 &lt;<b>&gt;</b>\xF0\x9F\x98\x80</a>",
      // Names of every form around the common one.
      "<a :x=\"1\"/>",
      "<a x:=\"1\"/>",
      "<a p:q:x=\"1\" xmlns:p=\"u\"/>",
      "<a xml:lang=\"en\" xml:id=\"i\" xmlns=\"urn:d\" xmlns:x=\"u\" x:xmlns=\"2\"/>",
      "<a abcdefghijklmno=\"15\" abcdefghijklmnop=\"16\" abcdefghijklmnopq=\"17\" p:abcdefghijkl=\"pre\" "
      "xmlns:p=\"urn:p\"/>",
      "<a x = '1' y= \"2\" z =\"3\"/>",
      // Errors.
      "<a =\"1\"/>",
      "<a x=\"1\" :=\"2\"/>",
      "<a p:x=\"1\"/>",
      "<a xmlns:p=\"u\" p=\"1\"><p:b/></a>",
      "<a x=\"1\" =\"2\"/>",
      "<a x=\"1\" p:=\"2\"/>",
      "<a x=\"1",
      "<a x=\"1\" y=2/>",
  };
  // Each text also inside an element and followed by blanks: the start tags of the content, far
  // from the end of the text, are read in wider steps than those of the document element.
  for (const std::string& written : texts) {
    const std::string blanks(80, ' ');
    for (const std::string& text :
         {written, written.starts_with("<?") ? written + blanks : "<w>" + written + blanks + "</w>"}) {
      SCOPED_TRACE(text);
      const TLoaded packed = load(text, false);
      const TLoaded nodes = load(text, true);
      EXPECT_EQ(packed.error, nodes.error);
      EXPECT_EQ(packed.compact, nodes.compact);
      EXPECT_EQ(packed.beautified, nodes.beautified);
      EXPECT_EQ(packed.nodeCount, nodes.nodeCount);
    }
  }
  EXPECT_EQ(load("<a x=\"1\" y=\"2\" x=\"3\"/>", false).compact,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a x=\"3\" y=\"2\" />");
  EXPECT_EQ(load("<a x=\"a long first value\" y=\"&#x10000;&#233;&amp;\" x=\"s\" z=\"&u; &\"/>", false).compact,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a x=\"s\" y=\"\xF0\x90\x80\x80\xC3\xA9&amp;\" "
            "z=\"&amp;u; &amp;\" />");
  EXPECT_EQ(load("<a x=\"" + std::string(100, 'x') + "&lt;\"/>", false).compact,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a x=\"" + std::string(100, 'x') +
                "&lt;\" />");
  EXPECT_EQ(load("<r xmlns:p=\"urn:p\" p:a=\"1\" p=\"2\"/>", true).error,
            "namespace \"p\" not defined for attribute \"a\" [\"s.xml\" at 33]");
  EXPECT_EQ(load("<a xmlns:p=\"u\" p=\"1\"><p:b/></a>", false).error,
            "namespace \"p\" not defined for tag \"b\" [\"s.xml\" at 27]");
}

TEST(XmlStorage, PackedAttributesOfEveryLengthAndNumber)
{
  // Values of every length around the steps of sixteen and thirty-two bytes the reader takes, with
  // and without references, names of every length up to past sixteen bytes, many attributes on
  // one tag and names given twice: the values read back exact, in the order of the text.
  const auto valueOf = [](size_t n) {
    std::string value;
    for (size_t i = 0; i < n; ++i)
      value += static_cast<char>('a' + i % 26);
    return value;
  };
  std::string text = "<r xmlns:p=\"urn:p\">";
  std::vector<std::pair<std::string, std::string>> expected; // the attributes of <many>
  std::string many = "<many";
  for (size_t n = 0; n <= 70; ++n) {
    const std::string value = valueOf(n);
    const std::string name = "n" + std::string(n % 20, 'x');
    text += "<plain " + name + "=\"" + value + "\"/>";
    text += "<ref v=\"" + value + "&amp;" + value.substr(0, n % 7) + "\" w='&lt;" + value + "&#x41;'/>";
    text += "<pre p:" + name + "=\"" + value + "\" xml:" + name + "='" + value + "'/>";
    many += " a" + std::to_string(n) + "=\"" + value + "\"";
    expected.emplace_back("a" + std::to_string(n), value);
  }
  // Given twice: the first place, the last value.
  std::vector<std::pair<std::string, std::string>> expectedTwice = expected;
  const std::string manyTwice = many + " a3=\"again\" a70=\"last&amp;\" a3=\"third\"/>";
  expectedTwice[3].second = "third";
  expectedTwice[70].second = "last&";
  text += many + "/>" + manyTwice + "<twice b=\"1\" a=\"2\" b=\"3\" c=\"4\" a=\"5\"/>" + std::string(80, ' ') +
          "</r>";

  for (const bool asNodes : {false, true}) {
    SCOPED_TRACE(asNodes ? "as nodes" : "packed");
    TQx_XmlDocument doc;
    if (asNodes)
      doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                             const std::string&, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
    doc.loadFromString(text);
    const TQx_XmlNodes* children = doc.documentElement()->nodes();
    ASSERT_EQ(children->Count(), 3 * 71 + 3);
    for (size_t n = 0; n <= 70; ++n) {
      SCOPED_TRACE(n);
      const std::string value = valueOf(n);
      const std::string name = "n" + std::string(n % 20, 'x');
      const TQx_XmlElement* plain = children->Items(static_cast<int32_t>(3 * n));
      EXPECT_EQ(plain->getAttributeRaw(name), value);
      const TQx_XmlElement* ref = children->Items(static_cast<int32_t>(3 * n + 1));
      EXPECT_EQ(ref->getAttributeRaw("v"), value + "&" + value.substr(0, n % 7));
      EXPECT_EQ(ref->getAttributeRaw("w"), "<" + value + "A");
      const TQx_XmlElement* pre = children->Items(static_cast<int32_t>(3 * n + 2));
      EXPECT_EQ(pre->getAttributeRaw("p:" + name), value);
      EXPECT_EQ(pre->getAttributeRaw("xml:" + name), value);
    }
    for (const int32_t index : {3 * 71, 3 * 71 + 1}) {
      const auto& attributes = index == 3 * 71 ? expected : expectedTwice;
      TQx_XmlElement* manyElement = children->Items(index);
      for (const auto& [name, value] : attributes)
        EXPECT_EQ(manyElement->getAttributeRaw(name), value) << name;
      std::vector<std::pair<std::string, std::string>> read;
      for (auto it = manyElement->attributes()->begin(); it != manyElement->attributes()->end(); ++it)
        read.emplace_back(it.key(), (*it)->getRawValue());
      EXPECT_EQ(read, attributes);
    }
    EXPECT_EQ(doc.saveToString(false).substr(doc.saveToString(false).rfind("<twice")),
              "<twice b=\"3\" a=\"5\" c=\"4\" /></r>");
  }
}

TEST(XmlStorage, AttributeNamesMetBeforeAsOtherNames)
{
  // A name met before (as an element's name, in this load or an earlier one of the document) is
  // known at once when an attribute bears it; a declaration stays a declaration even when an
  // element was given its name.
  const std::string blanks(80, ' ');
  TQx_XmlDocument doc;
  doc.setFilename("s.xml");
  EXPECT_THROW(doc.loadFromString("<r><xmlns:q/><e/>" + blanks + "</r>"), EQx_XmlParseError);
  doc.loadFromString("<r xmlns:p=\"urn:p\"><p:e/><e/><xmlns/><c><a xmlns:q=\"urn:q\" q:b=\"1\" p:e=\"2\" e=\"3\" "
                     "xmlns=\"4\"/></c>" +
                     blanks + "</r>");
  TQx_XmlElement* a = doc.documentElement()->find("c")->find("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getAttributeRaw("q:b"), "1");
  EXPECT_EQ(a->getAttributeRaw("p:e"), "2");
  EXPECT_EQ(a->getAttributeRaw("e"), "3");
  EXPECT_EQ(a->getAttributeRaw("xmlns"), "4");
  ASSERT_NE(a->getNamespace("q"), nullptr);
  EXPECT_EQ(a->getNamespace("q")->getRawValue(), "urn:q");
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r xmlns:p=\"urn:p\"><p:e /><e /><xmlns />"
            "<c><a xmlns:q=\"urn:q\" q:b=\"1\" p:e=\"2\" e=\"3\" xmlns=\"4\" /></c></r>");
  // An attribute of a prefix out of scope, known as an element's name.
  const std::string outOfScope = "<r><z:e xmlns:z=\"u\"/><e z:e=\"1\"/>" + blanks + "</r>";
  EXPECT_EQ(load(outOfScope, false).error, "namespace \"z\" not defined for attribute \"e\" [\"s.xml\" at 32]");
  EXPECT_EQ(load(outOfScope, true).error, load(outOfScope, false).error);
  // A prefix declared for some elements only: found declared in one, out of scope in the next.
  const std::string leftScope =
      "<r><a xmlns:z=\"u\"><b z:x=\"1\"/><b z:x=\"2\"/></a><c z:x=\"3\"/>" + blanks + "</r>";
  EXPECT_EQ(load(leftScope, false).error, "namespace \"z\" not defined for attribute \"x\" [\"s.xml\" at 57]");
  EXPECT_EQ(load(leftScope, true).error, load(leftScope, false).error);
}

TEST(XmlStorage, AttributesBecomeNodesOnRequest)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<r xmlns:p=\"urn:p\"><e i=\"42\" d=\"1.5\" b=\"true\" t=\"a &amp; b\" p:q=\"v\" e=\"\" big=\"1E20\"/></r>");
  TQx_XmlElement* e = doc.documentElement()->find("e");
  ASSERT_NE(e, nullptr);

  // Read without nodes.
  EXPECT_EQ(e->getAttributeRaw("t"), "a & b");
  EXPECT_EQ(e->getAttributeRaw("p:q"), "v");
  EXPECT_EQ(e->getAttributeRaw("q"), "");
  EXPECT_EQ(e->getAttribute("b"), "True");
  int32_t i = 0;
  EXPECT_TRUE(e->getAttribute("i", i));
  EXPECT_EQ(i, 42);
  double d = 0;
  EXPECT_TRUE(e->getAttribute("d", d));
  EXPECT_EQ(d, 1.5);
  std::string s;
  EXPECT_TRUE(e->getAttribute("e", s));
  EXPECT_EQ(s, "");
  EXPECT_THROW(e->getAttribute("i", s), EInvalidCast);
  std::string_view view;
  EXPECT_TRUE(e->findAttributeText("t", view));
  EXPECT_EQ(view, "a & b");
  EXPECT_FALSE(e->findAttributeText("missing", view));
  EXPECT_TRUE(doc.documentElement()->defined("p"));
  EXPECT_TRUE(e->defined("p"));
  EXPECT_FALSE(e->defined("q"));

  // Asked for as nodes: every attribute, in the order of the text, each entered once.
  TQx_XmlAttributes* attributes = e->attributes();
  ASSERT_NE(attributes, nullptr);
  std::vector<std::string> keys;
  for (auto it = attributes->begin(); it != attributes->end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"i", "d", "b", "t", "p:q", "e", "big"}));
  TQx_XmlAttribute* q = e->findAttribute("p:q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->parent(), e);
  EXPECT_EQ(q->document(), &doc);
  EXPECT_EQ(q->namespace_(), "p");
  EXPECT_EQ(q->name(), "q");
  EXPECT_EQ(q->getRawValue(), "v");
  EXPECT_EQ(e->findAttribute("t")->getRawValue(), "a & b");

  // The declaration node of the document element, in both of its dictionaries.
  TQx_XmlElement* r = doc.documentElement();
  TQx_XmlNamespace* ns = r->getNamespace("p");
  ASSERT_NE(ns, nullptr);
  EXPECT_EQ(ns->kind(), qxNamespace);
  EXPECT_EQ(ns->getRawValue(), "urn:p");
  EXPECT_EQ(r->findAttribute("p"), ns);
  EXPECT_EQ(r->namespaces()->Count(), 1);

  // Changes go to the nodes, and the text written follows them.
  e->setAttributeRaw("i", "7");
  e->removeAttribute(e->findAttribute("d"));
  TQx_XmlAttribute::Create(&doc, e, "", "new")->setRawValue("n");
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r xmlns:p=\"urn:p\"><e i=\"7\" b=\"true\" "
            "t=\"a &amp; b\" p:q=\"v\" e=\"\" big=\"1E20\" new=\"n\" /></r>");
}

TEST(XmlStorage, ParsedTextBecomesAStringOnRequest)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<r><a> x &amp; y <b/> z </a><!-- note --><c>plain</c></r>");
  TQx_XmlElement* r = doc.documentElement();
  TQx_XmlElement* a = r->find("a");
  EXPECT_EQ(a->rawText(), "x & yz");
  EXPECT_EQ(a->getRawValue(), "x & yz");
  a->rawValue() += "!";
  EXPECT_EQ(a->rawText(), "x & yz!");
  TQx_XmlElement* c = r->find("c");
  c->setRawValue("changed");
  EXPECT_EQ(c->getRawValue(), "changed");
  EXPECT_EQ(r->nodes()->Items(1)->kind(), qxComment);
  EXPECT_EQ(r->nodes()->Items(1)->getRawValue(), " note ");
  EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r><a>x &amp; yz!<b "
                                      "/></a><!-- note --><c>changed</c></r>");
}

TEST(XmlStorage, TextOfSeveralRunsIsDecodedToItsLength)
{
  // An element's text runs are decoded into one record sized for the undecoded text; what the
  // references shorten is given back, down to text kept in the value's own word, and text too long
  // for one pooled record is decoded the other way. Every case reads the same with a hook.
  const std::string many(1100, 'x');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"<r>&amp;<b/>&lt;</r>", "&<"},
      {"<r>&#x1F600;&#x1F600;<b/>z</r>", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80z"},
      {"<r>abcd<b/>&amp;&amp;&amp;&amp;</r>", "abcd&&&&"},
      {"<r>abc<b/>defg</r>", "abcdefg"},
      {"<r>" + many + "<b/>&amp;</r>", many + "&"},
      {"<r>" + std::string(1010, 'y') + "<b/>&amp;&amp;</r>", std::string(1010, 'y') + "&&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    for (const bool hooked : {false, true}) {
      TQx_XmlDocument doc;
      if (hooked)
        doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                               const std::string&, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
      doc.loadFromString(c.text);
      EXPECT_EQ(doc.documentElement()->rawText(), c.expected);
      EXPECT_EQ(doc.documentElement()->getRawValue(), c.expected);
    }
  }
}

TEST(XmlStorage, NamesAreKeptPerDocumentOrByTheNode)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<r><p:e xmlns:p=\"u\"/><p:e xmlns:p=\"u\"/></r>");
  const TQx_XmlNodes* children = doc.documentElement()->nodes();
  EXPECT_EQ(&children->Items(0)->nameEntry(), &children->Items(1)->nameEntry());
  TQx_XmlElement* renamed = children->Items(1);
  renamed->setName("f");
  EXPECT_EQ(renamed->getQualifiedName(), "p:f");
  EXPECT_EQ(children->Items(0)->getQualifiedName(), "p:e");
  renamed->setNamespace("");
  EXPECT_EQ(renamed->getQualifiedName(), "f");

  // Made without a document, a node keeps its name itself.
  TQx_XmlElement lonely(nullptr, nullptr, "q", "x");
  EXPECT_EQ(lonely.document(), nullptr);
  lonely.setName("y");
  EXPECT_EQ(lonely.getQualifiedName(), "q:y");
}

TEST(XmlStorage, AttributesCutByTheChunksOfAFileRead)
{
  // A file is decoded 4096 bytes at a time: names, values and characters of two and four bytes
  // fall across every chunk boundary somewhere in this text.
  std::string text = "<?xml version=\"1.0\"?>\n<r xmlns:p=\"urn:p\">\n";
  for (int i = 0; i < 700; ++i) {
    const std::string n = std::to_string(i);
    text += "<item id" + std::string(i % 7, 'd') + "=\"" + n + "\" p:v=\"" + std::string(i % 13, 'x') +
            "\xC3\xA4&amp;\xF0\x9F\x98\x80\" \n  last = '" + n + "'>t" + n + "</item>\n";
  }
  text += "</r>\n";
  qvtest::TempDir dir;
  const std::string path = dir.file("chunks.xml");
  {
    TFileStream file(path, fmCreate);
    file.WriteBuffer(std::string_view(text));
  }
  TQx_XmlDocument fromFile;
  fromFile.loadFromFile(path);
  TQx_XmlDocument fromText;
  fromText.loadFromString(text);
  EXPECT_EQ(fromFile.saveToString(false), fromText.saveToString(false));
  const TQx_XmlElement* last = fromFile.documentElement()->nodes()->Last();
  EXPECT_EQ(last->getAttributeRaw("id" + std::string(699 % 7, 'd')), "699");
  EXPECT_EQ(last->getAttributeRaw("p:v"), std::string(699 % 13, 'x') + "\xC3\xA4&\xF0\x9F\x98\x80");
  EXPECT_EQ(last->getAttributeRaw("last"), "699");
  EXPECT_EQ(last->rawText(), "t699");
}

TEST(XmlStorage, AttributeValuesThatMoveTheDecodedText)
{
  // Text that grows when decoded ("\xE4" of ISO-8859-1 is two bytes of UTF-8, a broken byte the
  // three of U+FFFD) outgrows the room the reader reserved while a long value is scanned, and the
  // decoded text moves: the attribute's name, read before its value, must come out whole. One name
  // is short enough for the parser's cache of recent names, the other is not.
  const std::string longName = "a_name_longer_than_sixteen_bytes";
  std::string umlauts;
  std::string replacements;
  for (int i = 0; i < 30000; ++i) {
    umlauts += "\xC3\xA4";
    replacements += "\xEF\xBF\xBD";
  }
  const std::string latin(30000, '\xE4');
  const std::string broken(30000, '\xFF');
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><e name=\"" + latin + "\" " + longName + "=\"" + latin +
           "\"/></r>",
       umlauts},
      {"<r><e name=\"" + broken + "\" " + longName + "=\"" + broken + "\"/></r>", replacements},
  };
  for (const auto& c : cases) {
    for (bool asNodes : {false, true}) {
      SCOPED_TRACE(asNodes ? "as nodes" : "packed");
      TQx_XmlDocument doc;
      if (asNodes)
        doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                               const std::string&, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
      doc.loadFromString(c.text);
      const TQx_XmlElement* e = doc.documentElement()->find("e");
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->getAttributeRaw("name"), c.value);
      EXPECT_EQ(e->getAttributeRaw(longName), c.value);
    }
  }
}

// A node class of its own, owning memory of its own, to stand in a loaded tree.
class TNoteNode : public TQx_XmlElement {
public:
  using TQx_XmlElement::TQx_XmlElement;
  static TQx_XmlNodeClass Class();
  std::vector<std::string> notes{std::string(100, 'n')};
};
QX_XML_NODE_CLASS(TNoteNode, "Test.Xml.TNoteNode", TQx_XmlElement)

TEST(XmlStorage, LoadedTreesEditedInEveryWayAreReleasedWithTheirDocument)
{
  // A loaded document's nodes go with the document in bulk, all but what they came to own
  // elsewhere after the load: every kind of such memory is made here, and the sanitizer build
  // checks that each is released once, and nothing released is touched again.
  std::string text = "<?xml version=\"1.0\"?><r a=\"" + std::string(2000, 'a') + "\" b=\"1\"><long>" +
                     std::string(3000, 't') + "</long>";
  for (int i = 0; i < 300; ++i)
    text += "<e i=\"" + std::to_string(i) + "\">text number " + std::to_string(i) + "</e>";
  text += "<d><x/><y/></d></r>";

  std::unique_ptr<TQx_XmlAttribute> keptAttribute;
  {
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    TQx_XmlElement* r = doc.documentElement();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->nodes()->Count(), 302);
    TQx_XmlElement* first = r->nodes()->Items(1);
    first->rawValue() += " and more";                              // text become a string
    r->nodes()->Items(2)->setRawValue(std::string(500, 's'));      // a new string
    ASSERT_NE(r->nodes()->Items(3)->attributes(), nullptr);         // attributes become nodes
    r->nodes()->Items(4)->setAttribute("n", "new");                 // a dictionary grown
    r->nodes()->Items(5)->addAttribute("xmlns:p", "urn:p");          // a declaration
    keptAttribute = r->nodes()->Items(6)->removeAttribute(r->nodes()->Items(6)->findAttribute("i"));
    r->remove(r->nodes()->Items(7));                                // a loaded child released alone
    TQx_XmlElement::Create(&doc, r->nodes()->Items(8), "", "made");  // a child list made after the load
    TNoteNode::Class()->Create(&doc, r, "", "note");                // a node of another class, and a
    r->add(std::make_unique<TQx_XmlElement>(nullptr, r, "", "own")); // node with a name of its own
    TQx_XmlElement* d = r->find("d");
    d->clear();
    TQx_XmlElement::Create(&doc, d, "", "z")->setRawValue("zz");
    r->clearAttributes();
    EXPECT_EQ(keptAttribute->getRawValue(), "5");
    EXPECT_EQ(r->nodes()->Count(), 303);
    keptAttribute.reset(); // a node taken out of the tree is released by its new owner
  }
  {
    // A root taken from its document and released before it.
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    std::unique_ptr<TQx_XmlNode> root = doc.takeRoot();
    EXPECT_EQ(root->kind(), qxDocument);
    root.reset();
    EXPECT_EQ(doc.root(), nullptr);
  }
  {
    // A failed load releases what it made; the document goes afterwards.
    TQx_XmlDocument doc;
    EXPECT_THROW(doc.loadFromString(text.substr(0, text.size() - 4)), EQx_XmlParseError);
    EXPECT_EQ(doc.root(), nullptr);
  }
  {
    // A tree left as it was loaded goes without being visited, its long values (too large for the
    // arena's blocks) with it.
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    EXPECT_EQ(doc.documentElement()->find("long")->rawText().size(), 3000u);
  }
  {
    // A loaded child with a long text released alone, and nothing else done: the rest goes with
    // the document, that text only once.
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    TQx_XmlElement* r = doc.documentElement();
    r->remove(r->find("long"));
    EXPECT_EQ(r->find("long"), nullptr);
  }
  {
    // Nodes made before the load, entered where a loaded list or dictionary had room for them
    // (a loaded child released first, an attribute read as a node), so that entering them
    // allocates nothing: they are released with the tree all the same.
    auto child = std::make_unique<TQx_XmlElement>(nullptr, nullptr, "", "early");
    child->setRawValue(std::string(2000, 'c'));
    auto attribute = std::make_unique<TQx_XmlAttribute>(nullptr, nullptr, "", "early");
    attribute->setRawValue(std::string(2000, 'a'));
    TQx_XmlDocument doc;
    doc.loadFromString("<r><a/><b/><c y/></r>");
    TQx_XmlElement* r = doc.documentElement();
    r->remove(r->find("a"));
    child->setParent(r);
    r->add(std::move(child));
    TQx_XmlElement* c = r->find("c");
    attribute->setParent(c);
    c->addAttribute(std::move(attribute));
    EXPECT_EQ(r->nodes()->Count(), 3);
    EXPECT_EQ(c->getAttributeRaw("early"), std::string(2000, 'a'));
  }
  {
    // Failed loads with long values, then a load that succeeds, and one more that fails beside
    // the tree: each long value is released once.
    TQx_XmlDocument doc;
    EXPECT_THROW(doc.loadFromString(text.substr(0, text.size() - 4)), EQx_XmlParseError);
    EXPECT_THROW(doc.loadFromString("<a v=\"" + std::string(3000, 'v') + "\"><b>"), EQx_XmlParseError);
    doc.loadFromString(text);
    EXPECT_THROW(doc.loadFromString(text), EQx_XmlParseError);
    EXPECT_EQ(doc.documentElement()->find("long")->rawText().size(), 3000u);
  }
}

TEST(XmlStorage, NodesMadeWhileLoadingAreReleasedWithTheirDocument)
{
  // A start tag that leaves the plain name="value" form part way has its attributes made nodes
  // during the load, and those own memory of their own (long values, the index of a large
  // dictionary, long prefixes), as do texts joined onto a text already read. The sanitizer build
  // checks that all of it goes with the document.
  const std::string many = " a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" a7=\"7\" a8=\"8\" a9=\"9\"";
  const std::vector<std::string> texts = {
      "<a b=\"0123456789abcdefghijklmnop\" c/>",
      "<a" + many + " c/>",
      "<a b = \"0123456789abcdefghijklmnop\"" + many + "/>",
      "<r xmlns:prefix-longer-than-sixteen=\"urn:p\" c><prefix-longer-than-sixteen:e/></r>",
      "<?xml version=\"1.0\"?><r/> text after the root, longer than a short string",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    EXPECT_NE(doc.documentElement(), nullptr);
  }
  TQx_XmlDocument doc;
  doc.loadFromString("<a" + many + " c/>");
  EXPECT_EQ(doc.documentElement()->getAttributeRaw("a9"), "9");
  EXPECT_EQ(doc.documentElement()->attributes()->Count(), 10);
}

TEST(XmlValue, SingleGetterReadsNumbersTheTypedValueLeavesAsText)
{
  // The typed setters write a whole number of 1E20 or more without a point ("1E20"), and the typed
  // value of that text, or of a whole number beyond 32 bits, is text; the Single getter still reads
  // the number. Text that is no number in the document's format and Booleans still raise.
  TQx_XmlDocument doc;
  TQx_XmlElement* e = TQx_XmlElement::Create(&doc, xmltest::makeDeclarationRoot(doc), "", "e");
  e->addAttribute("big", 1e20);
  e->setAttributeRaw("wide", "12345678901");
  e->setAttributeRaw("exp", "-2.5E-3");
  e->setAttributeRaw("noPoint", "3e2");
  e->setAttributeRaw("comma", "1,5");
  e->setAttributeRaw("word", "abc");
  e->setAttributeRaw("bool", "False");
  float f = 0;
  EXPECT_TRUE(e->getAttribute("big", f));
  EXPECT_EQ(f, 1e20f);
  EXPECT_TRUE(e->getAttribute("wide", f));
  EXPECT_EQ(f, 12345678901.0f);
  EXPECT_TRUE(e->getAttribute("exp", f));
  EXPECT_EQ(f, -2.5e-3f);
  EXPECT_TRUE(e->getAttribute("noPoint", f));
  EXPECT_EQ(f, 300.0f);
  EXPECT_THROW(e->getAttribute("comma", f), EInvalidCast);
  EXPECT_THROW(e->getAttribute("word", f), EInvalidCast);
  EXPECT_THROW(e->getAttribute("bool", f), EInvalidCast);
  // The typed value itself stays text.
  EXPECT_EQ(e->getAttributeRaw("big"), "1E20");
  TValue v;
  EXPECT_TRUE(e->getAttribute("big", v));
  EXPECT_EQ(v.AsString(), "1E20");
  int32_t i = 0;
  EXPECT_THROW(e->getAttribute("wide", i), EInvalidCast);

  // The same from a parsed file, where the attributes are read without nodes.
  TQx_XmlDocument parsed;
  parsed.loadFromString("<e big=\"1E20\" wide=\"12345678901\" comma=\"1,5\"/>");
  const TQx_XmlElement* pe = parsed.documentElement();
  EXPECT_TRUE(pe->getAttribute("big", f));
  EXPECT_EQ(f, 1e20f);
  EXPECT_TRUE(pe->getAttribute("wide", f));
  EXPECT_EQ(f, 12345678901.0f);
  EXPECT_THROW(pe->getAttribute("comma", f), EInvalidCast);
}
