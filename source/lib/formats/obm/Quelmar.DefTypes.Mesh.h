#pragma once
// Mesh definitions: the geometry of one mesh of a model definition (an interleaved vertex buffer,
// an index buffer of triangles, the material reference and the mesh's own transformation), nested
// into sub-meshes, with the geometry operations the readers and the scene need (normals, tangents,
// texture coordinates, polygons, baking, exchange with the platform mesh data, picking).
//
// Triangle f of a mesh consists of the indices at 3f, 3f + 1 and 3f + 2. Operations use the mesh's
// own buffers, except picking, which goes through GetVertexSource/GetIndexSource so that a vertex
// group picks with its owner's vertices.
//
// Static meshes keep a copy of their data in a GPU buffer object. Making and feeding that object
// runs as a main-thread job (TThread::ForceQueue) that finds the mesh through a shared anchor the
// destructor empties (a job whose mesh is gone does nothing), or at once when a draw needs the
// object before the job ran (AcquireBufferObject). Scene meshes that draw a mesh from the GPU
// hold a use of it: the first use makes the mesh static, the last takes that back.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/formats/obm/Quelmar.DefTypes.MeshBuffer.h"
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "lib/formats/obm/Quelmar.DefTypes.VertexCache.h"
#include "platform/MeshData.h"

struct TBVHGeometry;
class TMeshDef;
class TModelDef;

enum class TFaceOrientation : uint8_t { FrontFace = 0, BackFace = 1, TwoFace = 2 };

enum class TCopyVertexOption : uint8_t { ExchangeYZ, ExchangeYX, ExchangeXZ };

class TCopyVertexOptions {
public:
  constexpr TCopyVertexOptions() = default;
  constexpr TCopyVertexOptions(std::initializer_list<TCopyVertexOption> AMembers)
  {
    for (TCopyVertexOption m : AMembers)
      FBits = static_cast<uint8_t>(FBits | (1u << static_cast<unsigned>(m)));
  }
  constexpr bool Contains(TCopyVertexOption AMember) const { return (FBits >> static_cast<unsigned>(AMember)) & 1u; }
  constexpr bool IsEmpty() const { return FBits == 0; }

private:
  uint8_t FBits = 0;
};

enum class TMeshDefCalculateNormalMethod : uint8_t { cnmDefault = 0, cnmFastest = 1, cnmSlowest = 2 };

// Key of the smoothing table of cnmSlowest: a vertex and a face direction scaled and rounded.
struct TMeshDefVertexSmoothNormalInfo {
  int32_t VertexId = 0;
  int32_t ScaledRoundedX = 0;
  int32_t ScaledRoundedY = 0;
  int32_t ScaledRoundedZ = 0;
  friend constexpr bool operator==(const TMeshDefVertexSmoothNormalInfo&, const TMeshDefVertexSmoothNormalInfo&) = default;
};

// The packing rule of the mesh JSON form (see TJSONDocumentBuilder): the number arrays of the
// vertex attributes, of "Indices" and of the vertex index map may be packed, since the mesh readers
// take them in either form. A reader of whole model files builds its document with it.
int MeshJSONPackingRule(int AParentScope, std::string_view AKey);

// ---- TCustomMeshDef -----------------------------------------------------------------------------

