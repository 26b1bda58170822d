/*
 * Opens an EGL display without a window system, creates one rendering context on it and keeps that
 * context current on the calling thread. CreateContext drives the rest: it takes a display,
 * translates the logical attribute list into EGL attributes, picks a config where the driver needs
 * one and finishes with MakeCurrent. The display, context and surface handles sit together in
 * TState, and a Display of EGL_NO_DISPLAY means there is nothing to tear down. MakeCurrent and
 * ReleaseCurrent also update the base class's active-platform record, from which
 * GLContextIsCurrent answers.
 */
#include "lib/context/Quelmar.Context.Platform.EGL.h"

#include <epoxy/egl.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/Exceptions.h"

namespace {

// Compares whole space-separated words, so a search for EGL_KHR_create_context does not match a
// list that holds just EGL_KHR_create_context_no_error. For the list "A BC" the words are cut at 0
// to 1 and 2 to 4, then pos becomes 5 and the loop ends.
bool HasExtension(const char* AList, std::string_view AName)
{
  // eglQueryString returns null on failure, as for EGL_NO_DISPLAY where client extensions are not
  // supported; that counts as having no extensions.
  if (AList == nullptr)
    return false;
  std::string_view list(AList);
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(' ', pos);
    if (end == std::string_view::npos)
      end = list.size();
    if (list.substr(pos, end - pos) == AName)
      return true;
    pos = end + 1;
  }
  return false;
}

const char* EGLErrorName(EGLint AError)
{
  switch (AError) {
  case EGL_SUCCESS: return "EGL_SUCCESS";
  case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
  case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
  case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
  case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
  case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
  case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
  case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
  case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
  case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
  case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
  case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
  case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
  case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
  case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
  default: return "unknown EGL error";
  }
}

// The window system's own error, in place of the operating system's last error of other systems.
[[noreturn]] void RaiseLastEGLError(const char* ACall)
{
  // Reading the error also resets it to EGL_SUCCESS, so it is fetched once and kept for both the
  // number and the name.
  const EGLint error = eglGetError();
  char text[160];
  std::snprintf(text, sizeof text, "System Error.  Code: %d.\r\n%s failed: %s", static_cast<int>(error), ACall,
                EGLErrorName(error));
  throw Exception(text);
}

// A display that needs no window system: Mesa's surfaceless platform, else the first device, else
// the default display (which honours EGL_PLATFORM).
EGLDisplay OpenHeadlessDisplay()
{
  // Client extensions belong to no display and have to be known before a platform display can be
  // asked for.
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY)
      return display;
  }
  if (HasExtension(clientExtensions, "EGL_EXT_platform_device") && HasExtension(clientExtensions, "EGL_EXT_device_enumeration")) {
    EGLDeviceEXT device = nullptr;
    EGLint count = 0;
    if (eglQueryDevicesEXT(1, &device, &count) && count > 0) {
      EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
      if (display != EGL_NO_DISPLAY)
        return display;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

} // namespace

// Turns name/value pairs into EGL ones. The default options give {MajorVersion, 4, MinorVersion,
// 3, ProfileMask, ProfileCompatibility, 0}, which becomes major 4, minor 3, the compatibility
// profile bit and EGL_NONE. An empty list yields EGL_NONE alone.
TEGLContextRequest EGLContextRequestFromAttribs(const std::vector<int32_t>& AAttribs)
{
  TEGLContextRequest request;
  int32_t flags = 0;
  int32_t profile = 0;
  // Testing i + 1 keeps the value read in bounds even for a list without its terminating zero, and
  // avoids the wraparound that size() - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < AAttribs.size() && AAttribs[i] != 0; i += 2) {
    const int32_t value = AAttribs[i + 1];
    switch (AAttribs[i]) {
    case ContextAttrib::MajorVersion:
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_MAJOR_VERSION, value});
      break;
    case ContextAttrib::MinorVersion:
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_MINOR_VERSION, value});
      break;
    case ContextAttrib::Flags:
      // Flags and profile are only collected here, because whether the flags apply depends on the
      // profile, which may come later in the list.
      flags = value;
      break;
    case ContextAttrib::ProfileMask:
      profile = value;
      break;
    default:
      break; // names this layer does not know have no EGL meaning
    }
  }
  if (profile & ContextAttrib::ProfileES2) {
    // An ES context takes its version alone; desktop flags and profiles do not apply.
    request.OpenGLES = true;
  } else {
    if (profile & ContextAttrib::ProfileCompatibility)
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
    else if (profile & ContextAttrib::ProfileCore)
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
    if (flags & ContextAttrib::FlagForwardCompatible)
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
    if (flags & ContextAttrib::FlagDebug)
      request.Attribs.insert(request.Attribs.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
  }
  request.Attribs.push_back(EGL_NONE);
  return request;
}

// Kept out of the header so that its users need no EGL types. The default values mean "not
// created", and DestroyContext returns to them.
struct TGLPlatformEGLHeadless::TState {
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLContext Context = EGL_NO_CONTEXT;
  EGLSurface Surface = EGL_NO_SURFACE; // a 1x1 pbuffer only where surfaceless contexts are missing
};

TGLPlatformEGLHeadless::TGLPlatformEGLHeadless() : FState(std::make_unique<TState>()) {}

TGLPlatformEGLHeadless::~TGLPlatformEGLHeadless()
{
  DestroyContext();
}

std::string TGLPlatformEGLHeadless::Name() const
{
  return "EGL surfaceless";
}

