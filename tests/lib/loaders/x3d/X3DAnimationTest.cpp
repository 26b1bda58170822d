// X3D humanoids and routes: a skinned humanoid, routes from time sensors to interpolators and from
// interpolators to joints and coordinates, and the route errors with their texts.
#include <gtest/gtest.h>

#include "X3DTestSupport.h"
#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Skeleton.h"
#include "lib/loaders/x3d/Quelmar.X3D.Animation.h"
#include "lib/loaders/x3d/Quelmar.X3D.Transform.h"

namespace {

using namespace x3dtest;
using qvtest::MessageOf;

// A humanoid with a skin of four coordinates, two joints and an animation of the upper joint.
const std::string Humanoid =
    "<HAnimHumanoid DEF='hanim' translation='0 1 0'>"
    "<HAnimJoint DEF='root' containerField='skeleton' center='0 0 0' skinCoordIndex='0 1 2 3'"
    " skinCoordWeight='1 1 0.5 0.5'>"
    "<HAnimJoint DEF='arm' center='0 1 0' skinCoordIndex='2 3' skinCoordWeight='0.5 0.5 0.9'/>"
    "</HAnimJoint>"
    "<Coordinate DEF='skinCoord' containerField='skinCoord' point='0 0 0, 1 0 0, 1 1 0, 0 1 0'/>"
    "<Shape DEF='body' containerField='skin'><IndexedFaceSet coordIndex='0 1 2 3 -1'>"
    "<Coordinate USE='skinCoord'/></IndexedFaceSet></Shape>"
    "</HAnimHumanoid>";

TEST(X3DHumanoid, JointsAndSkin)
{
  auto model = Convert(File(Humanoid));
  // The lists are read by index below, so a wrong size has to end the test here.
  ASSERT_EQ(model->Humanoids()->size(), 1u);
  const THumanoidDef* humanoid = model->Humanoids()->Get(0);
  EXPECT_EQ(humanoid->Id, "hanim");
  ASSERT_TRUE(humanoid->Root());
  EXPECT_EQ(humanoid->Root()->Id, "root");
  ASSERT_NE(humanoid->FindJointById("arm"), nullptr);
  // The nesting gives the parent, which the joint's global transformation starts from.
  EXPECT_EQ(humanoid->FindJointById("arm")->Parent(), humanoid->Root());
  const TControllerDef* controller = model->Controllers()->Get(0);
  // The controller and skin take their Ids from the humanoid's DEF, with a prefix that keeps the
  // two apart.
  EXPECT_EQ(controller->Id, "Ctrl_hanim");
  const TSkinDef* skin = controller->Skin();
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->Id, "Skin_hanim");
  ASSERT_TRUE(skin->Mesh());
  EXPECT_EQ(skin->Mesh()->Id, "body");
  // The one polygon has four corners, 0 1 2 3, and is split into two triangles.
  EXPECT_EQ(Triangles(skin->Mesh()), 2);
  // Both joints influence the skin, but only the outermost is a skeleton; arm is reached through
  // root.
  ASSERT_EQ(skin->LinkedJoints().size(), 2u);
  ASSERT_EQ(skin->Skeletons().size(), 1u);
  EXPECT_EQ(skin->Skeletons()[0]->Id, "root");
  const TJointRefDef* arm = skin->GetJointRef("arm");
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->Indices, (std::vector<int32_t>{2, 3}));
  // The weight without an index is dropped with it.
  EXPECT_EQ(arm->Weights, (std::vector<float>{0.5f, 0.5f}));
  // The skin's coordinates are found through the mesh's index map.
  ASSERT_TRUE(skin->Mesh()->VertexIndexMap());
  // The polygon uses each of the four coordinates, so the map has four entries. The joints'
  // indices count coordinates, not mesh vertices, which is why the map is needed.
  EXPECT_EQ(skin->Mesh()->VertexIndexMap()->Count(), 4u);
}

