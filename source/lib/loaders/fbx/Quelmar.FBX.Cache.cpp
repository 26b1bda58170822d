/*
 * Implements the cache's searches and the storage of what the node tree refers into. Top-level
 * nodes and skeletons are searched one by one in the order they were added, or backwards in
 * FindLastNode. Images and inflation records are held through unique_ptr, so the spans and
 * references handed out stay valid while the vectors grow.
 */
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"

TFBXCache::TFBXCache()
{
  SetUseBuffersAsArray(true);
}

// The connection store and the registry go first (members in reverse order), then the tree's
// storage and the images it refers into.
TFBXCache::~TFBXCache() = default;

TFBXNode* TFBXCache::FindFirstNode(std::string_view AName) const
{
  for (TFBXNode* node : FNodes)
    if (node->Name() == AName)
      return node;
  return nullptr;
}

TFBXNode* TFBXCache::FindLastNode(std::string_view AName) const
{
  // Later files append their nodes, so the search from the back meets theirs before the main
  // file's.
  for (auto node = FNodes.rbegin(); node != FNodes.rend(); ++node)
    if ((*node)->Name() == AName)
      return *node;
  return nullptr;
}

std::span<const uint8_t> TFBXCache::AddImage(std::unique_ptr<uint8_t[]> AImage, size_t ASize)
{
  FImages.push_back(std::move(AImage));
  return {FImages.back().get(), ASize};
}

TFBXInflation& TFBXCache::AddInflation(std::string_view AName, uint64_t AFileSize)
{
  return *FInflations.emplace_back(std::make_unique<TFBXInflation>(FArena, AName, AFileSize));
}

TFBXSkeleton* TFBXCache::GetSkeletonByDeformer(const TFBXNode* ADeformer) const
{
  for (const auto& skeleton : FSkeletons)
    if (skeleton->Root != nullptr && skeleton->Root->DeepFindDeformer(ADeformer) != nullptr)
      return skeleton.get();
  return nullptr;
}

bool TFBXCache::SkeletonExistsByDeformer(const TFBXNode* ARootDeformer) const
{
  for (const auto& skeleton : FSkeletons)
    if (skeleton->Root != nullptr && skeleton->Root->HoldsDeformer(ARootDeformer))
      return true;
  return false;
}

// Only root joints are compared: a limb node deeper in a known tree gives false.
bool TFBXCache::SkeletonExistsByLimbNode(const TFBXNode* ANode) const
{
  for (const auto& skeleton : FSkeletons)
    if (skeleton->Root != nullptr && skeleton->Root->Node == ANode)
      return true;
  return false;
}
