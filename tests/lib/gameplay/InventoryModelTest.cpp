// The inventory model: defaults, lists and their maintenance, names, visual items and image lists.
#include <gtest/gtest.h>

#include <fstream>

#include "InventoryTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"

using namespace invtest;
using Lines = std::vector<std::string>;

namespace {

// Each test starts with an empty inventory. The recorder notes nothing until a test attaches it.
class InventoryModelTest : public ::testing::Test {
protected:
  std::unique_ptr<TQuelmarInventory> Inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  TRecorder Recorder;
};

} // namespace

TEST_F(InventoryModelTest, NewObjectsAndTheirDefaults)
{
  TQuelmarInventoryItemTemplate* iron = Inventory->AddItemTemplate("iron");
  EXPECT_EQ(iron->Id(), "iron");
  EXPECT_TRUE(iron->Enabled());
  // These values belong to templates made in code. A template read from a file without attributes
  // gets 0 here, so the two sets of defaults must not be merged.
  EXPECT_EQ(iron->MaxQuantity(), 10);
  EXPECT_EQ(iron->Weight(), 0.5f);
  EXPECT_EQ(iron->MaxWeight(), 5.0f);
  EXPECT_TRUE(iron->IsPooled());
  EXPECT_EQ(iron->ImageIndex(), -1);
  EXPECT_EQ(iron->Inventory(), Inventory.get());
  TQuelmarInventoryManufacturer* forge = Inventory->AddManufacturer("forge");
  EXPECT_EQ(forge->TimeNeeded(), 3000);
  EXPECT_EQ(forge->Kind(), TManufacturingProcessKind::NewItem);
  TQuelmarInventoryGroup* metals = Inventory->AddGroup("metals");
  EXPECT_EQ(metals->MaxQuantity(), 0);
  EXPECT_EQ(Inventory->FindItemTemplate("iron"), iron);
  // Ids are matched with regard to case.
  EXPECT_EQ(Inventory->FindItemTemplate("Iron"), nullptr);
  EXPECT_EQ(Inventory->FindGroup("metals"), metals);
  EXPECT_EQ(Inventory->FindManufacturer("forge"), forge);

  // The picture sizes have their defaults until level 0 is set.
  TQuelmarInventoryVisualItemCollection* visuals = Inventory->VisualItems();
  EXPECT_EQ(visuals->ImageLOD1Size(), TPoint(64, 64));
  // Setting level 0 affects that level alone: the others stay at 64 and 128 and are not scaled to
  // match.
  visuals->SetImageLODSize(0, TPoint(32, 32));
  EXPECT_EQ(visuals->ImageLOD0Size(), TPoint(32, 32));
  EXPECT_EQ(visuals->ImageLOD1Size(), TPoint(64, 64));
  EXPECT_EQ(visuals->ImageLOD2Size(), TPoint(128, 128));
}

TEST_F(InventoryModelTest, RecipeListsTakeOnlyRealEntries)
{
  TQuelmarInventoryItemTemplate* iron = Inventory->AddItemTemplate("iron");
  TQuelmarInventoryItemTemplate* wood = Inventory->AddItemTemplate("wood");
  TQuelmarInventoryItemTemplate* sword = Inventory->AddItemTemplate("sword");
  TQuelmarInventoryManufacturer* forge = Inventory->AddManufacturer("forge");
  // A zero quantity, an unknown id and a null template are all refused by returning null, without
  // an exception, so callers have to check the result.
  EXPECT_EQ(forge->AddIngredient(iron, 0), nullptr);
  EXPECT_EQ(forge->AddIngredient("gold", 1), nullptr);
  EXPECT_EQ(forge->AddIngredient(nullptr, 1), nullptr);
  EXPECT_NE(forge->AddIngredient("iron", 2), nullptr);
  EXPECT_NE(forge->AddIngredient(wood, 1), nullptr);
  EXPECT_NE(forge->AddResultItem(sword, 1), nullptr);
  EXPECT_EQ(forge->Ingredients().Count(), 2);
  EXPECT_EQ(forge->GetDescriptionString(), "forge: iron(2) + wood(1) => (sword(1))");
  forge->AddIngredient(iron, 1); // a second entry of a template is a separate entry
  // Counting adds up the entries of a template by its id: 2 + 1 = 3.
  EXPECT_EQ(forge->CountIngredients().Items("iron"), 3);
  // Removes every entry of the template, both the 2 and the 1, which leaves only wood.
  forge->RemoveIngredient("iron");
  EXPECT_EQ(forge->GetDescriptionString(), "forge: wood(1) => (sword(1))");

  // A template's dependencies take anything, but by id only known templates.
  EXPECT_EQ(sword->AddDependency("gold", 1), nullptr);
  EXPECT_NE(sword->AddDependency(iron, 0), nullptr);
  sword->RemoveDependency("iron");
  // The refused "gold" left no entry, so removing iron empties the list.
  EXPECT_EQ(sword->Dependency().Count(), 0);
}

