// The node model: typed values, the attribute and namespace dictionaries, lookups and ownership.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "XmlTestSupport.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "platform/Exceptions.h"

namespace {

// A document with a declaration root and one element "e" under it.
struct TTree {
  // Owns the whole tree. The two pointers below are borrowed, so a copy of this struct or a use
  // after the document is gone would leave them dangling.
  TQx_XmlDocument doc;
  TQx_XmlElement* root;
  // Create hangs the element under root, which then owns it. After root->clear() this pointer must
  // not be used again.
  TQx_XmlElement* e;
  TTree()
  {
    root = xmltest::makeDeclarationRoot(doc);
    e = TQx_XmlElement::Create(&doc, root, "", "e");
  }
};

enum class TKind { Empty, Text, Integer, Decimal, Boolean };

// Sorts a value into the kinds the table tells apart. Emptiness is asked first, and Boolean needs
// its type name because it is one enumeration among others. What matches none of the tests counts
// as Text, so the table also compares the text given back.
TKind kindOf(const TValue& v)
{
  if (v.IsEmpty())
    return TKind::Empty;
  if (v.Kind() == tkInteger)
    return TKind::Integer;
  if (v.Kind() == tkFloat)
    return TKind::Decimal;
  if (v.Kind() == tkEnumeration && v.TypeName() == "Boolean")
    return TKind::Boolean;
  return TKind::Text;
}

} // namespace

// Pins down which spellings become typed values. The range decides for integers: -2147483648 still
// fits 32 bits and becomes one, while 2147483648 is one too large and stays text. Typed values
// give back a normalised spelling, as "007" gives "7", whereas text comes back unchanged, trailing
// blank included.
TEST(XmlValue, StringToValueTable)
{
  struct TCase {
    const char* text;
    TKind kind;
    const char* asText; // the text the value gives back
  };
  const TCase cases[] = {
      {"", TKind::Empty, ""},
      {"1e5", TKind::Text, "1e5"}, // no point: not an integer, so text
      {"0.5", TKind::Decimal, "0.5"},
      {".5", TKind::Decimal, "0.5"},
      {"-.5", TKind::Decimal, "-0.5"},
      {"1.5e3", TKind::Decimal, "1500"},
      {"12;7", TKind::Text, "12;7"},
      {"TRUE", TKind::Boolean, "True"},
      {"fAlSe", TKind::Boolean, "False"},
      {"Tru", TKind::Text, "Tru"},
      {"007", TKind::Integer, "7"},
      {"+3", TKind::Integer, "3"},
      {"-2147483648", TKind::Integer, "-2147483648"},
      {"2147483648", TKind::Text, "2147483648"},
      {"1.50", TKind::Decimal, "1.5"},
      {"1.5 ", TKind::Text, "1.5 "},
      {"1.2.3", TKind::Text, "1.2.3"},
      {"1,5", TKind::Text, "1,5"},
      {"-INF", TKind::Text, "-INF"},
      {"abc", TKind::Text, "abc"},
  };
  TQx_XmlDocument doc;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TValue v = doc.StringToValue(c.text);
    EXPECT_EQ(kindOf(v), c.kind);
    EXPECT_EQ(doc.ValueToString(v), c.asText);
  }
}

