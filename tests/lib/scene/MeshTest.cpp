// Meshes without a GL context: instances, boxes and wrap matrices, ray casts against transformed
// meshes, sub-meshes that come and go, tangents, opacity, the geometry of cube and plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Plane.h"
#include "platform/Scene3DTestSupport.h"

namespace {

using qvtest::MessageOf;
using scenetest::MatrixNear;
using scenetest::PointNear;

// A definition of one quad from (-1, -1) to (1, 1) facing -Z, at z = AZ, its upper edge at
// z = AZ + ADepth (a slanted quad, whose box is no flat one).
std::unique_ptr<TMeshDef> QuadDef(const std::string& AId, float AZ = 0, float ADepth = 0)
{
  auto def = std::make_unique<TMeshDef>(nullptr);
  def->Id = AId;
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 4);
  const TPoint3D corners[4] = {{-1, -1, AZ}, {1, -1, AZ}, {1, 1, AZ + ADepth}, {-1, 1, AZ + ADepth}};
  for (int i = 0; i < 4; ++i) {
    vertices.SetVertex(i, corners[i]);
    vertices.SetNormal(i, {0, 0, -1});
  }
  TIndexBuffer indices(6);
  const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
    indices.SetIndex(i, quad[i]);
  TMeshData data;
  data.AssignBuffers(&vertices, &indices);
  def->ApplyFromMeshData(&data);
  return def;
}

} // namespace

TEST(QuelmarMesh, InstancesKeepTheirOwnSlotAndRefuseBadIndices)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  EXPECT_EQ(mesh->InstanceCount(), 1);
  const TMatrix3D moved = TMatrix3D::CreateTranslation({5, 0, 0});
  EXPECT_EQ(mesh->AddInstance(moved), 1);
  EXPECT_EQ(mesh->GetInstance(1), moved);
  for (int bad : {-1, 2}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(MessageOf<Exception>([&] { mesh->GetInstance(bad); }),
              "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(MessageOf<Exception>([&] { mesh->SetInstance(bad, moved); }),
              "failed to set instance transformation - invalid instance index");
    EXPECT_FALSE(mesh->DeleteInstance(bad));
  }
  // The mesh's own slot stays: every draw writes the mesh's matrix there.
  EXPECT_FALSE(mesh->DeleteInstance(0));
  EXPECT_EQ(mesh->InstanceCount(), 2);
  EXPECT_TRUE(mesh->DeleteInstance(1));
  EXPECT_EQ(mesh->InstanceCount(), 1);
}

TEST(QuelmarMesh, OpacityAboveOneMakesItOpaque)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  auto* sub = TComponent::Create<TQuelmarMesh>(mesh);
  sub->SetParent(mesh);
  mesh->LoadFromDefinition(nullptr); // nothing
  EXPECT_EQ(mesh->Def(), nullptr);
  struct TRow {
    float Value;
    bool Opaque;
    float Opacity;
  };
  for (const TRow& row : {TRow{1.5f, true, 1}, TRow{1.0f, false, 1}, TRow{0.25f, false, 0.25f}}) {
    SCOPED_TRACE(row.Value);
    mesh->SetOpacityValue(row.Value);
    EXPECT_EQ(mesh->Opaque(), row.Opaque);
    EXPECT_FLOAT_EQ(mesh->Opacity(), row.Opacity);
  }
}

