// Deep copies of scene objects: every duplicable class survives its source being freed (run
// under AddressSanitizer), references inside the copied subtree point into the copy while those
// outside keep their target, events bound to the source are bound to the copy, and copies get
// names of their own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/materials/Quelmar.Material.Grid.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/scene/Quelmar.Camera.h"
#include "lib/scene/Quelmar.Cube.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Plane.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

namespace {

using qvtest::MessageOf;

using TMeshRenderHandler = TBoundHandler<TQuelmarMesh, &TQuelmarMesh::RenderWireframeAndNormals>;

// A mesh that owns a definition of its own, the geometry in the definition and its mesh data.
TVertexBuffer TriangleVertices()
{
  TVertexBuffer vertices(TMeshData::DefaultVertexFormat, 3);
  const TPoint3D corners[3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 1}};
  for (int i = 0; i < 3; ++i)
    vertices.SetVertex(i, corners[i]);
  return vertices;
}

TIndexBuffer TriangleIndices()
{
  TIndexBuffer indices(3);
  for (int i = 0; i < 3; ++i)
    indices.SetIndex(i, static_cast<uint32_t>(i));
  return indices;
}

std::unique_ptr<TMeshDef> TriangleDef()
{
  auto def = std::make_unique<TMeshDef>(nullptr);
  def->Id = "Triangle";
  const TVertexBuffer vertices = TriangleVertices();
  const TIndexBuffer indices = TriangleIndices();
  def->SetVertices(&vertices);
  def->SetIndices(&indices);
  return def;
}

void FillTriangle(TQuelmarMesh& AMesh)
{
  const TVertexBuffer vertices = TriangleVertices();
  const TIndexBuffer indices = TriangleIndices();
  AMesh.MeshData().AssignBuffers(&vertices, &indices);
}

// One case per duplicable class: how the source is made and set up, and what the copy must show
// once the source is gone (read and used, then freed: AddressSanitizer sees any sharing).
struct TClassCase {
  const char* Name;
  std::function<TComponent*(TComponent* AOwner)> Make;
  std::function<void(TComponent* ACopy)> Check;
};

