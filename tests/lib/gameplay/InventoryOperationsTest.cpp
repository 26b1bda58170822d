// Collecting, dropping and manufacturing, on a clock the test moves.
#include <gtest/gtest.h>

#include "GameplayTestSupport.h"
#include "InventoryTestSupport.h"
#include "lib/gameplay/Quelmar.Utils.Inventory.h"
#include "platform/Threading.h"
#include "platform/Timers.h"

using namespace gametest;
using namespace invtest;
using S = TQuelmarInventoryCollectState;
using Lines = std::vector<std::string>;

namespace {

// Each test gets a fresh inventory with three templates and a forge that turns 2 iron and 1 wood
// into 1 sword. Tests collect items, start processes and move the fake clock with Ticks, then
// compare the recorder's lines with the expected notifications. Recorder.Take empties the list, so
// each comparison covers only what happened since the previous Take. Recorder.Ticks is a separate
// count that Take leaves alone.
class InventoryOperationsTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Recorder.Attach(*Inventory);
    Iron = Inventory->AddItemTemplate("iron");
    Wood = Inventory->AddItemTemplate("wood");
    Sword = Inventory->AddItemTemplate("sword");
    Forge = Inventory->AddManufacturer("forge");
    Forge->AddIngredient(Iron, 2);
    Forge->AddIngredient(Wood, 1);
    Forge->AddResultItem(Sword, 1);
    Recorder.Attach(*Forge);
  }
  void TearDown() override
  {
    // The inventory must go before the recorder, because its handlers capture the recorder's
    // address. By declaration order alone the recorder would be destroyed first.
    Inventory.reset();
    // Freeing can leave entries in the main-thread queue, and a processed entry may add another,
    // so this runs until the queue is empty.
    while (TThread::QueueCount() > 0)
      TThread::ProcessQueue();
    // Catches a timer that outlives its process, including in tests that end with a process still
    // running.
    EXPECT_EQ(TTimer::RunningTimers(), 0);
  }

  // Uses EXPECT, so a refused collection marks the test as failed but still returns whatever
  // Collect gave, which may be null.
  TQuelmarInventoryCollectable* Collect(TQuelmarInventoryItemTemplate* ATemplate, int32_t ACount = 1)
  {
    TQuelmarInventoryCollectState state;
    TQuelmarInventoryCollectable* item = Inventory->Collect(ATemplate, ACount, state);
    EXPECT_EQ(state, S::Collected) << ATemplate->Id();
    return item;
  }
  // Moves the clock in timer ticks.
  void Ticks(int ACount)
  {
    // Each tick is handled before the clock moves again. One jump of ACount * 100 would run
    // ProcessTimers only once.
    for (int i = 0; i < ACount; ++i) {
      Clock.Advance(100);
      TTimer::ProcessTimers();
    }
  }

  // Declared first, so the fake clock is in place before the inventory is created and outlives it.
  TFakeClock Clock;
  std::unique_ptr<TQuelmarInventory> Inventory = TComponent::CreateUnowned<TQuelmarInventory>();
  TRecorder Recorder;
  TQuelmarInventoryItemTemplate* Iron = nullptr;
  TQuelmarInventoryItemTemplate* Wood = nullptr;
  TQuelmarInventoryItemTemplate* Sword = nullptr;
  TQuelmarInventoryManufacturer* Forge = nullptr;
};

} // namespace

