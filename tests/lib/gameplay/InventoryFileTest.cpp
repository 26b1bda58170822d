// The inventory file: everything written and read back, forward references, defaults of missing
// attributes and errors.
#include <gtest/gtest.h>

#include <clocale>

#include "GameplayTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"

using namespace gametest;
using qvtest::MessageOf;

namespace {

// Returns the whole file as text, so that two inventories can be compared by comparing their saved
// forms.
std::string Save(TQuelmarInventory& AInventory)
{
  TStringStream stream;
  AInventory.SaveToStream(stream);
  return stream.DataString();
}

// Each call fills a new inventory. If loading raises, the unique_ptr frees the half-filled object
// and the caller sees only the exception.
std::unique_ptr<TQuelmarInventory> Load(const std::string& AText)
{
  auto inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  TStringStream stream(AText);
  inventory->LoadFromStream(stream);
  return inventory;
}

// Supplies the declaration and a root without a path attribute, so a test spells out only the
// sections it is about.
std::string Wrap(const std::string& ASections)
{
  return "<?xml version=\"1.0\"?><inventory>" + ASections + "</inventory>";
}

// Sets a comma-decimal locale for its life (when the machine has one).
class TCommaLocale {
public:
  // The pointer setlocale returns may be overwritten by the next setlocale call, so the name is
  // copied into a string before the loop changes the locale.
  TCommaLocale() : FPrevious(std::setlocale(LC_ALL, nullptr))
  {
    // Systems spell the same locale differently, and the first name accepted ends the loop. If
    // none is installed, the locale stays as it was and the test still runs, only without the
    // comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_ALL, name))
        break;
  }
  ~TCommaLocale() { std::setlocale(LC_ALL, FPrevious.c_str()); }

private:
  std::string FPrevious;
};

} // namespace