class TCustomMeshDef : public TTransformDef {
public:
  static constexpr TVertexFormats DefaultVertexFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,
                                                      TVertexFormat::ColorF0,   TVertexFormat::TexCoord0,
                                                      TVertexFormat::BiNormal, TVertexFormat::Tangent};

  // AOwner may be none.
  explicit TCustomMeshDef(TMeshDef* AOwner);
  ~TCustomMeshDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TCustomMeshDef"; }
  int64_t GetSize() const override;
  // The transform members, then "IsStatic" (the mesh's own setting: static only for the scene meshes
  // drawing it counts as not), "VertexFormat", "VertexCount", "VerticesDataType"
  // ("Values"), "Vertices" (twelve attribute arrays when the mesh has vertices of its own, an empty
  // object otherwise; "Color0".."Color3" hold the float colour of a set without 32-bit colour),
  // "IndexFormat", "IndexCount", "IndicesDataType", "Indices", "VertexIndexMap" (decimal source
  // index to its vertex indices), "FaceOrientation" and "Material" (the material's Id, or null). A
  // vertex format without attributes writes "VertexCount" 0: its vertices hold nothing.
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // The same, with the attribute and index arrays as placeholders of runs over the buffers (for
  // the text writer given ARuns, which writes the same text); with none, as ToJSON.
  TJSONValue ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const;
  // Reads those members back; "IsStatic" true makes the mesh static once its data are read. With
  // "VertexCount" 0, or a vertex format without attributes, neither vertices, indices nor the
  // vertex index map are read. Damaged data
  // raises: "invalid json data type for \"Vertices\"" (or "Indices") for the wrong kind of values
  // form, EArgumentOutOfRangeException for counts the data does not match (nothing is written
  // outside a buffer), EInvalidCast for members of the wrong kind. A material not read yet is
  // resolved in the model's second pass.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;

  // The owning mesh; an owner of another kind raises EInvalidCast.
  TMeshDef* Owner() const;
  void SetOwner(TMeshDef* AOwner);

  TVertexFormats VertexFormat() const { return FVertexFormat; }
  void SetVertexFormat(TVertexFormats AValue) { FVertexFormat = AValue; }
  TIndexFormat IndexFormat() const { return FIndexFormat; }
  TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
  void SetFaceOrientation(TFaceOrientation AValue) { FFaceOrientation = AValue; }
  int32_t CopyCount() const { return FCopyCount; }
  void IncCopyCount() { ++FCopyCount; }
  bool IsStatic() const { return FIsStatic; }
  bool BuffersLinked() const { return FBuffersLinked; }
  IMeshBufferObject* BufferObject() const { return FBufferObject.get(); }
  TVertexBuffer* VertexSource() const { return GetVertexSource(); }
  TIndexBuffer* IndexSource() const { return GetIndexSource(); }
  TVertexIndexMap* VertexIndexMap() const { return FVertexIndexMap.get(); }
  TMaterialRefDef* Material() const { return FMaterial.get(); }
  // One normal per triangle, filled by CalcFaceNormals.
  const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }

  // The mesh owns AValue; the previous reference is freed.
  virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> AValue);
  // False frees the GPU buffer object at once. True (unless already static with an object) queues
  // the release of an existing object and, when both buffers hold data, marks the mesh static and
  // queues the creation of a new object of the old one's primitive kind (Triangles without one).
  // Either way the setting becomes the mesh's own (see AddStaticUser).
  virtual void SetIsStatic(bool AValue);
  // A scene mesh that draws this mesh from its GPU buffers holds a use of them. The first use makes
  // a mesh that is not static static (when it has data); when the last use goes, a mesh made static
  // so becomes not static again (its GPU buffers are freed), unless its own setting made it static
  // meanwhile.
  void AddStaticUser();
  void RemoveStaticUser();
  int32_t StaticUsers() const { return FStaticUsers; }
  // A handle on the mesh that reads none once the mesh is freed: for a holder of a use that may
  // outlive the definition it was handed.
  std::shared_ptr<TCustomMeshDef* const> LifeAnchor() const { return FJobAnchor; }
  // Static by the mesh's own setting (a file's "IsStatic", a caller's SetIsStatic), not only for
  // the scene meshes drawing it.
  bool IsStaticByOwnSetting() const { return FIsStatic && !FStaticForUsers; }
  // The GPU object of a static mesh for a draw: made and filled now when its queued creation has
  // not run yet, filled again when the data changed since (MeshDataChanged). None for a mesh that
  // is not static, or without a buffer factory. Main thread, GL context current.
  IMeshBufferObject* AcquireBufferObject();
  // The vertices or indices were changed in place: a static mesh uploads them again before it is
  // drawn next.
  void MeshDataChanged() { FBufferStale = true; }
  // What a picture needs of the vertices, computed in place where they lack it: flat face normals
  // when vertex 0 has no normal, tangents and binormals when vertex 0 has neither (the same rules
  // the copy into the platform's mesh data follows). A static mesh's data get them before upload.
  void CompleteShadingAttributes();
  virtual TIndexBuffer* GetIndexSource() const { return FIndexSource; }
  virtual TVertexBuffer* GetVertexSource() const { return FVertexSource; }
  // The Id as a unique component name, with "_Copy<n>" when CopyCount is n > 0.
  virtual std::string GetQualifiedComponentName() const;
  // Marks the bounding box and recomputes it at once.
  virtual void BoundingBoxChanged();
  // The box of the vertex positions times Transform, cached until BoundingBoxChanged; all zero
  // without vertex data of the mesh's own (a vertex group's box is always all zero).
  virtual TBoundingBox GetBoundingBox() const;
  // Caches ABox as the box GetBoundingBox would compute now: for a reader that found it while
  // filling the vertices, so a large mesh is not read once more. BoundingBoxChanged recomputes.
  void SetComputedBoundingBox(const TBoundingBox& ABox)
  {
    FBoundingBox = ABox;
    FBoundingBoxUpdateNeeded = false;
  }
  // An independent copy of AVertices (in its own format), or an empty buffer of VertexFormat.
  virtual void SetVertices(const TVertexBuffer* AVertices);
  virtual void SetIndices(const TIndexBuffer* AIndices);
  // Hands a buffer over without copying its data (a reader builds a large mesh once): the mesh
  // takes the vertices or indices, in the buffer's own format, and AVertices or AIndices is left
  // empty.
  void SetVertices(TVertexBuffer&& AVertices);
  void SetIndices(TIndexBuffer&& AIndices);
  // A new vertex buffer from ACount records starting at AIndex; the first record of the array
  // decides the texture and colour channels. An empty array leaves the mesh without vertex buffer;
  // a range outside the array raises EArgumentOutOfRangeException and changes nothing.
  virtual void AddVertices(std::span<const TVertexData> AVertices, int32_t AIndex, int32_t ACount);
  // A new index buffer of ACount indices AIndices[AIndex + k] - AOffset (low 16 bits in the 16-bit
  // format). A range outside the array raises EArgumentOutOfRangeException and changes nothing.
  virtual void AddIndices(std::span<const uint32_t> AIndices, int32_t AIndex, int32_t ACount, int32_t AOffset);
  // The same from whole triangles: 3 ACount indices; ACount <= 0 gives an empty buffer.
  virtual void AddIndices(std::span<const TTriangleIndex> ATriangles, int32_t AIndex, int32_t ACount, int32_t AOffset);
  virtual std::vector<TPoint3D> GetVertexPositions() const;
  // The map becomes a copy of AMap.
  virtual void AddVertexIndexMap(const TVertexIndexMap* AMap);
  // Transform := Transform x AMatrix.
  virtual void ApplyTransformation(const TMatrix3D& AMatrix);
  // The owner's absolute transformation x Transform (Transform alone without an owner).
  virtual TMatrix3D GetAbsoluteTransformation() const;
  // Refers to AMaterial (not owned) through the mesh's material reference; nothing for none.
  virtual void SetMaterialReference(TMaterialDef* AMaterial);

  // Vertex, Normal, BiNormal, Tangent, plus TexCoord0.. and ColorF0.. for the first (at most four)
  // texture coordinates and colours of the record; nothing for none.
  void SetVertexFormatByVertexData(const TVertexData* AVertex);
  // Replace the buffer by an empty one of the format, which becomes the mesh's format.
  void CreateVertexSource(TVertexFormats AFormat);
  void CreateIndexSource(TIndexFormat AFormat);
  // Pushes the buffers into the existing GPU object of a static mesh, by a queued job when ASync.
  void RefreshMeshBuffer(bool ASync);
  // Frees the GPU object at once and, for a static mesh with data, queues a new one.
  void UpdateMeshBuffer();
  // Draws from another mesh's GPU buffers and CPU buffers, which stay that mesh's (borrowed, never
  // freed here). The mesh becomes static.
  void LinkMeshBuffer(IMeshBufferObject* ABufferObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices);
  void UnlinkMeshBuffer();