TEST_F(InventoryOperationsTest, CollectingWithinLimits)
{
  TQuelmarInventoryCollectState state;
  // Pooled: one item grows, and only its creation is news.
  TQuelmarInventoryCollectable* iron = Collect(Iron, 9);
  // The same pointer comes back: the pooled item grew from 9 to 10, which is the limit of an iron
  // template left at its defaults.
  EXPECT_EQ(Collect(Iron), iron);
  EXPECT_EQ(iron->Quantity(), 10);
  EXPECT_EQ(Recorder.Take(), (Lines{"added iron 9"}));
  EXPECT_EQ(Inventory->Collect(Iron, 1, state), nullptr);
  EXPECT_EQ(state, S::QuantityExceeded);
  // The whole count must fit: 9 held and 5 more would go beyond 10.
  Inventory->DropCollectedItem(iron, 1);
  EXPECT_EQ(Inventory->IsCollectable(Iron, 5), S::QuantityExceeded);
  EXPECT_EQ(Inventory->IsCollectable(Iron, 1), S::Allowed);
  // Asking with IsCollectable takes nothing in, so the 9 pieces are unchanged.
  EXPECT_EQ(iron->Quantity(), 9);

  // The rows share Wood, and each lambda runs only when its row is reached. Groups stay in the
  // inventory, so every row adds one under a new id. With 10 held, a group limit of 50 does not
  // lift the template's 10; with the template limit at 0, even a group limit of 3 does not stop
  // 100 or 1000 more. The dependency rows rely on the 9 iron still held and on there being no
  // sword: iron 9 is just met, sword 1 is missing.
  const struct {
    const char* what;
    std::function<void()> setUp;
    int32_t count;
    S state;
  } rows[] = {
      {"unknown", [] {}, 1, S::NotFound},
      {"disabled", [&] { Wood->SetEnabled(false); }, 1, S::Disabled},
      {"disabled group", [&] { Wood->SetGroup(Inventory->AddGroup("g1")); Wood->Group()->SetEnabled(false); }, 1,
       S::Disabled},
      {"group limit", [&] { Wood->SetGroup(Inventory->AddGroup("g2")); Wood->Group()->SetMaxQuantity(3); Collect(Wood, 3); },
       1, S::QuantityExceeded},
      {"group limit above the template's", [&] { Wood->SetGroup(Inventory->AddGroup("g3")); Wood->Group()->SetMaxQuantity(50); Collect(Wood, 10); },
       1, S::QuantityExceeded},
      {"no template limit", [&] { Wood->SetMaxQuantity(0); Wood->SetGroup(Inventory->AddGroup("g4")); Wood->Group()->SetMaxQuantity(3); Collect(Wood, 100); },
       1000, S::Allowed},
      {"one of two keys", [&] { Wood->AddDependency(Sword, 1); Wood->AddDependency(Iron, 1); }, 1, S::Missing},
      {"both keys", [&] { Wood->AddDependency(Iron, 9); }, 1, S::Allowed},
  };
  for (const auto& row : rows) {
    // Undoes what the previous row changed, including the wood it collected, before this row's own
    // setup runs.
    Wood->SetEnabled(true);
    Wood->SetGroup(nullptr);
    Wood->SetMaxQuantity(10);
    Wood->ClearDependencies();
    Inventory->DropCollectedItem(Wood, true);
    row.setUp();
    // This row asks by id, since there is no template object for an unknown item.
    if (std::string(row.what) == "unknown")
      EXPECT_EQ(Inventory->IsCollectable("gold", row.count), row.state);
    else
      EXPECT_EQ(Inventory->IsCollectable(Wood, row.count), row.state) << row.what;
  }
  // An unknown id and a null template are both refused with a null result instead of an exception.
  EXPECT_EQ(Inventory->Collect("gold"), nullptr);
  EXPECT_EQ(Inventory->Collect(nullptr, state), nullptr);
  EXPECT_EQ(state, S::NotFound);
}

TEST_F(InventoryOperationsTest, NonPooledPiecesAreItemsOfTheirOwn)
{
  Iron->SetIsPooled(false);
  Iron->SetMaxQuantity(3);
  // Single pieces, because a non-pooled template makes one item per Collect call whatever the
  // count. Three items of 1 fill the limit of 3.
  for (int i = 0; i < 3; ++i)
    Collect(Iron);
  EXPECT_EQ(Inventory->FindCollectedItems(Iron).size(), 3u);
  EXPECT_EQ(Inventory->FindCollectedItems("iron").size(), 3u);
  EXPECT_EQ(Inventory->IsCollectable(Iron, 1), S::QuantityExceeded);
  EXPECT_EQ(Recorder.Take(), (Lines{"added iron 1", "added iron 1", "added iron 1"}));
  EXPECT_EQ(Iron->Build(), nullptr); // refused: Build gives nothing
  // With 3 held, a limit of 4 leaves room for exactly one more piece.
  Iron->SetMaxQuantity(4);
  EXPECT_NE(Iron->Build(), nullptr);
  TQuelmarInventoryGroup* metals = Inventory->AddGroup("metals");
  Iron->SetGroup(metals);
  // Pieces collected before the template joined the group count too: 3 from the loop and 1 from
  // Build.
  EXPECT_EQ(metals->CountCollectables(), 4);
}