TEST(QuelmarMesh, LoadingBuildsSubMeshesThatLeaveTheListWhenTheyGo)
{
  auto def = QuadDef("Body", 0, 1);
  def->AddMesh(QuadDef("Lid", 2, 1));
  def->AddMesh(QuadDef("Base", -2, 1));
  def->Transform = TMatrix3D::CreateTranslation({0, 0, 10});
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->LoadFromDefinition(def.get());
  EXPECT_EQ(mesh->Def(), def.get());
  EXPECT_EQ(mesh->QualifiedName(), "Body");
  EXPECT_EQ(mesh->Name(), "Body");
  EXPECT_EQ(mesh->MeshData().VertexBuffer().Length(), 4);
  EXPECT_TRUE(PointNear(mesh->Position().Point(), {0, 0, 10}));
  ASSERT_EQ(mesh->MeshCount(), 2);
  TQuelmarMesh* lid = mesh->Meshes()[0];
  TQuelmarMesh* base = mesh->Meshes()[1];
  EXPECT_EQ(lid->Parent(), mesh);
  EXPECT_EQ(lid->Owner(), mesh);
  EXPECT_EQ(mesh->FindControlByDeepSearch("Lid"), lid);

  // The box is in the mesh's own space: its transformation (its local matrix, which the absolute
  // matrix applies) is left out, and the sub-meshes' boxes are united where they hang.
  EXPECT_EQ(mesh->GetBoundingBox(), TBoundingBox(-1, -1, -2, 1, 1, 3));
  EXPECT_EQ(mesh->GetAbsoluteBoundingBox(), TBoundingBox(-1, -1, 8, 1, 1, 13));

  // A sub-mesh that moves away is no sub-mesh any more; a freed one neither.
  TComponent elsewhere(nullptr);
  auto* other = TComponent::Create<TQuelmarMesh>(&elsewhere);
  lid->SetParent(other);
  EXPECT_FALSE(mesh->ListsMesh(lid));
  base->Free();
  EXPECT_EQ(mesh->MeshCount(), 0);
  EXPECT_EQ(mesh->GetBoundingBox(), TBoundingBox(-1, -1, 0, 1, 1, 1));
  EXPECT_EQ(mesh->FindControlByDeepSearch("Base"), nullptr);
  lid->SetParent(nullptr);

  // Loading anything but a mesh definition is refused.
  TTransformDef transform;
  EXPECT_EQ(MessageOf<Exception>([&] { mesh->LoadFromDefinition(&transform); }),
            "TQuelmarMesh.LoadFromDefinition(): unexpected definition - no meshdef submitted");
}

// A mesh that becomes the child of a mesh (added or inserted) joins that mesh's list, not its
// parent the grandparent's; a child that is no mesh joins nothing.
TEST(QuelmarMesh, AChildMeshJoinsItsParentsList)
{
  TComponent owner(nullptr);
  auto* top = TComponent::Create<TQuelmarMesh>(&owner);
  auto* middle = TComponent::Create<TQuelmarMesh>(&owner);
  auto* leaf = TComponent::Create<TQuelmarCube>(&owner);
  auto* inserted = TComponent::Create<TQuelmarMesh>(&owner);
  auto* group = TComponent::Create<TQuelmarGroup>(&owner);
  middle->SetParent(top);
  EXPECT_EQ(top->Meshes(), std::vector<TQuelmarMesh*>{middle});
  leaf->SetParent(middle);
  EXPECT_EQ(middle->Meshes(), std::vector<TQuelmarMesh*>{leaf});
  EXPECT_EQ(top->Meshes(), std::vector<TQuelmarMesh*>{middle});
  middle->InsertObject(0, inserted);
  EXPECT_EQ(inserted->Parent(), middle);
  EXPECT_EQ(middle->Meshes(), (std::vector<TQuelmarMesh*>{leaf, inserted}));
  group->SetParent(middle);
  EXPECT_EQ(middle->MeshCount(), 2);
  // Leaving takes the child out again, and only it.
  leaf->SetParent(nullptr);
  EXPECT_EQ(middle->Meshes(), std::vector<TQuelmarMesh*>{inserted});
  EXPECT_EQ(top->Meshes(), std::vector<TQuelmarMesh*>{middle});
}

TEST(QuelmarMesh, AMeshFreedBeforeItsSubMeshesLeavesThemNoDefinition)
{
  // A standalone definition belongs to its mesh; sub-meshes owned elsewhere keep living.
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  auto def = QuadDef("Standalone");
  def->AddMesh(QuadDef("Inner", 1));
  TMeshDef* inner = (*def->Meshes())[0];
  mesh->SetOwnedDefinition(std::move(def));
  mesh->LoadFromDefinition(mesh->Def());
  TQuelmarMesh* sub = mesh->Meshes().at(0);
  EXPECT_EQ(sub->Def(), inner);
  // Moved to another owner, it survives the mesh: its definition goes with the mesh.
  owner.InsertComponent(sub);
  mesh->Free();
  EXPECT_EQ(sub->Def(), nullptr);
  EXPECT_EQ(sub->GetBoundingBox(), TBoundingBox(-1, -1, 1, 1, 1, 1)); // its own data now
}

