/*
 * Builds the segment node's class record on first use, with the group's record as its parent, and
 * adds it to or removes it from the class registry.
 */
#include "lib/animation/Quelmar.HAnim.Segment.h"

#include "platform/ClassRegistry.h"

const TMetaClass& TQuelmarHAnimSegment::StaticClass()
{
  static const TMetaClass meta("Quelmar.HAnim.Segment.TQuelmarHAnimSegment", &TQuelmarGroup::StaticClass(),
                               TClassOf<TQuelmarHAnimSegment>());
  return meta;
}

void RegisterQuelmarHAnimSegmentClass()
{
  RegisterClass(TQuelmarHAnimSegment::StaticClass());
}

void UnregisterQuelmarHAnimSegmentClass()
{
  UnRegisterClass(TQuelmarHAnimSegment::StaticClass());
}
