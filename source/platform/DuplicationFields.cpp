/*
 * Maps class descriptors, compared by address, to the field tables that deep copies look up.
 */
#include "platform/DuplicationFields.h"

#include <unordered_map>

namespace {

std::unordered_map<const TMetaClass*, const TDuplicationFields*>& Registry()
{
  // Built on first use, so registration works even during static initialisation.
  static std::unordered_map<const TMetaClass*, const TDuplicationFields*> registry;
  return registry;
}

} // namespace

void RegisterDuplicationFields(const TMetaClass& AClass, const TDuplicationFields& AFields)
{
  // A second registration replaces the first; only the table's address is kept.
  Registry()[&AClass] = &AFields;
}

void UnRegisterDuplicationFields(const TMetaClass& AClass)
{
  Registry().erase(&AClass);
}

const TDuplicationFields* DuplicationFieldsOf(const TMetaClass* AClass)
{
  // Ancestors are not searched; null finds nothing.
  auto it = Registry().find(AClass);
  return it == Registry().end() ? nullptr : it->second;
}
