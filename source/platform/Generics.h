#pragma once
// Generic containers of the run-time layer: small sets over enumerations, dictionaries that
// enumerate in insertion order (owning and not), and a list guarded by its own lock.
//
// Dictionaries enumerate in the order keys were first added, whatever the key type, so that
// every caller that walks one (write order, "first set entry wins" rules) is deterministic.
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// TSet: a set of enumeration members with at most 64 members (the platform's "set of").

template <class E>
class TSet {
  static_assert(std::is_enum_v<E>, "TSet holds members of an enumeration");

public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> members)
  {
    for (E m : members)
      FBits |= Bit(m);
  }
  constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
  constexpr TSet& Include(E m)
  {
    FBits |= Bit(m);
    return *this;
  }
  constexpr TSet& Exclude(E m)
  {
    FBits &= ~Bit(m);
    return *this;
  }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr uint64_t Bits() const { return FBits; }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TSet&) const = default;
  static constexpr TSet FromBits(uint64_t bits)
  {
    TSet s;
    s.FBits = bits;
    return s;
  }

private:
  static constexpr uint64_t Bit(E m) { return uint64_t(1) << static_cast<unsigned>(m); }
  uint64_t FBits = 0;
};

// ---------------------------------------------------------------------------------------------
// Notifications of the generic containers (the platform's Generics.Collections names).

// The dictionaries here report cnAdded, cnRemoved and cnExtracted; the other members are for
// lists that announce a change before making it.
enum class TCollectionNotification { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Case-insensitive ASCII comparison for string keys (names the platform compares with SameText).
struct TCaseInsensitiveHash {
  size_t operator()(std::string_view s) const noexcept
  {
    size_t h = 1469598103934665603ull;
    for (char c : s)
      h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    return h;
  }
};
struct TCaseInsensitiveEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};

namespace detail {
// The platform's messages for dictionary misuse.
inline constexpr const char* SGenericDuplicateItem = "Duplicates not allowed";
inline constexpr const char* SGenericItemNotFound = "Item not found";
} // namespace detail

