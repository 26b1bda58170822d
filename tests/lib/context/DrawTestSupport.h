#pragma once
// Drawing into a small off-screen target with identity matrices (positions are clip coordinates,
// y up) and reading the picture back; materials made from test shaders.
#include <memory>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "GLTestSupport.h"
#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.Texturing.h"
#include "platform/Materials.h"
#include "platform/Shaders.h"

namespace gltest {

// A context on a target texture of its own, matrices set so that positions reach the picture
// unchanged.
class TDrawTarget {
public:
  TDrawTarget(int32_t AWidth, int32_t AHeight, std::unique_ptr<TTexture> ATarget = nullptr);
  ~TDrawTarget();

  TCustomContextOpenGL& GL() { return *FGL; }
  TContext3D& Context() { return *FContext; }
  TTexture& Target() { return *FTarget; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

  // Begins the scene with blending, depth test and culling off, and clears it (colour, depth).
  void Begin(TAlphaColor AClear = 0xFF000000);
  void End();
  // The picture, top row first.
  std::unique_ptr<TBitmap> Picture();

private:
  int32_t FWidth, FHeight;
  std::unique_ptr<TTexture> FTarget;
  std::unique_ptr<TContext3D> FContext;
  TCustomContextOpenGL* FGL = nullptr;
  bool FInScene = false;
};

// A material with two GLSL texts of a test and the variables they declare.
class TTestMaterial : public TCustomMaterial {
public:
  TTestMaterial(std::string AName, std::string AVertexText, std::string APixelText,
                std::vector<TContextShaderVariable> AVertexVariables = {},
                std::vector<TContextShaderVariable> APixelVariables = {});
  int Applies = 0;

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;

private:
  std::string FName, FVertexText, FPixelText;
  std::vector<TContextShaderVariable> FVertexVariables, FPixelVariables;
};

// A material source around a material made elsewhere (not owned).
class TFixedMaterialSource : public TMaterialSource {
public:
  explicit TFixedMaterialSource(std::unique_ptr<TMaterial> AMaterial) : TMaterialSource(nullptr), FMade(std::move(AMaterial)) {}

protected:
  std::unique_ptr<TMaterial> CreateMaterial() override { return std::move(FMade); }

private:
  std::unique_ptr<TMaterial> FMade;
};

// Vertices of the given format with positions (z 0), indices as given.
struct TTestMesh {
  TVertexBuffer Vertices;
  TIndexBuffer Indices;
  TTestMesh(TVertexFormats AFormat, std::initializer_list<TPointF> APositions, std::initializer_list<uint32_t> AIndices,
            TIndexFormat AIndexFormat = TIndexFormat::UInt32);
};

// Where the pixel centre (x + 0.5, y + 0.5) of a picture of that size, y counted from the top,
// lies against the triangle given in clip coordinates: inside, outside, or on an edge (within the
// rasteriser's sub-pixel precision, where either answer is right).
enum class TCoverage { Outside, Inside, Edge };
TCoverage PixelInTriangle(int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight, TPointF A, TPointF B, TPointF C);

} // namespace gltest