namespace {

// A context whose draws fail.
class TFailingContext : public scenetest::TRecordingContext {
protected:
  void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, int32_t, int32_t,
                             int32_t, int32_t) override
  {
    throw Exception("boom");
  }
};

} // namespace

TEST(QuelmarMesh, DrawingSetsTheFacesAndNamesTheMeshInAFailure)
{
  auto def = QuadDef("Square");
  def->SetFaceOrientation(TFaceOrientation::BackFace);
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->LoadFromDefinition(def.get());
  mesh->SetName("M");
  scenetest::TRecordingContext context;
  mesh->SetTempContext(&context);
  mesh->Render();
  EXPECT_EQ(context.States, std::vector<TContextState>{TContextState::csBackFace});
  EXPECT_EQ(context.Draws, std::vector<std::string>{"2:4:6"}); // triangles, 4 vertices, 6 indices

  TFailingContext failing;
  mesh->SetTempContext(&failing);
  EXPECT_EQ(MessageOf<Exception>([&] { mesh->Render(); }),
            "TQuelmarMesh.Render(): failed to render object \"M\" : boom");
  // Without a definition nothing is drawn.
  mesh->SetDef(nullptr);
  EXPECT_NO_THROW(mesh->Render());
}

TEST(QuelmarMesh, WrapMatricesFitTheGeometryIntoTheControlsSize)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  // Without a definition the mesh data's box counts: (0, 0, 0)..(4, 2, 0), flat in Z.
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 3);
  vertices.SetVertex(0, {0, 0, 0});
  vertices.SetVertex(1, {4, 0, 0});
  vertices.SetVertex(2, {0, 2, 0});
  TIndexBuffer indices(3);
  for (int i = 0; i < 3; ++i)
    indices.SetIndex(i, static_cast<uint32_t>(i));
  mesh->MeshData().AssignBuffers(&vertices, &indices);
  EXPECT_TRUE(MatrixNear(mesh->GetMeshMatrix(), TMatrix3D::Identity(), 0)); // Original, 1 x 1 x 1
  mesh->SetWidth(2);
  mesh->SetHeight(3);
  mesh->SetDepth(4);
  EXPECT_TRUE(MatrixNear(mesh->GetMeshMatrix(), TMatrix3D::CreateScaling({2, 3, 4}), 0));
  mesh->SetWrapMode(TMeshWrapMode::Resize);
  EXPECT_TRUE(MatrixNear(mesh->GetMeshMatrix(), TMatrix3D::Identity(), 0));
  // Stretch: each axis with extent to the size, the flat Z keeps 1; the box ends centred.
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  EXPECT_TRUE(PointNear(TPoint3D(0, 0, 0) * mesh->GetMeshMatrix(), {-1, -1.5f, -2}));
  EXPECT_TRUE(PointNear(TPoint3D(4, 2, 0) * mesh->GetMeshMatrix(), {1, 1.5f, -2}));
  // Fit: one factor for all axes (the tighter one, 2/4), centred in the 2 x 3 x 4 block.
  mesh->SetWrapMode(TMeshWrapMode::Fit);
  EXPECT_TRUE(PointNear(TPoint3D(0, 0, 0) * mesh->GetMeshMatrix(), {-1, -0.5f, 0}));
  EXPECT_TRUE(PointNear(TPoint3D(4, 2, 0) * mesh->GetMeshMatrix(), {1, 0.5f, 0}));
}

