#pragma once
// The FBX loader: binary ".fbx" files (see Quelmar.FBX.Model.h for what is read). The definition
// is a TFBXModel that keeps the file's node tree for its whole life. Ids are "FBXModel<n>".
#include <memory>

#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderFBX : public TQuelmarLoader {
public:
  TQuelmarLoaderFBX();

protected:
  // A geometry without normals is refused, so every corner carries the file's normal or, past a
  // damaged index, none on purpose: nothing is left for the frame to compute.
  bool ComputesMissingNormals() const override { return false; }
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Reads the whole file into a new cache, which the definition keeps, and builds the scene.
  void ReadModelDef(TStream* AStream, const TQuelmarLoadOptions& AOptions, TModelDef& ADef) override;
};

// Registers one FBX loader under ".fbx" when none is registered there (its ids count from 1).
void RegisterFBXLoader();
