#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"

TJointDef::TJointDef(THumanoidDef* AHumanoid)
{
  SetOwner(AHumanoid);
}

THumanoidDef* TJointDef::Humanoid() const
{
  return dynamic_cast<THumanoidDef*>(FOwner);
}

THumanoidDef::THumanoidDef(TModelDef* AModel)
{
  SetOwner(AModel);
  Id = "default";
}
