#include "app/Startup.h"

#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/formats/obm/Quelmar.Exporter.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/formats/obm/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/packages/Quelmar.Vaultrix.h"

TFrameworkRegistration::TFrameworkRegistration()
{
  InitializeQuelmarContext();
  RegisterDDSFileFormat();
  RegisterTargaFileFormat();
  RegisterVaultrixClasses();
  // Model formats: each loader under its extensions (importing and reading a model picks it by
  // extension), and the OBM writer.
  RegisterOBMLoader();
  RegisterGLTFLoader();
  RegisterBabylonLoader();
  RegisterOBMExporter();
}

TFrameworkRegistration::~TFrameworkRegistration()
{
  FreeExporterRegistry();
  FreeLoaderRegistry();
  UnregisterVaultrixClasses();
  FreeImageFileFormats();
  FinalizeQuelmarContext();
}