protected:
  // Both buffers exist and hold at least one element each.
  bool HasBufferData() const;
  // The vertex buffer from the values or the raw form of "Vertices".
  void ReadVertices(const TJSONValue& AValue, const TJSONValue& AVertices, int32_t AVertexCount);
  void ReadVertexIndexMap(const TJSONValue& AMap);
  void ReplaceVertexSource(std::unique_ptr<TVertexBuffer> ABuffer);
  void ReplaceIndexSource(std::unique_ptr<TIndexBuffer> ABuffer);
  // Frees the GPU object; borrowed GPU buffers are detached first so the lending mesh keeps them.
  void ReleaseBufferObject();
  void QueueBufferRelease();
  void QueueBufferCreation(TPrimitivesKind AKind);
  void CreateBufferObjectNow(TPrimitivesKind AKind);
  void PushBuffers(IMeshBufferObject& AObject);

  TVertexFormats FVertexFormat = DefaultVertexFormat;
  TIndexFormat FIndexFormat = TIndexFormat::UInt32;
  TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
  bool FIsStatic = false;
  bool FStaticForUsers = false;    // made static by AddStaticUser, not by the mesh's own setting
  int32_t FStaticUsers = 0;
  bool FBufferStale = false;       // the data changed since the GPU object was filled
  TPrimitivesKind FPendingKind = TPrimitivesKind::Triangles; // of the object queued for creation
  bool FBuffersLinked = false;
  std::unique_ptr<IMeshBufferObject> FBufferObject;
  mutable bool FBoundingBoxUpdateNeeded = false;
  mutable TBoundingBox FBoundingBox;
  std::vector<TPoint3D> FFaceNormals;
  TVertexBuffer* FVertexSource = nullptr;
  TIndexBuffer* FIndexSource = nullptr;
  std::unique_ptr<TVertexBuffer> FOwnedVertexSource;
  std::unique_ptr<TIndexBuffer> FOwnedIndexSource;
  std::unique_ptr<TVertexIndexMap> FVertexIndexMap;
  std::unique_ptr<TMaterialRefDef> FMaterial;
  int32_t FCopyCount = 0;

