// The writer: the exact text of both forms, escaping, the declaration's defaults, and what a save
// does to its target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/TestSupport.h"
#include "XmlTestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Exceptions.h"

namespace {

// The tree a gameplay file is made of: declaration root, document element with attributes, a
// child with text, an empty child, a CDATA section and a comment.
struct TDialogTree {
  // The document takes ownership of the root through setRoot, so root is a borrowed pointer that
  // must not outlive doc or be deleted here.
  TQx_XmlDocument doc;
  TQx_XmlElement* root;
  TQx_XmlElement* dialog;
  TDialogTree()
  {
    root = xmltest::makeDeclarationRoot(doc);
    // Create hangs the new node on its parent. The golden texts below list the children in the
    // order of these calls, so moving one changes the expected output.
    dialog = TQx_XmlElement::Create(&doc, root, "", "dialog");
    dialog->addAttribute("id", 5);
    dialog->addAttribute("scale", 0.5);
    TQx_XmlElement::Create(&doc, dialog, "", "item")->setRawValue("Hello");
    TQx_XmlElement* nested = TQx_XmlElement::Create(&doc, dialog, "", "group");
    TQx_XmlElement::Create(&doc, nested, "", "empty");
    // A node starts as a plain element and gets its kind afterwards. The CDATA section has an
    // empty name and the comment below is named "COMMENT"; the golden texts show neither.
    TQx_XmlElement* data = TQx_XmlElement::Create(&doc, dialog, "", "");
    data->setKind(qxData);
    data->setRawValue("x < y");
    TQx_XmlElement* note = TQx_XmlElement::Create(&doc, dialog, "", "COMMENT");
    note->setKind(qxComment);
    note->setRawValue(" note ");
  }
};

bool xmllintAccepts(const std::string& path)
{
  // The exit status alone decides. A machine without xmllint also gives a non-zero status, so the
  // tests that call this fail there instead of being skipped.
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

std::string fileText(const std::string& path)
{
  // Binary mode keeps the writer's \r\n as it is on disk. A missing file and an empty one both
  // come back as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

} // namespace

TEST(XmlWriter, BeautifiedGoldenText)
{
  TDialogTree t;
  // The declaration root adds no depth: dialog starts at column zero, its children get one tab and
  // the grandchild two. An element with text and no children, such as item, stays on one line,
  // while group puts its end tag on a line of its own.
  EXPECT_EQ(t.doc.saveToString(true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                      "<dialog id=\"5\" scale=\"0.5\">\r\n"
                                      "\t<item>Hello</item>\r\n"
                                      "\t<group>\r\n"
                                      "\t\t<empty />\r\n"
                                      "\t</group>\r\n"
                                      "\t<![CDATA[x < y]]>\r\n"
                                      "\t<!-- note -->\r\n"
                                      "</dialog>\r\n");
}

TEST(XmlWriter, CompactGoldenText)
{
  TDialogTree t;
  // The same tree without the line breaks and tabs; the blank in "<empty />" stays, since it
  // belongs to the tag and not to the layout.
  EXPECT_EQ(t.doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                                       "<dialog id=\"5\" scale=\"0.5\"><item>Hello</item><group><empty /></group>"
                                       "<![CDATA[x < y]]><!-- note --></dialog>");
}

TEST(XmlWriter, DeclarationDefaultsAndOrder)
{
  TQx_XmlDocument doc;
  TQx_XmlElement* root = xmltest::makeDeclarationRoot(doc);
  // Encoding is added before version on purpose: the declaration has its fixed order of version,
  // encoding, standalone. Given values replace the defaults, the absent standalone gets "yes", and
  // a name outside these three is left out.
  root->addAttribute("encoding", "utf-8");
  root->addAttribute("version", "1.1");
  root->addAttribute("other", "dropped");
  EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\"?>");
  // The same node and attributes under another kind: now they appear in the order they were added,
  // "other" included, and no default is filled in.
  root->setKind(qxStylesheet);
  root->setName("xml-stylesheet");
  EXPECT_EQ(doc.saveToString(false), "<?xml-stylesheet encoding=\"utf-8\" version=\"1.1\" other=\"dropped\"?>");
}

TEST(XmlWriter, EmptyCommentAndNamespaceDeclarations)
{
  TQx_XmlDocument doc;
  // The bare declaration carries no attributes, so the three in the expected text come from the
  // writer's defaults.
  doc.loadFromString("<?xml?><p:r xmlns:p=\"urn:p\" p:a=\"1\"><!----><![CDATA[d]]><p:c/></p:r>");
  const std::string text = doc.saveToString(false);
  // The parser names comments "COMMENT" and CDATA sections "CDATA"; neither name is written.
  EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                  "<p:r xmlns:p=\"urn:p\" p:a=\"1\"><!----><![CDATA[d]]><p:c /></p:r>");
  TQx_XmlDocument again;
  // Loading the output and saving it again must give the same text, which shows that the first
  // save lost nothing the reader would notice.
  again.loadFromString(text);
  EXPECT_EQ(again.saveToString(false), text);
}

TEST(XmlWriter, SpecialCharactersRoundTrip)
{
  // The raw value holds "&amp;" and "&#65;" as literal characters. The writer has to escape their
  // ampersands too, giving "&amp;amp;" for the first; left alone, they would come back as "&" and
  // "A".
  const std::string attributeText = "a & b < c > d \" e ' f &amp; &#65;";
  const std::string elementText = "1 < 2 && 3 > \"2\" 'x' &lt;";
  const std::string cdataText = "keep ]]> split <&>";
  TQx_XmlDocument doc;
  TQx_XmlElement* r = TQx_XmlElement::Create(&doc, xmltest::makeDeclarationRoot(doc), "", "r");
  r->setAttributeRaw("a", attributeText);
  TQx_XmlElement* t = TQx_XmlElement::Create(&doc, r, "", "t");
  t->setRawValue(elementText);
  TQx_XmlElement* d = TQx_XmlElement::Create(&doc, r, "", "");
  d->setKind(qxData);
  d->setRawValue(cdataText);

  qvtest::TempDir dir;
  const std::string path = dir.file("round.xml");
  doc.saveToFile(path);
  EXPECT_TRUE(xmllintAccepts(path)) << fileText(path);

  TQx_XmlDocument back;
  back.loadFromFile(path);
  TQx_XmlElement* r2 = back.documentElement();
  EXPECT_EQ(r2->getAttributeRaw("a"), attributeText);
  EXPECT_EQ(r2->find("t")->getRawValue(), elementText);
  // A CDATA section cannot hold "]]>": it comes back as two sections that join to the text.
  ASSERT_EQ(r2->nodes()->Count(), 3);
  // Child 0 is t, so the two halves are children 1 and 2. Just their joined text is compared,
  // which leaves the writer free to choose where it splits "]]>".
  EXPECT_EQ(r2->nodes()->Items(1)->getRawValue() + r2->nodes()->Items(2)->getRawValue(), cdataText);
}

TEST(XmlWriter, EscapesAtEveryOffsetOfTheScan)
{
  // Values are scanned sixteen bytes at a time; a special character in every lane and behind the
  // last whole block must be escaped, and nothing else touched.
  struct TCase {
    // The two expected forms differ by place: ">" is escaped in text but not in an attribute, the
    // double quote the other way round because it delimits attribute values, and the apostrophe in
    // neither.
    char c;
    std::string inText;
    std::string inAttribute;
  };
  const TCase cases[] = {{'&', "&amp;", "&amp;"}, {'<', "&lt;", "&lt;"}, {'>', "&gt;", ">"},
                         {'"', "\"", "&quot;"}, {'\'', "'", "'"}};
  for (const TCase& c : cases)
    for (size_t offset = 0; offset < 40; ++offset) {
      // Offsets 0 to 15 put the character in each lane of the first block and 16 to 31 in the
      // second. From 32 on the attribute value is 37 to 44 bytes long, so the character falls in
      // the rest behind two whole blocks.
      const std::string head(offset, 'x');
      // The last two bytes are one UTF-8 letter with the high bit set in both; they must pass
      // through unescaped.
      const std::string tail = "yz\xC3\xA4";
      TQx_XmlDocument doc;
      TQx_XmlElement* r = TQx_XmlElement::Create(&doc, xmltest::makeDeclarationRoot(doc), "", "r");
      r->setAttributeRaw("a", head + c.c + tail);
      // The second special character ends the value, so the scan must carry on correctly after an
      // escape and must not miss the last byte.
      r->setRawValue(head + c.c + tail + c.c);
      EXPECT_EQ(doc.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r a=\"" + head +
                                             c.inAttribute + tail + "\">" + head + c.inText + tail + c.inText + "</r>")
          << c.c << " at " << offset;
    }
}

TEST(XmlWriter, LargeDocumentRoundTripsExactly)
{
  // Over two megabytes (four as UTF-16), so that the reader's text takes the large-block path and the writer's
  // reserved room is what it appends into.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><list>";
  // 9u << 18 is 2359296 bytes; the loop ends with the first entry that reaches it.
  for (int i = 0; text.size() < (9u << 18); ++i) {
    text += "<p id=\"" + std::to_string(i) + "\" v=\"";
    // k % 50 is 3 at 3, 53, 103 and 153, so an attribute gets four escaped ampersands and four
    // euro signs, which take three bytes in UTF-8 but one unit in UTF-16.
    for (int k = 0; k < 200; ++k)
      text += std::to_string((i * 7919 + k) % 1000) + (k % 50 == 3 ? " &amp; \xE2\x82\xAC " : " ");
    text += "\">t&lt;" + std::to_string(i) + "</p>";
  }
  text += "</list>";
  TQx_XmlDocument doc;
  doc.loadFromString(text);
  // The input is built in exactly the form a compact save has, which is why it can serve as the
  // expected text. The attribute values end in a blank, and that has to survive as well.
  EXPECT_EQ(doc.saveToString(false), text);
}

TEST(XmlWriter, GoldenTreeIsWellFormedForAnIndependentParser)
{
  TDialogTree t;
  qvtest::TempDir dir;
  for (bool beautify : {true, false}) {
    const std::string path = dir.file(beautify ? "pretty.xml" : "compact.xml");
    t.doc.saveToFile(path, beautify);
    EXPECT_TRUE(xmllintAccepts(path)) << fileText(path);
  }
}

TEST(XmlWriter, NoByteOrderMarkAndUtf8Text)
{
  TQx_XmlDocument doc;
  // The input starts with a byte order mark and has no declaration; the mark must not be carried
  // into the saved bytes.
  doc.loadFromString("\xEF\xBB\xBF<r a=\"\xC3\xA4\"/>");
  const TBytes bytes = doc.saveToBytes(false);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], '<');
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("a=\"\xC3\xA4\""), std::string::npos);
}

