#pragma once
// The base of the X3D node classes and the state of one conversion.
//
// Every element of an X3D file whose tag the document knows becomes an object of a node class
// (see Quelmar.X3D.Document.h). A node takes the attributes it understands one at a time while the
// file is parsed (LoadFromAttribute, in file order, before its children exist) and keeps them as
// typed values; after the parse, ToDefinition adds the node's share to the model definition. The
// base converts the node's children, so nodes of unknown tags (Switch, Collision, WorldInfo, ...)
// still pass their shapes on.
//
// DEF and USE: a node with a USE attribute stands for the earlier node of its own tag that has
// that DEF (the document keeps an index of DEFs, so a lookup costs no walk over the tree). Only
// nodes before the USE are found, as X3D requires. A grouping node or shape with a USE places the
// node it names once more where the USE stands: its shapes are converted again as meshes of their
// own, under the transforms above the USE, sharing their materials with the first placement.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/utils/Quelmar.Utils.UniqueNames.h"
#include "lib/xml/Quelmar.Xml.Node.h"

class TQuelmarX3DDocument;
class TQuelmarX3DNode;
class TQuelmarX3DAppearance;
class TQuelmarAssetsPackage;
class TControllerDef;
class TMaterialDef;

// What one conversion shares between its nodes.
class TX3DCache {
public:
  TX3DCache() = default;
  TX3DCache(const TX3DCache&) = delete;
  TX3DCache& operator=(const TX3DCache&) = delete;

  // The target package or none: textures then become assets of no group.
  TQuelmarAssetsPackage* Package = nullptr;
  // The model being filled.
  TModelDef* Model = nullptr;
  // The folder of the model file ('/'-terminated, or empty): image textures are found below it.
  std::string Folder;
  // The skin controller of the humanoid converted last; none before the first.
  TControllerDef* Controller = nullptr;

  // Converts ADef once more in place of AUse (see USE above) and gives what ADef's conversion
  // gives. A node used inside itself fails ("X3D node "<DEF>" is used inside itself"), and so do
  // instances that would place more than MaxInstances nodes or copy more than MaxInstancedVertices
  // vertices (a few lines of USE inside USE can ask for billions).
  TCustomDef* ConvertInstance(TQuelmarX3DNode& AUse, TQuelmarX3DNode& ADef, TCustomDef* ATarget);
  static constexpr size_t MaxInstances = size_t(1) << 17;
  static constexpr size_t MaxInstancedVertices = size_t(1) << 23;
  // The shape's place in the model: the product of the transforms above it, the nearest first,
  // going on above the USE wherever the way up leaves a node placed by an instance.
  TMatrix3D Placement(const TQuelmarX3DNode& AShape) const;
  // The id of a new shape mesh: ABase for a shape in its own place, the first of ABase, ABase_2,
  // ABase_3, ... that no mesh bears yet for an instance.
  std::string MeshId(const std::string& ABase);
  // The id of a new material of AModel: ABase, else the first of ABase_1, ABase_1_1, ... that
  // AModel does not list yet (the caller adds the material under it).
  std::string MaterialId(const TModelDef& AModel, const std::string& ABase);
  // Counts the vertices an instance copies (none outside instances).
  void CountInstanced(size_t AVertices);
  // The material a shape's appearance made, when it is converted again for an instance.
  std::unordered_map<const TQuelmarX3DAppearance*, TMaterialDef*> AppearanceMaterials;
  // Image textures met while a scene is converted into a package, in the order met: their
  // pictures join the package once the whole scene is converted (AttachTextures).
  struct TNamedTexture {
    TMaterialDef* Material;
    std::string File;
  };
  std::vector<TNamedTexture> Textures;
  // Imports the pictures of Textures into the package and puts each on its material's diffuse
  // channel (one that makes no asset leaves its material without). The import's memory bound is
  // fixed from all of their files before the first is decoded, so that its verdict does not hang
  // on the order of the shapes.
  void AttachTextures();

