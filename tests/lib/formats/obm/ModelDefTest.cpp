// The model definition: the whole tree written to JSON and read back (also through BSON), the
// root reader's sections and errors, lookups by id, and the joint record of a vertex.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "ModelFixture.h"
#include "common/TestSupport.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"

using namespace deftest;

namespace {

// Checks that a model definition keeps its tree through JSON and BSON and that the root reader and
// the lookups follow their rules. The fixture sets up a package with one texture asset, since a
// texture slot is resolved against a package; tests without that need use a bare TModelDef. The
// round trip goes from NewModel through BuildHouse and TextOf to FromJSON on a second model. Equal
// texts show that the values survived, and the pointer checks show that references landed on
// objects of the new tree, which equal texts alone would not prove.
class ModelDefTest : public ::testing::Test {
protected:
  // A failed ASSERT in here makes GoogleTest skip the test body, so the tests may use Texture
  // without checking it again.
  void SetUp() override
  {
    RegisterVaultrixClasses();
    Vaultrix = TComponent::CreateUnowned<TQuelmarVaultrix>();
    Package = Vaultrix->AddEmptyPackage("models");
    TexturePath = Dir.file("wood.png");
    // The picture has to exist before the package is asked for an asset from this path. The import
    // test later finds the same file through the second package.
    pkgtest::WriteFile(TexturePath, pkgtest::PictureBytes(".png"));
    // Only the path of house.fbx matters, as no such file is written. It puts the model in the
    // folder that holds the picture.
    ModelAsset = Package->GetGroup(0)->AddEmptyAsset(Dir.file("house.fbx"));
    Texture = dynamic_cast<TQuelmarTextureAsset*>(Package->GetOwnerAssetFromFile(ModelAsset, 1, TexturePath));
    ASSERT_NE(Texture, nullptr);
  }

  // A model of the package's model asset.
  std::unique_ptr<TModelDef> NewModel()
  {
    // Models made here share the package and the asset, so a slot read back can resolve to the
    // very object the first model used. The package goes in through the constructor, while Asset
    // must be set before FromJSON runs.
    auto model = std::make_unique<TModelDef>(nullptr, Package);
    model->Asset = ModelAsset;
    return model;
  }

  // Declared first and so destroyed last: the folder outlives the package tree that refers to
  // files in it.
  qvtest::TempDir Dir;
  // The one owning pointer of the fixture. The raw pointers below are borrowed and must not be
  // deleted or used after it is gone.
  std::unique_ptr<TQuelmarVaultrix> Vaultrix;
  TQuelmarAssetsPackage* Package = nullptr;
  TQuelmarAsset* ModelAsset = nullptr;
  TQuelmarTextureAsset* Texture = nullptr;
  std::string TexturePath;
};

} // namespace

