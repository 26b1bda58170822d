#pragma once
// COLLADA documents as model definitions: TDAEModel is both the definition handed to the rest of
// the system and the reader that fills it.
//
// A document's libraries are read in a fixed order, whatever their order in the file: the asset,
// lights, cameras, images, effects, materials, then geometry, nodes and visual scenes, the scene's
// completion, and animations. Only the first library of each kind counts. Lights and cameras become
// the model's light and camera definitions, images texture assets, effects the colours and textures
// the materials take, and materials the model's material definitions under their ids.
//
// Neither the up axis nor the unit of the document changes a coordinate: the definition keeps the
// file's numbers, and records both in its meta data ("UpAxis", "UnitMeter") for whoever shows the
// model upright.
//
// Files a document names (images) are found under the document's own folder only: relative paths,
// absolute ones from another machine, file URIs and percent-encoded names all end there (see
// ResolveModelFile); an image that is not there is left out with a log line, and the materials
// that use it keep their colours.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.LoadOptions.h"
#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/collada/Quelmar.DAE.Schema.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

class TQuelmarTextureAsset;

// A lookup in the document that names something the document does not hold.
QV_DECLARE_EXCEPTION(EDAEError, Exception);

// The authoring tool named in the document's asset.
enum class TDAEExporter : uint8_t { ThreeDStudioMax, Maya, Unknown };
enum class TDAEUpAxisType : uint8_t { X, Y, Z };

// The colour and texture entries of an effect.
enum class TDAEPhongMapMode : uint8_t {
  Emission,
  Ambient,
  Diffuse,
  Specular,
  Shininess,
  Reflective,
  Reflectivity,
  Transparent,
  Transparency,
  Displacement
};
inline constexpr size_t DAEPhongMapModeCount = 10;

// The meta tags the document's axis and unit are recorded under.
inline constexpr std::string_view DAEMetaUpAxis = "UpAxis";     // "X", "Y" or "Z"
inline constexpr std::string_view DAEMetaUnitMeter = "UnitMeter"; // metres per unit of the file

// One image of the document and the texture asset that holds it.
class TDAETexture {
public:
  // AAsset: the package's asset (not owned); AOwned: a group-less asset made for the image, which
  // the first material slot on it hands to the model.
  TDAETexture(std::string AId, std::string AName, TQuelmarTextureAsset* AAsset,
              std::unique_ptr<TQuelmarTextureAsset> AOwned);
  ~TDAETexture();

  const std::string& Id() const { return FId; }
  const std::string& Name() const { return FName; }
  TQuelmarTextureAsset* Asset() const { return FAsset; }
  // True when the reader made the asset itself (no package).
  bool IsAssetOwner() const { return FIsAssetOwner; }
  // Takes the made asset out for the first slot on it; none afterwards (and for a package's).
  std::unique_ptr<TQuelmarTextureAsset> TakeOwnedAsset();

private:
  std::string FId;
  std::string FName;
  TQuelmarTextureAsset* FAsset;
  std::unique_ptr<TQuelmarTextureAsset> FOwned;
  bool FIsAssetOwner;
};

// One colour-or-texture entry of an effect.
struct TDAEMapEntry {
  TDAETexture* Texture = nullptr;
  TAlphaColorF Color{0, 0, 0, 0};
};

// What one effect gives the materials that instance it.
class TDAEEffect {
public:
  TDAEMapEntry& Map(TDAEPhongMapMode AMode) { return FMaps[static_cast<size_t>(AMode)]; }
  const TDAEMapEntry& Map(TDAEPhongMapMode AMode) const { return FMaps[static_cast<size_t>(AMode)]; }

  // "#" and the effect's id: what a material's instance_effect names.
  std::string Id;
  TMaterialDefKind Kind = TMaterialDefKind::mkPhong;

private:
  std::array<TDAEMapEntry, DAEPhongMapModeCount> FMaps;
};

// A parameter of an effect while it is read: a surface (FID its sid, FSource the image it is made
// from) or a sampler (FID its sid, FSource first the surface it samples, then that surface's image).
struct TDAESurface {
  std::string FID;
  std::string FSource;
};

class TDAEModel : public TModelDef {
public:
  explicit TDAEModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TDAEModel() override;