  // Nodes whose conversion is under way, outermost first.
  std::vector<const TQuelmarX3DNode*> Path;

private:
  struct TInstance {
    const TQuelmarX3DNode* Def;
    const TQuelmarX3DNode* Use;
  };
  std::vector<TInstance> FInstances;
  size_t FInstanceCount = 0;
  size_t FInstancedVertices = 0;
  TUniqueNames FMeshIds = TUniqueNames::Numbered(2);
  const TModelDef* FMaterialModel = nullptr;
  TUniqueNames FMaterialIds = TUniqueNames::Repeated("_1");
};

class TQuelmarX3DNode : public TQx_XmlElement {
public:
  using TQx_XmlElement::TQx_XmlElement;
  static TQx_XmlNodeClass Class();

  TQuelmarX3DDocument* X3DDocument() const;

  // The attributes "DEF" and "USE" as written (empty when absent). Setting DEF updates the
  // document's index.
  std::string DEF() const { return getAttributeRaw("DEF"); }
  void SetDEF(std::string_view AValue);
  std::string Use() const { return getAttributeRaw("USE"); }
  // The node the USE names: the one found while parsing, else a lookup now (not remembered);
  // none without USE.
  TQuelmarX3DNode* UseNode() const;
  // DEF, else USE, as a valid identifier; empty without both.
  std::string QualifiedComponentName() const { return GetQualifiedComponentName(); }
  virtual std::string GetQualifiedComponentName() const;

  // Takes one attribute of the node's start tag; ALowerName is its local name in lower case. The
  // base resolves "use". Every override calls its parent's first.
  virtual void LoadFromAttribute(const TQx_XmlAttribute& AAttr, std::string_view ALowerName);
  // Adds the node's share to ADef; the base converts the children with the same ADef and gives
  // none, or, for a grouping node with a USE, places the node it names there.
  virtual TCustomDef* ToDefinition(TX3DCache& ACache, TCustomDef* ADef);

  int32_t IncInstanceCounter() { return ++FInstanceCounter; }

  // The nearest ancestor (from the parent on) of class T while the ancestors are X3D nodes.
  template <class T>
  T* Ancestor() const
  {
    for (TQx_XmlNode* p = parent(); p; p = p->parent()) {
      auto* node = dynamic_cast<TQuelmarX3DNode*>(p);
      if (!node)
        return nullptr;
      if (auto* found = dynamic_cast<T*>(node))
        return found;
    }
    return nullptr;
  }
  // The first child of class T, or none.
  template <class T>
  T* FirstChild() const
  {
    if (nodes())
      for (TQx_XmlElement* child : *nodes())
        if (auto* found = dynamic_cast<T*>(child))
          return found;
    return nullptr;
  }

protected:
  void ConvertChildren(TX3DCache& ACache, TCustomDef* ADef);
  // The typed readings of an attribute: its text read as the document's typed value, then
  // converted; a value of another type raises EInvalidCast.
  bool AttrBoolean(const TQx_XmlAttribute& AAttr) const;
  double AttrNumber(const TQx_XmlAttribute& AAttr) const;
  // A live attribute read now: the default when absent.
  bool LiveBoolean(std::string_view AName, bool ADefault) const;
  double LiveNumber(std::string_view AName, double ADefault) const;
  // A live attribute written in the text X3D uses ("true"/"false", numbers in the invariant form).
  void SetLiveBoolean(std::string_view AName, bool AValue);
  void SetLiveNumber(std::string_view AName, double AValue);

  TQuelmarX3DNode* FUseNode = nullptr;
  int32_t FInstanceCounter = 0;
};

// A node that may carry a name.
class TQuelmarX3DDefinition : public TQuelmarX3DNode {
public:
  using TQuelmarX3DNode::TQuelmarX3DNode;
  static TQx_XmlNodeClass Class();
  std::string _Name() const { return getAttributeRaw("name"); }
};

class TQuelmarX3DChild : public TQuelmarX3DDefinition {
public:
  using TQuelmarX3DDefinition::TQuelmarX3DDefinition;
  static TQx_XmlNodeClass Class();
};

// Lower-cases ASCII letters.
std::string X3DLowerCase(std::string_view AText);
