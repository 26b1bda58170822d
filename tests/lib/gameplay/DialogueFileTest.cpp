// The dialogue file: a tree written and read back, and the reading rules.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "DialogueFixture.h"
#include "GameplayTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.Writer.h"
#include "lib/xml/Quelmar.Xml.Document.h"

using namespace gametest;
using qvtest::MessageOf;

namespace {

// Switches the process to a comma-decimal locale while it lives (when the machine has one).
class TCommaLocale {
public:
  // A null locale name asks for the current setting without changing it. The answer is copied into
  // a string because later setlocale calls may overwrite the buffer it points to.
  TCommaLocale() : FPrevious(std::setlocale(LC_ALL, nullptr))
  {
    // Systems spell the same locale differently, so the first name that setlocale accepts wins. A
    // refused name returns null and changes nothing, so without a German locale the test runs
    // under the previous one.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) {
        FActive = true;
        break;
      }
  }
  // The locale belongs to the whole process; without this step later tests would run with comma
  // decimals.
  ~TCommaLocale() { std::setlocale(LC_ALL, FPrevious.c_str()); }
  bool Active() const { return FActive; }

private:
  std::string FPrevious;
  bool FActive = false;
};

std::string Save(TQuelmarDialogueSystem& ASystem)
{
  TStringStream stream;
  ASystem.SaveToStream(stream);
  return stream.DataString();
}

// The reader is a temporary that is gone on return, while the system it built passes to the
// caller.
std::unique_ptr<TQuelmarDialogueSystem> Load(const std::string& AText)
{
  TStringStream stream(AText);
  return TQuelmarDialogueReader().LoadFromStream(stream);
}

using TEntries = std::vector<std::pair<std::string, std::string>>;
// Turns the map into a vector of pairs, so that comparing two maps covers the order of their
// entries as well as the contents.
TEntries Entries(const TQuelmarLanguageMap& AMap)
{
  return TEntries(AMap.begin(), AMap.end());
}

// Everything the file keeps of two items (and their subtrees) is equal.
void ExpectSameItem(const TQuelmarDialogueItem* a, const TQuelmarDialogueItem* b)
{
  // Traces nest with the recursion, so a failure deep in the tree lists the idents of the items
  // that lead to it.
  SCOPED_TRACE(a->Ident());
  EXPECT_EQ(b->Ident(), a->Ident());
  EXPECT_EQ(b->Kind(), a->Kind());
  EXPECT_EQ(b->Enabled(), a->Enabled());
  EXPECT_EQ(b->Position(), a->Position());
  EXPECT_EQ(b->OwnDisplayName(), a->OwnDisplayName());
  EXPECT_EQ(b->Character(), a->Character());
  EXPECT_EQ(b->Reference(), a->Reference());
  EXPECT_EQ(b->DisplayTime(), a->DisplayTime());
  EXPECT_EQ(Entries(b->Text()), Entries(a->Text()));
  // The names must agree before the loop looks up each of them in b. A failed ASSERT leaves just
  // this call, so the caller still goes on to the next sibling.
  ASSERT_EQ(b->Parameters().Keys(), a->Parameters().Keys());
  for (const auto& [name, value] : a->Parameters()) {
    // Values of different kinds can print the same text, so the kind is compared too.
    EXPECT_EQ(b->GetParameter(name).Kind(), value.Kind()) << name;
    EXPECT_EQ(b->GetParameter(name).ToString(), value.ToString()) << name;
  }
  // The loop runs to a's count but also indexes b's list, so unequal counts have to stop here.
  ASSERT_EQ(b->Events()->Count(), a->Events()->Count());
  for (int i = 0; i < a->Events()->Count(); ++i) {
    const TQuelmarDialogueItemEvent* x = a->Events()->Items(i);
    const TQuelmarDialogueItemEvent* y = b->Events()->Items(i);
    EXPECT_EQ(y->Ident(), x->Ident());
    EXPECT_EQ(y->OwnerEvent(), x->OwnerEvent());
    EXPECT_EQ(y->Kind(), x->Kind());
    EXPECT_EQ(y->Trigger(), x->Trigger());
    EXPECT_EQ(y->Scope(), x->Scope());
    EXPECT_EQ(y->Iterations(), x->Iterations());
    EXPECT_EQ(y->Enabled(), x->Enabled());
    EXPECT_EQ(Entries(y->Data()), Entries(x->Data()));
    EXPECT_EQ(y->Parameters().Keys(), x->Parameters().Keys());
  }
  // Children are matched by position, so the same items in another order count as a difference.
  ASSERT_EQ(b->Items()->Count(), a->Items()->Count());
  for (int i = 0; i < a->Items()->Count(); ++i)
    ExpectSameItem(a->Items()->Items(i), b->Items()->Items(i));
}

} // namespace

