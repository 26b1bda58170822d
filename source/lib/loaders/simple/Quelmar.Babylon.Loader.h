#pragma once
// The Babylon scene loader: ".babylon" documents (see Quelmar.Babylon.Model.h for what is read).
// The document is read and parsed before the load frame makes a definition or touches the package.
// Ids are "BabylonModel<n>".
#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderBabylon : public TQuelmarLoader {
public:
  TQuelmarLoaderBabylon();

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Raises "failed to read babylon json file \"<path>\"" for text that does not parse and
  // EInvalidCast for a document whose root is no object.
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one Babylon loader under ".babylon" when none is registered there.
void RegisterBabylonLoader();
