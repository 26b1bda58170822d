#pragma once
// A stand-in viewport for the render passes, and a minimal material that draws one colour opaque
// or, while its context renders translucently, as weighted blended outputs (colour x alpha x
// weight with the weight, and the alpha for the coverage channel), weight 1.
#include <memory>
#include <vector>

#include "GLTestSupport.h"
#include "lib/render/Quelmar.Controller.h"
#include "lib/render/Quelmar.Renderer.h"
#include "platform/Materials.h"
#include "platform/MeshData.h"

namespace rendertest {

class TTestViewport : public TComponent, public IRenderPassViewport {
public:
  explicit TTestViewport(TComponent* AOwner, float AWidth = 16, float AHeight = 16)
      : TComponent(AOwner), Width(AWidth), Height(AHeight)
  {
  }
  float Width, Height, Scale = 1.0f;
  TAlphaColor Color = 0xFF000000;
  TRenderer* Current = nullptr;
  TRenderer* Main = nullptr;
  TCamera* Camera = nullptr;
  std::vector<TQuelmarRenderPassController*> Passes;

  float ViewportWidth() const override { return Width; }
  float ViewportHeight() const override { return Height; }
  float ViewportScale() const override { return Scale; }
  TAlphaColor ViewportColor() const override { return Color; }
  float CameraAngleOfView() const override;
  TCamera* CurrentCamera() const override { return Camera; }
  TRenderer* CurrentRenderer() const override { return Current; }
  void SetCurrentRenderer(TRenderer* ARenderer) override { Current = ARenderer; }
  TRenderer* MainPassRenderer() const override { return Main; }
  TContext3D* Context() const override { return Current != nullptr ? Current->SharedContext() : nullptr; }
  void AddRenderPass(TQuelmarRenderPassController* AController) override;
  void RemoveRenderPass(TQuelmarRenderPassController* AController) override;
  void UpdateRenderPasses() override;
};

class TWeightedColorMaterial : public TCustomMaterial {
public:
  TAlphaColorF Color{1, 1, 1, 1};

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;
};

class TWeightedColorSource : public TMaterialSource {
public:
  explicit TWeightedColorSource(TAlphaColorF AColor) : TMaterialSource(nullptr), FColor(AColor) {}

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override
  {
    auto material = std::make_unique<TWeightedColorMaterial>();
    material->Color = FColor;
    return material;
  }

private:
  TAlphaColorF FColor;
};

// A quad over clip-space x0..x1, y0..y1 at depth z (clip coordinates; the renderer's matrices
// are set to pass them unchanged).
struct TQuad {
  TVertexBuffer Vertices{TVertexFormats{TVertexFormat::Vertex}, 4};
  TIndexBuffer Indices{6, TIndexFormat::UInt32};
  TQuad(float x0, float y0, float x1, float y1, float z);
};

// Pixel (x, y) of a context's read-back picture, y counted from the top: B, G, R, A.
struct TPixel {
  int B, G, R, A;
};
TPixel PixelOf(TContext3D& AContext, int32_t AX, int32_t AY);

// The state a frame must find unchanged after a pass, whatever the pass did.
struct TFrameState {
  int32_t LockDepth = 0;
  int32_t Framebuffer = 0;
  int32_t Viewport[4] = {0, 0, 0, 0};
  TRenderPass* CurrentPass = nullptr;
  const void* TopFBO = nullptr;
  int32_t Scenes = 0;
  static TFrameState Of(TCustomContextOpenGL* AContext);
  friend bool operator==(const TFrameState& a, const TFrameState& b);
};
std::ostream& operator<<(std::ostream& AStream, const TFrameState& AState);

} // namespace rendertest
