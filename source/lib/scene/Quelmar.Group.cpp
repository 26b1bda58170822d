/*
 * Describes the group class to the component streaming registry as a descendant of the transform
 * class, and adds or removes it there.
 */
#include "lib/scene/Quelmar.Group.h"

const TMetaClass& TQuelmarGroup::StaticClass()
{
  static const TMetaClass meta("Quelmar.Group.TQuelmarGroup", &TQuelmarTransform::StaticClass(),
                               TClassOf<TQuelmarGroup>());
  return meta;
}

void RegisterQuelmarGroupClass()
{
  RegisterClass(TQuelmarGroup::StaticClass());
}

void UnregisterQuelmarGroupClass()
{
  UnRegisterClass(TQuelmarGroup::StaticClass());
}
