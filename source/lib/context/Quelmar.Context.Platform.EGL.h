#pragma once
// The EGL implementation of the window-system layer: the shared context lives on a display that
// needs no window system (Mesa's surfaceless platform, else the first EGL device, else the
// default display) and is made current without a surface, so the program, the tests and CI all
// run the same way, with or without a GPU or an X server.
#include <cstdint>
#include <vector>

#include "lib/context/Quelmar.Context.Platform.h"

// The EGL context attributes of a logical request (BuildContextAttribList) and the client API it
// needs (OpenGL, or OpenGL ES for the ES profile).
struct TEGLContextRequest {
  bool OpenGLES = false;
  std::vector<int32_t> Attribs; // ends with EGL_NONE (0x3038)
};
TEGLContextRequest EGLContextRequestFromAttribs(const std::vector<int32_t>& AAttribs);

class TGLPlatformEGLHeadless final : public TGLPlatform {
public:
  TGLPlatformEGLHeadless();
  ~TGLPlatformEGLHeadless() override;

  std::string Name() const override;
  void CreateContext(const TQuelmarContextOptions& AOptions, const std::vector<int32_t>& AAttribs,
                     TWindowHandle* AWindow) override;
  uintptr_t NativeContext() const override;
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  bool IsCurrent() const override;
  void DestroyContext() override;
  void* GetProcAddress(const char* AName) const override;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};
