// The gameplay components of the dialogue, inventory and skills assets of a package.
#include <gtest/gtest.h>

#include "GameplayTestSupport.h"
#include "common/TestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Dialogue.System.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"
#include "lib/gameplay/Quelmar.Utils.Skills.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Components.h"
#include "platform/Streams.h"

using namespace gametest;

namespace {

// Hears when a component it watches is freed.
class TFreeProbe : public TComponent {
public:
  // The null owner leaves the probe's lifetime to the test, which declares it on the stack, so no
  // other component may delete it.
  TFreeProbe() : TComponent(nullptr) {}
  std::vector<TComponent*> Freed;
  void Notification(TComponent* AComponent, TOperation Operation) override
  {
    // Only the address is kept, for comparison. The component is going away, so entries in Freed
    // must not be dereferenced.
    if (Operation == opRemove)
      Freed.push_back(AComponent);
    // Forwarded for every operation, so the base class's own handling is extended, not replaced.
    TComponent::Notification(AComponent, Operation);
  }
};

// Gives each test a new vaultrix holding one empty package named "gameplay". Members are destroyed
// in reverse order, so the vaultrix goes before Dir, whose folder holds the zip that a test may
// have opened from it.
class GameplayAssetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // This runs before every test of the fixture, so registering has to withstand repeated calls
    // in one process.
    RegisterVaultrixClasses();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Package = Vaultrix->AddEmptyPackage("gameplay");
  }

  // Files the bytes under the group chosen by the name's extension. The source stream dies on
  // return, so the asset must hold bytes of its own, which the tests reach later through Stream().
  // Callers cast the result to check which asset class was made.
  TQuelmarAsset* Import(const std::string& AName, const std::string& ABytes)
  {
    TStringStream stream(ABytes);
    return Package->GetAssetFromStream(Package->GetGroupIndex(GroupOf(AName)), AName, &stream);
  }

  // The extension alone decides: "tree.ssf" gives SKILLS, "bag.iff" gives INVENTORY, and all other
  // names, such as "talk.dlg" or "other.dia", fall through to DIALOGUE.
  static std::string GroupOf(const std::string& AName)
  {
    if (EndsText(".ssf", AName))
      return "SKILLS";
    if (EndsText(".iff", AName))
      return "INVENTORY";
    return "DIALOGUE";
  }

  TFakeClock Clock;
  qvtest::TempDir Dir;
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
  TQuelmarAssetsPackage* Package = nullptr;
};

// Builds the bytes by saving a real system, one group "Combat" under the name "Tree", so the tests
// need no literal copy of the file format.
std::string SkillFile()
{
  auto system = TComponent::CreateUnowned<TQuelmarSkillSystem>();
  system->SetName("Tree");
  system->AddGroup()->SetName("Combat");
  TStringStream stream;
  system->SaveToStream(stream);
  return stream.DataString();
}

} // namespace

TEST_F(GameplayAssetTest, ASkillsAssetOpensAsItsComponentAndFreesItWithTheAsset)
{
  auto* asset = dynamic_cast<TQuelmarSkillsAsset*>(Import("tree.ssf", SkillFile()));
  ASSERT_NE(asset, nullptr);
  asset->Stream().SetPosition(asset->Stream().Size()); // the component reads from the start anyway
  TQuelmarSkillSystem* system = asset->SkillSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->Name(), "Tree");
  ASSERT_EQ(system->Groups()->Count(), 1);
  EXPECT_EQ(system->Groups()->Items(0)->Name(), "Combat");
  // With no owner, the component depends on the asset to free it, which the probe at the end
  // checks.
  EXPECT_EQ(system->Owner(), nullptr);
  EXPECT_EQ(asset->SkillSystem(), system); // built once

  // Saved and opened again, the asset reads its component from the archive's bytes.
  const std::string path = Dir.file("gameplay.zip");
  Package->SaveToFile(path);
  // Opened beside the first package in the same vaultrix, so asset and system stay valid for the
  // removal below.
  TQuelmarAssetsPackage* reopened = Vaultrix->LoadPackageFromFile(path);
  TQuelmarAssetsGroup* skills = reopened->GetGroup("SKILLS");
  ASSERT_EQ(skills->Assets().Count(), 1);
  auto* stored = dynamic_cast<TQuelmarSkillsAsset*>(skills->Assets().Values()[0]);
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(stored->SkillSystem(), nullptr);
  EXPECT_EQ(stored->SkillSystem()->Groups()->Items(0)->Name(), "Combat");

  TFreeProbe probe;
  system->FreeNotification(&probe);
  // Removing the asset from its group destroys it and its component, so from here system serves
  // only as an address to compare. One entry in Freed means one notification.
  Package->GetGroup("SKILLS")->Assets().Remove(asset->Id());
  EXPECT_EQ(probe.Freed, std::vector<TComponent*>{system});
}

