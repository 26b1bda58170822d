// The parser: the tree it builds, its error messages with their positions, the optional
// declaration, entity decoding and the node-creation hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Exceptions.h"

namespace {

// The message of the error a load raises, or "no error".
std::string loadError(std::string_view text)
{
  TQx_XmlDocument doc;
  doc.setFilename("f.xml");
  try {
    doc.loadFromString(text);
  } catch (const EQx_XmlParseError& e) {
    EXPECT_EQ(doc.root(), nullptr) << "a failed load leaves no root";
    return e.Message();
  }
  return "no error";
}

TQx_XmlElement* child(const TQx_XmlElement* parent, int index)
{
  return parent->nodes() ? parent->nodes()->Items(index) : nullptr;
}

// What a load makes of a text: the saved tree, or the error. With a hook (which makes no nodes of
// its own) the parser reads character by character; without one, in its one-pass reading.
std::string loadOutcome(const std::string& text, bool hooked)
{
  TQx_XmlDocument doc;
  doc.setFilename("f.xml");
  if (hooked)
    doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                           const std::string&, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
  try {
    doc.loadFromString(text);
  } catch (const EQx_XmlParseError& e) {
    return "error: " + e.Message();
  }
  return doc.saveToString(false);
}

} // namespace

TEST(XmlParser, ErrorTableWithPositions)
{
  struct TCase {
    std::string text;
    std::string message; // without the position suffix
    int position;        // -1: not pinned
  };
  const std::vector<TCase> cases = {
      {"<?xml version=\"1.0\"?><?xml-stylesheet?><?xml version=\"1.0\"?>", "xml header already exist", 44},
      {"<a></a x>", "invalid character in closing tag a", 8},
      {"<a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead", 6},
      {"<p:a></q:a>", "failed to close tag \"a\" - closing tag \"a\" found instead", -1},
      {"<\xC3\xA4/>", "invalid character for token", 2},
      {"< >", "invalid character for token", 3},
      // Checked once the start tag is read, since a declaration may follow on the same tag.
      {"<a p:x=\"1\" xmlns:q=\"u\"/>", "namespace \"p\" not defined for attribute \"x\"", 23},
      {"<a p:x=\"1\" xmlns:p=\"u\"><b q:y=''/></a>", "namespace \"q\" not defined for attribute \"y\"", 33},
      {"<x:a/>", "namespace \"x\" not defined for tag \"a\"", -1},
      {"text<?xml?>", "node values only allowed for element nodes", 1},
      {"<a?>", "invalid charater \"?\" - only allowed for xml header tag", 3},
      {"<?xml?x", "invalid charater - \">\" expected behind \"?\"", -1},
      {std::string("<a \xEF\xBF\xBF"), "unexpected end of data (#$FFFF)", 4},
      {std::string("<a \0", 4), "unexpected end of data (#0)", 4},
      {std::string("<a x=\"1\" y\0", 11), "unexpected end of data (#0)", -1},
      {"<a>", "tag \"a\" not closed", 4},
      {"<a x", "tag \"a\" not closed", 4},
      {"<p:a xmlns:p=\"u\">", "tag \"p:a\" not closed", -1},
      {"<a/", "\">\" expected behind \"/\"", 4},
      {"<?xml version=\"1.0\"/><a/>", "invalid character \"/\" - xml header must end with \"?>\"", 20},
      {"<a><!-x", "\"<!--\" expected for valid comment, but \"<!-\" found", -1},
      {"<a><![CDAT[x]]></a>", "invalid character - \"CDATA[\" expected behind \"<![\"", -1},
      {"<a><![CDATA x]]></a>", "invalid character - \"[\" expected behind \"<![CDATA\"", -1},
      {"<a><!DOCTYP x></a>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found", -1},
      {"<a><!-- x", "invalid character found - \"-\" expected", 10},
      {"<a><![CDATA[x]]", "invalid character found - \"]\" expected", 16},
      {"<a><!DOCTYPE x", "invalid character found - \">\" expected", -1},
      {"<?xml?><a/>>", "invalid character \">\" found", -1},
      {"<r><!x></r>", "invalid character \">\" found", 7},
      {"<?xml?><!DOCTYPE r [<!ENTITY e \"v\">]>]><r/>", "invalid character \">\" found", -1},
      {"<?xml?><!DOCTYPE r [<!ENTITY e \"v>]><r/>", "invalid character found - \">\" expected", -1},
      {"<r><?pi x</r>", "invalid character found - \"?\" expected", -1},
      {"<?xml version=\"1.0\" encoding=\"x-no-such-code\"?><r/>", "unsupported encoding \"x-no-such-code\"", 47},
      {"<p:", "incomplete namespace declaration \"p\" for tag name", 4},
      {std::string("<a p:\0", 6), "incomplete namespace declaration \"p\" for attribute name", -1},
      {"<a xmlns:=\"u\"/>", "invalid character for token", -1},
      {"<a x=1/>", "invalid character", 6},
      {"<a x y=\"1\"/>", "invalid character while parsing attribute \"x\"", -1},
      {"<?xml:a?>", "namespace declaration not allowed for xml core node", -1},
      {"<?", "xml header expected", 3},
      {"</a>", "parent node is not a xml element", -1},
      {"<a><b></a></b>", "failed to close tag \"b\" - closing tag \"a\" found instead", -1},
      {"<a/><b/><?xml?>", "xml header already exist", -1},
      // Positions count UTF-16 units: the emoji before the error is two of them (four bytes).
      {"<r>\xF0\x9F\x98\x80</x>", "failed to close tag \"r\" - closing tag \"x\" found instead", 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = loadError(c.text);
    const std::string prefix = c.message + " [\"f.xml\" at ";
    ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
    if (c.position >= 0) {
      EXPECT_EQ(message, prefix + std::to_string(c.position) + "]");
    }
  }
}

TEST(XmlParser, DeclarationBecomesTheRoot)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- c --><r a=\"1\" b = '2'><x/>"
                     "<y>t</y></r>tail");
  TQx_XmlElement* root = doc.rootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind(), qxDocument);
  EXPECT_EQ(root->name(), "xml");
  EXPECT_EQ(root->getAttributeRaw("encoding"), "UTF-8");
  EXPECT_EQ(root->getRawValue(), "tail"); // top-level text after the declaration
  ASSERT_EQ(root->nodes()->Count(), 2);
  EXPECT_EQ(child(root, 0)->kind(), qxComment);
  EXPECT_EQ(child(root, 0)->name(), "COMMENT");
  EXPECT_EQ(child(root, 0)->getRawValue(), " c ");
  TQx_XmlElement* r = doc.documentElement();
  ASSERT_EQ(r, child(root, 1));
  EXPECT_EQ(r->getAttributeRaw("a"), "1");
  EXPECT_EQ(r->getAttributeRaw("b"), "2");
  EXPECT_TRUE(r->closed());
  EXPECT_TRUE(r->find("x")->closed());
  EXPECT_EQ(r->find("y")->getRawValue(), "t");
  EXPECT_EQ(r->parent(), root);
  EXPECT_EQ(doc.node_count(), 7); // declaration, comment, r, x, y, </y>, </r>
}

