#pragma once
// How the objects of an FBX scene refer to each other and where their defaults come from.
//
// The "Objects" node holds a flat list of objects; the records of the "Connections" node tie them
// together (a geometry to its model, a model to its parent, a texture to a material property) and
// are kept in TFBXConnections, looked up by either end. A "Definitions" node holds one property
// template per object type (TFBXDefinition): the values a "P" entry takes when an object does not
// list it.
#include <cstdint>
#include <deque>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Generics.h"
#include "platform/Value.h"

class TFBXConnections;
class TFBXNode;

enum class TFBXConnectionKind : uint8_t {
  fbxOO, // object to object
  fbxOP, // object to a property of an object
  fbxPP  // property to property
};

// One record of the "Connections" node. For object-to-object and object-to-property records Node1
// is the child (a model under its parent model, a geometry under its model, a texture under the
// material whose property Data names) and Node2 the parent.
struct TFBXConnection {
  int64_t Index = 0; // the number of records added before this one: the file's order
  std::string Data;  // the property of an OP or PP record, empty for OO
  TFBXConnectionKind Kind = TFBXConnectionKind::fbxOO;
  TFBXNode* Node1 = nullptr;
  TFBXNode* Node2 = nullptr;

  // The other end of the record, seen from ANode.
  TFBXNode* Partner(const TFBXNode* ANode) const { return Node1 == ANode ? Node2 : Node1; }
};
using PFBXConnection = TFBXConnection*;

// A node's connections, in the order they were entered: a view of the store that stays valid
// until the next record is added.
class TFBXConnectionList {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PFBXConnection;
    using difference_type = std::ptrdiff_t;
    using pointer = const PFBXConnection*;
    using reference = PFBXConnection;
    iterator() = default;
    PFBXConnection operator*() const;
    iterator& operator++();
    iterator operator++(int)
    {
      iterator at = *this;
      ++*this;
      return at;
    }
    bool operator==(const iterator& AOther) const { return FCell == AOther.FCell; }

  private:
    friend class TFBXConnectionList;
    iterator(const TFBXConnections* AStore, uint32_t ACell) : FStore(AStore), FCell(ACell) {}
    const TFBXConnections* FStore = nullptr;
    uint32_t FCell = UINT32_MAX;
  };

  TFBXConnectionList() = default;
  iterator begin() const { return {FStore, FHead}; }
  iterator end() const { return {FStore, UINT32_MAX}; }
  bool empty() const { return FCount == 0; }
  size_t size() const { return FCount; }
  // The connections as a list of their own.
  std::vector<PFBXConnection> ToVector() const { return {begin(), end()}; }

private:
  friend class TFBXConnections;
  TFBXConnectionList(const TFBXConnections* AStore, uint32_t AHead, uint32_t ACount)
      : FStore(AStore), FHead(AHead), FCount(ACount)
  {
  }
  const TFBXConnections* FStore = nullptr;
  uint32_t FHead = UINT32_MAX;
  uint32_t FCount = 0;
};

// The connection store. Every record is entered under both its ends' ids, each time under a key:
// its property name, or for a record without one the decimal text of its Index, so every
// object-to-object record stands on its own, while a second record between the same two objects
// for the same property meets the first.
//
// A node's connections are listed in the order they were entered, which is the file's order of
// the records: every step that takes the first matching connection of a node takes the one the
// file lists first.
//
// Storage grows with the records and nothing else: the records in blocks, and two flat tables
// (entries by node, partner and key; list heads by node) whose cells chain each node's records.
class TFBXConnections {
public:
  TFBXConnections() = default;
  TFBXConnections(const TFBXConnections&) = delete;
  TFBXConnections& operator=(const TFBXConnections&) = delete;

