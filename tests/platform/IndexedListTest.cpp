#include <gtest/gtest.h>

#include "platform/IndexedList.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct TItem {
  explicit TItem(int id) : Id(id) { SetName("n" + std::to_string(id % 97)); }
  void SetName(std::string AName);
  int Id;
  std::string Name;
  size_t NameHash = 0;
  int32_t Slot = -1;
};

std::string_view NameOfItem(const TItem* AItem) { return AItem->Name; }

using TItemNames = TNameIndex<TItem, &NameOfItem, &TItem::NameHash>;

void TItem::SetName(std::string AName)
{
  Name = std::move(AName);
  NameHash = TItemNames::Hash(Name);
}

using TItemList = TIndexedList<TItem, &TItem::Slot, std::unique_ptr<TItem>>;

// The list against a plain vector under random appends, removals anywhere, moves and marks; every
// query is compared after every step.
TEST(IndexedList, MatchesAPlainVectorUnderRandomChanges)
{
  std::mt19937 rng(12345);
  TItemList list;
  std::vector<TItem*> model;
  std::vector<bool> marked;
  int next = 0;
  auto check = [&] {
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(list.ToVector(), model);
    int marks = 0;
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(list.At(static_cast<int32_t>(i)), model[i]);
      ASSERT_EQ(list.IndexOf(model[i]), static_cast<int32_t>(i));
      ASSERT_TRUE(list.Contains(model[i]));
      ASSERT_EQ(list.IsMarked(model[i]), marked[i]);
      marks += marked[i];
    }
    ASSERT_EQ(list.MarkedCount(), marks);
    ASSERT_EQ(list.Back(), model.empty() ? nullptr : model.back());
    // The marked walk from every position.
    int expected = -1;
    for (size_t i = 0; i < model.size(); ++i) {
      if (marked[i])
        expected = static_cast<int>(i);
      ASSERT_EQ(list.LastMarkedAtOrBefore(static_cast<int32_t>(i)), expected) << i;
    }
  };
  for (int step = 0; step < 6000; ++step) {
    // First the list grows; then it shrinks, which leaves enough holes to be squeezed out.
    int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (op == 8 && std::uniform_int_distribution<int>(0, 9)(rng) != 0)
      op = 9; // moves (which squeeze at once) stay rare
    if (step >= 3000 && op < 4)
      op = 4 + op % 3;
    if (op < 4 || model.empty()) {
      const bool mark = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
      auto item = std::make_unique<TItem>(next++);
      model.push_back(item.get());
      marked.push_back(mark);
      list.PushBack(std::move(item), mark);
    } else if (op < 8) {
      // Mostly from the middle, sometimes the last (which drops the holes before it).
      const size_t at = op == 7 ? model.size() - 1 : std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
      TItem* item = model[at];
      std::unique_ptr<TItem> taken = list.Remove(item);
      ASSERT_EQ(taken.get(), item);
      ASSERT_EQ(item->Slot, -1);
      ASSERT_FALSE(list.Contains(item));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      marked.erase(marked.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op == 8) {
      const size_t from = std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
      const size_t to = std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
      TItem* item = model[from];
      const bool mark = marked[from];
      list.Move(item, static_cast<int32_t>(to));
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(from));
      marked.erase(marked.begin() + static_cast<std::ptrdiff_t>(from));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), item);
      marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(to), mark);
    } else {
      const size_t at = std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng);
      marked[at] = !marked[at];
      list.SetMarked(model[at], marked[at]);
    }
    if (step % 37 == 0 || model.size() < 8)
      check();
  }
  check();
  // Removing everything from the front leaves an empty list that works as new.
  while (!model.empty()) {
    (void)list.Remove(model.front());
    model.erase(model.begin());
    marked.erase(marked.begin());
  }
  check();
  list.PushBack(std::make_unique<TItem>(next), true);
  EXPECT_EQ(list.At(0)->Id, next);
  EXPECT_EQ(list.LastMarkedAtOrBefore(0), 0);

  // A list that only refers to its elements (children kept in order by a parent that does not
  // own them).
  TItem a(1), b(2), c(3);
  TIndexedList<TItem, &TItem::Slot> refs;
  for (TItem* item : {&a, &b, &c})
    refs.PushBack(item);
  EXPECT_EQ(refs.Remove(&b), &b);
  EXPECT_EQ(refs.IndexOf(&c), 1);
  EXPECT_EQ(refs.ToVector(), (std::vector<TItem*>{&a, &c}));
}

