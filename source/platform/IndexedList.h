#pragma once
// Containers for parents with very many children (the components of one owner, the children of
// one scene object): every operation on one child costs O(1) or O(log n), whatever the number of
// its siblings and wherever it stands among them.
//
// TIndexedList   the ordered children: append, remove any child, position of a child, child at a
//                position, and a per-child mark with a walk over the marked children only.
// TNameIndex     children by name, ignoring ASCII case, several children per name allowed.
// TPointerSet    an insertion-ordered set of pointers (free-notification subscribers).
//
// None of them allocates per element: they are flat arrays and open-addressing tables.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Generics.h"

namespace detail {

// Counts of set flags over prefixes of an array of 0/1 flags (a Fenwick tree): node i (1-based)
// holds the flags of (i - lowbit(i), i]. Appending and dropping the last flag are O(1) amortised,
// the rest O(log n).
class TFenwickCounts {
public:
  int32_t Size() const { return static_cast<int32_t>(FTree.size()); }
  void Reserve(size_t ACapacity) { FTree.reserve(ACapacity); }
  // Appends a flag. The new node sums its value and the nodes it covers (i-1, i-2, i-4, ...).
  void Push(bool AOne)
  {
    const uint32_t i = static_cast<uint32_t>(FTree.size()) + 1;
    int32_t value = AOne ? 1 : 0;
    for (uint32_t step = 1; step < (i & (0u - i)); step <<= 1)
      value += FTree[i - step - 1];
    FTree.push_back(value);
  }
  // Drops the last flag: no other node covers it.
  void Pop() { FTree.pop_back(); }
  void Add(int32_t AIndex, int32_t ADelta)
  {
    const uint32_t n = static_cast<uint32_t>(FTree.size());
    for (uint32_t i = static_cast<uint32_t>(AIndex) + 1; i <= n; i += i & (0u - i))
      FTree[i - 1] += ADelta;
  }
  // Set flags among the first ACount.
  int32_t Prefix(int32_t ACount) const
  {
    int32_t sum = 0;
    for (uint32_t i = static_cast<uint32_t>(ACount); i > 0; i &= i - 1)
      sum += FTree[i - 1];
    return sum;
  }
  // The index of the set flag with ARank set flags before it (ARank below the total).
  int32_t Find(int32_t ARank) const
  {
    const uint32_t n = static_cast<uint32_t>(FTree.size());
    uint32_t pos = 0;
    for (uint32_t step = n ? std::bit_floor(n) : 0; step > 0; step >>= 1) {
      const uint32_t next = pos + step;
      if (next <= n && FTree[next - 1] <= ARank) {
        pos = next;
        ARank -= FTree[next - 1];
      }
    }
    return static_cast<int32_t>(pos);
  }
  // Rebuilds from AFlag(i) for i in [0, ACount) in O(n), in place.
  template <class F>
  void Build(int32_t ACount, F&& AFlag)
  {
    FTree.resize(static_cast<size_t>(ACount));
    for (int32_t i = 0; i < ACount; ++i)
      FTree[static_cast<size_t>(i)] = AFlag(i) ? 1 : 0;
    for (uint32_t i = 1; i <= static_cast<uint32_t>(ACount); ++i) {
      const uint32_t parent = i + (i & (0u - i));
      if (parent <= static_cast<uint32_t>(ACount))
        FTree[parent - 1] += FTree[i - 1];
    }
  }

private:
  std::vector<int32_t> FTree;
};

template <class Ptr>
auto* RawPointer(const Ptr& APointer)
{
  if constexpr (std::is_pointer_v<Ptr>)
    return APointer;
  else
    return APointer.get();
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
// TIndexedList<T, Slot, Ptr>: the ordered elements, held as Ptr (T* to refer, std::unique_ptr<T>
// to own them).
//
// Each element lies in a slot and the list keeps the slot number in the element's member Slot
// (-1 while the element is in no list of this kind; an element is in at most one). A removal
// leaves a hole, so no other element moves, and two counts per prefix of slots (live elements,
// marked elements) turn a slot into a position and back. Holes at the end are dropped at once;
// the others are squeezed out once they outnumber the elements. While there are no holes a
// position is a slot and At() is a plain array access.
//
// Moving an element to another position is O(n); it is rare (reordering by hand).
template <class T, int32_t T::*Slot, class Ptr = T*>
class TIndexedList {
public:
  TIndexedList() = default;
  TIndexedList(const TIndexedList&) = delete;
  TIndexedList& operator=(const TIndexedList&) = delete;

  int32_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }

  // Whether AElement lies in this list.
  bool Contains(const T* AElement) const
  {
    const int32_t slot = AElement->*Slot;
    return slot >= 0 && slot < SlotCount() && detail::RawPointer(FSlots[static_cast<size_t>(slot)]) == AElement;
  }
  // Position of an element of this list.
  int32_t IndexOf(const T* AElement) const
  {
    assert(Contains(AElement));
    return IndexOfSlot(AElement->*Slot);
  }
  // The element at AIndex (0 <= AIndex < Count()).
  T* At(int32_t AIndex) const { return detail::RawPointer(FSlots[static_cast<size_t>(SlotOfIndex(AIndex))]); }
  // The last element, nullptr when empty (the last slot is never a hole).
  T* Back() const { return FSlots.empty() ? nullptr : detail::RawPointer(FSlots.back()); }

  // Appends AElement (in no list now). Nothing changes when memory runs out.
  void PushBack(Ptr AElement, bool AMarked = false)
  {
    Reserve(FSlots.size() + 1);
    T* raw = detail::RawPointer(AElement);
    raw->*Slot = SlotCount();
    FSlots.push_back(std::move(AElement));
    FMarks.push_back(AMarked);
    FLive.Push(true);
    FMarked.Push(AMarked);
    ++FCount;
    FMarkedCount += AMarked ? 1 : 0;
  }

  // Takes AElement (of this list) out and hands it back.
  Ptr Remove(T* AElement)
  {
    assert(Contains(AElement));
    const int32_t slot = AElement->*Slot;
    const size_t at = static_cast<size_t>(slot);
    Ptr taken = std::move(FSlots[at]);
    FSlots[at] = Ptr();
    AElement->*Slot = -1;
    --FCount;
    if (FMarks[at]) {
      FMarks[at] = 0;
      FMarked.Add(slot, -1);
      --FMarkedCount;
    }
    if (slot + 1 == SlotCount()) {
      PopSlot();
      while (!FSlots.empty() && !FSlots.back()) {
        PopSlot();
        --FHoles;
      }
    } else {
      FLive.Add(slot, -1);
      ++FHoles;
      if (FHoles > MinHolesToSqueeze && FHoles > FCount)
        Squeeze();
    }
    return taken;
  }

  // Moves AElement (of this list) to position AIndex (0 <= AIndex < Count()); the elements in
  // between shift by one.
  void Move(T* AElement, int32_t AIndex)
  {
    Squeeze();
    const int32_t from = AElement->*Slot;
    if (from == AIndex)
      return;
    const auto first = static_cast<size_t>(std::min(from, AIndex));
    const auto last = static_cast<size_t>(std::max(from, AIndex)) + 1;
    if (from < AIndex) {
      std::rotate(FSlots.begin() + first, FSlots.begin() + first + 1, FSlots.begin() + last);
      std::rotate(FMarks.begin() + first, FMarks.begin() + first + 1, FMarks.begin() + last);
    } else {
      std::rotate(FSlots.begin() + first, FSlots.begin() + last - 1, FSlots.begin() + last);
      std::rotate(FMarks.begin() + first, FMarks.begin() + last - 1, FMarks.begin() + last);
    }
    for (size_t s = first; s < last; ++s)
      detail::RawPointer(FSlots[s])->*Slot = static_cast<int32_t>(s);
    FMarked.Build(SlotCount(), [&](int32_t s) { return FMarks[static_cast<size_t>(s)] != 0; });
  }

  bool IsMarked(const T* AElement) const
  {
    assert(Contains(AElement));
    return FMarks[static_cast<size_t>(AElement->*Slot)] != 0;
  }
  void SetMarked(const T* AElement, bool AMarked)
  {
    assert(Contains(AElement));
    const int32_t slot = AElement->*Slot;
    uint8_t& mark = FMarks[static_cast<size_t>(slot)];
    if ((mark != 0) == AMarked)
      return;
    mark = AMarked;
    FMarked.Add(slot, AMarked ? 1 : -1);
    FMarkedCount += AMarked ? 1 : -1;
  }
  int32_t MarkedCount() const { return FMarkedCount; }
  // Position of the last marked element at or before AIndex (< Count()), -1 when there is none.
  int32_t LastMarkedAtOrBefore(int32_t AIndex) const
  {
    if (FMarkedCount == 0 || AIndex < 0)
      return -1;
    const int32_t rank = FMarked.Prefix(SlotOfIndex(AIndex) + 1);
    return rank == 0 ? -1 : IndexOfSlot(FMarked.Find(rank - 1));
  }

  // Calls AVisit(element) in order. AVisit must not add or remove elements.
  template <class F>
  void ForEach(F&& AVisit) const
  {
    for (const Ptr& p : FSlots)
      if (p)
        AVisit(detail::RawPointer(p));
  }
  std::vector<T*> ToVector() const
  {
    std::vector<T*> items;
    items.reserve(static_cast<size_t>(FCount));
    ForEach([&](T* e) { items.push_back(e); });
    return items;
  }

private:
  // Fewer holes than this are never worth a pass over the whole list.
  static constexpr int32_t MinHolesToSqueeze = 16;

  int32_t SlotCount() const { return static_cast<int32_t>(FSlots.size()); }
  int32_t SlotOfIndex(int32_t AIndex) const { return FHoles == 0 ? AIndex : FLive.Find(AIndex); }
  int32_t IndexOfSlot(int32_t ASlot) const { return FHoles == 0 ? ASlot : FLive.Prefix(ASlot); }

  void Reserve(size_t ACount)
  {
    if (ACount <= FSlots.capacity())
      return;
    const size_t capacity = std::max<size_t>(ACount, 2 * FSlots.capacity());
    // Everything that can fail happens before the first change.
    FSlots.reserve(capacity);
    FMarks.reserve(capacity);
    FLive.Reserve(capacity);
    FMarked.Reserve(capacity);
  }
  void PopSlot()
  {
    FSlots.pop_back();
    FMarks.pop_back();
    FLive.Pop();
    FMarked.Pop();
  }
  // Closes the holes, keeping the order; rebuilds the counts. Allocates nothing.
  void Squeeze()
  {
    if (FHoles == 0)
      return;
    size_t to = 0;
    for (size_t from = 0; from < FSlots.size(); ++from) {
      if (!FSlots[from])
        continue;
      if (to != from) {
        FSlots[to] = std::move(FSlots[from]);
        FMarks[to] = FMarks[from];
      }
      detail::RawPointer(FSlots[to])->*Slot = static_cast<int32_t>(to);
      ++to;
    }
    FSlots.resize(to);
    FMarks.resize(to);
    FHoles = 0;
    FLive.Build(SlotCount(), [](int32_t) { return true; });
    FMarked.Build(SlotCount(), [&](int32_t s) { return FMarks[static_cast<size_t>(s)] != 0; });
  }

  std::vector<Ptr> FSlots;      // elements in order; empty Ptr for a hole
  std::vector<uint8_t> FMarks;  // per slot
  detail::TFenwickCounts FLive; // 1 per element, 0 per hole
  detail::TFenwickCounts FMarked;
  int32_t FCount = 0;
  int32_t FHoles = 0;
  int32_t FMarkedCount = 0;
};

// ---------------------------------------------------------------------------------------------
// TNameIndex<T, NameOf, NameHash>: elements by name, ignoring ASCII case (the platform's SameText).
//
// An open-addressing table of element pointers, each with its name's hash. NameOf(element) gives
// the name and the element keeps Hash(name) in its member NameHash, so that taking it out needs
// neither the text nor a new hash. An element is entered under its name of the moment: take it
// out before its name changes and enter it again after. Empty names are not entered.
template <class T, std::string_view (*NameOf)(const T*), size_t T::*NameHash>
class TNameIndex {
public:
  // The hash of a name with ASCII letters folded to lower case, eight bytes at a time.
  static size_t Hash(std::string_view AName)
  {
    constexpr uint64_t Ones = 0x0101010101010101ull, High = 0x8080808080808080ull;
    const auto* p = reinterpret_cast<const unsigned char*>(AName.data());
    size_t n = AName.size();
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n > 0) {
      uint64_t w = 0;
      const size_t take = std::min<size_t>(n, 8);
      if (take == 8)
        std::memcpy(&w, p, 8);
      else
        for (size_t k = 0; k < take; ++k)
          w |= uint64_t(p[k]) << (8 * k);
      // A byte is an upper-case ASCII letter when its low seven bits lie in 'A'..'Z' and its
      // high bit is clear; such bytes gain 0x20. No sum carries into the next byte.
      const uint64_t low7 = w & ~High;
      const uint64_t atLeastA = low7 + Ones * (0x80 - 'A');
      const uint64_t aboveZ = low7 + Ones * (0x80 - 'Z' - 1);
      w |= ((atLeastA & ~aboveZ & ~w & High) >> 2);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
      p += take;
      n -= take;
    }
    h *= 0x94D049BB133111EBull;
    return static_cast<size_t>(h ^ (h >> 29));
  }

