/*
 * These tests build small meshes directly in code and check bounding boxes, the sub-mesh tree,
 * vertex and index data, GPU buffer jobs, geometry calculations and ray picking. SetGeometry
 * supplies the vertices and indices for much of this, and results are read back through the mesh's
 * own sources. Static-mesh tests run on a fixture that installs a fake buffer factory. There,
 * creation is queued on the thread queue, so Drain has to run before a buffer object or its pushes
 * can be checked. Picking and smoothing are also compared with plain all-pairs or brute-force
 * results on random geometry from fixed seeds.
 */
#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <random>

#include <pthread.h>

#include "common/ConcaveFaces.h"
#include "lib/utils/Quelmar.Utils.Geometry.h"
#include "platform/Exceptions.h"
#include "platform/Threading.h"

namespace {

// The tolerance applies to each component separately, so a failure names the axis that differs.
void ExpectPoint(const TPoint3D& actual, const TPoint3D& expected, float eps = 1e-5f)
{
  EXPECT_NEAR(actual.X, expected.X, eps);
  EXPECT_NEAR(actual.Y, expected.Y, eps);
  EXPECT_NEAR(actual.Z, expected.Z, eps);
}

std::vector<TPoint3D> Positions(const TCustomMeshDef& AMesh)
{
  return AMesh.GetVertexPositions();
}

// A mesh whose vertices and indices are given directly.
void SetGeometry(TCustomMeshDef& AMesh, const std::vector<TPoint3D>& APositions, const std::vector<uint32_t>& AIndices)
{
  // The buffer uses the mesh's own vertex format, so channels such as normals and texture
  // coordinates exist but hold zeros until a calculation fills them. Several tests rely on those
  // zeros.
  TVertexBuffer vb(AMesh.VertexFormat(), int32_t(APositions.size()));
  for (size_t i = 0; i < APositions.size(); ++i)
    vb.SetVertex(int32_t(i), APositions[i]);
  // SetVertices through a pointer copies the data, so the local buffer may go out of scope
  // afterwards.
  AMesh.SetVertices(&vb);
  // The indices replace those the mesh had before. The final 0 is the base subtracted from each
  // index, so they are stored as given.
  AMesh.AddIndices(AIndices, 0, int32_t(AIndices.size()), 0);
}

// Runs queued jobs until ProcessQueue reports that nothing was left. Buffer creation and delayed
// refreshes take effect only through this call.
void Drain()
{
  while (TThread::ProcessQueue()) {
  }
}

// Counts what the meshes do with their GPU buffer objects.
struct TBufferLog {
  int Created = 0;
  int Destroyed = 0;
  int Assigned = 0;
  int Cleared = 0;
  std::vector<std::pair<TMeshBufferComponent, int64_t>> Pushes;
};

// Writes each event to a log it holds by reference, so the log must outlive the buffers. The
// fixture owns the log, while meshes are locals of the test bodies and are gone before it.
class TFakeBuffer : public IMeshBufferObject {
public:
  explicit TFakeBuffer(TBufferLog& ALog) : FLog(ALog) { ++FLog.Created; }
  ~TFakeBuffer() override { ++FLog.Destroyed; }
  TPrimitivesKind PrimitiveKind() const override { return FKind; }
  void SetPrimitiveKind(TPrimitivesKind AKind) override { FKind = AKind; }
  IMeshBufferObject* StaticBuffer() const override { return FStatic; }
  void SetStaticBuffer(IMeshBufferObject* ABuffer) override { FStatic = ABuffer; }
  void PushData(TMeshBufferComponent AComponent, const void* AData, int64_t ASize) override
  {
    EXPECT_NE(AData, nullptr);
    FLog.Pushes.emplace_back(AComponent, ASize);
  }
  void AssignBufferObject(IMeshBufferObject&) override { ++FLog.Assigned; }
  void ClearAssignedBufferObject() override { ++FLog.Cleared; }

private:
  TBufferLog& FLog;
  TPrimitivesKind FKind = TPrimitivesKind::Triangles;
  IMeshBufferObject* FStatic = nullptr;
};

// Gives each test its own log and a factory that makes fake buffers writing to it. Both SetUp and
// TearDown drain the queue, so no job crosses from one test into another.
class MeshStatic : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Jobs left by an earlier test run before the factory is installed, so they cannot add to this
    // test's counts.
    Drain();
    SetMeshBufferObjectFactory([this](IMeshBufferObject*) { return std::make_unique<TFakeBuffer>(Log); });
  }
  void TearDown() override
  {
    // The factory captures the fixture, so remaining jobs run while it is still installed and
    // valid, and it is removed before the fixture goes.
    Drain();
    SetMeshBufferObjectFactory({});
  }
  // AddPolygon fills both vertices and indices. The indices matter here, because a mesh without
  // them refuses to become static.
  static std::unique_ptr<TMeshDef> Triangle()
  {
    auto mesh = std::make_unique<TMeshDef>();
    const TPoint3D points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->AddPolygon(std::span<const TPoint3D>(points));
    return mesh;
  }

  TBufferLog Log;
};

// Counts destructions, to see who frees a sub-mesh.
class TCountedMesh : public TMeshDef {
public:
  TCountedMesh(TMeshDef* AOwner, int& ACounter) : TMeshDef(AOwner), FCounter(ACounter) {}
  ~TCountedMesh() override { ++FCounter; }

private:
  int& FCounter;
};

} // namespace

// ---- bounding boxes -----------------------------------------------------------------------------

TEST(MeshDefBox, BoxesOfEmptyCustomGroupAndTranslatedMeshes)
{
  TMeshDef empty;
  EXPECT_EQ(empty.GetBoundingBox(), TBoundingBox());

  TCustomMeshDef custom(nullptr);
  SetGeometry(custom, {{1, 2, 3}, {4, 5, 6}}, {});
  EXPECT_EQ(custom.GetBoundingBox(), TBoundingBox()) << "not marked until BoundingBoxChanged";
  // A plain TCustomMeshDef computes its box only after this call, whereas the TMeshDef below does
  // so on the first request.
  custom.BoundingBoxChanged();
  EXPECT_EQ(custom.GetBoundingBox(), TBoundingBox(1, 2, 3, 4, 5, 6));

  TMeshDef mesh;
  SetGeometry(mesh, {{1, 2, 3}}, {});
  // The box of a TMeshDef holds the vertices after its transformation: x = 1 moved by 10 gives 11,
  // while y and z stay 2 and 3.
  mesh.Transform = TMatrix3D::CreateTranslation({10, 0, 0});
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(11, 2, 3, 11, 2, 3));
  // Replacing the vertices does not reset a box already computed. Code that changes geometry must
  // call BoundingBoxChanged to see a new one.
  SetGeometry(mesh, {{0, 0, 0}}, {});
  EXPECT_EQ(mesh.GetBoundingBox(), TBoundingBox(11, 2, 3, 11, 2, 3)) << "cached";

  // A vertex group reads its owner's vertex source, yet its own box stays empty even after it is
  // marked as changed.
  auto* group = static_cast<TVertexGroupDef*>(mesh.AddMesh(std::make_unique<TVertexGroupDef>(&mesh)));
  EXPECT_EQ(group->GetVertexSource(), mesh.GetVertexSource());
  group->BoundingBoxChanged();
  EXPECT_EQ(group->GetBoundingBox(), TBoundingBox()) << "a group has no vertices of its own";
}