TEST(XmlParser, TextWithoutDeclarationGetsTheSameRoot)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<!-- lead --><r><c/></r><!-- after -->");
  TQx_XmlElement* root = doc.rootElement();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->kind(), qxDocument);
  EXPECT_EQ(root->name(), "xml");
  ASSERT_EQ(root->nodes()->Count(), 3); // markup before the document element is kept too
  EXPECT_EQ(child(root, 0)->kind(), qxComment);
  EXPECT_EQ(child(root, 0)->parent(), root);
  EXPECT_EQ(doc.documentElement()->name(), "r");
  EXPECT_NE(doc.documentElement()->find("c"), nullptr);
  EXPECT_EQ(child(root, 2)->kind(), qxComment);
  EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!-- lead --><r><c /></r>"
                                     "<!-- after -->");
}

TEST(XmlParser, EmptyTextHasNoRoot)
{
  TQx_XmlDocument doc;
  doc.loadFromString("");
  EXPECT_EQ(doc.root(), nullptr);
  doc.loadFromString("  <!-- only a comment -->  ");
  EXPECT_EQ(doc.root(), nullptr);
}

TEST(XmlParser, ContentRules)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<?xml?><r>  a  <b/>\r\n c <!-- x --> d</r>");
  EXPECT_EQ(doc.documentElement()->getRawValue(), "acd");

  TQx_XmlDocument lower;
  lower.loadFromString("<?xml?><!doctype html><r/>");
  ASSERT_EQ(lower.rootElement()->nodes()->Count(), 2);
  EXPECT_EQ(child(lower.rootElement(), 0)->kind(), qxDocType);
  EXPECT_EQ(child(lower.rootElement(), 0)->getRawValue(), " html");

  TQx_XmlDocument cdata;
  cdata.loadFromString("<r><![CDATA[ <kept> &amp; ]]></r>");
  TQx_XmlElement* section = child(cdata.documentElement(), 0);
  EXPECT_EQ(section->kind(), qxData);
  EXPECT_EQ(section->getRawValue(), " <kept> &amp; ");

  TQx_XmlDocument ns;
  ns.loadFromString("<p:r xmlns:p=\"urn:p\" p:a=\"1\" xmlns=\"urn:d\"><p:c/></p:r>");
  TQx_XmlElement* r = ns.documentElement();
  EXPECT_EQ(r->namespace_(), "p");
  ASSERT_NE(r->getNamespace("p"), nullptr);
  EXPECT_EQ(r->getNamespace("p")->getRawValue(), "urn:p");
  EXPECT_EQ(r->getAttributeRaw("p:a"), "1");
  EXPECT_EQ(r->getAttributeRaw("xmlns"), "urn:d");
}

