#pragma once
// Qt frees a child object together with its parent. NewChild makes an object whose constructor
// arguments name its parent, so the parent owns it from the first moment and the caller's pointer
// only refers; an object that comes out without a parent is freed again and the call raises, so no
// owning raw pointer ever leaves this function.
#include <memory>
#include <utility>

#include "platform/Exceptions.h"

template <class T, class... A>
T* NewChild(A&&... args)
{
  std::unique_ptr<T> object = std::make_unique<T>(std::forward<A>(args)...);
  bool owned;
  if constexpr (requires(T& t) {
                  t.treeWidget();
                  t.parent();
                })
    owned = object->parent() != nullptr || object->treeWidget() != nullptr; // a tree item
  else
    owned = object->parent() != nullptr;
  if (!owned)
    throw EInvalidOperation("NewChild: the new object has no parent to own it");
  return object.release();
}