// Fit mode keeps each sub-mesh's matrix and every box until what they are made of changes: a
// sibling that goes (the parent's whole box shrinks), a size, the wrap mode. What is kept always
// equals what a tree built afresh in the same state gives.
TEST(QuelmarMesh, FitMatricesAndBoxesFollowEveryChangeTheyAreMadeOf)
{
  const auto build = [](TComponent& AOwner, bool AWithBase) {
    auto def = QuadDef("Body", 0, 1);
    def->AddMesh(QuadDef("Lid", 2, 1));
    if (AWithBase)
      def->AddMesh(QuadDef("Base", -5, 1));
    auto* mesh = TComponent::Create<TQuelmarMesh>(&AOwner);
    mesh->SetOwnedDefinition(std::move(def));
    mesh->LoadFromDefinition(mesh->Def());
    mesh->SetWrapMode(TMeshWrapMode::Fit);
    return mesh;
  };
  const auto expectSame = [](const TQuelmarMesh& AKept, const TQuelmarMesh& AFresh) {
    EXPECT_TRUE(MatrixNear(AKept.GetMeshMatrix(), AFresh.GetMeshMatrix(), 1e-6f));
    EXPECT_EQ(AKept.GetBoundingBox(), AFresh.GetBoundingBox());
    EXPECT_EQ(AKept.GetUnwrappedBoundingBox(), AFresh.GetUnwrappedBoundingBox());
  };
  TComponent owner(nullptr);
  TQuelmarMesh* mesh = build(owner, true);
  TQuelmarMesh* lid = mesh->Meshes()[0];
  const TMatrix3D withBase = lid->GetMeshMatrix();
  const TBoundingBox box = mesh->GetBoundingBox();
  EXPECT_EQ(mesh->GetUnwrappedBoundingBox(), TBoundingBox(-1, -1, -5, 1, 1, 3));

  // The sibling that reached down to z = -5 goes: the parent's box, hence the lid's fit, changes.
  mesh->Meshes()[1]->Free();
  TComponent fresh(nullptr);
  TQuelmarMesh* without = build(fresh, false);
  EXPECT_FALSE(MatrixNear(lid->GetMeshMatrix(), withBase, 1e-3f));
  EXPECT_NE(mesh->GetBoundingBox(), box);
  expectSame(*lid, *without->Meshes()[0]);
  expectSame(*mesh, *without);

  // Sizes and wrap modes.
  lid->SetWidth(3);
  lid->SetDepth(0.5f);
  without->Meshes()[0]->SetWidth(3);
  without->Meshes()[0]->SetDepth(0.5f);
  expectSame(*lid, *without->Meshes()[0]);
  expectSame(*mesh, *without);
  mesh->SetWrapMode(TMeshWrapMode::Stretch);
  without->SetWrapMode(TMeshWrapMode::Stretch);
  expectSame(*lid, *without->Meshes()[0]);
  expectSame(*mesh, *without);
}

// A tree of meshes, each moved, turned and scaled unevenly by its definition, is fitted as one:
// every vertex lies where the file's own size puts it, scaled by one factor and moved, and the tree
// fills the top mesh's block. (Quarter turns keep every box exact, so the fit is known.)
TEST(QuelmarMesh, FitScalesATreeOfPlacedMeshesAsAWhole)
{
  auto def = QuadDef("Body", 0, 1);
  auto lid = QuadDef("Lid", 0, 1);
  lid->Transform = TMatrix3D::CreateScaling({3, 1, 0.5f}) * TMatrix3D::CreateRotationZ(float(M_PI / 2)) *
                   TMatrix3D::CreateTranslation({4, 0, 2});
  auto pin = QuadDef("Pin", 0, 2);
  pin->Transform = TMatrix3D::CreateRotationX(float(M_PI / 2)) * TMatrix3D::CreateScaling({1, 2, 1}) *
                   TMatrix3D::CreateTranslation({0, 5, 0});
  lid->AddMesh(std::move(pin));
  def->AddMesh(std::move(lid));
  def->Transform = TMatrix3D::CreateRotationY(float(M_PI / 2)) * TMatrix3D::CreateTranslation({7, 0, 0});
  TComponent owner(nullptr);
  auto* body = TComponent::Create<TQuelmarMesh>(&owner);
  body->LoadFromDefinition(def.get());
  ASSERT_EQ(body->MeshCount(), 1);
  ASSERT_EQ(body->Meshes()[0]->MeshCount(), 1);
  const TQuelmarMesh* meshes[3] = {body, body->Meshes()[0], body->Meshes()[0]->Meshes()[0]};
  // Where the scene draws each vertex, in the body's own space.
  const auto drawn = [&] {
    std::vector<TPoint3D> points;
    for (const TQuelmarMesh* mesh : meshes) {
      const TMatrix3D m = mesh->GetMeshMatrix() * mesh->AbsoluteMatrix() * body->InvertAbsoluteMatrix();
      for (int32_t v = 0; v < mesh->MeshData().VertexBuffer().Length(); ++v)
        points.push_back(mesh->MeshData().VertexBuffer().GetVertex(v) * m);
    }
    return points;
  };
  const std::vector<TPoint3D> original = drawn();
  body->SetWrapMode(TMeshWrapMode::Fit);
  const std::vector<TPoint3D> fitted = drawn();
  ASSERT_EQ(fitted.size(), 12u);
  const TBoundingBox box = TBoundingBox::Create(original);
  const float scale = 1 / std::max({box.Width(), box.Height(), box.Depth()});
  for (size_t i = 0; i < fitted.size(); ++i)
    EXPECT_TRUE(PointNear(fitted[i], (original[i] - box.CenterPoint()) * scale, 1e-4f)) << i;
  const TBoundingBox unwrapped = body->GetUnwrappedBoundingBox();
  EXPECT_TRUE(PointNear(unwrapped.MinCorner(), box.MinCorner(), 1e-4f));
  EXPECT_TRUE(PointNear(TPoint3D(unwrapped.Right, unwrapped.Bottom, unwrapped.Far), TPoint3D(box.Right, box.Bottom, box.Far), 1e-4f));
  EXPECT_TRUE(PointNear(body->GetBoundingBox().MinCorner(), (box.MinCorner() - box.CenterPoint()) * scale, 1e-4f));
}