TEST(XmlParser, PredefinedEntitiesAndCharacterReferencesAreDecoded)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<r a=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F600;&unknown;&#0;&#xD800; & \">"
                     "1 &lt; 2 &amp;&amp; R&amp;D</r>");
  TQx_XmlElement* r = doc.documentElement();
  EXPECT_EQ(r->getAttributeRaw("a"), "<&>\"'AB\xF0\x9F\x98\x80&unknown;&#0;&#xD800; & ");
  EXPECT_EQ(r->getRawValue(), "1 < 2 && R&D");
}

TEST(XmlParser, EntityEdgesAndLongValuesAcrossChunks)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<r a=\"&&amp;&;&amp\" b='&#x;&#12a;&lt'>&amp</r>");
  EXPECT_EQ(doc.documentElement()->getAttributeRaw("a"), "&&&;&amp");
  EXPECT_EQ(doc.documentElement()->getAttributeRaw("b"), "&#x;&#12a;&lt");
  EXPECT_EQ(doc.documentElement()->getRawValue(), "&amp");

  // Values far longer than a decoding chunk, with references and non-ASCII text on both sides of
  // every chunk boundary.
  std::string numbers;
  for (int i = 0; i < 3000; ++i)
    numbers += std::to_string(i) + (i % 500 == 7 ? " &amp; \xC3\xA4 " : " ");
  std::string decoded = numbers;
  for (size_t at; (at = decoded.find("&amp;")) != std::string::npos;)
    decoded.replace(at, 5, "&");
  TQx_XmlDocument big;
  big.loadFromString("<?xml?><r v=\"" + numbers + "\">" + numbers + "<c v='" + numbers + "'/></r>");
  TQx_XmlElement* r = big.documentElement();
  EXPECT_EQ(r->getAttributeRaw("v"), decoded);
  EXPECT_EQ(r->getRawValue(), decoded.substr(0, decoded.size() - 1)); // trimmed
  EXPECT_EQ(r->find("c")->getAttributeRaw("v"), decoded);
}

TEST(XmlParser, TextPiecesOfEveryShortLength)
{
  // Mixed content and references cut text into pieces that are copied word by word: every length
  // up to past the widest step, before, between and after references and child elements.
  for (size_t length = 0; length <= 40; ++length) {
    std::string piece;
    for (size_t i = 0; i < length; ++i)
      piece += static_cast<char>('a' + i % 26);
    const std::string text = "<r>x" + piece + "<b/>" + piece + "&lt;" + piece + "&#x42;" + piece + "<c/>" + piece + "y</r>";
    TQx_XmlDocument doc;
    doc.loadFromString(text);
    EXPECT_EQ(doc.documentElement()->getRawValue(), "x" + piece + piece + "<" + piece + "B" + piece + piece + "y")
        << length;
    TQx_XmlDocument attribute;
    attribute.loadFromString("<r a=\"" + piece + "&amp;" + piece + "&#65;" + piece + "\"/>");
    EXPECT_EQ(attribute.documentElement()->getAttributeRaw("a"), piece + "&" + piece + "A" + piece) << length;
  }
}