  int32_t Count() const { return static_cast<int32_t>(FCount); }

  // Makes room for one more element, so that the following Add cannot fail.
  void ReserveOneMore()
  {
    if (2 * (FCount + 1) > FTable.size())
      Rehash(std::max<size_t>(16, 2 * FTable.size()));
  }
  void Add(T* AElement)
  {
    ReserveOneMore();
    const size_t hash = AElement->*NameHash;
    size_t i = hash & Mask();
    while (FTable[i].Element)
      i = (i + 1) & Mask();
    FTable[i] = {hash, AElement};
    ++FCount;
  }
  // Takes AElement out (entered under its current name); nothing when it is not there.
  void Remove(const T* AElement)
  {
    if (FCount == 0)
      return;
    size_t i = (AElement->*NameHash) & Mask();
    while (FTable[i].Element != AElement) {
      if (!FTable[i].Element)
        return;
      i = (i + 1) & Mask();
    }
    // Backward-shift deletion: entries after the gap whose home lies outside (gap, entry] move
    // into the gap, so that every entry stays reachable from its home without tombstones.
    for (size_t j = (i + 1) & Mask(); FTable[j].Element; j = (j + 1) & Mask()) {
      const size_t home = FTable[j].Hash & Mask();
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        FTable[i] = FTable[j];
        i = j;
      }
    }
    FTable[i] = {};
    --FCount;
  }
  // An element bearing AName; among several, the first by APrecedes (a strict order).
  template <class Precedes>
  T* Find(std::string_view AName, Precedes&& APrecedes) const
  {
    if (FCount == 0 || AName.empty())
      return nullptr;
    const size_t hash = Hash(AName);
    T* best = nullptr;
    for (size_t i = hash & Mask(); FTable[i].Element; i = (i + 1) & Mask()) {
      const TEntry& e = FTable[i];
      if (e.Hash == hash && SameText(NameOf(e.Element), AName) && (!best || APrecedes(e.Element, best)))
        best = e.Element;
    }
    return best;
  }