TEST(QuelmarMesh, RayCastsHitTheTransformedMeshAtKnownPoints)
{
  auto def = QuadDef("Target");
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TQuelmarGroup>(&owner);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  mesh->SetParent(parent);
  mesh->LoadFromDefinition(def.get());
  // Scaled by 2 (the quad spans -2..2), moved to z = 10 under a parent moved by (1, 0, 0).
  mesh->Scale().SetPoint({2, 2, 2});
  mesh->Position().SetPoint({0, 0, 10});
  parent->Position().SetPoint({1, 0, 0});
  TPoint3D hit, normal;
  ASSERT_TRUE(mesh->RayCastIntersect({2.5f, 1, 0}, {0, 0, 1}, hit, normal));
  EXPECT_TRUE(PointNear(hit, {2.5f, 1, 10}, 1e-4f));
  // Beyond the scaled quad (x = 1 + 2 = 3) the ray misses.
  EXPECT_FALSE(mesh->RayCastIntersect({3.5f, 1, 0}, {0, 0, 1}, hit, normal));
  EXPECT_EQ(hit, TPoint3D(0, 0, 0));
  EXPECT_EQ(normal, TPoint3D(0, -1, 0));
  // The platform's local ray test lands on the same point, in local space.
  TPoint3D local;
  ASSERT_TRUE(mesh->TControl3D::RayCastIntersect(mesh->AbsoluteToLocal3D({2.5f, 1, 0}), {0, 0, 1}, local));
  EXPECT_TRUE(PointNear(local, {2.5f, 1, 10}, 1e-4f));
}

TEST(QuelmarMesh, TangentsFollowTheTextureAxesAndBadIndicesAreNamed)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  TVertexBuffer& vb = mesh->MeshData().VertexBuffer();
  vb.SetLength(3);
  vb.SetVertex(0, {0, 0, 0});
  vb.SetVertex(1, {2, 0, 0});
  vb.SetVertex(2, {0, 2, 0});
  vb.SetTexCoord(0, 0, {0, 0});
  vb.SetTexCoord(0, 1, {1, 0});
  vb.SetTexCoord(0, 2, {0, 1});
  TIndexBuffer& ib = mesh->MeshData().IndexBuffer();
  ib.SetLength(3);
  for (int i = 0; i < 3; ++i)
    ib.SetIndex(i, static_cast<uint32_t>(i));
  mesh->ComputeTangentsAndBinormals();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(PointNear(vb.GetTangent(i), {1, 0, 0}));
    EXPECT_TRUE(PointNear(vb.GetBiNormal(i), {0, 1, 0}));
  }
  // Equal texture coordinates: det 0 counts as 1 and both come out zero.
  for (int i = 0; i < 3; ++i)
    vb.SetTexCoord(0, i, {0.5f, 0.5f});
  mesh->ComputeTangentsAndBinormals();
  EXPECT_EQ(vb.GetTangent(1), TPoint3D(0, 0, 0));
  EXPECT_EQ(vb.GetBiNormal(1), TPoint3D(0, 0, 0));
  ib.SetIndex(2, 5);
  EXPECT_EQ(MessageOf<Exception>([&] { mesh->ComputeTangentsAndBinormals(); }),
            "TQuelmarMesh.ComputeTangentsAndBinormals() - invalid vertex index (0,1,5) / (3,3,3)");
}

