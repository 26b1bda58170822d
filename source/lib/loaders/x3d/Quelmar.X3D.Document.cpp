/*
 * Builds the node tree of an X3D file, indexes it by DEF and converts its scene into a model.
 * While the XML is parsed, a callback picks the node class from the tag, feeds attributes to their
 * node and records DEF names. The searches afterwards use those indexes or walk the tree.
 * Conversion then passes one shared cache through the scene's direct children in document order,
 * so a node can rely on what earlier ones left in the cache or model.
 */
#include "lib/loaders/x3d/Quelmar.X3D.Document.h"

#include "lib/loaders/x3d/Quelmar.X3D.Animation.h"
#include "lib/loaders/x3d/Quelmar.X3D.HAnim.h"
#include "lib/loaders/x3d/Quelmar.X3D.Shape.h"

namespace {

// Pre-order over the elements below (and with) AFrom; stops when AVisit returns true.
template <class F>
TQx_XmlElement* Walk(TQx_XmlElement* AFrom, F&& AVisit)
{
  if (!AFrom)
    return nullptr;
  // An explicit stack keeps deeply nested files from using up the call stack. Children are pushed
  // last to first, so for children A and B, A is popped first and its whole subtree is visited
  // before B.
  std::vector<TQx_XmlElement*> stack{AFrom};
  while (!stack.empty()) {
    TQx_XmlElement* element = stack.back();
    stack.pop_back();
    if (AVisit(element))
      return element;
    if (TQx_XmlNodes* children = element->nodes())
      for (size_t i = children->Count(); i-- > 0;)
        stack.push_back((*children)[static_cast<int32_t>(i)]);
  }
  return nullptr;
}

std::string FolderOf(const std::string& APath)
{
  // The trailing separator is kept so that a relative name can be appended directly:
  // "models/a.x3d" gives "models/", and "a.x3d" gives an empty string.
  const size_t slash = APath.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
}

} // namespace

TQuelmarX3DDocument::TQuelmarX3DDocument()
{
  // Keys must be lower case, because CreateNode lowers tag names before looking them up; tags
  // therefore match in any letter case.
  FTagClasses = {
      {"transform", TQuelmarX3DTransform::Class()},
      {"group", TQuelmarX3DGroup::Class()},
      {"shape", TQuelmarX3DShape::Class()},
      {"appearance", TQuelmarX3DAppearance::Class()},
      {"material", TQuelmarX3DMaterial::Class()},
      {"route", TQuelmarX3DRoute::Class()},
      {"indexedfaceset", TQuelmarX3DIndexedFaceSet::Class()},
      {"indexedtriangleset", TQuelmarX3DIndexedTriangleSet::Class()},
      {"coordinate", TQuelmarX3DCoordinate::Class()},
      {"normal", TQuelmarX3DNormal::Class()},
      {"color", TQuelmarX3DColor::Class()},
      {"texturecoordinate", TQuelmarX3DTextureCoordinate::Class()},
      {"imagetexture", TQuelmarX3DImageTexture::Class()},
      {"texturetransform", TQuelmarX3DTextureTransform::Class()},
      {"head", TQuelmarX3DHeader::Class()},
      {"meta", TQuelmarX3DMetaData::Class()},
      {"scene", TQuelmarX3DScene::Class()},
      {"navigationinfo", TQuelmarX3DNavigationInfo::Class()},
      {"background", TQuelmarX3DBackground::Class()},
      {"hanimhumanoid", TQuelmarX3DHAnimHumanoid::Class()},
      {"hanimjoint", TQuelmarX3DHAnimJoint::Class()},
      {"hanimsegment", TQuelmarX3DHAnimSegment::Class()},
      {"hanimsite", TQuelmarX3DHAnimSite::Class()},
      {"hanimdisplacer", TQuelmarX3DHAnimDisplacer::Class()},
      {"positioninterpolator", TQuelmarX3DPositionInterpolator::Class()},
      {"orientationinterpolator", TQuelmarX3DOrientationInterpolator::Class()},
      {"coordinateinterpolator", TQuelmarX3DCoordinateInterpolator::Class()},
      {"transformationinterpolator", TQuelmarX3DTransformationInterpolator::Class()},
      {"timesensor", TQuelmarX3DTimeSensor::Class()},
      {"box", TQuelmarX3DBox::Class()},
      {"sphere", TQuelmarX3DSphere::Class()},
      {"plane", TQuelmarX3DPlane::Class()},
  };
  // The handler captures this, so it may only run while the document exists.
  setOnCreateNode([this](TQx_XmlDocument*, TQx_StreamReader* AStream, TQx_XmlNode* ACurrent,
                         const std::string& ANamespace, const std::string& AName, TQx_XmlNodeKind AKind,
                         std::unique_ptr<TQx_XmlNode>& ANode) {
    CreateNode(AStream, ACurrent, ANamespace, AName, AKind, ANode);
  });
}