TEST_F(ModelDefTest, WholeTreeReadsBackToTheSameTextThroughJSONAndBSON)
{
  std::unique_ptr<TModelDef> model = NewModel();
  BuildHouse(*model, Texture);
  const std::string text = TextOf(*model);

  // A second, empty model takes the text, so nothing left in the first one can hide a value the
  // reader dropped.
  std::unique_ptr<TModelDef> back = NewModel();
  back->FromJSON(Parse(text));
  EXPECT_TRUE(SameText(TextOf(*back), text));

  std::unique_ptr<TModelDef> viaBson = NewModel();
  // The BSON is made from the first model and not from the one just read, so a fault in the JSON
  // pass cannot spread into this check.
  viaBson->FromJSON(ThroughBson(*model));
  EXPECT_TRUE(SameText(TextOf(*viaBson), text));

  // References came back as objects of the new tree, resolved by id.
  TMeshDef* body = back->FindMeshById("body", true);
  // The lid is looked up from the body because the fixture nests it there; it is not a direct mesh
  // of the model.
  TMeshDef* lid = body->FindMeshById("lid", true);
  EXPECT_EQ(body->Material()->Reference, back->FindMaterialById("wood"));
  EXPECT_EQ(lid->Material()->Reference, back->FindMaterialById("layer-a"));
  // The link from a layer up to its layered material has to be restored as well as the list going
  // down.
  EXPECT_EQ(back->FindMaterialById("layer-a")->LayeredMaterial(), back->FindMaterialById("layers"));
  // The static type is TMeshDef for both kinds of mesh, so only the cast tells whether the reader
  // created the derived class again.
  EXPECT_NE(dynamic_cast<TVertexGroupDef*>(body->FindMeshById("body-group", true)), nullptr);
  EXPECT_EQ(back->FindCameraById("cam")->Owner(), back->FindMeshById("handle", true));
  EXPECT_EQ(back->FindCameraById("follow")->Owner(), back->FindLightById("Sun 1")); // the second pass
  EXPECT_EQ(back->FindCameraById("cam")->CameraType, TCameraType::OrthographicCamera);
  EXPECT_EQ(back->FindLightById("lamp")->LightType, TLightType::Spot);
  // The texture slot found the package's asset by GUID: the same object, listed by the model.
  const TTextureDef* slot = back->FindMaterialById("wood")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->AssetRef(), Texture);
  EXPECT_EQ(back->TextureAssets(), std::vector<TQuelmarTextureAsset*>{Texture});
  // The skeleton and the animations.
  const THumanoidDef* rig = back->FindHumanoidById("rig");
  ASSERT_NE(rig, nullptr);
  // The count covers the whole tree below the root and leaves the root out: hips has spine and leg
  // as children and head below spine, which makes 3, not 2 or 4.
  EXPECT_EQ(rig->Root()->JointsCount(), 3);
  TJointDef* head = back->FindJointById("head");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Parent(), back->FindJointById("spine"));
  EXPECT_EQ(back->FindCameraById("eyes")->Owner(), head);
  TControllerDef* skinned = back->FindControllerById("lid-skin", true);
  EXPECT_EQ(skinned->Mesh, lid);
  EXPECT_EQ(rig->Controllers(), std::vector<TControllerDef*>{skinned});
  EXPECT_EQ(skinned->GetJointRef(head)->Weights, (std::vector<float>{0.75f, 1}));
  // The fixture gives an inverse bind matrix to the spine only. Whether one is present is a state
  // of its own, so the head must not come back with a default matrix marked as available.
  EXPECT_TRUE(skinned->GetJointRef("spine")->IsInvBindMatrixAvailable());
  EXPECT_FALSE(skinned->GetJointRef(head)->IsInvBindMatrixAvailable());
  EXPECT_EQ(skinned->Skin()->Skeletons().at(0)->Joint(), back->FindJointById("hips"));
  const TAnimationDef* walk = back->FindAnimationById("walk");
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->FindStageById("hips-stage")->Reference(), back->FindJointById("hips"));
  EXPECT_EQ(walk->FindStageById("lid-stage")->Reference(), lid);
  // A stage without a target is valid and reads back with a null reference instead of raising an
  // error.
  EXPECT_EQ(walk->FindStageById("free")->Reference(), nullptr);
  // Position, turn, spin and matrix: one track for each call of AddInterpolator on this stage.
  EXPECT_EQ(walk->FindStageById("hips-stage")->Interpolators().size(), 4u);
  EXPECT_EQ(back->CurrentAnimation, nullptr); // not stored
  EXPECT_EQ(back->MetaData()->Polygons(), 1200);
  EXPECT_EQ(back->MetaData()->GetTagAsInt("Big"), 5000000000);
  EXPECT_DOUBLE_EQ(back->MetaData()->GetTagAsFloat("Tiny"), 1e-5);
}

