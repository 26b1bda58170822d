// The skill system model, the skill file and the levelling arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "GameplayTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

using namespace gametest;
using qvtest::MessageOf;

namespace {

// Exercises the skill tree through its public methods, with a new fixture object and so a new,
// empty system for each test. Save and Load move a system to text and back through string streams,
// which lets the format tests compare both the text and the rebuilt objects. The later tests
// follow levelling: StartLevelingUp either hands activation to a follow-up or queues a process,
// and ApplyProcess writes that process's result into the skill. Because the clock stands still, a
// test has to apply a process itself to see its effect.
class SkillsTest : public ::testing::Test {
protected:
  // Time stands still, so the levelling thread starts processes but never finishes one.
  TFakeClock Clock;
  // Declared after Clock on purpose: members are built in order and destroyed in reverse, so the
  // system is created when the fake clock already exists and is gone before the clock is.
  std::unique_ptr<TQuelmarSkillSystem> System = TComponent::CreateUnowned<TQuelmarSkillSystem>();

  // Takes the system as a parameter because the round-trip test also saves a reloaded system, not
  // just the fixture's own.
  std::string Save(TQuelmarSkillSystem& ASystem)
  {
    TStringStream stream;
    ASystem.SaveToStream(stream);
    return stream.DataString();
  }

  // Reads into a separate system and leaves the fixture's System alone. If reading throws, the
  // exception reaches the caller and the unique_ptr frees the partly filled system.
  std::unique_ptr<TQuelmarSkillSystem> Load(const std::string& AText)
  {
    auto system = TComponent::CreateUnowned<TQuelmarSkillSystem>();
    TStringStream stream(AText);
    system->LoadFromStream(stream);
    return system;
  }
};

// A file with one group holding the given skill element text.
std::string FileWithSkill(const std::string& ASkill)
{
  // The skill text goes in unescaped, so a caller can pass attributes and child elements, but it
  // must be well-formed XML or the parser fails before the rule under test is reached.
  return "<?xml version=\"1.0\"?><skillsystem id=\"S\"><groups><group><skills>" + ASkill +
         "</skills></group></groups></skillsystem>";
}

} // namespace

TEST_F(SkillsTest, NewObjectsAndTheirNames)
{
  // The number in a generated name varies, so only its shape is checked; regex_match has to cover
  // the whole name, which rules out a fifth digit.
  EXPECT_TRUE(std::regex_match(System->Name(), std::regex("SkillSystem_[0-9]{1,4}")));
  EXPECT_EQ(System->Language(), 0);
  ASSERT_NE(System->Leveling(), nullptr);
  EXPECT_TRUE(System->Leveling()->Started());

  TQuelmarSkillGroup* group = System->AddGroup();
  TQuelmarSkill* skill = group->AddSkill();
  EXPECT_TRUE(std::regex_match(group->Name(), std::regex("Group-[0-9]{1,4}")));
  EXPECT_TRUE(std::regex_match(skill->Name(), std::regex("Skill-[0-9]{1,4}")));
  // The generated name is stored as an ordinary entry under the current language, here language 0,
  // which the checks below read back as "en-us".
  EXPECT_EQ(skill->NameMap().Count(), 1);
  EXPECT_FALSE(group->GUID().IsEmpty());
  EXPECT_NE(group->GUID(), skill->GUID());
  EXPECT_TRUE(skill->Enabled());
  EXPECT_EQ(skill->Icon(), -1);
  EXPECT_FALSE(skill->Activated());
  EXPECT_EQ(skill->Value(), 1.0f);
  EXPECT_EQ(skill->Factor(), 1.0f);
  EXPECT_EQ(skill->Interpolation(), LinearInterpolation);
  EXPECT_EQ(skill->Level(), 0);
  EXPECT_EQ(skill->MaxLevel(), 0);
  EXPECT_EQ(skill->LevelingTime(), 1000);
  EXPECT_TRUE(skill->Data().IsEmpty());
  EXPECT_EQ(skill->Group(), group);
  EXPECT_EQ(skill->SkillSystem(), System.get());

  // The name follows the system's language; a language without a name reads empty.
  skill->SetName("Sword");
  System->SetLanguage(LanguageNameToId("de-de"));
  EXPECT_EQ(skill->Name(), "");
  // With no name in the current language, DisplayName falls back to the class name while Name
  // stays empty.
  EXPECT_EQ(skill->DisplayName(), "TQuelmarSkill");
  skill->SetName("Schwert");
  EXPECT_EQ(skill->Names("en-us"), "Sword");
  EXPECT_EQ(skill->DisplayName(), "Schwert");
  // Setting an empty name removes the language's entry instead of storing an empty string.
  skill->SetNames("en-us", "");
  EXPECT_FALSE(skill->NameMap().ContainsKey("en-us"));
  skill->SetDisplayName("ignored");
  EXPECT_EQ(skill->Name(), "Schwert");
}