// Iron is referred to from each place that can hold a template: steel's downgrade link and
// dependency, the forge's ingredients and dependencies, and the collected items. Removing it has
// to clear them all.
TEST_F(InventoryModelTest, RemovingTemplatesGroupsAndManufacturers)
{
  Recorder.Attach(*Inventory);
  TQuelmarInventoryGroup* metals = Inventory->AddGroup("metals");
  TQuelmarInventoryItemTemplate* iron = Inventory->AddItemTemplate("iron");
  TQuelmarInventoryItemTemplate* steel = Inventory->AddItemTemplate("steel");
  // Without pooling, the two Collect calls below make two collectables of quantity 1, so two
  // removals are reported.
  iron->SetIsPooled(false);
  iron->SetGroup(metals);
  steel->SetGroup(metals);
  iron->SetUpgradeItem(steel);
  steel->SetDowngradeItem(iron);
  steel->AddDependency(iron, 1);
  TQuelmarInventoryManufacturer* forge = Inventory->AddManufacturer("forge");
  forge->AddIngredient(iron, 2);
  forge->AddResultItem(steel, 1);
  forge->AddDependency(iron, 1);
  TQuelmarInventoryCollectState state;
  Inventory->Collect(iron, state);
  Inventory->Collect(iron, state);
  // Called to empty the record, so that the next Take returns only what the removal caused.
  Recorder.Take();

  // Ownership passes to the caller: the template leaves the inventory alive and is freed only when
  // the returned pointer lets go.
  std::unique_ptr<TQuelmarInventoryItemTemplate> removed = Inventory->RemoveItemTemplate("iron");
  ASSERT_EQ(removed.get(), iron);
  EXPECT_EQ(Recorder.Take(), (Lines{"removed iron 1", "removed iron 1"}));
  EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
  EXPECT_EQ(Inventory->ItemTemplates()->Count(), 1);
  EXPECT_EQ(forge->Ingredients().Count(), 0);
  EXPECT_EQ(forge->Dependency().Count(), 0);
  // Only entries naming iron go; the result is steel and stays.
  EXPECT_EQ(forge->ResultItems().Count(), 1);
  EXPECT_EQ(steel->Dependency().Count(), 0);
  EXPECT_EQ(steel->DowngradeItem(), nullptr); // no link to a template the caller may free
  EXPECT_EQ(removed->Inventory(), nullptr);
  EXPECT_EQ(Inventory->RemoveItemTemplate("iron"), nullptr);
  // Frees iron while steel and the forge live on, so any link left to it would dangle during the
  // calls below.
  removed.reset();

  std::unique_ptr<TQuelmarInventoryGroup> group = Inventory->RemoveGroup(metals);
  EXPECT_EQ(group.get(), metals);
  EXPECT_EQ(steel->Group(), nullptr);
  // The returned pointer is a temporary, so the manufacturer is freed at the end of this statement
  // and forge must not be used afterwards.
  EXPECT_EQ(Inventory->RemoveManufacturer("forge").get(), forge);
  EXPECT_EQ(Inventory->RemoveManufacturer("forge"), nullptr);
}

TEST_F(InventoryModelTest, NamesFollowTheLanguageAndCollectedItemsFallBackToTheirTemplate)
{
  TQuelmarInventoryItemTemplate* sword = Inventory->AddItemTemplate("sword");
  sword->Name().AddOrSetValue("en-us", "Sword");
  sword->Name().AddOrSetValue("de-de", "Schwert");
  TQuelmarInventoryCollectState state;
  // The collected item has no name of its own yet, so GetCurrentName looks in the template, for
  // the language set at the time of the call.
  TQuelmarInventoryCollectable* held = Inventory->Collect(sword, state);
  EXPECT_EQ(held->GetCurrentName(), "Sword");
  Inventory->SetLanguage(LanguageNameToId("de-de"));
  EXPECT_EQ(held->GetCurrentName(), "Schwert");
  held->Name().AddOrSetValue("de-de", "Mein Schwert");
  EXPECT_EQ(held->GetCurrentName(), "Mein Schwert");
  Inventory->SetLanguage(LanguageNameToId("de-ch"));
  EXPECT_EQ(sword->GetCurrentName(), ""); // no other language is tried

  TQuelmarDefinedProperties props;
  // Delivers name and text pairs in a fixed order, NameMap before ParameterMap, and includes a map
  // that is empty.
  sword->GetDefinedProperties(props);
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].first, "NameMap");
  EXPECT_EQ(props[1], (std::pair<std::string, std::string>{"ParameterMap", R"({"Values":[]})"}));
  TQuelmarInventoryItemTemplate* copy = Inventory->AddItemTemplate("copy");
  // The text taken from one template can be applied to another, which carries over the names in
  // all languages.
  EXPECT_TRUE(copy->SetDefinedProperty("NameMap", props[0].second));
  EXPECT_EQ(copy->Name().Text("de-de"), "Schwert");
}

