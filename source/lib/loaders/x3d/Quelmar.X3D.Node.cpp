/*
 * Holds the behaviour X3D nodes share and the state of one conversion. While parsing,
 * LoadFromAttribute resolves a USE to an earlier node; later ToDefinition walks the tree and hands
 * such a USE to ConvertInstance, which converts the named node again. The stack of open instances
 * kept there tells Placement, MeshId and CountInstanced whether a shape stands in its own place or
 * is a copy. Textures are only collected during the walk, and AttachTextures imports them once it
 * is over.
 */
#include "lib/loaders/x3d/Quelmar.X3D.Node.h"

#include <typeinfo>

#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/formats/obm/Quelmar.DefTypes.Utils.h"
#include "lib/loaders/x3d/Quelmar.X3D.Document.h"
#include "lib/loaders/x3d/Quelmar.X3D.Transform.h"
#include "platform/SysUtils.h"

QX_XML_NODE_CLASS(TQuelmarX3DNode, "Quelmar.X3D.Node.TQuelmarX3DNode", TQx_XmlElement)
QX_XML_NODE_CLASS(TQuelmarX3DDefinition, "Quelmar.X3D.Node.TQuelmarX3DDefinition", TQuelmarX3DNode)
QX_XML_NODE_CLASS(TQuelmarX3DChild, "Quelmar.X3D.Node.TQuelmarX3DChild", TQuelmarX3DDefinition)

// ---- the conversion's state ------------------------------------------------------------------------

TCustomDef* TX3DCache::ConvertInstance(TQuelmarX3DNode& AUse, TQuelmarX3DNode& ADef, TCustomDef* ATarget)
{
  // Path holds the nodes whose children are being converted, so finding ADef there means the USE
  // stands somewhere below the node it names; converting it would recurse into itself.
  for (const TQuelmarX3DNode* open : Path)
    if (open == &ADef)
      throw Exception(Format("X3D node \"%s\" is used inside itself", QuoteForMessage(ADef.DEF())));
  // The count runs over the whole conversion and is not lowered when an instance ends, so it
  // bounds the total and not the depth. Two USEs in each of 17 nested levels ask for 2 + 4 + ... +
  // 131072 = 262142 instances, above the limit of 131072.
  if (++FInstanceCount > MaxInstances)
    throw Exception(Format("the scene's USE instances place more than %d nodes", int64_t(MaxInstances)));
  FInstances.push_back({&ADef, &AUse});
  // Popping in a destructor keeps the stack balanced when the conversion throws.
  struct TPop {
    std::vector<TInstance>& Instances;
    ~TPop() { Instances.pop_back(); }
  } pop{FInstances};
  return ADef.ToDefinition(*this, ATarget);
}

TMatrix3D TX3DCache::Placement(const TQuelmarX3DNode& AShape) const
{
  TMatrix3D placement = TMatrix3D::Identity();
  // Starts at the innermost open instance and moves outwards as the walk leaves each placed node.
  ptrdiff_t open = ptrdiff_t(FInstances.size()) - 1;
  const TQx_XmlNode* node = &AShape;
  for (;;) {
    // Above a node an instance placed comes what stands above its USE (whose own fields X3D
    // ignores).
    if (open >= 0 && node == FInstances[size_t(open)].Def)
      node = FInstances[size_t(open--)].Use;
    node = node->parent();
    const auto* x3d = dynamic_cast<const TQuelmarX3DNode*>(node);
    if (!x3d || dynamic_cast<const TQuelmarX3DScene*>(x3d))
      break;
    // For a shape in transform A, which a USE below transform B places again, the walk multiplies
    // by A, jumps from A to the USE, and then multiplies by B, giving A * B. The USE node's own
    // transform is skipped because the walk goes straight on to its parent.
    if (const auto* transform = dynamic_cast<const TQuelmarX3DTransform*>(x3d))
      placement = placement * transform->GetTransformation();
  }
  return placement;
}

std::string TX3DCache::MeshId(const std::string& ABase)
{
  // If "Box" was taken by a shape in its own place, its first instance gets "Box_2" and the next
  // "Box_3".
  if (!FInstances.empty())
    return FMeshIds.Give(ABase);
  // A shape in its own place keeps its name, even one an instance or another shape has.
  FMeshIds.Take(ABase);
  return ABase;
}

std::string TX3DCache::MaterialId(const TModelDef& AModel, const std::string& ABase)
{
  // The names handed out belong to one model, so another model starts a fresh set. The check keeps
  // a reference to AModel, which must stay alive while ids are asked for.
  if (&AModel != FMaterialModel) {
    FMaterialModel = &AModel;
    FMaterialIds = TUniqueNames::Repeated("_1", [&AModel](const std::string& AId) {
      return AModel.FindMaterialById(AId) != nullptr;
    });
  }
  return FMaterialIds.Give(ABase);
}

void TX3DCache::CountInstanced(size_t AVertices)
{
  if (FInstances.empty())
    return;
  // Adds up over all instances: copies of a mesh of 1000000 vertices pass eight times, and the
  // ninth exceeds the limit of 8388608.
  FInstancedVertices += AVertices;
  if (FInstancedVertices > MaxInstancedVertices)
    throw Exception(Format("the scene's USE instances copy more than %d vertices", int64_t(MaxInstancedVertices)));
}

