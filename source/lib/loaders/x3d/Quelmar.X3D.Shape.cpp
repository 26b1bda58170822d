#include "lib/loaders/x3d/Quelmar.X3D.Shape.h"

#include <algorithm>

#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "lib/loaders/x3d/Quelmar.X3D.Types.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

QX_XML_NODE_CLASS(TQuelmarX3DMaterial, "Quelmar.X3D.Material.TQuelmarX3DMaterial", TQuelmarX3DDefinition)
QX_XML_NODE_CLASS(TQuelmarX3DTexture, "Quelmar.X3D.Texture.TQuelmarX3DTexture", TQuelmarX3DDefinition)
QX_XML_NODE_CLASS(TQuelmarX3DImageTexture, "Quelmar.X3D.Texture.TQuelmarX3DImageTexture", TQuelmarX3DTexture)
QX_XML_NODE_CLASS(TQuelmarX3DAppearance, "Quelmar.X3D.Appearance.TQuelmarX3DAppearance", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DShape, "Quelmar.X3D.Shape.TQuelmarX3DShape", TQuelmarX3DBounded)

std::atomic<int32_t> TQuelmarX3DShape::MeshCounter{0};

// ---- material and texture ------------------------------------------------------------------------

void TQuelmarX3DMaterial::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DDefinition::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "diffusecolor")
    DiffuseColor = X3DText::Color(AAttr.rawText());
  else if (ALowerName == "specularcolor")
    SpecularColor = X3DText::Color(AAttr.rawText());
  else if (ALowerName == "emissivecolor")
    EmissiveColor = X3DText::Color(AAttr.rawText());
  else if (ALowerName == "ambientintensity")
    AmbientIntensity = float(AttrNumber(AAttr));
  else if (ALowerName == "shininess")
    Shininess = float(AttrNumber(AAttr));
  else if (ALowerName == "transparency")
    Transparency = float(AttrNumber(AAttr));
}

void TQuelmarX3DImageTexture::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  TQuelmarX3DTexture::LoadFromAttribute(AAttr, ALowerName);
  if (ALowerName == "url")
    Urls = X3DText::Strings(AAttr.rawText());
}

namespace {

// The url entries that may name a file: a web address names none, and a data url is the picture
// itself, embedded in the file.
std::vector<std::string> X3DImageFileNames(const std::vector<std::string>& AUrls)
{
  std::vector<std::string> names;
  for (const std::string& entry : AUrls)
    if (entry.find("://") == std::string::npos && !entry.starts_with("data:"))
      names.push_back(entry);
  return names;
}

} // namespace

std::string TQuelmarX3DImageTexture::ResolveFile(const std::string& AFolder) const
{
  // Writers list the same image under several names (a bare name, a relative path, a web
  // address); the first that names a file in the model's folder serves (and only when none does
  // is a folder or pipe of such a name refused). ResolveModelFile never leads out of that folder.
  return ResolveModelFile(AFolder, X3DImageFileNames(Urls));
}

TCustomDef* TQuelmarX3DImageTexture::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  auto* material = dynamic_cast<TMaterialDef*>(ADef);
  if (!material)
    throw EInvalidCast("Invalid class typecast");
  if (ACache.Model && ReadsFromPackage(*ACache.Model)) {
    // A package reads only itself: the picture is the model asset's texture of one of the names.
    TQuelmarTextureAsset* packaged = FindPackagedTexture(*ACache.Model, X3DImageFileNames(Urls));
    if (!packaged) {
      if (!Urls.empty())
        Log::d(Format("X3D file import: image texture \"%s\" not found in the package", QuoteForMessage(Urls.front())));
      return nullptr;
    }
    return material->AddTexture(TColorChannelDef::Diffuse, packaged);
  }
  const std::string file = ResolveFile(ACache.Folder);
  if (file.empty()) {
    const auto embedded =
        std::find_if(Urls.begin(), Urls.end(), [](const std::string& AUrl) { return AUrl.starts_with("data:"); });
    if (embedded != Urls.end())
      Log::d(Format("X3D file import: image texture \"%s\" is embedded in the file - embedded images are not read",
                    QuoteForMessage(*embedded)));
    else if (!Urls.empty())
      Log::d(Format("X3D file import: image texture \"%s\" not found beside the model", QuoteForMessage(Urls.front())));
    return nullptr;
  }
  if (ACache.Package) {
    // Into a package the picture comes once the whole scene is converted (TX3DCache::AttachTextures).
    ACache.Textures.push_back({material, file});
    return nullptr;
  }
  TTextureAssetOwner asset = PackageLink().NewTextureAsset();
  PackageLink().ImportTextureFromFile(*asset, file);
  return material->AddTexture(TColorChannelDef::Diffuse, std::move(asset));
}

