#pragma once
// The renderable object of the scene (TQuelmarMesh) and the sub-mesh that draws its parent's
// vertices with indices of its own (TQuelmarVertexGroup).
//
// A mesh holds its CPU geometry (TMeshData), the definition it was built from (its static GPU
// buffers are drawn when it is static), a material source, per-instance model matrices and a wrap
// mode that fits the geometry into Width, Height and Depth. Sub-meshes are the meshes built from
// the definition's sub-definitions: they hang below the mesh as children and are listed in its
// Meshes, which is kept exact: a sub-mesh that leaves or is freed is no longer listed.
//
// What a model adds (its animation's cached frames, wireframe and normals) is asked of the model
// through the virtual operations below, which the model class overrides; the material of a
// definition comes from the material factory registered with SetQuelmarMeshMaterialFactory.
//
// Where the geometry lives. A mesh of a model draws its definition from the definition's GPU
// buffers (it holds a use of them, which makes the definition static while it lasts) and keeps no
// copy of its own, unless the model moves its vertices on the CPU (skins, morph targets) or
// vertex groups draw them; a mesh whose CPU copy is asked for (EditableMeshData, Coordinates)
// takes one then and draws from it from then on.
//
// Boxes and the wrap matrix are kept until something they are made of changes (the geometry, the
// size, the wrap mode, the sub-meshes, the tree's box in Fit mode), so a frame costs the
// same for each mesh however many meshes the model has.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/scene/Quelmar.Control.h"
#include "platform/IndexedList.h"
#include "platform/Materials.h"
#include "platform/MeshData.h"

class IMeshBufferObject;
class TControllerDef;
class TModelDef;
class TVertexJointsList;
class TQuelmarMesh;

enum class TMeshWrapMode : uint8_t { Original, Fit, Stretch, Resize };

// Where a mesh of a model keeps the geometry of its definition: as the definition says (static:
// its GPU buffers, else a copy in the mesh data), in the definition's GPU buffers (the mesh holds a
// use of them, which makes the definition static), or in a copy the CPU can change.
enum class TMeshGeometryPlace : uint8_t { AsDefined, GPU, CPU };

// Makes the material source of a mesh's material reference, owned by AOwner (the mesh, which
// also roots the search for a source already made from the same definition), or none; without a
// reference, the source of the default material. AVertexColours tells whether the mesh's vertices
// carry colours (a material that asks for vertex colours shows them only then). The materials'
// factory has exactly this shape: start-up registers it, shut-down clears it, so the scene never
// depends on the materials library. Without a factory a reference makes nothing.
using TQuelmarMeshMaterialFactory = TMaterialSource* (*)(TComponent* AOwner, TModelDef* AModel,
                                                         const TMaterialRefDef* AMaterial, bool AVertexColours);
void SetQuelmarMeshMaterialFactory(TQuelmarMeshMaterialFactory AFactory);

class TQuelmarMesh : public TQuelmarControl {
public:
  explicit TQuelmarMesh(TComponent* AOwner);
  ~TQuelmarMesh() override;

  static const TMetaClass& StaticClass();
  // The fields a deep copy takes over (see Quelmar.Utils.Duplication.h).
  static const TDuplicationFields& DuplicationFields();

