#pragma once
// X3D shapes and their appearance: every Shape becomes one mesh definition, placed by the product
// of the transforms around it, with the material of its appearance and the image texture found
// in the model's folder.
#include <atomic>

#include "lib/loaders/x3d/Quelmar.X3D.Geometry.h"
#include "lib/loaders/x3d/Quelmar.X3D.Transform.h"

class TMaterialDef;

class TQuelmarX3DMaterial : public TQuelmarX3DDefinition {
public:
  using TQuelmarX3DDefinition::TQuelmarX3DDefinition;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;

  TAlphaColorF DiffuseColor{0, 0, 0, 0};
  TAlphaColorF SpecularColor{0, 0, 0, 0};
  TAlphaColorF EmissiveColor{0, 0, 0, 0};
  float AmbientIntensity = 0;
  float Shininess = 0;
  float Transparency = 0;
};

class TQuelmarX3DTexture : public TQuelmarX3DDefinition {
public:
  using TQuelmarX3DDefinition::TQuelmarX3DDefinition;
  static TQx_XmlNodeClass Class();
};

class TQuelmarX3DImageTexture : public TQuelmarX3DTexture {
public:
  using TQuelmarX3DTexture::TQuelmarX3DTexture;
  static TQx_XmlNodeClass Class();
  void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName) override;
  // Adds the texture to the material ADef; none when no entry of the url names a file in the
  // model's folder. Into a package it is added later, with the scene's other textures (none is
  // given now: TX3DCache::Textures).
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  // The entries of "url", in order.
  std::vector<std::string> Urls;
  // The first three entries (empty where missing).
  std::string Url() const { return Urls.size() > 0 ? Urls[0] : std::string(); }
  std::string Filename() const { return Urls.size() > 1 ? Urls[1] : std::string(); }
  std::string Path() const { return Urls.size() > 2 ? Urls[2] : std::string(); }
  // The file of the first entry found below AFolder; empty when none is.
  std::string ResolveFile(const std::string& AFolder) const;
};

class TQuelmarX3DAppearance : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  TQuelmarX3DMaterial* Material() const;
  TQuelmarX3DImageTexture* ImageTexture() const;
  TQuelmarX3DTextureTransform* TextureTransform() const;
  // The material reference of the mesh ADef (the caller owns it), or none without a material.
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;
};

class TQuelmarX3DShape : public TQuelmarX3DBounded {
public:
  using TQuelmarX3DBounded::TQuelmarX3DBounded;
  static TQx_XmlNodeClass Class();

  TQuelmarX3DAppearance* Appearance() const;
  // The first child of the geometry branch, any tag.
  TQuelmarX3DGeometry* Geometry() const;
  std::string GetQualifiedComponentName() const override;
  // The new mesh (owned by the mesh it joins).
  TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef) override;

  // The number of the last shape named "X3D_Mesh_<n>" in this process.
  static std::atomic<int32_t> MeshCounter;
};
