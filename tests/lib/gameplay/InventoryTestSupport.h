/*
 * Turns the inventory's callbacks into plain text lines that a test can compare as a list. Attach
 * installs handlers on an inventory or a manufacturer, the name functions supply the words, and
 * Take hands over the lines gathered so far and starts a new list.
 */
#pragma once
// A small inventory built in code for the inventory suites, and a recorder of its notifications.
#include <string>
#include <vector>

#include "lib/gameplay/Quelmar.Utils.Inventory.h"

namespace invtest {

inline const char* ActionName(TCollectionNotification AAction)
{
  switch (AAction) {
  case TCollectionNotification::cnAdded:
    return "added";
  case TCollectionNotification::cnExtracted:
    return "extracted";
  case TCollectionNotification::cnRemoved:
    return "removed";
  default:
    return "other";
  }
}

inline const char* NotificationName(TManufacturingNotificationType AType)
{
  static const char* names[] = {"started", "paused", "aborted", "completed", "processing"};
  // The enum value is the index, so the names must keep the enum's order and cover all its values;
  // nothing checks the range.
  return names[AType];
}

// Records item and manufacturing notifications as lines ("added iron 3", "forge completed").
struct TRecorder {
  std::vector<std::string> Lines;

  void Attach(TQuelmarInventory& AInventory)
  {
    // The handler keeps this recorder's address, so the recorder must not move or go while
    // notifications can still arrive. The quantity is read at the moment of the call.
    AInventory.OnItemNotify = [this](TQuelmarInventory*, TQuelmarInventoryCollectable* item, TCollectionNotification a) {
      Lines.push_back(std::string(ActionName(a)) + " " + item->Id() + " " + std::to_string(item->Quantity()));
    };
    AInventory.OnAddManufacturing = [this](TQuelmarInventory*, TQuelmarInventoryManufacturingProcess* p) {
      Lines.push_back("new process " + p->Manufacturer()->Id());
    };
  }
  // Processing ticks are counted, not listed.
  int Ticks = 0;
  void Attach(TQuelmarInventoryManufacturer& AManufacturer)
  {
    AManufacturer.OnNotify = [this](TQuelmarInventoryManufacturer* m, TQuelmarInventoryManufacturingProcess*,
                                    TManufacturingNotificationType t) {
      if (t == mntProcessing)
        ++Ticks;
      else
        Lines.push_back(m->Id() + " " + NotificationName(t));
    };
    AManufacturer.OnProduced = [this](TQuelmarInventoryManufacturer* m, TQuelmarInventoryManufacturingProcess*,
                                      TQuelmarInventoryCollectable* item) {
      Lines.push_back(m->Id() + " produced " + item->Id() + " " + std::to_string(item->Quantity()));
    };
  }
  // Leaves Ticks as it is.
  std::vector<std::string> Take() { return std::exchange(Lines, {}); }
};

} // namespace invtest
