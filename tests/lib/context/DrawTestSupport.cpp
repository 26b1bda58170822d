/*
 * Lets a test draw with its own GLSL into a private texture and compare the pixels read back with
 * a geometric prediction. A TDrawTarget holds the texture and a context on it: drawing goes
 * between Begin and End, and Picture copies the result into a bitmap. TTestMaterial registers the
 * shaders and TTestMesh fills the buffers, while PixelInTriangle works out on the CPU, from the
 * same clip coordinates, what a triangle should cover.
 */
#include "DrawTestSupport.h"

#include <cmath>
#include <utility>

namespace gltest {

TDrawTarget::TDrawTarget(int32_t AWidth, int32_t AHeight, std::unique_ptr<TTexture> ATarget)
    : FWidth(AWidth), FHeight(AHeight), FTarget(ATarget ? std::move(ATarget) : MakeTargetTexture(AWidth, AHeight))
{
  // The context works on FTarget through a plain pointer, so FTarget is declared before FContext
  // and is destroyed after it.
  FContext = TContextManager::CreateFromTexture(FTarget.get(), TMultisample::None, true);
  FGL = dynamic_cast<TCustomContextOpenGL*>(FContext.get());
  FContext->SetMatrix(TMatrix3D::Identity());
  FContext->SetCameraMatrix(TMatrix3D::Identity());
  FGL->SetProjectionMatrix(TMatrix3D::Identity());
}

TDrawTarget::~TDrawTarget()
{
  // A test that leaves early, say through a failed ASSERT, never reaches End; the scene is closed
  // here while the context still exists.
  if (FInScene)
    FGL->EndSceneRendering();
}

void TDrawTarget::Begin(TAlphaColor AClear)
{
  // A failed ASSERT returns before FInScene is set, so the destructor does not end a scene that
  // never began.
  ASSERT_TRUE(FGL->BeginSceneRendering());
  FInScene = true;
  // Pixels as the shaders write them: no blending, no depth test, no culling.
  FContext->SetContextState(TContextState::csAlphaBlendOff);
  FContext->SetContextState(TContextState::csZTestOff);
  FContext->SetContextState(TContextState::csAllFace);
  FContext->Clear(AClear);
}

void TDrawTarget::End()
{
  FInScene = false;
  FGL->EndSceneRendering();
}

std::unique_ptr<TBitmap> TDrawTarget::Picture()
{
  auto picture = std::make_unique<TBitmap>(FWidth, FHeight);
  FContext->CopyToBitmap(picture.get(), TRect(0, 0, FWidth, FHeight));
  return picture;
}

TTestMaterial::TTestMaterial(std::string AName, std::string AVertexText, std::string APixelText,
                             std::vector<TContextShaderVariable> AVertexVariables,
                             std::vector<TContextShaderVariable> APixelVariables)
    : FName(std::move(AName)), FVertexText(std::move(AVertexText)), FPixelText(std::move(APixelText)),
      FVertexVariables(std::move(AVertexVariables)), FPixelVariables(std::move(APixelVariables))
{
}

void TTestMaterial::DoInitialize()
{
  const TContextShaderSource vertex(TContextShaderArch::GLSL, FVertexText, FVertexVariables);
  const TContextShaderSource pixel(TContextShaderArch::GLSL, FPixelText, FPixelVariables);
  // Both names derive from FName: a material named "flat" registers "flat.fvs" and "flat.fps".
  FVertexShader =
      TShaderManager::RegisterShaderFromData(FName + ".fvs", TContextShaderKind::VertexShader, "", {&vertex, 1});
  FPixelShader =
      TShaderManager::RegisterShaderFromData(FName + ".fps", TContextShaderKind::PixelShader, "", {&pixel, 1});
}

void TTestMaterial::DoApply(TContext3D& AContext)
{
  ++Applies;
  TCustomMaterial::DoApply(AContext);
}

TTestMesh::TTestMesh(TVertexFormats AFormat, std::initializer_list<TPointF> APositions,
                     std::initializer_list<uint32_t> AIndices, TIndexFormat AIndexFormat)
    : Vertices(AFormat, int32_t(APositions.size())), Indices(int32_t(AIndices.size()), AIndexFormat)
{
  int32_t i = 0;
  for (const TPointF& p : APositions)
    Vertices.SetVertex(i++, TPoint3D(p.X, p.Y, 0.0f));
  i = 0;
  for (uint32_t index : AIndices)
    Indices.SetIndex(i++, index);
}

TCoverage PixelInTriangle(int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, TPointF A, TPointF B, TPointF C)
{
  // In pixel units, y down, so that distances to the edges are in pixels.
  const double x = AX + 0.5, y = AY + 0.5;
  // Clip (-1, 1) becomes the top left corner (0, 0), and (0, 0) the middle of the picture.
  const auto toPixels = [&](TPointF P) {
    return std::pair<double, double>((P.X + 1.0) * 0.5 * AWidth, (1.0 - P.Y) * 0.5 * AHeight);
  };
  const auto [ax, ay] = toPixels(A);
  const auto [bx, by] = toPixels(B);
  const auto [cx, cy] = toPixels(C);
  // Cross product divided by the edge length: a signed distance in pixels, so the corners must be
  // distinct.
  const auto side = [&](double px, double py, double qx, double qy) {
    const double length = std::hypot(qx - px, qy - py);
    return ((qx - px) * (y - py) - (qy - py) * (x - px)) / length;
  };
  const double d[3] = {side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)};
  // The rasteriser snaps vertices to a sub-pixel grid: a centre closer to an edge than that may
  // fall either way.
  constexpr double snap = 1.0 / 64.0;
  // Being near an edge's line is not enough, as the line runs on past the triangle; the other
  // distances must agree in sign too. With corners (0, 0), (4, 0), (0, 4) in pixels, pixel (1, 2)
  // has distances 2.5, 0 and 1.5: Edge.
  for (double v : d)
    if (std::abs(v) < snap && ((d[0] >= -snap && d[1] >= -snap && d[2] >= -snap) ||
                               (d[0] <= snap && d[1] <= snap && d[2] <= snap)))
      return TCoverage::Edge;
  // Either sign will do, since it depends only on the winding of the corners.
  const bool inside = (d[0] > 0 && d[1] > 0 && d[2] > 0) || (d[0] < 0 && d[1] < 0 && d[2] < 0);
  return inside ? TCoverage::Inside : TCoverage::Outside;
}

} // namespace gltest
