#pragma once
// The X3D document: the XML toolkit's document with a node-creation hook that makes every element
// of a known tag an object of its X3D node class, and every other element a base X3D node, and
// that hands each attribute of an X3D node to it as soon as its value has been read. The result
// is a tree of typed nodes inside the ordinary XML tree; ToModelDefinition then converts the
// children of the Scene element into a model definition.
//
// Tags are matched by their local name ignoring letter case (Transform, transform); the scene
// element itself must be named "Scene". Whatever else the file holds (the xml declaration, a
// DOCTYPE with an internal subset, comments anywhere, the X3D namespace and profile attributes)
// is read by the toolkit and left alone. The hook works on this document only: other XML
// documents of the process keep the toolkit's plain elements.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/loaders/x3d/Quelmar.X3D.Node.h"
#include "lib/xml/Quelmar.Xml.Document.h"

class TQuelmarX3DScene;

class TQuelmarX3DDocument : public TQx_XmlDocument {
public:
  TQuelmarX3DDocument();
  ~TQuelmarX3DDocument() override;

  // The element "Scene" within two levels below the root (the X3D element's child), or none.
  TQuelmarX3DScene* Scene();

  // A new definition (the caller owns it) filled from the scene's children; empty without a scene.
  std::unique_ptr<TModelDef> ToModelDefinition(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage);
  // Fills AModel from the scene's children. Image textures are looked for in the folder of the
  // document's filename only.
  void FillModelDefinition(TModelDef& AModel, TQuelmarAssetsPackage* APackage);

  // The root, or a child of the root, or a child of such a child, named ATagName (case-sensitive).
  TQuelmarX3DNode* Find(std::string_view ATagName) const;
  // The first element in document order (pre-order from the root) named ATagName whose attribute
  // AAttrName (as text, empty when absent) equals AAttrValue.
  TQuelmarX3DNode* FindByAttribute(std::string_view ATagName, std::string_view AAttrName,
                                   std::string_view AAttrValue) const;
  // The same with any tag.
  TQuelmarX3DNode* FindByAttribute(std::string_view AAttrName, std::string_view AAttrValue) const;
  // Every element named ATagName, in document order.
  std::vector<TQuelmarX3DNode*> GetAllNodesByTag(std::string_view ATagName) const;

  // The first node in document order whose DEF is ADef, of the local name ATagName (any tag when
  // empty). Served from the index of DEFs the parse fills.
  TQuelmarX3DNode* FindByDEF(std::string_view ATagName, std::string_view ADef) const;
  // Keeps the index true when a node's DEF is set after parsing (document order is then the
  // node's place in the tree).
  void NoteDEF(TQuelmarX3DNode* ANode, std::string_view ADef);

  // The node class of a tag (its local name in lower case), or none.
  TQx_XmlNodeClass TagClass(std::string_view ALowerName) const;

private:
  // The key of FTaggedDefs.
  static std::string TaggedDEF(std::string_view ATagName, std::string_view ADef);
  void CreateNode(TQx_StreamReader* AStream, TQx_XmlNode* ACurrent, const std::string& ANamespace,
                  const std::string& AName, TQx_XmlNodeKind AKind, std::unique_ptr<TQx_XmlNode>& ANode);

  std::unordered_map<std::string, TQx_XmlNodeClass> FTagClasses;
  TQuelmarX3DScene* FScene = nullptr;
  // DEF -> the nodes bearing it, in the order they were given it; and the same per tag (keyed by
  // the local name, a NUL and the DEF), so that a USE finds its node at once however many nodes of
  // other tags bear the name.
  std::unordered_map<std::string, std::vector<TQuelmarX3DNode*>> FDefs;
  std::unordered_map<std::string, std::vector<TQuelmarX3DNode*>> FTaggedDefs;
};