TEST_F(InventoryOperationsTest, DroppingHandsItemsOver)
{
  TQuelmarInventoryCollectable* iron = Collect(Iron, 5);
  Recorder.Take();
  // A partial drop only lowers the quantity, 5 - 2 = 3, so there is no item to hand over.
  EXPECT_EQ(Inventory->DropCollectedItem(iron, 2), nullptr);
  EXPECT_EQ(iron->Quantity(), 3);
  // A count of -1 takes the whole item out, and ownership passes to the caller.
  std::unique_ptr<TQuelmarInventoryCollectable> gone = Inventory->DropCollectedItem(iron, -1);
  EXPECT_EQ(gone.get(), iron);
  // The first line comes from the partial drop and shows what was left. The second comes from the
  // full drop and shows the quantity the item left with.
  EXPECT_EQ(Recorder.Take(), (Lines{"extracted iron 3", "removed iron 3"}));
  // The pointer is still valid here because gone owns the item; the reset has to come after this
  // call.
  EXPECT_EQ(Inventory->DropCollectedItem(iron, 1), nullptr); // no longer held
  gone.reset();

  TQuelmarInventoryCollectable* wood = Collect(Wood, 2);
  EXPECT_EQ(Inventory->DropCollectedItem(wood, 5).get(), wood); // nothing left: out it goes
  Wood->SetIsPooled(false);
  // Two items now exist, one of 4 and one of 1, so the drop below can show that it works by item
  // and not by piece.
  Collect(Wood, 4);
  Collect(Wood);
  Recorder.Take();
  EXPECT_EQ(Inventory->DropCollectedItem(Wood, false).size(), 1u); // the first item, whatever its quantity
  EXPECT_EQ(Recorder.Take(), (Lines{"removed wood 4"}));
  EXPECT_EQ(Inventory->DropCollectedItem("wood", true).size(), 1u);
  EXPECT_TRUE(Inventory->DropCollectedItem("nothing", true).empty());
  EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
}

TEST_F(InventoryOperationsTest, ManufacturingConsumesAtOnceAndDeliversAfterItsTime)
{
  TQuelmarInventoryCollectable* iron = Collect(Iron, 3);
  TQuelmarInventoryCollectable* wood = Collect(Wood, 1);
  Recorder.Take();
  const TQuelmarInventoryCollectables items{iron, wood};
  EXPECT_EQ(Inventory->GetSuitableManufacturer(items), Forge);
  // Iron alone is not enough, as the forge also needs wood.
  EXPECT_EQ(Inventory->GetSuitableManufacturers({iron}), std::vector<TQuelmarInventoryManufacturer*>{});

  TQuelmarInventoryManufacturingProcess* process = Inventory->Manufacture(items);
  ASSERT_NE(process, nullptr);
  // The process is announced before anything is consumed, and the start is reported last. Of 3
  // iron, 2 are used, so the item stays with 1; the single wood leaves as a whole item.
  EXPECT_EQ(Recorder.Take(), (Lines{"new process forge", "extracted iron 1", "removed wood 1", "forge started"}));
  EXPECT_EQ(iron->Quantity(), 1);
  EXPECT_EQ(Inventory->CollectedItems()->Count(), 1);
  // The wood item now belongs to the process, while the iron item stays in the inventory with a
  // lower quantity.
  EXPECT_EQ(process->ConsumedItems()->Count(), 1);
  EXPECT_EQ(process->Progress(), 0);
  Ticks(10);
  EXPECT_EQ(Recorder.Ticks, 10);
  // Ten ticks of 100 make 1000 of the 3000 needed.
  EXPECT_EQ(process->Progress(), 1000);
  Ticks(20);
  EXPECT_EQ(Recorder.Ticks, 30);
  EXPECT_TRUE(Recorder.Lines.empty());
  EXPECT_EQ(Forge->ProcessCount(), 1);
  // The tick after the last countdown completes it: results, then the process is freed after its
  // tick without being reported as aborted.
  Ticks(1);
  EXPECT_EQ(Recorder.Take(), (Lines{"added sword 1", "forge completed", "forge produced sword 1"}));
  EXPECT_EQ(Forge->ProcessCount(), 0);
  EXPECT_EQ(TTimer::RunningTimers(), 0);
  Ticks(5);
  // The count stays at 30: the completing tick was reported as completed, not as processing, and
  // no tick follows it.
  EXPECT_EQ(Recorder.Ticks, 30);
}

