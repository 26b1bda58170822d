#pragma once
// The glTF 2.0 loader: ".gltf" documents (see Quelmar.GLTF.Model.h for what is read). The document
// is read and parsed before the load frame makes a definition or touches the package, so text
// that is no JSON object changes nothing. Ids are "GLTFModel<n>".
#include <string>

#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Model.h"

class TQuelmarLoaderGLTF : public TQuelmarLoader {
public:
  TQuelmarLoaderGLTF();

  // The first animation of a further glTF file, put onto AModel's joints of the same names (see
  // Quelmar.Loader.Animations.h); none without a model or when the file has no animation.
  std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) override;

protected:
  std::unique_ptr<TModelDef> CreateModelDef(TQuelmarAssetsPackage* APackage) override;
  // Raises "failed to read gltf json file \"<path>\"" for text that does not parse and EInvalidCast
  // for a document whose root is no object.
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one glTF loader under ".gltf" when none is registered there (its ids count from 1).
void RegisterGLTFLoader();

// The source of the loaders of JSON model formats: the whole document, parsed when the source is
// opened (AParseMessage and why when it does not parse, EInvalidCast for a root that is no object); the
// definition of class TModel then builds itself from it (LoadFromDocument).
template <class TModel>
class TJSONModelSource final : public TQuelmarLoader::TModelSource {
public:
  TJSONModelSource(TStream& AStream, std::string APath, const std::string& AParseMessage);
  void Read(TModelDef& ADef) override { static_cast<TModel&>(ADef).LoadFromDocument(FDocument, FPath); }

private:
  std::string FPath;
  TModelJSONText FText; // the document's strings point into it
  TJSONDocument FDocument;
};

template <class TModel>
TJSONModelSource<TModel>::TJSONModelSource(TStream& AStream, std::string APath, const std::string& AParseMessage)
    : FPath(std::move(APath))
{
  ReadModelJSONDocument(AStream, FText, FDocument, AParseMessage);
}
