#pragma once
// The readers of model files the memory tests import through: every one the program registers
// (source/app/Startup.cpp) but SketchUp's, whose library reads no file of its own.
#include <initializer_list>

#include "lib/loaders/Quelmar.OBM.Loader.h"
#include "lib/loaders/collada/Quelmar.DAE.Loader.h"
#include "lib/loaders/fbx/Quelmar.FBX.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/loaders/simple/Quelmar.Babylon.Loader.h"
#include "lib/loaders/simple/Quelmar.OBJ.Loader.h"
#include "lib/loaders/simple/Quelmar.PLY.Loader.h"
#include "lib/loaders/simple/Quelmar.STL.Loader.h"
#include "lib/loaders/x3d/Quelmar.X3D.Loader.h"

namespace memtest {

inline const std::initializer_list<const char*> ModelReaderExtensions = {
    ".obm", ".obj", ".stl", ".ply", ".gltf", ".babylon", ".fbx", ".x3d", ".x3dz", ".x3dvz", ".dae"};

inline void RegisterModelReaders()
{
  RegisterOBMLoader();
  RegisterOBJLoader();
  RegisterSTLLoader();
  RegisterPLYLoader();
  RegisterGLTFLoader();
  RegisterBabylonLoader();
  RegisterFBXLoader();
  RegisterX3DLoaders();
  RegisterDAELoader();
}

} // namespace memtest