TEST(MeshDefBox, CombinedBoxSkipsEmptyBoxes)
{
  TMeshDef root;
  auto* a = root.AddMesh(std::make_unique<TMeshDef>(&root));
  auto* b = root.AddMesh(std::make_unique<TMeshDef>(&root));
  auto* flat = root.AddMesh(std::make_unique<TMeshDef>(&root));
  SetGeometry(*a, {{0, 0, 0}, {1, 1, 1}}, {});
  SetGeometry(*b, {{2, -1, 0}, {3, 0, 0.5f}}, {});
  // This box has a width of 100 but no height or depth, so it counts as empty. If it were
  // included, the combined x range would be -50 to 50 instead of 0 to 3.
  SetGeometry(*flat, {{-50, 0, 0}, {50, 0, 0}}, {});
  EXPECT_EQ(root.GetCombinedBoundingBox(), TBoundingBox(0, -1, 0, 3, 1, 1));
}

// ---- sub-meshes, owners, names ------------------------------------------------------------------

TEST(MeshDefTree, SubMeshRules)
{
  int freed = 0;
  TMeshDef root;
  TMeshDef* body = root.AddMesh(std::make_unique<TCountedMesh>(&root, freed));
  body->Id = "Body";
  // The second unique_ptr points to an object the root already owns. AddMesh must recognise it and
  // give up the pointer without freeing the mesh or listing it twice; the counter and list size
  // would show either mistake.
  EXPECT_EQ(root.AddMesh(std::unique_ptr<TMeshDef>(body)), body) << "adding a listed mesh again";
  ASSERT_EQ(root.Meshes()->size(), 1u);
  EXPECT_FALSE(root.RenderByVertexGroups());

  TMeshDef* nested = body->AddMesh(std::make_unique<TMeshDef>(body));
  nested->Id = "Deep";
  // The lookup drops a leading # and ignores case. It searches direct sub-meshes only, so "Deep",
  // one level further down, is not found from the root. The second argument chooses between
  // returning null and raising an exception.
  EXPECT_EQ(root.FindMeshById("#body", false), body);
  EXPECT_EQ(root.FindMeshById("BODY", true), body);
  EXPECT_EQ(root.FindMeshById("Deep", false), nullptr);
  try {
    root.FindMeshById("Deep", true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "mesh with id \"Deep\" not found");
  }

  auto* group = root.AddMesh(std::make_unique<TVertexGroupDef>(&root));
  // The flag follows the list: adding a vertex group turns it on and removing that group turns it
  // off again.
  EXPECT_TRUE(root.RenderByVertexGroups());
  root.RemoveMesh(group);
  EXPECT_FALSE(root.RenderByVertexGroups());
  // Removing a sub-mesh also frees it. The nested mesh goes with it but is a plain TMeshDef, so
  // the counter reaches 1, not 2.
  root.RemoveMesh(body);
  EXPECT_EQ(freed, 1);
  EXPECT_TRUE(root.Meshes()->empty());
}

TEST(MeshDefTree, OwnersTransformsAndNames)
{
  TMeshDef root;
  root.Transform = TMatrix3D::CreateTranslation({1, 0, 0});
  TMeshDef* child = root.AddMesh(std::make_unique<TMeshDef>(&root));
  // With the owner's translation first, (1,1,1) becomes (2,1,1) and then (4,2,2). Scaling first
  // would give (3,2,2).
  child->Transform = TMatrix3D::CreateScaling({2, 2, 2});
  EXPECT_EQ(child->Owner(), &root);
  // The owner's absolute matrix is the left operand: its translation applies first.
  ExpectPoint(TPoint3D(1, 1, 1) * child->GetAbsoluteTransformation(), {4, 2, 2});
  // The new matrix is appended after the existing scaling, so the origin lands at y = 5. In the
  // opposite order the scaling would double it to 10.
  child->ApplyTransformation(TMatrix3D::CreateTranslation({0, 5, 0}));
  ExpectPoint(TPoint3D(0, 0, 0) * child->Transform, {0, 5, 0});
  EXPECT_EQ(child->Model(), nullptr);

  TMaterialDef notAMesh;
  TCustomMeshDef odd(nullptr);
  // The cast reaches the base class's SetOwner, which accepts an owner that is no mesh. The type
  // is checked when Owner() is read, and the mismatch raises there.
  static_cast<TTransformDef&>(odd).SetOwner(&notAMesh);
  EXPECT_THROW(odd.Owner(), EInvalidCast);

  // A group draws its vertices from its owner, so it cannot be constructed without one.
  EXPECT_THROW(TVertexGroupDef(nullptr), EArgumentNilException);

  TMeshDef named;
  named.Id = "Body 1";
  // The space in the Id becomes an underscore, and the copy count is appended once it has been
  // raised: two increments give _Copy2.
  EXPECT_EQ(named.GetQualifiedComponentName(), "Body_1");
  named.IncCopyCount();
  named.IncCopyCount();
  EXPECT_EQ(named.GetQualifiedComponentName(), "Body_1_Copy2");

  TMaterialDef material(nullptr, "steel");
  named.SetMaterialReference(nullptr);
  EXPECT_EQ(named.Material(), nullptr);
  // The mesh's material keeps the given one as its Reference and carries the same Id. A null
  // reference, as above, leaves the mesh without a material.
  named.SetMaterialReference(&material);
  ASSERT_NE(named.Material(), nullptr);
  EXPECT_EQ(named.Material()->Id, "steel");
  EXPECT_EQ(named.Material()->Reference, &material);
}