TEST(X3DHumanoid, Failures)
{
  // A joint is converted as part of its humanoid, so one standing directly in the scene is
  // refused.
  EXPECT_EQ(MessageOf<Exception>([] { Convert(File("<HAnimJoint DEF='j'/>")); }),
            "TQuelmarX3DHAnimJoint.ToDefinition: unexpected definition");
  // The USE names a joint that has no DEF in the document, and the message gives the missing name.
  EXPECT_EQ(MessageOf<Exception>([] {
              Convert(File("<HAnimHumanoid DEF='h'><HAnimJoint DEF='a'/><HAnimJoint USE='b'/></HAnimHumanoid>"));
            }),
            "failed to link joint with humanoid - joint b not found");
  // Checked by exception type alone: a humanoid in the place of a joint fails a cast, not a check
  // with its own text.
  EXPECT_THROW(Convert(File("<HAnimHumanoid DEF='a'><HAnimHumanoid DEF='h'/></HAnimHumanoid>")), EInvalidCast);
  // Joints without a skinned shape: their controller skins no mesh and could not be stored.
  EXPECT_EQ(MessageOf<Exception>([] {
              Convert(File("<HAnimHumanoid DEF='h'><HAnimJoint DEF='r' containerField='skeleton'>"
                           "<HAnimJoint DEF='a'/></HAnimJoint></HAnimHumanoid>"));
            }),
            "humanoid \"h\": no shape is skinned to its joints");
}

// Shared by the tests below. Its two seconds and its loop flag are what the joint test expects to
// find on the track.
const std::string Sensor = "<TimeSensor DEF='T' cycleInterval='2' loop='true'/>";

TEST(X3DRoutes, OrientationInterpolatorDrivesAJoint)
{
  // The two routes do different work: the one from the sensor creates the animation with a stage
  // for the interpolator, the one from the interpolator gives that stage its target. Without the
  // first, the second finds no stage, as case I2 below shows.
  auto model = Convert(File(Humanoid + Sensor +
                            "<OrientationInterpolator DEF='PI' key='0 0.5 1' keyValue='0 0 1 0, 0 0 1 1.57, 0 0 1 3.14'/>"
                            "<ROUTE fromNode='T' fromField='fraction_changed' toNode='PI' toField='set_fraction'/>"
                            "<ROUTE fromNode='PI' fromField='value_changed' toNode='arm' toField='set_rotation'/>"));
  ASSERT_TRUE(model->Animations());
  ASSERT_EQ(model->Animations()->size(), 1u);
  TAnimationDef* animation = model->Animations()->Get(0);
  // The animation's Id is generated, while the stage is named after the interpolator's DEF,
  // "Stage_" and "PI".
  EXPECT_EQ(animation->Id, "Animation1");
  EXPECT_EQ(model->CurrentAnimation, animation);
  TAnimationStageDef* stage = animation->FindStageById("Stage_PI");
  ASSERT_TRUE(stage);
  // The cast gives null for another track type, so this also checks what an orientation
  // interpolator is turned into.
  auto* track = dynamic_cast<TVector3DInterpolatorDef*>(stage->FindInterpolatorById("PI"));
  ASSERT_TRUE(track);
  EXPECT_EQ(track->KeyCount(), 3);
  // Duration and loop flag come from the sensor; the interpolator itself has only keys and values.
  EXPECT_EQ(track->Duration, 2.0f);
  EXPECT_TRUE(track->Loop);
  // Each rotation is an axis and an angle, four numbers a key. W holds the angle, here that of the
  // second key, 0 0 1 1.57.
  EXPECT_FLOAT_EQ(track->Keys()[1].Value.W, 1.57f);
  ASSERT_TRUE(stage->Reference());
  EXPECT_EQ(stage->Reference()->Id, "arm");
  // The target is the skin's reference to the joint, not the joint definition of the same Id.
  EXPECT_TRUE(dynamic_cast<TJointRefDef*>(stage->Reference()));
}

