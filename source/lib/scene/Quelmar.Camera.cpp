/*
 * Fills a platform camera from a camera definition, from another camera or through the deep-copy
 * field list. The constructor points FDef at the definition the camera owns; LoadFromDefinition
 * swaps in the caller's one without taking ownership, so that definition must live as long as the
 * camera uses it.
 */
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include "lib/scene/Quelmar.Control.h"
#include "lib/scene/Quelmar.Viewport.Helpers.h"
#include "platform/Exceptions.h"

TQuelmarCamera::TQuelmarCamera(TComponent* AOwner)
    : TCamera(AOwner), FSelfDef(std::make_unique<TCameraDef>()), FDef(FSelfDef.get())
{
}

TQuelmarCamera::~TQuelmarCamera() = default;

const TMetaClass& TQuelmarCamera::StaticClass()
{
  // Built on the first call, so the parent's meta class exists before this one whatever order the
  // program's statics start in.
  static const TMetaClass meta("Quelmar.Camera.TQuelmarCamera", &TCamera::StaticClass(), TClassOf<TQuelmarCamera>());
  return meta;
}

TMatrix3D TQuelmarCamera::PerspectiveMatrix() const
{
  throw Exception("");
}

void TQuelmarCamera::LoadFromDefinition(TCameraDef* ADef)
{
  // A null definition leaves the current one and all properties untouched.
  if (ADef == nullptr)
    return;
  FDef = ADef;
  // Two definitions may sanitise to one identifier; the second camera then gets a free name
  // instead of failing the whole model.
  if (Name().empty())
    SetName(CollisionFreeComponentName(*this, ADef->GetQualifiedComponentName()));
  TControl3D* target = nullptr;
  if (!ADef->Target.empty())
    if (TComponent* found = FindGlobalComponent(ADef->Target))
      target = dynamic_cast<TControl3D*>(found);
  // Set even when null, so loading again clears a target left from an earlier definition.
  SetTarget(target);
  SetFOV(ADef->FOV);
  SetNearPlane(ADef->NearPlane);
  SetFarPlane(ADef->FarPlane);
  TQuelmarControl3DHelper::ApplyTransformMatrix(*this, ADef->Transform, true, true, true, true);
}

void TQuelmarCamera::AssignFrom(const TObject* ASource)
{
  const auto* camera = dynamic_cast<const TCamera*>(ASource);
  if (camera == nullptr)
    return;
  SetAbsolutePosition(camera->AbsolutePosition());
  ResetRotationAngle();
  RotationAngle().SetPoint(camera->RotationAngle().Point());
  SetTarget(camera->Target());
  SetAngleOfView(camera->AngleOfView());
  // A plain platform camera has no plane fields to give, so this camera keeps its own. The
  // definition is not taken over in either case.
  if (const auto* own = dynamic_cast<const TQuelmarCamera*>(camera)) {
    FNearPlane = own->FNearPlane;
    FFarPlane = own->FFarPlane;
    FUpdateNeeded = true;
  }
}

void TQuelmarCamera::MatrixChanged()
{
  FUpdateNeeded = true;
  TCamera::MatrixChanged();
}

const TDuplicationFields& TQuelmarCamera::DuplicationFields()
{
  // Null stands for "own definition": the copy then keeps the one its constructor made instead of
  // pointing at memory the source will free.
  static const TDuplicationFields fields{{
      // A camera's own definition stays its own; a loaded one is shared.
      QV_DUP_OBJECT(TQuelmarCamera, Shared, "FDef", S.FDef == S.FSelfDef.get() ? nullptr : S.FDef,
                    if (V != nullptr) C.FDef = static_cast<TCameraDef*>(V)),
      QV_DUP_VALUE(TQuelmarCamera, "FNearPlane", C.SetNearPlane(S.FNearPlane)),
      QV_DUP_VALUE(TQuelmarCamera, "FFarPlane", C.SetFarPlane(S.FFarPlane)),
  }};
  return fields;
}

void RegisterQuelmarCameraClass()
{
  RegisterClass(TQuelmarCamera::StaticClass());
}

void UnregisterQuelmarCameraClass()
{
  UnRegisterClass(TQuelmarCamera::StaticClass());
}