// Sets mostly values that differ from the defaults, then compares the loaded inventory field by
// field. The final comparison of the two saved texts also covers stored fields that have no check
// of their own.
TEST(InventoryFile, EverythingReadsBackEqual)
{
  // In force for both saving and loading, so a number formatted or parsed through the C locale
  // would show up as a decimal comma or a wrong value.
  const TCommaLocale locale;
  auto inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  inventory->AddVisualItem(-1, "sword view", "img/s0.png", "img/s1.png", "", "models/sword.obm");
  TQuelmarInventoryGroup* weapons = inventory->AddGroup("weapons");
  weapons->SetMaxQuantity(3);
  weapons->SetMaxWeight(2.5f);
  weapons->Name().AddOrSetValue("en-us", "Weapons & <tools>");
  // "007" is an identifier, not a number; the upgrade target comes later in the file.
  TQuelmarInventoryItemTemplate* sword = inventory->AddItemTemplate("007");
  TQuelmarInventoryItemTemplate* iron = inventory->AddItemTemplate("iron");
  TQuelmarInventoryItemTemplate* excalibur = inventory->AddItemTemplate("excalibur");
  sword->SetGroup(weapons);
  // A new template starts at 10, so 0 tells a stored value from an untouched default.
  sword->SetMaxQuantity(0);
  sword->SetWeight(1.25f);
  // 0.1 has no exact binary form, so this weight tests that enough digits are written to get the
  // same Single back.
  sword->SetMaxWeight(0.1f);
  sword->SetIsPooled(false);
  sword->SetImageIndex(4);
  sword->SetUpgradeItem(excalibur);
  sword->AddDependency(iron, 2); // a dependency on a template defined later
  // Quotes need escaping in an attribute, and "]]>" would end a CDATA section early, so the name
  // must survive whichever form the writer uses.
  sword->Name().AddOrSetValue("en-us", "Sword \"one\" ]]> two");
  // One parameter of each value type: the type has to come back along with the text.
  sword->Parameters().AddOrSetValue("damage", TValue::FromInteger(12));
  sword->Parameters().AddOrSetValue("speed", TValue::FromDouble(1.5));
  sword->Parameters().AddOrSetValue("magic", TValue::FromBoolean(true));
  sword->Parameters().AddOrSetValue("note", TValue::FromString("sharp & shiny"));
  // The two templates now refer to each other, so in any file order one of the links points to a
  // template not yet read.
  excalibur->SetDowngradeItem(sword);
  excalibur->SetEnabled(false);
  TQuelmarInventoryManufacturer* forge = inventory->AddManufacturer("forge");
  forge->SetTimeNeeded(1500);
  forge->AddIngredient(iron, 2);
  forge->AddDependency(sword, 1);
  forge->AddResultItem(excalibur, 1);
  forge->SetKind(TManufacturingProcessKind::Upgrading); // not stored
  TQuelmarInventoryCollectState state;
  // Templates are pooled by default and take up to 10, so the five pieces form one collectable of
  // quantity 5, not five entries.
  TQuelmarInventoryCollectable* held = inventory->Collect(iron, 5, state);
  held->Parameters().AddOrSetValue("origin", TValue::FromString("mine"));
  // Differs from the 0.5 of the iron template, which shows that the collectable stores its own
  // weight.
  held->SetWeight(0.75f);

  const std::string text = Save(*inventory);
  // Searching backwards from position 0 can match only at 0, so this tests how the text begins.
  // The path is empty because the inventory was never loaded from a file.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">", 0), 0u)
      << text;
  EXPECT_NE(text.find("<group id=\"weapons\" enabled=\"True\" max-quantity=\"3\" max-weight=\"2.50\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<param id=\"speed\">1.5</param>"), std::string::npos) << text;
  // Two decimals are used where they hold the value, as in 1.25 or 2.50 above. The Single nearest
  // to 0.1 does not fit, so it is written with 15 significant digits.
  EXPECT_NE(text.find("weight=\"1.25\" max-weight=\"0.100000001490116\""), std::string::npos) << text;

  std::unique_ptr<TQuelmarInventory> back = Load(text);
  ASSERT_EQ(back->ItemTemplates()->Count(), 3);
  TQuelmarInventoryItemTemplate* s = back->FindItemTemplate("007");
  TQuelmarInventoryItemTemplate* i = back->FindItemTemplate("iron");
  TQuelmarInventoryItemTemplate* x = back->FindItemTemplate("excalibur");
  ASSERT_TRUE(s && i && x);
  // References are compared with objects found in back, which proves they were resolved within the
  // loaded inventory.
  EXPECT_EQ(s->Group(), back->FindGroup("weapons"));
  EXPECT_EQ(s->MaxQuantity(), 0);
  EXPECT_EQ(s->Weight(), 1.25f);
  EXPECT_EQ(s->MaxWeight(), 0.1f);
  EXPECT_FALSE(s->IsPooled());
  EXPECT_EQ(s->ImageIndex(), 4);
  EXPECT_EQ(s->UpgradeItem(), x);
  EXPECT_EQ(x->DowngradeItem(), s);
  EXPECT_FALSE(x->Enabled());
  ASSERT_EQ(s->Dependency().Count(), 1);
  EXPECT_EQ(s->Dependency().Items(0)->Template(), i);
  EXPECT_EQ(s->Dependency().Items(0)->Quantity(), 2);
  EXPECT_EQ(s->Name().Text("en-us"), "Sword \"one\" ]]> two");
  EXPECT_EQ(s->Parameters().Value("damage").AsInteger(), 12);
  EXPECT_EQ(s->Parameters().Value("speed").AsDouble(), 1.5); // a number, whatever the locale
  EXPECT_TRUE(s->Parameters().Value("magic").AsBoolean());
  EXPECT_EQ(s->Parameters().Value("note").AsString(), "sharp & shiny");
  EXPECT_EQ(back->FindGroup("weapons")->MaxWeight(), 2.5f);
  EXPECT_EQ(back->FindGroup("weapons")->Name().Text("en-us"), "Weapons & <tools>");
  TQuelmarInventoryManufacturer* f = back->FindManufacturer("forge");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->TimeNeeded(), 1500);
  // Upgrading was set before saving, but the file does not carry it, so the loaded manufacturer
  // has the default kind.
  EXPECT_EQ(f->Kind(), TManufacturingProcessKind::NewItem);
  // The description lists ingredients and results only; the dependency on "007" is checked
  // separately below.
  EXPECT_EQ(f->GetDescriptionString(), "forge: iron(2) => (excalibur(1))");
  ASSERT_EQ(f->Dependency().Count(), 1);
  EXPECT_EQ(f->Dependency().Items(0)->Template(), s);
  ASSERT_EQ(back->CollectedItems()->Count(), 1);
  TQuelmarInventoryCollectable* c = back->CollectedItems()->Items(0);
  EXPECT_EQ(c->Template(), i);
  EXPECT_EQ(c->Quantity(), 5);
  EXPECT_EQ(c->Weight(), 0.75f);
  EXPECT_EQ(c->Parameters().Value("origin").AsString(), "mine");
  ASSERT_EQ(back->VisualItems()->Count(), 1);
  EXPECT_EQ(back->VisualItems()->Items(0)->ImageLOD0(), "img/s0.png");
  EXPECT_EQ(back->VisualItems()->Items(0)->ImageLOD2(), "");
  EXPECT_EQ(back->VisualItems()->Items(0)->ModelFile(), "models/sword.obm");
  // Saving the loaded inventory must give the same bytes, so neither order nor number format may
  // drift from one save to the next.
  EXPECT_EQ(Save(*back), text);

  // A copy through the same file form.
  std::unique_ptr<TQuelmarInventory> copy = inventory->Clone();
  EXPECT_EQ(Save(*copy), text);
}