TEST_F(SkillsTest, LookupsUseTheNameAndTheGuidOfEverySkill)
{
  TQuelmarSkillGroup* group = System->AddGroup();
  TQuelmarSkill* sword = group->AddSkill();
  TQuelmarSkill* bow = group->AddSkill();
  TQuelmarSkill* longbow = bow->AddSkill();
  sword->SetName("Sword");
  bow->SetName("Bow");
  longbow->SetName("Longbow");

  EXPECT_EQ(group->FindSkillByName("Bow"), bow);
  EXPECT_EQ(group->FindSkillByName("Sword"), sword);
  EXPECT_EQ(group->FindSkillByName("bow"), nullptr);
  // The class name is only what DisplayName falls back to; the lookup compares real names, so it
  // matches nothing.
  EXPECT_EQ(group->FindSkillByName("TQuelmarSkill"), nullptr);
  EXPECT_EQ(group->FindSkillByName("Longbow"), nullptr); // follow-ups are not the group's skills

  EXPECT_EQ(System->FindSkillByGUID(sword->GUID()), sword);
  // Unlike the lookup by name in a group, the search by GUID descends into follow-ups: longbow
  // hangs below bow and is still found.
  EXPECT_EQ(System->FindSkillByGUID(longbow->GUID()), longbow);
  // Groups have GUIDs too, but this search answers for skills only.
  EXPECT_EQ(System->FindSkillByGUID(group->GUID()), nullptr);
  EXPECT_EQ(System->FindSkillByGUID(TGUID::NewGuid()), nullptr);

  sword->SetActivated(true);
  bow->SetActivated(true);
  TOrderedDictionary<std::string, TQuelmarSkill*> active;
  group->GetActivatedSkills(active);
  // The keys are the skills' names, in the order the skills were added; longbow was never
  // activated and is a follow-up, so it is absent.
  EXPECT_EQ(active.Keys(), (std::vector<std::string>{"Sword", "Bow"}));
  EXPECT_EQ(active.Items("Bow"), bow);
}