private:
  // Queued jobs hold a copy and reach the mesh through it; the destructor sets it to none.
  std::shared_ptr<TCustomMeshDef*> FJobAnchor;
};

// ---- TMeshDef -----------------------------------------------------------------------------------

// Sub-meshes are found by their Id ignoring ASCII case (see FindMeshById).
using TMeshDefList = TDefList<TMeshDef>;

class TMeshDef : public TCustomMeshDef {
public:
  explicit TMeshDef(TMeshDef* AOwner = nullptr);
  ~TMeshDef() override;

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TMeshDef"; }
  int64_t GetSize() const override;
  // The mesh members, then "Meshes" with the sub-meshes when the list exists. The tree is written
  // without recursion, each sub-mesh with the members of the mesh form (no class below the model
  // adds members of its own).
  TJSONValue ToJSON(TJSONAllocator& AAllocator) const override;
  // With the big arrays of every mesh as runs (see TCustomMeshDef).
  TJSONValue ToJSON(TJSONAllocator& AAllocator, TJSONNumberRuns* ARuns) const;
  // The mesh members, then the sub-meshes: "Type" exactly "Quelmar.DefTypes.TVertexGroupDef" makes a
  // vertex group, anything else a plain mesh.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
  // Also on every sub-mesh, in list order.
  void SetIsStatic(bool AValue) override;

  // The model definition answers with itself; every other mesh with none.
  virtual TModelDef* AsModelDef() { return nullptr; }
  // The model at the top of the owner chain; none for a mesh outside a model.
  TModelDef* Model() const;
  // The sub-meshes in order; none until the first AddMesh.
  const TMeshDefList* Meshes() const { return FMeshes.get(); }
  TBVHGeometry* BVH() const { return FBVH.get(); }
  bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
  void SetRenderByVertexGroups(bool AValue) { FRenderByVertexGroups = AValue; }

