/*
 * Stores the connection records and finds them by node id through two open-addressed hash tables.
 * Add appends a record to FBuffer and calls Enter once for each end; Enter looks up the entry for
 * node, partner and key and links the record's cell into that node's list. GetConnections returns
 * a view that follows FNextCell from the list's head, while GetConnection goes straight to one
 * entry. Room in the tables has to be made before Enter runs, because a search ends only at a
 * match or a free slot.
 */
#include "lib/loaders/fbx/Quelmar.FBX.Connections.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

namespace {

// A 64-bit mix (splitmix64's finaliser): ids from files are often consecutive.
uint64_t Mix(uint64_t AValue)
{
  // A multiplication carries bits upwards only; the shifts bring the high bits back down, where
  // the table masks pick the slot.
  AValue ^= AValue >> 30;
  AValue *= 0xBF58476D1CE4E5B9ull;
  AValue ^= AValue >> 27;
  AValue *= 0x94D049BB133111EBull;
  return AValue ^ (AValue >> 31);
}

size_t TableSizeFor(size_t AItems)
{
  // Doubling from 64 keeps the size a power of two, which the masks rely on, and at least twice
  // the items: 64 items get 128 slots, 65 get 256.
  size_t size = 64;
  while (size < AItems * 2)
    size *= 2;
  return size;
}

} // namespace

PFBXConnection TFBXConnectionList::iterator::operator*() const
{
  // A record owns two neighbouring cells, so cells 6 and 7 both lead to record 3.
  return const_cast<TFBXConnection*>(&FStore->FBuffer[FCell / 2]);
}

TFBXConnectionList::iterator& TFBXConnectionList::iterator::operator++()
{
  FCell = FStore->FNextCell[FCell];
  return *this;
}

std::string_view TFBXConnections::KeyOf(const TFBXConnection& ARecord, char (&ABuffer)[24])
{
  if (!ARecord.Data.empty())
    return ARecord.Data;
  // The digits live in the caller's buffer, so the view must not outlive it. The longest int64_t
  // text has 20 characters and fits.
  return {ABuffer, size_t(std::to_chars(ABuffer, ABuffer + sizeof ABuffer, ARecord.Index).ptr - ABuffer)};
}

uint64_t TFBXConnections::HashOf(int64_t ANode, int64_t APartner, std::string_view AKey)
{
  // The partner is mixed before it meets the node, so that the order of the two ids counts: a
  // record's two ends are separate entries.
  return Mix(uint64_t(ANode) ^ Mix(uint64_t(APartner) + 0x9E3779B97F4A7C15ull)) ^ std::hash<std::string_view>()(AKey);
}

size_t TFBXConnections::FindEntry(int64_t ANode, int64_t APartner, std::string_view AKey, uint64_t AHash) const
{
  const size_t mask = FEntries.size() - 1;
  // Linear probing that wraps at the table's end. An empty table has no valid mask, so callers
  // make sure there is one.
  for (size_t slot = AHash & mask;; slot = (slot + 1) & mask) {
    const TEntry& entry = FEntries[slot];
    if (entry.Cell == None)
      return slot;
    // The key is compared last, since for a record without Data its text has to be built first.
    if (entry.Hash == AHash && entry.Node == ANode && entry.Partner == APartner) {
      char buffer[24];
      if (KeyOf(FBuffer[entry.Cell / 2], buffer) == AKey)
        return slot;
    }
  }
}

size_t TFBXConnections::FindHead(int64_t ANode) const
{
  const size_t mask = FHeads.size() - 1;
  // The caller tells the two outcomes apart by First: None means that the node has no list yet.
  for (size_t slot = Mix(uint64_t(ANode)) & mask;; slot = (slot + 1) & mask)
    if (FHeads[slot].First == None || FHeads[slot].Node == ANode)
      return slot;
}

void TFBXConnections::Reserve(size_t ARecords)
{
  FNextCell.reserve(FNextCell.size() + 2 * ARecords);
  if (FEntries.size() < TableSizeFor(FEntryCount + 2 * ARecords) || FHeads.size() < TableSizeFor(FHeadCount + 2 * ARecords)) {
    const size_t entries = TableSizeFor(FEntryCount + 2 * ARecords), heads = TableSizeFor(FHeadCount + 2 * ARecords);
    std::vector<TEntry> oldEntries(std::exchange(FEntries, std::vector<TEntry>(std::max(entries, FEntries.size()))));
    for (const TEntry& entry : oldEntries)
      if (entry.Cell != None) {
        // The stored hash places the entry without building its key again. Entries are distinct,
        // so the first free slot will do.
        size_t slot = entry.Hash & (FEntries.size() - 1);
        while (FEntries[slot].Cell != None)
          slot = (slot + 1) & (FEntries.size() - 1);
        FEntries[slot] = entry;
      }
    std::vector<THead> oldHeads(std::exchange(FHeads, std::vector<THead>(std::max(heads, FHeads.size()))));
    for (const THead& head : oldHeads)
      if (head.First != None)
        FHeads[FindHead(head.Node)] = head;
  }
}

void TFBXConnections::AddConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, std::string_view AData)
{
  Add(AKind, ANode1, ANode2, AData, false);
}

void TFBXConnections::AddOrReplaceConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2,
                                             std::string_view AData)
{
  Add(AKind, ANode1, ANode2, AData, true);
}

