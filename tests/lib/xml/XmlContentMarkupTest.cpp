// Comments, CDATA sections and processing instructions inside element content: the nodes they
// become, where they stand among the children, what they do to the element's text and to the node
// count, and the errors of those that never end. The one-pass reading (no hook) and the
// character-wise reading (with a hook that makes nothing) must agree on every case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/xml/Quelmar.Xml.Document.h"

namespace {

// The tree as one line: an element is its name, its text in quotes when it has one, its children in
// brackets; a comment is c"text", a CDATA section d"text", an instruction ?target"text", the
// declaration's root xml. An open node is marked with "!". The node count follows the tree.
void dumpNode(const TQx_XmlElement& e, std::string& out)
{
  switch (e.kind()) {
  case qxComment:
    out += "c";
    break;
  case qxData:
    out += "d";
    break;
  case qxStylesheet:
    out += "?" + e.name();
    break;
  case qxDocType:
    out += "t";
    break;
  default:
    out += e.getQualifiedName();
    break;
  }
  if (!e.closed() && e.kind() != qxDocument)
    out += "!";
  if (!e.rawText().empty() || e.kind() == qxComment || e.kind() == qxData || e.kind() == qxStylesheet)
    out += "\"" + std::string(e.rawText()) + "\"";
  if (e.nodes() && e.nodes()->Count() > 0) {
    out += "[";
    for (int32_t i = 0; i < e.nodes()->Count(); ++i) {
      const TQx_XmlElement* item = e.nodes()->Items(i);
      if (i > 0)
        out += " ";
      if (item->parent() != &e)
        out += "(wrong parent)";
      dumpNode(*item, out);
    }
    out += "]";
  }
}

// The tree and node count a load makes, or its error message (with the position).
std::string outcome(const std::string& text, bool characterWise)
{
  TQx_XmlDocument doc;
  doc.setFilename("f.xml");
  if (characterWise)
    doc.setOnCreateNode([](TQx_XmlDocument*, TQx_StreamReader*, TQx_XmlNode*, const std::string&, const std::string&,
                           TQx_XmlNodeKind, std::unique_ptr<TQx_XmlNode>&) {});
  try {
    doc.loadFromString(text);
  } catch (const EQx_XmlParseError& e) {
    return "error: " + e.Message();
  }
  std::string out;
  if (const TQx_XmlElement* root = doc.rootElement())
    dumpNode(*root, out);
  return out + " #" + std::to_string(doc.node_count());
}

void expectOutcome(const std::string& text, const std::string& expected)
{
  SCOPED_TRACE(text.substr(0, 120));
  EXPECT_EQ(outcome(text, false), expected);
  EXPECT_EQ(outcome(text, true), expected);
}

// A text of Latin-1 characters as UTF-16 (little endian, with its byte-order mark).
std::string utf16(std::string_view pLatin1)
{
  std::string bytes = "\xFF\xFE";
  for (char c : pLatin1) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

std::string errorAt(const std::string& message, size_t position)
{
  return "error: " + message + " [\"f.xml\" at " + std::to_string(position) + "]";
}

} // namespace

TEST(XmlContentMarkup, EachConstructAsItStands)
{
  struct TCase {
    std::string text;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      // Comments: the text between the markers as written, "--" inside included.
      {"<r><!----></r>", "xml[r[c\"\"]] #3"},
      {"<r><!-- a -- b --></r>", "xml[r[c\" a -- b \"]] #3"},
      {"<r><!-----></r>", "xml[r[c\"-\"]] #3"},
      {"<r><!-->--></r>", "xml[r[c\">\"]] #3"},
      {"<r><!--->--></r>", "xml[r[c\"->\"]] #3"},
      {"<r><!-- <a> & &amp; ]]> ?> --></r>", "xml[r[c\" <a> & &amp; ]]> ?> \"]] #3"},
      {"<r><!--\xF0\x9F\x98\x80\xEF\xBF\xBF--></r>", "xml[r[c\"\xF0\x9F\x98\x80\xEF\xBF\xBF\"]] #3"},
      {std::string("<r><!--a\0b--></r>", 17), std::string("xml[r[c\"a\0b\"]] #3", 17)},
      // CDATA sections: a node of their own, apart from the element's text; up to the first "]]>".
      {"<r><![CDATA[]]></r>", "xml[r[d\"\"]] #3"},
      {"<r><![CDATA[a]]b]>c]]]></r>", "xml[r[d\"a]]b]>c]\"]] #3"},
      {"<r><![CDATA[]]]]></r>", "xml[r[d\"]]\"]] #3"},
      {"<r><![CDATA[]>]]></r>", "xml[r[d\"]>\"]] #3"},
      {"<r><![CDATA[<a>&amp;<!-- -->]]></r>", "xml[r[d\"<a>&amp;<!-- -->\"]] #3"},
      {"<r>a <![CDATA[ b ]]> c</r>", "xml[r\"ac\"[d\" b \"]] #3"},
      // Instructions: named after their target, the text from behind the blanks that follow it.
      {"<r><?pi?></r>", "xml[r[?pi\"\"]] #3"},
      {"<r><?pi data?></r>", "xml[r[?pi\"data\"]] #3"},
      {"<r><?pi \t\r\n data ?></r>", "xml[r[?pi\"data \"]] #3"},
      {"<r><?pi ?></r>", "xml[r[?pi\"\"]] #3"},
      {"<r><?pi a>b?c?></r>", "xml[r[?pi\"a>b?c\"]] #3"},
      {"<r><?pi!x?></r>", "xml[r[?pi\"!x\"]] #3"},
      {"<r><?pi?>?></r>", "xml[r\"?>\"[?pi\"\"]] #3"},
      {"<r><?a-b.c_1 x?></r>", "xml[r[?a-b.c_1\"x\"]] #3"},
      {"<r><?XML x?></r>", "xml[r[?XML\"x\"]] #3"},
      {"<r><?xml-stylesheet href=\"s.xsl\"?></r>", "xml[r[?xml-stylesheet\"href=\"s.xsl\"\"]] #3"},
      {"<r><?r?></r>", "xml[r[?r\"\"]] #3"},
      // Spellings the reader allows although they are unusual.
      {"<r><? pi x?></r>", "xml[r[?pi\"x\"]] #3"},
      {"<r><![ CDATA[x]]></r>", "xml[r[d\"x\"]] #3"},
      // Among text and children, adjacent, nested, and at the top level around the element.
      {"<r>a<!--1-->b<![CDATA[2]]>c<?p 3?>d</r>", "xml[r\"abcd\"[c\"1\" d\"2\" ?p\"3\"]] #5"},
      {"<r><a/><!--1--><b/><![CDATA[2]]><c/><?p 3?><d/></r>",
       "xml[r[a c\"1\" b d\"2\" c ?p\"3\" d]] #9"},
      {"<r><!--a--><![CDATA[b]]><?c d?><!--e--><![CDATA[]]><?f?></r>",
       "xml[r[c\"a\" d\"b\" ?c\"d\" c\"e\" d\"\" ?f\"\"]] #8"},
      {"<r><a><!--x--><b><![CDATA[y]]></b>t<?p?></a></r>", "xml[r[a\"t\"[c\"x\" b[d\"y\"] ?p\"\"]]] #9"},
      {"<r>text<!--x--></r>", "xml[r\"text\"[c\"x\"]] #3"},
      {"<?xml version=\"1.0\"?>\n<!-- before -->\n<?pi x?>\n<r/>\n<!-- after --><?q?><![CDATA[z]]>",
       "xml[c\" before \" ?pi\"x\" r c\" after \" ?q\"\" d\"z\"] #7"},
      {"<r/><!--after-->", "xml[r c\"after\"] #2"},
      {"<p:r xmlns:p=\"u\"><!--x--></p:r>", "xml[p:r[c\"x\"]] #3"},
      // Read from the decoded text, whatever the file's encoding.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><!--\xE4--><![CDATA[\xFC]]><?p \xE9?></r>",
       "xml[r[c\"\xC3\xA4\" d\"\xC3\xBC\" ?p\"\xC3\xA9\"]] #6"},
      {utf16("<r><!--\xE4--><?p x?></r>"),
       "xml[r[c\"\xC3\xA4\" ?p\"x\"]] #4"},
      // Errors: unterminated constructs, the terminator cut off at the text's end, and the
      // spellings the reader refuses.
      {"<r><!-- x</r>", errorAt("invalid character found - \"-\" expected", 14)},
      {"<r><!-- x -", errorAt("invalid character found - \"-\" expected", 12)},
      {"<r><!-- x --", errorAt("invalid character found - \"-\" expected", 13)},
      {"<r><!--->", errorAt("invalid character found - \"-\" expected", 10)},
      {"<r><!-->", errorAt("invalid character found - \"-\" expected", 9)},
      {"<r><![CDATA[x</r>", errorAt("invalid character found - \"]\" expected", 18)},
      {"<r><![CDATA[x]", errorAt("invalid character found - \"]\" expected", 15)},
      {"<r><![CDATA[x]]", errorAt("invalid character found - \"]\" expected", 16)},
      {"<r><![CDATA[]>", errorAt("invalid character found - \"]\" expected", 15)},
      {"<r><?pi x</r>", errorAt("invalid character found - \"?\" expected", 14)},
      {"<r><?pi x?", errorAt("invalid character found - \"?\" expected", 11)},
      {"<r><?pi>", errorAt("invalid character found - \"?\" expected", 9)},
      {"<r><?pi", errorAt("invalid character found - \"?\" expected", 8)},
      {"<r><?pi:x?></r>", errorAt("namespace declaration not allowed for xml core node", 7)},
      {"<r><?xml?></r>", errorAt("xml header already exist", 8)},
      {"<r><?xml x?></r>", errorAt("xml header already exist", 8)},
      {"<r><?\xC3\xA4?></r>", errorAt("invalid character for token", 6)},
      {"<r><?</r>", errorAt("invalid character for token", 6)},
      {"<r><!- x --></r>", errorAt("\"<!--\" expected for valid comment, but \"<!-\" found", 7)},
      {"<r><![cdata[x]]></r>", errorAt("invalid character - \"CDATA[\" expected behind \"<![\"", 12)},
      {"<r><![CDATA x]]></r>", errorAt("invalid character - \"[\" expected behind \"<![CDATA\"", 12)},
      // A position behind the constructs counts what they held in UTF-16 units.
      {"<r><!--ab--><![CDATA[\xF0\x9F\x98\x80]]><?p \xC3\xA4?></x>",
       errorAt("failed to close tag \"r\" - closing tag \"x\" found instead", 36)},
      {"<r><!--ab-->\xC3\xA4<?p?>x>", errorAt("tag \"r\" not closed", 21)},
  };
  for (const TCase& c : cases)
    expectOutcome(c.text, c.expected);
}