TEST(XmlParser, BlankRunsOfEveryLength)
{
  // Blanks between tags, between attributes and around "=" are skipped in steps of one and of
  // sixteen bytes: runs of every length and kind up to past two steps, each ending in a tag, a
  // name or a value.
  const std::string kinds = " \t\r\n";
  for (size_t length = 0; length <= 40; ++length) {
    std::string blanks;
    for (size_t i = 0; i < length; ++i)
      blanks += kinds[(i * 7 + length) % kinds.size()];
    const std::string gap = length == 0 ? " " : blanks; // attributes need one at least
    TQx_XmlDocument doc;
    doc.loadFromString("<r" + gap + "a" + blanks + "=" + blanks + "\"1\"" + gap + "b='2'" + blanks + ">" + blanks +
                       "<c" + blanks + "/>" + blanks + "text" + blanks + "<d" + gap + "e=\"3\"" + blanks + "/>" + blanks +
                       "</r" + blanks + ">");
    TQx_XmlElement* r = doc.documentElement();
    EXPECT_EQ(r->getAttributeRaw("a"), "1") << length;
    EXPECT_EQ(r->getAttributeRaw("b"), "2") << length;
    EXPECT_EQ(r->getRawValue(), "text") << length;
    ASSERT_NE(r->find("d"), nullptr) << length;
    EXPECT_EQ(r->find("d")->getAttributeRaw("e"), "3") << length;
    EXPECT_NE(r->find("c"), nullptr) << length;
  }
}

TEST(XmlParser, ClosingTagsOfEveryNameLength)
{
  // An element's own closing tag is compared with its name a word at a time: names of every
  // length up to past two words, with and without a prefix, match, and one byte changed anywhere
  // in the closing name is refused with both names.
  for (size_t length = 1; length <= 20; ++length) {
    std::string name;
    for (size_t i = 0; i < length; ++i)
      name += static_cast<char>('a' + (i * 5) % 26);
    for (const std::string& tag : {name, "p:" + name}) {
      const std::string declaration = tag[0] == 'p' ? " xmlns:p=\"urn:p\"" : "";
      TQx_XmlDocument doc;
      doc.loadFromString("<" + tag + declaration + "><" + tag + ">x</" + tag + "></" + tag + ">");
      EXPECT_EQ(doc.documentElement()->getQualifiedName(), tag);
      for (size_t at = 0; at < tag.size(); ++at) {
        if (tag[at] == ':')
          continue;
        std::string wrong = tag;
        wrong[at] = 'Z';
        // The message names the local parts.
        const auto local = [](const std::string& AName) { return AName.substr(AName.find(':') + 1); };
        const std::string message = loadError("<" + tag + declaration + ">x</" + wrong + ">");
        EXPECT_EQ(message.substr(0, message.find(" [")),
                  "failed to close tag \"" + local(tag) + "\" - closing tag \"" + local(wrong) + "\" found instead")
            << tag << " changed at " << at;
      }
    }
  }
}

TEST(XmlParser, CharactersAtEveryOffsetOfTheBulkSteps)
{
  // The decoder, the scanners and the narrowing back to UTF-8 work on blocks of 8 and 16 units
  // and on pieces of 1024; a character of every UTF-8 length, placed at each offset around those
  // edges, must come through whole, and a position behind it must count UTF-16 units.
  const std::string samples[] = {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "&amp;"};
  const size_t offsets[] = {0, 1, 7, 8, 9, 14, 15, 16, 17, 31, 32, 33, 1021, 1022, 1023, 1024, 1025, 4093, 4095};
  for (const std::string& sample : samples) {
    const std::string expected = sample == "&amp;" ? "&" : sample;
    const int units = sample.size() == 4 ? 2 : 1; // a four-byte character is a surrogate pair
    for (size_t offset : offsets) {
      const std::string head(offset, 'x');
      const std::string value = head + sample + "yz";
      TQx_XmlDocument doc;
      doc.loadFromString("<?xml?><r a=\"" + value + "\">" + value + "</r>");
      TQx_XmlElement* r = doc.documentElement();
      EXPECT_EQ(r->getAttributeRaw("a"), head + expected + "yz") << sample << " at " << offset;
      EXPECT_EQ(r->getRawValue(), head + expected + "yz") << sample << " at " << offset;

      // The end tag is wrong: the error stands right behind its name.
      const std::string prefix = "<r a=\"" + value + "\"></s>";
      const int position = static_cast<int>(6 + offset + (sample == "&amp;" ? 5 : units) + 2 + 2 + 3);
      EXPECT_EQ(loadError(prefix), "failed to close tag \"r\" - closing tag \"s\" found instead [\"f.xml\" at " +
                                       std::to_string(position) + "]")
          << sample << " at " << offset;
    }
  }
}