TEST_F(InventoryOperationsTest, WithoutTimeNeededAProcessCompletesAtOnceAndIsFreedAfterwards)
{
  Forge->SetTimeNeeded(0);
  TQuelmarInventoryCollectable* iron = Collect(Iron, 2);
  TQuelmarInventoryCollectable* wood = Collect(Wood, 1);
  Recorder.Take();
  TQuelmarInventoryManufacturingProcess* process = Inventory->Manufacture(Forge, {iron, wood});
  ASSERT_NE(process, nullptr);
  // There is no started line, and the results arrive before Manufacture returns. Exactly 2 iron
  // were held, so that item is removed instead of extracted.
  EXPECT_EQ(Recorder.Take(), (Lines{"new process forge", "removed iron 2", "removed wood 1", "added sword 1",
                                    "forge completed", "forge produced sword 1"}));
  EXPECT_EQ(process->Progress(), 0);
  EXPECT_EQ(Forge->ProcessCount(), 1); // still there for the caller to look at
  // The process is freed from the main-thread queue, so the pointer must not be used after this
  // call.
  TThread::ProcessQueue();
  EXPECT_EQ(Forge->ProcessCount(), 0);
  EXPECT_TRUE(Recorder.Lines.empty());
}

TEST_F(InventoryOperationsTest, AbortsPausesAndFreeingARunningProcess)
{
  Forge->SetTimeNeeded(500);
  Forge->ClearIngredients();
  Forge->AddIngredient(Iron, 1);
  TQuelmarInventoryCollectable* iron = Collect(Iron, 10);
  Recorder.Take();

  TQuelmarInventoryManufacturingProcess* first = Forge->Start({iron});
  first->Pause();
  // Twenty ticks are four times the 5 that a time of 500 needs, so an unpaused process would have
  // finished here.
  Ticks(20);
  EXPECT_EQ(Recorder.Ticks, 0);
  // Pause is a toggle: this second call resumes the process, yet it is reported as paused again.
  first->Pause();
  Ticks(2);
  EXPECT_EQ(Recorder.Ticks, 2);
  // With true the process is removed along with the abort, so first is dangling from here on. With
  // false, as below, it stays in the list.
  first->Abort(true);
  EXPECT_EQ(Forge->ProcessCount(), 0);
  EXPECT_EQ(Recorder.Take(), (Lines{"new process forge", "extracted iron 9", "forge started", "forge paused",
                                    "forge paused", "forge aborted"}));
  EXPECT_EQ(iron->Quantity(), 9); // an abort gives nothing back

  TQuelmarInventoryManufacturingProcess* kept = Forge->Start({iron});
  kept->Abort(false);
  kept->Abort(false); // aborted already: no second report
  EXPECT_EQ(Forge->ProcessCount(), 1);
  // A third process, left running, so the manufacturer is freed with one aborted and one active
  // process.
  Forge->Start({iron});
  Recorder.Take();
  // Freeing the manufacturer frees its processes: only the running one reports an abort.
  Inventory->RemoveManufacturer(Forge).reset();
  EXPECT_EQ(Recorder.Take(), (Lines{"forge aborted"}));
}

TEST_F(InventoryOperationsTest, AHandlerMayFreeItsProcessDuringTheTick)
{
  Forge->SetTimeNeeded(100);
  // Replaces the recorder's handler. The process is removed while its own completing tick is still
  // being handled, so that tick must not touch it afterwards.
  Forge->OnProduced = [](TQuelmarInventoryManufacturer* m, TQuelmarInventoryManufacturingProcess* p,
                         TQuelmarInventoryCollectable*) { m->RemoveProcess(p); };
  Forge->Start({Collect(Iron, 2), Collect(Wood)});
  // One tick counts down the time of 100, the next one completes.
  Ticks(2);
  EXPECT_EQ(Forge->ProcessCount(), 0);
  EXPECT_NE(Inventory->FindFirstCollectedItem(Sword), nullptr);
}