TEST_F(SkillsTest, FileRoundTripKeepsEveryField)
{
  System->SetName("Skills_1");
  // The language is set before anything is named, so SetName below writes under language 2 and
  // SetNames("en-us") adds a second entry. The group then has two names to carry through the file.
  System->SetLanguage(2);
  System->SetPosition({1.5f, -2.0f});
  TQuelmarSkillGroup* combat = System->AddGroup();
  // Puts the characters that XML treats specially into one name, plus the "]]>" that would end a
  // CDATA section early.
  combat->SetName("Combat & <Tactics> \"1\" ]]> done");
  combat->SetNames("en-us", "Combat");
  combat->SetIcon(7);
  // 10.25 is exact in binary and 0.1 is not, so the text must hold enough digits to give the same
  // float back.
  combat->SetPosition({10.25f, 0.1f});
  combat->SetEnabled(false);
  // Six rows that pair the four interpolations with an empty value and five typed ones; a row
  // added here also changes the count of 6 expected after loading.
  const struct {
    TQuelmarSkillLevelInterpolation interpolation;
    TValue data;
  } kinds[] = {{LinearInterpolation, TValue()},
               {LogarithmicInterpolation, TValue::FromInteger(-42)},
               {ExponentialInterpolation, TValue::FromString("a <b> & \"c\" ]]> d")},
               {ExponentialMinus1Interpolation, TValue::FromDouble(2.5e20)},
               {LinearInterpolation, TValue::FromInt64(INT64_C(123456789012))},
               {LinearInterpolation, TValue::FromBoolean(true)}};
  for (const auto& kind : kinds) {
    TQuelmarSkill* skill = combat->AddSkill();
    skill->SetInterpolation(kind.interpolation);
    skill->SetData(kind.data);
    // True for the second row only, so a reader that gave all skills the same flag would be
    // caught.
    skill->SetActivated(kind.interpolation == LogarithmicInterpolation);
    skill->SetValue(0.1f);
    skill->SetFactor(1.25f);
    skill->SetLevel(3);
    skill->SetMaxLevel(9);
    skill->SetLevelingTime(2500);
  }
  // A skill below a skill makes both writer and reader recurse.
  TQuelmarSkill* followUp = combat->Skills()->Items(0)->AddSkill();
  followUp->SetName("Follow <up>");
  System->AddGroup()->SetName("Magic");

  const std::string text = Save(*System);
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("<skillsystem id=\"Skills_1\" position=\"1.5;-2\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<language>2</language>"), std::string::npos);
  // The "id" of an entity is its name; the names sit in CDATA, the "]]>" split across sections.
  EXPECT_NE(text.find("id=\"Combat &amp; &lt;Tactics> &quot;1&quot; ]]> done\" enabled=\"False\" icon=\"7\""),
            std::string::npos)
      << text;
  // The first section holds the text up to "]]" and is closed by its own "]]>"; the second opens
  // with the leftover ">". Joined, the two give "]]> done" again.
  EXPECT_NE(text.find("<![CDATA[Combat & <Tactics> \"1\" ]]]]><![CDATA[> done]]>"), std::string::npos) << text;
  EXPECT_NE(text.find("<interpolation>ExponentialMinus1Interpolation</interpolation>"), std::string::npos);
  EXPECT_NE(text.find("<data />"), std::string::npos); // an empty value is empty text
  EXPECT_EQ(text.find("(empty)"), std::string::npos);

  std::unique_ptr<TQuelmarSkillSystem> back = Load(text);
  EXPECT_EQ(back->Name(), "Skills_1");
  EXPECT_EQ(back->Language(), 2);
  EXPECT_EQ(back->Position(), TPointF(1.5f, -2.0f));
  ASSERT_EQ(back->Groups()->Count(), 2);
  const TQuelmarSkillGroup* group = back->Groups()->Items(0);
  EXPECT_EQ(group->GUID(), combat->GUID());
  EXPECT_EQ(group->Name(), "Combat & <Tactics> \"1\" ]]> done");
  EXPECT_EQ(group->Names("en-us"), "Combat");
  EXPECT_EQ(group->NameMap().Keys(), combat->NameMap().Keys());
  EXPECT_FALSE(group->Enabled());
  EXPECT_EQ(group->Icon(), 7);
  EXPECT_EQ(group->Position(), TPointF(10.25f, 0.1f));
  ASSERT_EQ(group->Skills()->Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const TQuelmarSkill* a = combat->Skills()->Items(i);
    const TQuelmarSkill* b = group->Skills()->Items(i);
    EXPECT_EQ(b->GUID(), a->GUID()) << i;
    EXPECT_EQ(b->Name(), a->Name()) << i;
    EXPECT_EQ(b->Activated(), a->Activated()) << i;
    EXPECT_EQ(b->Value(), 0.1f) << i;
    EXPECT_EQ(b->Factor(), 1.25f) << i;
    EXPECT_EQ(b->Interpolation(), a->Interpolation()) << i;
    EXPECT_EQ(b->Level(), 3) << i;
    EXPECT_EQ(b->MaxLevel(), 9) << i;
    EXPECT_EQ(b->LevelingTime(), 2500) << i;
    // Kind is compared as well as text, because a number read back as a string would print the
    // same.
    EXPECT_EQ(b->Data().Kind(), a->Data().Kind()) << i;
    EXPECT_EQ(b->Data().ToString(), a->Data().ToString()) << i;
  }
  ASSERT_EQ(group->Skills()->Items(0)->Skills()->Count(), 1);
  EXPECT_EQ(group->Skills()->Items(0)->Skills()->Items(0)->Name(), "Follow <up>");
  EXPECT_EQ(back->Groups()->Items(1)->Name(), "Magic");
  // Written again, the file is the same text.
  EXPECT_EQ(Save(*back), text);
}

