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
