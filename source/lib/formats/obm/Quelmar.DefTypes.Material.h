#pragma once
// Materials: how a model's meshes are shaded (a kind that selects the material family, colours,
// opacity, clipping) and the texture slots that refer to texture assets of the model's package;
// sub-materials of layered materials; the sampler and shader definitions; and the reference of a
// mesh to its material, whose own Id is the id of the material it names.
//
// Texture assets and their owners. A texture asset belongs either to a package group (the group
// frees it) or to nobody; a slot refers to the first kind by pointer and is handed the second kind
// with its ownership (a TTextureAssetOwner), which then passes to the model (to the slot when the
// material has no model). So no asset is ever freed twice or left behind, whatever the readers do.
// The assets' own operations are reached through the package link (Quelmar.DefTypes.PackageLink.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/obm/Quelmar.DefTypes.h"

class TBitmap;
class TModelDef;
class TQuelmarTextureAsset;
class TTextureDef;
class TShaderDef;

enum class TMaterialDefKind : uint8_t {
  mkDefault = 0,
  mkColor = 1,
  mkLambert = 2,
  mkPhong = 3,
  mkBlinnPhong = 4,
  mkNormalMap = 5,
  mkBumpMap = 6,
  mkLayered = 7,
  mkVertexColor = 8,
  mkCustom = 9
};

enum class TQuelmarShadingModel : uint8_t { smLambert = 0, smPhong = 1, smBlinnPhong = 2 };

// The role of a texture slot.
enum class TColorChannelDef : uint8_t {
  Diffuse = 0,
  Ambient = 1,
  Emissive = 2,
  Specular = 3,
  Normal = 4,
  Opacity = 5,
  Reflection = 6,
  Refraction = 7,
  Environment = 8,
  Lightmap = 9
};

// The wrap modes of textures, as texture definitions, samplers and texture bitmaps store them (the
// ordinals are written to files). The texture layer of the rendering context uses this type too.
enum class TQuelmarTextureWrap : uint8_t { Clamp = 0, ClampToEdge = 1, ClampToBorder = 2, Repeated = 3, MirroredRepeat = 4 };

// "clamp", "clamp_to_edge", "clamp_to_border", "repeat", "mirrored_repeat"; "clamp" for any other
// value.
std::string TextureWrapToString(TQuelmarTextureWrap AWrap);
// The text trimmed of characters up to U+0020 and lower-cased, then matched against the five texts
// above; anything else gives ClampToEdge.
TQuelmarTextureWrap StringToTextureWrap(std::string_view AText);

// ---- TMaterialDef -------------------------------------------------------------------------------

// A material. A top-level material is owned by its model's Materials (hand it to
// TModelDef::AddMaterial); a sub-material by the layered material that holds it. A material made
// for a model does not outlive it (its layers leave the model's lookups when they go).
class TMaterialDef : public TCustomDef {
public:
  using TTextureList = std::vector<std::unique_ptr<TTextureDef>>;
  using TShaderList = std::vector<std::unique_ptr<TShaderDef>>;
  using TMaterialList = std::vector<std::unique_ptr<TMaterialDef>>;

  explicit TMaterialDef(TModelDef* AModel = nullptr, std::string_view AId = {});
  ~TMaterialDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMaterialDef"; }
  int64_t GetSize() const override;
  // "Model", "Kind", for a custom material "ShadingModel" and the five Use flags (for another kind
  // "UseVertexColor" when it is set), "UseOpacity",
  // "Opacity", the four colours, "SpecPow", "UseClipping", "Clipping", then "Textures", "Shaders"
  // and "Materials" when their lists exist.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the members ToJSON writes into this material; the caller enters it into its model. Only a
  // custom material reads "ShadingModel" and the Use flags, another kind only "UseVertexColor" (a
  // missing flag is false then); a
  // missing "UseClipping" follows the clipping colour's alpha. Sub-materials in "Materials" are
  // added with AddLayeredMaterial. Lists of the wrong JSON kind raise EInvalidCast.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TModelDef* Model() const { return FModel; }