  // ---- geometry and definition
  TMeshData& MeshData() { return *FData; }
  const TMeshData& MeshData() const { return *FData; }
  // Builds the mesh from a mesh definition (nothing for none): the definition becomes Def, its
  // geometry the mesh data (unless static), its transformation the local matrix; a mesh or
  // vertex group is made for each sub-definition; the material comes from the factory. Errors
  // come as "TQuelmarMesh.LoadFromDefinition(): <message>".
  void LoadFromDefinition(TCustomDef* ADef) override;
  // The definition's vertices and indices into the mesh data.
  virtual void ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData& AData);
  // Whether the definition draws from its static GPU buffers (False without a mesh definition).
  bool IsStatic() const;
  // Moves the geometry between the mesh data (not static) and the definition's GPU buffers
  // (static), here and in every sub-mesh. Nothing without a definition.
  virtual void SetIsStatic(bool AValue);
  // Takes ADef as the definition this mesh owns and frees (a standalone one); the sub-meshes
  // built from its sub-definitions forget it before it goes.
  void SetOwnedDefinition(std::unique_ptr<TMeshDef> ADef);
  // A new definition lets go of the old one's GPU buffers (when the mesh drew from them).
  void SetDef(TCustomDef* ADef) override;
  // Whether the mesh draws its definition from the definition's GPU buffers (static, no vertices
  // of its own).
  bool DrawsDefinitionBuffers() const;
  // The mesh data, holding the geometry: a mesh that drew its definition from the GPU takes a copy
  // now and draws from the copy from then on. For callers that change the vertices.
  TMeshData& EditableMeshData();
  // The vertices and indices the mesh draws: the mesh data's, or the definition's while the mesh
  // draws the definition's buffers.
  const TVertexBuffer& GeometryVertices() const;
  const TIndexBuffer& GeometryIndices() const;
  TVertexBuffer& GeometryVertices();
  TIndexBuffer& GeometryIndices();
  // The geometry (vertices, definition) changed: boxes and matrices are made again when next asked.
  void GeometryChanged();

  // The positions of all vertices; writing them goes through the definition's map of welded
  // copies (one source position to every copy) when there is one.
  std::vector<TPoint3D> Coordinates() const;
  void SetCoordinates(std::span<const TPoint3D> AValue);
  // Positions of single vertices by index; an index outside the vertices raises "failed to set
  // vertices in mesh - invalid index".
  void SetVertices(std::span<const std::pair<uint32_t, TVertexData>> AValue);

  // ---- look
  TMeshWrapMode WrapMode() const { return FWrapMode; }
  // Here and in every sub-mesh; repaints.
  void SetWrapMode(TMeshWrapMode AValue);
  // Stored in a component stream: the control's properties, then WrapMode (as "Original", "Fit",
  // "Stretch" or "Resize"; another name is refused).
  void DefineProperties(TFiler& AFiler) override;
  TMaterialSource* MaterialSource() const { return FMaterialSource; }
  // This mesh only; a source that is freed is dropped.
  void SetMaterialSource(TMaterialSource* AValue);
  // Here and in every sub-mesh.
  void ApplyMaterialSource(TMaterialSource* ASource);
  // Here and in every sub-mesh: both faces drawn, shown, hit-tested.
  void SetTwoSide(bool AValue);
  void SetVisibility(bool AValue);
  void SetHitTestValue(bool AValue);
  void SetFrustumCullingCheck(bool AValue) override;
  // A value above 1 makes the mesh opaque with opacity 1; any other value makes it translucent
  // with that opacity (1 included). Sub-meshes receive the value itself.
  void SetOpacityValue(float AValue);

  const std::string& ReferencedNameText() const { return FReferencedName; }
  void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
  std::string_view ReferencedName() const override { return FReferencedName; }

  // ---- skin weights per vertex
  // Made once from the controller's skin for this mesh's definition (nothing when they exist, or
  // without a controller or skin).
  void GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
  bool VertexJointsExist() const { return FVertexJoints != nullptr; }
  TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
  void ClearVertexJoints();

  // ---- sub-meshes and model
  // The sub-meshes in the order they were listed.
  std::vector<TQuelmarMesh*> Meshes() const { return FMeshes.ToVector(); }
  int MeshCount() const { return FMeshes.Count(); }
  bool ListsMesh(const TQuelmarMesh* AMesh) const { return FMeshes.Contains(AMesh); }
  // Lists this mesh in the parent's Meshes (when the parent is a mesh) / takes it out.
  virtual void AddToParentMeshes();
  virtual void RemoveFromParentMeshes();
  // The model the mesh belongs to: the parent when it is a model, else the parent mesh's model;
  // kept once found, dropped when that model is freed.
  TQuelmarMesh* Model();
  void SetModel(TQuelmarMesh* AValue);

  // ---- instances: entry 0 is the mesh's own model matrix, set at every draw.
  int InstanceCount() const { return static_cast<int>(FInstances.size()); }
  // Raise "failed to get instance transformation - invalid instance index" and "failed to set
  // instance transformation - invalid instance index" outside 0..InstanceCount()-1.
  const TMatrix3D& GetInstance(int AIndex) const;
  void SetInstance(int AIndex, const TMatrix3D& AValue);
  int AddInstance(const TMatrix3D& ATransform);
  // False outside 1..InstanceCount()-1: entry 0 is the mesh itself and is never deleted.
  bool DeleteInstance(int AIndex);

  // ---- boxes, picking, normals
  // The matrix that fits the geometry into Width, Height and Depth by the wrap mode, applied
  // before the absolute matrix; the identity when it cannot be made.
  TMatrix3D GetMeshMatrix() const;
  // In local space, wrap mode included, sub-meshes united where their local matrices place them.
  TBoundingBox GetBoundingBox() const override;
  // The raw geometry's box, sub-meshes united where their local matrices place them (the box
  // Fit mode fits; made again when the geometry or the tree changes, not when a part moves).
  TBoundingBox GetUnwrappedBoundingBox() const;
  // A ray in scene space against the sub-meshes and the geometry: the nearest hit and its normal.
  // Without one: False, (0, 0, 0) and (0, -1, 0).
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                        TPoint3D& ANormal);
  // Tangents and binormals of the mesh data, triangle by triangle (the last triangle that uses a
  // vertex sets it). A vertex index beyond the vertices raises
  // "TQuelmarMesh.ComputeTangentsAndBinormals() - invalid vertex index (a,b,c) / (n,n,n)".
  void ComputeTangentsAndBinormals();
  // Normals and tangents of the definition and the mesh data, here and in every sub-mesh.
  void ComputeAllNormalsAndTangents();

  // ---- drawing
  void Render() override;
  // The wireframe and the normals a model asks for, after the mesh was drawn.
  virtual void RenderWireframeAndNormals(TObject* ASender, TContext3D* AContext);

  // ---- what a model answers (the model class overrides these)
  virtual bool IsModel() const { return false; }
  // Where a mesh of the model keeps the geometry of ADef.
  virtual TMeshGeometryPlace GeometryPlace(const TMeshDef* ADef) const { return TMeshGeometryPlace::AsDefined; }
  // Whether the model has a current animation; AFrame its cached frame of ADef (none while the
  // animation does not run or has no frames).
  virtual bool CurrentAnimationFrame(const TMeshDef* ADef, IMeshBufferObject*& AFrame) { return false; }
  virtual bool Wireframe() const { return false; }
  virtual TMaterial* WireframeMaterial() { return nullptr; }
  virtual bool ShowNormals() const { return false; }
  virtual TAlphaColor NormalsColor() const { return TAlphaColors::Yellow; }
  // How long the normals are drawn (in the meshes' own units) and in what material.
  virtual float NormalsLength() const { return 0.25f; }
  virtual TMaterial* NormalsMaterial() { return nullptr; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // The size or the parent changed: the wrap matrix and the boxes are made again.
  void NotifyParentChanged(TFmxObject* AParent) override;

protected:
  bool DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) override;
  void DoAddObject(TFmxObject* AObject) override;
  void DoInsertObject(int AIndex, TFmxObject* AObject) override;
  void DoRemoveObject(TFmxObject* AObject) override;
  // The meshes built from the definition's sub-definitions.
  virtual TQuelmarMesh* CreateSubMesh(TMeshDef* ADef);