TQuelmarX3DDocument::~TQuelmarX3DDocument() = default;

TQx_XmlNodeClass TQuelmarX3DDocument::TagClass(std::string_view ALowerName) const
{
  // An unknown tag gives null, which CreateNode uses both to fall back to the base node class and
  // to skip interpreting attributes.
  const auto found = FTagClasses.find(std::string(ALowerName));
  return found == FTagClasses.end() ? nullptr : found->second;
}

void TQuelmarX3DDocument::CreateNode(TQx_StreamReader* AStream, TQx_XmlNode* ACurrent, const std::string& ANamespace,
                                     const std::string& AName, TQx_XmlNodeKind AKind, std::unique_ptr<TQx_XmlNode>& ANode)
{
  // Cleared first, so that the early returns below hand back no node.
  ANode.reset();
  if (AKind == qxDefault) {
    // Elements of unknown tags are base nodes, so that the shapes inside them are converted too.
    TQx_XmlNodeClass nodeClass = TagClass(X3DLowerCase(AName));
    ANode = (nodeClass ? nodeClass : TQuelmarX3DNode::Class())->New(this, ACurrent, ANamespace, AName);
    ANode->setKind(qxDefault);
    return;
  }
  if (AKind != qxAttribute)
    return;
  // An attribute on any other kind of node is left alone: its value is not read from the stream
  // here.
  auto* node = dynamic_cast<TQuelmarX3DNode*>(ACurrent);
  if (!node)
    return;
  auto attribute = std::make_unique<TQx_XmlAttribute>(this, ACurrent, ANamespace, AName);
  // The value has to be read before rawText() is used, both for the DEF and for the node's fields.
  parseAttributeValue(*AStream, attribute.get());
  const std::string lower = X3DLowerCase(AName);
  // Attributes with a namespace are kept but neither indexed nor interpreted. A DEF is indexed
  // even on an element of unknown tag, so FindByDEF can still find it.
  if (ANamespace.empty()) {
    if (lower == "def")
      NoteDEF(node, attribute->rawText());
    // Attributes of elements the table does not know are kept but not interpreted.
    if (TagClass(X3DLowerCase(node->name())))
      node->LoadFromAttribute(*attribute, lower);
  }
  ANode = std::move(attribute);
}

void TQuelmarX3DDocument::NoteDEF(TQuelmarX3DNode* ANode, std::string_view ADef)
{
  if (ADef.empty())
    return;
  // Nodes sharing a DEF are listed in the order they were parsed. The second index uses the tag as
  // written, so a lookup there is case-sensitive, unlike the choice of class. Both hold plain
  // pointers that do not keep the nodes alive.
  FDefs[std::string(ADef)].push_back(ANode);
  FTaggedDefs[TaggedDEF(ANode->name(), ADef)].push_back(ANode);
}

std::string TQuelmarX3DDocument::TaggedDEF(std::string_view ATagName, std::string_view ADef)
{
  std::string key;
  key.reserve(ATagName.size() + 1 + ADef.size());
  // The zero character cannot occur in XML text, so it separates the parts without ambiguity: "ab"
  // with "c" and "a" with "bc" get different keys.
  key.append(ATagName).append(1, '\0').append(ADef);
  return key;
}

TQuelmarX3DNode* TQuelmarX3DDocument::FindByDEF(std::string_view ATagName, std::string_view ADef) const
{
  // Without a tag name the first node with this DEF wins, whatever its tag.
  const auto& index = ATagName.empty() ? FDefs : FTaggedDefs;
  const auto found = index.find(ATagName.empty() ? std::string(ADef) : TaggedDEF(ATagName, ADef));
  if (found == index.end())
    return nullptr;
  // A node whose DEF changed since stays listed under the old one.
  for (TQuelmarX3DNode* node : found->second)
    if (node->DEF() == ADef)
      return node;
  return nullptr;
}

