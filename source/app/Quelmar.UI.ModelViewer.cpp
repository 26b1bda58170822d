#include "app/Quelmar.UI.ModelViewer.h"

#include <algorithm>

#include "platform/Controls3D.h"

// ------------------------------------------------------------------------------------- navigation

void TModelViewerNavigation::MouseDown(const TPointF& APosition)
{
  FMove = true;
  FLatest = APosition;
}

bool TModelViewerNavigation::MouseMove(bool ALeftButton, const TPointF& APosition)
{
  if (!FMove)
    return false;
  const float turn = APosition.X - FLatest.X;
  FLatest = APosition;
  if (!ALeftButton || turn == 0)
    return false;
  FPivot.RotationAngle().SetY(FPivot.RotationAngle().Y() + turn);
  return true;
}

bool TModelViewerNavigation::MouseWheel(int ADelta)
{
  if (ADelta == 0)
    return false;
  TPosition3D& position = FCamera.Position();
  const float z = ADelta < 0 ? position.Z() - ZoomStep : std::min(position.Z() + ZoomStep, -NearestDistance);
  if (z == position.Z())
    return false;
  position.SetZ(z);
  return true;
}