const std::vector<TClassCase>& ClassCases()
{
  static const std::vector<TClassCase> cases = {
      {"mesh",
       [](TComponent* AOwner) {
         auto* mesh = TComponent::Create<TQuelmarMesh>(AOwner);
         mesh->SetOwnedDefinition(TriangleDef());
         FillTriangle(*mesh);
         mesh->AddInstance(TMatrix3D::CreateTranslation({4, 0, 0}));
         mesh->SetWrapMode(TMeshWrapMode::Fit);
         return mesh;
       },
       [](TComponent* ACopy) {
         auto* mesh = dynamic_cast<TQuelmarMesh*>(ACopy);
         ASSERT_NE(mesh, nullptr);
         // The source's own definition went with it; the copy owns a copy of it.
         ASSERT_NE(mesh->Def(), nullptr);
         EXPECT_EQ(mesh->Def()->Id.str(), "Triangle");
         ASSERT_EQ(mesh->Coordinates().size(), 3u);
         EXPECT_EQ(mesh->Coordinates()[2], TPoint3D(0, 3, 1));
         EXPECT_EQ(mesh->InstanceCount(), 2);
         EXPECT_EQ(mesh->GetInstance(1), TMatrix3D::CreateTranslation({4, 0, 0}));
         EXPECT_EQ(mesh->WrapMode(), TMeshWrapMode::Fit);
         EXPECT_FLOAT_EQ(mesh->GetUnwrappedBoundingBox().Bottom - mesh->GetUnwrappedBoundingBox().Top, 3);
       }},
      {"cube",
       [](TComponent* AOwner) {
         auto* cube = TComponent::Create<TQuelmarCube>(AOwner);
         cube->SetSubdivisionsWidth(2);
         cube->SetSubdivisionsDepth(3);
         cube->SetWidth(4);
         cube->Position().SetPoint({1, 2, 3});
         return cube;
       },
       [](TComponent* ACopy) {
         auto* cube = dynamic_cast<TQuelmarCube*>(ACopy);
         ASSERT_NE(cube, nullptr);
         ASSERT_NE(cube->Def(), nullptr);
         EXPECT_EQ(cube->SubdivisionsWidth(), 2);
         EXPECT_EQ(cube->SubdivisionsHeight(), 1);
         EXPECT_EQ(cube->SubdivisionsDepth(), 3);
         EXPECT_EQ(cube->Width(), 4);
         EXPECT_EQ(cube->Position().Point(), TPoint3D(1, 2, 3));
         EXPECT_EQ(cube->AbsolutePosition(), TPoint3D(1, 2, 3));
         const TBoundingBox box = cube->GetBoundingBox();
         EXPECT_FLOAT_EQ(box.Right - box.Left, 4);
         cube->SetSubdivisionsHeight(2); // rebuilds the copy's own definition
       }},
      {"plane",
       [](TComponent* AOwner) {
         auto* plane = TComponent::Create<TQuelmarPlane>(AOwner);
         plane->SetSubdivisionsHeight(5);
         plane->SetHeight(2);
         return plane;
       },
       [](TComponent* ACopy) {
         auto* plane = dynamic_cast<TQuelmarPlane*>(ACopy);
         ASSERT_NE(plane, nullptr);
         ASSERT_NE(plane->Def(), nullptr);
         EXPECT_EQ(plane->SubdivisionsWidth(), 1);
         EXPECT_EQ(plane->SubdivisionsHeight(), 5);
         EXPECT_EQ(plane->Height(), 2);
         plane->SetSubdivisionsWidth(3);
       }},
      {"group",
       [](TComponent* AOwner) {
         auto* group = TComponent::Create<TQuelmarGroup>(AOwner);
         group->RotationAngle().SetPoint({0, 90, 0});
         group->SetVisible(false);
         return group;
       },
       [](TComponent* ACopy) {
         auto* group = dynamic_cast<TQuelmarGroup*>(ACopy);
         ASSERT_NE(group, nullptr);
         EXPECT_EQ(group->RotationAngle().Point(), TPoint3D(0, 90, 0));
         EXPECT_FALSE(group->Visible());
       }},
      {"light",
       [](TComponent* AOwner) {
         auto* light = TComponent::Create<TQuelmarLight>(AOwner);
         light->SetLightType(TLightType::Spot);
         light->SetIntensity(0.5f);
         light->SetAmbient(TAlphaColorF(0.25f, 0, 0, 1));
         light->SetLinearAttenuation(0.125f);
         return light;
       },
       [](TComponent* ACopy) {
         auto* light = dynamic_cast<TQuelmarLight*>(ACopy);
         ASSERT_NE(light, nullptr);
         ASSERT_NE(light->Def(), nullptr); // its own definition, never the freed source's
         EXPECT_EQ(light->LightType(), TLightType::Spot);
         EXPECT_EQ(light->Intensity(), 0.5f);
         EXPECT_EQ(light->Ambient().R, 0.25f);
         EXPECT_EQ(light->LinearAttenuation(), 0.125f);
       }},
      {"camera",
       [](TComponent* AOwner) {
         auto* camera = TComponent::Create<TQuelmarCamera>(AOwner);
         camera->SetAngleOfView(30);
         camera->SetNearPlane(0.5f);
         camera->SetFarPlane(50);
         camera->Position().SetPoint({0, 0, -10});
         return camera;
       },
       [](TComponent* ACopy) {
         auto* camera = dynamic_cast<TQuelmarCamera*>(ACopy);
         ASSERT_NE(camera, nullptr);
         ASSERT_NE(camera->Def(), nullptr);
         EXPECT_EQ(camera->AngleOfView(), 30);
         EXPECT_EQ(camera->NearPlane(), 0.5f);
         EXPECT_EQ(camera->FarPlane(), 50);
         EXPECT_EQ(camera->AbsolutePosition(), TPoint3D(0, 0, -10));
         // It looks through the scene as a camera placed there does.
         auto reference = TComponent::CreateUnowned<TQuelmarCamera>();
         reference->Position().SetPoint({0, 0, -10});
         EXPECT_EQ(camera->CameraMatrix(), reference->CameraMatrix());
       }},
      {"grid material source",
       [](TComponent* AOwner) {
         auto* grid = TComponent::Create<TQuelmarGridMaterialSource>(AOwner);
         grid->SetThickness(0.1f);
         grid->SetTiling({8, 4});
         grid->SetGridColor(0x80336699);
         grid->SetUseLighting(false);
         return grid;
       },
       [](TComponent* ACopy) {
         auto* grid = dynamic_cast<TQuelmarGridMaterialSource*>(ACopy);
         ASSERT_NE(grid, nullptr);
         EXPECT_EQ(grid->Thickness(), 0.1f);
         EXPECT_EQ(grid->Tiling(), TPointF(8, 4));
         EXPECT_EQ(grid->GridColor(), TAlphaColor(0x80336699));
         EXPECT_FALSE(grid->UseLighting()); // the default source's switches come along
         // Its own material, still drawing the grid.
         const auto& code = grid->DefaultMaterial()->FragmentShaderSource().Code;
         EXPECT_NE(std::string(code.begin(), code.end()).find("GridSurf(o_Albedo.rgb"), std::string::npos);
       }},
  };
  return cases;
}

} // namespace