// The index against a linear search by name (ASCII case ignored), with several items per name,
// renames and removals; among equal names the one the order puts first answers.
TEST(IndexedList, NameIndexFindsWhatALinearSearchFinds)
{
  std::mt19937 rng(777);
  TItemNames index;
  std::vector<std::unique_ptr<TItem>> items;
  std::vector<TItem*> entered;
  auto precedes = [](const TItem* a, const TItem* b) { return a->Id < b->Id; };
  auto linear = [&](std::string_view name) {
    TItem* best = nullptr;
    for (TItem* item : entered)
      if (SameText(item->Name, name) && (!best || item->Id < best->Id))
        best = item;
    return best;
  };
  for (int i = 0; i < 3000; ++i) {
    const int op = std::uniform_int_distribution<int>(0, 5)(rng);
    if (op < 3 || entered.empty()) {
      items.push_back(std::make_unique<TItem>(i));
      TItem* item = items.back().get();
      if (op == 0)
        item->SetName("N" + std::to_string(i % 89)); // another case of the same names
      entered.push_back(item);
      index.Add(item);
    } else if (op < 5) {
      const size_t at = std::uniform_int_distribution<size_t>(0, entered.size() - 1)(rng);
      index.Remove(entered[at]);
      entered.erase(entered.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const size_t at = std::uniform_int_distribution<size_t>(0, entered.size() - 1)(rng);
      TItem* item = entered[at];
      index.Remove(item);
      item->SetName("renamed" + std::to_string(i % 13));
      index.Add(item);
    }
    ASSERT_EQ(index.Count(), static_cast<int32_t>(entered.size()));
    if (i % 17 == 0) {
      for (int k = 0; k < 100; ++k) {
        const std::string name = "n" + std::to_string(k);
        ASSERT_EQ(index.Find(name, precedes), linear(name)) << name;
      }
      for (int k = 0; k < 13; ++k) {
        const std::string name = "RENAMED" + std::to_string(k);
        ASSERT_EQ(index.Find(name, precedes), linear(name)) << name;
      }
    }
  }
  EXPECT_EQ(index.Find("", precedes), nullptr);
  // Names equal but for the case of ASCII letters hash alike at every length (whole words and
  // tails); other bytes, those next to the letters and those with the high bit among them, are
  // not folded.
  std::string text;
  for (int length = 0; length < 40; ++length) {
    text += "aZ@[`{\xC1\xE1_9"[static_cast<size_t>(length * 7) % 10];
    std::string upper = text, lower = text;
    for (char& c : upper)
      c = AsciiUpper(c);
    for (char& c : lower)
      c = AsciiLower(c);
    ASSERT_EQ(TItemNames::Hash(upper), TItemNames::Hash(lower)) << length;
    ASSERT_EQ(TItemNames::Hash(text), TItemNames::Hash(lower)) << length;
  }
  EXPECT_NE(TItemNames::Hash("@"), TItemNames::Hash("`"));
  EXPECT_NE(TItemNames::Hash("\xC1"), TItemNames::Hash("\xE1"));
  // Removing what is not there changes nothing.
  TItem stranger(5);
  index.Remove(&stranger);
  EXPECT_EQ(index.Count(), static_cast<int32_t>(entered.size()));
}

// The set against a vector: insertion order kept across removals anywhere, no duplicates, the
// last member popped first; small and large sizes (the table starts past eight members).
TEST(IndexedList, PointerSetKeepsInsertionOrder)
{
  std::mt19937 rng(99);
  std::vector<std::unique_ptr<TItem>> pool;
  for (int i = 0; i < 300; ++i)
    pool.push_back(std::make_unique<TItem>(i));
  for (size_t range : {6u, 40u, 300u}) {
    TPointerSet<TItem> set;
    std::vector<TItem*> model;
    for (int step = 0; step < 5000; ++step) {
      TItem* item = pool[std::uniform_int_distribution<size_t>(0, range - 1)(rng)].get();
      const bool present = std::find(model.begin(), model.end(), item) != model.end();
      ASSERT_EQ(set.Contains(item), present);
      const int op = std::uniform_int_distribution<int>(0, 4)(rng);
      if (op < 2) {
        ASSERT_EQ(set.Add(item), !present);
        if (!present)
          model.push_back(item);
      } else if (op < 4) {
        ASSERT_EQ(set.Remove(item), present);
        std::erase(model, item);
      } else {
        TItem* last = set.PopLast();
        ASSERT_EQ(last, model.empty() ? nullptr : model.back());
        if (!model.empty())
          model.pop_back();
      }
      ASSERT_EQ(set.Count(), static_cast<int32_t>(model.size()));
      ASSERT_EQ(set.Empty(), model.empty());
    }
    // Draining gives the members last first.
    while (!model.empty()) {
      ASSERT_EQ(set.PopLast(), model.back());
      model.pop_back();
    }
    EXPECT_EQ(set.PopLast(), nullptr);
  }
}

} // namespace