TEST_F(SkillsTest, ReadingRules)
{
  // Names of skill fields ignore case; the group's own children do not. Comments make no group.
  std::unique_ptr<TQuelmarSkillSystem> system =
      Load("<skillsystem id=\"\" position=\"1\"><language>4</language><groups><!-- note -->"
           "<group guid=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\" id=\"TQuelmarSkillGroup\" icon=\"3\">"
           "<Skills><skill/></Skills><skills><skill><Level>5</Level><VALUE>2.5</VALUE>"
           "<interpolation>Cubic</interpolation><data>(empty)</data></skill><skill/></skills></group>"
           "<other/></groups></skillsystem>");
  EXPECT_EQ(system->Name(), "");
  EXPECT_EQ(system->Position(), TPointF());
  EXPECT_EQ(system->Language(), 4);
  ASSERT_EQ(system->Groups()->Count(), 2); // "group" and "other"
  const TQuelmarSkillGroup* group = system->Groups()->Items(0);
  EXPECT_EQ(group->GUID(), StringToGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(group->Icon(), 3);
  // The capitalised "Skills" element is passed over with its skill, so only the two skills under
  // "skills" count.
  ASSERT_EQ(group->Skills()->Count(), 2);
  const TQuelmarSkill* skill = group->Skills()->Items(0);
  EXPECT_EQ(skill->Level(), 5);
  EXPECT_EQ(skill->Value(), 2.5f);
  // "Cubic" names no known interpolation and reads as linear instead of failing.
  EXPECT_EQ(skill->Interpolation(), LinearInterpolation);
  // "(empty)" is accepted as an empty value on reading, although saving writes an empty element.
  EXPECT_TRUE(skill->Data().IsEmpty());

  // Nothing is cleared: a second load adds its groups.
  TStringStream again(Save(*system));
  // The text holds the two groups already present, so 2 + 2 gives 4. The added groups carry the
  // same GUIDs as the first ones, and loading does not refuse them.
  system->LoadFromStream(again);
  EXPECT_EQ(system->Groups()->Count(), 4);
}

TEST_F(SkillsTest, PositionText)
{
  // The text must split at ";" into exactly two parts, otherwise the position is the origin.
  // Within two parts, one that is no number becomes 0 by itself: "1,5;7" gives (0, 7), since a
  // comma is not a decimal point.
  const struct {
    const char* text;
    TPointF position;
  } rows[] = {{"1.5;2", {1.5f, 2}}, {"-0.25;1E3", {-0.25f, 1000}}, {"1", {}}, {"1;2;3", {}},
              {"1,5;7", {0, 7}},    {"x;4", {0, 4}},              {"", {}},  {";", {}}};
  for (const auto& row : rows) {
    std::unique_ptr<TQuelmarSkillSystem> system =
        Load(std::string("<skillsystem position=\"") + row.text + "\"><groups/></skillsystem>");
    EXPECT_EQ(system->Position(), row.position) << row.text;
  }
}

TEST_F(SkillsTest, FileErrors)
{
  // Loads into the shared System, unlike the fixture's Load, so the checks can see what a failed
  // load leaves behind, and the state carries over from one call to the next.
  auto load = [this](const std::string& text) {
    TStringStream stream(text);
    System->LoadFromStream(stream);
  };
  EXPECT_EQ(MessageOf<Exception>([&] { load("<skills><groups/></skills>"); }), "root node \"skillsystem\" not found!");
  EXPECT_EQ(MessageOf<Exception>([&] { load("<!-- skillsystem -->"); }), "root node \"skillsystem\" not found!");
  EXPECT_EQ(MessageOf<Exception>([&] { load("<skillsystem id=\"A\" />"); }), "skill groups not found!");
  EXPECT_EQ(System->Name(), "A"); // set before the children were found missing
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { load(FileWithSkill("<skill enabled=\"1\"/>")); }), "Invalid class typecast");
  EXPECT_EQ(MessageOf<EInvalidCast>([&] { load(FileWithSkill("<skill><level>high</level></skill>")); }),
            "Invalid class typecast");
  EXPECT_EQ(MessageOf<EConvertError>([&] { load(FileWithSkill("<skill guid=\"{nope}\"/>")); }),
            "'{nope}' is not a valid GUID value");
  // The id becomes the component's name and must pass its name check; a space fails it, while the
  // empty id in ReadingRules passes.
  EXPECT_EQ(MessageOf<EComponentError>([&] { load("<skillsystem id=\"not valid\"><groups/></skillsystem>"); }),
            "'not valid' is not a valid component name");
  // Only some message is required, because the wording for malformed XML is not fixed here.
  EXPECT_NE(MessageOf<Exception>([&] { load("<skillsystem><groups></skillsystem>"); }), "");

  const std::string guid = GUIDToString(TGUID::NewGuid());
  EXPECT_EQ(MessageOf<Exception>([&] {
              load("<skillsystem><groups/><processes><process skill=\"" + guid + "\"/></processes></skillsystem>");
            }),
            "failed to load leveling process - skill not found");
  // The file below has no groups, so its process can find this skill only because loading keeps
  // what the system already holds. That gets past the skill check and on to the missing
  // destination.
  TQuelmarSkill* skill = System->AddGroup()->AddSkill();
  EXPECT_EQ(MessageOf<Exception>([&] {
              load("<skillsystem><groups/><processes><process skill=\"" + GUIDToString(skill->GUID()) +
                   "\" dest=\"" + guid + "\"/></processes></skillsystem>");
            }),
            "failed to load leveling process - destination not found");
  // Neither refused process may stay in the queue.
  EXPECT_EQ(System->Leveling()->Count(), 0);
}