TEST(QuelmarDuplicator, EveryDuplicableClassOutlivesItsFreedSource)
{
  RegisterMaterialClasses(); // the material sources' field tables
  for (const TClassCase& c : ClassCases()) {
    SCOPED_TRACE(c.Name);
    TComponent owner(nullptr);
    TComponent* source = c.Make(&owner);
    TQuelmarDuplicator duplicator;
    TComponent* copy = duplicator.Duplicate(source, &owner);
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->Owner(), &owner);
    EXPECT_EQ(copy->ClassType(), source->ClassType());
    source->Free();
    c.Check(copy);
    copy->Free();
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  UnregisterMaterialClasses();
}

TEST(QuelmarDuplicator, CopiesBesideTheirSourceGetNamesOfTheirOwn)
{
  const std::regex guidName("^(QuelmarCube|QuelmarLight|QuelmarCamera)_[0-9a-f]{32}$");
  TComponent owner(nullptr), elsewhere(nullptr);
  auto* cube = TComponent::Create<TQuelmarCube>(&owner);
  cube->SetName("Box");
  auto* light = TComponent::Create<TQuelmarLight>(&owner);
  light->SetName("Sun");
  auto* camera = TComponent::Create<TQuelmarCamera>(&owner);
  camera->SetName("Eye");
  for (TComponent* source : std::vector<TComponent*>{cube, light, camera}) {
    SCOPED_TRACE(source->Name());
    TQuelmarDuplicator duplicator;
    TComponent* beside = duplicator.Duplicate(source, &owner);
    EXPECT_TRUE(std::regex_match(beside->Name(), guidName)) << beside->Name();
    EXPECT_EQ(owner.FindComponent(source->Name()), source);
    TQuelmarDuplicator other;
    EXPECT_EQ(other.Duplicate(source, &elsewhere)->Name(), source->Name());
  }
  // An unnamed source gives an unnamed copy.
  TQuelmarDuplicator duplicator;
  EXPECT_EQ(duplicator.Duplicate(TComponent::Create<TQuelmarPlane>(&owner), &owner)->Name(), "");
}

// A group owning and parenting two meshes and a camera, the scene around it holding a cube the
// camera and a mesh refer to.
TEST(QuelmarDuplicator, ReferencesIntoTheSubtreeFollowTheCopyAndOthersKeepTheirTarget)
{
  TComponent scene(nullptr);
  auto* outside = TComponent::Create<TQuelmarCube>(&scene);
  auto* group = TComponent::Create<TQuelmarGroup>(&scene);
  group->SetName("Rig");
  group->SetQualifiedName("Rig");
  auto* first = TComponent::Create<TQuelmarMesh>(group);
  auto* camera = TComponent::Create<TQuelmarCamera>(group);
  auto* second = TComponent::Create<TQuelmarMesh>(group);
  auto* watcher = TComponent::Create<TQuelmarCamera>(group);
  for (TQuelmarControl* child : std::vector<TQuelmarControl*>{first, second})
    child->SetParent(group);
  camera->SetParent(group);
  watcher->SetParent(second); // deeper in the tree, owned by the group
  first->SetQualifiedName("First");
  second->SetQualifiedName("Second");
  // Copied before its target: resolved late, once the second mesh's copy exists.
  first->TagObject = second;
  camera->SetTarget(second);
  watcher->SetTarget(outside);
  second->TagObject = outside;

  auto* copy = dynamic_cast<TQuelmarGroup*>(group->Duplicate(&scene));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, group);
  EXPECT_EQ(copy->Parent(), nullptr); // the caller places the copy
  ASSERT_EQ(copy->ComponentCount(), 4);
  auto* firstCopy = dynamic_cast<TQuelmarMesh*>(copy->Components(0));
  auto* cameraCopy = dynamic_cast<TQuelmarCamera*>(copy->Components(1));
  auto* secondCopy = dynamic_cast<TQuelmarMesh*>(copy->Components(2));
  auto* watcherCopy = dynamic_cast<TQuelmarCamera*>(copy->Components(3));
  ASSERT_TRUE(firstCopy && cameraCopy && secondCopy && watcherCopy);
  // The tree is rebuilt among the copies.
  EXPECT_EQ(firstCopy->Parent(), copy);
  EXPECT_EQ(secondCopy->Parent(), copy);
  EXPECT_EQ(cameraCopy->Parent(), copy);
  EXPECT_EQ(watcherCopy->Parent(), secondCopy);
  EXPECT_EQ(copy->Controls().Find("First"), firstCopy);
  EXPECT_EQ(copy->Controls().Find("Second"), secondCopy);
  EXPECT_EQ(group->Controls().Find("First"), first);
  // Inside the subtree: the copies; outside: the same objects.
  EXPECT_EQ(firstCopy->TagObject, secondCopy);
  EXPECT_EQ(cameraCopy->Target(), secondCopy);
  EXPECT_EQ(watcherCopy->Target(), outside);
  EXPECT_EQ(secondCopy->TagObject, outside);
  // The source still refers to its own objects.
  EXPECT_EQ(first->TagObject, second);
  EXPECT_EQ(camera->Target(), second);

  // The copy stands alone: freeing the source leaves it whole, and its target link to the copy
  // of the second mesh drops when that goes.
  group->Free();
  EXPECT_EQ(cameraCopy->Target(), secondCopy);
  secondCopy->Free();
  EXPECT_EQ(cameraCopy->Target(), nullptr);
  EXPECT_EQ(copy->Controls().Find("Second"), nullptr);
}