// ---- appearance ------------------------------------------------------------------------------------

TQuelmarX3DMaterial* TQuelmarX3DAppearance::Material() const
{
  return dynamic_cast<TQuelmarX3DMaterial*>(find("Material"));
}

TQuelmarX3DImageTexture* TQuelmarX3DAppearance::ImageTexture() const
{
  return dynamic_cast<TQuelmarX3DImageTexture*>(find("ImageTexture"));
}

TQuelmarX3DTextureTransform* TQuelmarX3DAppearance::TextureTransform() const
{
  return dynamic_cast<TQuelmarX3DTextureTransform*>(find("TextureTransform"));
}

TCustomDef* TQuelmarX3DAppearance::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  // An appearance gives its shape a material; one anywhere else (below a Switch, say) gives
  // nothing, since nobody would take what it made.
  if (!dynamic_cast<TQuelmarX3DShape*>(parent()))
    return nullptr;
  auto* mesh = dynamic_cast<TMeshDef*>(ADef);
  if (!mesh)
    throw EInvalidCast("Invalid class typecast");
  TModelDef* model = mesh->Model();
  TQuelmarX3DMaterial* node = Material();
  TQuelmarX3DImageTexture* texture = ImageTexture();
  if (!node && !texture)
    return nullptr;
  auto reference = std::make_unique<TMaterialRefDef>();
  // Placed again by a USE: the shape keeps the material its first placement made.
  if (const auto made = ACache.AppearanceMaterials.find(this); made != ACache.AppearanceMaterials.end()) {
    reference->Id = made->second->Id.str();
    reference->Reference = made->second;
    return reference.release();
  }
  const std::string use = node ? node->Use() : std::string();
  if (!use.empty()) {
    // A material defined earlier: the reference names it (and finds it when the model has it).
    reference->Id = use;
    reference->Reference = model ? model->FindMaterialById(use) : nullptr;
    return reference.release();
  }
  // A material without DEF is named after its mesh, so that the model lists (and owns) it too.
  std::string id = node ? node->DEF() : std::string();
  if (id.empty())
    id = mesh->Id + "_Material";
  if (!model)
    throw Exception("parent definition not TMeshDef");
  // A name the model lists already gets "_1" appended as often as needed.
  id = ACache.MaterialId(*model, id);
  TMaterialDef* material = model->AddMaterial(id, std::make_unique<TMaterialDef>(model, id));
  material->Kind = TMaterialDefKind::mkColor;
  if (node) {
    material->Diffuse = TAlphaColorF(node->DiffuseColor.R, node->DiffuseColor.G, node->DiffuseColor.B,
                                     1.0f - node->Transparency);
    material->Ambient = TAlphaColorF(node->AmbientIntensity, node->AmbientIntensity, node->AmbientIntensity, 1.0f);
    material->Emissive = node->EmissiveColor;
    material->Specular = node->SpecularColor;
    material->SpecPow = node->Shininess;
    if (node->Transparency > 0) {
      material->UseOpacity = true;
      material->Opacity = 1.0f - node->Transparency;
    }
  } else {
    // X3D lights a texture without material as unlit white; white diffuse keeps its colours.
    material->Diffuse = TAlphaColorF(1, 1, 1, 1);
  }
  if (texture) {
    material->Kind = TMaterialDefKind::mkDefault;
    texture->ToDefinition(ACache, material);
  }
  ACache.AppearanceMaterials.emplace(this, material);
  reference->Id = id;
  reference->Reference = material;
  return reference.release();
}

