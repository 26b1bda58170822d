#pragma once
// The reader state of one FBX import: the images of the files read, the node tree built over them,
// the object registry by id and the connection store. It is the vertex cache the scene conversion
// builds meshes through, and the FBX model definition keeps it for its whole life, so that further
// animation files can be read into the same tree later.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Skeleton.h"
#include "lib/loaders/fbx/Quelmar.FBX.Connections.h"
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"

class TFBXCache : public TVertexCache {
public:
  // Buffers are handed to meshes as arrays (UseBuffersAsArray).
  TFBXCache();
  ~TFBXCache() override;

  // The header of the main file.
  TFBXHeader Header;

  // The first top-level node of the main file.
  TFBXNode* Root() const { return FRoot; }
  void SetRoot(TFBXNode* ANode) { FRoot = ANode; }
  // The top-level nodes in file order, a later animation file's after the main file's.
  std::span<TFBXNode* const> Nodes() const { return FNodes; }
  void AddNode(TFBXNode* ANode) { FNodes.push_back(ANode); }
  // The first (last) top-level node with exactly that name, or none.
  TFBXNode* FindFirstNode(std::string_view AName) const;
  TFBXNode* FindLastNode(std::string_view AName) const;

  // ---- the object registry: object nodes by id, a later node replacing an earlier one of the same id ----
  TFBXNode* NodeByHash(int64_t AId) const
  {
    const auto entry = FNodeByHash.find(AId);
    return entry == FNodeByHash.end() ? nullptr : entry->second;
  }
  bool IsRegistered(int64_t AId) const { return FNodeByHash.contains(AId); }
  void RegisterNode(int64_t AId, TFBXNode* ANode) { FNodeByHash.insert_or_assign(AId, ANode); }
  size_t RegisteredCount() const { return FNodeByHash.size(); }

  // ---- skeletons: one record per joint tree found, in the order found ----
  std::vector<std::unique_ptr<TFBXSkeleton>>& Skeletons() { return FSkeletons; }
  const std::vector<std::unique_ptr<TFBXSkeleton>>& Skeletons() const { return FSkeletons; }
  // The first skeleton whose tree holds the deformer, or none.
  TFBXSkeleton* GetSkeletonByDeformer(const TFBXNode* ADeformer) const;
  // Whether a skeleton's root joint itself holds the deformer, or is that node.
  bool SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const;
  bool SkeletonExistsByLimbNode(const TFBXNode* ANode) const;
  // How many skins were given generated names ("Controller<n>Deformer").
  int32_t ControllerCount = 0;
  // The animation file being read into the cache, empty while none is.
  std::string SeparatedAnimationFile;

  TFBXConnections& Connections() { return FConnections; }
  const TFBXConnections& Connections() const { return FConnections; }

  // ---- storage of the tree ----
  TFBXArena& Arena() { return FArena; }
  // Keeps a file's image for as long as the cache lives; the tree read from it refers into it.
  std::span<const uint8_t> AddImage(std::unique_ptr<uint8_t[]> AImage, size_t ASize);
  // The budget and inflater of a file's compressed arrays (AName names the file in the refusal),
  // kept as long as the cache, since its arrays inflate when they are first read.
  TFBXInflation& AddInflation(std::string_view AName, uint64_t AFileSize);
  // One per file read, in the order read.
  std::span<const std::unique_ptr<TFBXInflation>> Inflations() const { return FInflations; }

private:
  TFBXArena FArena;
  std::vector<std::unique_ptr<uint8_t[]>> FImages;
  std::vector<std::unique_ptr<TFBXInflation>> FInflations;
  TFBXNode* FRoot = nullptr;
  std::vector<TFBXNode*> FNodes;
  std::unordered_map<int64_t, TFBXNode*> FNodeByHash;
  TFBXConnections FConnections;
  std::vector<std::unique_ptr<TFBXSkeleton>> FSkeletons;
};
