/*
 * Holds one process-wide pointer to the package layer: SetPackageLink stores or clears it,
 * HasPackageLink tests it, and PackageLink hands it out as a reference or raises.
 */
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"

#include "platform/Exceptions.h"

namespace {

IPackageLink*& InstalledLink()
{
  // A function-local static is initialised at its first use, so static initialisers elsewhere can
  // call in at any moment of start-up.
  static IPackageLink* link = nullptr;
  return link;
}

} // namespace

void SetPackageLink(IPackageLink* ALink)
{
  InstalledLink() = ALink;
}

bool HasPackageLink()
{
  return InstalledLink() != nullptr;
}

IPackageLink& PackageLink()
{
  IPackageLink* link = InstalledLink();
  if (link == nullptr)
    throw Exception("failed to reach the package layer - none installed");
  return *link;
}