TEST(XmlParser, OnePassReadingAgreesWithTheCharacterWiseReading)
{
  // Without a hook, element content is read in one pass over the text; with one, character by
  // character. Both must make the same tree, or raise the same message at the same position, for
  // whatever the content holds: every construct, odd spellings, and every way the text can end.
  const std::vector<std::string> texts = {
      "<r><a x=\"1\" y='2'>t<b/>u &amp; v<c p:q=\"3\" xmlns:p=\"urn:p\"/></a></r>",
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [<!ENTITY e \"x>\">]>\r\n<?pi data?><!-- c -->\r\n<r>\r\n"
      "  <a><![CDATA[<x>]]></a>\r\n  <b>one<!-- two -->three</b>\r\n</r>\r\n<!-- after -->",
      "<r>< a >x</ a></r>",
      "<r><a\tx = \"1\"\n/><b x=\"1\" x=\"2\"/></r>",
      "<r><a x=\"1\" y></a></r>",
      "<r><a x=1/></r>",
      "<r><a p:/></r>",
      "<r><p:a xmlns:p=\"u\"></p:a><q:b/></r>",
      "<r><a></b></r>",
      "<r><a></a ></r>",
      "<r><a></a x></r>",
      "<r>x > y</r>",
      "<r>text<!x y>z</r>",
      "<r><!\xF0\x9F\x98\x80x></r>",
      "<r><a>",
      "<r><a x=\"1\"",
      "<r><a x=\"1",
      "<r><",
      "<r></",
      "<r>\xEF\xBF\xBF<a/>",
      std::string("<r>a\0b</r>", 11),
      std::string("<r><a/>\0", 9),
      "<r><a/></r>>",
      "<r/><s/>",
      "<r>\xC3\xA4\xF0\x9F\x98\x80</r>x",
      "<r><a>&#xD800;&#x1F600;&lt;</a><b>&bogus; &amp</b></r>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE4\">\xFC<b>\xE9</b></r>",
  };
  std::string deep;
  for (int i = 0; i <= TQx_XmlDocument::MaxNestingDepth; ++i)
    deep += "<d>";
  std::vector<std::string> all = texts;
  all.push_back(deep);
  all.push_back(deep.substr(0, deep.size() - 3) + std::string(3 * TQx_XmlDocument::MaxNestingDepth - 3, ' '));
  for (const std::string& text : all)
    EXPECT_EQ(loadOutcome(text, false), loadOutcome(text, true)) << text.substr(0, 80);
  EXPECT_EQ(loadOutcome("<r><a></b></r>", false),
            "error: failed to close tag \"a\" - closing tag \"b\" found instead [\"f.xml\" at 9]");
}

TEST(XmlParser, ExpectedNamesAreCheckedWhereTheyStand)
{
  // The one-pass reading expects names in the order it saw them last (the first child of an
  // element of a name, the element after one of a name) and compares the expected name where the
  // tag stands. A name that only begins like the expected one, is shorter, goes on with a colon,
  // has another prefix or runs into the end of the text is still read as itself.
  const std::vector<std::string> texts = {
      "<r><a/><b/><a/><b/><a/><ab/><a/><b/></r>",
      "<r><ab/><c/><ab/><c/><a/><c/><ab/></r>",
      "<r xmlns:a=\"u\"><x><a/></x><x><a:b/></x><x><a/></x><x><a:b/></x></r>",
      "<r xmlns:m=\"u\" xmlns:n=\"v\"><m:mi/><m:mo/><m:mi/><n:mo/><m:mi/><m:mo/><m:m/><m:moo/></r>",
      "<r><p><e>1</e><f/></p><p><e>2</e><f/></p><p><f/><e>3</e></p><p><e>4</e></p></r>",
      "<r><a><a><a/></a></a><a/><a><b/></a></r>",
      "<r><a/><a-b/><a.c/><a_d/><a1/><a/></r>",
      "<r><a/><a/><a:/></r>",
      "<r><abc/><abc/><abc",
      "<r><abc/><abc/><ab",
      "<r><abc/><abc/><abcd",
  };
  for (const std::string& text : texts)
    EXPECT_EQ(loadOutcome(text, false), loadOutcome(text, true)) << text;

  TQx_XmlDocument doc;
  doc.loadFromString(texts[4]);
  std::string names;
  for (const TQx_XmlElement* p : *doc.documentElement()->nodes())
    for (const TQx_XmlElement* e : *p->nodes())
      names += e->getQualifiedName() + e->getRawValue() + " ";
  EXPECT_EQ(names, "e1 f e2 f f e3 e4 ");
}

TEST(XmlParser, PrefixesGoOutOfScopeWithTheirDeclarations)
{
  // A prefixed name found declared once is not looked up again while the declarations in scope
  // stay the same; every declaration that comes or goes must end that.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<r><a xmlns:p=\"u\"><p:x/><p:x/></a><p:x/></r>",
       "error: namespace \"p\" not defined for tag \"x\" [\"f.xml\" at 40]"},
      {"<r><a xmlns:p=\"u\"><p:x/></a><b><p:x></p:x></b></r>",
       "error: namespace \"p\" not defined for tag \"x\" [\"f.xml\" at 42]"},
      {"<r><a xmlns:p=\"u\"><p:x/></a><b xmlns:q=\"v\"><p:x/></b></r>",
       "error: namespace \"p\" not defined for tag \"x\" [\"f.xml\" at 49]"},
      {"<r><a xmlns:p=\"u\"><p:x/></a><b xmlns:p=\"v\"><p:x/></b><c xmlns:p=\"w\"><d><p:x/></d></c></r>", ""},
      {"<r xmlns:p=\"u\"><a xmlns:q=\"v\"><p:x/><q:x/></a><p:x/><q:x/></r>",
       "error: namespace \"q\" not defined for tag \"x\" [\"f.xml\" at 58]"},
      {"<r><xml:x/><a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"><xml:x/></a><xml:x/></r>", ""},
      // A prefix declared in the xml declaration is no declaration for the content, which could not
      // be read back without it (the declaration writes its version, encoding and standalone only).
      {"<?xml xmlns:p=\"u\" p:a=\"1\"?><r/>", ""},
      {"<?xml xmlns:p=\"u\"?><p:x/>", "error: namespace \"p\" not defined for tag \"x\" [\"f.xml\" at 25]"},
      {"<?xml xmlns:p=\"u\"?><r p:a=\"1\"/>", "error: namespace \"p\" not defined for attribute \"a\" [\"f.xml\" at 30]"},
  };
  for (const auto& [text, error] : cases) {
    const std::string outcome = loadOutcome(text, false);
    EXPECT_EQ(outcome, loadOutcome(text, true)) << text;
    if (error.empty())
      EXPECT_EQ(outcome.rfind("error", 0), std::string::npos) << outcome;
    else
      EXPECT_EQ(outcome, error);
  }
}