TEST(XmlValue, SetAttributeNormalisesWhileTheTextOverloadKeepsText)
{
  TTree t;
  // The string is turned into a value and back before it is stored: "1.0" is read as a decimal and
  // written as "1". A version number set this way loses its ".0"; the addAttribute overload for
  // text keeps it.
  t.e->setAttribute("version", "1.0");
  EXPECT_EQ(t.e->getAttributeRaw("version"), "1");
  t.e->addAttribute("text", "1.0");
  EXPECT_EQ(t.e->getAttributeRaw("text"), "1.0");
  const std::pair<const char*, const char*> normalised[] = {
      {"1.50", "1.5"}, {"007", "7"}, {"true", "True"}, {"", ""}, {"1e5", "1e5"}, {"a b", "a b"}};
  for (const auto& [in, out] : normalised) {
    // The same attribute is set again in each pass, so an old value that survived would show in
    // the next comparison.
    t.e->setAttribute("n", in);
    EXPECT_EQ(t.e->getAttributeRaw("n"), out) << in;
  }
  t.e->setAttributeRaw("raw", "007");
  // The raw pair stores and returns the characters as they are. The plain getter converts on
  // reading, so the stored "007" comes back as "7" without the attribute being changed.
  EXPECT_EQ(t.e->getAttributeRaw("raw"), "007");
  EXPECT_EQ(t.e->getAttribute("raw"), "7");
  EXPECT_EQ(t.e->getAttribute("missing"), "");
  EXPECT_EQ(t.e->getAttributeRaw("missing"), "");
}

TEST(XmlValue, TypedSettersWriteInvariantText)
{
  TTree t;
  t.e->addAttribute("i", 42);
  // Lies outside the 32-bit range, so a setter that narrowed the number would write a different
  // text.
  t.e->addAttribute("neg", int64_t(-9000000000));
  t.e->addAttribute("u", 7u);
  t.e->addAttribute("b", true);
  t.e->addAttribute("d", 0.5);
  // The float nearest to 0.1 is slightly larger than 0.1. Widened to double and written with 15
  // significant digits it becomes 0.100000001490116, not 0.1.
  t.e->addAttribute("s", 0.1f);
  t.e->addAttribute("whole", 1200.0);
  t.e->addAttribute("big", 1e20);
  EXPECT_EQ(t.e->getAttributeRaw("i"), "42");
  EXPECT_EQ(t.e->getAttributeRaw("neg"), "-9000000000");
  EXPECT_EQ(t.e->getAttributeRaw("u"), "7");
  EXPECT_EQ(t.e->getAttributeRaw("b"), "True");
  EXPECT_EQ(t.e->getAttributeRaw("d"), "0.5");
  EXPECT_EQ(t.e->getAttributeRaw("s"), "0.100000001490116");
  EXPECT_EQ(t.e->getAttributeRaw("whole"), "1200");
  // The expectation comes from FloatToStr itself, so this checks that the setter agrees with that
  // function and not how the number is spelled.
  EXPECT_EQ(t.e->getAttributeRaw("big"), FloatToStr(1e20));
  // An existing attribute is updated, not duplicated.
  t.e->addAttribute("i", 43);
  EXPECT_EQ(t.e->getAttributeRaw("i"), "43");
  // Nine calls used eight different names; the second "i" must not add an entry.
  EXPECT_EQ(t.e->attributes()->Count(), 8);
}

TEST(XmlValue, DecimalTextUsesTheDocumentsFormatNotTheLocale)
{
  // Runs a second time under a decimal-comma locale: the text must not change.
  TTree t;
  t.e->setAttributeRaw("x", "1.50");
  EXPECT_EQ(t.e->getAttribute("x"), "1.5");
  t.e->setAttributeRaw("x", "-0.000012");
  EXPECT_EQ(t.e->getAttribute("x"), "-0.000012");
  // One zero more behind the point than in the value before, and the text changes from plain
  // digits to exponent form.
  t.e->setAttributeRaw("x", "0.0000012");
  EXPECT_EQ(t.e->getAttribute("x"), "1.2E-6");
  double d = 0;
  t.e->setAttributeRaw("x", "2.25");
  EXPECT_TRUE(t.e->getAttribute("x", d));
  EXPECT_EQ(d, 2.25);
}

