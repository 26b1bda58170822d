// The language code table and the language map's XML and JSON forms.
#include <gtest/gtest.h>

#include "GameplayTestSupport.h"
#include "lib/formats/Quelmar.JSON.h"
#include "lib/gameplay/Quelmar.Utils.Language.h"
#include "lib/xml/Quelmar.Xml.Document.h"

using namespace gametest;

namespace {

// Copies the pairs in the map's own order, so comparing two results checks the order of entries as
// well as their content.
std::vector<std::pair<std::string, std::string>> Entries(const TQuelmarLanguageMap& AMap)
{
  return {AMap.begin(), AMap.end()};
}

using TEntries = std::vector<std::pair<std::string, std::string>>;

} // namespace

// The lookup is case-sensitive and falls back to 0, so "de-DE" gives 0 and not 2. A result of 0
// therefore means either "en-us" or an unknown code. Ids outside 0 to 4 give "en-us" in the same
// way.
TEST(LanguageMap, CodeTable)
{
  const struct {
    const char* code;
    int32_t id;
  } rows[] = {{"en-us", 0}, {"en-uk", 1}, {"de-de", 2}, {"de-at", 3}, {"de-ch", 4},
              {"EN-US", 0}, {"de-DE", 0}, {"fr-fr", 0}, {"", 0}};
  for (const auto& row : rows)
    EXPECT_EQ(LanguageNameToId(row.code), row.id) << row.code;
  const struct {
    int32_t id;
    const char* code;
  } back[] = {{0, "en-us"}, {1, "en-uk"}, {2, "de-de"}, {3, "de-at"}, {4, "de-ch"}, {5, "en-us"}, {7, "en-us"},
              {-1, "en-us"}};
  for (const auto& row : back)
    EXPECT_EQ(LanguageIdToName(row.id), row.code) << row.id;
}

TEST(LanguageMap, ReadsListsOfLangElementsAndSingleElements)
{
  TQx_XmlDocument doc;
  TQuelmarLanguageMap map;
  // Present only to show that reading a list drops earlier entries.
  map.AddOrSetValue("xx", "old");
  // A list empties the map first; text in CDATA, or the element's own text without children; a
  // comment alone, a missing id and other element names add nothing.
  map.FromXml(ParseDocument(doc, "<name type=\"multilingual\">"
                                 "<lang id=\"de-de\">Hallo</lang>"
                                 "<lang id=\"en-us\"><![CDATA[Hello <b> & \"you\"]]></lang>"
                                 "<lang id=\"de-at\"><!-- nothing --></lang>"
                                 "<lang>no id</lang>"
                                 "<text id=\"fr-fr\">wrong tag</text>"
                                 "<!-- a comment -->"
                                 "</name>"));
  EXPECT_EQ(Entries(map), (TEntries{{"de-de", "Hallo"}, {"en-us", "Hello <b> & \"you\""}}));

  // An element without children is one entry keyed by "id", else "lang", added to the map.
  map.FromXml(ParseDocument(doc, "<lang id=\"en-us\">Hello again</lang>"));
  map.FromXml(ParseDocument(doc, "<entry lang=\"en-uk\">Hello, mate</entry>"));
  map.FromXml(ParseDocument(doc, "<entry>keyless</entry>"));
  // The new en-us text replaces the old one in its place, and en-uk is appended. The keyless entry
  // adds nothing and does not clear the map.
  EXPECT_EQ(Entries(map), (TEntries{{"de-de", "Hallo"}, {"en-us", "Hello again"}, {"en-uk", "Hello, mate"}}));

  // The wrapper of an empty map reads back as an empty map.
  map.FromXml(ParseDocument(doc, "<name type=\"multilingual\" />"));
  EXPECT_TRUE(map.IsEmpty());
}