TEST(XmlParser, NameCharactersAtEveryPlaceOfALongName)
{
  // Names are scanned sixteen bytes at a time: every byte ends a name or belongs to it exactly as
  // the name rules say (ASCII letters, digits, '_', '-', '.'), wherever it stands in the name.
  const auto isName = [](int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  for (int c = 1; c < 256; ++c) {
    for (size_t length : {1u, 14u, 15u, 16u, 17u, 31u}) {
      const std::string head(length, 'n');
      const std::string name = head + static_cast<char>(c) + "z";
      TQx_XmlDocument doc;
      const std::string text = "<r><" + name + " a=\"1\"/></r>";
      if (isName(c)) {
        doc.loadFromString(text);
        EXPECT_EQ(doc.documentElement()->nodes()->Items(0)->name(), name) << c << " after " << length;
      } else {
        // Whatever else the byte makes of the tag, the name ends before it.
        try {
          doc.loadFromString(text);
          const TQx_XmlElement* e = doc.documentElement()->nodes()->Items(0);
          EXPECT_EQ(c == ':' ? e->namespace_() : e->name(), head) << c << " after " << length;
        } catch (const EQx_XmlParseError&) {
        }
      }
    }
  }
}

namespace {

// A stream the document does not know as memory: it is read chunk by chunk, as a file is.
class TOpaqueStream : public TBytesStream {
public:
  using TBytesStream::TBytesStream;
  int64_t Read(void* buffer, int64_t count) override { return TBytesStream::Read(buffer, count); }
  using TStream::Read;
};

} // namespace

TEST(XmlParser, TextInMemoryReadsLikeAnyStream)
{
  // Text in memory is parsed where it lies until a byte is not UTF-8; from there it is copied and
  // mended. Either way the tree must be the one a stream read chunk by chunk gives.
  const std::string broken[] = {"\xFF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80"};
  for (const std::string& bad : broken)
    for (size_t at : {size_t(0), size_t(100), size_t(4090), size_t(4095), size_t(4096), size_t(9000)}) {
      std::string value(at, 'v');
      value += bad;
      value += "\xC3\xA4 tail";
      const std::string text = "\xEF\xBB\xBF<r a=\"" + value + "\">" + value + "<c/></r>";
      TQx_XmlDocument inPlace;
      inPlace.loadFromString(text);
      TOpaqueStream stream(TBytes(text.begin(), text.end()));
      TQx_XmlDocument copied;
      copied.loadFromStream(stream);
      const TQx_XmlElement* a = inPlace.documentElement();
      const TQx_XmlElement* b = copied.documentElement();
      EXPECT_EQ(a->getAttributeRaw("a"), b->getAttributeRaw("a")) << at;
      EXPECT_EQ(a->getRawValue(), b->getRawValue()) << at;
      EXPECT_NE(a->getRawValue().find("\xEF\xBF\xBD"), std::string::npos) << at;
      EXPECT_NE(a->find("c"), nullptr);
    }

  // A UTF-16 text in memory, and one cut inside its last character.
  const std::u16string wide = u"<r a=\"\u00E4\"/>";
  TBytes bytes = {0xFE, 0xFF};
  for (char16_t c : wide) {
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
  }
  TQx_XmlDocument doc;
  doc.loadFromBytes(bytes);
  EXPECT_EQ(doc.documentElement()->getAttributeRaw("a"), "\xC3\xA4");
  TQx_XmlDocument cut;
  EXPECT_THROW(cut.loadFromString("<r>\xF0\x9F\x98"), EQx_XmlParseError);
}

TEST(XmlParser, Utf16NeedsItsByteOrderMark)
{
  const std::u16string text = u"<?xml?><r a=\"\u00E4\"/>";
  TBytes withMark = {0xFF, 0xFE};
  for (char16_t c : text) {
    withMark.push_back(static_cast<uint8_t>(c & 0xFF));
    withMark.push_back(static_cast<uint8_t>(c >> 8));
  }
  TQx_XmlDocument doc;
  doc.loadFromBytes(withMark);
  EXPECT_EQ(doc.documentElement()->getAttributeRaw("a"), "\xC3\xA4");

  const TBytes withoutMark(withMark.begin() + 2, withMark.end());
  TQx_XmlDocument other;
  EXPECT_THROW(other.loadFromBytes(withoutMark), EQx_XmlParseError);
}

TEST(XmlParser, LaterLoadsKeepTheEarlierTree)
{
  TQx_XmlDocument doc;
  doc.loadFromString("<?xml?><r/>");
  TQx_XmlNode* root = doc.root();
  EXPECT_THROW(doc.loadFromString("<?xml?><s/>"), EQx_XmlParseError);
  EXPECT_THROW(doc.loadFromString("<s/>"), EQx_XmlParseError);
  EXPECT_EQ(doc.root(), root);
  EXPECT_EQ(doc.documentElement()->name(), "r");
}

TEST(XmlParser, DeepNestingEndsWithAnError)
{
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "<a>";
  const std::string message = loadError(text);
  EXPECT_EQ(message.rfind("elements nested deeper than 1000 levels", 0), 0u) << message;
}

TEST(XmlParser, FilesNameTheirErrors)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("broken.xml");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(std::string_view("\xEF\xBB\xBF<r></s>"));
  }
  TQx_XmlDocument doc;
  try {
    doc.loadFromFile(path);
    FAIL() << "no error";
  } catch (const EQx_XmlParseError& e) {
    EXPECT_EQ(e.Message(), "failed to close tag \"r\" - closing tag \"s\" found instead [\"" + path + "\" at 6]");
  }
  EXPECT_EQ(doc.filename(), path);
  EXPECT_THROW(doc.loadFromFile(dir.file("missing.xml")), EFOpenError);
}