// Runs AWork on a thread whose stack holds 512 KiB, which work that recursed once per level of a
// tree of thousands of levels would run out of.
void OnSmallStack(const std::function<void()>& AWork)
{
  // The job lives on the caller's stack and is shared with the worker by pointer. That holds
  // because the caller joins the thread before returning.
  struct TJob {
    const std::function<void()>& Work;
    std::exception_ptr Failure;
  } job{AWork, nullptr};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  const auto run = [](void* AJob) -> void* {
    auto* job = static_cast<TJob*>(AJob);
    // An exception must not leave a pthread start routine, so it is stored here and rethrown on
    // the calling thread after the join.
    try {
      job->Work();
    } catch (...) {
      job->Failure = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (job.Failure)
    std::rethrow_exception(job.Failure);
}

// Trees far deeper than any file may hold (built through the interface) are written, released and
// freed without one call per level, each mesh freed once, after the meshes below it, and freeing
// costs each mesh once (a chain of 50,000 meshes once took minutes).
TEST(MeshDefTree, DeepTreesAreWrittenReleasedAndFreedWithoutRecursion)
{
  // Hangs ADepth meshes one below the other under ARoot and returns the lowest, the only one given
  // geometry. The root itself is not a counted mesh, so freeing the tree adds exactly ADepth to
  // AFreed.
  const auto chain = [](TMeshDef& ARoot, int ADepth, int& AFreed) {
    TMeshDef* deepest = &ARoot;
    for (int i = 1; i <= ADepth; ++i) {
      deepest = deepest->AddMesh(std::make_unique<TCountedMesh>(deepest, AFreed));
      deepest->Id = "m" + std::to_string(i);
    }
    SetGeometry(*deepest, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    return deepest;
  };
  int freed = 0;
  OnSmallStack([&] {
    auto root = std::make_unique<TMeshDef>();
    TMeshDef* deepest = chain(*root, 10000, freed);
    // The hierarchy sits 10,000 levels below the mesh on which ReleaseBVH is called, so the
    // release has to reach the very bottom of the tree.
    deepest->AcquireBVH();
    root->ReleaseBVH();
    EXPECT_EQ(deepest->BVH(), nullptr);
    TJSONDocument document;
    const TJSONValue json = root->ToJSON(document.GetAllocator());
    const TJSONValue* level = &json;
    int levels = 0;
    // Walks down the JSON with a loop rather than recursion, since it runs on the small stack too.
    // The lowest mesh has no "Meshes" member, which ends the walk after 10,000 steps.
    while (const TJSONValue* meshes = FindJSONMember(*level, "Meshes")) {
      ASSERT_EQ(meshes->Size(), 1u) << levels;
      level = &(*meshes)[0];
      ++levels;
    }
    EXPECT_EQ(levels, 10000);
    EXPECT_EQ(JSONValueToText(*FindJSONMember(*level, "Id")), "m10000");
    EXPECT_EQ(JSONValueToText(*FindJSONMember(*level, "VertexCount")), "3");
    // The tree is destroyed inside the job, so its destructors also have to manage within the 512
    // KiB stack.
    root.reset();
    EXPECT_EQ(freed, 10000);
  });
  {
    TMeshDef root;
    chain(root, 50000, freed);
  }
  // The counter carries on from the first tree: 10,000 plus 50,000.
  EXPECT_EQ(freed, 60000);

  // Freed leaves first: every mesh still finds its owner while it goes.
  std::vector<std::string> order;
  class TWitness : public TMeshDef {
  public:
    TWitness(TMeshDef* AOwner, std::vector<std::string>& AOrder) : TMeshDef(AOwner), FOrder(AOrder) {}
    // Records the mesh's own Id and its owner's while being destroyed, so the owner must still be
    // alive and readable at that moment.
    ~TWitness() override { FOrder.push_back(Id.str() + "<" + Owner()->Id.str()); }

  private:
    std::vector<std::string>& FOrder;
  };
  {
    TMeshDef root;
    root.Id = "r";
    TMeshDef* a = root.AddMesh(std::make_unique<TWitness>(&root, order));
    a->Id = "a";
    a->AddMesh(std::make_unique<TWitness>(a, order))->Id = "a1";
    root.AddMesh(std::make_unique<TWitness>(&root, order))->Id = "b";
  }
  // Siblings go from last to first and children before their parent: b, then a1, then a. The root
  // is no TWitness and leaves no entry.
  EXPECT_EQ(order, (std::vector<std::string>{"b<r", "a1<a", "a<r"}));
}

// ---- vertex and index data ----------------------------------------------------------------------

TEST(MeshDefData, AddVerticesTakesItsChannelsFromTheFirstRecord)
{
  std::vector<TVertexData> records(3);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].Position = {float(i), 0, 0};
    records[i].Normal = {0, 0, 1};
  }
  records[0].TexCoords = {{0.1f, 0.2f}, {0.3f, 0.4f}};
  records[0].Colors = {{0.5f, 0.25f, 1, 1}};
  // Six coordinates on the last record must not widen the format: record 0 has two, so two
  // channels are kept and the rest are dropped.
  records[2].TexCoords = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}};

  TMeshDef mesh;
  // Copies records 1 and 2, but the channels still come from record 0, which lies outside the
  // range. Record 1 has neither texture coordinates nor colours, yet both channels exist.
  mesh.AddVertices(records, 1, 2);
  const TVertexFormats expected{TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::BiNormal,
                                TVertexFormat::Tangent,   TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                                TVertexFormat::ColorF0};
  EXPECT_EQ(mesh.VertexFormat(), expected);
  TVertexBuffer& vb = *mesh.VertexSource();
  ASSERT_EQ(vb.Length(), 2);
  EXPECT_EQ(vb.GetVertex(0), TPoint3D(1, 0, 0));
  // The arguments are the channel and then the vertex. Vertex 1 is record 2, whose second
  // coordinate is (2,2).
  EXPECT_EQ(vb.GetTexCoord(1, 1), TPointF(2, 2));
  EXPECT_EQ(vb.GetColorF(0, 0), TAlphaColorF()) << "record 1 has no colour";

  // A further call replaces the vertices. The colour 0.5 becomes 127.5 on the 8-bit scale and is
  // stored as 128, and 0.25 becomes 63.75 and is stored as 64.
  mesh.AddVertices(records, 0, 1);
  // Colours pass through the 8-bit form.
  EXPECT_EQ(mesh.VertexSource()->GetColorF(0, 0), TAlphaColorF(128 / 255.0f, 64 / 255.0f, 1, 1));

  // There are three records, so start 2 with count 2 runs past the end. Start 4 is refused even
  // with a count of zero.
  for (auto [index, count] : {std::pair{-1, 1}, std::pair{0, -1}, std::pair{2, 2}, std::pair{4, 0}}) {
    EXPECT_THROW(mesh.AddVertices(records, index, count), EArgumentOutOfRangeException) << index << "," << count;
    EXPECT_EQ(mesh.VertexSource()->Length(), 1) << "a rejected range changes nothing";
  }
  // An empty record list drops the vertex source and skips the range check: 5 and 5 would
  // otherwise be rejected.
  mesh.AddVertices({}, 5, 5);
  EXPECT_EQ(mesh.VertexSource(), nullptr);
}