TEST_F(InventoryOperationsTest, ResultsThatCannotBeTakenInGiveTheIngredientsBack)
{
  Forge->SetTimeNeeded(200);
  Iron->SetIsPooled(true);
  Wood->SetIsPooled(false);
  TQuelmarInventoryCollectable* iron = Collect(Iron, 5);
  TQuelmarInventoryCollectable* wood = Collect(Wood, 1);
  Forge->Start({iron, wood});
  // Meanwhile the player has filled the sword's limit.
  Sword->SetMaxQuantity(1);
  Collect(Sword);
  Recorder.Take();
  // Two ticks for the time of 200 and one to complete, which fails because the sword's limit of 1
  // is already used up.
  Ticks(3);
  // Only the wood is reported: it comes back as an item, while the 2 iron go back into the pooled
  // item, 3 + 2 = 5, without a notification.
  EXPECT_EQ(Recorder.Take(), (Lines{"added wood 1", "forge aborted"}));
  EXPECT_EQ(iron->Quantity(), 5);
  // The very same wood object returns, not a new one of equal quantity.
  EXPECT_EQ(Inventory->FindCollectedItems(Wood), TQuelmarInventoryCollectables{wood});
  EXPECT_EQ(Inventory->FindFirstCollectedItem(Sword)->Quantity(), 1);
  EXPECT_EQ(Forge->ProcessCount(), 0);

  // Several result entries of one template must fit together.
  Inventory->DropCollectedItem(Sword, true);
  Sword->SetMaxQuantity(3);
  Forge->AddResultItem(Sword, 3);
  // The entries of 1 and 3 add up to 4, beyond the limit of 3, though each would fit alone.
  EXPECT_FALSE(Forge->CanProduce());
  EXPECT_TRUE(Forge->Produce().empty());
  // Removes both sword entries. Had one stayed, the 3 added next would again exceed the limit.
  Forge->RemoveResultItem(Sword);
  Forge->AddResultItem(Sword, 3);
  TQuelmarInventoryCollectables produced = Forge->Produce();
  ASSERT_EQ(produced.size(), 1u);
  EXPECT_EQ(produced[0]->Quantity(), 3);
}

TEST_F(InventoryOperationsTest, UpgradesGoThroughTheirOwnManufacturerMadeOnce)
{
  TQuelmarInventoryItemTemplate* steel = Inventory->AddItemTemplate("steel");
  TQuelmarInventoryCollectable* iron = Collect(Iron, 2);
  EXPECT_EQ(Inventory->Upgrade(iron), nullptr); // no upgrade target
  Iron->SetUpgradeItem(steel);
  steel->SetEnabled(false);
  EXPECT_EQ(Inventory->Upgrade(iron), nullptr); // a disabled one does not count
  steel->SetEnabled(true);
  Recorder.Take();
  TQuelmarInventoryManufacturingProcess* process = Inventory->Upgrade(iron);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Kind(), TManufacturingProcessKind::Upgrading);
  // The first successful upgrade made this manufacturer, its id built from the template's id.
  TQuelmarInventoryManufacturer* upgrader = Inventory->FindManufacturer("iron-Upgrade");
  ASSERT_NE(upgrader, nullptr);
  EXPECT_EQ(upgrader->TimeNeeded(), 3000);
  EXPECT_EQ(upgrader->GetDescriptionString(), "iron-Upgrade: iron(1) => (steel(1))");
  // Thirty ticks for the time of 3000 and one to complete.
  Ticks(31);
  EXPECT_EQ(Inventory->FindFirstCollectedItem(steel)->Quantity(), 1);
  EXPECT_EQ(iron->Quantity(), 1);
  Inventory->Upgrade(iron);
  // The forge and the one upgrader: the second upgrade added no manufacturer.
  EXPECT_EQ(Inventory->Manufacturers()->Count(), 2); // reused
  EXPECT_EQ(Inventory->Downgrade(iron), nullptr);
}