TEST(QuelmarDuplicator, EventsBoundToTheSourceAreBoundToTheCopy)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  auto* copy = TQuelmarDuplicator().Duplicate(mesh, &owner);
  const auto* handler = copy->OnRender.target<TMeshRenderHandler>();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->Self, copy);
  EXPECT_EQ(mesh->OnRender.target<TMeshRenderHandler>()->Self, mesh);

  // A handler of someone else's is copied as it stands and is told which object calls it.
  std::vector<TObject*> senders;
  mesh->OnMouseDown = [&](TObject* ASender, TMouseButton, TShiftState, float, float, const TVector3D&,
                          const TVector3D&) { senders.push_back(ASender); };
  auto* second = TQuelmarDuplicator().Duplicate(mesh, &owner);
  mesh->Free();
  second->OnMouseDown(second, TMouseButton::mbLeft, {}, 0, 0, {}, {});
  EXPECT_EQ(senders, std::vector<TObject*>{second});
}

namespace {

// A component of no class the scene knows: no descriptor, no field table.
class TOutsider : public TComponent {
public:
  using TComponent::TComponent;
};

} // namespace

TEST(QuelmarDuplicator, MaterialSourcesAreSharedWhenIgnoredAndOtherwiseCopied)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  auto* material = TComponent::Create<TColorMaterialSource>(mesh);
  mesh->SetMaterialSource(material);

  auto* copy = static_cast<TQuelmarMesh*>(mesh->Duplicate(&owner));
  EXPECT_EQ(copy->MaterialSource(), material);
  EXPECT_EQ(copy->ComponentCount(), 0); // shared, not copied
  // The shared source goes with its owner, and the copy lets go of it.
  mesh->Free();
  EXPECT_EQ(copy->MaterialSource(), nullptr);

  // Not told to share them, the duplicator copies them, the mesh's link going to the copy.
  auto* another = TComponent::Create<TQuelmarMesh>(&owner);
  another->SetMaterialSource(TComponent::Create<TColorMaterialSource>(another, 0xFF123456));
  auto* full = TQuelmarDuplicator().Duplicate(another, &owner);
  ASSERT_EQ(full->ComponentCount(), 1);
  auto* paint = dynamic_cast<TColorMaterialSource*>(full->Components(0));
  ASSERT_NE(paint, nullptr);
  EXPECT_NE(paint, another->MaterialSource());
  EXPECT_EQ(paint->Color(), TAlphaColor(0xFF123456));
  EXPECT_EQ(full->MaterialSource(), paint);

  // A component of a class outside the scene is refused.
  TComponent::Create<TOutsider>(another);
  TQuelmarDuplicator duplicator;
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { duplicator.Duplicate(another, &owner); }),
            "TOutsider cannot be duplicated");
}

TEST(QuelmarDuplicator, MappingAnObjectTwiceRaises)
{
  TComponent owner(nullptr);
  auto* mesh = TComponent::Create<TQuelmarMesh>(&owner);
  TQuelmarDuplicator duplicator;
  duplicator.AddObjectMap(mesh, mesh);
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { duplicator.AddObjectMap(mesh, &owner); }), "Duplicates not allowed");
  EXPECT_EQ(duplicator.CopyOf(mesh), mesh);
}
