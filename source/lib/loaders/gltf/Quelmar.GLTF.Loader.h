#pragma once
// The glTF 2.0 loader: ".gltf" documents (see Quelmar.GLTF.Model.h for what is read). The document
// is read and parsed before the load frame makes a definition or touches the package, so text
// that is no JSON object changes nothing. Ids are "GLTFModel<n>".
#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderGLTF : public TQuelmarLoader {
public:
  TQuelmarLoaderGLTF();

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Raises "failed to read gltf json file \"<path>\"" for text that does not parse and EInvalidCast
  // for a document whose root is no object.
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one glTF loader under ".gltf" when none is registered there (its ids count from 1).
void RegisterGLTFLoader();
