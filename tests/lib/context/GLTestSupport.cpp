#include "GLTestSupport.h"

#include <cstdlib>

#include "platform/Log.h"

namespace gltest {
namespace {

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

void ClearGLErrors()
{
  while (DrainGLErrors() != 0) {
  }
}

} // namespace gltest
