#pragma once
// The FBX loader: binary ".fbx" files (see Quelmar.FBX.Model.h for what is read). The definition
// is a TFBXModel that keeps the file's node tree for its whole life, so that further animation
// files can be read into it at any later time. Ids are "FBXModel<n>".
#include <memory>

#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderFBX : public TQuelmarLoader {
public:
  TQuelmarLoaderFBX();

  // The first animation stack of an FBX file for a model this loader read (a TFBXModel that still
  // has its cache), matched to its joints by name; the caller adds it to the model. Any other
  // model raises "failed to post-load animation - model cache not assigned".
  std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) override;

protected:
  // A geometry without normals is refused, so every corner carries the file's normal or, past a
  // damaged index, none on purpose: nothing is left for the frame to compute.
  bool ComputesMissingNormals() const override { return false; }
  bool TurnsMirroredMeshes() const override { return false; }
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Reads the whole file into a new cache, which the definition keeps, and builds the scene. With
  // ImportAnimations, the first stack of every further file the options name that exists is added
  // as an animation named after the file (files that do not exist are passed over); a failing file
  // ends the load with its error.
  void ReadModelDef(TStream* AStream, const TQuelmarLoadOptions& AOptions, TModelDef& ADef) override;
};

// Registers one FBX loader under ".fbx" when none is registered there (its ids count from 1).
void RegisterFBXLoader();
