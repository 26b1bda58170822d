#include "lib/loaders/fbx/Quelmar.FBX.Connections.h"

#include <algorithm>
#include <charconv>

#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

size_t TFBXConnections::TKeyHash::operator()(const TKey& AKey) const noexcept
{
  const size_t ids = std::hash<int64_t>()(AKey.Node) * 1000003u ^ std::hash<int64_t>()(AKey.Partner);
  return ids * 31u ^ std::hash<std::string>()(AKey.Key);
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
  TFBXConnection& record = FBuffer.emplace_back();
  record.Index = static_cast<int64_t>(FBuffer.size() - 1);
  record.Data = std::string(AData);
  record.Kind = AKind;
  record.Node1 = ANode1;
  record.Node2 = ANode2;
  std::string key = record.Data;
  if (key.empty()) {
    char digits[24];
    key.assign(digits, std::to_chars(digits, digits + sizeof digits, record.Index).ptr);
  }
  Enter(&record, ANode1, ANode2, key, AReplace);
  Enter(&record, ANode2, ANode1, key, AReplace);
}

void TFBXConnections::Enter(TFBXConnection* ARecord, TFBXNode* ANode, TFBXNode* APartner, const std::string& AKey,
                            bool AReplace)
{
  auto [entry, added] = FEntries.try_emplace(TKey{ANode->Id(), APartner->Id(), AKey}, ARecord);
  std::vector<PFBXConnection>& list = FByNode[ANode->Id()];
  if (!added) {
    TFBXConnection* existing = entry->second;
    if (!AReplace) {
      if (existing->Node1 == ARecord->Node1 && existing->Node2 == ARecord->Node2)
        Log::d(Format("connection \"%s\" already exists in sub-sub-map", AKey));
      else
        Log::d(Format("connection \"%s\" already exists in sub-sub-map - but modified", AKey));
      return;
    }
    entry->second = ARecord;
    if (const auto at = std::find(list.begin(), list.end(), existing); at != list.end())
      list.erase(at);
  }
  list.push_back(ARecord);
}

PFBXConnection TFBXConnections::GetConnection(const TFBXNode* ANode1, const TFBXNode* ANode2, std::string_view AData) const
{
  if (ANode1 == nullptr || ANode2 == nullptr)
    return nullptr;
  const bool fromFirst = FByNode.contains(ANode1->Id());
  const TKey key = fromFirst ? TKey{ANode1->Id(), ANode2->Id(), std::string(AData)}
                             : TKey{ANode2->Id(), ANode1->Id(), std::string(AData)};
  const auto entry = FEntries.find(key);
  return entry == FEntries.end() ? nullptr : entry->second;
}

std::span<const PFBXConnection> TFBXConnections::GetConnections(const TFBXNode* ANode) const
{
  if (ANode == nullptr)
    return {};
  const auto entry = FByNode.find(ANode->Id());
  if (entry == FByNode.end())
    return {};
  return entry->second;
}

bool TFBXDefinition::GetPropertyValue(const std::string& AProp, TValue& AValue) const
{
  return FProperties.TryGetValue(AProp, AValue);
}

TFBXNode* TFBXNode::GetParent(const TFBXCache& ACache) const
{
  if (NodeType() != TFBXNodeType::ntLimbNode)
    return nullptr;
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(this))
    if (connection->Kind == TFBXConnectionKind::fbxOO && connection->Node1 == this &&
        connection->Node2->Name() == "Model" && connection->Node2->NodeType() == TFBXNodeType::ntLimbNode)
      return connection->Node2;
  return nullptr;
}
