#pragma once
// Babylon scene files (one JSON document) as model definitions: the lights, the materials with
// their texture slots, and the meshes with their transformations, vertex data, triangles,
// sub-meshes and parent links. Cameras, geometry libraries, multi-materials, skeletons, animations
// and the other scene sections are passed over.
//
// Meshes are attached to their parents once all are read (a parent may follow its child in the
// file), in file order; a parent chain that loops is refused. Rotations are Euler angles in
// radians (yaw about y, pitch about x, roll about z) unless a quaternion is given; a spot light's
// "angle" (the cone's full opening in radians) becomes the half-angle cut-off in degrees. Light
// colours take three numbers (alpha 1) or four. Texture names are resolved under the document's
// folder only.
#include <string>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/Quelmar.JSON.h"
#include "platform/Streams.h"

class TBabylonModel : public TModelDef {
public:
  explicit TBabylonModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TBabylonModel() override;

  // Opens the file for reading and calls LoadFromStream.
  virtual void LoadFromFile(const std::string& AFileName);
  // Reads the whole stream as the document ("failed to read babylon json file \"%s\"" when it does
  // not parse) and builds the definition; APath becomes Filename.
  virtual void LoadFromStream(TStream& AStream, const std::string& APath);
  // Builds the definition from a parsed document (the root object).
  void LoadFromDocument(const TJSONValue& ARoot, const std::string& APath);
};
