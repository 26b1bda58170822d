#include "app/Startup.h"

#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/materials/Quelmar.Filter.Custom.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/scene/Quelmar.Mesh.h"

TFrameworkRegistration::TFrameworkRegistration()
{
  InitializeQuelmarContext();
  TFilterManagerHack::ReregisterFilters();
  RegisterDDSFileFormat();
  RegisterTargaFileFormat();
  RegisterVaultrixClasses();
  RegisterMaterialClasses();
  SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
}

TFrameworkRegistration::~TFrameworkRegistration()
{
  SetQuelmarMeshMaterialFactory(nullptr);
  UnregisterMaterialClasses();
  UnregisterVaultrixClasses();
  FreeImageFileFormats();
  TFilterManager::UnInitialize();
  FinalizeQuelmarContext();
}
