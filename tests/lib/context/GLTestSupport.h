#pragma once
// Every GL test of the suite runs on the one shared context of the process, made once before the
// first test. A machine where no context can be made fails the suite: nothing is skipped.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "platform/Bitmap.h"
#include "platform/ObjectTree.h"

namespace gltest {

// Whether the shared context exists and is current, and why not.
bool ContextAvailable();
const std::string& ContextFailure();
// The log lines written while the context layer started (registration and creation).
const std::vector<std::string>& StartupLog();

// A platform texture of the given size that a context can render into.
std::unique_ptr<TTexture> MakeTargetTexture(int32_t AWidth, int32_t AHeight);

// Every 3D control of the tree from ARoot drawn on AContext (a scene control never draws its
// children: a viewport flattens the tree) with depth test and no blending, seen through
// ACameraMatrix on a clear AClear, and read back at AWidth x AHeight.
std::unique_ptr<TBitmap> DrawTree(TContext3D& AContext, TFmxObject& ARoot, const TMatrix3D& ACameraMatrix,
                                  TAlphaColor AClear, int32_t AWidth, int32_t AHeight);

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
