#include "app/Startup.h"

#include <QApplication>

#include "app/Quelmar.Utils.Dialogs.h"

#include "lib/animation/Quelmar.Animation.h"
#include "lib/animation/Quelmar.AnimationManager.h"
#include "lib/context/Quelmar.Context.GLES.Windows.h"
#include "lib/formats/Quelmar.Imaging.DDS.h"
#include "lib/formats/Quelmar.Imaging.TGA.h"
#include "lib/formats/Quelmar.Imaging.h"
#include "lib/formats/obm/Quelmar.Exporter.h"
#include "lib/formats/obm/Quelmar.OBM.Exporter.h"
#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"
#include "lib/loaders/sketchup/Quelmar.SKP.Loader.h"
#include "lib/materials/Quelmar.Filter.Custom.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "lib/render/Quelmar.Controller.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "platform/Log.h"

TFrameworkRegistration::TFrameworkRegistration()
{
  InitializeQuelmarContext();
  TFilterManagerHack::ReregisterFilters();
  RegisterDDSFileFormat();
  RegisterTargaFileFormat();
  // The asset classes, and the package link through which the definitions, the loaders and the
  // scene reach assets and packages.
  RegisterVaultrixClasses();
  RegisterMaterialClasses();
  RegisterRenderPassClasses();
  SetQuelmarMeshMaterialFactory(&TQuelmarMaterial::CreateMaterial);
  // A shader that fails to compile while its material is designed shows in the logging window
  // (in the debug log where there are no windows).
  SetQuelmarLoggingWindow([](const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
      TLoggingForm::Open(ATitle, AMessage, AReuse);
    else
      Log::d(ATitle + "\r\n" + AMessage);
  });
  // Model formats: each loader under its extensions (importing and reading a model picks it by
  // extension), and the OBM writer.
  RegisterOBMLoader();
  RegisterOBJLoader();
  RegisterSTLLoader();
  RegisterPLYLoader();
  RegisterGLTFLoader();
  RegisterBabylonLoader();
  RegisterFBXLoader();
  RegisterX3DLoaders();
  RegisterDAELoader();
  // SketchUp files are read by the SketchUp library beside the program, loaded for each import.
  RegisterSKPLoader();
  RegisterOBMExporter();
  // Animations, skeletons and skinning, the scene model's animation layer, and the frame baking
  // that plays them on scene models.
  RegisterAnimationClasses();
  RegisterAnimationLayer();
}

TFrameworkRegistration::~TFrameworkRegistration()
{
  UnregisterAnimationLayer();
  UnRegisterAnimationClasses();
  SetQuelmarLoggingWindow(nullptr);
  SetQuelmarMeshMaterialFactory(nullptr);
  UnregisterRenderPassClasses();
  UnregisterMaterialClasses();
  FreeExporterRegistry();
  FreeLoaderRegistry();
  UnregisterVaultrixClasses();
  FreeImageFileFormats();
  TFilterManager::UnInitialize();
  FinalizeQuelmarContext();
}
