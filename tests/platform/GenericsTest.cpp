/*
 * Runs the enum set, the ordered and owning dictionaries and the locked list through small
 * scenarios with known results. Notification handlers append text to a local log that is compared
 * whole at the end, which fixes both the events and their order. Ownership is checked through
 * TTracked's live count, reset to zero by the tests that use it. Several error cases compare the
 * exact message, so a change of wording shows here.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/Generics.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvtest::MessageOf;

// Gives the logs a word for each action; a value outside the three becomes "?" and fails the log
// comparison.
const char* NotifyName(TCollectionNotification a)
{
  switch (a) {
  case TCollectionNotification::cnAdded:
    return "added";
  case TCollectionNotification::cnRemoved:
    return "removed";
  case TCollectionNotification::cnExtracted:
    return "extracted";
  default:
    return "?";
  }
}

// Counts live instances, so that ownership faults show as a count that is off.
struct TTracked {
  // A plain int, so for single-threaded tests. Just the int constructor counts up, so instances
  // are held by unique_ptr and not copied, or the count would drift.
  static inline int Live = 0;
  explicit TTracked(int v) : Value(v) { ++Live; }
  ~TTracked() { --Live; }
  int Value;
};

} // namespace

TEST(Set, IncludeExcludeAndOperators)
{
  enum TFlag { fA, fB, fC, fLast = 63 };
  TSet<TFlag> s{fA, fLast};
  EXPECT_TRUE(s.Contains(fA));
  EXPECT_TRUE(s.Contains(fLast));
  EXPECT_FALSE(s.Contains(fB));
  // Both calls change s itself and can be chained: {fA, fLast} becomes {fB, fLast}. Of the
  // operators below, * keeps the common members and - drops those on the right.
  s.Include(fB).Exclude(fA);
  EXPECT_EQ(s, (TSet<TFlag>{fB, fLast}));
  EXPECT_EQ(s * (TSet<TFlag>{fB, fC}), (TSet<TFlag>{fB}));
  EXPECT_EQ(s - (TSet<TFlag>{fB}), (TSet<TFlag>{fLast}));
  EXPECT_TRUE(TSet<TFlag>().IsEmpty());
}

TEST(OrderedDictionary, EnumeratesInInsertionOrderWhateverTheKeys)
{
  TOrderedDictionary<std::string, int> d;
  const char* keys[] = {"zeta", "alpha", "mu", "beta", "omega", "a", "z"};
  for (int i = 0; i < 7; ++i)
    d.Add(keys[i], i);
  d.Remove("mu");
  d.AddOrSetValue("alpha", 100); // replacing keeps the place
  d.Add("mu", 7);                // re-added goes last
  std::vector<std::string> order;
  for (const auto& [k, v] : d)
    order.push_back(k + "=" + std::to_string(v));
  EXPECT_EQ(order, (std::vector<std::string>{"zeta=0", "alpha=100", "beta=3", "omega=4", "a=5", "z=6", "mu=7"}));
  EXPECT_EQ(d.Keys().front(), "zeta");
  EXPECT_EQ(d.Values().back(), 7);
  EXPECT_EQ(d.Count(), 7);
}

TEST(OrderedDictionary, ErrorsCarryThePlatformMessages)
{
  TOrderedDictionary<std::string, int> d;
  d.Add("Key", 1);
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { d.Add("Key", 2); }), "Duplicates not allowed");
  EXPECT_EQ(MessageOf<EKeyNotFoundError>([&] { d.Items("key"); }), "Item not found"); // case-sensitive
  EXPECT_EQ(MessageOf<EKeyNotFoundError>([&] { d.SetItem("other", 1); }), "Item not found");
  EXPECT_EQ(MessageOf<EKeyNotFoundError>([&] { d.ExtractPair("other"); }), "Item not found");
  EXPECT_EQ(d.Items("Key"), 1);
  int v = 0;
  EXPECT_FALSE(d.TryGetValue("nope", v));
  EXPECT_TRUE(d.TryGetValue("Key", v));
  EXPECT_EQ(v, 1);
  d.Remove("absent"); // removing an absent key does nothing
  EXPECT_EQ(d.Count(), 1);
}

TEST(OrderedDictionary, NotifiesAddsRemovalsAndExtractions)
{
  TOrderedDictionary<std::string, int> d;
  std::vector<std::string> log;
  d.OnKeyNotify = [&](const std::string& k, TCollectionNotification a) { log.push_back(std::string("key ") + NotifyName(a) + " " + k); };
  d.OnValueNotify = [&](const int& v, TCollectionNotification a) { log.push_back(std::string("value ") + NotifyName(a) + " " + std::to_string(v)); };
  d.Add("a", 1);
  // Replacing keeps the key, so just the value is reported: 1 removed, then 2 added, with no key
  // event.
  d.AddOrSetValue("a", 2);
  d.Add("b", 3);
  auto pair = d.ExtractPair("b");
  EXPECT_EQ(pair.first, "b");
  EXPECT_EQ(pair.second, 3);
  d.Add("c", 4);
  // Clear reports entry by entry in insertion order, the key before its value: a and 2, then c and
  // 4.
  d.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{
                     "key added a", "value added 1", "value removed 1", "value added 2", "key added b",
                     "value added 3", "key extracted b", "value extracted 3", "key added c", "value added 4",
                     "key removed a", "value removed 2", "key removed c", "value removed 4"}));
  EXPECT_TRUE(d.IsEmpty());
}

TEST(OrderedDictionary, AHandlerMayFreeARemovedOwnedValueFirst)
{
  // The pattern of an owner that reports "before", frees the value, then reports "after".
  TTracked::Live = 0;
  std::vector<std::string> log;
  TOrderedDictionary<int, std::unique_ptr<TTracked>> d;
  // The handler gets the owning pointer by reference and may empty it, so the dictionary must cope
  // with a null value after the call.
  d.OnValueNotify = [&](std::unique_ptr<TTracked>& v, TCollectionNotification a) {
    if (a != TCollectionNotification::cnRemoved)
      return;
    log.push_back("before " + std::to_string(v->Value));
    v.reset();
    log.push_back("after, live " + std::to_string(TTracked::Live));
  };
  d.Add(1, std::make_unique<TTracked>(10));
  d.Add(2, std::make_unique<TTracked>(20));
  d.Remove(1);
  // Value 21 is already made when 20 is reported, so two are live until the reset leaves one.
  d.AddOrSetValue(2, std::make_unique<TTracked>(21));
  EXPECT_EQ(log, (std::vector<std::string>{"before 10", "after, live 1", "before 20", "after, live 1"}));
  EXPECT_EQ(d.Items(2)->Value, 21);
}

TEST(OrderedDictionary, CaseInsensitiveKeys)
{
  TCaseInsensitiveDictionary<int> d;
  d.Add("Diffuse", 1);
  EXPECT_TRUE(d.ContainsKey("DIFFUSE"));
  EXPECT_THROW(d.Add("diffuse", 2), EDuplicateKeyError);
  EXPECT_EQ(d.Keys().front(), "Diffuse"); // the first spelling stays
}

TEST(ObjectDictionary, OwnsValuesAndFreesThemOnRemoveReplaceAndClear)
{
  TTracked::Live = 0;
  std::vector<std::string> log;
  {
    TObjectDictionary<int, TTracked> d;
    d.OnValueNotify = [&](TTracked* v, TCollectionNotification a) {
      // The value is still alive while it is being notified.
      log.push_back(std::string(NotifyName(a)) + " " + std::to_string(v->Value));
    };
    // Add hands back a plain pointer while the dictionary keeps ownership; one dangles once key 1
    // is replaced below.
    TTracked* one = d.Add(1, std::make_unique<TTracked>(10));
    d.Add(2, std::make_unique<TTracked>(20));
    d.Add(3, std::make_unique<TTracked>(30));
    EXPECT_EQ(TTracked::Live, 3);
    EXPECT_EQ(d.Items(1), one);
    EXPECT_EQ(d.Find(9), nullptr);
    EXPECT_TRUE(d.ContainsValue(one));

    d.Remove(2);
    EXPECT_EQ(TTracked::Live, 2);
    d.AddOrSetValue(1, std::make_unique<TTracked>(11)); // the old value goes
    EXPECT_EQ(TTracked::Live, 2);
    EXPECT_EQ(d.Items(1)->Value, 11);

    // A refused duplicate is freed with its unique_ptr, the stored value stays.
    EXPECT_THROW(d.Add(3, std::make_unique<TTracked>(99)), EDuplicateKeyError);
    EXPECT_EQ(TTracked::Live, 2);
    EXPECT_EQ(d.Items(3)->Value, 30);

    auto [key, taken] = d.ExtractPair(3);
    EXPECT_EQ(taken->Value, 30);
    EXPECT_EQ(TTracked::Live, 2); // extracted, not freed
    taken.reset();
    EXPECT_EQ(TTracked::Live, 1);
    d.Add(4, std::make_unique<TTracked>(40));
    d.Clear();
    EXPECT_EQ(TTracked::Live, 0);
    d.Add(5, std::make_unique<TTracked>(50));
  }
  EXPECT_EQ(TTracked::Live, 0); // the destructor frees what is left
  // The last entry is the adding of 50: the destructor frees that value without calling the
  // handler, unlike Clear.
  EXPECT_EQ(log, (std::vector<std::string>{"added 10", "added 20", "added 30", "removed 20", "removed 10", "added 11",
                                           "extracted 30", "added 40", "removed 11", "removed 40", "added 50"}));
}

TEST(ThreadList, DuplicatesPolicyAndLocking)
{
  TThreadList<int> list;
  list.Add(1);
  list.Add(1); // ignored by default
  EXPECT_EQ(list.Count(), 1);
  list.Duplicates = TDuplicates::dupError;
  EXPECT_EQ(MessageOf<EListError>([&] { list.Add(1); }), "Duplicates not allowed");
  list.Duplicates = TDuplicates::dupAccept;
  list.Add(1);
  EXPECT_EQ(list.Count(), 2);
  // Removes one occurrence, not every equal item: {1, 1} becomes {1}.
  list.Remove(1);
  EXPECT_EQ(list.Snapshot(), std::vector<int>{1});
  {
    auto locked = list.Locked();
    locked->push_back(5);
    EXPECT_EQ(list.Count(), 2); // the lock is re-entrant on the holding thread
  }
  // Must be paired with UnlockList, with raw used just between the two; unlike Locked, no scope
  // releases this lock.
  std::vector<int>& raw = list.LockList();
  raw.push_back(6);
  list.UnlockList();
  EXPECT_TRUE(list.Contains(6));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(ThreadList, HoldsMoveOnlyItems)
{
  TTracked::Live = 0;
  {
    // The block ends the list's life before the last check, so the item still in it must be freed
    // by the destructor.
    TThreadList<std::unique_ptr<TTracked>> list;
    list.Add(std::make_unique<TTracked>(1));
    list.Add(std::make_unique<TTracked>(2));
    {
      auto locked = list.Locked();
      locked->erase(locked->begin()); // removing frees
    }
    EXPECT_EQ(TTracked::Live, 1);
    EXPECT_EQ(list.Count(), 1);
  }
  EXPECT_EQ(TTracked::Live, 0);
}

TEST(ThreadList, ConcurrentAddsAllArrive)
{
  TThreadList<int> list;
  list.Duplicates = TDuplicates::dupAccept;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it; list is captured by reference and
  // outlives the threads, which are joined below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < kEach; ++i) {
        // Odd i go through Add, even ones through Locked, whose temporary holds the lock until the
        // statement ends; the two ways must exclude each other.
        if (i % 2)
          list.Add(t * kEach + i);
        else
          list.Locked()->push_back(t * kEach + i);
      }
    });
  for (auto& th : threads)
    th.join();
  std::vector<int> all = list.Snapshot();
  // Threads interleave freely, so sort first. Thread t added t * 500 to t * 500 + 499, together 0
  // to 1999, so a lost or doubled item breaks the match.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  for (int i = 0; i < kThreads * kEach; ++i)
    EXPECT_EQ(all[i], i);
}
