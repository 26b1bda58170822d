#pragma once
// The OBM reader: the model loader of ".obm" files (see Quelmar.OBM.Types.h for the file).
//
// Before the load frame makes a definition or touches the package, the reader takes the header and
// builds the body's document, reading the body where a memory stream holds it and through a moving
// window otherwise (inflating a zipped one, zlib or gzip wrapper, within its bound), so no whole copy
// of the body is made: a header shorter than 32 bytes, a damaged body or an unknown format fail
// there and change nothing. The vertex and index arrays of the meshes stay packed in the document and go
// straight into the mesh buffers (see MeshJSONPackingRule). The definition's id is
// "OBMModel<n>" until the file's own "Id" replaces it.
//
// It lives with the other loaders, whose base class it derives from; the file's header, its body
// forms and the writer stay with the model definitions (formats/obm).
#include "lib/loaders/Quelmar.Loader.h"

class TQuelmarLoaderOBM : public TQuelmarLoader {
public:
  TQuelmarLoaderOBM();

protected:
  // A stored definition reads back as it was written, normals included.
  bool ComputesMissingNormals() const override { return false; }
  bool TurnsMirroredMeshes() const override { return false; }
  // Raises "failed to read OBM header" for fewer than 32 bytes, the inflater's EZlibError for a
  // damaged zipped body, "invalid OBM format set" for a format neither BSON nor JSON, "failed to
  // read bson data" for an empty BSON body, one that is no single document or holds no object,
  // the BSON reader's error for a damaged one, "failed to read json data" for text that does not
  // parse, and EInvalidCast for JSON whose value is no object.
  std::unique_ptr<TModelSource> OpenModelSource(TStream* AStream, const TQuelmarLoadOptions& AOptions) override;
};

// Registers one OBM loader under ".obm" when none is registered there (its ids count from 1).
void RegisterOBMLoader();
