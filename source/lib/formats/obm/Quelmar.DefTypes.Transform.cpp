#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"

void TTransformDef::SetOwner(TCustomDef* AOwner)
{
  FOwner = AOwner;
  FOwnerId = AOwner ? AOwner->Id : std::string();
}
