#pragma once
// Reading test files into a node tree, and looking at what was read.
#include <memory>
#include <string>
#include <vector>

#include "lib/formats/Quelmar.JSON.h"
#include "lib/loaders/fbx/FBXTestWriter.h"
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "platform/Streams.h"

namespace fbxtest {

// One file read as the FBX model reads its main file.
struct TRead {
  std::unique_ptr<TFBXCache> Cache = std::make_unique<TFBXCache>();
  std::unique_ptr<TFBXModel> Model = std::make_unique<TFBXModel>();
  TFBXNode* Connections = nullptr;
  TFBXNode* Objects = nullptr;

  explicit TRead(const TBytes& AFile)
  {
    TBytesStream stream(AFile);
    Model->ReadStructure(stream, *Cache, false, Connections, Objects);
  }
  // A further file read into the same cache as a separately read animation file.
  void ReadSeparated(const TBytes& AFile)
  {
    TBytesStream stream(AFile);
    Model->ReadStructure(stream, *Cache, true, Connections, Objects);
  }
  TFBXNode* Top(std::string_view AName) const { return Cache->FindFirstNode(AName); }
};

inline TRead Read(const std::vector<TNode>& ANodes, uint32_t AVersion = 7400)
{
  return TRead(TWriter(AVersion).Write(ANodes));
}

// The tree as JSON text: every top-level node's ToJSON in an array.
inline std::string TreeJSON(const TFBXCache& ACache)
{
  TJSONDocument document;
  document.SetArray();
  for (const TFBXNode* node : ACache.Nodes())
    document.PushBack(node->ToJSON(document.GetAllocator()), document.GetAllocator());
  TJsonStringWriter writer;
  document.Accept(writer);
  return writer.ToString();
}

// Every property's value of the node and its descendants, as the scene reading takes them.
inline size_t VisitValues(const TFBXNode& ANode)
{
  size_t count = 0;
  for (const TFBXProperty& property : ANode.Properties())
    count += property.Value().IsEmpty() ? 0 : 1;
  for (const TFBXNode* child : ANode.Nodes())
    count += VisitValues(*child);
  return count;
}

// A model object: id, name with class, type; its children follow.
inline TNode Object(std::string AKind, int64_t AId, std::string_view AName, std::string_view AClass,
                    std::string_view AType)
{
  return TNode(std::move(AKind), {L(AId), ObjectName(AName, AClass), S(AType)});
}

// A "C" record of the "Connections" node.
inline TNode Connection(std::string_view AKind, int64_t AChild, int64_t AParent, std::string_view AProperty = {})
{
  TNode node("C", {S(AKind), L(AChild), L(AParent)});
  if (!AProperty.empty())
    node.Props.push_back(S(AProperty));
  return node;
}

} // namespace fbxtest