// ---------------------------------------------------------------------------------------------
// TOrderedDictionary: the platform's TDictionary<K,V>, enumerated in insertion order.
//
// Entries live in a linked list (stable addresses, O(1) removal keeping order) indexed by a hash
// map. Replacing a value keeps the entry's place. OnKeyNotify/OnValueNotify are called after an
// entry is added and before a removed entry's value is destroyed; they are not called from the
// destructor, because whoever installed them may already be gone by then. OnValueNotify gets the
// value itself: with V = std::unique_ptr<T> a handler may free a removed value early (reset it),
// for example to report something after the value is gone.

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TOrderedDictionary {
public:
  using TPair = std::pair<const K, V>;
  using TKeyNotify = std::function<void(const K&, TCollectionNotification)>;
  using TValueNotify = std::function<void(V&, TCollectionNotification)>;
  using iterator = typename std::list<TPair>::iterator;
  using const_iterator = typename std::list<TPair>::const_iterator;

  TOrderedDictionary() = default;
  TOrderedDictionary(const TOrderedDictionary&) = delete;
  TOrderedDictionary& operator=(const TOrderedDictionary&) = delete;
  TOrderedDictionary(TOrderedDictionary&&) = default;
  TOrderedDictionary& operator=(TOrderedDictionary&&) = default;
  virtual ~TOrderedDictionary() = default;

  int Count() const { return static_cast<int>(FEntries.size()); }
  bool IsEmpty() const { return FEntries.empty(); }

  // Raises EDuplicateKeyError "Duplicates not allowed" when the key is present.
  V& Add(const K& key, V value)
  {
    if (FIndex.find(key) != FIndex.end())
      throw EDuplicateKeyError(detail::SGenericDuplicateItem);
    return Append(key, std::move(value));
  }
  // Adds, or replaces the value in place (the old value is notified as removed).
  V& AddOrSetValue(const K& key, V value)
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      return Append(key, std::move(value));
    V old = std::exchange(it->second->second, std::move(value));
    ValueNotify(old, TCollectionNotification::cnRemoved);
    ValueNotify(it->second->second, TCollectionNotification::cnAdded);
    return it->second->second;
  }
  // The value of a key; raises EKeyNotFoundError "Item not found" when absent.
  V& Items(const K& key)
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      throw EKeyNotFoundError(detail::SGenericItemNotFound);
    return it->second->second;
  }
  const V& Items(const K& key) const { return const_cast<TOrderedDictionary*>(this)->Items(key); }
  // Replaces an existing key's value; raises EKeyNotFoundError when absent.
  void SetItem(const K& key, V value)
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      throw EKeyNotFoundError(detail::SGenericItemNotFound);
    V old = std::exchange(it->second->second, std::move(value));
    ValueNotify(old, TCollectionNotification::cnRemoved);
    ValueNotify(it->second->second, TCollectionNotification::cnAdded);
  }
  bool TryGetValue(const K& key, V& value) const
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      return false;
    value = it->second->second;
    return true;
  }
  // Pointer to the stored value, or nullptr: lookup without copying.
  V* Find(const K& key)
  {
    auto it = FIndex.find(key);
    return it == FIndex.end() ? nullptr : &it->second->second;
  }
  const V* Find(const K& key) const { return const_cast<TOrderedDictionary*>(this)->Find(key); }
  bool ContainsKey(const K& key) const { return FIndex.find(key) != FIndex.end(); }
  template <class Eq = std::equal_to<V>>
  bool ContainsValue(const V& value, Eq eq = Eq()) const
  {
    for (const TPair& p : FEntries)
      if (eq(p.second, value))
        return true;
    return false;
  }
  // Removes the key if present; its value is notified cnRemoved, then destroyed.
  void Remove(const K& key)
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      return;
    auto node = it->second;
    FIndex.erase(it);
    std::list<TPair> removed;
    removed.splice(removed.begin(), FEntries, node);
    KeyNotify(removed.front().first, TCollectionNotification::cnRemoved);
    ValueNotify(removed.front().second, TCollectionNotification::cnRemoved);
  }
  // Takes the entry out without destroying its value (notified cnExtracted).
  // Raises EKeyNotFoundError when absent.
  std::pair<K, V> ExtractPair(const K& key)
  {
    auto it = FIndex.find(key);
    if (it == FIndex.end())
      throw EKeyNotFoundError(detail::SGenericItemNotFound);
    auto node = it->second;
    FIndex.erase(it);
    std::list<TPair> removed;
    removed.splice(removed.begin(), FEntries, node);
    KeyNotify(removed.front().first, TCollectionNotification::cnExtracted);
    ValueNotify(removed.front().second, TCollectionNotification::cnExtracted);
    return {removed.front().first, std::move(removed.front().second)};
  }
  // Removes every entry in order, each notified cnRemoved.
  void Clear()
  {
    FIndex.clear();
    std::list<TPair> removed;
    removed.swap(FEntries);
    for (TPair& p : removed) {
      KeyNotify(p.first, TCollectionNotification::cnRemoved);
      ValueNotify(p.second, TCollectionNotification::cnRemoved);
    }
  }

  std::vector<K> Keys() const
  {
    std::vector<K> keys;
    keys.reserve(FEntries.size());
    for (const TPair& p : FEntries)
      keys.push_back(p.first);
    return keys;
  }
  std::vector<V> Values() const
  {
    std::vector<V> values;
    values.reserve(FEntries.size());
    for (const TPair& p : FEntries)
      values.push_back(p.second);
    return values;
  }

  // Insertion-order enumeration of (key, value) pairs. Do not add or remove while iterating.
  iterator begin() { return FEntries.begin(); }
  iterator end() { return FEntries.end(); }
  const_iterator begin() const { return FEntries.begin(); }
  const_iterator end() const { return FEntries.end(); }

  TKeyNotify OnKeyNotify;
  TValueNotify OnValueNotify;

protected:
  virtual void KeyNotify(const K& key, TCollectionNotification action)
  {
    if (OnKeyNotify)
      OnKeyNotify(key, action);
  }
  virtual void ValueNotify(V& value, TCollectionNotification action)
  {
    if (OnValueNotify)
      OnValueNotify(value, action);
  }

private:
  V& Append(const K& key, V value)
  {
    FEntries.emplace_back(key, std::move(value));
    auto node = std::prev(FEntries.end());
    try {
      FIndex.emplace(node->first, node);
    } catch (...) {
      FEntries.pop_back();
      throw;
    }
    KeyNotify(node->first, TCollectionNotification::cnAdded);
    ValueNotify(node->second, TCollectionNotification::cnAdded);
    return node->second;
  }

  std::list<TPair> FEntries;
  std::unordered_map<K, iterator, Hash, KeyEqual> FIndex;
};

// String-keyed dictionary comparing keys ignoring ASCII case.
template <class V>
using TCaseInsensitiveDictionary = TOrderedDictionary<std::string, V, TCaseInsensitiveHash, TCaseInsensitiveEqual>;

