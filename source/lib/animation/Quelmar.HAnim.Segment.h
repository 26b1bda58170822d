#pragma once
// A grouping node of a skeleton (a body segment between joints); it adds nothing to the group.
#include "lib/scene/Quelmar.Group.h"

class TQuelmarHAnimSegment : public TQuelmarGroup {
public:
  explicit TQuelmarHAnimSegment(TComponent* AOwner) : TQuelmarGroup(AOwner) {}
  static const TMetaClass& StaticClass();
};

void RegisterQuelmarHAnimSegmentClass();
void UnregisterQuelmarHAnimSegmentClass();