TEST(QuelmarCube, CountsFollowTheClosedFormulaAndTooLargeGridsAreRefused)
{
  struct TRow {
    int W, H, D;
  };
  for (const TRow& row : {TRow{1, 1, 1}, TRow{2, 3, 4}, TRow{10000, 1, 1}, TRow{100000, 1, 1}, TRow{1, 100000, 3}}) {
    SCOPED_TRACE(std::to_string(row.W) + "x" + std::to_string(row.H) + "x" + std::to_string(row.D));
    const int64_t grid = int64_t(row.W) * row.H + int64_t(row.W) * row.D + int64_t(row.H) * row.D;
    int32_t vertices = 0, indices = 0;
    ASSERT_TRUE(TQuelmarCube::GeometryCounts(row.W, row.H, row.D, vertices, indices));
    EXPECT_EQ(vertices, 8 * grid);
    EXPECT_EQ(indices, 12 * grid);
  }
  int32_t vertices = 0, indices = 0;
  EXPECT_FALSE(TQuelmarCube::GeometryCounts(100000, 100000, 1, vertices, indices));
  EXPECT_FALSE(TQuelmarCube::GeometryCounts(INT32_MAX, INT32_MAX, INT32_MAX, vertices, indices));
  EXPECT_TRUE(TQuelmarPlane::GeometryCounts(100000, 1, vertices, indices));
  EXPECT_EQ(vertices, 2 * 100001 * 2);
  EXPECT_EQ(indices, 12 * 100000);
  EXPECT_FALSE(TQuelmarPlane::GeometryCounts(100000, 100000, vertices, indices));

  TComponent owner(nullptr);
  auto* cube = TComponent::Create<TQuelmarCube>(&owner);
  cube->SetSubdivisionsWidth(100000);
  EXPECT_EQ(MessageOf<Exception>([&] { cube->SetSubdivisionsHeight(100000); }),
            "TQuelmarCube: too many subdivisions (100000 x 100000 x 1)");
  EXPECT_EQ(cube->SubdivisionsHeight(), 1);
  auto* plane = TComponent::Create<TQuelmarPlane>(&owner);
  plane->SetSubdivisionsWidth(100000);
  EXPECT_EQ(MessageOf<Exception>([&] { plane->SetSubdivisionsHeight(100000); }),
            "TQuelmarPlane: too many subdivisions (100000 x 100000)");
}