TEST(X3DRoutes, CoordinateInterpolatorDrivesAMesh)
{
  // Three keys and seven points: two points a key, the seventh dropped.
  auto model = Convert(File("<Shape DEF='S'><IndexedFaceSet coordIndex='0 1 2'>"
                            "<Coordinate DEF='C' point='0 0 0, 1 0 0, 0 1 0'/></IndexedFaceSet></Shape>"
                            "<TimeSensor DEF='T' cycleInterval='3'/>"
                            "<CoordinateInterpolator DEF='CI' keyValue='0 0 0 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6'"
                            " key='0 0.5 1'/>"
                            "<ROUTE fromNode='T' fromField='fraction_changed' toNode='CI' toField='set_fraction'/>"
                            "<ROUTE fromNode='CI' fromField='value_changed' toNode='C' toField='point'/>"));
  TAnimationStageDef* stage = model->Animations()->Get(0)->FindStageById("Stage_CI");
  ASSERT_TRUE(stage);
  auto* track = dynamic_cast<TMeshInterpolatorDef*>(stage->FindInterpolatorById("CI"));
  ASSERT_TRUE(track);
  ASSERT_EQ(track->KeyCount(), 3);
  // 21 numbers make 7 points, and 7 / 3 keys gives 2 points a key in whole numbers. The third key
  // takes points 4 and 5, so its second point has X = 5; point 6 is left over.
  EXPECT_EQ(track->Keys()[2].Value->size(), 2u);
  EXPECT_EQ((*track->Keys()[2].Value)[1].X, 5.0f);
  EXPECT_EQ(track->Duration, 3.0f);
  // This sensor has no loop attribute, so the default, false, reaches the track.
  EXPECT_FALSE(track->Loop);
  // The route names the coordinate node, but the stage refers to the mesh of the shape that uses
  // it.
  EXPECT_EQ(stage->Reference(), Mesh(*model, 0));
}

TEST(X3DRoutes, UnevenKeysNeverReadPastTheirValues)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<CoordinateInterpolator DEF='none' keyValue='1 1 1'/>"
                          "<CoordinateInterpolator DEF='few' key='0 0.5 1' keyValue='1 1 1'/>"));
  // With no keys there is nothing to divide the points by, so the result must be empty.
  EXPECT_TRUE(dynamic_cast<TQuelmarX3DCoordinateInterpolator*>(doc.FindByDEF("", "none"))->KeyValue().empty());
  // One point shared among three keys is 1 / 3 = 0 points a key, so the single point is not used.
  EXPECT_TRUE(dynamic_cast<TQuelmarX3DCoordinateInterpolator*>(doc.FindByDEF("", "few"))->KeyValue().empty());
  // Here it is the keys that are too many: six numbers make two positions for three keys, and the
  // third key is dropped. The route also shows that the field names may be left out.
  auto model = Convert(File("<TimeSensor DEF='T'/><PositionInterpolator DEF='P' key='0 0.5 1' keyValue='0 0 0 1 0 0'/>"
                            "<ROUTE fromNode='T' toNode='P'/>"));
  auto* track = dynamic_cast<TPoint3DInterpolatorDef*>(
      model->Animations()->Get(0)->FindStageById("Stage_P")->FindInterpolatorById("P"));
  ASSERT_TRUE(track);
  EXPECT_EQ(track->KeyCount(), 2);
}

TEST(X3DRoutes, TwoSensorsFeedOneAnimation)
{
  auto model = Convert(File("<TimeSensor DEF='T1' cycleInterval='1'/><TimeSensor DEF='T2' cycleInterval='4'/>"
                            "<PositionInterpolator DEF='P1' key='0 1' keyValue='0 0 0 1 0 0'/>"
                            "<PositionInterpolator DEF='P2' key='0 1' keyValue='0 0 0 0 1 0'/>"
                            "<ROUTE fromNode='T1' toNode='P1'/><ROUTE fromNode='T2' toNode='P2'/>"));
  // A second sensor does not start a second animation; each interpolator gets its own stage in the
  // one that exists.
  ASSERT_EQ(model->Animations()->size(), 1u);
  EXPECT_NE(model->Animations()->Get(0)->FindStageById("Stage_P1"), nullptr);
  EXPECT_NE(model->Animations()->Get(0)->FindStageById("Stage_P2"), nullptr);
}