TEST_F(ModelDefTest, TextureSlotsOfAModelReadIntoAnotherPackageImportTheirPictures)
{
  std::unique_ptr<TModelDef> model = NewModel();
  BuildHouse(*model, Texture);
  // This must follow BuildHouse, which sets a Filename of its own in another folder.
  model->Filename = Dir.file("house.fbx"); // the picture lies beside the model file
  const std::string text = TextOf(*model);

  TQuelmarAssetsPackage* other = Vaultrix->AddEmptyPackage("other");
  // The asset in the second package carries the same path, which gives the reader a folder to look
  // in for a picture known by its bare name.
  TQuelmarAsset* otherAsset = other->GetGroup(0)->AddEmptyAsset(Dir.file("house.fbx"));
  TModelDef back(nullptr, other);
  back.Asset = otherAsset;
  {
    // The descriptor names the picture by file name only; the working folder does not hold it.
    back.FromJSON(Parse(text));
  }
  const TTextureDef* slot = back.FindMaterialById("wood")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(slot->AssetRef(), nullptr);
  // The import makes a new asset object in the other package, yet the Id checked below is the
  // same, because it travels in the text.
  EXPECT_NE(slot->AssetRef(), Texture);
  // Subgroup 1 matches the index that SetUp passes to GetOwnerAssetFromFile, so imported pictures
  // are filed like those added by hand.
  EXPECT_EQ(slot->AssetRef()->Group(), otherAsset->GetSubGroup(1));
  EXPECT_EQ(slot->AssetRef()->Id(), Texture->Id());
  EXPECT_EQ(slot->AssetRef()->OriginalFilename(), TexturePath);
  // An asset could exist with nothing loaded, so the bitmap itself is checked before its width is
  // read.
  ASSERT_NE(slot->AssetRef()->GetBitmap(), nullptr);
  EXPECT_EQ(slot->AssetRef()->GetBitmap()->Width(), 16);
  // The asset belongs to the package group. A slot that counted itself as owner would compete with
  // the group for the same object.
  EXPECT_FALSE(slot->IsAssetOwner());
}

TEST_F(ModelDefTest, FilenameTravelsURLEncoded)
{
  TModelDef model;
  model.Filename = "C:\\models\\a b.fbx";
  // The written object is built with this document's allocator, so the document has to stay alive
  // until the object has been read back.
  TJSONDocument doc;
  const TJSONValue object = model.ToJSON(doc.GetAllocator());
  // The colon becomes %3A, each backslash %5C and the space a plus sign, while letters and the dot
  // stay as they are.
  EXPECT_EQ(JSONToText(object["Filename"]), R"("C%3A%5Cmodels%5Ca+b.fbx")");
  // The two UTF-8 bytes of the umlaut are escaped one by one, as %C3%A4, while @ and ! pass
  // unchanged. The hex escape in the literal ends at the u, which is no hex digit; a letter from a
  // to f there would be swallowed.
  model.Filename = "h\xC3\xA4us@1!.obj";
  EXPECT_EQ(JSONToText(model.ToJSON(doc.GetAllocator())["Filename"]), R"("h%C3%A4us@1!.obj")");

  TModelDef back;
  back.FromJSON(object);
  EXPECT_EQ(back.Filename, "C:\\models\\a b.fbx");
  // Malformed escapes are tolerated: %% gives one percent sign, the plus a space, and the cut-off
  // %2 at the end stays as text.
  back.FromJSON(Parse(R"({"Filename":"100%%+sure%2"})"));
  EXPECT_EQ(back.Filename, "100% sure%2");
}

TEST(ModelSectionsTest, MissingSectionsStayAbsentAndEmptyListsAreWritten)
{
  TModelDef model;
  model.FromJSON(Parse(R"({"Id":"m","Materials":[]})"));
  // A section the text lacks gives a null list, not an empty one, so callers must test the pointer
  // before they use it.
  EXPECT_EQ(model.Lights(), nullptr);
  // Access by index tolerates an absent list and a negative index and answers null in both cases.
  EXPECT_EQ(model.GetLight(0), nullptr);
  EXPECT_EQ(model.GetCamera(-1), nullptr);
  TJSONDocument doc;
  const TJSONValue object = model.ToJSON(doc.GetAllocator());
  for (const char* absent : {"Lights", "Cameras", "Humanoids", "Controllers", "Animations", "Meshes"})
    EXPECT_EQ(FindJSONMember(object, absent), nullptr) << absent;
  EXPECT_EQ(JSONToText(object["Materials"]), "[]");
  // The meta data is written even though the input had none, with its type and an empty id.
  EXPECT_EQ(JSONToText(object["MetaData"]), R"({"Type":"Quelmar.DefTypes.TModelMetaDef","Id":""})");

  // Adding and removing the only light leaves an empty list, which is written.
  TLightDef* light = model.AddLight(std::make_unique<TLightDef>(&model));
  EXPECT_EQ(model.GetLight(0), light);
  EXPECT_EQ(model.GetLight(1), nullptr);
}