// ---------------------------------------------------------------------------------------------
// TObjectDictionary: the owning dictionary. Values are held by unique_ptr and destroyed on
// Remove, on replacement and on Clear, right after OnValueNotify saw them; ExtractPair hands one
// back.

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TObjectDictionary {
public:
  using TKeyNotify = std::function<void(const K&, TCollectionNotification)>;
  using TValueNotify = std::function<void(V*, TCollectionNotification)>;
  using TBase = TOrderedDictionary<K, std::unique_ptr<V>, Hash, KeyEqual>;

  TObjectDictionary()
  {
    FItems.OnKeyNotify = [this](const K& k, TCollectionNotification a) {
      if (OnKeyNotify)
        OnKeyNotify(k, a);
    };
    FItems.OnValueNotify = [this](std::unique_ptr<V>& v, TCollectionNotification a) {
      if (OnValueNotify)
        OnValueNotify(v.get(), a);
    };
  }
  TObjectDictionary(const TObjectDictionary&) = delete;
  TObjectDictionary& operator=(const TObjectDictionary&) = delete;

  int Count() const { return FItems.Count(); }
  bool IsEmpty() const { return FItems.IsEmpty(); }
  // Takes ownership; raises EDuplicateKeyError "Duplicates not allowed" (the value is then freed).
  template <class T>
  T* Add(const K& key, std::unique_ptr<T> value)
  {
    T* raw = value.get();
    FItems.Add(key, std::unique_ptr<V>(std::move(value)));
    return raw;
  }
  template <class T>
  T* AddOrSetValue(const K& key, std::unique_ptr<T> value)
  {
    T* raw = value.get();
    FItems.AddOrSetValue(key, std::unique_ptr<V>(std::move(value)));
    return raw;
  }
  // Raises EKeyNotFoundError "Item not found" when absent.
  V* Items(const K& key) const { return FItems.Items(key).get(); }
  bool TryGetValue(const K& key, V*& value) const
  {
    const std::unique_ptr<V>* p = FItems.Find(key);
    value = p ? p->get() : nullptr;
    return p != nullptr;
  }
  V* Find(const K& key) const
  {
    const std::unique_ptr<V>* p = FItems.Find(key);
    return p ? p->get() : nullptr;
  }
  bool ContainsKey(const K& key) const { return FItems.ContainsKey(key); }
  bool ContainsValue(const V* value) const
  {
    for (const auto& p : FItems)
      if (p.second.get() == value)
        return true;
    return false;
  }
  void Remove(const K& key) { FItems.Remove(key); }
  std::pair<K, std::unique_ptr<V>> ExtractPair(const K& key) { return FItems.ExtractPair(key); }
  void Clear() { FItems.Clear(); }
  std::vector<K> Keys() const { return FItems.Keys(); }
  std::vector<V*> Values() const
  {
    std::vector<V*> values;
    values.reserve(FItems.Count());
    for (const auto& p : FItems)
      values.push_back(p.second.get());
    return values;
  }
  // Insertion-order enumeration of (key, unique_ptr) pairs.
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  TKeyNotify OnKeyNotify;
  TValueNotify OnValueNotify;

private:
  TBase FItems;
};

// ---------------------------------------------------------------------------------------------
// TThreadList: a list with its own lock. LockList/UnlockList bracket direct access (prefer the
// RAII Locked()); Add/Remove/Clear/Contains/Count lock for themselves.

template <class T>
class TThreadList {
public:
  class TLocked {
  public:
    explicit TLocked(TThreadList& owner) : FLock(owner.FLock), FList(owner.FList) {}
    std::vector<T>& operator*() const { return FList; }
    std::vector<T>* operator->() const { return &FList; }
    std::vector<T>& List() const { return FList; }

  private:
    std::unique_lock<std::recursive_mutex> FLock;
    std::vector<T>& FList;
  };

  TDuplicates Duplicates = TDuplicates::dupIgnore;

  TLocked Locked() { return TLocked(*this); }
  std::vector<T>& LockList()
  {
    FLock.lock();
    return FList;
  }
  void UnlockList() { FLock.unlock(); }

  // With dupIgnore (the default) an item already present is not added again; dupError raises
  // EListError "Duplicates not allowed".
  // Move-only items (std::unique_ptr) are taken over; duplicates are found with ==.
  void Add(T item)
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (Duplicates != TDuplicates::dupAccept && IndexOfLocked(item) >= 0) {
      if (Duplicates == TDuplicates::dupError)
        throw EListError(detail::SGenericDuplicateItem);
      return;
    }
    FList.push_back(std::move(item));
  }
  // Removes the first occurrence, if any.
  void Remove(const T& item)
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    int i = IndexOfLocked(item);
    if (i >= 0)
      FList.erase(FList.begin() + i);
  }
  void Clear()
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    FList.clear();
  }
  bool Contains(const T& item)
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return IndexOfLocked(item) >= 0;
  }
  int Count()
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<int>(FList.size());
  }
  // A copy taken under the lock, for walking without holding it.
  std::vector<T> Snapshot()
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FList;
  }

private:
  int IndexOfLocked(const T& item) const
  {
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i] == item)
        return static_cast<int>(i);
    return -1;
  }

  std::recursive_mutex FLock;
  std::vector<T> FList;
};