TEST(MeshDefData, AddIndicesAndCopies)
{
  TMeshDef mesh;
  const std::vector<uint32_t> flat = {10, 11, 12, 13, 0x10012};
  // Takes four indices from position 1 and subtracts the base 10: 11, 12, 13 and 0x10012 become 1,
  // 2, 3 and 0x10008. The last value exceeds 16 bits and is kept whole.
  mesh.AddIndices(flat, 1, 4, 10);
  ASSERT_EQ(mesh.IndexSource()->Length(), 4);
  EXPECT_EQ(mesh.IndexSource()->GetIndex(0), 1u);
  EXPECT_EQ(mesh.IndexSource()->GetIndex(3), 0x10008u);
  EXPECT_THROW(mesh.AddIndices(flat, 2, 4, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(mesh.AddIndices(flat, 0, -1, 0), EArgumentOutOfRangeException);
  EXPECT_EQ(mesh.IndexSource()->Length(), 4);

  const std::vector<TTriangleIndex> triangles = {{0, 1, 2}, {5, 6, 7}};
  // Start and count are in triangles here: the second triangle (5,6,7) less the base 5 gives 0, 1,
  // 2.
  mesh.AddIndices(triangles, 1, 1, 5);
  ASSERT_EQ(mesh.IndexSource()->Length(), 3);
  EXPECT_EQ(mesh.IndexSource()->GetIndex(2), 2u);
  // With a count of zero the start is not checked, unlike in AddVertices, and the previous indices
  // are cleared.
  mesh.AddIndices(triangles, 7, 0, 0);
  EXPECT_EQ(mesh.IndexSource()->Length(), 0) << "no triangles, an empty buffer";
  EXPECT_THROW(mesh.AddIndices(triangles, 1, 2, 0), EArgumentOutOfRangeException);

  // The 16-bit format keeps the low 16 bits.
  TMeshDef owner;
  // A vertex group takes its index format from its owner, so the 16-bit format set here decides
  // how the group stores 0x10012 below.
  owner.CreateIndexSource(TIndexFormat::UInt16);
  TVertexGroupDef group(&owner);
  EXPECT_EQ(group.IndexFormat(), TIndexFormat::UInt16);
  group.AddIndices(flat, 4, 1, 0);
  EXPECT_EQ(group.IndexSource()->GetIndex(0), 0x12u);

  TVertexBuffer source({TVertexFormat::Vertex}, 2);
  source.SetVertex(1, {7, 8, 9});
  mesh.SetVertices(&source);
  // Changing the source afterwards shows that the pointer overload copied it. The rvalue overload
  // further down takes the storage itself.
  source.SetVertex(1, {0, 0, 0});
  EXPECT_EQ(mesh.VertexSource()->GetVertex(1), TPoint3D(7, 8, 9));
  EXPECT_EQ(mesh.VertexSource()->Format(), TVertexFormats{TVertexFormat::Vertex});
  EXPECT_EQ(mesh.VertexFormat(), TCustomMeshDef::DefaultVertexFormat) << "the format keeps its value";
  // Null gives an empty buffer rather than none, in the mesh's own VertexFormat instead of the
  // format of the buffer it replaces.
  mesh.SetVertices(nullptr);
  EXPECT_EQ(mesh.VertexSource()->Format(), TCustomMeshDef::DefaultVertexFormat);
  EXPECT_EQ(mesh.VertexSource()->Length(), 0);

  // A reader hands its buffers over: the mesh keeps the very storage, in the buffer's format.
  TVertexBuffer built({TVertexFormat::Vertex, TVertexFormat::Normal}, 5000);
  built.SetVertex(4999, {4, 5, 6});
  const uint8_t* storage = built.Buffer();
  mesh.SetVertices(std::move(built));
  EXPECT_EQ(mesh.VertexSource()->Buffer(), storage);
  EXPECT_EQ(mesh.VertexSource()->GetVertex(4999), TPoint3D(4, 5, 6));
  EXPECT_EQ(mesh.VertexSource()->Format(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}));
  EXPECT_EQ(built.Length(), 0);
  TIndexBuffer triangleIndices(9000, TIndexFormat::UInt16);
  triangleIndices.SetIndex(8999, 4999);
  const uint8_t* indexStorage = triangleIndices.Buffer();
  mesh.SetIndices(std::move(triangleIndices));
  EXPECT_EQ(mesh.IndexSource()->Buffer(), indexStorage);
  EXPECT_EQ(mesh.IndexSource()->GetIndex(8999), 4999u);
  EXPECT_EQ(mesh.IndexSource()->Format(), TIndexFormat::UInt16);

  TVertexIndexMap map;
  map.AddIndex(3, 4);
  mesh.AddVertexIndexMap(&map);
  // The mesh copied the map, so the second value for key 3 does not reach it.
  map.AddIndex(3, 5);
  EXPECT_EQ(mesh.VertexIndexMap()->Values(3).ToVector(), std::vector<uint32_t>{4});
}

// ---- static meshes and their GPU buffer objects -------------------------------------------------

TEST_F(MeshStatic, CreationIsQueuedAndReadsTheBuffers)
{
  TMeshDef noIndices;
  SetGeometry(noIndices, {{0, 0, 0}}, {});
  // Without indices the request is ignored: the mesh stays non-static and nothing is queued.
  noIndices.SetIsStatic(true);
  EXPECT_FALSE(noIndices.IsStatic());
  EXPECT_EQ(TThread::QueueCount(), 0);

  auto mesh = Triangle();
  mesh->SetIsStatic(true);
  EXPECT_TRUE(mesh->IsStatic());
  EXPECT_EQ(mesh->BufferObject(), nullptr) << "never made on the spot";
  EXPECT_EQ(TThread::QueueCount(), 1);
  Drain();
  ASSERT_NE(mesh->BufferObject(), nullptr);
  EXPECT_EQ(Log.Created, 1);
  // A buffer object the mesh made for itself names itself as its static buffer.
  EXPECT_EQ(mesh->BufferObject()->StaticBuffer(), mesh->BufferObject());
  EXPECT_EQ(mesh->BufferObject()->PrimitiveKind(), TPrimitivesKind::Triangles);
  ASSERT_EQ(Log.Pushes.size(), 2u);
  // The vertices go first as one block, then the indices: three of 4 bytes each, 12 in all.
  EXPECT_EQ(Log.Pushes[0], std::make_pair(TMeshBufferComponent::All, mesh->VertexSource()->Size()));
  EXPECT_EQ(Log.Pushes[1], std::make_pair(TMeshBufferComponent::Indices, int64_t(12)));

  mesh->SetIsStatic(true);
  EXPECT_EQ(TThread::QueueCount(), 0) << "already static with an object";

  // False pushes both blocks at once, raising the count from 2 to 4. True only queues the push, so
  // the count reaches 6 after the drain.
  mesh->RefreshMeshBuffer(false);
  EXPECT_EQ(Log.Pushes.size(), 4u);
  mesh->RefreshMeshBuffer(true);
  EXPECT_EQ(Log.Pushes.size(), 4u);
  Drain();
  EXPECT_EQ(Log.Pushes.size(), 6u);

  // Lines differs from the fake's initial kind, so finding it on the new object proves that the
  // mesh carried the kind over from the one it freed.
  mesh->BufferObject()->SetPrimitiveKind(TPrimitivesKind::Lines);
  mesh->UpdateMeshBuffer();
  EXPECT_EQ(Log.Destroyed, 1) << "freed at once";
  Drain();
  ASSERT_NE(mesh->BufferObject(), nullptr);
  EXPECT_EQ(mesh->BufferObject()->PrimitiveKind(), TPrimitivesKind::Lines);

  mesh->SetIsStatic(false);
  EXPECT_EQ(mesh->BufferObject(), nullptr);
  EXPECT_EQ(Log.Destroyed, 2);
  EXPECT_FALSE(mesh->IsStatic());
}

TEST_F(MeshStatic, AJobNeverTouchesAMeshDestroyedBeforeItRan)
{
  auto mesh = Triangle();
  mesh->SetIsStatic(true);
  Drain();
  mesh->RefreshMeshBuffer(true);
  // Frees the existing object at once and queues a new one, so two jobs now wait for a mesh about
  // to be destroyed. The single destruction counted below is this one.
  mesh->UpdateMeshBuffer();
  EXPECT_EQ(TThread::QueueCount(), 2);
  mesh.reset();
  Drain();
  EXPECT_EQ(Log.Created, 1) << "the queued creation found its mesh gone";
  EXPECT_EQ(Log.Destroyed, 1);
  EXPECT_EQ(Log.Pushes.size(), 2u) << "the queued refresh pushed nothing";
}

TEST_F(MeshStatic, SubMeshesFollowAndLinkedMeshesBorrow)
{
  auto root = Triangle();
  auto* sub = static_cast<TMeshDef*>(root->AddMesh(Triangle()));
  // The sub-mesh gets its own object because the static state passes down the tree.
  root->SetIsStatic(true);
  EXPECT_TRUE(sub->IsStatic());
  Drain();
  ASSERT_NE(sub->BufferObject(), nullptr);

  {
    TMeshDef user;
    // The user borrows the root's sources by pointer instead of copying them, and its buffer
    // object is assigned the root's without waiting for the queue.
    user.LinkMeshBuffer(root->BufferObject(), root->VertexSource(), root->IndexSource());
    EXPECT_TRUE(user.IsStatic());
    EXPECT_TRUE(user.BuffersLinked());
    EXPECT_EQ(user.VertexSource(), root->VertexSource());
    EXPECT_EQ(Log.Assigned, 1);
    // Dropping the static state detaches the shared buffers before freeing the object.
    user.SetIsStatic(false);
    EXPECT_EQ(Log.Cleared, 1);
    // A mesh without indices cannot become static, so the borrowed sources must have survived the
    // switch-off above. Only UnlinkMeshBuffer lets go of them.
    user.SetIsStatic(true);
    Drain();
    ASSERT_NE(user.BufferObject(), nullptr);
    user.UnlinkMeshBuffer();
    EXPECT_EQ(user.VertexSource(), nullptr);
    user.LinkMeshBuffer(root->BufferObject(), root->VertexSource(), root->IndexSource());
  }
  // The user is linked again when its scope ends. After the first detachment, the unlink, relink
  // and destruction add two more.
  EXPECT_EQ(Log.Cleared, 3);
  // The lending mesh keeps its buffers.
  EXPECT_EQ(root->VertexSource()->Length(), 3);
  EXPECT_EQ(root->VertexSource()->GetVertex(1), TPoint3D(1, 0, 0));

  SetMeshBufferObjectFactory({});
  auto plain = Triangle();
  plain->SetIsStatic(true);
  Drain();
  EXPECT_TRUE(plain->IsStatic());
  EXPECT_EQ(plain->BufferObject(), nullptr) << "no rendering layer: CPU data only";
}

// ---- polygons and baking ------------------------------------------------------------------------

TEST(MeshDefGeometry, AddPolygonBuildsAFanOrSplitsAConcavePolygonAlongItsOutline)
{
  TMeshDef mesh;
  const std::vector<TPointF> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The fan starts at corner 0, giving the triangles 0,1,2 and 0,2,3. Corners are not shared, so
  // the square takes six vertices, with z = 0 for the 2D points.
  mesh.AddPolygon(square);
  EXPECT_EQ(Positions(mesh), (std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  ASSERT_EQ(mesh.IndexSource()->Length(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(mesh.IndexSource()->GetIndex(i), uint32_t(i));
  // A concave polygon: split along its outline, each triangle turning as the polygon does.
  TMeshDef concave;
  concave.AddPolygon(concavetest::L);
  concavetest::ExpectSplitAlongOutline(Positions(concave), concavetest::L, false);
  const std::vector<TPoint3D> triangle = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
  // A further polygon is appended rather than replacing the first: six vertices plus three make
  // nine, and the new indices start at 6.
  mesh.AddPolygon(triangle);
  ASSERT_EQ(mesh.VertexSource()->Length(), 9);
  EXPECT_EQ(mesh.IndexSource()->GetIndex(8), 8u);
  EXPECT_EQ(mesh.VertexSource()->GetNormal(8), TPoint3D()) << "only positions are written";

  TMeshDef untouched;
  try {
    // The length is checked before anything is created, so a rejected polygon leaves the mesh
    // without buffers.
    untouched.AddPolygon(std::vector<TPointF>{{0, 0}, {1, 0}});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "invalid polygon length - at least 3 vertices needed");
  }
  EXPECT_EQ(untouched.VertexSource(), nullptr);
  EXPECT_EQ(untouched.IndexSource(), nullptr);
}

TEST(MeshDefGeometry, BakingAndPivot)
{
  const TMatrix3D move = TMatrix3D::CreateTranslation({1, 2, 3});
  TMeshDef mesh;
  mesh.Transform = TMatrix3D();  // all zero counts as the identity
  // The mesh has no vertices, and the matrix ends up in Transform. Multiplying by the zero matrix
  // as it stands would have given zero instead of move.
  mesh.ApplyTransformationMatrixToVertices(move, false);
  EXPECT_EQ(mesh.Transform, move);

  TMeshDef baked;
  SetGeometry(baked, {{1, 0, 0}}, {});
  baked.Transform = TMatrix3D();
  baked.VertexSource()->SetNormal(0, {0, 0, 1});
  TMeshDef* child = baked.AddMesh(std::make_unique<TMeshDef>(&baked));
  SetGeometry(*child, {{0, 0, 0}}, {});
  child->Transform = TMatrix3D::CreateScaling({2, 2, 2});
  // With vertices present and true passed, the matrices go into the vertices and Transform returns
  // to identity, for the sub-mesh as well. Otherwise the movement would apply twice.
  baked.ApplyTransformationMatrixToVertices(move, true);
  EXPECT_TRUE(baked.Transform.IsIdentity());
  EXPECT_TRUE(child->Transform.IsIdentity());
  ExpectPoint(baked.VertexSource()->GetVertex(0), {2, 2, 3});
  // Directions take the full matrix, translation included, then are normalised.
  ExpectPoint(baked.VertexSource()->GetNormal(0), TPoint3D(1, 2, 4).Normalize());
  // the child bakes its own scaling, then the move
  ExpectPoint(child->VertexSource()->GetVertex(0), {1, 2, 3});

  TMeshDef pivot;
  SetGeometry(pivot, {{2, 2, 2}, {4, 4, 4}, {3, 2, 4}}, {});
  // The pivot is the middle of the bounding box, not the average of the vertices. The box runs
  // from 2 to 4 on each axis, so 3 is subtracted and (3,2,4) becomes (0,-1,1).
  pivot.MoveVerticesToPivot();
  EXPECT_EQ(Positions(pivot), (std::vector<TPoint3D>{{-1, -1, -1}, {1, 1, 1}, {0, -1, 1}}));
}

TEST(MeshDefGeometry, ApplyToMeshDefExchangesAxesOfTheCopy)
{
  TMeshDef source;
  SetGeometry(source, {{1, 2, 3}}, {0, 0, 0});
  TMeshDef target;
  // The index map and the hierarchy describe the target's old geometry, so both must be gone once
  // ApplyToMeshDef has replaced it.
  target.VertexIndexMap()->AddIndex(1, 1);
  SetGeometry(target, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  target.AcquireBVH();
  source.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ});
  EXPECT_EQ(target.VertexSource()->GetVertex(0), TPoint3D(1, 3, 2));
  EXPECT_EQ(source.VertexSource()->GetVertex(0), TPoint3D(1, 2, 3));
  EXPECT_EQ(target.VertexIndexMap()->Count(), 0u);
  EXPECT_EQ(target.BVH(), nullptr);
  // The exchanges run in a fixed order, YZ and then YX: (1,2,3) becomes (1,3,2) and then (3,1,2).
  // The other order would give (2,3,1).
  source.ApplyToMeshDef(&target, {TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeYX});
  EXPECT_EQ(target.VertexSource()->GetVertex(0), TPoint3D(3, 1, 2));
}

// ---- texture coordinates, normals, tangents -----------------------------------------------------

TEST(MeshDefGeometry, PlanarTextureCoordinates)
{
  TMeshDef mesh;
  SetGeometry(mesh, {{0, 0, 0}, {2, 1, 0}, {1, 0.5f, 7}}, {});
  // Each coordinate is the vertex's place within the x and y extents of the mesh, and z is
  // ignored: (1, 0.5, 7) in a 2 by 1 area gives (0.5, 0.5).
  mesh.CalcTextureCoordinates();
  EXPECT_EQ(mesh.VertexSource()->GetTexCoord(0, 1), TPointF(1, 1));
  EXPECT_EQ(mesh.VertexSource()->GetTexCoord(0, 2), TPointF(0.5f, 0.5f));

  // A flat axis gives 0, not 0/0.
  TMeshDef flat;
  SetGeometry(flat, {{0, 3, 0}, {2, 3, 0}}, {});
  flat.CalcTextureCoordinates();
  EXPECT_EQ(flat.VertexSource()->GetTexCoord(0, 1), TPointF(1, 0));

  TMeshDef bare;
  // This format has no texture coordinate channel, so the calculation must pass over the mesh
  // without writing.
  bare.CreateVertexSource({TVertexFormat::Vertex});
  bare.VertexSource()->SetLength(1);
  EXPECT_NO_THROW(bare.CalcTextureCoordinates());
}

TEST(MeshDefGeometry, FaceNormals)
{
  TMeshDef mesh;
  SetGeometry(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // False fills only the list of face normals; true also writes them to the vertices. This
  // winding, counter-clockwise in x and y, gives a normal along -z.
  mesh.CalcFaceNormals(false);
  ASSERT_EQ(mesh.FaceNormals().size(), 1u);
  ExpectPoint(mesh.FaceNormals()[0], {0, 0, -1});
  EXPECT_EQ(mesh.VertexSource()->GetNormal(1), TPoint3D());
  mesh.CalcFaceNormals(true);
  ExpectPoint(mesh.VertexSource()->GetNormal(1), {0, 0, -1});
  // Index 7 lies beyond the three vertices and must raise an exception instead of reading past the
  // buffer.
  mesh.AddIndices(std::vector<uint32_t>{0, 1, 7}, 0, 3, 0);
  EXPECT_THROW(mesh.CalcFaceNormals(true), EArgumentOutOfRangeException);
}

TEST(MeshDefGeometry, SmoothNormalsFastestAndSlowest)
{
  // Two triangles sharing the edge 1-2, folded along it.
  TMeshDef fold;
  SetGeometry(fold, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {0, 1, 2, 1, 3, 2});
  TMeshDef* sub = fold.AddMesh(std::make_unique<TMeshDef>(&fold));
  SetGeometry(*sub, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  // The fastest method sums the normals of the faces that use a vertex index. Vertices 0 and 3
  // belong to one face each, while vertex 1 lies on the fold and gets both.
  fold.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
  const TPoint3D n0 = fold.FaceNormals()[0], n1 = fold.FaceNormals()[1];
  ExpectPoint(fold.VertexSource()->GetNormal(0), n0);
  ExpectPoint(fold.VertexSource()->GetNormal(3), n1);
  ExpectPoint(fold.VertexSource()->GetNormal(1), (n0 + n1).Normalize());
  // sub-meshes are smoothed too
  ExpectPoint(sub->VertexSource()->GetNormal(0), {0, 0, -1});

  // Vertex 0 is shared by two coplanar triangles and one perpendicular one: the two coplanar ones
  // count as one direction.
  TMeshDef corner;
  SetGeometry(corner, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}},
              {0, 1, 2, 0, 2, 3, 0, 4, 1});
  for (float epsilon : {0.001f, 0.0f}) {
    corner.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, epsilon);
    const TPoint3D flat = corner.FaceNormals()[0], side = corner.FaceNormals()[2];
    ExpectPoint(corner.VertexSource()->GetNormal(0), (flat + side).Normalize());
  }
  // The fastest method does not merge equal directions, so the flat side counts twice. The normal
  // at vertex 0 leans towards it: (0,-1,-2) normalised, against (0,-1,-1) with the slowest method.
  corner.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f);
  const TPoint3D flat = corner.FaceNormals()[0], side = corner.FaceNormals()[2];
  ExpectPoint(corner.VertexSource()->GetNormal(0), (flat + flat + side).Normalize());
}

TEST(MeshDefGeometry, SmoothNormalsDefaultMatchesTheAllPairsSum)
{
  // Random triangles on a coarse lattice, so that many corners coincide or lie close.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(0, 4);
  std::vector<TPoint3D> positions;
  std::vector<uint32_t> indices;
  for (int i = 0; i < 240; ++i) {
    // Every seventh corner is shifted by 0.0004, so it joins its lattice point at an epsilon of
    // 0.001 but not at 0. An epsilon of 0.6 also reaches neighbours 0.5 away in x.
    positions.emplace_back(coord(rng) * 0.5f + (i % 7 == 0 ? 0.0004f : 0.0f), float(coord(rng)), float(coord(rng)));
    // Each corner has its own index, so faces can meet in the default method only through their
    // positions, not through shared indices.
    indices.push_back(uint32_t(i));
  }
  TMeshDef mesh;
  SetGeometry(mesh, positions, indices);
  for (float epsilon : {0.001f, 0.0f, 0.6f}) {
    mesh.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmDefault, epsilon);
    const auto& faces = mesh.FaceNormals();
    for (size_t l = 0; l < positions.size(); ++l) {
      TPoint3D sum;
      // The reference sum visits corners, not faces, so a face with two corners within reach is
      // added twice. Corner c belongs to face c / 3.
      for (size_t c = 0; c < indices.size(); ++c) {
        const TPoint3D& q = positions[indices[c]];
        const double dx = double(q.X) - positions[l].X, dy = double(q.Y) - positions[l].Y,
                     dz = double(q.Z) - positions[l].Z;
        // The distance is computed in double and rounded to float before the comparison. The
        // boundary is included, so coinciding corners still join when epsilon is 0.
        if (float(std::sqrt(dx * dx + dy * dy + dz * dz)) <= epsilon)
          sum = sum + faces[c / 3];
      }
      ASSERT_EQ(mesh.VertexSource()->GetNormal(int32_t(l)), sum.Normalize()) << "vertex " << l << " eps " << epsilon;
    }
  }
}