  // Room for that many more records without growing the tables.
  void Reserve(size_t ARecords);
  // Adds a record; where one of its ends already holds the key for the other end, that entry stays
  // and "connection \"<key>\" already exists in sub-sub-map" is logged ("... - but modified" when
  // the record there joins other nodes). The record is kept even when it was entered nowhere.
  void AddConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, std::string_view AData);
  // The same, replacing an entry under the same key silently.
  void AddOrReplaceConnection(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, std::string_view AData);
  // The record between the two nodes under the key AData (looked up from ANode1's side when it has
  // any connection, else from ANode2's); none when missing. An empty AData finds nothing here.
  PFBXConnection GetConnection(const TFBXNode* ANode1, const TFBXNode* ANode2, std::string_view AData) const;
  // Every record entered under the node's id, in the order entered; a record whose ends are both
  // this node is listed once. Empty for a node without connections.
  TFBXConnectionList GetConnections(const TFBXNode* ANode) const;
  // Records added, entered or not.
  int Count() const { return static_cast<int>(FBuffer.size()); }

private:
  friend class TFBXConnectionList;
  static constexpr uint32_t None = UINT32_MAX;
  // A cell is one entering of a record: cell 2r under the id of record r's Node1, 2r + 1 under
  // Node2's. Cells of one node's list are chained through FNextCell.
  struct TEntry {
    int64_t Node = 0;
    int64_t Partner = 0;
    uint64_t Hash = 0;
    uint32_t Cell = None; // None: the slot is free
  };
  struct THead {
    int64_t Node = 0;
    uint32_t First = None; // None: the slot is free
    uint32_t Last = None;
    uint32_t Count = 0;
  };
  void Add(TFBXConnectionKind AKind, TFBXNode* ANode1, TFBXNode* ANode2, std::string_view AData, bool AReplace);
  void Enter(uint32_t ACell, const TFBXNode* ANode, const TFBXNode* APartner, std::string_view AKey, bool AReplace);
  // The record's key: its Data, or its Index in decimal (in ABuffer).
  static std::string_view KeyOf(const TFBXConnection& ARecord, char (&ABuffer)[24]);
  static uint64_t HashOf(int64_t ANode, int64_t APartner, std::string_view AKey);
  // The slot of the entry (node, partner, key), or the free slot where it would go.
  size_t FindEntry(int64_t ANode, int64_t APartner, std::string_view AKey, uint64_t AHash) const;
  size_t FindHead(int64_t ANode) const;
  void Grow();

  std::deque<TFBXConnection> FBuffer; // every record, in the order added
  std::vector<uint32_t> FNextCell;    // per cell, the next cell of the same node's list
  std::vector<TEntry> FEntries;       // open addressing, at most half full
  std::vector<THead> FHeads;          // open addressing, at most half full
  size_t FEntryCount = 0;
  size_t FHeadCount = 0;
};

// A property template: the "PropertyTemplate" of one "ObjectType" of the "Definitions" node.
class TFBXDefinition {
public:
  TFBXDefinition() = default;
  TFBXDefinition(const TFBXDefinition&) = delete;
  TFBXDefinition& operator=(const TFBXDefinition&) = delete;

  // The object type ("Model", "Material", ...).
  const std::string& Id() const { return FId; }
  void SetId(std::string AId) { FId = std::move(AId); }
  // The template's class ("FbxNode", "FbxSurfacePhong", ...).
  const std::string& TypeCode() const { return FTypeCode; }
  void SetTypeCode(std::string ATypeCode) { FTypeCode = std::move(ATypeCode); }
  // The values by property name, compared case-sensitively, in file order.
  TOrderedDictionary<std::string, TValue>& Properties() { return FProperties; }
  const TOrderedDictionary<std::string, TValue>& Properties() const { return FProperties; }
  // True, with the value, when the template has a property of exactly that name.
  bool GetPropertyValue(const std::string& AProp, TValue& AValue) const;

private:
  std::string FId;
  std::string FTypeCode;
  TOrderedDictionary<std::string, TValue> FProperties;
};