// ---------------------------------------------------------------------------------------------
// The node-creation hook

namespace {

class TShapeNode : public TQx_XmlElement {
public:
  using TQx_XmlElement::TQx_XmlElement;
  static TQx_XmlNodeClass Class();
};
QX_XML_NODE_CLASS(TShapeNode, "Test.Xml.TShapeNode", TQx_XmlElement)

class TBoxNode : public TShapeNode {
public:
  using TShapeNode::TShapeNode;
  static TQx_XmlNodeClass Class();
};
QX_XML_NODE_CLASS(TBoxNode, "Test.Xml.TBoxNode", TShapeNode)

class TSceneRoot : public TQx_XmlElement {
public:
  using TQx_XmlElement::TQx_XmlElement;
  static TQx_XmlNodeClass Class();
};
QX_XML_NODE_CLASS(TSceneRoot, "Test.Xml.TSceneRoot", TQx_XmlElement)

// An attribute that parses its numbers while it is read.
class TNumbersAttribute : public TQx_XmlAttribute {
public:
  using TQx_XmlAttribute::TQx_XmlAttribute;
  static TQx_XmlNodeClass Class();
  void setRawValue(std::string pValue) override
  {
    numbers.clear();
    for (size_t i = 0; i < pValue.size();) {
      const size_t end = std::min(pValue.find(' ', i), pValue.size());
      if (end > i)
        numbers.push_back(StrToFloat(std::string_view(pValue).substr(i, end - i)));
      i = end + 1;
    }
    TQx_XmlAttribute::setRawValue(std::move(pValue));
  }
  std::vector<double> numbers;
};
QX_XML_NODE_CLASS(TNumbersAttribute, "Test.Xml.TNumbersAttribute", TQx_XmlAttribute)

// A derived document mapping tag names to its own node classes, as a model reader does.
class TSceneDocument : public TQx_XmlDocument {
public:
  TSceneDocument()
  {
    setOnCreateNode([this](TQx_XmlDocument* sender, TQx_StreamReader* stream, TQx_XmlNode* current,
                           const std::string& ns, const std::string& name, TQx_XmlNodeKind kind,
                           std::unique_ptr<TQx_XmlNode>& node) {
      calls.push_back(name);
      EXPECT_EQ(sender, this);
      if (kind == qxDocument) {
        node = TSceneRoot::Class()->New(this, current, ns, name);
        node->setKind(kind); // a hook's node keeps the kind the hook gives it
      }
      else if (kind == qxDefault && name == "Box")
        node = TBoxNode::Class()->New(this, current, ns, name);
      else if (kind == qxDefault && name == "Shape")
        node = TShapeNode::Class()->New(this, current, ns, name);
      else if (kind == qxAttribute && name == "size") {
        node = TNumbersAttribute::Class()->New(this, current, ns, name);
        parseAttributeValue(*stream, node.get());
      }
    });
  }
  std::vector<std::string> calls;
};

} // namespace