// An empty file is a valid state that yields null, while content with the wrong root raises. Both
// imports succeed, because the bytes are parsed only when the component is first requested.
TEST_F(GameplayAssetTest, EmptyAndMalformedFilesGiveNoComponent)
{
  auto* empty = dynamic_cast<TQuelmarSkillsAsset*>(Import("empty.ssf", ""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->SkillSystem(), nullptr);

  // Well-formed XML with the wrong root element, so the error comes from the skills reader and not
  // from the XML parser.
  auto* broken = dynamic_cast<TQuelmarSkillsAsset*>(Import("broken.ssf", "<skills/>"));
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { broken->SkillSystem(); }), "root node \"skillsystem\" not found!");
  // Once the bytes are right, the next request builds it.
  broken->Stream().Clear();
  // A failed build must not be remembered, or the request below would not look at the new bytes.
  // Writing leaves the position at the end, so the reader has to go back to the start itself.
  broken->Stream().WriteBuffer(SkillFile());
  EXPECT_NE(broken->SkillSystem(), nullptr);
}

TEST_F(GameplayAssetTest, ADialogueAssetOpensAsItsComponent)
{
  auto source = TComponent::CreateUnowned<TQuelmarDialogueSystem>();
  source->SetId("talks");
  // Add() returns a more general type, so the cast is needed to reach SetIdent.
  static_cast<TQuelmarDialogue*>(source->Dialogues()->Add())->SetIdent("intro");
  TStringStream file;
  source->SaveToStream(file);

  auto* asset = dynamic_cast<TQuelmarDialogueAsset*>(Import("talk.dlg", file.DataString()));
  ASSERT_NE(asset, nullptr);
  TQuelmarDialogueSystem* system = asset->DialogueSystem();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->Id(), "talks");
  ASSERT_EQ(system->Dialogues()->Count(), 1);
  EXPECT_EQ(system->Dialogues()->Items(0)->Ident(), "intro");
  EXPECT_EQ(asset->DialogueSystem(), system);
  // The second dialogue extension leads to the same asset class, and an empty file again gives
  // null and no exception.
  EXPECT_EQ(dynamic_cast<TQuelmarDialogueAsset*>(Import("other.dia", ""))->DialogueSystem(), nullptr);

  TFreeProbe probe;
  system->FreeNotification(&probe);
  Package->GetGroup("DIALOGUE")->Assets().Remove(asset->Id());
  EXPECT_EQ(probe.Freed, std::vector<TComponent*>{system});
}

TEST_F(GameplayAssetTest, AnInventoryAssetOpensAsItsComponent)
{
  auto source = TComponent::CreateUnowned<TQuelmarInventory>();
  source->AddItemTemplate("sword");
  // Collect finds the template by its id, so the template has to be added first.
  source->Collect("sword");
  TStringStream file;
  source->SaveToStream(file);

  auto* asset = dynamic_cast<TQuelmarInventoryAsset*>(Import("bag.iff", file.DataString()));
  ASSERT_NE(asset, nullptr);
  TQuelmarInventory* inventory = asset->Inventory();
  ASSERT_NE(inventory, nullptr);
  ASSERT_NE(inventory->FindItemTemplate("sword"), nullptr);
  // The collected item must point at the template inside the loaded inventory, not at the one in
  // source, which is still alive here.
  EXPECT_EQ(inventory->FindFirstCollectedItem("sword")->Template(), inventory->FindItemTemplate("sword"));
  EXPECT_EQ(asset->Inventory(), inventory);
  EXPECT_EQ(dynamic_cast<TQuelmarInventoryAsset*>(Import("none.iff", ""))->Inventory(), nullptr);
  // As with skills, the import accepts any bytes and the wrong root is reported only when the
  // inventory is requested.
  auto* broken = dynamic_cast<TQuelmarInventoryAsset*>(Import("broken.iff", "<stock/>"));
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { broken->Inventory(); }), "missing \"inventory\" tag in xml");

  TFreeProbe probe;
  inventory->FreeNotification(&probe);
  Package->GetGroup("INVENTORY")->Assets().Remove(asset->Id());
  EXPECT_EQ(probe.Freed, std::vector<TComponent*>{inventory});
}
