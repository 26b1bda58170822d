#pragma once
// The package layer's side of the package link (Quelmar.DefTypes.PackageLink.h): the operations of
// assets, groups and packages the model definitions, the loaders and the scene reach through it.
// RegisterVaultrixClasses installs it; UnregisterVaultrixClasses removes it again.
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"

// The one implementation; it holds no state.
IPackageLink& VaultrixPackageLink();