TEST(InventoryFile, MissingAttributesAndReferencesResolvedAtTheEnd)
{
  // The collectables stand before the templates they name, and "nowhere" is never defined. The
  // document also mixes "in" with "dep" and "result" with "results", and puts an XML comment among
  // the dependencies.
  std::unique_ptr<TQuelmarInventory> inventory = Load(Wrap(
      "<items><collectable id=\"x\" template=\"late\" enabled=\"true\"/><collectable id=\"y\" template=\"nowhere\"/>"
      "</items><templates><template/><template id=\"late\" group=\"none\" upgrade-item=\"later\">"
      "<dependencies><in template=\"later\"/><dep template=\"late\" quantity=\"3\"/><!-- c --></dependencies>"
      "</template><template id=\"later\"/></templates>"
      "<manufacturers><manufacturer id=\"m\"><result><in template=\"late\" quantity=\"2\"/></result>"
      "<results><in template=\"later\"/></results></manufacturer></manufacturers>"));
  // A template without attributes does not get the values of a new one: it is disabled, with
  // quantity and weights 0, where AddItemTemplate gives enabled, 10, 0.5 and 5. Only pooling and
  // the image index match.
  const TQuelmarInventoryItemTemplate* bare = inventory->ItemTemplates()->Items(0);
  EXPECT_EQ(bare->Id(), "");
  EXPECT_FALSE(bare->Enabled());
  EXPECT_EQ(bare->MaxQuantity(), 0);
  EXPECT_EQ(bare->Weight(), 0);
  EXPECT_EQ(bare->MaxWeight(), 0);
  EXPECT_TRUE(bare->IsPooled());
  EXPECT_EQ(bare->ImageIndex(), -1);
  const TQuelmarInventoryItemTemplate* late = inventory->FindItemTemplate("late");
  const TQuelmarInventoryItemTemplate* later = inventory->FindItemTemplate("later");
  // The group "none" does not exist, so the reference becomes null without an error.
  EXPECT_EQ(late->Group(), nullptr);
  EXPECT_EQ(late->UpgradeItem(), later);
  // Both element names count as entries and the XML comment does not, hence two. A missing
  // quantity reads as 1, and the second entry may name the template it belongs to.
  ASSERT_EQ(late->Dependency().Count(), 2);
  EXPECT_EQ(late->Dependency().Items(0)->Template(), later);
  EXPECT_EQ(late->Dependency().Items(0)->Quantity(), 1);
  EXPECT_EQ(late->Dependency().Items(1)->Quantity(), 3);
  ASSERT_EQ(inventory->CollectedItems()->Count(), 2);
  EXPECT_EQ(inventory->CollectedItems()->Items(0)->Template(), late);
  EXPECT_EQ(inventory->CollectedItems()->Items(0)->Quantity(), 1);
  EXPECT_TRUE(inventory->CollectedItems()->Items(0)->Enabled());
  // The entry with an unknown template is kept with a null template, so code walking the collected
  // items must expect null.
  EXPECT_EQ(inventory->CollectedItems()->Items(1)->Template(), nullptr);
  const TQuelmarInventoryManufacturer* m = inventory->FindManufacturer("m");
  EXPECT_EQ(m->TimeNeeded(), 3000);
  // With no ingredients, nothing stands between the two spaces before the arrow. "result" and
  // "results" feed one list in document order: late(2), then later(1).
  EXPECT_EQ(m->GetDescriptionString(), "m:  => (late(2) + later(1))");
}