TEST(MeshDefGeometry, TangentFrames)
{
  TMeshDef mesh;
  SetGeometry(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2});
  TVertexBuffer& vb = *mesh.VertexSource();
  // Texture coordinates along one line span no area: r falls back to 1.
  vb.SetTexCoord(0, 1, {1, 1});
  // The coordinates (0,0), (1,1) and (2,2) give a determinant of 1*2 - 2*1 = 0. With r = 1 the
  // tangent is 2*(1,0,0) - 1*(0,1,0) = (2,-1,0).
  vb.SetTexCoord(0, 2, {2, 2});
  // No triangle uses vertex 3, so a marker value shows whether the calculation writes to it.
  vb.SetTangent(3, {7, 7, 7});
  mesh.CalcTangentBinormals();
  const TPoint3D tangent = TPoint3D(2, -1, 0).Normalize();
  ExpectPoint(vb.GetTangent(0), tangent);
  ExpectPoint(vb.GetTangent(2), tangent);
  ExpectPoint(vb.GetBiNormal(0), TPoint3D(0, 0, -1).CrossProduct(TPoint3D(2, -1, 0)).Normalize());
  EXPECT_EQ(vb.GetTangent(3), TPoint3D(7, 7, 7)) << "past the triangles: left as it was";

  // Now the coordinates follow the x and y edges, the determinant is 1 and the tangent is the x
  // axis itself.
  vb.SetTexCoord(0, 1, {1, 0});
  vb.SetTexCoord(0, 2, {0, 1});
  mesh.CalcTangentBinormals();
  ExpectPoint(vb.GetTangent(1), {1, 0, 0});
}