  // Appends AMesh (created with this mesh as owner), which the list then owns; a mesh already
  // listed stays listed once. Returns the mesh.
  virtual TMeshDef* AddMesh(std::unique_ptr<TMeshDef> AMesh);
  // Removes and frees AMesh.
  virtual void RemoveMesh(TMeshDef* AMesh);
  // The first direct sub-mesh whose Id, or "#" and its Id, equals AName ignoring ASCII case. None
  // without a match, or "mesh with id \"%s\" not found" when AThrowException.
  virtual TMeshDef* FindMeshById(std::string_view AName, bool AThrowException) const;
  // The same rule over the whole tree below this mesh: the direct sub-meshes first, then each
  // sub-mesh's tree in list order. None without a match.
  TMeshDef* FindNestedMeshById(std::string_view AName) const;

  // Copies of the buffers into the platform mesh data; flat face normals when the data has no
  // normals, then tangents and binormals.
  virtual void ApplyToMeshData(TMeshData* AData);
  // Copies of the mesh data's buffers.
  virtual void ApplyFromMeshData(const TMeshData* AData);
  // Copies of the buffers into ADef, positions exchanged as AOptions say.
  virtual void ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) const;
  // Planar TexCoord0 over the bounding box; an axis without extent gives 0.
  virtual void CalcTextureCoordinates();
  virtual void CalcFaceNormals(bool APropagateFaceNormalsToVertices);
  // Vertex normals of this mesh and every sub-mesh.
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon);
  // The normals a file did not give, here and in every sub-mesh: vertices whose normal is zero
  // take that of their face (ComputeMissingNormals, group 0), copied where faces of other
  // directions share them; the vertex index map lists the copies beside their originals. A mesh
  // whose vertices vertex groups draw is left as it is (the groups' indices would miss the copies).
  // Returns whether a vertex got a normal.
  bool CalcMissingNormals();
  // Vertex k gets the frame of triangle k div 3; vertices past the triangles keep theirs.
  virtual void CalcTangentBinormals();
  virtual void CalcTangentBinormals(TMeshData* AData);
  // This mesh's box united with the combined boxes of its sub-meshes (empty boxes ignored).
  virtual TBoundingBox GetCombinedBoundingBox() const;
  virtual void AcquireBVH();
  virtual void UpdateBVH();
  // Releases the hierarchy of this mesh and of every mesh below it.
  virtual void ReleaseBVH();
  // The nearest triangle hit by the ray, given in the space ATransform maps the mesh into; the hit
  // point and the normalised hit normal come back in that space. False (and zero outputs) without
  // data or hit.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& ATransform,
                                TPoint3D& AIntersection, TPoint3D& ANormal);
  // The polygon's triangles (TPolygonSplitter: the fan around the first point for a convex one),
  // with three vertices of its own per triangle (positions only).
  // Fewer than three points raise "invalid polygon length - at least 3 vertices needed".
  virtual void AddPolygon(std::span<const TPointF> APoly);
  virtual void AddPolygon(std::span<const TPoint3D> APoly);
  // Transform := Transform x ATransform (a zero Transform counts as the identity); with
  // AModifyVertices the whole subtree bakes its transformation into its vertices instead.
  virtual void ApplyTransformationMatrixToVertices(TMatrix3D ATransform, bool AModifyVertices);
  // Centres the combined bounding box on the origin, baked into the vertices.
  virtual void MoveVerticesToPivot();

protected:
  // Releases this mesh's hierarchy only.
  void ReleaseOwnBVH();

  std::unique_ptr<TMeshDefList> FMeshes;
  std::unique_ptr<TBVHGeometry> FBVH;
  bool FRenderByVertexGroups = false;
  int32_t FVertexGroupCount = 0; // sub-meshes that are vertex groups
};

// ---- TVertexGroupDef ----------------------------------------------------------------------------

// A sub-mesh that owns only indices and draws, picks and builds its hierarchy with its owner's
// vertices. An owner is required (EArgumentNilException otherwise).
class TVertexGroupDef : public TMeshDef {
public:
  explicit TVertexGroupDef(TMeshDef* AOwner);

  std::string QualifiedClassName() const override { return "Quelmar.DefTypes.TVertexGroupDef"; }
  // The mesh members (a group has no vertices of its own), then the group's own indices.
  void FromJSON(TModelDef* AModel, const TJSONValue& AValue) override;
  TVertexBuffer* GetVertexSource() const override;
  // The mesh data keeps its vertices and takes the group's indices.
  void ApplyToMeshData(TMeshData* AData) override;
};
