#include "lib/scene/Quelmar.Viewport.Stage.h"

#include <algorithm>
#include <cmath>

#include "lib/scene/Quelmar.Mesh.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// The lights' turns away from the view's direction, in degrees, and their colours. The key light
// comes from above and from the left, so that faces of different orientation get different shades
// even when they face the camera alike; the weaker fill light comes from below and from the right,
// so that no face turned towards the camera is left without light.
constexpr float KeyFromAbove = 20, KeyFromLeft = 15;
constexpr float FillFromBelow = 20, FillFromRight = 15;
constexpr TAlphaColor KeyColor = 0xFFE0E0E0, FillColor = 0xFF606060;
// A weak light from behind the model, a little from above, towards the camera. (A double-sided
// face seen from behind is lit by the key and fill lights as its front: the materials turn its
// normal.)
constexpr float BackFromAbove = 20;
constexpr TAlphaColor BackColor = 0xFF505050;

} // namespace

const float TQuelmarModelStage::Elevation = static_cast<float>(std::atan2(5.0, 20.0) * 180.0 / Pi);

TQuelmarModelStage::TQuelmarModelStage(TComponent* AOwner, TFmxObject* AParent)
{
  FUpright = TComponent::Create<TDummy>(AOwner);
  FUpright->SetParent(AParent);
  FUpright->RotationAngle().SetX(180);
  FUpright->Scale().SetPoint({ModelSize, ModelSize, ModelSize});
  // The holder and the pivot are places, not objects: a pick goes through their blocks to what is
  // drawn there.
  FUpright->SetHitTest(false);

  FPivot = TComponent::Create<TDummy>(AOwner);
  FPivot->SetParent(AParent);
  FPivot->RotationAngle().SetX(-Elevation);
  FPivot->SetHitTest(false);
  FCamera = TComponent::Create<TCamera>(AOwner);
  FCamera->SetParent(FPivot);
  FCamera->Position().SetPoint({0, 0, -DefaultDistance});
  FCamera->SetTarget(FPivot);

  FLight = TComponent::Create<TLight>(AOwner);
  FLight->SetParent(FCamera);
  FLight->SetLightType(TLightType::Directional);
  FLight->SetColor(KeyColor);
  FLight->RotationAngle().SetPoint({-KeyFromAbove, KeyFromLeft, 0});
  FFill = TComponent::Create<TLight>(AOwner);
  FFill->SetParent(FCamera);
  FFill->SetLightType(TLightType::Directional);
  FFill->SetColor(FillColor);
  FFill->RotationAngle().SetPoint({FillFromBelow, -FillFromRight, 0});
  FBack = TComponent::Create<TLight>(AOwner);
  FBack->SetParent(FCamera);
  FBack->SetLightType(TLightType::Directional);
  FBack->SetColor(BackColor);
  FBack->RotationAngle().SetPoint({-BackFromAbove, 180, 0});
}

void TQuelmarModelStage::Show(TQuelmarMesh& AModel) const
{
  AModel.SetParent(FUpright);
  AModel.SetWrapMode(TMeshWrapMode::Fit);
}

float TQuelmarModelStage::FramingDistance(float ARadius, float AAngleOfView, float AAspect)
{
  const double vertical = std::clamp(double(AAngleOfView), 1.0, 179.0) * Pi / 360.0;
  // A view narrower than high sees less sideways than upwards.
  const double aspect = AAspect > 0 && std::isfinite(AAspect) ? double(AAspect) : 1.0;
  const double half = std::min(vertical, std::atan(std::tan(vertical) * aspect));
  return static_cast<float>(double(ARadius) / std::sin(half));
}

void TQuelmarModelStage::Frame(const TBoundingBox& ABox, float AAspect)
{
  FPivot->RotationAngle().SetPoint({-Elevation, 0, 0});
  const bool empty = !(ABox.Left <= ABox.Right && ABox.Top <= ABox.Bottom && ABox.Near <= ABox.Far) ||
                     !std::isfinite(ABox.Width() + ABox.Height() + ABox.Depth());
  if (empty) {
    FPivot->Position().SetPoint({0, 0, 0});
    FCamera->Position().SetPoint({0, 0, -DefaultDistance});
    FNearest = NearPlane;
    return;
  }
  const float radius = TPoint3D(ABox.Width(), ABox.Height(), ABox.Depth()).Length() / 2;
  FPivot->Position().SetPoint(ABox.CenterPoint());
  // A box with no extent (a point) is framed like a small one.
  const float distance = std::max(FramingDistance(radius, FCamera->AngleOfView(), AAspect), 2 * NearPlane);
  FCamera->Position().SetPoint({0, 0, -distance});
  // Nearer, the near plane would cut into the model's sphere.
  FNearest = std::min(distance, radius + NearPlane);
}