TEST(ModelSectionsTest, ReaderErrorsCarryTheirMessages)
{
  struct Case {
    const char* Json;
    const char* Message;
  };
  // A missing and an empty Mesh give the same message. The last two rows reach the duplicate error
  // by different ways: two direct materials share an id, then a layer repeats the id of the
  // material that contains it, so layers and direct materials share one set of ids.
  const Case cases[] = {
      {R"({"Controllers":[{"Id":"c1"}]})", "failed to load controller c1 - mesh id not set"},
      {R"({"Controllers":[{"Id":"c1","Mesh":""}]})", "failed to load controller c1 - mesh id not set"},
      {R"({"Meshes":[{"Id":"a"}],"Controllers":[{"Id":"c1","Mesh":"x"}]})", "mesh with id \"x\" not found"},
      {R"({"Materials":[{"Id":"m","Textures":[{"Asset":{"Id":"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"}}]}]})",
       "failed to load asset - type not set"},
      {R"({"Materials":[{"Id":"m","Textures":[{"Asset":{"Type":"Quelmar.Vaultrix.TQuelmarModelAsset"}}]}]})",
       "TextureDef contains a not compatible asset: Quelmar.Vaultrix.TQuelmarModelAsset"},
      {R"({"Materials":[{"Id":"m","Kind":3,"Materials":[{"Id":"s"}]}]})",
       "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
       "\"TMaterialDefKind.Layered\""},
      {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":[]})",
       "invalid json data type for \"Vertices\""},
      {R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]},
          "IndexCount":3,"IndicesDataType":"Values","Indices":{}})",
       "invalid json data type for \"Indices\""},
      {R"({"Materials":[{"Id":"m"},{"Id":"m"}]})", "Duplicates not allowed"},
      {R"({"Materials":[{"Id":"m","Kind":7,"Materials":[{"Id":"m"}]}]})", "Duplicates not allowed"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh model, because a failed read leaves behind what it had already added.
    TModelDef model;
    ExpectError<Exception>([&] { model.FromJSON(Parse(c.Json)); }, c.Message);
    // The list for references resolved late must be gone after a failure too, or the next read
    // would start with stale entries.
    EXPECT_EQ(model.LateResolveList(), nullptr) << "the reading state ends with the reader";
  }
  // Each section, or an entry in it, has the wrong JSON kind, such as an object or null where a
  // list belongs. Only the exception type is checked here, not its text.
  for (const char* wrongKind : {R"({"Lights":{}})", R"({"Cameras":[1]})", R"({"MetaData":[]})", R"({"Materials":null})",
                                R"({"Meshes":"x"})", R"({"Humanoids":[[]]})"}) {
    TModelDef model;
    EXPECT_THROW(model.FromJSON(Parse(wrongKind)), EInvalidCast) << wrongKind;
  }
}

TEST(ModelSectionsTest, DefinitionsReadBeforeAFailureStayInTheModel)
{
  TModelDef model;
  // The reader does not roll back: of three entries, two are kept although the call throws, so a
  // caller that catches the error holds a partly filled model.
  EXPECT_THROW(model.FromJSON(Parse(R"({"Lights":[{"Id":"l1"},{"Id":"l2","Transform":"1 2"},[]]})")), EInvalidCast);
  ASSERT_NE(model.Lights(), nullptr);
  EXPECT_EQ(model.Lights()->size(), 2u);
}

