#pragma once
// The material factory: material-source components made from the material records of a model
// definition. The source class follows the definition's kind; colours, flags, shininess and
// textures are copied into it; within one search root a definition gets one source, reused by
// every mesh that names it.
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"

class TComponent;
class TMaterialSource;
class TMetaClass;
class TModelDef;

// The descriptors of the streamable material sources (the default source, the six variants and the
// grid), registered with the class registry at start-up and unregistered at shut-down, with the
// field tables through which every material source (the layered one too) is deep-copied.
void RegisterMaterialClasses();
void UnregisterMaterialClasses();

class TQuelmarMaterial {
public:
  // The source for a reference of AModel: an existing source made from the referenced definition
  // among AOwner's components (depth first), else a new one. Without a reference, the source of
  // the default material (a definition with every default: what a mesh the file gave no material
  // is drawn with). nullptr without a model, for a reference that resolves to no definition, or
  // without an owner to hold the new source.
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TModelDef* AModel, const TMaterialRefDef* ADef);
  // The same for a mesh whose vertices carry colours (AVertexColours) or not: a definition that
  // asks for vertex colours (UseVertexColor) shows them only on vertices that have them, so a
  // mesh without colours sharing the definition keeps the material's own colour. The mesh's
  // factory (see TQuelmarMeshMaterialFactory).
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TModelDef* AModel, const TMaterialRefDef* ADef,
                                         bool AVertexColours);
  // A new source made from ADef, owned by AOwner (nullptr without either). The source keeps the
  // definition in its TagObject. Vertex colours as above (the first form takes them as present).
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TMaterialDef* ADef);
  static TMaterialSource* CreateMaterial(TComponent* AOwner, TMaterialDef* ADef, bool AVertexColours);
  // The shininess of a definition's specular power: powers below 1 are fractions of 100.
  static float ShininessOf(float ASpecPow);
  // The material definition with every default that meshes without a material of their own take.
  static TMaterialDef& DefaultMaterialDef();
  // The source among AOwner's components (depth first, in component order) made from ADef, for
  // vertices with colours or without (see CreateMaterial).
  static TMaterialSource* FindMaterial(TComponent* AOwner, const TMaterialDef* ADef, bool AVertexColours = true);
  // Whether a source made from ADef for such vertices samples their colours: always for the
  // vertex-colour kind, never for a layered material (its layers decide), else when the
  // definition asks for them and the vertices have them.
  static bool ShowsVertexColours(const TMaterialDef& ADef, bool AVertexColours);

private:
  // The source of ADef's kind with the definition's settings.
  static TMaterialSource* MakeMaterial(TComponent* AOwner, TMaterialDef* ADef, bool AVertexColours);
};