  // ---- reading a whole document ----
  // The plain document the stream holds (see LoadFromDocument); APath stands for its file.
  virtual void LoadFromStream(TStream& AStream, const std::string& APath, const TQuelmarLoadOptions& AOpts);
  // The plain document in the file.
  virtual void LoadFromFile(const std::string& AFileName, const TQuelmarLoadOptions& AOpts);
  // Fills the definition from a parsed document: Filename := APath (the folder images are found
  // in), then the libraries in their order. AOpts decide whether lights and cameras are read.
  void LoadFromDocument(const TDAEDocument& ADocument, const std::string& APath, const TQuelmarLoadOptions& AOpts);

  // ---- the libraries before the geometry ----
  // The authoring tool (Maya when it names Maya, 3ds Max when it names Max, else unknown; a
  // document without contributor keeps the value), the up axis ("X_UP", "Z_UP", else Y) and the
  // unit (metres per unit, 1 when missing or not a positive number).
  void ReadAsset(TDAEElement AAsset);
  // Every light in order, added to the model's lights.
  void ReadLightLibrary(TDAEElement ALibrary);
  // A directional, spot or point light (ambient and unknown kinds are point lights without
  // colour). The colour, attenuation and cone come from the light's common technique; the first
  // technique of its first extra may then set "red", "green", "blue", "energy" (the intensity),
  // "spotsize" (the cone's full angle in degrees) and "spotblend" (the cone's falloff); their
  // texts must be numbers (EConvertError).
  std::unique_ptr<TLightDef> ReadLight(TDAEElement ALight);
  void ReadCameraLibrary(TDAEElement ALibrary);
  // A perspective or orthographic camera; any other raises "unsupported camera type". The field of
  // view is vertical, as the scene's cameras take it.
  std::unique_ptr<TCameraDef> ReadCamera(TDAEElement ACamera);
  // Every image in order, each with its texture asset; an image whose file is not found under the
  // model's folder is left out (logged).
  void ReadImageLibrary(TDAEElement ALibrary);
  // The image's texture, or none when its file is not found.
  std::unique_ptr<TDAETexture> ReadImage(TDAEElement AImage);
  void ReadEffectLibrary(TDAEElement ALibrary);
  std::unique_ptr<TDAEEffect> ReadEffect(TDAEElement AEffect);
  // One colour-or-texture element into the entry: its texture (kept when the entry has one) found
  // through the effect's samplers, and its colour when the colour holds four numbers.
  void ReadColorOrTexture(TDAEMapEntry& AEntry, TDAEElement AElement, const std::vector<TDAESurface>& ASamplers) const;
  // The first image whose id or name, alone or followed by "-sampler", is AKey ignoring ASCII
  // letter case, as every name an effect or material gives; none for none.
  TDAETexture* FindImage(std::string_view AKey) const;
  // The effect of that url ("#" and the id, ignoring ASCII letter case); none raises EDAEError.
  TDAEEffect& FindEffect(std::string_view AUrl) const;
  void ReadMaterialLibrary(TDAEElement ALibrary);
  // The material, registered in the model under the material's id (a second material of an id
  // raises EDuplicateKeyError); none for a material without id, which nothing could bind.
  TMaterialDef* ReadMaterial(TDAEElement AMaterial);

  TDAEExporter Exporter() const { return FExporter; }
  TDAEUpAxisType UpAxis() const { return FUpAxis; }
  double UnitMeter() const { return FUnitMeter; }
  const std::string& UnitName() const { return FUnitName; }
  const std::vector<std::unique_ptr<TDAETexture>>& Images() const { return FImageList; }
  const std::vector<std::unique_ptr<TDAEEffect>>& Effects() const { return FEffects; }

private:
  TDAEExporter FExporter = TDAEExporter::ThreeDStudioMax;
  TDAEUpAxisType FUpAxis = TDAEUpAxisType::Y;
  double FUnitMeter = 1.0;
  std::string FUnitName = "meter";
  std::vector<std::unique_ptr<TDAETexture>> FImageList;
  std::vector<std::unique_ptr<TDAEEffect>> FEffects;
  // Lookups by lower-cased key, the first image or effect of a key winning (files of thousands of
  // materials are common: no search per material).
  std::unordered_map<std::string, TDAETexture*> FImageKeys;
  std::unordered_map<std::string, TDAEEffect*> FEffectIds;
};
