#pragma once
// The window-system layer of the OpenGL context: it makes the one OpenGL rendering context of the
// process (through the TGLPlatform of this build, EGL without a surface) and provides the context
// class TContextOpenGLWindows that the platform's 3D layer instantiates for every viewport,
// renderer and texture context.
//
// No context object owns a GL context of its own. The first one that needs OpenGL makes a hidden
// TCustomContextWindows, the shared context instance, which holds the rendering context and keeps
// it current on the main thread; every TContextOpenGLWindows draws with it.
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Platform.h"

// Options of context creation, read once when the shared context is made. Defaults: OpenGL 4.3,
// compatibility profile, 24 colour bits, 16 depth bits, no stencil.
extern TQuelmarContextOptions QuelmarContextOptions;

// Alignment and row length of the client pixel store for an upload (see SetPixelState).
struct TPixelStore {
  int32_t Alignment = 1;
  int32_t RowLength = 0;
  friend constexpr bool operator==(const TPixelStore&, const TPixelStore&) = default;
};
TPixelStore PixelStoreForUpload(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                                int32_t APitch);

class TCustomContextWindowsClass : public TCustomContextOpenGLClass {
public:
  std::string ClassName() const override { return "TCustomContextWindows"; }
  // Raises "Missing method: TCustomContextWindows.Valid()": the concrete class answers.
  bool Valid() const override;
  void CreateSharedContext() const override;
  void DestroySharedContext() const override;
  bool IsContextAvailable() const override;
  bool TextureCompressionAllowed() const override;
  TContextShaderArch GetShaderArch() const override { return TContextShaderArch::GLSL; }
  int32_t MaxLightCount() const override { return 8; }
  // Render-target textures are stored bottom-up.
  TContextStyles Style() const override { return {TContextStyle::RenderTargetFlipped}; }
  void SetPixelState(int32_t AWidth, int32_t AHeight, int32_t ADepth, int32_t ABytesPerPixel,
                     int32_t APitch) const override;
  // Stores the window whose context the shared context is made for.
  void SetWindowHandle(TWindowHandle* AHandle) const;

protected:
  std::unique_ptr<TContext3D> NewInstance() const override;
};

class TCustomContextWindows : public TCustomContextOpenGL {
public:
  TCustomContextWindows() = default;
  ~TCustomContextWindows() override;

  static const TCustomContextWindowsClass& MetaClass();
  const TContext3DClass& ClassType() const override { return MetaClass(); }

  // Filled on the shared context instance only.
  TWindowHandle* WindowHandle() const { return FHWND; }
  uintptr_t NativeContext() const { return FContext; }
  TGLPlatform* Platform() const { return FPlatform.get(); }

protected:
  friend class TCustomContextWindowsClass;
  TWindowHandle* FHWND = nullptr;          // window the context was made for; nullptr without one
  std::unique_ptr<TGLPlatform> FPlatform;  // the window system's side of the rendering context
  uintptr_t FContext = 0;                  // the rendering context; 0 = none
};

class TContextOpenGLWindowsClass : public TCustomContextWindowsClass {
public:
  std::string ClassName() const override { return "TContextOpenGLWindows"; }
  // Makes the shared context when needed; true once a shared instance exists (also when its
  // creation failed half-way).
  bool Valid() const override;

protected:
  std::unique_ptr<TContext3D> NewInstance() const override;
};

class TContextOpenGLWindows : public TCustomContextWindows {
public:
  TContextOpenGLWindows() = default;

  static const TContextOpenGLWindowsClass& MetaClass();
  const TContext3DClass& ClassType() const override { return MetaClass(); }

  void InitFromWindow(TWindowHandle* AParent, int32_t AWidth, int32_t AHeight, TMultisample AMultisample,
                      bool ADepthStencil) override;
  void InitFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) override;

protected:
  // The default framebuffer on the target texture, its depth-stencil buffer when asked, and the
  // (still empty) framebuffer of the translucent phase. A window context has no target texture
  // and gets none.
  void DoCreateBuffer() override;
};

// The shared context instance, nullptr until made.
TCustomContextWindows* SharedContextInstance();
// Once any context object of this layer was destroyed, no shared context is made any more.
bool SharedContextClosing();

// Registers TContextOpenGLWindows as the platform's default 3D context class, with its two log
// lines; registering again is harmless.
void RegisterQuelmarContext();
// Frees the shared context, with its two log lines; the class stays registered.
void UnregisterQuelmarContext();

// Start-up and shut-down of the context layer, called once by the program (and the tests): the
// first allows shader compile errors to raise, registers the context class and installs the mesh
// buffer factory of the mesh definitions; the second removes the factory, frees the program cache
// and the registered shaders, unregisters, and frees every shared instance and the extension list.
void InitializeQuelmarContext();
void FinalizeQuelmarContext();