TEST_F(SkillsTest, LevelValues)
{
  TQuelmarSkill* skill = System->AddGroup()->AddSkill();
  // Linear is value + level * factor: 0.5 + 4 * 0.25 = 1.5. Logarithmic is the base-2 logarithm of
  // level * factor, so 8 * 1 gives 3 and 2 * 2 gives 2, and a product of zero or less gives 0. The
  // value 99 marks rows where the current value must have no influence.
  const struct {
    TQuelmarSkillLevelInterpolation interpolation;
    int32_t level;
    float value, factor, expected;
  } rows[] = {
      {LinearInterpolation, 0, 1, 1, 1},
      {LinearInterpolation, 1, 1, 1, 2},
      {LinearInterpolation, 4, 0.5f, 0.25f, 1.5f},
      {LogarithmicInterpolation, 8, 99, 1, 3},
      {LogarithmicInterpolation, 2, 99, 2, 2},
      {LogarithmicInterpolation, 0, 99, 1, 0},   // no logarithm of 0
      {LogarithmicInterpolation, 3, 99, -1, 0},  // nor of a negative number
      {ExponentialInterpolation, 2, 99, 1, static_cast<float>(std::exp(2.0))},
      {ExponentialInterpolation, 0, 99, 1, 1},
      {ExponentialMinus1Interpolation, 1, 99, 1, static_cast<float>(std::exp(1.0) - 1)},
      {static_cast<TQuelmarSkillLevelInterpolation>(9), 2, 1, 1, 3}, // out of range computes linearly
  };
  for (const auto& row : rows) {
    // The interpolation is read from the skill, while level, value and factor come in as
    // arguments, so only this property has to be set per row.
    skill->SetInterpolation(row.interpolation);
    EXPECT_EQ(skill->ComputeLevelValue(row.level, row.value, row.factor), row.expected)
        << row.interpolation << " " << row.level;
  }
}

