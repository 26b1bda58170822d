#pragma once
// The OBJ loader: ".obj" files into TOBJModel definitions ("OBJModel<n>"). The file and its
// material libraries are read and checked before the load frame touches the package; the model's
// materials, textures and meshes are made once the definition and its model asset exist.
#include "lib/loaders/simple/Quelmar.OBJ.Model.h"

class TQuelmarLoaderOBJ : public TQuelmarLoader {
public:
  TQuelmarLoaderOBJ();

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one OBJ loader under ".obj" when none is registered there.
void RegisterOBJLoader();