TEST(XmlContentMarkup, EveryLengthAndPlaceAroundTheSearchBlocks)
{
  // The terminators are searched sixteen places a step: constructs of every length around that
  // block, in every place an element's content offers, the last one ending the text itself.
  struct TKind {
    const char* open;
    const char* close;
    const char* filler; // repeated to the length wanted; never forms the terminator
    std::string node;   // the node's form in the dump before its quoted text
  };
  const TKind kinds[] = {
      {"<!--", "-->", "a->-b>c-", "c"},
      {"<![CDATA[", "]]>", "]>a]b>c", "d"},
      {"<?pi ", "?>", "?a>?b", "?pi"},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n)
    lengths.push_back(n);
  for (size_t n : {63, 64, 65, 1023, 1024, 1025, 5000})
    lengths.push_back(n);
  for (const TKind& kind : kinds) {
    for (size_t length : lengths) {
      std::string body;
      for (size_t i = 0; body.size() < length; ++i)
        body += kind.filler[i % std::strlen(kind.filler)];
      // An instruction's text begins behind the blanks after its target: none to strip here.
      if (kind.node == "c" && !body.empty() && body.back() == '-')
        body.back() = 'x'; // "-" + "-->" would end the comment one place early
      if (kind.node == "d" && !body.empty() && body.back() == ']')
        body.back() = 'x';
      if (kind.node == "?pi" && !body.empty() && body.back() == '?')
        body.back() = 'x';
      const std::string markup = std::string(kind.open) + body + kind.close;
      const std::string node = kind.node + "\"" + body + "\"";
      SCOPED_TRACE(markup.substr(0, 60) + " (" + std::to_string(length) + ")");
      expectOutcome("<r>" + markup + "</r>", "xml[r[" + node + "]] #3");
      expectOutcome("<r>a" + markup + "b</r>", "xml[r\"ab\"[" + node + "]] #3");
      expectOutcome("<r><a/>" + markup + "<b/></r>", "xml[r[a " + node + " b]] #5");
      expectOutcome("<r><a>t" + markup + "</a></r>", "xml[r[a\"t\"[" + node + "]]] #5");
      expectOutcome("<r>" + markup + markup + "</r>", "xml[r[" + node + " " + node + "]] #4");
      expectOutcome("<r/>" + markup, "xml[r " + node + "] #2");
      // Never closed, or the terminator cut off by the text's end: the error stands one place behind
      // the text's end.
      const std::string open = "<r>" + std::string(kind.open) + body;
      const std::string close = kind.close;
      const std::string message = "invalid character found - \"" + close.substr(0, 1) + "\" expected";
      for (size_t cut = 0; cut < close.size(); ++cut) {
        const std::string text = open + close.substr(0, cut);
        expectOutcome(text, errorAt(message, text.size() + 1));
      }
    }
  }
}

