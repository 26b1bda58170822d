// The JSON and XML outline views.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/Quelmar.UI.JSONViewer.h"
#include "app/Quelmar.UI.XMLViewer.h"
#include "common/TestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Streams.h"

#include <rapidjson/document.h>

using namespace apptest;

namespace {

// Every case goes through one viewer twice, first as a string and then as a byte stream, so each
// display has to replace the rows of the one before it.
TEST(JSONViewerTest, OutlineTable)
{
  // Tree holds the expected rows from the top down, two more spaces for each level: "JSON" first,
  // the root value under it, its members under that.
  struct TCase {
    std::string Json;
    std::vector<std::string> Tree;
  };
  // A container shows its count in brackets and a scalar its type in parentheses, with the
  // member's name in front where it has one. Null is the odd one: its type reads "unknown".
  const std::vector<TCase> cases = {
      {R"({"a": 1, "b": [true, "x"], "c": null})",
       {"JSON", "  object[3]", "    a: 1 (number)", "    b: array[2]", "      true (bool)", "      x (string)",
        "    c: null (unknown)"}},
      {R"({"e": []})", {"JSON", "  object[1]", "    e: array[0]"}},
      // Numbers keep the text they were written with.
      {R"([1.50, -0, 2e3, 12345678901234567890])",
       {"JSON", "  array[4]", "    1.50 (number)", "    -0 (number)", "    2e3 (number)",
        "    12345678901234567890 (number)"}},
      {R"({"o": {"k": "v w"}, "n": false})",
       {"JSON", "  object[2]", "    o: object[1]", "      k: v w (string)", "    n: false (bool)"}},
      {"\"text\"", {"JSON", "  text (string)"}},
      // A byte-order mark is skipped; escapes are decoded.
      {"\xEF\xBB\xBF{\"q\":\"a\\\"b\\u00e4\"}", {"JSON", "  object[1]", "    q: a\"b\xC3\xA4 (string)"}},
  };
  TScriptedUI ui;
  TJSONViewerFrame viewer(ui, nullptr);
  for (const TCase& c : cases) {
    viewer.DisplayJSON(c.Json);
    EXPECT_EQ(Texts(viewer), c.Tree) << c.Json;
    // The iterator gives null past the last row, which ends the loop. Rows without children are
    // let through, as only a parent can be expanded.
    for (QTreeWidgetItemIterator it(&viewer); *it; ++it)
      EXPECT_TRUE((*it)->childCount() == 0 || (*it)->isExpanded());
    // The same from a byte stream and from a string stream.
    TBytesStream bytes(TBytes(c.Json.begin(), c.Json.end()));
    viewer.DisplayJSON(bytes);
    EXPECT_EQ(Texts(viewer), c.Tree) << c.Json;
  }
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(JSONViewerTest, MalformedEmptyOrTooDeepTextLeavesTheTreeEmptyAndSaysNothing)
{
  TScriptedUI ui;
  TJSONViewerFrame viewer(ui, nullptr);
  // 2000 arrays inside one another: well-formed JSON, refused for its depth alone.
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  // The braced list needs one element type, so the long string joins the literals as a const
  // char*; each turn then copies its text into a std::string.
  for (const std::string text : {"{\"a\": }", "[1, 2", "{} trailing", "", "nul", deep.c_str()}) {
    // Each turn starts from a filled tree. Otherwise the count of 0 below would also hold for a
    // viewer that ignored the bad text and kept its old rows.
    viewer.DisplayJSON("[1]");
    ASSERT_EQ(viewer.topLevelItemCount(), 1);
    TStringStream stream(text);
    viewer.DisplayJSON(stream);
    EXPECT_EQ(viewer.topLevelItemCount(), 0) << text.substr(0, 20);
    EXPECT_TRUE(viewer.Text().isEmpty());
  }
  EXPECT_TRUE(ui.Messages.empty());
}

TEST(JSONViewerTest, ParsedValuesAndTheTextProperty)
{
  TScriptedUI ui;
  TJSONViewerFrame viewer(ui, nullptr);
  TJSONDocument document;
  document.Parse(R"({"n": 0.5, "i": -3, "s": "t"})");
  viewer.DisplayJSON(&document);
  EXPECT_EQ(Texts(viewer), (std::vector<std::string>{"JSON", "  object[3]", "    n: 0.5 (number)", "    i: -3 (number)",
                                                     "    s: t (string)"}));
  // The text shown is the compact form; assigning it again shows the same tree.
  EXPECT_EQ(viewer.Text(), QStringList{R"({"n":0.5,"i":-3,"s":"t"})"});
  const std::vector<std::string> shown = Texts(viewer);
  // The lines make up one document together: "[", "  1" and "]" are no JSON by themselves, but
  // joined they give array[1].
  viewer.SetText({"[", "  1", "]"});
  EXPECT_EQ(Texts(viewer), (std::vector<std::string>{"JSON", "  array[1]", "    1 (number)"}));
  viewer.SetText(viewer.Text());
  EXPECT_EQ(Texts(viewer), (std::vector<std::string>{"JSON", "  array[1]", "    1 (number)"}));
  viewer.SetText({});
  EXPECT_EQ(viewer.topLevelItemCount(), 0);
  // The cast picks the overload for parsed values, since a bare nullptr could also stand for a
  // string. A null value is accepted and shows no rows.
  viewer.DisplayJSON(static_cast<const TJSONValue*>(nullptr));
  EXPECT_EQ(viewer.topLevelItemCount(), 0);
  EXPECT_FALSE(shown.empty());
}

// An element's value takes a row of its own one level below its name, even when empty: c sits at
// four spaces, so its empty value is a row of six. Attributes and the declaration get no row, and
// a prefix stays in the name.
TEST(XMLViewerTest, EveryElementShowsItsValueLineThenItsChildren)
{
  TScriptedUI ui;
  TXMLViewerFrame viewer(ui, nullptr);
  TStringStream stream("<?xml version=\"1.0\"?>\r\n<a x=\"1\">top<b>inner</b><c/><p:d xmlns:p=\"urn:p\"/></a>\r\n");
  viewer.DisplayXML(stream);
  EXPECT_EQ(Texts(viewer), (std::vector<std::string>{"XML", "  a", "    top", "    b", "      inner", "    c", "      ",
                                                     "    p:d", "      "}));
  // The text is cut at its CRLF line ends, and the one that closes it adds no empty third line.
  EXPECT_EQ(viewer.Text(),
            (QStringList{"<?xml version=\"1.0\"?>", "<a x=\"1\">top<b>inner</b><c/><p:d xmlns:p=\"urn:p\"/></a>"}));
  EXPECT_TRUE(ui.Messages.empty());
  // Text shows again through the property; an empty one clears the tree.
  const std::vector<std::string> shown = Texts(viewer);
  viewer.SetText(viewer.Text());
  EXPECT_EQ(Texts(viewer), shown);
  viewer.SetText({});
  EXPECT_EQ(viewer.topLevelItemCount(), 0);

  // A file, opened for reading only.
  qvtest::TempDir temp;
  WriteFile(temp.file("f.xml"), "<root><leaf>1</leaf></root>");
  // The string is a path here, while DisplayJSON takes a string as the JSON itself. The root has
  // no text of its own, so a row of four spaces stands before leaf.
  viewer.DisplayXML(temp.file("f.xml"));
  EXPECT_EQ(Texts(viewer), (std::vector<std::string>{"XML", "  root", "    ", "    leaf", "      1"}));
}

TEST(XMLViewerTest, MalformedXmlShowsTheParsersMessage)
{
  TScriptedUI ui;
  TXMLViewerFrame viewer(ui, nullptr);
  for (const std::string text : {"<a><b></a>", "<a x=1/>", "<?xml version=\"1.0\"/>"}) {
    // The expected wording comes from the parser itself, run on the same text, so only the
    // viewer's prefix is spelled out here.
    TQx_XmlDocument parser;
    const std::string message = qvtest::MessageOf<Exception>([&] { parser.loadFromString(text); });
    ASSERT_FALSE(message.empty()) << text;
    // The scripted UI outlives the turns and gathers their messages; cleared here, it must hold
    // exactly one after the display.
    ui.Messages.clear();
    TStringStream stream(text);
    viewer.DisplayXML(stream);
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Invalid XML data: " + message});
    EXPECT_EQ(viewer.topLevelItemCount(), 0) << text;
  }
  // An empty stream shows nothing and says nothing.
  ui.Messages.clear();
  TStringStream empty("");
  viewer.DisplayXML(empty);
  EXPECT_EQ(viewer.topLevelItemCount(), 0);
  EXPECT_TRUE(ui.Messages.empty());
}

} // namespace