void TX3DCache::AttachTextures()
{
  if (!Package || Textures.empty())
    return;
  IPackageLink& link = PackageLink();
  std::vector<std::string> files;
  files.reserve(Textures.size());
  for (const TNamedTexture& texture : Textures)
    files.push_back(texture.File);
  // Needs the complete file list, hence the separate loop before any texture is fetched.
  link.FixImportBound(*Package, files);
  // During an import the model has no asset yet: the textures join the package's texture group.
  TQuelmarAsset* owner = Model ? Model->Asset : nullptr;
  for (const TNamedTexture& texture : Textures)
    if (TQuelmarTextureAsset* asset = link.GetOwnerTextureFromFile(*Package, owner, texture.File))
      texture.Material->AddTexture(TColorChannelDef::Diffuse, asset);
  // Emptied so that a second call does not add the same textures again.
  Textures.clear();
}

// ---- nodes --------------------------------------------------------------------------------------

std::string X3DLowerCase(std::string_view AText)
{
  std::string result(AText);
  // Works on ASCII bytes without the locale, so the bytes of UTF-8 characters pass through
  // unchanged.
  for (char& c : result)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return result;
}

TQuelmarX3DDocument* TQuelmarX3DNode::X3DDocument() const
{
  // Gives null when the document is of another class; the callers here check for that.
  return dynamic_cast<TQuelmarX3DDocument*>(document());
}

void TQuelmarX3DNode::SetDEF(std::string_view AValue)
{
  setAttributeRaw("DEF", AValue);
  if (TQuelmarX3DDocument* doc = X3DDocument())
    doc->NoteDEF(this, AValue);
}

TQuelmarX3DNode* TQuelmarX3DNode::UseNode() const
{
  // The node found while parsing takes precedence; the lookup below serves nodes for which none
  // was stored.
  if (FUseNode)
    return FUseNode;
  const std::string use = Use();
  if (use.empty())
    return nullptr;
  TQuelmarX3DDocument* doc = X3DDocument();
  return doc ? doc->FindByDEF(name(), use) : nullptr;
}

std::string TQuelmarX3DNode::GetQualifiedComponentName() const
{
  const std::string def = DEF();
  if (!def.empty())
    return ToValidIdentifier(def);
  const std::string use = Use();
  if (!use.empty())
    return ToValidIdentifier(use);
  return {};
}

void TQuelmarX3DNode::LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName)
{
  if (ALowerName == "use" && !AAttr.rawText().empty())
    if (TQuelmarX3DDocument* doc = X3DDocument()) {
      TQuelmarX3DNode* found = doc->FindByDEF(name(), AAttr.rawText());
      // A node never stands for itself (a DEF and a USE of the same name on one element).
      if (found != this)
        FUseNode = found;
    }
}

TCustomDef* TQuelmarX3DNode::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
  // Groups, transforms and the nodes of other tags (Switch, Collision, ...) that USE a node
  // place it here; humanoids and joints give USE a meaning of their own.
  const std::type_info& kind = typeid(*this);
  // Compares exact types, so derived classes such as joints do not take this branch. The target
  // must also be a mesh definition; otherwise the node converts its own children like any other.
  if (kind == typeid(TQuelmarX3DNode) || kind == typeid(TQuelmarX3DGroup) || kind == typeid(TQuelmarX3DTransform))
    if (TQuelmarX3DNode* used = UseNode(); used && dynamic_cast<TMeshDef*>(ADef))
      return ACache.ConvertInstance(*this, *used, ADef);
  // Entered before the children are converted, so that a USE below this node that names it is
  // caught in ConvertInstance.
  ACache.Path.push_back(this);
  ConvertChildren(ACache, ADef);
  ACache.Path.pop_back();
  return nullptr;
}

void TQuelmarX3DNode::ConvertChildren(TX3DCache& ACache, TCustomDef* ADef)
{
  if (!nodes())
    return;
  // Children are converted in document order and their results dropped; elements that are not X3D
  // nodes are skipped.
  for (TQx_XmlElement* child : *nodes())
    if (auto* node = dynamic_cast<TQuelmarX3DNode*>(child))
      node->ToDefinition(ACache, ADef);
}

bool TQuelmarX3DNode::AttrBoolean(const TQx_XmlAttribute& AAttr) const
{
  return document()->StringToValue(AAttr.rawText()).AsBoolean();
}

double TQuelmarX3DNode::AttrNumber(const TQx_XmlAttribute& AAttr) const
{
  return document()->StringToValue(AAttr.rawText()).AsExtended();
}

bool TQuelmarX3DNode::LiveBoolean(std::string_view AName, bool ADefault) const
{
  std::string_view text;
  if (!findAttributeText(AName, text))
    return ADefault;
  // The default covers only a missing attribute: one that is present with a value of another type
  // raises an error.
  return document()->StringToValue(text).AsBoolean();
}

double TQuelmarX3DNode::LiveNumber(std::string_view AName, double ADefault) const
{
  std::string_view text;
  if (!findAttributeText(AName, text))
    return ADefault;
  return document()->StringToValue(text).AsExtended();
}

void TQuelmarX3DNode::SetLiveBoolean(std::string_view AName, bool AValue)
{
  setAttributeRaw(AName, AValue ? "true" : "false");
}

void TQuelmarX3DNode::SetLiveNumber(std::string_view AName, double AValue)
{
  // The invariant format keeps the decimal point whatever the system's locale, so 1.5 is not
  // written as "1,5".
  setAttributeRaw(AName, FloatToStr(AValue, TFormatSettings::Invariant()));
}