TEST_F(InventoryModelTest, ClearKeepsLanguageAndFileName)
{
  Inventory->SetLanguage(2);
  Inventory->AddItemTemplate("a");
  Inventory->AddGroup("g");
  Inventory->AddManufacturer("m");
  Inventory->Collect("a");
  Inventory->AddVisualItem(-1, "v", "", "", "", "");
  // Building the list marks level 0 as up to date, so that the flag checked at the end can only
  // come from Clear.
  Inventory->GetImageList(0);
  Inventory->Clear();
  // Counts are not negative, so a sum of 0 means that each list is empty.
  EXPECT_EQ(Inventory->ItemTemplates()->Count() + Inventory->Groups()->Count() + Inventory->Manufacturers()->Count() +
                Inventory->CollectedItems()->Count() + Inventory->VisualItems()->Count(),
            0);
  EXPECT_EQ(Inventory->Language(), 2);
  EXPECT_TRUE(Inventory->ImageListModified(0));
}

TEST_F(InventoryModelTest, ImageListsHoldOnePicturePerVisualItem)
{
  qvtest::TempDir dir;
  // Smaller than the 64 by 64 of level 1, so that the scaling can be seen.
  TBitmap red(4, 4);
  red.Clear(0xFFFF0000u);
  red.SaveToFile(dir.file("red.png"));
  {
    std::ofstream broken(dir.file("broken.png"));
    broken << "no picture";
  }

  // A level without visual items still gives a list, empty but not null. Null is returned for a
  // level outside 0 to 2.
  TQuelmarInventoryImageList* empty = Inventory->GetImageList(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Count(), 0);
  EXPECT_EQ(Inventory->GetImageList(1), empty); // unchanged: the same list
  EXPECT_EQ(Inventory->GetImageList(3), nullptr);

  // Index -1 appends and 0 inserts at the front, so the order becomes pear, apple, plum. Only the
  // level 1 path is filled in, because that is the level loaded below.
  Inventory->AddVisualItem(-1, "apple", "", dir.file("red.png"), "", "apple.obm");
  Inventory->AddVisualItem(0, "pear", "", "missing.png", "", "");
  Inventory->AddVisualItem(-1, "plum", "", dir.file("broken.png"), "", "");
  EXPECT_EQ(Inventory->VisualItems()->Items(0)->DisplayName(), "pear");
  EXPECT_EQ(Inventory->GetVisualItemByName("apple")->ModelFile(), "apple.obm");

  // Set up before the list is requested, since the warnings are written while the pictures load.
  TLogCapture log;
  TQuelmarInventoryImageList* list = Inventory->GetImageList(1);
  // Failed pictures keep their place, so an index in the list equals the index of the visual item.
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->Name(0), "pear");
  EXPECT_EQ(list->Name(1), "apple");
  EXPECT_EQ(list->Bitmap(1).Width(), 64);
  // The point lies far outside the 4 by 4 source, so it is red only if the picture was scaled and
  // not just copied into a corner.
  EXPECT_EQ(list->Bitmap(1).Pixel(10, 50), 0xFFFF0000u); // loaded and scaled to the level's size
  EXPECT_EQ(list->Bitmap(0).Width(), 64);                // a missing picture leaves an empty one
  EXPECT_EQ(list->Bitmap(0).Pixel(0, 0), 0u);
  // An unreadable file is reported like a missing one. The number is the item's index: pear is 0
  // and plum is 2.
  EXPECT_EQ(log.Lines(), (Lines{"<WARNING> [LOD #1] visual item #0 - image not found: missing.png",
                                "<WARNING> [LOD #1] visual item #2 - image not found: " + dir.file("broken.png")}));

  // A handler fills the pictures instead.
  Inventory->OnLoadResource = [](TQuelmarInventory*, int32_t level, const std::string& path,
                                 TQuelmarInventoryVisualItem* item, TBitmap& bitmap) {
    // Paints 0xFF00FF00u only if level, item and the empty path all arrive as expected, so the one
    // pixel checked below tests all three arguments.
    bitmap.Clear(level == 2 && item->DisplayName() == "pear" && path.empty() ? 0xFF00FF00u : 0xFF000000u);
  };
  // Level 2 has not been built before, so this request has to load and goes through the new
  // handler.
  TQuelmarInventoryImageList* large = Inventory->GetImageList(2);
  EXPECT_EQ(large->Bitmap(0).Width(), 128);
  EXPECT_EQ(large->Bitmap(0).Pixel(5, 5), 0xFF00FF00u);

  Inventory->RemoveVisualItem("plum");
  // With plum gone the order is pear, apple; the exchange makes it apple, pear.
  Inventory->VisualItems()->Exchange(0, 1);
  EXPECT_EQ(Inventory->VisualItems()->Items(0)->DisplayName(), "apple");
  // The list built above had three pictures, so a count of 2 shows that changes to the visual
  // items make the next request build it anew.
  EXPECT_EQ(Inventory->GetImageList(2)->Count(), 2);
  Inventory->ClearVisualItems();
  EXPECT_EQ(Inventory->GetImageList(0)->Count(), 0);
}
