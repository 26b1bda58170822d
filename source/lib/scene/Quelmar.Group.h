#pragma once
// A transform that only groups its children (the skeleton's segments derive from it).
#include "lib/scene/Quelmar.Transform.h"

class TQuelmarGroup : public TQuelmarTransform {
public:
  explicit TQuelmarGroup(TComponent* AOwner) : TQuelmarTransform(AOwner) {}

  static const TMetaClass& StaticClass();
};

void RegisterQuelmarGroupClass();
void UnregisterQuelmarGroupClass();