TEST(DialogueFile, ATreeBuiltInCodeReadsBackEqual)
{
  // A named object lives to the end of the test, so both writing and reading run under the comma
  // locale. A position written as 12,5 would be lost, as the reader takes such a coordinate as 0.
  const TCommaLocale locale; // numbers must not follow it
  std::unique_ptr<TQuelmarDialogueSystem> system = gametest::BuildDialogueSystem();
  TQuelmarDialogue* dialogue = system->Dialogues()->Items(0);
  TQuelmarDialogueItem* yes = dialogue->FindItem("yes");
  ASSERT_NE(yes, nullptr);

  const std::string text = Save(*system);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // that the text begins with this header.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues id=\"007\" "
                       "default-lang=\"de-de\">\r\n",
                       0),
            0u)
      << text;
  // In attribute values & and < are escaped, while > is written as it stands.
  EXPECT_NE(text.find("<dialogue id=\"intro &amp; &lt;more>\" position=\"12.5;-0.25\">"), std::string::npos) << text;
  // A character's name is written even when it is empty, unlike an item's display name.
  EXPECT_NE(text.find("<character id=\"mute\" position=\"0;0\" enabled=\"false\" name=\"\" />"), std::string::npos);
  EXPECT_NE(text.find("<item id=\"007\" kind=\"question\" position=\"0;0\" character=\"0042\" display-time=\"2000\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<param name=\"float\">2.5</param>"), std::string::npos) << text;
  EXPECT_NE(text.find("<param name=\"tiny\">1.5E-7</param>"), std::string::npos) << text;
  EXPECT_NE(text.find("<event id=\"e1\" owner=\"OnClick\" kind=\"property\" position=\"0;0\" trigger=\"onTimeout\" "
                      "scope=\"ui\" iterations=\"3\">"),
            std::string::npos)
      << text;
  // Display names only where an item has its own.
  EXPECT_NE(text.find("display-name=\"  Yes!  \""), std::string::npos);
  EXPECT_EQ(text.find("TQuelmarDialogueItem"), std::string::npos);
  EXPECT_EQ(text.find("display-name=\"Bob"), std::string::npos);
  EXPECT_NE(text.find("<item id=\"ref\" kind=\"reference\" position=\"0;0\" ref=\"007\" />"), std::string::npos);

  std::unique_ptr<TQuelmarDialogueSystem> back = Load(text);
  EXPECT_EQ(back->Id(), "007");
  // The system holds the language as an index and the file holds its code: de-de is 2, de-at is 3
  // and de-ch is 4.
  EXPECT_EQ(back->Language(), 2);
  ASSERT_EQ(back->Dialogues()->Count(), 1);
  TQuelmarDialogue* d = back->Dialogues()->Items(0);
  EXPECT_EQ(d->Ident(), "intro & <more>");
  EXPECT_EQ(d->Position(), TPointF(12.5f, -0.25f));
  ASSERT_EQ(d->Characters()->Count(), 2);
  EXPECT_EQ(d->Characters()->Items(0)->Ident(), "0042");
  EXPECT_EQ(d->Characters()->Items(0)->Name(), "Bob \"the\" builder");
  EXPECT_EQ(d->Characters()->Items(0)->GetParameter("age").AsInteger(), 40);
  EXPECT_FALSE(d->Characters()->Items(1)->Enabled());
  ASSERT_EQ(d->Items()->Count(), 2);
  // Only the display name loses its surrounding blanks: names are trimmed when read.
  yes->SetDisplayName("Yes!");
  for (int i = 0; i < 2; ++i)
    ExpectSameItem(dialogue->Items()->Items(i), d->Items()->Items(i));
  TQuelmarDialogueItem* q = d->FindItem("007");
  // Compares pointers: the id 0042 in the file must lead to the character object of the loaded
  // dialogue itself.
  EXPECT_EQ(q->CharacterRef(), d->Characters()->Items(0));
  EXPECT_EQ(q->GetParameter("float").AsDouble(), 2.5);
  // This value doesn't fit into 32 bits, so any narrower step on the way would change it.
  EXPECT_EQ(q->GetParameter("big").AsInt64(), INT64_C(12345678901));
  EXPECT_EQ(q->GetParameter("text").AsString(), "a & b < c");
  EXPECT_TRUE(q->GetParameter("empty").IsEmpty());
  EXPECT_EQ(d->Items()->Items(1)->Position(), TPointF(1e20f, 0));
  // Written again, the same text.
  yes->SetDisplayName("  Yes!  ");
  // The saved text still has the blanks that reading trimmed off, so the loaded item needs them
  // back before the two texts can match.
  d->FindItem("yes")->SetDisplayName("  Yes!  ");
  EXPECT_EQ(Save(*back), text);
}