TEST(XmlWriter, SavingCutsALongerStream)
{
  TDialogTree t;
  TMemoryStream stream;
  // The old content is far longer than the XML and leaves the position at 5000. The save has to
  // start at the beginning and cut the rest, or a tail of x would follow the document element.
  const std::string old(5000, 'x');
  stream.WriteBuffer(old.data(), static_cast<int64_t>(old.size()));
  t.doc.saveToStream(stream, true);
  const std::string expected = t.doc.saveToString(true);
  EXPECT_EQ(stream.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size())), expected);
}

TEST(XmlWriter, NothingWithoutRoot)
{
  TQx_XmlDocument doc;
  TMemoryStream stream;
  stream.WriteBuffer(std::string_view("keep"));
  // With no root a stream keeps both its content and its position, unlike the file below, which is
  // emptied.
  doc.saveToStream(stream, true);
  EXPECT_EQ(stream.Size(), 4);
  EXPECT_EQ(stream.Position(), 4);

  qvtest::TempDir dir;
  const std::string path = dir.file("empty.xml");
  {
    // The inner scope closes the file, so the old content is on disk before the save opens the
    // same path.
    TFileStream f(path, fmCreate);
    f.WriteBuffer(std::string_view("old content"));
  }
  doc.saveToFile(path);
  EXPECT_EQ(fileText(path), "");
  EXPECT_EQ(doc.filename(), path);
}