// ---- shape -----------------------------------------------------------------------------------------

TQuelmarX3DAppearance* TQuelmarX3DShape::Appearance() const
{
  return dynamic_cast<TQuelmarX3DAppearance*>(find("Appearance"));
}

TQuelmarX3DGeometry* TQuelmarX3DShape::Geometry() const
{
  return FirstChild<TQuelmarX3DGeometry>();
}

std::string TQuelmarX3DShape::GetQualifiedComponentName() const
{
  std::string name = TQuelmarX3DBounded::GetQualifiedComponentName();
  if (name.empty())
    if (auto* composed = dynamic_cast<TQuelmarX3DComposedGeometry*>(Geometry()))
      if (TQuelmarX3DCoordinate* coordinate = composed->Coordinate())
        name = coordinate->QualifiedComponentName();
  return name;
}

TCustomDef* TQuelmarX3DShape::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  // A shape that USEs another places that one here (see TX3DCache::ConvertInstance).
  if (auto* used = dynamic_cast<TQuelmarX3DShape*>(UseNode()); used && dynamic_cast<TMeshDef*>(ADef))
    return ACache.ConvertInstance(*this, *used, ADef);
  ACache.Path.push_back(this);
  struct TPop {
    std::vector<const TQuelmarX3DNode*>& Path;
    ~TPop() { Path.pop_back(); }
  } pop{ACache.Path};

  TMeshDef* owner = nullptr;
  auto* humanoid = dynamic_cast<THumanoidDef*>(ADef);
  if (auto* mesh = dynamic_cast<TMeshDef*>(ADef))
    owner = mesh;
  else if (auto* skin = dynamic_cast<TSkinDef*>(ADef))
    owner = skin->Mesh();
  else if (humanoid)
    owner = humanoid->Model();
  if (!owner)
    throw Exception("parent definition not TMeshDef");

  std::string id = DEF();
  if (id.empty()) {
    id = Format("X3D_Mesh_%d", ++MeshCounter);
    SetDEF(id);
  }
  // Named before it joins its owner's list: a name given later would leave the list's index to be
  // built again at its next lookup.
  auto made = std::make_unique<TMeshDef>(owner);
  made->Id = ACache.MeshId(id);
  TMeshDef* mesh = owner->AddMesh(std::move(made));
  if (humanoid && ACache.Controller && ACache.Controller->Skin()) {
    ACache.Controller->Mesh = mesh;
    ACache.Controller->Skin()->SetMesh(mesh);
  }
  // The product of the enclosing transforms, the nearest first.
  mesh->Transform = ACache.Placement(*this);

  if (TQuelmarX3DGeometry* geometry = Geometry()) {
    geometry->ToDefinition(ACache, mesh);
    ACache.CountInstanced(mesh->VertexSource() ? size_t(mesh->VertexSource()->Length()) : 0);
    // A geometry that is not solid is seen from both sides: none of its faces may be culled, and
    // whichever way the file winds them, the side towards the viewer shows. Solid is X3D's
    // default, so a file that says nothing keeps its back faces culled.
    if (!geometry->Solid())
      mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
  }
  if (TQuelmarX3DAppearance* appearance = Appearance()) {
    std::unique_ptr<TCustomDef> made(appearance->ToDefinition(ACache, mesh));
    if (auto* reference = dynamic_cast<TMaterialRefDef*>(made.get())) {
      made.release();
      mesh->SetMaterial(std::unique_ptr<TMaterialRefDef>(reference));
    }
  }
  // Vertex colours show only when the material asks for them.
  if (mesh->Material() && mesh->Material()->Reference && mesh->VertexSource() &&
      mesh->VertexSource()->HasFormat(TVertexFormat::ColorF0))
    mesh->Material()->Reference->UseVertexColor = true;
  return mesh;
}