TEST(DialogueFile, ReadingRules)
{
  std::unique_ptr<TQuelmarDialogueSystem> system = Load(
      "<dialogues id=\"s\" default-lang=\"DE-DE\"><dialogue id=\"d\" enabled=\"FALSE\" position=\"12,5;7\">"
      "<characters><character id=\"c\" name=\"  Alice\t\" position=\"1;2;3\"/><other/></characters>"
      "<characters><character id=\"second list\"/></characters>"
      "<items><item id=\"q\" kind=\"QUESTION\" ref=\"x\" display-time=\"soon\" enabled=\"yes\">"
      "<events><event id=\"e\" iterations=\"-2\"/><event id=\"f\" trigger=\"ONEND\" kind=\"Audio\"/></events>"
      "<params><param>unnamed</param><param name=\"p\">1</param></params><params><param name=\"p\">TRUE</param>"
      "</params><items><item id=\"r\" kind=\"ref\"/></items><items><item id=\"s\" kind=\"reference\" ref=\" q \"/>"
      "</items><unknown/></item></items></dialogue><dialogue/></dialogues>");
  EXPECT_EQ(system->Id(), "s");
  EXPECT_EQ(system->Language(), 0); // codes compare exactly
  ASSERT_EQ(system->Dialogues()->Count(), 2);
  TQuelmarDialogue* d = system->Dialogues()->Items(0);
  EXPECT_FALSE(d->Enabled());
  // The text is split at the semicolon and each half is read by itself: "12,5" is no number and
  // gives 0, while 7 is kept.
  EXPECT_EQ(d->Position(), TPointF(0, 7));
  ASSERT_EQ(d->Characters()->Count(), 1); // the first list only
  EXPECT_EQ(d->Characters()->Items(0)->Name(), "Alice");
  // Three values don't make a point, so the whole position falls back to 0;0 instead of taking the
  // first two.
  EXPECT_EQ(d->Characters()->Items(0)->Position(), TPointF());
  TQuelmarDialogueItem* q = d->FindItem("q");
  ASSERT_NE(q, nullptr);
  // Kinds are matched without regard to case, in contrast to the language code above.
  EXPECT_EQ(q->Kind(), TQuelmarDialogueItemKind::Question);
  EXPECT_EQ(q->Reference(), ""); // read for Reference items only
  EXPECT_EQ(q->DisplayTime(), 0);
  // The word "yes" doesn't count as true, so the item comes out disabled.
  EXPECT_FALSE(q->Enabled());
  ASSERT_EQ(q->Events()->Count(), 2);
  // The first event names neither trigger nor kind, which gives Undefined and Misc.
  EXPECT_EQ(q->Events()->Items(0)->Trigger(), TQuelmarDialogueEventTrigger::Undefined);
  EXPECT_EQ(q->Events()->Items(0)->Kind(), TQuelmarDialogueEventKind::Misc);
  EXPECT_EQ(q->Events()->Items(0)->Iterations(), -2);
  EXPECT_EQ(q->Events()->Items(1)->Trigger(), TQuelmarDialogueEventTrigger::OnEnd);
  EXPECT_EQ(q->Events()->Items(1)->Kind(), TQuelmarDialogueEventKind::Audio);
  // A parameter without a name is kept under the empty key. Both params lists are merged here,
  // whereas a second characters list is ignored.
  EXPECT_EQ(q->Parameters().Keys(), (std::vector<std::string>{"", "p"}));
  EXPECT_TRUE(q->GetParameter("p").AsBoolean()); // the later list overwrites
  // The file's word for this kind is "reference"; the unknown "ref" gives None and raises no
  // error. Items r and s sit in separate items lists, so both lists are read.
  EXPECT_EQ(d->FindItem("r")->Kind(), TQuelmarDialogueItemKind::None);
  EXPECT_EQ(d->FindItem("s")->Reference(), "q");
  EXPECT_EQ(system->Dialogues()->Items(1)->Ident(), ""); // a missing id is an empty one

  // Loading into a system appends.
  TStringStream again(Save(*system));
  system->LoadFromStream(again);
  // Two dialogues plus the same two again: equal idents are neither merged nor refused.
  EXPECT_EQ(system->Dialogues()->Count(), 4);
}