TEST(XmlWriter, InvalidNodeKindLeavesTheTargetUntouched)
{
  // An attribute kind has no form in a child list.
  TQx_XmlDocument doc;
  doc.loadFromString("<?xml?><r/>");
  // The node is created as an ordinary child and then given a kind the writer cannot place there,
  // so the error arises during the save and not while the tree is built.
  TQx_XmlElement::Create(&doc, doc.documentElement(), "", "a")->setKind(qxAttribute);
  TMemoryStream stream;
  stream.WriteBuffer(std::string_view("keep"));
  try {
    doc.saveToStream(stream, true);
    // FAIL() returns from the test instead of throwing, so the handler below does not catch it.
    FAIL() << "no error";
  } catch (const EQx_XmlStoringError& e) {
    // The quotes hold the target's name, which a stream does not have; the file case below shows
    // the path in the same place.
    EXPECT_EQ(e.Message(), "invalid node kind [\"\" at 0]");
  }
  EXPECT_EQ(stream.Size(), 4);

  qvtest::TempDir dir;
  const std::string path = dir.file("kept.xml");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(std::string_view("old content"));
  }
  try {
    // The old content survives only if the error is raised before the file is opened for writing,
    // since creating it would already empty it.
    doc.saveToFile(path);
    FAIL() << "no error";
  } catch (const EQx_XmlStoringError& e) {
    EXPECT_EQ(e.Message(), "invalid node kind [\"" + path + "\" at 0]");
  }
  EXPECT_EQ(fileText(path), "old content");
}

