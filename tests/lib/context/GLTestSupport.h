#pragma once
// Every GL test of the suite runs on the one shared context of the process, made once before the
// first test. A machine where no context can be made fails the suite: nothing is skipped.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/context/Quelmar.Context.GLES.Windows.h"

namespace gltest {

// Whether the shared context exists and is current, and why not.
bool ContextAvailable();
const std::string& ContextFailure();
// The log lines written while the context layer started (registration and creation).
const std::vector<std::string>& StartupLog();

// A platform texture of the given size that a context can render into.
std::unique_ptr<TTexture> MakeTargetTexture(int32_t AWidth, int32_t AHeight);

// Drains whatever an earlier test left in the GL error queue.
void ClearGLErrors();

class GLTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(ContextAvailable()) << "no OpenGL context: " << ContextFailure();
    ClearGLErrors();
  }
  void TearDown() override { ClearGLErrors(); }
};

} // namespace gltest