  // ---- texture slots ----
  // The slots in order; none until the first is added.
  const TTextureList* Textures() const { return FTextures.get(); }
  TTextureDef* AddTexture(std::unique_ptr<TTextureDef> ATexDef);
  // A new slot of this material referring to an asset that belongs to a package group (or none).
  TTextureDef* AddTexture(TColorChannelDef AChannel, TQuelmarTextureAsset* AAsset);
  // A new slot that brings a group-less asset along (see TTextureDef).
  TTextureDef* AddTexture(TColorChannelDef AChannel, TTextureAssetOwner AAsset);
  // The first slot of the channel, or none.
  TTextureDef* GetTexture(TColorChannelDef AChannel) const;
  bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }

  // ---- shader placeholders ----
  const TShaderList* Shaders() const { return FShaders.get(); }
  TShaderDef* AddShader(std::unique_ptr<TShaderDef> AShader);

  // ---- layers ----
  // The sub-materials of a layered material, in order; none until the first is added.
  const TMaterialList* Materials() const { return FMaterials.get(); }
  // Only for Kind mkLayered; otherwise raises "cannot add submaterial to none layered material -
  // set \"<TMaterialDef>.Kind\" at first to \"TMaterialDefKind.Layered\"". The list owns the
  // sub-material; one with an Id is also listed in the model's Materials, without owning it, so
  // that FindMaterialById finds it (a duplicate Id raises EDuplicateKeyError there, and the
  // sub-material is then freed).
  TMaterialDef* AddLayeredMaterial(std::unique_ptr<TMaterialDef> AMaterial);
  // Frees the sub-materials (which leave the model's Materials) and the list.
  void ClearLayeredMaterials();
  // The layered material this one is a layer of, or none.
  TMaterialDef* LayeredMaterial() const { return FLayeredMaterial; }

  TMaterialDefKind Kind = TMaterialDefKind::mkDefault;
  TQuelmarShadingModel ShadingModel = TQuelmarShadingModel::smLambert;
  bool UseTexturing = true;
  bool UseTexture0 = true;
  bool UseLighting = true;
  bool UseVertexColor = false;
  bool UseSpecular = false;
  TAlphaColorF Diffuse{0.75f, 0.75f, 0.75f, 1};
  TAlphaColorF Ambient{0.5f, 0.5f, 0.5f, 1};
  TAlphaColorF Emissive{0, 0, 0, 1};
  TAlphaColorF Specular{0.15f, 0.15f, 0.15f, 1};
  float SpecPow = 0.5f;
  bool UseClipping = false;
  TAlphaColorF Clipping{0, 0, 0, 0};
  bool UseOpacity = false;
  float Opacity = 1;

private:
  TModelDef* FModel;
  TMaterialDef* FLayeredMaterial = nullptr;
  // The Id under which the model lists this sub-material (empty when it is not listed).
  std::string FListedAs;
  std::unique_ptr<TTextureList> FTextures;
  std::unique_ptr<TShaderList> FShaders;
  std::unique_ptr<TMaterialList> FMaterials;
};

// ---- TTextureDef --------------------------------------------------------------------------------

// A decoded picture for a slot: the asset's own bitmap (Bitmap only) or a copy made for the caller
// (Bitmap and Owned).
struct TAssetBitmapInstance {
  TBitmap* Bitmap = nullptr;
  std::unique_ptr<TBitmap> Owned;
};