// Replaces an earlier context, if there is one. Any failing step lands in the catch block, which
// tears down whatever was made so far and rethrows, so the object is either fully current or
// empty.
void TGLPlatformEGLHeadless::CreateContext(const TQuelmarContextOptions& AOptions, const std::vector<int32_t>& AAttribs,
                                           TWindowHandle* /*AWindow*/)
{
  DestroyContext();
  TState& s = *FState;
  try {
    s.Display = OpenHeadlessDisplay();
    if (s.Display == EGL_NO_DISPLAY)
      RaiseLastEGLError("eglGetDisplay");
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(s.Display, &major, &minor)) {
      // Cleared so that DestroyContext, called from the catch block, does not release or terminate
      // a display that was not initialized.
      s.Display = EGL_NO_DISPLAY;
      RaiseLastEGLError("eglInitialize");
    }
    const char* extensions = eglQueryString(s.Display, EGL_EXTENSIONS);
    // Version and profile attributes need EGL 1.5 or its create-context extension: without them
    // only legacy contexts can be made, which the framework cannot use.
    if (!(major > 1 || minor >= 5) && !HasExtension(extensions, "EGL_KHR_create_context"))
      throw Exception("Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above not supported!");

    const TEGLContextRequest request = EGLContextRequestFromAttribs(AAttribs);
    // The bound API is per-thread state that eglCreateContext reads, so it has to be set before
    // the context is made.
    if (!eglBindAPI(request.OpenGLES ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
      RaiseLastEGLError("eglBindAPI");

    const bool surfaceless = HasExtension(extensions, "EGL_KHR_surfaceless_context");
    const bool configless = HasExtension(extensions, "EGL_KHR_no_config_context") ||
                            HasExtension(extensions, "EGL_MESA_configless_context");
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // A config can be left out only when neither the context nor a surface needs one. If just one
    // of the two extensions is present, a config is still chosen.
    if (!surfaceless || !configless) {
      const EGLint bits = AOptions.ColorBits & 0xFF;
      // Bits per colour channel from the total depth: 24 or 32 gives 8, 16 gives 5, and 8 gives 0,
      // which sets no minimum.
      const EGLint channel = bits >= 24 ? 8 : (bits >= 15 ? 5 : 0);
      const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                      EGL_RENDERABLE_TYPE, request.OpenGLES ? EGL_OPENGL_ES2_BIT : EGL_OPENGL_BIT,
                                      EGL_RED_SIZE, channel, EGL_GREEN_SIZE, channel, EGL_BLUE_SIZE, channel,
                                      EGL_DEPTH_SIZE, AOptions.DepthBits & 0xFF,
                                      EGL_STENCIL_SIZE, AOptions.StencilBits & 0xFF,
                                      EGL_NONE};
      EGLint count = 0;
      // eglChooseConfig can succeed and still match nothing, hence the separate test of count.
      if (!eglChooseConfig(s.Display, configAttribs, &config, 1, &count) || count < 1)
        RaiseLastEGLError("eglChooseConfig");
    }

    s.Context = eglCreateContext(s.Display, config, EGL_NO_CONTEXT, request.Attribs.data());
    if (s.Context == EGL_NO_CONTEXT)
      throw EAbort("Could not create the desired OpenGL rendering context!");

    // Without surfaceless support a context needs some surface to become current; 1x1 is enough
    // because frames are rendered into framebuffer objects.
    if (!surfaceless) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      s.Surface = eglCreatePbufferSurface(s.Display, config, pbufferAttribs);
      if (s.Surface == EGL_NO_SURFACE)
        RaiseLastEGLError("eglCreatePbufferSurface");
    }
    if (!MakeCurrent())
      RaiseLastEGLError("eglMakeCurrent");
  } catch (...) {
    DestroyContext();
    throw;
  }
}

uintptr_t TGLPlatformEGLHeadless::NativeContext() const
{
  return reinterpret_cast<uintptr_t>(FState->Context);
}

// Returns false, leaving the active record as it was, when there is no context or EGL refuses.
// Surface is EGL_NO_SURFACE unless CreateContext had to make the pbuffer.
bool TGLPlatformEGLHeadless::MakeCurrent()
{
  TState& s = *FState;
  if (s.Context == EGL_NO_CONTEXT)
    return false;
  if (!eglMakeCurrent(s.Display, s.Surface, s.Surface, s.Context))
    return false;
  SetActive(this);
  return true;
}

void TGLPlatformEGLHeadless::ReleaseCurrent()
{
  TState& s = *FState;
  if (s.Display != EGL_NO_DISPLAY)
    eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  // Another platform object may be the recorded one; its entry is left alone.
  if (Active() == this)
    SetActive(nullptr);
}

bool TGLPlatformEGLHeadless::IsCurrent() const
{
  // Checks the record first and then EGL itself, so it also notices a context switched behind the
  // record's back, which GLContextIsCurrent does not.
  return FState->Context != EGL_NO_CONTEXT && Active() == this && eglGetCurrentContext() == FState->Context;
}

// The context is released first, since EGL puts off destroying a context or surface that is still
// current. The display is terminated last because the destroy calls need it.
void TGLPlatformEGLHeadless::DestroyContext()
{
  TState& s = *FState;
  if (s.Display == EGL_NO_DISPLAY)
    return;
  ReleaseCurrent();
  if (s.Surface != EGL_NO_SURFACE)
    eglDestroySurface(s.Display, s.Surface);
  if (s.Context != EGL_NO_CONTEXT)
    eglDestroyContext(s.Display, s.Context);
  eglTerminate(s.Display);
  eglReleaseThread();
  // Resetting Display makes a second call return at once.
  s = TState{};
}

void* TGLPlatformEGLHeadless::GetProcAddress(const char* AName) const
{
  return reinterpret_cast<void*>(eglGetProcAddress(AName));
}

std::unique_ptr<TGLPlatform> CreateDefaultGLPlatform()
{
  return std::make_unique<TGLPlatformEGLHeadless>();
}