private:
  struct TEntry {
    size_t Hash = 0;
    T* Element = nullptr;
  };

  size_t Mask() const { return FTable.size() - 1; }
  void Rehash(size_t ASize)
  {
    std::vector<TEntry> table(ASize);
    for (const TEntry& e : FTable) {
      if (!e.Element)
        continue;
      size_t i = e.Hash & (ASize - 1);
      while (table[i].Element)
        i = (i + 1) & (ASize - 1);
      table[i] = e;
    }
    FTable.swap(table);
  }

  std::vector<TEntry> FTable; // a power of two in size, at most half full
  size_t FCount = 0;
};

// ---------------------------------------------------------------------------------------------
// TPointerSet<T>: pointers in the order they were added, each at most once; membership,
// addition and removal in O(1). A removed pointer leaves a hole until holes outnumber members;
// sets of up to SmallSize slots are searched directly, larger ones through a table from pointer
// to slot.
template <class T>
class TPointerSet {
public:
  bool Empty() const { return FCount == 0; }
  int32_t Count() const { return FCount; }
  bool Contains(const T* APointer) const { return SlotOf(APointer) >= 0; }

  // Appends APointer unless present; true when it was added.
  bool Add(T* APointer)
  {
    if (Contains(APointer))
      return false;
    if (FItems.size() == FItems.capacity())
      FItems.reserve(std::max<size_t>(4, 2 * FItems.size()));
    if (!FTable.empty() || FItems.size() + 1 > SmallSize)
      TableReserve(FItems.size() + 1);
    FItems.push_back(APointer);
    if (!FTable.empty())
      TableAdd(APointer, static_cast<int32_t>(FItems.size() - 1));
    ++FCount;
    return true;
  }
  // Takes APointer out; true when it was present.
  bool Remove(const T* APointer)
  {
    const int32_t slot = SlotOf(APointer);
    if (slot < 0)
      return false;
    if (!FTable.empty())
      TableRemove(APointer);
    FItems[static_cast<size_t>(slot)] = nullptr;
    --FCount;
    DropTrailingHoles();
    if (FCount * 2 < static_cast<int32_t>(FItems.size()) && FItems.size() > SmallSize)
      Squeeze();
    return true;
  }
  // Takes the most recently added member out and returns it; nullptr when empty.
  T* PopLast()
  {
    if (FItems.empty())
      return nullptr;
    T* last = FItems.back();
    Remove(last);
    return last;
  }

private:
  static constexpr size_t SmallSize = 8;

