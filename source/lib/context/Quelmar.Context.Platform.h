#pragma once
// The window-system side of the one shared OpenGL rendering context.
//
// The context classes never talk to a window system themselves: they describe the context they
// want (the options record and the logical attribute list built from it) and hand that to one
// TGLPlatform. Each window system has one implementation (EGL without a surface today); frames are
// always rendered into framebuffer objects and read back, so no implementation ever swaps buffers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWindowHandle;

// Options of context creation, read once when the shared context is created.
struct TQuelmarContextOptions {
  bool ESProfile = false;         // an OpenGL ES 2 compatible profile
  int32_t MajorVersion = 4;
  int32_t MinorVersion = 3;
  bool ForwardCompatible = false; // a forward-compatible (core) context instead of the compatibility profile
  int32_t ColorBits = 24;         // pixel-format bits: only the low byte is used
  int32_t DepthBits = 16;
  int32_t StencilBits = 0;
  int32_t AccumBits = 0;
  int32_t AuxBuffers = 0;
  int32_t Layer = 0;              // 0 main plane, > 0 overlay, < 0 underlay
};

// The logical attribute names and values of a context request. They keep the numbering of the
// attribute-based creation of the first window system the framework ran on, so that one request
// reads the same whatever window system turns it into its own attributes.
namespace ContextAttrib {
constexpr int32_t MajorVersion = 0x2091;
constexpr int32_t MinorVersion = 0x2092;
constexpr int32_t Flags = 0x2094;
constexpr int32_t ProfileMask = 0x9126;
constexpr int32_t FlagDebug = 0x1;
constexpr int32_t FlagForwardCompatible = 0x2;
constexpr int32_t ProfileCore = 0x1;
constexpr int32_t ProfileCompatibility = 0x2;
constexpr int32_t ProfileES2 = 0x4;
} // namespace ContextAttrib

// The zero-terminated attribute list of a context request: ES profile, else forward-compatible,
// else (the default) the compatibility profile of the requested version.
std::vector<int32_t> BuildContextAttribList(const TQuelmarContextOptions& AOptions);

// One window system's way to make, keep current and release the shared rendering context.
class TGLPlatform {
public:
  virtual ~TGLPlatform();

  // A short name for the debug log ("EGL surfaceless", ...).
  virtual std::string Name() const = 0;

  // Creates the rendering context for the zero-terminated logical attribute list and makes it
  // current on the calling thread. AWindow may be nil: implementations without a surface ignore it.
  // Failures raise with the messages of context creation; afterwards no context exists.
  virtual void CreateContext(const TQuelmarContextOptions& AOptions, const std::vector<int32_t>& AAttribs,
                             TWindowHandle* AWindow) = 0;

  // The native context handle as a number; 0 while there is none.
  virtual uintptr_t NativeContext() const = 0;

  virtual bool MakeCurrent() = 0;
  virtual void ReleaseCurrent() = 0;
  virtual bool IsCurrent() const = 0;

  // Releases the rendering context and everything made for it. Safe to call twice.
  virtual void DestroyContext() = 0;

  // Entry point of the rendering context's API by name; nullptr when unknown.
  virtual void* GetProcAddress(const char* AName) const = 0;

  // The implementation whose context is current on the calling thread, or nullptr. GL entry points
  // must never be called without one: the entry-point loader cannot resolve them then.
  static TGLPlatform* Active();

protected:
  static void SetActive(TGLPlatform* APlatform);
};

// The implementation for the window system this build runs on (EGL without a surface).
std::unique_ptr<TGLPlatform> CreateDefaultGLPlatform();

// Whether a rendering context made by a TGLPlatform is current on the calling thread, by the record
// MakeCurrent and ReleaseCurrent keep: nothing else in the process makes GL contexts current, and
// asking the window system costs a system call per question, which the draw path asks many times.
bool GLContextIsCurrent();