TEST(QuelmarCube, TheGeometryMovesIntoTheDefinition)
{
  TComponent owner(nullptr);
  auto* cube = TComponent::Create<TQuelmarCube>(&owner);
  auto* def = dynamic_cast<TMeshDef*>(cube->Def());
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(def->IsStatic());
  EXPECT_EQ(cube->MeshData().VertexBuffer().Length(), 0);
  EXPECT_EQ(cube->MeshData().IndexBuffer().Length(), 0);
  const TVertexBuffer& vb = *def->VertexSource();
  const TIndexBuffer& ib = *def->IndexSource();
  ASSERT_EQ(vb.Length(), 24);
  ASSERT_EQ(ib.Length(), 36);
  // The first quad: the bottom face, red, facing -Y.
  const TPoint3D corners[4] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}};
  const TPointF uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vb.GetVertex(i), corners[i]);
    EXPECT_EQ(vb.GetNormal(i), TPoint3D(0, -1, 0));
    EXPECT_EQ(vb.GetColor(0, i), TAlphaColors::Red);
    EXPECT_EQ(vb.GetTexCoord(0, i), uvs[i]);
  }
  const uint32_t first[6] = {0, 2, 1, 0, 3, 2};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ib.GetIndex(i), first[i]);
  EXPECT_EQ(def->GetBoundingBox(), TBoundingBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(cube->GetBoundingBox(), TBoundingBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));

  // 2 x 3 x 4: 208 vertices, 312 indices; every face's grid lines meet exactly at the edges.
  cube->SetSubdivisionsWidth(2);
  cube->SetSubdivisionsHeight(3);
  cube->SetSubdivisionsDepth(4);
  EXPECT_EQ(def->VertexSource()->Length(), 208);
  EXPECT_EQ(def->IndexSource()->Length(), 312);
  EXPECT_EQ(def->GetBoundingBox(), TBoundingBox(-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f));
  cube->SetSubdivisionsDepth(0);
  EXPECT_EQ(cube->SubdivisionsDepth(), 1);
  EXPECT_EQ(def->VertexSource()->Length(), 8 * (6 + 2 + 3));
}

TEST(QuelmarCube, ManySubdivisionsFillEveryQuad)
{
  // 10,000 quads along X: the last quad of each row ends at 0.5 exactly, none is left unset.
  TComponent owner(nullptr);
  auto* cube = TComponent::Create<TQuelmarCube>(&owner);
  cube->SetSubdivisionsWidth(10000);
  const TVertexBuffer& vb = *dynamic_cast<TMeshDef*>(cube->Def())->VertexSource();
  ASSERT_EQ(vb.Length(), 8 * (10000 + 10000 + 1));
  // Bottom row: quads 0..9999; quad q starts at -0.5 + q / 10000.
  for (int q : {0, 1, 4999, 9999}) {
    EXPECT_FLOAT_EQ(vb.GetVertex(4 * q).X, static_cast<float>(-0.5 + q / 10000.0));
    EXPECT_FLOAT_EQ(vb.GetVertex(4 * q + 1).X, static_cast<float>(-0.5 + (q + 1) / 10000.0));
  }
  EXPECT_EQ(vb.GetVertex(4 * 9999 + 1).X, 0.5f);
  // The last quad is the left face's, fully written (its normal set).
  EXPECT_EQ(vb.GetNormal(vb.Length() - 1), TPoint3D(-1, 0, 0));
}

TEST(QuelmarPlane, TwoSidedGridWithZeroColours)
{
  TComponent owner(nullptr);
  auto* plane = TComponent::Create<TQuelmarPlane>(&owner);
  auto* def = dynamic_cast<TMeshDef*>(plane->Def());
  ASSERT_NE(def, nullptr);
  const TVertexBuffer& vb = *def->VertexSource();
  const TIndexBuffer& ib = *def->IndexSource();
  ASSERT_EQ(vb.Length(), 8);
  ASSERT_EQ(ib.Length(), 12);
  const TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
  const TPointF uvs[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vb.GetVertex(i), corners[i]);
    EXPECT_EQ(vb.GetVertex(i + 4), corners[i]);
    EXPECT_EQ(vb.GetNormal(i), TPoint3D(0, 0, -1));
    EXPECT_EQ(vb.GetNormal(i + 4), TPoint3D(0, 0, 1));
    EXPECT_EQ(vb.GetTexCoord(0, i), uvs[i]);
    EXPECT_EQ(vb.GetColor(0, i), 0u);
  }
  const uint32_t expected[12] = {0, 1, 2, 2, 1, 3, 4, 6, 5, 6, 7, 5};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(ib.GetIndex(i), expected[i]);
  plane->SetSubdivisionsWidth(4);
  plane->SetSubdivisionsHeight(2);
  EXPECT_EQ(def->VertexSource()->Length(), 30);
  EXPECT_EQ(def->IndexSource()->Length(), 96);
  plane->SetSubdivisionsWidth(-3);
  EXPECT_EQ(plane->SubdivisionsWidth(), 1);
}