TEST(DialogueFile, Errors)
{
  // One system serves all the loads below, so the checks also see what a failed load leaves
  // behind.
  auto system = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  auto load = [&](const std::string& text) {
    TStringStream stream(text);
    system->LoadFromStream(stream);
  };
  EXPECT_EQ(MessageOf<EQuelmarDialogueReaderException>([&] { load("<dialogue/>"); }),
            "invalid xml structure - \"dialogues\" tag expected");
  // A document with a declaration but no root element gets the same message as one with the wrong
  // root.
  EXPECT_EQ(MessageOf<EQuelmarDialogueReaderException>([&] { load("<?xml version=\"1.0\"?>"); }),
            "invalid xml structure - \"dialogues\" tag expected");
  EXPECT_EQ(MessageOf<EQuelmarDialogueReaderException>([&] { load("<dialogues id=\"x\" default-lang=\"de-ch\"/>"); }),
            "invalid xml structure - no child nodes inside of \"dialogues\" tag");
  EXPECT_EQ(system->Id(), "x"); // set before the children were looked at
  EXPECT_EQ(system->Language(), 4);
  // Any child element is enough to pass the check for child nodes, even one that the reader skips,
  // so this loads without dialogues.
  load("<dialogues id=\"y\"><other/></dialogues>");
  EXPECT_EQ(system->Id(), "y");
  EXPECT_EQ(system->Dialogues()->Count(), 0);
  // Badly nested tags fail in the XML parser, and its own exception type reaches the caller.
  EXPECT_THROW(load("<dialogues><dialogue></dialogues>"), EQx_XmlParseError);
}

TEST(DialogueFile, ASystemWithoutDialoguesReadsBack)
{
  // The reader refuses an empty "dialogues" element (above); what the writer makes of a system
  // without dialogues reads back.
  auto system = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  system->SetId("none");
  system->SetLanguage(3);
  const std::string text = Save(*system);
  // The comment node gives the element a child, which is what gets this text past the reader's
  // check for child nodes.
  EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                  "<dialogues id=\"none\" default-lang=\"de-at\">\r\n\t<!-- no dialogues -->\r\n</dialogues>\r\n");
  std::unique_ptr<TQuelmarDialogueSystem> back = Load(text);
  EXPECT_EQ(back->Id(), "none");
  EXPECT_EQ(back->Language(), 3);
  EXPECT_EQ(back->Dialogues()->Count(), 0);
  EXPECT_EQ(Save(*back), text);
}

TEST(DialogueFile, FilesOnDisk)
{
  qvtest::TempDir dir;
  auto system = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  system->SetId("disk");
  // The cast relies on the collection creating its items as TQuelmarDialogue.
  static_cast<TQuelmarDialogue*>(system->Dialogues()->Add())->SetIdent("d");
  const std::string path = dir.file("talk.dlg");
  system->SaveToFile(path);
  std::unique_ptr<TQuelmarDialogueSystem> back = TQuelmarDialogueReader().LoadFromFile(path);
  EXPECT_EQ(back->Id(), "disk");
  // The system already holds the dialogue from the first read, so loading the file again makes
  // two.
  back->LoadFromFile(path);
  EXPECT_EQ(back->Dialogues()->Count(), 2);
  TQuelmarDialogueWriter().SaveToStream(nullptr, nullptr);
  // With no system to write, the existing file must stay as it was; the read below still finds the
  // id "disk".
  TQuelmarDialogueWriter().SaveToFile(nullptr, path);
  EXPECT_EQ(TQuelmarDialogueReader().LoadFromFile(path)->Id(), "disk");
}