private:
  // Adds AMesh to Meshes (taking it from the list that had it).
  void ListMesh(TQuelmarMesh* AMesh);
  void UnlistMesh(TQuelmarMesh* AMesh);
  // The definition and every sub-mesh below forget ADef and what hangs below it.
  void ForgetDefinition(const TMeshDef* ADef);
  void AfterChildrenChanged();
  void ListChildMesh(TFmxObject* AObject);
  // Lets go of the definition's GPU buffers, when the mesh holds a use of them.
  void ReleaseDefinitionBuffers();
  // The box the wrap matrix fits in Original and Stretch mode: the mesh's raw geometry (a
  // definition static by its own setting: its box lifted by half its height, as such meshes are
  // placed).
  TBoundingBox ReferenceBox() const;
  TMatrix3D ComputeMeshMatrix() const;
  // The box of the vertices the mesh is made of, in its own space (before its local matrix);
  // inverted when it has none.
  TBoundingBox OwnGeometryBox() const;
  // Where this mesh's space lies in AMesh's, the mesh that lists it.
  TMatrix3D PlacementIn(const TQuelmarMesh& AMesh) const;
  // Visits this mesh and every mesh below it with the matrix that takes its space into the space
  // this mesh's is taken into by APlace.
  template <class F>
  void ForEachBelow(const TMatrix3D& APlace, F&& AVisit) const;
  // GetBoundingBox and GetUnwrappedBoundingBox, inverted for a tree without any geometry.
  TBoundingBox WrappedBox() const;
  TBoundingBox UnwrappedBox() const;
  // Fit mode fits a whole tree of meshes as one: the mesh at its top (whose parent is no mesh)
  // fits the unwrapped box of the tree into its own Width, Height and Depth, and every mesh below
  // takes that matrix into its own space through its local matrix. Kept until the top's box or
  // a local matrix on the way changes.
  const TMatrix3D& TreeFitMatrix() const;
  // The matrix that scales ABox by one factor for all axes into the block of ASize centred on the
  // origin (the identity for no box).
  static TMatrix3D FitInto(const TBoundingBox& ABox, const TPoint3D& ASize);
  // Marks the wrap matrix and the boxes stale here and in every mesh that lists this one (the
  // unwrapped boxes too when AUnwrapped).
  void ShapeChanged(bool AUnwrapped);
  template <class F>
  void ForEachMesh(F&& AVisit) const
  {
    FMeshes.ForEach(AVisit);
  }

  std::unique_ptr<TMeshData> FData;
  std::vector<TMatrix3D> FInstances{TMatrix3D::Identity()};
  TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
  TMaterialSource* FMaterialSource = nullptr;
  TQuelmarMesh* FModel = nullptr;
  std::string FReferencedName;
  TPointerSet<TQuelmarMesh> FMeshes;
  TQuelmarMesh* FListedIn = nullptr; // the mesh whose Meshes lists this one
  std::unique_ptr<TMeshDef> FOwnedDef;
  std::unique_ptr<TVertexJointsList> FVertexJoints;
  // The definition whose GPU buffers this mesh holds a use of (read through the definition's life
  // anchor: a definition freed first is not reached).
  std::shared_ptr<TCustomMeshDef* const> FBuffersUsed;

  // What boxes and the wrap matrix are made of is looked at again only when it changed. A stamp
  // changes each time the unwrapped box goes stale, so a mesh in Fit mode sees at once whether its
  // parent's box is still the one its matrix was made from.
  mutable bool FGeometryBoxValid = false;
  mutable TBoundingBox FGeometryBox; // OwnGeometryBox
  mutable bool FUnwrappedValid = false;
  mutable TBoundingBox FUnwrapped;
  uint64_t FUnwrappedStamp;
  mutable bool FMatrixValid = false;
  mutable TMatrix3D FMatrix;
  mutable uint64_t FMatrixFitStamp = 0; // the tree's fit the matrix was taken from (0: not in Fit mode)
  // The tree's fit in this mesh's space, what it was made from, and a stamp that changes with it.
  mutable bool FFitValid = false;
  mutable TMatrix3D FFit;
  mutable TMatrix3D FFitLocal;
  mutable const TQuelmarMesh* FFitParent = nullptr;
  mutable uint64_t FFitSource = 0;
  mutable uint64_t FFitStamp = 0;
  mutable bool FBoxValid = false;
  mutable TBoundingBox FBox;
  // The normals as lines (two points a vertex), drawn in one call; kept between frames.
  std::unique_ptr<TVertexBuffer> FNormalLines;
  std::unique_ptr<TIndexBuffer> FNormalLineIndices;
};

// A sub-mesh that draws its parent mesh's vertices with its own indices.
class TQuelmarVertexGroup : public TQuelmarMesh {
public:
  explicit TQuelmarVertexGroup(TComponent* AOwner) : TQuelmarMesh(AOwner) {}
  ~TQuelmarVertexGroup() override;

  static const TMetaClass& StaticClass();

  // The group's indices, then the parent mesh's vertex buffer shared (the parent must be a mesh).
  void ApplyDefinitionToMeshData(TMeshDef* ADef, TMeshData& AData) override;

protected:
  // A group that leaves the mesh whose vertices it draws returns to its own (empty) buffer, so it
  // never draws from a mesh that may be gone.
  void ParentChanged() override;

private:
  TQuelmarMesh* FSharedWith = nullptr;
};

void RegisterQuelmarMeshClass();
void UnregisterQuelmarMeshClass();
