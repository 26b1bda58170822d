/*
 * Keeps a tree of objects in which each link is stored twice, in the parent's child list and in
 * the child's parent pointer. Both sides change together in one linking and one unlinking helper.
 * The public calls filter out requests with nothing to do and refuse cycles, then the Do methods
 * change the links and call ParentChanged on the child. An object that moves to another parent
 * first leaves the old one through that parent's RemoveObject.
 */
#include "platform/ObjectTree.h"

#include <algorithm>
#include <string>

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject()
{
  // Hooks must not raise here (a destructor that raised would end the process); whatever one
  // raises, every link to this object is gone afterwards.
  // The derived parts of this object are gone: the children leave without its hooks.
  while (FChildren && !FChildren->Empty()) {
    TFmxObject* child = FChildren->Back();
    // Unlinking comes before the hook, so the list shrinks and the loop ends even when
    // ParentChanged raises.
    UnlinkChild(child);
    try {
      child->ParentChanged();
    } catch (...) {
    }
  }
  if (FParent != nullptr) {
    try {
      FParent->RemoveObject(this);
    } catch (...) {
    }
    // Still set only if RemoveObject did not get as far as unlinking; the direct call then drops
    // the link without hooks.
    if (FParent != nullptr)
      FParent->UnlinkChild(this);
  }
}

const TMetaClass& TFmxObject::StaticClass()
{
  static const TMetaClass meta("FMX.Types.TFmxObject", &TComponent::StaticClass(), TClassOf<TFmxObject>());
  return meta;
}

TFmxObject* TFmxObject::Children(int AIndex) const
{
  if (AIndex < 0 || AIndex >= ChildrenCount())
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FChildren->At(AIndex);
}

std::vector<TFmxObject*> TFmxObject::ChildrenList() const
{
  return FChildren ? FChildren->ToVector() : std::vector<TFmxObject*>();
}

int TFmxObject::Index() const
{
  // LinkChild creates the list before it sets FParent, so an object with a parent can rely on that
  // list.
  return FParent ? FParent->FChildren->IndexOf(this) : -1;
}

// An object does not count as its own ancestor, hence the separate test in CheckParent.
bool TFmxObject::IsAncestor(const TFmxObject* AObject) const
{
  if (AObject == nullptr)
    return false;
  for (const TFmxObject* p = FParent; p != nullptr; p = p->FParent)
    if (p == AObject)
      return true;
  return false;
}

// Called on the future parent before any link changes. If B lies below A, B.AddObject(A) finds A
// among B's ancestors and throws, leaving the tree as it was.
void TFmxObject::CheckParent(const TFmxObject* AObject) const
{
  // A cycle would make every walk up the tree endless.
  if (AObject == this || IsAncestor(AObject))
    throw EInvalidOperation("An object cannot be its own parent or lie below itself");
}

void TFmxObject::SetParent(TFmxObject* AValue)
{
  if (AValue == FParent)
    return;
  // Null to null has already returned above, so FParent is set in the else branch.
  if (AValue != nullptr)
    AValue->AddObject(this);
  else
    FParent->RemoveObject(this);
}

void TFmxObject::AddObject(TFmxObject* AObject)
{
  if (AObject == nullptr || AObject->FParent == this)
    return;
  CheckParent(AObject);
  DoAddObject(AObject);
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject)
{
  // Unlike AddObject, an object that is already a child goes on, because inserting it again
  // changes its position.
  if (AObject == nullptr)
    return;
  CheckParent(AObject);
  DoInsertObject(AIndex, AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject)
{
  if (AObject == nullptr || AObject->FParent != this)
    return;
  DoRemoveObject(AObject);
}

void TFmxObject::RemoveObject(int AIndex)
{
  RemoveObject(Children(AIndex));
}

void TFmxObject::DeleteChildren()
{
  // Detaches from the last child to the first; this loop itself frees no object.
  while (FChildren && !FChildren->Empty())
    RemoveObject(FChildren->Back());
}

void TFmxObject::ResetParentRaw()
{
  if (FParent == nullptr)
    return;
  // Goes past the parent's RemoveObject and DoRemoveObject; only this object's own ParentChanged
  // runs.
  FParent->UnlinkChild(this);
  ParentChanged();
}

void TFmxObject::DoAddObject(TFmxObject* AObject)
{
  if (AObject->FParent != nullptr)
    AObject->FParent->RemoveObject(AObject);
  LinkChild(AObject);
  AObject->ParentChanged();
}

void TFmxObject::DoInsertObject(int AIndex, TFmxObject* AObject)
{
  // Read before LinkChild sets FParent. A mere change of position does not call ParentChanged.
  const bool moving = AObject->FParent == this;
  if (!moving) {
    if (AObject->FParent != nullptr)
      AObject->FParent->RemoveObject(AObject);
    LinkChild(AObject);
  }
  // The object is in the list by now, so Count() - 1 is at least 0. With three children, index 10
  // becomes 2 and -1 becomes 0.
  FChildren->Move(AObject, std::clamp(AIndex, 0, FChildren->Count() - 1));
  if (!moving)
    AObject->ParentChanged();
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject)
{
  UnlinkChild(AObject);
  AObject->ParentChanged();
}

void TFmxObject::LinkChild(TFmxObject* AObject)
{
  if (!FChildren)
    FChildren = std::make_unique<TChildren>();
  // Appending first means that a failed allocation leaves FParent unchanged.
  FChildren->PushBack(AObject);
  AObject->FParent = this;
}

// AObject must be a child of this object: the list is used without a null check.
void TFmxObject::UnlinkChild(TFmxObject* AObject)
{
  FChildren->Remove(AObject);
  AObject->FParent = nullptr;
}