TEST(XmlParser, NodeCreationHookSuppliesItsOwnClasses)
{
  TSceneDocument doc;
  doc.loadFromString("<Scene><Shape><Box size=\"1 2.5 3\" name=\"b\"/></Shape><!--c--></Scene>");
  ASSERT_NE(doc.root(), nullptr);
  EXPECT_TRUE(TSceneRoot::Class()->IsInstance(doc.root()));
  EXPECT_EQ(doc.root()->kind(), qxDocument);
  EXPECT_EQ(doc.calls, (std::vector<std::string>{"xml", "Scene", "Shape", "Box", "size", "name", "COMMENT"}));

  TQx_XmlElement* scene = doc.documentElement();
  TQx_XmlElement* shape = scene->find(TShapeNode::Class());
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->name(), "Shape");
  TQx_XmlElement* box = shape->find(TBoxNode::Class());
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(TShapeNode::Class()->IsInstance(box));
  EXPECT_EQ(box->searchUpwardsForNode(TShapeNode::Class()), shape);
  EXPECT_EQ(box->searchUpwardsForNode(TSceneRoot::Class()), doc.root());

  auto* size = dynamic_cast<TNumbersAttribute*>(box->findAttribute("size"));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->numbers, (std::vector<double>{1, 2.5, 3}));
  EXPECT_EQ(box->getAttributeRaw("name"), "b");
  EXPECT_FALSE(TNumbersAttribute::Class()->IsInstance(box->findAttribute("name")));
}

TEST(XmlParser, HookErrorsEndTheLoadWithoutLeaks)
{
  TQx_XmlDocument doc;
  doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&,
                         const std::string& name, TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {
    if (name == "bad")
      throw EConvertError("unknown node bad");
  });
  EXPECT_THROW(doc.loadFromString("<?xml?><r><a/><bad/></r>"), EConvertError);
  EXPECT_EQ(doc.root(), nullptr);
}

TEST(XmlParser, ReferencesToCharactersXmlCannotCarryStayAsWritten)
{
  // U+FFFF decoded would be taken for the end of the text when the saved document is read again.
  for (const char* reference : {"&#xFFFF;", "&#65535;", "&#xFFFE;", "&#0;", "&#xD800;"}) {
    SCOPED_TRACE(reference);
    TQx_XmlDocument doc;
    doc.loadFromString(std::string("<r a=\"") + reference + "\">x" + reference + "y<c/></r>");
    EXPECT_EQ(doc.documentElement()->getAttributeRaw("a"), reference);
    EXPECT_EQ(doc.documentElement()->getRawValue(), std::string("x") + reference + "y");
    TQx_XmlDocument again;
    again.loadFromString(doc.saveToString(false));
    EXPECT_EQ(again.saveToString(false), doc.saveToString(false));
    EXPECT_NE(again.documentElement()->find("c"), nullptr);
  }
}