// ---- exchange with the platform mesh data -------------------------------------------------------

TEST(MeshDefGeometry, ApplyToAndFromMeshData)
{
  TMeshDef mesh;
  // The winding is reversed compared with the face normal test, so the flat normal points along
  // +z.
  SetGeometry(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 2, 1});
  mesh.VertexSource()->SetTexCoord(0, 1, {1, 0});
  mesh.VertexSource()->SetTexCoord(0, 2, {0, 1});
  // The data starts with positions alone and must take over the mesh's format, or there would be
  // no room for the normals and tangents filled in on the way.
  TMeshData data({TVertexFormat::Vertex});
  mesh.ApplyToMeshData(&data);
  EXPECT_EQ(data.VertexBuffer().Format(), mesh.VertexSource()->Format());
  ASSERT_EQ(data.IndexBuffer().Length(), 3);
  // flat normals for data without normals
  ExpectPoint(data.VertexBuffer().GetNormal(0), {0, 0, 1});
  ExpectPoint(data.VertexBuffer().GetTangent(0), {1, 0, 0});
  EXPECT_EQ(mesh.VertexSource()->GetNormal(0), TPoint3D()) << "the mesh itself is not changed";

  TMeshDef* group = mesh.AddMesh(std::make_unique<TVertexGroupDef>(&mesh));
  group->AddIndices(std::vector<uint32_t>{1, 0, 2}, 0, 3, 0);
  // A group replaces only the indices, since its vertices are those its owner has already put into
  // the data.
  group->ApplyToMeshData(&data);
  EXPECT_EQ(data.VertexBuffer().Length(), 3) << "the data keeps its vertices";
  EXPECT_EQ(data.IndexBuffer().GetIndex(0), 1u);

  TMeshDef copy;
  copy.ApplyFromMeshData(&data);
  EXPECT_EQ(copy.VertexSource()->Length(), 3);
  EXPECT_EQ(copy.IndexSource()->GetIndex(0), 1u);
  // A null target is accepted and the call returns without an exception.
  mesh.ApplyToMeshData(nullptr);
}

