#include "GLTestSupport.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/Bitmap.h"
#include "platform/Controls3D.h"
#include "platform/Log.h"

namespace gltest {
namespace {

// The driver allocates some compiler data it never frees. The leak checker names the module of
// each allocation only at exit, after the driver was unloaded with the display, so its
// suppression cannot match: the loaded DRI drivers are kept mapped until the process ends.
void PinDriverModules()
{
  dl_iterate_phdr(
      [](dl_phdr_info* AInfo, size_t, void*) {
        if (AInfo->dlpi_name != nullptr && std::strstr(AInfo->dlpi_name, "_dri.so") != nullptr)
          dlopen(AInfo->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

bool Available = false;
std::string Failure;
std::vector<std::string> Startup;

class TGLEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    TLogCapture capture;
    try {
      InitializeQuelmarContext();
      Available = TContextOpenGLWindows::MetaClass().IsContextAvailable();
      PinDriverModules();
      if (!Available)
        Failure = "the shared context was not made";
    } catch (const std::exception& e) {
      Failure = e.what();
    }
    Startup = capture.Lines();
    // Not fatal: a fatal failure here would mark every test skipped. Each GL test fails instead.
    EXPECT_TRUE(Available) << "no OpenGL context: " << Failure;
  }

  void TearDown() override { FinalizeQuelmarContext(); }
};

// The suite's context must exist before the first test and go after the last one.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TGLEnvironment);

} // namespace

bool ContextAvailable()
{
  return Available && TContextOpenGLWindows::MetaClass().IsContextAvailable();
}

const std::string& ContextFailure()
{
  return Failure;
}

const std::vector<std::string>& StartupLog()
{
  return Startup;
}

std::unique_ptr<TTexture> MakeTargetTexture(int32_t AWidth, int32_t AHeight)
{
  auto texture = std::make_unique<TTexture>();
  texture->SetSize(AWidth, AHeight);
  texture->SetPixelFormat(TPixelFormat::BGRA);
  texture->SetStyle({TTextureStyle::RenderTarget});
  texture->SetMinFilter(TTextureFilter::Nearest);
  texture->SetMagFilter(TTextureFilter::Nearest);
  return texture;
}

std::unique_ptr<TBitmap> DrawTree(TContext3D& AContext, TFmxObject& ARoot, const TMatrix3D& ACameraMatrix,
                                  TAlphaColor AClear, int32_t AWidth, int32_t AHeight)
{
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  EXPECT_NE(gl, nullptr);
  AContext.SetCameraMatrix(ACameraMatrix);
  EXPECT_TRUE(gl && gl->BeginSceneRendering());
  AContext.SetContextState(TContextState::csZTestOn);
  AContext.SetContextState(TContextState::csAlphaBlendOff);
  AContext.Clear(AClear);
  std::function<void(TFmxObject&)> draw = [&](TFmxObject& AObject) {
    if (TControl3D* control = AObject.AsControl3D())
      control->RenderInternal();
    for (int i = 0; i < AObject.ChildrenCount(); ++i)
      draw(*AObject.Children(i));
  };
  draw(ARoot);
  if (gl)
    gl->EndSceneRendering();
  auto picture = std::make_unique<TBitmap>(AWidth, AHeight);
  AContext.CopyToBitmap(picture.get(), TRect(0, 0, AWidth, AHeight));
  return picture;
}

void ClearGLErrors()
{
  while (DrainGLErrors() != 0) {
  }
}

} // namespace gltest