TEST(XmlWriter, EveryKindTheReaderLoadsIsWritten)
{
  // A DOCTYPE as written, processing instructions with their text, white space at the ends of an
  // element's text as character references, and the encoding the text is actually written in.
  TQx_XmlDocument doc;
  // \xE9 is one byte in the declared ISO-8859-1 and comes out as the two bytes C3 A9. The
  // declaration must therefore say UTF-8 and not repeat the loaded encoding.
  doc.loadFromString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE r [<!ENTITY e \"x\">]>"
                     "<?pi data?><r>&#32;t\xE9&#9;<?q?></r>");
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!DOCTYPE r [<!ENTITY e \"x\">]>"
            "<?pi data?><r>&#32;t\xC3\xA9&#9;<?q?></r>");
  // Because r has a child, a line break and a tab follow its text directly. Written as a
  // reference, the text's own trailing tab stays distinct from that layout.
  EXPECT_EQ(doc.saveToString(true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<!DOCTYPE r [<!ENTITY e \"x\">]>\r\n"
            "<?pi data?>\r\n<r>&#32;t\xC3\xA9&#9;\r\n\t<?q?>\r\n</r>\r\n");

  // Made in code: a DOCTYPE text without its leading blank, text that is all white space.
  TQx_XmlDocument made;
  TQx_XmlElement* root = xmltest::makeDeclarationRoot(made);
  TQx_XmlElement* type = TQx_XmlElement::Create(&made, root, "", "DOCTYPE");
  type->setKind(qxDocType);
  type->setRawValue("html");
  // All three characters become references. A plain carriage return would not survive in any case,
  // as XML parsers turn \r\n into \n.
  TQx_XmlElement::Create(&made, root, "", "html")->setRawValue(" \r\n");
  EXPECT_EQ(made.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!DOCTYPE html>"
                                      "<html>&#32;&#13;&#10;</html>");
  TQx_XmlDocument back;
  // The reload uses the beautified form, so that white space added for layout would show up if it
  // got into the value.
  back.loadFromString(made.saveToString(true));
  EXPECT_EQ(back.documentElement()->getRawValue(), " \r\n");
}

TEST(XmlWriter, ElementWithAnEmptiedChildList)
{
  // A child list that exists but is empty still puts the end tag on its own line.
  TQx_XmlDocument doc;
  TQx_XmlElement* r = TQx_XmlElement::Create(&doc, xmltest::makeDeclarationRoot(doc), "", "r");
  r->setRawValue("text");
  // Adding a child and removing it again is what leaves a list that exists but holds nothing.
  r->remove(TQx_XmlElement::Create(&doc, r, "", "gone"));
  const std::string text = doc.saveToString(true);
  EXPECT_EQ(text.substr(text.find("<r>")), "<r>text\r\n</r>\r\n");
  // After clear() the text is still there but the end tag is back on the same line, so the emptied
  // list no longer counts.
  r->clear();
  const std::string cleared = doc.saveToString(true);
  EXPECT_EQ(cleared.substr(cleared.find("<r>")), "<r>text</r>\r\n");
}