TEST(LanguageMap, WritesCDataThatReadsBackExactly)
{
  TQuelmarLanguageMap map;
  // The sequence ]]> ends a CDATA section, so the writer has to break it up for the text to
  // survive.
  map.AddOrSetValue("en-us", "a ]]> b & <c> \"d\"");
  // An empty text must come back as an entry, unlike the element in the reading test that holds
  // only a comment.
  map.AddOrSetValue("de-de", "");
  // Standard XML reading turns CR LF into LF, and the run of brackets comes close to the end mark
  // of a section; both must return unchanged.
  map.AddOrSetValue("de-ch", "Zeile 1\r\n\tZeile 2 ]]]]> ]");

  TQx_XmlDocument doc;
  ParseDocument(doc, "<root/>");
  TQx_XmlElement* root = doc.documentElement();
  // Without a tag the entries go straight into the parent, which comes back.
  EXPECT_EQ(map.ToXml("ignored", false, root), root);
  TQx_XmlElement* wrapper = map.ToXml("text", true, root);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->name(), "text");
  EXPECT_EQ(wrapper->getAttributeRaw("type"), "multilingual");
  EXPECT_EQ(root->nodes()->Count(), 4); // three lang elements and the wrapper

  TQx_XmlDocument reread;
  // The elements belong to their document, so reread has to live as long as reparsed is used.
  TQx_XmlElement* reparsed = ParseDocument(reread, doc.saveToString());
  TQuelmarLanguageMap back;
  back.FromXml(reparsed->find("text"));
  EXPECT_EQ(Entries(back), Entries(map));
}

// Assign is no merge: the target's own de-de entry disappears. A null source counts as an empty
// one.
TEST(LanguageMap, AssignReplacesEverything)
{
  TQuelmarLanguageMap a, b;
  a.AddOrSetValue("en-us", "one");
  b.AddOrSetValue("de-de", "eins");
  b.Assign(&a);
  EXPECT_EQ(Entries(b), (TEntries{{"en-us", "one"}}));
  b.Assign(nullptr);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(LanguageMap, JsonRoundTripKeepsEveryCharacter)
{
  TQuelmarLanguageMap map;
  map.AddOrSetValue("en-us", "line 1\nline 2 \"quoted\" 'single' back\\slash /slash \t tab");
  // Covers UTF-8 characters of two, three and four bytes. The last lies beyond the basic plane and
  // needs a surrogate pair in UTF-16.
  map.AddOrSetValue("de-de", "Grüße \u00e9\u2603 \U0001F600");
  map.AddOrSetValue("", "empty key");
  const std::string text = JSONToText(*map.ToJSON());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // fixes the layout and the escapes of line break and quote; the rest of the text is checked by
  // the round trip.
  EXPECT_EQ(text.rfind("{\"Values\":[{\"Key\":\"en-us\",\"Value\":\"line 1\\nline 2 \\\"quoted\\\"", 0), 0u) << text;

  TJSONDocument parsed;
  ASSERT_TRUE(ParseJSONText(text, parsed));
  TQuelmarLanguageMap back;
  // Reading must replace the map's content, so this entry may not show up in the comparison.
  back.AddOrSetValue("stale", "gone");
  back.FromJSON(&parsed);
  EXPECT_EQ(Entries(back), Entries(map));
}

// An entry needs a string key and a string value. Dropped here are a bare number, an entry without
// a value, a numeric key, a numeric value and an entry without a key. Of the two entries for "d"
// the later one wins.
TEST(LanguageMap, JsonEntriesThatDoNotFitAreSkipped)
{
  TJSONDocument doc;
  ASSERT_TRUE(ParseJSONText(R"({"Values":[1,{"Key":"a"},{"Key":2,"Value":"x"},{"Key":"b","Value":3},)"
                            R"({"Value":"c"},{"Key":"d","Value":"kept"},{"Key":"d","Value":"replaced"}]})",
                            doc));
  TQuelmarLanguageMap map;
  map.FromJSON(&doc);
  EXPECT_EQ(Entries(map), (TEntries{{"d", "replaced"}}));

  map.FromJSON(nullptr);
  EXPECT_TRUE(map.IsEmpty());
  // Values is an object here instead of an array. It gives no entries, but the map is still
  // emptied first.
  ASSERT_TRUE(ParseJSONText(R"({"Values":{"Key":"a","Value":"b"}})", doc));
  map.AddOrSetValue("x", "y");
  map.FromJSON(&doc);
  EXPECT_TRUE(map.IsEmpty());
}