// Every field of the time sensor reads its attribute typed, with its default when absent, and
// writes it back as X3D text.
TEST(X3DTimeSensor, EveryFieldReadsAndWritesItsAttribute)
{
  TQuelmarX3DDocument doc;
  doc.loadFromString(File("<TimeSensor DEF='T'/><TimeSensor DEF='U' cycleInterval='2.5' cycleTime='1.25'"
                          " elapsedTime='3' first='true' firstCycle='0.5' fraction_changed='0.25' isActive='true'"
                          " isPaused='true' loop='true' pauseTime='4' resumeTime='5' startTime='6' stopTime='7'"
                          " time='8' enabled='false'/>"));
  auto* empty = dynamic_cast<TQuelmarX3DTimeSensor*>(doc.FindByAttribute("TimeSensor", "DEF", "T"));
  auto* full = dynamic_cast<TQuelmarX3DTimeSensor*>(doc.FindByAttribute("TimeSensor", "DEF", "U"));
  // Both casts are checked before use, as a node not found or of another type would leave a null
  // pointer.
  ASSERT_TRUE(empty && full);
  // Enabled is the one flag that is true when its attribute is absent.
  EXPECT_TRUE(empty->Enabled());
  EXPECT_FALSE(empty->First() || empty->IsActive() || empty->IsPaused() || empty->Loop());
  EXPECT_EQ(empty->CycleInterval() + empty->CycleTime() + empty->ElapsedTime() + empty->PauseTime() +
                empty->ResumeTime() + empty->StartTime() + empty->StopTime() + empty->Time(),
            0.0);
  // These two fields are single precision and are compared as such, apart from the double values
  // above.
  EXPECT_EQ(empty->FirstCycle() + empty->FractionChanged(), 0.0f);

  EXPECT_FALSE(full->Enabled());
  EXPECT_TRUE(full->First() && full->IsActive() && full->IsPaused() && full->Loop());
  // The fractions used here, such as 2.5 and 0.25, are exact in binary, so plain equality is
  // enough.
  EXPECT_EQ(full->CycleInterval(), 2.5);
  EXPECT_EQ(full->CycleTime(), 1.25);
  EXPECT_EQ(full->ElapsedTime(), 3.0);
  EXPECT_EQ(full->FirstCycle(), 0.5f);
  EXPECT_EQ(full->FractionChanged(), 0.25f);
  EXPECT_EQ(full->PauseTime(), 4.0);
  EXPECT_EQ(full->ResumeTime(), 5.0);
  EXPECT_EQ(full->StartTime(), 6.0);
  EXPECT_EQ(full->StopTime(), 7.0);
  EXPECT_EQ(full->Time(), 8.0);

  // This sensor had no such attributes. Setting a value stores it as text, which the raw reads
  // check, and the typed reads afterwards have to parse that text back to the same value.
  empty->SetCycleInterval(0.75);
  empty->SetLoop(true);
  empty->SetEnabled(false);
  empty->SetFractionChanged(0.5f);
  EXPECT_EQ(empty->getAttributeRaw("cycleInterval"), "0.75");
  EXPECT_EQ(empty->getAttributeRaw("loop"), "true");
  EXPECT_EQ(empty->getAttributeRaw("enabled"), "false");
  EXPECT_EQ(empty->CycleInterval(), 0.75);
  EXPECT_TRUE(empty->Loop());
  EXPECT_EQ(empty->FractionChanged(), 0.5f);
}

// One failing scene. The name becomes part of the test's name, for which GoogleTest allows only
// letters and digits here and no duplicates.
struct TRouteError {
  const char* name;
  std::string scene;
  std::string message;
};

class X3DRouteErrors : public ::testing::TestWithParam<TRouteError> {};

// Each failure keeps its fixed text and names the file the route is in.
TEST_P(X3DRouteErrors, NameTheFaultAndTheFile)
{
  // The whole text is compared, so changing the wording, a class name or the quoted file name in a
  // message breaks a case. The lambda needs no capture because GetParam is static.
  EXPECT_EQ(MessageOf<Exception>([] { Convert(File(GetParam().scene)); }), GetParam().message);
}