  struct TEntry {
    const T* Key = nullptr;
    int32_t Slot = -1;
  };

  int32_t SlotOf(const T* APointer) const
  {
    if (!APointer || FCount == 0)
      return -1;
    if (FTable.empty()) {
      for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] == APointer)
          return static_cast<int32_t>(i);
      return -1;
    }
    for (size_t i = Home(APointer);; i = (i + 1) & Mask()) {
      if (FTable[i].Key == APointer)
        return FTable[i].Slot;
      if (!FTable[i].Key)
        return -1;
    }
  }
  void DropTrailingHoles()
  {
    while (!FItems.empty() && !FItems.back())
      FItems.pop_back();
  }
  // Closes the holes and renumbers the table.
  void Squeeze()
  {
    std::erase(FItems, nullptr);
    FTable.assign(FTable.size(), TEntry{});
    for (size_t i = 0; i < FItems.size(); ++i)
      TableAdd(FItems[i], static_cast<int32_t>(i));
  }

  size_t Mask() const { return FTable.size() - 1; }
  size_t Home(const T* APointer) const
  {
    // Fibonacci hashing of the address; the low bits of a heap address carry little.
    const uint64_t h = reinterpret_cast<uintptr_t>(APointer) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & Mask();
  }
  void TableReserve(size_t ASlots)
  {
    if (2 * ASlots <= FTable.size())
      return;
    size_t size = std::max<size_t>(32, FTable.size());
    while (2 * ASlots > size)
      size *= 2;
    std::vector<TEntry> table(size);
    FTable.swap(table);
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i])
        TableAdd(FItems[i], static_cast<int32_t>(i));
  }
  void TableAdd(const T* APointer, int32_t ASlot)
  {
    size_t i = Home(APointer);
    while (FTable[i].Key)
      i = (i + 1) & Mask();
    FTable[i] = {APointer, ASlot};
  }
  void TableRemove(const T* APointer)
  {
    size_t i = Home(APointer);
    while (FTable[i].Key != APointer)
      i = (i + 1) & Mask();
    for (size_t j = (i + 1) & Mask(); FTable[j].Key; j = (j + 1) & Mask()) {
      const size_t home = Home(FTable[j].Key);
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        FTable[i] = FTable[j];
        i = j;
      }
    }
    FTable[i] = {};
  }

  std::vector<T*> FItems;    // members in order, nullptr for a removed one
  std::vector<TEntry> FTable; // empty while the set is small
  int32_t FCount = 0;
};