TEST(XmlContentMarkup, NodesAroundTheDocumentElementAreWrittenBackAsRead)
{
  // Comments, DOCTYPEs and instructions before and after the document element keep their places
  // and their texts, with a declaration or without one (the text then gains the declaration the
  // writer gives every document). An xml-stylesheet instruction is an instruction like any other,
  // wherever it stands: its pseudo-attributes stay its text, as written.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
  const struct {
    std::string text;
    std::string tree;
    std::string saved; // compact; beautified, every construct on a line of its own
  } cases[] = {
      {"<!-- c --><r/>", "xml[c\" c \" r] #2", declaration + "<!-- c --><r />"},
      {"<!DOCTYPE r [<!ENTITY e \"x>\">]>\r\n<!-- c --><r/>", "xml[t\" r [<!ENTITY e \"x>\">]\" c\" c \" r] #3",
       declaration + "<!DOCTYPE r [<!ENTITY e \"x>\">]><!-- c --><r />"},
      {"<r/><!-- after --><?pi x?>", "xml[r c\" after \" ?pi\"x\"] #3", declaration + "<r /><!-- after --><?pi x?>"},
      {"<?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?><r/>", "xml[?xml-stylesheet\"href=\"a.xsl\" type=\"text/xsl\"\" r] #2",
       declaration + "<?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?><r />"},
      {"<!-- c --><?xml-stylesheet href=\"a.xsl\"?><r/>", "xml[c\" c \" ?xml-stylesheet\"href=\"a.xsl\"\" r] #3",
       declaration + "<!-- c --><?xml-stylesheet href=\"a.xsl\"?><r />"},
      // Pseudo-attributes repeated, without a value, with references, or no attributes at all.
      {"<?xml-stylesheet href=\"a\" href='b' alternate &#65;?><r/>",
       "xml[?xml-stylesheet\"href=\"a\" href='b' alternate &#65;\" r] #2",
       declaration + "<?xml-stylesheet href=\"a\" href='b' alternate &#65;?><r />"},
      {"<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"s.css\"?><!--x--><r/><?xml-stylesheet b?>",
       "xml[?xml-stylesheet\"type=\"text/css\" href=\"s.css\"\" c\"x\" r ?xml-stylesheet\"b\"] #5",
       declaration + "<?xml-stylesheet type=\"text/css\" href=\"s.css\"?><!--x--><r /><?xml-stylesheet b?>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    expectOutcome(c.text, c.tree);
    TQx_XmlDocument doc;
    doc.loadFromString(c.text);
    const std::string saved = doc.saveToString(false);
    EXPECT_EQ(saved, c.saved);
    for (const bool beautified : {false, true}) {
      TQx_XmlDocument again;
      again.loadFromString(doc.saveToString(beautified));
      EXPECT_EQ(again.saveToString(false), saved);
    }
  }
}
