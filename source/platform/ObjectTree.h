#pragma once
// The object tree of the class library: TFmxObject, the base of every 2D and 3D control, adds a
// parent and ordered children to the component.
//
// Parenthood is not ownership. A component's owner frees it; its parent only lists it and draws
// it. A parent that goes away lets its children go first (they have no parent afterwards); a child
// that goes away leaves its parent's list.
//
// Scale. A parent may hold a great many children (a scene root with 100,000 objects): adding,
// removing and finding the position of one child cost O(1) or O(log n) whatever the number of its
// siblings (the children sit in an indexed list, as the components of an owner do). Inserting at
// a position other than the end moves the children after it and costs O(n).
//
// Hooks. DoAddObject, DoInsertObject and DoRemoveObject do the work of AddObject, InsertObject
// and RemoveObject; overrides run the inherited step and add their own. ParentChanged runs on the
// child after every change of its parent, whichever way it happened.
//
// Destruction. C++ destroys an object's most derived part first, so a class whose hooks must see
// its children leave (a viewport, which lights tell of their going) calls DeleteChildren() at the
// start of its own destructor; TFmxObject's destructor lets any remaining children go without
// calling that class's hooks. A child being destroyed leaves its parent through the parent's
// DoRemoveObject while only its TFmxObject part is left: an override may compare the pointer and
// cast it (a cast to a derived class gives nullptr then), nothing more.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Components.h"
#include "platform/IndexedList.h"

class TControl3D;

class TFmxObject : public TComponent {
public:
  explicit TFmxObject(TComponent* AOwner);
  ~TFmxObject() override;

  static const TMetaClass& StaticClass();

  TFmxObject* Parent() const { return FParent; }
  // Moves this object to the end of AValue's children; nullptr takes it out of the tree. Raises
  // EInvalidOperation when AValue is this object or lies below it.
  virtual void SetParent(TFmxObject* AValue);

  int ChildrenCount() const { return FChildren ? FChildren->Count() : 0; }
  // Raises EListError "List index out of bounds (%d)".
  TFmxObject* Children(int AIndex) const;
  // The children in order (a copy, safe to walk while children come and go).
  std::vector<TFmxObject*> ChildrenList() const;
  // Calls AVisit(child) in order; AVisit must not add or remove children of this object.
  template <class F>
  void ForEachChild(F&& AVisit) const
  {
    if (FChildren)
      FChildren->ForEach(AVisit);
  }
  // Position among the parent's children, -1 without a parent.
  int Index() const;
  // Whether AObject is this object's parent, its parent's parent, and so on.
  bool IsAncestor(const TFmxObject* AObject) const;
  // This object as a 3D control, nullptr for any other object (and for one being destroyed).
  virtual TControl3D* AsControl3D() { return nullptr; }
  virtual const TControl3D* AsControl3D() const { return nullptr; }

  // Appends AObject to the children, taking it from its former parent first. Nothing happens
  // when it is a child already or nullptr. Raises as SetParent does.
  void AddObject(TFmxObject* AObject);
  // Inserts AObject at AIndex (clamped to 0..ChildrenCount()); a child already moves there.
  void InsertObject(int AIndex, TFmxObject* AObject);
  // Takes a child out (nothing for anything else); it then has no parent.
  void RemoveObject(TFmxObject* AObject);
  void RemoveObject(int AIndex);
  // Takes every child out, last first. The children are not freed: their owners do that.
  void DeleteChildren();
  // Clears the parent link without running any hook of the old parent; the old parent no
  // longer lists this object either, so no pointer to it is left behind.
  void ResetParentRaw();

protected:
  virtual void DoAddObject(TFmxObject* AObject);
  virtual void DoInsertObject(int AIndex, TFmxObject* AObject);
  virtual void DoRemoveObject(TFmxObject* AObject);
  virtual void ParentChanged() {}

private:
  void CheckParent(const TFmxObject* AObject) const;
  // Links AObject as the last child; it has no parent now.
  void LinkChild(TFmxObject* AObject);
  // Unlinks a child without hooks.
  void UnlinkChild(TFmxObject* AObject);

  int32_t FParentSlot = -1; // position in the parent's list (kept by the list)
  using TChildren = TIndexedList<TFmxObject, &TFmxObject::FParentSlot>;

  TFmxObject* FParent = nullptr;
  std::unique_ptr<TChildren> FChildren; // made with the first child
};