TQuelmarX3DNode* TQuelmarX3DDocument::Find(std::string_view ATagName) const
{
  // Tests the root, then takes its children one by one, looking at the child itself before
  // anything below it. The tag must match in letter case, and the first match ends the search even
  // if it is not an X3D node, in which case the result is null.
  auto* rootNode = dynamic_cast<TQx_XmlElement*>(root());
  if (!rootNode)
    return nullptr;
  if (rootNode->name() == ATagName)
    return dynamic_cast<TQuelmarX3DNode*>(rootNode);
  if (rootNode->nodes())
    for (TQx_XmlElement* child : *rootNode->nodes()) {
      if (child->name() == ATagName)
        return dynamic_cast<TQuelmarX3DNode*>(child);
      if (TQx_XmlElement* below = child->find(ATagName))
        return dynamic_cast<TQuelmarX3DNode*>(below);
    }
  return nullptr;
}

TQuelmarX3DNode* TQuelmarX3DDocument::FindByAttribute(std::string_view ATagName, std::string_view AAttrName,
                                                     std::string_view AAttrValue) const
{
  // The walk stops at the first element that matches; an empty document gives null, as Walk
  // accepts a null root.
  return dynamic_cast<TQuelmarX3DNode*>(Walk(dynamic_cast<TQx_XmlElement*>(root()), [&](TQx_XmlElement* e) {
    return e->name() == ATagName && e->getAttributeRaw(AAttrName) == AAttrValue;
  }));
}

TQuelmarX3DNode* TQuelmarX3DDocument::FindByAttribute(std::string_view AAttrName, std::string_view AAttrValue) const
{
  return dynamic_cast<TQuelmarX3DNode*>(Walk(dynamic_cast<TQx_XmlElement*>(root()), [&](TQx_XmlElement* e) {
    // The node type is part of the test here, so the walk goes on past elements that are not X3D
    // nodes.
    return dynamic_cast<TQuelmarX3DNode*>(e) && e->getAttributeRaw(AAttrName) == AAttrValue;
  }));
}

std::vector<TQuelmarX3DNode*> TQuelmarX3DDocument::GetAllNodesByTag(std::string_view ATagName) const
{
  std::vector<TQuelmarX3DNode*> result;
  Walk(dynamic_cast<TQx_XmlElement*>(root()), [&](TQx_XmlElement* e) {
    if (e->name() == ATagName)
      if (auto* node = dynamic_cast<TQuelmarX3DNode*>(e))
        result.push_back(node);
    // Returning false keeps the walk going through the whole tree; the result is in document
    // order.
    return false;
  });
  return result;
}

TQuelmarX3DScene* TQuelmarX3DDocument::Scene()
{
  // Kept once found; while there is no scene, each call searches again.
  if (!FScene)
    FScene = dynamic_cast<TQuelmarX3DScene*>(Find("Scene"));
  return FScene;
}

std::unique_ptr<TModelDef> TQuelmarX3DDocument::ToModelDefinition(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage)
{
  auto model = std::make_unique<TModelDef>(AOwner, APackage);
  FillModelDefinition(*model, APackage);
  return model;
}

void TQuelmarX3DDocument::FillModelDefinition(TModelDef& AModel, TQuelmarAssetsPackage* APackage)
{
  // Without a scene, or with an empty one, the model is left as it was.
  TQuelmarX3DScene* scene = Scene();
  if (!scene || !scene->nodes())
    return;
  // One cache serves the whole conversion, which is how a route reaches the skin controller stored
  // before it. Its fields are set before the first node is converted.
  TX3DCache cache;
  cache.Package = APackage;
  cache.Model = &AModel;
  cache.Folder = FolderOf(filename());
  for (TQx_XmlElement* child : *scene->nodes())
    if (auto* node = dynamic_cast<TQuelmarX3DNode*>(child))
      node->ToDefinition(cache, &AModel);
  // Runs after all nodes are converted; if one of them throws, this step is not reached.
  cache.AttachTextures();
}