TEST_F(SkillsTest, StartLevelingUpPassesActivationOrQueuesAProcess)
{
  TQuelmarSkillGroup* group = System->AddGroup();
  TQuelmarSkill* skill = group->AddSkill();
  skill->SetActivated(true);

  // Without a follow-up: a process to level 1 carrying the linear value 1 + 0.
  TQuelmarSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Skill(), skill);
  EXPECT_EQ(process->Destination(), nullptr);
  EXPECT_EQ(process->ToLevel(), 1);
  EXPECT_EQ(process->NewValue(), 1.0f);
  EXPECT_EQ(process->TotalTime(), 1000);
  EXPECT_EQ(System->Leveling()->Count(), 1);
  // Applies the process by hand. It stays in the queue, which is why the count below is 2 after
  // the next start.
  skill->ApplyProcess(process);
  EXPECT_EQ(skill->Level(), 1);
  TQuelmarSkillProcess* next = skill->StartLevelingUp();
  EXPECT_EQ(next->ToLevel(), 2);
  // The value is computed from the current level, not the target level: at level 1 with value 1
  // and factor 1 it is 1 + 1 * 1 = 2, though the process leads to level 2.
  EXPECT_EQ(next->NewValue(), 2.0f);

  // MaxLevel 0 counts as reached: an enabled follow-up takes the activation at once.
  TQuelmarSkill* followUp = skill->AddSkill();
  EXPECT_EQ(skill->StartLevelingUp(), nullptr);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(followUp->Activated());
  EXPECT_EQ(skill->Level(), 1); // level and value stay
  // Still the two earlier processes: passing activation queues nothing.
  EXPECT_EQ(System->Leveling()->Count(), 2);

  // MaxLevel 3 at level 3 with a disabled follow-up queues a process to level 4.
  skill->SetMaxLevel(3);
  skill->SetLevel(3);
  followUp->SetEnabled(false);
  // The skill lost its activation above and still gets a process, so starting one does not depend
  // on being activated.
  TQuelmarSkillProcess* beyond = skill->StartLevelingUp();
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(beyond->ToLevel(), 4);
  // The follow-up is recorded as the destination even while it is disabled.
  EXPECT_EQ(beyond->Destination(), followUp);
  // A negative maximum is never reached.
  skill->SetMaxLevel(-1);
  // Enabled again, so that the refusal below cannot come from a disabled follow-up.
  followUp->SetEnabled(true);
  EXPECT_FALSE(skill->CanPassActivation(followUp));
  // ApplyLevel returns false here and still writes level and value. It must stand first, since &&
  // evaluates left to right and the other two operands read what it wrote.
  EXPECT_TRUE(skill->ApplyLevel(5, 3.0f, nullptr) == false && skill->Level() == 5 && skill->Value() == 3.0f);

  // Exponential ignores the current value.
  skill->SetInterpolation(ExponentialInterpolation);
  skill->SetLevel(2);
  skill->SetValue(123);
  EXPECT_EQ(skill->StartLevelingUp(nullptr)->NewValue(), static_cast<float>(std::exp(2.0)));

  // Clearing drops the queued processes without applying them, so the skill stays at level 2.
  System->Leveling()->ClearProcesses();
  EXPECT_EQ(System->Leveling()->Count(), 0);
  EXPECT_EQ(skill->Level(), 2);
}

TEST_F(SkillsTest, AssigningCopiesGroupsAndRemovingHandsThemOver)
{
  TQuelmarSkillGroup* group = System->AddGroup();
  group->SetName("Crafts");
  TQuelmarSkill* skill = group->AddSkill();
  skill->SetLevel(4);
  skill->SetData(TValue::FromString("x"));

  auto copy = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  // Makes deep copies: the groups are new objects that keep their GUIDs, and the copied skills
  // answer to the new system.
  copy->SetGroups(System->Groups());
  ASSERT_EQ(copy->Groups()->Count(), 1);
  const TQuelmarSkillGroup* copied = copy->Groups()->Items(0);
  EXPECT_NE(copied, group);
  EXPECT_EQ(copied->GUID(), group->GUID());
  EXPECT_EQ(copied->Name(), "Crafts");
  EXPECT_EQ(copied->Skills()->Items(0)->Level(), 4);
  EXPECT_EQ(copied->Skills()->Items(0)->Data().AsString(), "x");
  EXPECT_EQ(copied->Skills()->Items(0)->SkillSystem(), copy.get());

  // Ownership moves to the caller. It is the same object with its skills intact, but its link to
  // the system is cleared.
  std::unique_ptr<TQuelmarSkillGroup> removed = System->RemoveGroup(group);
  ASSERT_EQ(removed.get(), group);
  EXPECT_EQ(System->Groups()->Count(), 0);
  EXPECT_EQ(removed->SkillSystem(), nullptr);
  EXPECT_EQ(removed->Skills()->Items(0), skill);
  EXPECT_EQ(System->RemoveGroup(nullptr), nullptr);
}

TEST_F(SkillsTest, FilesOnDisk)
{
  qvtest::TempDir dir;
  const std::string path = dir.file("tree.ssf");
  System->LoadFromFile(path); // a missing file does nothing
  EXPECT_EQ(System->Groups()->Count(), 0);
  System->AddGroup()->SetName("Stored");
  System->SaveToFile(path);
  // A fresh system is needed because loading adds groups; reading back into System would leave
  // two.
  auto back = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  back->LoadFromFile(path);
  ASSERT_EQ(back->Groups()->Count(), 1);
  EXPECT_EQ(back->Groups()->Items(0)->Name(), "Stored");
}