// Two keys with one position each, enough for a valid track, so that the routes are what fails.
const std::string P = "<PositionInterpolator DEF='P' key='0 1' keyValue='0 0 0 1 0 0'/>";

INSTANTIATE_TEST_SUITE_P(
    Cases, X3DRouteErrors,
    ::testing::Values(
        TRouteError{"R1", "<ROUTE fromNode='nobody' toNode='P'/>", "x3d routing failed - fromNode not found in \"model.x3d\""},
        TRouteError{"R2", "<Transform DEF='X'/><ROUTE fromNode='X' toNode='P'/>",
                    "x3d routing failed - unexpected routing source TQuelmarX3DTransform in \"model.x3d\""},
        TRouteError{"I1", Sensor + P + "<ROUTE fromNode='T' toNode='P'/><ROUTE fromNode='P' toNode='nobody'/>",
                    "x3d interpolation routing failed - toNode could not be found in \"model.x3d\""},
        TRouteError{"I2", Humanoid + P + "<ROUTE fromNode='P' toNode='arm'/>",
                    "x3d interpolation routing failed - animation stage definition Stage_P not found in \"model.x3d\""},
        TRouteError{"I3", Sensor + P + "<Coordinate DEF='C' point='0 0 0'/>"
                                       "<ROUTE fromNode='T' toNode='P'/><ROUTE fromNode='P' toNode='C'/>",
                    "x3d interpolation routing failed - shape of coordinate node not found in \"model.x3d\""},
        TRouteError{"I4", Sensor + P + "<ROUTE fromNode='T' toNode='P'/><HAnimJoint DEF='lost'/>"
                                       "<ROUTE fromNode='P' toNode='lost'/>",
                    "TQuelmarX3DHAnimJoint.ToDefinition: unexpected definition"},
        TRouteError{"I5", Sensor + P + "<Transform DEF='X'/>"
                                       "<ROUTE fromNode='T' toNode='P'/><ROUTE fromNode='P' toNode='X'/>",
                    "x3d interpolation routing failed - unexpected node TQuelmarX3DTransform found in \"model.x3d\""},
        TRouteError{"T1", Sensor + "<ROUTE fromNode='T' toNode='nobody'/>",
                    "x3d timesensor routing failed - toNode not found in \"model.x3d\""},
        TRouteError{"T2", Sensor + "<Group DEF='G'/><ROUTE fromNode='T' toNode='G'/>",
                    "x3d timesensor routing failed - unexpected toNode TQuelmarX3DGroup found in \"model.x3d\""}),
    [](const ::testing::TestParamInfo<TRouteError>& info) { return std::string(info.param.name); });

TEST(X3DRoutes, JointNotInTheSkin)
{
  // Routes converted one by one, so that a joint outside every humanoid can be a route's target.
  TQuelmarX3DDocument doc;
  // Converting this scene as a whole would end at the lone joint, as in case I4, before its route
  // was reached.
  doc.loadFromString(File(Sensor + P + "<HAnimJoint DEF='free'/><ROUTE fromNode='T' toNode='P'/>"
                                       "<ROUTE fromNode='P' toNode='free'/>"));
  TModelDef model;
  TX3DCache cache;
  // The cache points to the model on the stack, so the model is declared first and outlives it.
  cache.Model = &model;
  std::vector<TQuelmarX3DRoute*> routes;
  // Collects the routes in document order, the sensor's first, which the indices below rely on.
  for (TQx_XmlElement* child : *doc.Scene()->nodes())
    if (auto* route = dynamic_cast<TQuelmarX3DRoute*>(child))
      routes.push_back(route);
  ASSERT_EQ(routes.size(), 2u);
  // Creates Stage_P in the model. Without it the second route would stop at the missing stage and
  // not get as far as looking for the joint.
  routes[0]->ToDefinition(cache, &model);
  // A document read from text without a file name names none.
  EXPECT_EQ(MessageOf<Exception>([&] { routes[1]->ToDefinition(cache, &model); }),
            "x3d interpolation routing failed - cannot find joint free");
}

} // namespace
