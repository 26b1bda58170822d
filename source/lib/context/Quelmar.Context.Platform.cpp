#include "lib/context/Quelmar.Context.Platform.h"

namespace {
// The context is current on one thread only (the main thread); a thread-local keeps other threads
// from believing they may call GL.
thread_local TGLPlatform* ActivePlatform = nullptr;
} // namespace

std::vector<int32_t> BuildContextAttribList(const TQuelmarContextOptions& AOptions)
{
  using namespace ContextAttrib;
  if (AOptions.ESProfile)
    return {MajorVersion, AOptions.MajorVersion, MinorVersion, AOptions.MinorVersion, Flags, 0, ProfileMask, ProfileES2, 0};
  if (AOptions.ForwardCompatible)
    return {MajorVersion, AOptions.MajorVersion, MinorVersion, AOptions.MinorVersion, Flags, FlagForwardCompatible, 0};
  return {MajorVersion, AOptions.MajorVersion, MinorVersion, AOptions.MinorVersion, ProfileMask, ProfileCompatibility, 0};
}

TGLPlatform::~TGLPlatform()
{
  if (ActivePlatform == this)
    ActivePlatform = nullptr;
}

TGLPlatform* TGLPlatform::Active()
{
  return ActivePlatform;
}

void TGLPlatform::SetActive(TGLPlatform* APlatform)
{
  ActivePlatform = APlatform;
}

bool GLContextIsCurrent()
{
  return ActivePlatform != nullptr;
}