// ---- picking ------------------------------------------------------------------------------------

TEST(MeshDefPicking, NearestOfTwoWithAndWithoutHierarchy)
{
  TMeshDef empty;
  // The results start at 9 so that a miss is seen to reset both to zero.
  TPoint3D hit(9, 9, 9), normal(9, 9, 9);
  EXPECT_FALSE(empty.RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  EXPECT_EQ(hit, TPoint3D());
  EXPECT_EQ(normal, TPoint3D());

  // Two layers facing -z (the face normal of this winding); rays come from below.
  TMeshDef mesh;
  SetGeometry(mesh, {{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}, {-1, -1, 2}, {1, -1, 2}, {0, 1, 2}}, {0, 1, 2, 3, 4, 5});
  const TMatrix3D place = TMatrix3D::CreateTranslation({0, 0, 10});
  // The plain search runs first. The hierarchy acquired in the second round stays in place for the
  // checks after the loop.
  for (bool hierarchy : {false, true}) {
    if (hierarchy)
      mesh.AcquireBVH();
    // The layers at z = 1 and 2 are placed at 11 and 12. A ray from below meets both, and the
    // nearer one must win.
    ASSERT_TRUE(mesh.RayCastIntersect({0, 0, -30}, {0, 0, 1}, place, hit, normal)) << hierarchy;
    ExpectPoint(hit, {0, 0, 11});
    EXPECT_NEAR(std::fabs(normal.Z), 1.0f, 1e-5f);
    EXPECT_FALSE(mesh.RayCastIntersect({5, 5, -30}, {0, 0, 1}, place, hit, normal)) << hierarchy;
  }
  // The hierarchy sees the vertices it was built from until it is rebuilt.
  for (int i = 0; i < 3; ++i)
    mesh.VertexSource()->SetVertex(i, mesh.VertexSource()->GetVertex(i) - TPoint3D(0, 0, 1));
  // The near layer now lies at 0, or 10 once placed, but the old hierarchy still reports 11.
  // UpdateBVH is needed after vertices change.
  ASSERT_TRUE(mesh.RayCastIntersect({0, 0, -30}, {0, 0, 1}, place, hit, normal));
  ExpectPoint(hit, {0, 0, 11});
  mesh.UpdateBVH();
  ASSERT_TRUE(mesh.RayCastIntersect({0, 0, -30}, {0, 0, 1}, place, hit, normal));
  ExpectPoint(hit, {0, 0, 10});
  mesh.ReleaseBVH();
  EXPECT_EQ(mesh.BVH(), nullptr);
  // Without a hierarchy the vertices are read directly, but the quick box test comes first, so the
  // cached box is refreshed to include the moved layer.
  mesh.BoundingBoxChanged();
  ASSERT_TRUE(mesh.RayCastIntersect({0, 0, -30}, {0, 0, 1}, place, hit, normal));
  ExpectPoint(hit, {0, 0, 10});
}

// A mesh placed by its transformation (a sub-mesh of a file's node tree) is picked where the scene
// draws it: the matrix handed in holds the transformation, and the quick test against the box
// (which holds the vertices moved by it) does not turn the ray away.
TEST(MeshDefPicking, AMeshMovedAndTurnedByItsTransformationIsHitWhereItIsDrawn)
{
  TMeshDef mesh;
  SetGeometry(mesh, {{-1, -1, 1}, {1, -1, 1}, {0, 1, 1}}, {0, 1, 2});
  // Turned a quarter about Y, then moved 20 along X: the triangle stands in the plane x = 21.
  mesh.Transform = TMatrix3D::CreateRotationY(float(M_PI / 2)) * TMatrix3D::CreateTranslation({20, 0, 0});
  // The transformation is part of the box, so the box is marked as changed once Transform is set.
  mesh.BoundingBoxChanged();
  TPoint3D hit, normal;
  // The ray that meets the stored triangle from below (along +Z), as the scene places it.
  const TPoint3D drawn = TPoint3D(0, 0, 1) * mesh.Transform;
  // The difference of two transformed points gives the direction, because the translation cancels
  // out. Transforming (0,0,1) alone would leave the 20 in it.
  const TPoint3D along = TPoint3D(0, 0, 1) * mesh.Transform - TPoint3D(0, 0, 0) * mesh.Transform;
  EXPECT_NEAR(std::fabs(along.X), 1.0f, 1e-5f);
  ASSERT_TRUE(mesh.RayCastIntersect(drawn - along * 30, along, mesh.Transform, hit, normal));
  ExpectPoint(hit, drawn);
  // Where the vertices lie before the transformation nothing is drawn.
  EXPECT_FALSE(mesh.RayCastIntersect({0, 0, -30}, {0, 0, 1}, mesh.Transform, hit, normal));
}

TEST(MeshDefPicking, HierarchyAgreesWithBruteForce)
{
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<TPoint3D> positions;
  std::vector<uint32_t> indices;
  for (int t = 0; t < 300; ++t) {
    // The triangles stay small, within 0.2 of their centre on each axis, so many rays miss and
    // both outcomes are compared.
    const TPoint3D centre(unit(rng), unit(rng), unit(rng));
    for (int c = 0; c < 3; ++c) {
      positions.push_back(centre + TPoint3D(unit(rng), unit(rng), unit(rng)) * 0.2f);
      indices.push_back(uint32_t(positions.size() - 1));
    }
  }
  TMeshDef brute, fast;
  SetGeometry(brute, positions, indices);
  SetGeometry(fast, positions, indices);
  fast.AcquireBVH();
  for (int r = 0; r < 500; ++r) {
    // The start lies 4 from the origin. No corner is further out than 1.2 on an axis, about 2.1 in
    // all, so these rays begin outside the geometry.
    TPoint3D origin = TPoint3D(unit(rng), unit(rng), unit(rng)).Normalize() * 4;
    TPoint3D target(unit(rng) * 0.8f, unit(rng) * 0.8f, unit(rng) * 0.8f);
    // Every fifth ray comes onto the middle of a triangle from its front (triangles are tested with
    // their corners reversed): it hits whatever the rounding, so the comparison always covers hits.
    const bool sure = r % 5 == 0;
    if (sure) {
      // Rays 0, 5, 10 and so on aim at triangles 0, 1, 2, and t is the position of the triangle's
      // first corner.
      size_t t = size_t(r / 5) * 3;
      const auto thin = [&](size_t i) {  // nearly a line: its middle is no sure hit
        const TPoint3D a = positions[i], b = positions[i + 1], c = positions[i + 2];
        const float longest = std::max({(b - a).Length(), (c - b).Length(), (a - c).Length()});
        // The cross product is twice the area. Below a thousandth of the longest side squared, the
        // triangle counts as a sliver and the next one is tried.
        return (b - a).CrossProduct(c - a).Length() < 1e-3f * longest * longest;
      };
      while (thin(t))
        t += 3;
      const TTriangle triangle = TTriangle::Create(positions[t + 2], positions[t + 1], positions[t]);
      target = triangle.Center();
      // Starting 4 along the plane's normal puts the ray in front of the triangle, heading
      // straight at its centre.
      origin = target + triangle.ToPlane().Normal * 4;
    }
    TPoint3D h1, n1, h2, n2;
    const bool b1 = brute.RayCastIntersect(origin, target - origin, TMatrix3D::Identity(), h1, n1);
    const bool b2 = fast.RayCastIntersect(origin, target - origin, TMatrix3D::Identity(), h2, n2);
    // Both searches must agree on whether there is a hit before the points are compared, since a
    // miss leaves no point worth comparing.
    ASSERT_EQ(b1, b2) << "ray " << r;
    if (sure) {
      ASSERT_TRUE(b1) << "ray " << r;
    }
    if (b1) {
      // The two searches may round differently, so this tolerance is ten times the usual one.
      ExpectPoint(h2, h1, 1e-4f);
      ExpectPoint(n2, n1, 1e-4f);
    }
  }
}