TEST(XmlValue, TypedGetters)
{
  TTree t;
  // Every name is first created with an empty value and the lines below overwrite six of them, so
  // "empty" is the one that stays empty.
  for (const char* name : {"empty", "text", "int", "dec", "bool", "comma", "exp"})
    t.e->setAttributeRaw(name, "");
  t.e->setAttributeRaw("text", "abc");
  t.e->setAttributeRaw("int", "12");
  t.e->setAttributeRaw("dec", "1.5");
  t.e->setAttributeRaw("bool", "True");
  t.e->setAttributeRaw("comma", "1,5");
  t.e->setAttributeRaw("exp", "1e5");

  std::string s = "x";
  EXPECT_TRUE(t.e->getAttribute("text", s));
  EXPECT_EQ(s, "abc");
  EXPECT_TRUE(t.e->getAttribute("empty", s));
  EXPECT_EQ(s, "");
  EXPECT_FALSE(t.e->getAttribute("missing", s));
  // The string overload does not format typed values: "12" reads as an integer and "True" as a
  // Boolean, so both throw instead of giving their text.
  EXPECT_THROW(t.e->getAttribute("int", s), EInvalidCast);
  EXPECT_THROW(t.e->getAttribute("bool", s), EInvalidCast);

  int32_t i = 5;
  EXPECT_TRUE(t.e->getAttribute("int", i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(t.e->getAttribute("empty", i));
  EXPECT_EQ(i, 0);
  // The empty attribute has just set i to 0. Without a new start value the next check could not
  // show that a missing attribute also resets it.
  i = 5;
  EXPECT_FALSE(t.e->getAttribute("missing", i));
  EXPECT_EQ(i, 0);
  EXPECT_THROW(t.e->getAttribute("dec", i), EInvalidCast);
  EXPECT_THROW(t.e->getAttribute("bool", i), EInvalidCast);
  EXPECT_THROW(t.e->getAttribute("text", i), EInvalidCast);

  bool b = true;
  EXPECT_TRUE(t.e->getAttribute("bool", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(t.e->getAttribute("empty", b));
  EXPECT_FALSE(b);
  EXPECT_THROW(t.e->getAttribute("int", b), EInvalidCast);

  // The double overload is the lenient one: where the others throw on a value of the wrong kind,
  // it returns false and leaves d alone. An empty value counts as a failure here too, although the
  // integer, Boolean and float overloads accept it as zero or false.
  double d = 0;
  EXPECT_TRUE(t.e->getAttribute("int", d));
  EXPECT_EQ(d, 12);
  EXPECT_TRUE(t.e->getAttribute("dec", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(t.e->getAttribute("comma", d)); // text, read again with the comma as a point
  EXPECT_EQ(d, 1.5);
  // "1e5" has no point and is therefore held as text, but reading that text again as a number
  // succeeds.
  EXPECT_TRUE(t.e->getAttribute("exp", d));
  EXPECT_EQ(d, 100000);
  // A start value other than 0 tells the two failures apart: an unusable value keeps the 7, a
  // missing attribute sets 0.
  d = 7;
  EXPECT_FALSE(t.e->getAttribute("empty", d));
  EXPECT_EQ(d, 7);
  EXPECT_FALSE(t.e->getAttribute("bool", d));
  EXPECT_FALSE(t.e->getAttribute("text", d));
  EXPECT_EQ(d, 7);
  EXPECT_FALSE(t.e->getAttribute("missing", d));
  EXPECT_EQ(d, 0);

  float f = 3;
  EXPECT_TRUE(t.e->getAttribute("dec", f));
  EXPECT_EQ(f, 1.5f);
  EXPECT_TRUE(t.e->getAttribute("int", f));
  EXPECT_EQ(f, 12.0f);
  EXPECT_TRUE(t.e->getAttribute("empty", f));
  EXPECT_EQ(f, 0.0f);
  // Unlike the double overload, this one does not try text again, so "1,5" throws.
  EXPECT_THROW(t.e->getAttribute("comma", f), EInvalidCast);
  EXPECT_THROW(t.e->getAttribute("bool", f), EInvalidCast);

  TValue v;
  EXPECT_TRUE(t.e->getAttribute("dec", v));
  EXPECT_EQ(v.AsExtended(), 1.5);
  EXPECT_FALSE(t.e->getAttribute("missing", v));
  EXPECT_TRUE(v.IsEmpty());
}

TEST(XmlValue, PrefixedNamesOnSet)
{
  TTree t;
  t.doc.setFilename("f.xml");
  // The name is split at its colons: "p" becomes the namespace, "x" the name, and the third part
  // is dropped. The attribute is then found under "p:x".
  t.e->setAttribute("p:x:y", "1");
  TQx_XmlAttribute* a = t.e->findAttribute("p:x");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->namespace_(), "p");
  EXPECT_EQ(a->name(), "x");
  try {
    t.e->setAttribute("p:", "1");
    FAIL() << "no error";
  } catch (const EQx_XmlParseError& e) {
    EXPECT_EQ(e.Message(), "invalid attribute name - incomplete namespace declaration [\"f.xml\" at 0]");
  }
  // The refused name must not leave a half-made attribute behind.
  EXPECT_EQ(t.e->findAttribute("p:"), nullptr);
  // addAttribute takes the name as it stands, colon included.
  TQx_XmlAttribute* plain = t.e->addAttribute("q:z", 1);
  EXPECT_EQ(plain->namespace_(), "");
  EXPECT_EQ(plain->name(), "q:z");
}

TEST(XmlNode, AttributeDictionaryReplacesAndRemoves)
{
  TTree t;
  TQx_XmlAttribute* first = TQx_XmlAttribute::Create(&t.doc, t.e, "", "a");
  first->setRawValue("1");
  // Create enters the attribute in its element under its qualified name. The same key replaces and
  // releases the earlier entry, so first is dangling from here on.
  TQx_XmlAttribute* second = TQx_XmlAttribute::Create(&t.doc, t.e, "", "a");
  second->setRawValue("2");
  EXPECT_EQ(t.e->attributes()->Count(), 1);
  EXPECT_EQ(t.e->findAttribute("a"), second); // the first was released (the sanitizer sees a leak or reuse)

  // Many attributes switch the dictionary to an index; order stays the order of adding.
  for (int i = 0; i < 20; ++i)
    t.e->addAttribute("k" + std::to_string(i), i);
  std::vector<std::string> keys;
  for (auto it = t.e->attributes()->begin(); it != t.e->attributes()->end(); ++it)
    keys.push_back(it.key());
  // One "a" and twenty "k" names. The check must be fatal, because the lines below index into the
  // vector.
  ASSERT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys[0], "a");
  EXPECT_EQ(keys[20], "k19");
  EXPECT_EQ(t.e->getAttributeRaw("k13"), "13");

  // Removal hands ownership to the caller, so the node stays usable through taken after the
  // element has forgotten it.
  std::unique_ptr<TQx_XmlAttribute> taken = t.e->removeAttribute(t.e->findAttribute("k13"));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->getRawValue(), "13");
  EXPECT_EQ(t.e->findAttribute("k13"), nullptr);
  // The entry behind the gap has moved up, so an index that kept the old places would miss it or
  // find its neighbour.
  EXPECT_EQ(t.e->getAttributeRaw("k14"), "14");
  // The node is no longer in the dictionary. A null result keeps a second owner from arising for
  // it.
  EXPECT_EQ(t.e->removeAttribute(taken.get()), nullptr);
  t.e->clearAttributes();
  // Clearing drops the dictionary itself, so callers must test attributes() for null before asking
  // for its count.
  EXPECT_EQ(t.e->attributes(), nullptr);
}

TEST(XmlNode, RenamedAttributesAreFoundUnderTheirNewName)
{
  // In a small dictionary and in one large enough to be indexed.
  for (int count : {3, 20}) {
    SCOPED_TRACE(count);
    TTree t;
    for (int i = 0; i < count; ++i)
      t.e->addAttribute("k" + std::to_string(i), i);
    TQx_XmlAttribute* node = t.e->findAttribute("k1");
    // Renaming has to change the key in the owning dictionary as well, otherwise the node would
    // still be found under "k1". The key is the qualified name, so setting a namespace below
    // changes it once more.
    node->setName("renamed");
    EXPECT_EQ(t.e->findAttribute("k1"), nullptr);
    EXPECT_EQ(t.e->findAttribute("renamed"), node);
    node->setNamespace("p");
    EXPECT_EQ(t.e->findAttribute("renamed"), nullptr);
    EXPECT_EQ(t.e->findAttribute("p:renamed"), node);
    EXPECT_EQ(t.e->attributes()->Count(), count);
    // The node was added second and must still stand second after both changes of its key.
    auto it = t.e->attributes()->begin();
    ++it;
    EXPECT_EQ(it.key(), "p:renamed");
    // The returned owner is a temporary and releases the node at the end of this statement, so
    // node must not be used below.
    EXPECT_EQ(t.e->removeAttribute(node).get(), node);
    EXPECT_EQ(t.e->getAttributeRaw("k2"), "2");
  }
}

TEST(XmlNode, TreesMadeOnOneThreadAreReleasedOnAnother)
{
  // Node memory is shared by the nodes made together: releasing them elsewhere must give it back
  // exactly once, whichever thread releases the last.
  std::unique_ptr<TQx_XmlDocument> made;
  std::thread maker([&made] {
    made = std::make_unique<TQx_XmlDocument>();
    std::string text = "<r>";
    for (int i = 0; i < 5000; ++i)
      text += "<item id=\"" + std::to_string(i) + "\" name=\"n\"/>";
    made->loadFromString(text + "</r>");
  });
  maker.join();
  EXPECT_EQ(made->documentElement()->nodes()->Count(), 5000);
  // Made on this thread and kept alive while the other tree is released elsewhere, to show that
  // the release does not disturb it.
  TQx_XmlDocument local;
  local.loadFromString("<r><a/></r>");
  std::thread releaser([&made] { made.reset(); });
  releaser.join();
  EXPECT_EQ(local.documentElement()->find("a")->name(), "a");
}

TEST(XmlNode, NamespacesAreOwnedOnceAndLookedUpwards)
{
  TTree t;
  // A declaration is entered twice, among the namespaces and among the attributes, both times
  // under its bare prefix. The attributes hand out its ownership on removal.
  TQx_XmlNamespace* ns = TQx_XmlNamespace::Create(&t.doc, t.e, "p");
  ns->setRawValue("urn:p");
  EXPECT_EQ(ns->kind(), qxNamespace);
  EXPECT_EQ(ns->getQualifiedName(), "p");
  EXPECT_EQ(t.e->getNamespace("p"), ns);
  EXPECT_EQ(t.e->findAttribute("p"), ns);
  TQx_XmlElement* child = TQx_XmlElement::Create(&t.doc, t.e, "p", "c");
  TQx_XmlAttribute* attr = TQx_XmlAttribute::Create(&t.doc, child, "p", "x");
  // The child declares nothing itself; the prefix is found on its parent. The attribute reaches
  // the same declaration through the child.
  EXPECT_TRUE(child->defined("p"));
  EXPECT_TRUE(attr->defined("p"));
  EXPECT_FALSE(child->defined("q"));
  EXPECT_TRUE(ns->defined("p"));

  // Without a parent nobody else owns the element, so it can live on the stack, and the upward
  // search ends at once.
  TQx_XmlElement lonely(&t.doc, nullptr, "", "lonely");
  EXPECT_FALSE(lonely.defined("p"));

  // Taking the declaration out of the attributes also takes it out of the namespaces, so that
  // nothing refers to it once it is released.
  std::unique_ptr<TQx_XmlAttribute> removed = t.e->removeAttribute(ns);
  EXPECT_EQ(t.e->getNamespace("p"), nullptr);
  removed.reset();
  EXPECT_FALSE(child->defined("p"));

  // Released with the element exactly once (the sanitizer checks).
  TQx_XmlNamespace::Create(&t.doc, t.e, "q");
  TQx_XmlNamespace::Create(&t.doc, t.e, "q");
  EXPECT_EQ(t.e->namespaces()->Count(), 1);
  t.root->clear();
  EXPECT_EQ(t.root->nodes(), nullptr);
}

TEST(XmlNode, ChildrenLookupsAndRemoval)
{
  TTree t;
  TQx_XmlElement* a = TQx_XmlElement::Create(&t.doc, t.e, "p", "item");
  TQx_XmlElement* b = TQx_XmlElement::Create(&t.doc, t.e, "", "item");
  TQx_XmlElement* deep = TQx_XmlElement::Create(&t.doc, b, "", "deep");
  EXPECT_EQ(t.e->find("item"), a); // the prefix is ignored
  EXPECT_EQ(t.e->find("none"), nullptr);
  EXPECT_EQ(t.e->find(TQx_XmlElement::Class()), a);
  // Attributes are not children, so a search by class among the children does not find them.
  EXPECT_EQ(t.e->find(TQx_XmlAttribute::Class()), nullptr);
  EXPECT_EQ(deep->searchUpwardsForNode("e"), t.e);
  EXPECT_EQ(deep->searchUpwardsForNode("xml"), t.root);
  EXPECT_EQ(deep->searchUpwardsForNode("nothing"), nullptr);
  // deep is itself of this class, so getting b shows that the search starts at the parent.
  EXPECT_EQ(deep->searchUpwardsForNode(TQx_XmlElement::Class()), b);
  EXPECT_EQ(a->getQualifiedName(), "p:item");
  EXPECT_TRUE(a->equals("p", "item"));
  EXPECT_FALSE(a->equals("", "item"));

  t.e->remove(a);
  EXPECT_EQ(t.e->nodes()->Count(), 1);
  EXPECT_EQ(t.e->nodes()->First(), b);
  // Lives on the stack: if remove released a node it does not hold, the element would be destroyed
  // twice.
  TQx_XmlElement stranger(&t.doc, nullptr, "", "x");
  t.e->remove(&stranger); // not a child: nothing happens
  EXPECT_EQ(t.e->nodes()->Count(), 1);
  t.e->clear();
  EXPECT_EQ(t.e->nodes(), nullptr);
}

TEST(XmlNode, ClassReferencesCreateAndTellClasses)
{
  TTree t;
  TQx_XmlNodeClass cls = TQx_XmlElement::Class();
  // Create through a class reference makes the node and attaches it to the parent, which owns it;
  // the returned pointer is borrowed.
  TQx_XmlNode* n = cls->Create(&t.doc, t.e, "", "made");
  EXPECT_EQ(t.e->find("made"), n);
  EXPECT_TRUE(TQx_XmlNode::Class()->IsInstance(n));
  // This relation is what lets findAttribute and removeAttribute handle declarations too.
  EXPECT_TRUE(TQx_XmlNamespace::Class()->InheritsFrom(TQx_XmlAttribute::Class()));
  EXPECT_FALSE(TQx_XmlAttribute::Class()->InheritsFrom(TQx_XmlElement::Class()));
  EXPECT_THROW(TQx_XmlNode::Class()->New(&t.doc, nullptr, "", "x"), EInvalidOperation);
  // Create returns a plain pointer, so without a parent the node would have no owner; it throws
  // instead.
  EXPECT_THROW(cls->Create(&t.doc, nullptr, "", "orphan"), EInvalidOperation);
  // New is given the parent but does not enter the node there. The caller owns it until Attach
  // passes it to that parent, and until then find does not see it.
  std::unique_ptr<TQx_XmlNode> free = cls->New(&t.doc, t.e, "", "free");
  EXPECT_EQ(t.e->find("free"), nullptr);
  TQx_XmlNode::Attach(std::move(free));
  EXPECT_NE(t.e->find("free"), nullptr);
}