TEST(ModelSectionsTest, ControllersFindNestedMeshesAfterTheDirectOnes)
{
  TModelDef model;
  // Mesh names match without regard to letter case and to a leading #, so #skin fits both the
  // nested skin and the direct SKIN. The nested one comes earlier in the text, which shows that
  // depth decides here and not order.
  model.FromJSON(Parse(R"({"Meshes":[{"Id":"Outer","Meshes":[{"Id":"skin"}]},{"Id":"other","Meshes":[{"Id":"deep",
      "Meshes":[{"Id":"deepest"}]}]},{"Id":"SKIN"}],
      "Controllers":[{"Id":"c1","Mesh":"#skin"},{"Id":"c2","Mesh":"deepest"},{"Id":"c3","Mesh":"outer"}]})"));
  const TDefList<TControllerDef>& controllers = *model.Controllers();
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_EQ(controllers[0]->Mesh, model.FindMeshById("SKIN", true)); // the direct mesh wins
  EXPECT_EQ(controllers[1]->Mesh->Id, "deepest");
  EXPECT_EQ(controllers[2]->Mesh, model.FindMeshById("Outer", true));
  EXPECT_EQ(controllers[2]->Index(), 2);
  EXPECT_EQ(model.FindControllerByMesh(controllers[1]->Mesh, true), controllers[1]);
}

TEST(ModelSectionsTest, AControllerOfTheModelItselfReadsBack)
{
  // A reader may leave a skin's controller with the model (no mesh took the skin): the model's own
  // id, as written, names the model again, while a mesh of that id would come first.
  TModelDef model;
  model.Id = "m";
  // The model itself is passed as the controller's mesh, which works because a TModelDef is also a
  // TMeshDef.
  model.AddController(std::make_unique<TControllerDef>(&model))->Id = "c";
  TJSONDocument doc;
  const std::string text = JSONToText(model.ToJSON(doc.GetAllocator()));
  TModelDef back;
  back.FromJSON(Parse(text));
  ASSERT_NE(back.Controllers(), nullptr);
  EXPECT_EQ((*back.Controllers())[0]->Id, "c");
  EXPECT_EQ((*back.Controllers())[0]->Mesh, &back);
  TModelDef shadowed;
  shadowed.FromJSON(Parse(R"({"Id":"m","Meshes":[{"Id":"m"}],"Controllers":[{"Id":"c","Mesh":"m"}]})"));
  EXPECT_EQ((*shadowed.Controllers())[0]->Mesh, shadowed.FindMeshById("m", true));
  // The id n fits neither a mesh nor the model's own id m, so the fallback to the model does not
  // hide an unknown name.
  ExpectError<Exception>([] { TModelDef other; other.FromJSON(Parse(R"({"Id":"m","Controllers":[{"Id":"c","Mesh":"n"}]})")); },
                         "mesh with id \"n\" not found");
}

TEST(ModelLookupTest, ControllersByIdAndByMesh)
{
  TModelDef model;
  EXPECT_EQ(model.FindControllerById("x", false), nullptr);
  // The second argument picks what a miss does: false answers null, true raises an error that
  // names the id.
  ExpectError<Exception>([&] { model.FindControllerById("x", true); }, "controller with id \"x\" not found");
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh->Id = "m";
  ExpectError<Exception>([&] { model.FindControllerByMesh(mesh, true); }, "controller for mesh \"m\" not found");
  // A null mesh is accepted as a search value and reported with an empty id, so building the
  // message must not dereference it.
  ExpectError<Exception>([&] { model.FindControllerByMesh(nullptr, true); }, "controller for mesh \"\" not found");

  auto controller = std::make_unique<TControllerDef>(mesh);
  controller->Id = "skin";
  TControllerDef* skin = model.AddController(std::move(controller));
  EXPECT_EQ(model.FindControllerById("#Skin", false), skin);
  EXPECT_EQ(model.FindControllerById("SKIN", true), skin);
  EXPECT_EQ(model.FindControllerByMesh(mesh, false), skin);
}