// One texture slot of a material: the channel it serves, the texture asset that holds the image,
// how to flip it and how to wrap it.
class TTextureDef : public TCustomDef {
public:
  // A slot referring to an asset owned elsewhere: by a package group, or listed in the model
  // already. The model lists it (RegisterTextureAsset); the slot never frees it.
  explicit TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel = TColorChannelDef::Diffuse,
                       TQuelmarTextureAsset* AAsset = nullptr);
  // A slot that brings a group-less asset along (IsAssetOwner): the asset is marked standalone and
  // handed to the material's model, which lists and frees it; without a model the slot keeps it.
  TTextureDef(TMaterialDef* AMaterial, TColorChannelDef AChannel, TTextureAssetOwner AAsset);
  ~TTextureDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TTextureDef"; }
  int64_t GetSize() const override;
  // The package of the material's model (none without model). Raises "failed to get package -
  // material of TTextureDef not assigned" for a slot without material.
  TQuelmarAssetsPackage* GetAssetsPackage() const override;
  // "Channel", "Flipping", "WrapS", "WrapT", "Asset" (the asset's descriptor, or null).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // Reads the slot and resolves its "Asset" descriptor: in a package through the model asset's
  // texture sub-group (or the package's texture group), importing the file when the package does
  // not hold the asset yet (through TModelDef::ImportSlotPicture, which waits while the model reads
  // its materials; a picture not found beside the model makes no asset: the slot is left
  // without one, logged); outside a package through the model's texture assets, so that slots
  // naming one picture share one asset.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  TMaterialDef* Material() const { return FMaterial; }
  TQuelmarTextureAsset* AssetRef() const { return FAssetRef; }
  // Refers to an asset owned elsewhere (see the first constructor); none clears the reference.
  void SetAssetRef(TQuelmarTextureAsset* AAsset);
  // Takes a group-less asset along (see the second constructor).
  void AdoptAsset(TTextureAssetOwner AAsset);
  // True when the slot brought its asset along.
  bool IsAssetOwner() const { return FIsAssetOwner; }

  // The asset's picture with Flipping applied. Shared (ADoClone false): the asset's own bitmap,
  // flipped in place so that it always shows exactly the flips Flipping asks for (calling twice
  // flips once). Copied (ADoClone true, and always for a free-standing cached asset): a new bitmap
  // for the caller. Nothing without an asset or picture.
  TAssetBitmapInstance GetAssetBitmapInstance(bool ADoClone);

  TColorChannelDef Channel = TColorChannelDef::Diffuse;
  TTextureFlippings Flipping{TTextureFlipping::Vertical};
  TQuelmarTextureWrap WrapS = TQuelmarTextureWrap::Repeated;
  TQuelmarTextureWrap WrapT = TQuelmarTextureWrap::Repeated;

private:
  void ResolveAsset(TModelDef* AModel, const TJSONValue& AAsset);

  TMaterialDef* FMaterial;
  TQuelmarTextureAsset* FAssetRef = nullptr;
  TTextureAssetOwner FOwnedAsset; // only for an asset brought along without a model
  bool FIsAssetOwner = false;
  // The flips already applied to the shared bitmap.
  TTextureFlippings FFlipState;
};

// ---- samplers, shaders, references --------------------------------------------------------------

// The sampling parameters of a texture (OpenGL filter constants and wrap modes).
class TSamplerDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TSamplerDef"; }
  int64_t GetSize() const override { return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)); }

  int32_t MinFilter = 9987; // GL_LINEAR_MIPMAP_LINEAR
  int32_t MagFilter = 9729; // GL_LINEAR
  TQuelmarTextureWrap WrapS = TQuelmarTextureWrap::Clamp;
  TQuelmarTextureWrap WrapT = TQuelmarTextureWrap::Clamp;
};

// A placeholder for a material's shaders; its file form is "Type" and "Id".
class TShaderDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TShaderDef"; }
};

// An image reference of the glTF reader; not part of the file form.
class TImageDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TImageDef"; }

  std::string URI;
};

// A reference by id to a definition of class T; Reference is the resolved object (not owned), none
// until it is resolved.
template <class T>
class TRefDef : public TCustomDef {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TRefDef<Quelmar.DefTypes.TMaterialDef>"; }

  T* Reference = nullptr;
};

// The reference of a mesh to its material; its Id is the material's. Meshes write and read it
// themselves (their "Material" member).
class TMaterialRefDef : public TRefDef<TMaterialDef> {
public:
  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMaterialRefDef"; }
  int64_t GetSize() const override { return TCustomDef::GetSize() - int64_t(sizeof(TCustomDef)) + int64_t(sizeof(*this)); }
  // Appends "Reference" (the material's Id) when the reference is resolved.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // A reference still missing is looked up by the Id in the model's materials; true.
  bool LateResolveFromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
};
