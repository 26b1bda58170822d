#pragma once
// Stand-ins for the scene tests: a context that records what is set on it and draws nothing, and
// a viewport object that counts its frames and keeps the lights that join it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Context3D.h"
#include "platform/Controls3D.h"

namespace scenetest {

class TRecordingContextClass : public TContext3DClass {
public:
  std::string ClassName() const override { return "TRecordingContext"; }
  bool Valid() const override { return true; }
  void InitializeTexture(TTexture*) const override {}
  void FinalizeTexture(TTexture*) const override {}
  void UpdateTexture(TTexture*, const void*, int32_t) const override {}

protected:
  std::unique_ptr<TContext3D> NewInstance() const override;
};

inline const TRecordingContextClass& RecordingContextClass()
{
  static const TRecordingContextClass cls;
  return cls;
}

// Records every state set and every draw (kind, vertex and index counts).
class TRecordingContext : public TContext3D {
public:
  const TContext3DClass& ClassType() const override { return RecordingContextClass(); }

  std::vector<TContextState> States;
  std::vector<std::string> Draws;

protected:
  void DoSetContextState(TContextState AState) override { States.push_back(AState); }
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*, const TVertexDeclaration&, int32_t,
                             int32_t AVertexCount, int32_t, int32_t AIndexCount) override
  {
    Draws.push_back(std::to_string(static_cast<int>(AKind)) + ":" + std::to_string(AVertexCount) + ":" +
                    std::to_string(AIndexCount));
  }
};

inline std::unique_ptr<TContext3D> TRecordingContextClass::NewInstance() const
{
  return std::make_unique<TRecordingContext>();
}

// A viewport at the top of a 3D tree: screen and local points are the same, NeedRender counts.
class TTestViewport : public TFmxObject, public IViewport3D {
public:
  explicit TTestViewport(TComponent* AOwner) : TFmxObject(AOwner) {}
  // Its children leave while the viewport is whole, so lights can still tell it.
  ~TTestViewport() override { DeleteChildren(); }

  TFmxObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return Context; }
  TCamera* GetCamera() override { return Camera; }
  void SetCamera(TCamera* ACamera) override { Camera = ACamera; }
  TCamera* GetCurrentCamera() override { return Camera; }
  bool GetUsingDesignCamera() override { return false; }
  float GetViewportScale() override { return 1; }
  int GetLightCount() override { return static_cast<int>(Lights.size()); }
  TLight* GetLight(int AIndex) override { return Lights.at(static_cast<size_t>(AIndex)); }
  void AddLight(TLight* ALight) override { Lights.push_back(ALight); }
  void RemoveLight(TLight* ALight) override { std::erase(Lights, ALight); }
  TPointF ScreenToLocal(const TPointF& APoint) override { return APoint; }
  TPointF LocalToScreen(const TPointF& APoint) override { return APoint; }
  void NeedRender() override { ++Frames; }

  TContext3D* Context = nullptr;
  TCamera* Camera = nullptr;
  std::vector<TLight*> Lights;
  int Frames = 0;
};

// Row by row, within a tolerance for single-precision rounding.
inline ::testing::AssertionResult MatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected,
                                             float ATolerance = 1e-5f)
{
  for (int i = 0; i < 16; ++i)
    if (!(std::fabs(AActual[i] - AExpected[i]) <= ATolerance)) {
      std::string text;
      for (int k = 0; k < 16; ++k)
        text += std::to_string(AActual[k]) + (k % 4 == 3 ? "; " : ", ");
      return ::testing::AssertionFailure() << "element " << i << " is " << AActual[i] << ", expected "
                                           << AExpected[i] << " (actual " << text << ")";
    }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult PointNear(const TPoint3D& AActual, const TPoint3D& AExpected,
                                            float ATolerance = 1e-5f)
{
  if (std::fabs(AActual.X - AExpected.X) <= ATolerance && std::fabs(AActual.Y - AExpected.Y) <= ATolerance &&
      std::fabs(AActual.Z - AExpected.Z) <= ATolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << AActual.X << ", " << AActual.Y << ", " << AActual.Z
                                       << "), expected (" << AExpected.X << ", " << AExpected.Y << ", "
                                       << AExpected.Z << ")";
}

} // namespace scenetest