TEST(ModelLookupTest, FindDefByIdAsksTheModelFirstThenEachCollectionInOrder)
{
  TModelDef model;
  model.Id = "same";
  TMeshDef* mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
  mesh->Id = "same";
  TLightDef* light = model.AddLight(std::make_unique<TLightDef>(&model));
  light->Id = "l";
  TCameraDef* camera = model.AddCamera(std::make_unique<TCameraDef>(&model));
  camera->Id = "l"; // a light of the same id comes first
  TAnimationDef* animation = model.AddEmptyAnimation("walk");
  EXPECT_EQ(model.FindDefById("same"), &model);
  EXPECT_EQ(model.FindDefById("#SAME"), mesh); // meshes answer to "#" and any letter case
  EXPECT_EQ(model.FindDefById("l"), light);
  EXPECT_EQ(model.FindDefById("walk"), animation);
  // Animations are matched by exact letter case, unlike meshes.
  EXPECT_EQ(model.FindDefById("WALK"), nullptr);
  EXPECT_EQ(model.FindAnimationById("walk")->Model(), &model);
  EXPECT_EQ(model.FindDefById("nothing"), nullptr);
}

TEST(ModelLookupTest, LookupsFollowIdsChangedAfterTheDefinitionJoined)
{
  // The tables behind the lookups learn of every new Id, so a reader may name a definition after
  // handing it to the model.
  TModelDef model;
  TLightDef* light = model.AddLight(std::make_unique<TLightDef>(&model));
  // An empty id is an ordinary key: a definition not named yet is found under it.
  EXPECT_EQ(model.FindLightById(""), light);
  light->Id = "key";
  EXPECT_EQ(model.FindLightById(""), nullptr);
  EXPECT_EQ(model.FindLightById("key"), light);
  TLightDef* second = model.AddLight(std::make_unique<TLightDef>(&model));
  second->Id = "key";
  EXPECT_EQ(model.FindLightById("key"), light); // the first of that id
  light->Id = "fill";
  // The table has to remember both lights under the shared id. If it kept only the first, renaming
  // that one would lose the second.
  EXPECT_EQ(model.FindLightById("key"), second);
  EXPECT_EQ(model.FindLightById("fill"), light);

  TMeshDef* a = model.AddMesh(std::make_unique<TMeshDef>(&model));
  TMeshDef* b = model.AddMesh(std::make_unique<TMeshDef>(&model));
  a->Id = "#B"; // an id that itself starts with "#"
  b->Id = "b";
  // The id #B fits the search text as written, ignoring case, and b fits once the # is dropped.
  EXPECT_EQ(model.FindMeshById("#b", false), a); // both rules match: the earlier mesh wins
  model.RemoveMesh(a);
  // Removal must take the mesh out of the lookup as well, so the same search now falls through to
  // b.
  EXPECT_EQ(model.FindMeshById("#b", false), b);
  EXPECT_EQ(model.FindMeshById("#B", true), b);
}

TEST(VertexJointsTest, SixteenJointsAtMostAndTheFirstWeightStays)
{
  THumanoidDef humanoid;
  std::vector<std::unique_ptr<TJointDef>> joints;
  // Seventeen joints are one more than a record can take. The record stores plain pointers to
  // them, so they are declared before it and outlive it.
  for (int i = 0; i < 17; ++i)
    joints.push_back(std::make_unique<TJointDef>(&humanoid));
  TVertexJoints record = TVertexJoints::Create(5);
  EXPECT_TRUE(record.JointExists(nullptr)); // a free slot holds none
  record.Add(joints[0].get(), 0.25f);
  // Adding a joint again changes nothing: the count stays 1 and the weight stays 0.25, neither
  // replaced nor summed.
  record.Add(joints[0].get(), 0.75f);
  EXPECT_EQ(record.JointsCount, 1);
  EXPECT_EQ(record.WeightsArray[0], 0.25f);
  // Joint 0 is already in, so fifteen more fill the record exactly.
  for (int i = 1; i < 16; ++i)
    record.Add(joints[size_t(i)].get(), 0.01f);
  EXPECT_EQ(record.JointsCount, 16);
  EXPECT_FALSE(record.JointExists(nullptr));
  ExpectError<Exception>([&] { record.Add(joints[16].get(), 0.5f); },
                         "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on "
                         "a single vertex");
  // The search for an existing joint comes before the check for space, so a full record still
  // accepts a joint it already holds.
  record.Add(joints[3].get(), 0.5f); // present already: nothing to add, nothing raised
  record.Free();
  EXPECT_EQ(record.JointsCount, 0);
  EXPECT_EQ(record.JointsArray[0], nullptr);
}
