/*
 * Keeps one process-wide pointer to the animation layer, which it does not own: a setter stores
 * it, one getter returns it even when null, and the other raises instead.
 */
#include "lib/scene/Quelmar.Model.AnimationLayer.h"

#include "platform/Exceptions.h"

namespace {

IModelAnimationLayer*& InstalledLayer()
{
  static IModelAnimationLayer* layer = nullptr;
  return layer;
}

} // namespace

void SetModelAnimationLayer(IModelAnimationLayer* ALayer)
{
  InstalledLayer() = ALayer;
}

IModelAnimationLayer* ModelAnimationLayer()
{
  return InstalledLayer();
}

IModelAnimationLayer& RequireModelAnimationLayer()
{
  IModelAnimationLayer* layer = InstalledLayer();
  if (layer == nullptr)
    throw Exception("failed to reach the animation layer - none installed");
  return *layer;
}
