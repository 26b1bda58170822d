#pragma once
// The shared OpenGL context for the GL benchmarks, made once per process with its start-up lines
// kept out of the result table. Mesa's shader cache is off unless the caller set
// MESA_SHADER_CACHE_DISABLE (bench/model_to_png.sh sets it for both sides alike).
#include <cstdlib>

#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "platform/Log.h"

namespace bench {

inline bool ContextReady()
{
  static const bool ready = [] {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    static TLogCapture quiet;
    InitializeQuelmarContext();
    return TContextOpenGLWindows::MetaClass().IsContextAvailable();
  }();
  return ready;
}

} // namespace bench
