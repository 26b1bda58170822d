#pragma once
// The body of the model-reader fuzz targets: any file either loads into a definition or ends in an
// Exception with the reader's message, never in a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/loaders/Quelmar.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Log.h"

template <class TLoader>
int FuzzModelLoader(const std::uint8_t* data, std::size_t size, const char* path)
{
  static TLoader loader;
  // The readers log what they skip; a run logs nothing. Texture slots reach their assets through
  // the package link, which the package layer installs as at start-up.
  static const bool quiet = [] {
    Log::SetCaptureHook([](const std::string&) {});
    RegisterVaultrixClasses();
    return true;
  }();
  (void)quiet;
  TBytesStream stream(TBytes(data, data + size));
  try {
    std::unique_ptr<TModelDef> def = loader.LoadModelDefFromStream(&stream, nullptr, path).Release();
  } catch (const Exception&) {
  }
  return 0;
}