TEST(InventoryFile, PathIsTheFolderOfTheFile)
{
  qvtest::TempDir dir;
  auto inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  inventory->AddItemTemplate("a");
  const std::string path = dir.file("items.iff");
  inventory->SaveToFile(path);
  // Saving does not tie the inventory to the file; only loading sets FileName.
  EXPECT_EQ(inventory->FileName(), "");
  auto loaded = TComponent::CreateUnowned<TQuelmarInventory>();
  loaded->LoadFromFile(path);
  EXPECT_EQ(loaded->FileName(), path);
  const std::string text = Save(*loaded);
  // The file stores the folder with a trailing slash and leaves out "items.iff".
  EXPECT_NE(text.find("<inventory path=\"" + dir.path().string() + "/\">"), std::string::npos) << text;
  // Loaded from a stream there is no file name to use, so FileName takes the path attribute, a
  // folder ending in a slash.
  EXPECT_EQ(Load(text)->FileName(), dir.path().string() + "/");
}

// Every load goes into the same inventory, so each one also starts from whatever the failed load
// before it left behind.
TEST(InventoryFile, Errors)
{
  auto inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  inventory->AddItemTemplate("kept?");
  // Unlike Load, this keeps the inventory after an exception, so that its state can be examined.
  auto load = [&](const std::string& text) {
    TStringStream stream(text);
    inventory->LoadFromStream(stream);
  };
  EXPECT_EQ(MessageOf<Exception>([&] { load("<stock/>"); }), "missing \"inventory\" tag in xml");
  EXPECT_EQ(inventory->ItemTemplates()->Count(), 0); // cleared before reading
  // Defaults apply only to missing attributes. One that is present but unreadable raises, and the
  // message quotes its text.
  EXPECT_EQ(MessageOf<EConvertError>([&] { load(Wrap("<items><collectable quantity=\"many\"/></items>")); }),
            "'many' is not a valid integer value");
  EXPECT_EQ(MessageOf<EConvertError>([&] { load(Wrap("<groups><group enabled=\"maybe\"/></groups>")); }),
            "'maybe' is not a valid boolean value");
  // A weight past the Single range would be saved as a text no reader takes.
  EXPECT_EQ(MessageOf<EConvertError>([&] { load(Wrap("<items><collectable weight=\"-5e61\"/></items>")); }),
            "'-5e61' is not a valid floating point value");
  // Mismatched tags fail in the XML parser, so the exception type differs from those of the
  // inventory reader; only the type is checked.
  EXPECT_THROW(load("<inventory><templates></inventory>"), EQx_XmlParseError);
}