void TFBXConnections::Add(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, std::string_view AData,
                          bool AReplace)
{
  // Both enterings may take a new entry and a new list: room for them first, so that the slots
  // found below stay where they are.
  if ((FEntryCount + 2) * 2 > FEntries.size() || (FHeadCount + 2) * 2 > FHeads.size())
    Reserve(std::max<size_t>(FBuffer.size(), 32));
  // The record's number is also its Index and fixes its cells: record 3 gets cells 6 and 7, the
  // two pushed onto FNextCell below.
  const uint32_t record = static_cast<uint32_t>(FBuffer.size());
  TFBXConnection& connection = FBuffer.emplace_back();
  connection.Index = record;
  connection.Data = std::string(AData);
  connection.Kind = AKind;
  connection.Node1 = ANode1;
  connection.Node2 = ANode2;
  FNextCell.push_back(None);
  FNextCell.push_back(None);
  char buffer[24];
  const std::string_view key = KeyOf(connection, buffer);
  Enter(2 * record, ANode1, ANode2, key, AReplace);
  Enter(2 * record + 1, ANode2, ANode1, key, AReplace);
}

void TFBXConnections::Enter(uint32_t ACell, const TFBXNode* ANode, const TFBXNode* APartner, std::string_view AKey,
                            bool AReplace)
{
  const int64_t node = ANode->Id();
  const uint64_t hash = HashOf(node, APartner->Id(), AKey);
  // These references point into the tables, so nothing may grow them until Enter is done.
  TEntry& entry = FEntries[FindEntry(node, APartner->Id(), AKey, hash)];
  THead& head = FHeads[FindHead(node)];
  if (head.First == None) {
    head.Node = node;
    ++FHeadCount;
  }
  if (entry.Cell != None) {
    const TFBXConnection& existing = FBuffer[entry.Cell / 2];
    const TFBXConnection& record = FBuffer[ACell / 2];
    if (!AReplace) {
      // The ids already match, but the node pointers can still differ, when the earlier record
      // runs the other way or joins other node objects with the same ids.
      if (existing.Node1 == record.Node1 && existing.Node2 == record.Node2)
        Log::d(Format("connection \"%s\" already exists in sub-sub-map", std::string(AKey)));
      else
        Log::d(Format("connection \"%s\" already exists in sub-sub-map - but modified", std::string(AKey)));
      // Only this end is given up; Add enters the other end independently.
      return;
    }
    // The replaced record leaves this node's list (walked from its start: replacing is rare).
    uint32_t previous = None;
    // The chain has no backward links, so the cell before the replaced one is found by walking.
    uint32_t cell = head.First;
    while (cell != None && cell != entry.Cell) {
      previous = cell;
      cell = FNextCell[cell];
    }
    if (cell != None) {
      (previous == None ? head.First : FNextCell[previous]) = FNextCell[cell];
      if (head.Last == cell)
        head.Last = previous;
      --head.Count;
    }
    // The entry keeps its slot, as its key is unchanged, but the new cell is appended below:
    // replacing 6 by 12 in the list 2, 6, 8 gives 2, 8, 12.
    entry.Cell = ACell;
  } else {
    entry = {node, APartner->Id(), hash, ACell};
    ++FEntryCount;
  }
  if (head.First == None) {
    head.First = head.Last = ACell;
    head.Count = 1;
  } else {
    FNextCell[head.Last] = ACell;
    head.Last = ACell;
    ++head.Count;
  }
}

PFBXConnection TFBXConnections::GetConnection(const TFBXNode* ANode1, const TFBXNode* ANode2, std::string_view AData) const
{
  if (ANode1 == nullptr || ANode2 == nullptr || FEntries.empty())
    return nullptr;
  // One side is chosen for the whole lookup; if ANode1 has a list without this entry, ANode2's
  // side is not tried.
  const bool fromFirst = FHeads[FindHead(ANode1->Id())].First != None;
  const int64_t node = fromFirst ? ANode1->Id() : ANode2->Id();
  const int64_t partner = fromFirst ? ANode2->Id() : ANode1->Id();
  const TEntry& entry = FEntries[FindEntry(node, partner, AData, HashOf(node, partner, AData))];
  return entry.Cell == None ? nullptr : const_cast<TFBXConnection*>(&FBuffer[entry.Cell / 2]);
}

TFBXConnectionList TFBXConnections::GetConnections(const TFBXNode* ANode) const
{
  if (ANode == nullptr || FHeads.empty())
    return {};
  const THead& head = FHeads[FindHead(ANode->Id())];
  return head.First == None ? TFBXConnectionList() : TFBXConnectionList(this, head.First, head.Count);
}

bool TFBXDefinition::GetPropertyValue(const std::string& AProp, TValue& AValue) const
{
  return FProperties.TryGetValue(AProp, AValue);
}

TFBXNode* TFBXNode::GetParent(const TFBXCache& ACache) const
{
  // Yields a parent only between limb nodes: a joint directly under another kind of model gives
  // nullptr. Its list also holds records where it is the parent itself, hence the test of Node1.
  if (NodeType() != TFBXNodeType::ntLimbNode)
    return nullptr;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(this))
    if (connection->Kind == TFBXConnectionKind::fbxOO && connection->Node1 == this &&
        connection->Node2->Name() == "Model" && connection->Node2->NodeType() == TFBXNodeType::ntLimbNode)
      return connection->Node2;
  return nullptr;
}
