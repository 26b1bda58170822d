#pragma once
// glTF 2.0 documents (the JSON form, ".gltf") as model definitions.
//
// A document is built in a fixed order: images, samplers, textures, materials, buffers, buffer
// views, accessors, the node tree of the selected scene, skins, meshes, joints, the skins' joint
// links and animations. Every node with a mesh becomes a mesh definition holding its primitives'
// vertices and triangles (one sub-mesh per primitive when a mesh has several); nodes
// without mesh and camera are joint nodes, from which the skins build their humanoids; animation
// channels on joint nodes become point and quaternion tracks, merged per node into matrix tracks.
//
// Binary data is never trusted: every buffer view must lie inside its buffer, every accessor
// inside its view (element size, stride and count checked in 64-bit arithmetic before anything is
// allocated), every attribute must hold as many elements as the positions, and node graphs that
// loop or share a node are refused. Files a document refers to (buffers, images) are resolved
// under the document's own folder only: absolute paths, schemes and ".." steps that leave that
// folder are refused.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/formats/Quelmar.JSON.h"
#include "platform/Streams.h"

// "type" of an accessor, compared upper-cased.
enum class TGLTFDataType : uint8_t { dtUndefined, dtScalar, dtVec2, dtVec3, dtVec4, dtMat2, dtMat3, dtMat4 };
// "componentType" of an accessor; 5124 (signed 32-bit) is not a glTF component type.
enum class TGLTFComponentType : uint8_t { ctUnknown, ctByte, ctUByte, ctShort, ctUShort, ctUInt, ctFloat };

// "SCALAR", "VEC2" ... "MAT4" in any letter case; dtUndefined for anything else.
TGLTFDataType ParseGLTFDataType(std::string_view AText);
// 5120, 5121, 5122, 5123, 5125, 5126; ctUnknown for any other code.
TGLTFComponentType GLTFComponentTypeFromCode(int64_t ACode);
int GLTFComponentsPerElement(TGLTFDataType AType);
int GLTFComponentSize(TGLTFComponentType AType);

// ---- shared with the other JSON model readers ---------------------------------------------------

// The text of a JSON model document, which the document parsed in place points into.
struct TModelJSONText {
  std::unique_ptr<char[]> Data; // Size bytes of text, then a NUL
  size_t Size = 0;
};

// Reads the stream from its start to its end into AText as one UTF-8 JSON document whose root must
// be an object (text that is no valid UTF-8 is read as Windows-1252, UTF-16 text is refused),
// parsed in place: the document's strings point into AText, which must outlive it. A file that is
// empty, UTF-16 or no JSON raises Exception with AParseMessage followed by the reason ("...: JSON
// nested deeper than 1024 levels at byte 1024", "...: invalid JSON at byte 3: <what>"); another
// root raises EInvalidCast "<AParseMessage>: its root is not a JSON object".
void ReadModelJSONDocument(TStream& AStream, TModelJSONText& AText, TJSONDocument& ADocument,
                           const std::string& AParseMessage);

// The path below the model's folder that a relative reference (a uri or a file name) names:
// percent escapes decoded, '\' taken as '/', "." and ".." steps resolved; nothing of the disk is
// looked at. A reference that is absolute, names a scheme or steps above that folder raises
// "<AKind> uri \"<reference>\" points outside the model's folder". A data uri (a picture given in
// the file itself) raises "<AKind> uri \"<reference>\" embeds its picture - embedded images are not
// read, only image files".
std::string ModelFileReference(std::string_view AReference, const char* AKind);
// The file a model refers to by a relative reference: ModelFileReference placed under the folder of
// AModelPath, found as written or else in any ASCII letter case (ResolveModelPath); a missing file
// keeps the path as written. One naming a folder, a pipe or a device raises EFOpenError 'Cannot
// open file "<path>". Not a regular file (a folder)'.
std::string ResolveModelFileReference(const std::string& AModelPath, std::string_view AReference, const char* AKind);

// ---- the definition -----------------------------------------------------------------------------

class TGLTFModel : public TModelDef {
public:
  explicit TGLTFModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TGLTFModel() override;

  // Opens the file for reading and calls LoadFromStream.
  virtual void LoadFromFile(const std::string& AFileName);
  // Reads the whole stream as the document ("failed to read gltf json file \"%s\"" when it does not
  // parse) and builds the definition; APath becomes Filename, and relative uris are resolved
  // against its folder.
  virtual void LoadFromStream(TStream& AStream, const std::string& APath);
  // Builds the definition from a parsed document (the root object).
  void LoadFromDocument(const TJSONValue& ARoot, const std::string& APath);
};
