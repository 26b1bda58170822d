// Fuzz target of the binary FBX reader: the input is a file, read into a node tree with its
// connections and property templates and converted into a scene (models, transforms, geometry,
// materials, skeletons, skins and takes; textures are looked for in the working folder and not
// imported, as no package layer is installed), then read once more into the same model as a
// further animation file; then every property's value, every "P" entry's typed value and the
// tree's JSON are taken, as inspection would (compressed arrays inflate there, when first read, and
// may raise then). Any input either reads or ends in an Exception, never in a crash, a hang or a
// sanitizer report.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_repeatable.h"
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Model.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Streams.h"

namespace {

void Visit(const TFBXNode& ANode)
{
  for (const TFBXProperty& property : ANode.Properties()) {
    try {
      property.Value();
      property.Bytes();
    } catch (const Exception&) {
    }
  }
  if (ANode.Name() == "P") {
    try {
      ANode.GetPropertyValue();
    } catch (const Exception&) {
    }
  }
  ANode.NodeType();
  for (const TFBXNode* child : ANode.Nodes())
    Visit(*child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
  RepeatableInput();
  // The reader logs headers and unknown types; a run logs nothing.
  static const bool quiet = [] {
    Log::SetCaptureHook([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  TFBXModel model;
  try {
    TBytesStream stream(TBytes(AData, AData + ASize));
    model.LoadFromStream(stream, std::make_unique<TFBXCache>());
  } catch (const Exception&) {
  }
  if (model.Cache() == nullptr)
    return 0;
  try {
    TBytesStream again(TBytes(AData, AData + ASize));
    model.AddAnimationFromStream(again, "again.fbx", *model.Cache());
  } catch (const Exception&) {
  }
  const TFBXCache& cache = *model.Cache();
  // What was read before a failure stays in the cache and must be whole.
  TJSONDocument document;
  for (const TFBXNode* node : cache.Nodes()) {
    Visit(*node);
    try {
      node->ToJSON(document.GetAllocator());
    } catch (const Exception&) {
    }
    for (const TFBXConnection* connection : cache.Connections().GetConnections(node))
      connection->Partner(node)->NodeType();
  }
  return 0;
}
