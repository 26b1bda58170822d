// Interpolator, stage and animation definitions: keys, normalisation, sampling of the five kinds,
// the file form, stage errors, frame counts and the merging of a stage's tracks.
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "lib/utils/Quelmar.Utils.Quaternions.h"
#include "platform/Log.h"

using namespace deftest;

namespace {

// Compares all 16 elements by flat index with one absolute tolerance. EXPECT rather than ASSERT
// lets the loop run on, so a failure lists each differing element, which helps to tell a wrong
// translation from a wrong rotation.
void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float AEpsilon = 1e-5f)
{
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(AActual[i], AExpected[i], AEpsilon) << "element " << i;
}

// Returns the key times in list order, without sorting, so that a test can compare them in one
// step and still notice keys that were moved, added or dropped.
std::vector<float> Times(const TPoint3DInterpolatorDef& ATrack)
{
  std::vector<float> times;
  for (const auto& key : ATrack.Keys())
    times.push_back(key.Key);
  return times;
}

} // namespace

// The number of times decides how many keys AddKeys makes. Values and interpolation kinds may be
// fewer, but the gaps are filled differently: the last value is repeated, whereas a missing kind
// becomes Linear.
TEST(InterpolatorTest, AddKeysRepeatsTheLastValueAndNeedsAtLeastOne)
{
  TPoint3DInterpolatorDef track(nullptr);
  const float times[] = {0, 1, 2};
  const TPoint3D one[] = {{1, 2, 3}};
  track.AddKeys(times, one, {});
  ASSERT_EQ(track.KeyCount(), 3);
  for (const auto& key : track.Keys()) {
    EXPECT_EQ(key.Value, TPoint3D(1, 2, 3));
    EXPECT_EQ(key.Interpolation, TInterpolationType::Linear);
  }
  // With three times and no value there is nothing to repeat, so the call raises.
  ExpectError<Exception>([&] { track.AddKeys(times, {}, {}); },
                         "failed to add multiple interpolator keys - array length differs");

  TPoint3DInterpolatorDef shorter(nullptr);
  const TPoint3D three[] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  // One kind for two times: key 0 gets Bounce and key 1 falls back to Linear. Bounce is used
  // because a repeated kind could not be told from the fallback if it were Linear too.
  const TInterpolationType kinds[] = {TInterpolationType::Bounce};
  shorter.AddKeys(std::span<const float>(times, 2), three, kinds);
  ASSERT_EQ(shorter.KeyCount(), 2); // the third value is ignored
  EXPECT_EQ(shorter.Keys()[0].Interpolation, TInterpolationType::Bounce);
  EXPECT_EQ(shorter.Keys()[1].Interpolation, TInterpolationType::Linear);
  EXPECT_EQ(shorter.Keys()[1].Value, TPoint3D(2, 0, 0));
  // No times means no keys, whatever the other lists hold. This is not an error, and the two keys
  // already present stay.
  shorter.AddKeys({}, three, {});
  EXPECT_EQ(shorter.KeyCount(), 2);
}

// Normalising turns key times in seconds into fractions of the track: the last key's time becomes
// the duration and the times are divided by it. For {0, 2, 4} the duration 1 is replaced by 4 and
// the times become 0, 0.5 and 1.
TEST(InterpolatorTest, NormalizeKeyTimeValuesTable)
{
  struct Case {
    std::vector<float> Times;
    float Duration;
    float ExpectedDuration;
    std::vector<float> ExpectedTimes;
  };
  // Columns: times, duration before, duration after, times after. A single key keeps a given
  // duration (5 stays 5) but turns 0 into 1. In the row {0.5, 0} the end is 0, so the duration
  // becomes 0 and the times stay undivided. Without keys nothing changes.
  const Case cases[] = {
      {{0, 2, 4}, 1, 4, {0, 0.5f, 1}},
      {{0.3f}, 0, 1, {0.3f, 1}},               // one key: a second one at the end
      {{0.3f}, 5, 5, {0.3f, 1}},
      {{0, 1.0000005f}, 1, 1.0000005f, {0, 1.0000005f}}, // within 1e-6 of 1: left alone
      {{0.5f, 0}, 1, 0, {0.5f, 0}},            // the last key in list order is the end
      {{}, 3, 3, {}},
  };
  for (const Case& c : cases) {
    TPoint3DInterpolatorDef track(nullptr);
    track.Duration = c.Duration;
    for (float time : c.Times)
      track.AddKey(time, {time, 0, 0}, TInterpolationType::Quadratic);
    track.NormalizeKeyTimeValues();
    EXPECT_EQ(track.Duration, c.ExpectedDuration);
    EXPECT_EQ(Times(track), c.ExpectedTimes);
    // The key added at time 1 copies both value and kind of the first, so the track holds its one
    // value to the end. The keys are Quadratic so that a copied kind differs from the Linear
    // default of AddKeys.
    if (c.Times.size() == 1) {
      EXPECT_EQ(track.Keys()[1].Value, track.Keys()[0].Value);
      EXPECT_EQ(track.Keys()[1].Interpolation, TInterpolationType::Quadratic);
    }
  }
}

// Both ends of a pair count as inside, so a time that falls on a middle key belongs to two pairs
// and the earlier one wins: 0.5 gives 0 to 0.5, not 0.5 to 1.
TEST(InterpolatorTest, FindKeysTakesTheFirstEnclosingPair)
{
  TPoint3DInterpolatorDef track(nullptr);
  for (float time : {0.0f, 0.5f, 1.0f})
    track.AddKey(time, {}, TInterpolationType::Linear);
  // Columns: time asked for, whether a pair is found, and the times of its two keys. Times before
  // the first key or after the last are not clamped to the nearest pair; they find nothing.
  const std::tuple<float, bool, float, float> cases[] = {
      {0.5f, true, 0, 0.5f}, {0.75f, true, 0.5f, 1}, {0, true, 0, 0.5f}, {1, true, 0.5f, 1},
      {1.2f, false, 0, 0},   {-0.1f, false, 0, 0},
  };
  for (const auto& [delta, found, from, to] : cases) {
    const TPoint3DInterpolatorDef::TKey* start;
    const TPoint3DInterpolatorDef::TKey* stop;
    ASSERT_EQ(track.FindKeys(delta, start, stop), found) << delta;
    if (found) {
      EXPECT_EQ(start->Key, from);
      EXPECT_EQ(stop->Key, to);
    } else {
      // The pointers were not initialised above, so this also pins that a failed search sets the
      // start key to null instead of leaving it alone.
      EXPECT_EQ(start, nullptr);
    }
  }
  // A search needs two keys: a lone key is not found even at its own time. NormalizeKeyTimeValues
  // is what gives such a track its second key.
  TPoint3DInterpolatorDef single(nullptr);
  single.AddKey(0.5f, {}, TInterpolationType::Linear);
  const TPoint3DInterpolatorDef::TKey* start;
  const TPoint3DInterpolatorDef::TKey* stop;
  EXPECT_FALSE(single.FindKeys(0.5f, start, stop));
}

// Sampling a point track blends linearly and reports Linear, even though both keys say Bounce. At
// 0.75 between keys at 0.5 and 1 the weight is 0.25 / 0.5 = 0.5, which gives X = 5 on the way from
// 0 to 10.
TEST(InterpolatorTest, PointsBlendLinearlyAndKeysAtOneTimeGiveTheFirst)
{
  TPoint3DInterpolatorDef track(nullptr);
  track.AddKey(0.5f, {0, 0, 0}, TInterpolationType::Bounce);
  track.AddKey(1, {10, 0, 0}, TInterpolationType::Bounce);
  float key = -1;
  // The outputs start with values that no correct result has here, so an output that is not
  // written shows up. Elastic is set again below to prove the opposite, that a failed call leaves
  // the kind alone.
  TInterpolationType kind = TInterpolationType::Elastic;
  TPoint3D value(9, 9, 9);
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.75f, key, kind, value));
  EXPECT_EQ(value, TPoint3D(5, 0, 0));
  EXPECT_EQ(key, 0.75f);
  EXPECT_EQ(kind, TInterpolationType::Linear);
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.5f, key, kind, value));
  EXPECT_EQ(value, TPoint3D(0, 0, 0));
  kind = TInterpolationType::Elastic;
  // The time lies before the first key at 0.5, so no pair encloses it and the call returns false
  // instead of raising or holding the first value.
  EXPECT_FALSE(track.ComputeInterpolatedKey(0.25f, key, kind, value));
  EXPECT_EQ(kind, TInterpolationType::Elastic); // untouched

  // Two keys at one time enclose only that time, without dividing by zero.
  TPoint3DInterpolatorDef jump(nullptr);
  jump.AddKey(0.5f, {1, 2, 3}, TInterpolationType::Linear);
  jump.AddKey(0.5f, {7, 8, 9}, TInterpolationType::Linear);
  ASSERT_TRUE(jump.ComputeInterpolatedKey(0.5f, key, kind, value));
  EXPECT_EQ(value, TPoint3D(1, 2, 3));
}

// A quaternion and its negative stand for the same rotation. Blending them halfway component by
// component would give zero, which is no rotation, so the sign has to be brought into line before
// the blend.
TEST(InterpolatorTest, RotationsTakeTheShortArcAndNeverBlendToZero)
{
  TQuaternion3DInterpolatorDef track(nullptr);
  const TQuaternion3D q = TQuaternion3D::Create(TPoint3D(1, 2, 3).Normalize(), 1.2f);
  track.AddKey(0, q, TInterpolationType::Linear);
  track.AddKey(1, {-q.X, -q.Y, -q.Z, -q.W}, TInterpolationType::Linear); // the same rotation
  float key;
  TInterpolationType kind;
  TQuaternion3D value;
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.5f, key, kind, value));
  EXPECT_NEAR(value.Length(), 1, 1e-6);
  // The result may be q or its negative, both correct, so the absolute value of the dot product is
  // compared: for unit quaternions it is 1 exactly when the rotations are equal.
  EXPECT_NEAR(std::fabs(double(value.X) * q.X + double(value.Y) * q.Y + double(value.Z) * q.Z + double(value.W) * q.W),
              1, 1e-6);
  // The keys themselves come back at their ends (not their inverse rotation).
  ASSERT_TRUE(track.ComputeInterpolatedKey(0, key, kind, value));
  // X and W are compared with their signs. The inverse rotation has the same W but a negated X, so
  // W alone would not tell them apart.
  EXPECT_NEAR(value.X, q.X, 1e-6);
  EXPECT_NEAR(value.W, q.W, 1e-6);

  // Halfway from no turn to a quarter turn about Z is an eighth turn: Z = sin(pi/8), about 0.383,
  // and W = cos(pi/8), about 0.924.
  TQuaternion3DInterpolatorDef quarter(nullptr);
  quarter.AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
  quarter.AddKey(1, TQuaternion3D::Create(TPoint3D(0, 0, 1), float(M_PI / 2)), TInterpolationType::Linear);
  ASSERT_TRUE(quarter.ComputeInterpolatedKey(0.5f, key, kind, value));
  const TQuaternion3D eighth = TQuaternion3D::Create(TPoint3D(0, 0, 1), float(M_PI / 4));
  EXPECT_NEAR(value.Z, eighth.Z, 1e-6);
  EXPECT_NEAR(value.W, eighth.W, 1e-6);
}

TEST(InterpolatorTest, VectorKeysKeepTheSharedBlend)
{
  // Vector keys are blended by the math unit's routine as it stands, whatever the vectors mean.
  TVector3DInterpolatorDef track(nullptr);
  // Neither vector has unit length and their four-component dot product is -4 + 1 = -3, so this
  // pair also shows what the quaternion routine does to data that are no rotations.
  const TVector3D a(2, 0, 0, 1), b(-2, 0, 0, 1);
  track.AddKey(0, a, TInterpolationType::Linear);
  track.AddKey(1, b, TInterpolationType::Linear);
  float key;
  TInterpolationType kind;
  TVector3D value;
  ASSERT_TRUE(track.ComputeInterpolatedKey(0.25f, key, kind, value));
  // The expected value comes from the same routine, so the test pins the delegation, the weight
  // and the order of the keys, not the numbers of the blend. The weight 0.25 is off centre, so
  // swapped keys would show.
  EXPECT_EQ(value, QuaternionToVector3D(QuaternionSlerp(0.25f, Vector3DToQuaternion(a), Vector3DToQuaternion(b))));
}

// A matrix key is split into scale, rotation and translation, the parts are blended, and the
// matrix is rebuilt. Matrices multiply with the first step on the left, so the scale stands in
// front of the rotation and the translation comes last.
TEST(InterpolatorTest, TransformationKeysAreReproducedAndBlendedPartByPart)
{
  // A rotation followed by a translation, with and without a scale in front.
  const TMatrix3D turn = TMatrix3D::CreateRotation(TPoint3D(1, 1, 0).Normalize(), 0.7f);
  const TMatrix3D key = turn * TMatrix3D::CreateTranslation({1, 2, 3});
  const TMatrix3D scaled = TMatrix3D::CreateScaling({2, 3, 4}) * key;
  // With the same matrix at both ends each sample must give that matrix back, so a difference
  // comes from splitting or rebuilding it, not from the blend. The uneven scale 2, 3, 4 would
  // reveal swapped axes.
  for (const TMatrix3D& m : {key, scaled}) {
    TTransformationInterpolatorDef same(nullptr);
    same.AddKey(0, m, TInterpolationType::Linear);
    same.AddKey(1, m, TInterpolationType::Linear);
    for (float delta : {0.0f, 0.3f, 1.0f}) {
      float time;
      TInterpolationType kind;
      TMatrix3D value;
      ASSERT_TRUE(same.ComputeInterpolatedKey(delta, time, kind, value));
      ExpectMatrixNear(value, m);
    }
  }
  // At 0.5 the scale goes from 1 to 2 of 3, the turn to 45 of 90 degrees and the shift to 2 of 4.
  // Averaging the matrices element by element would not do: their first rows (1, 0) and (0, 3), up
  // to sign, average to a length of about 1.58 instead of 2.
  TTransformationInterpolatorDef moving(nullptr);
  moving.AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
  moving.AddKey(1, TMatrix3D::CreateScaling({3, 3, 3}) * TMatrix3D::CreateRotationZ(float(M_PI / 2)) *
                       TMatrix3D::CreateTranslation({4, 0, 0}),
                TInterpolationType::Linear);
  float time;
  TInterpolationType kind;
  TMatrix3D half;
  ASSERT_TRUE(moving.ComputeInterpolatedKey(0.5f, time, kind, half));
  ExpectMatrixNear(half, TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationZ(float(M_PI / 4)) *
                             TMatrix3D::CreateTranslation({2, 0, 0}));
}

TEST(InterpolatorTest, MeshKeysAreCarriedNotBlended)
{
  TMeshInterpolatorDef track(nullptr);
  auto points = std::make_shared<const std::vector<TPoint3D>>(std::vector<TPoint3D>{{1, 2, 3}});
  track.AddKey(0, points, TInterpolationType::Linear);
  track.AddKey(1, points, TInterpolationType::Linear);
  EXPECT_EQ(track.Keys()[1].Value.get(), points.get()); // shared, not copied
  float time;
  TInterpolationType kind;
  TPoint3DArrayRef value;
  ExpectError<Exception>([&] { track.ComputeInterpolatedKey(0.5f, time, kind, value); },
                         "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
  // Written and read back, the points are compared by content, since the track that was read
  // builds its own array and shares no pointer with the source.
  TMeshInterpolatorDef back(nullptr);
  back.FromJSON(nullptr, Parse(TextOf(track)));
  EXPECT_EQ(*back.Keys()[0].Value, *points);
}

TEST(InterpolatorJSONTest, MemberOrderWithTypeTwiceAndTheDefaultsOfAReadTrack)
{
  TAnimationStageDef stage;
  stage.Id = "s1";
  TPoint3DInterpolatorDef track(&stage);
  track.Id = "t1";
  track.Path = "Position.Point";
  track.AddKey(0, {1, 2, 3}, TInterpolationType::Linear);
  // The whole text is compared, so the order of the members, the doubled Type and the seven
  // decimals of a value are all part of the expected file form.
  EXPECT_EQ(TextOf(track), R"({"Type":"Quelmar.DefTypes.TPoint3DInterpolatorDef","Id":"t1","Type":"TPoint3DInterpolatorDef",)"
                           R"("Stage":"s1","Duration":1,"Loop":true,"Path":"Position.Point",)"
                           R"("Keys":[{"Key":0,"Interpolation":0,"Value":"1.0000000 2.0000000 3.0000000"}]})");
  EXPECT_EQ(Member(TPoint3DInterpolatorDef(nullptr), "Stage"), "null");

  // A track made in code loops, but one read from JSON without a Loop member does not: a missing
  // member counts as false and overrides the constructor's value. Duration differs, as it is still
  // 1 afterwards.
  TPoint3DInterpolatorDef read(nullptr);
  EXPECT_TRUE(read.Loop);
  read.FromJSON(nullptr, Parse(R"({"Path":"Scale.Point"})"));
  EXPECT_FALSE(read.Loop);
  EXPECT_EQ(read.Duration, 1);
  // The interpolation is a number in the file and 3.0 is taken as the whole number 3, Quartic.
  read.FromJSON(nullptr, Parse(R"({"Path":5,"Keys":[{"Key":0.25,"Interpolation":3.0,"Value":"4 5 6"}]})"));
  EXPECT_EQ(read.Path, "5"); // a number passes as text
  ASSERT_EQ(read.KeyCount(), 1);
  EXPECT_EQ(read.Keys()[0].Interpolation, TInterpolationType::Quartic);
  EXPECT_EQ(read.Keys()[0].Value, TPoint3D(4, 5, 6));
}

TEST(InterpolatorJSONTest, KeyAndPathErrorsAndTheKeyThatFailedStays)
{
  struct Case {
    const char* Json;
    const char* Message;
  };
  // A null path is treated like a missing one. A key needs both its time and its interpolation,
  // and the message names the one that is absent.
  const Case cases[] = {
      {R"({})", "failed to load interpolator path - property path value not found"},
      {R"({"Path":null})", "failed to load interpolator path - property path value not found"},
      {R"({"Path":"p","Keys":[{"Interpolation":0}]})", "failed to load interpolator key - key value not found"},
      {R"({"Path":"p","Keys":[{"Key":0.5,"Value":"1 1 1"}]})",
       "failed to load interpolator key - key interpolation method not found"},
  };
  for (const Case& c : cases) {
    TPoint3DInterpolatorDef track(nullptr);
    ExpectError<Exception>([&] { track.FromJSON(nullptr, Parse(c.Json)); }, c.Message);
  }
  // A key joins the list before all its members have been read. The second key has its time 0.5
  // but no interpolation, so the call raises and leaves both keys behind; whoever catches the
  // error holds a partly filled track.
  TPoint3DInterpolatorDef track(nullptr);
  EXPECT_THROW(track.FromJSON(nullptr, Parse(R"({"Path":"p","Keys":[{"Key":0,"Interpolation":0},{"Key":0.5}]})")),
               Exception);
  ASSERT_EQ(track.KeyCount(), 2);
  EXPECT_EQ(track.Keys()[1].Key, 0.5f);
  // A time given as text is not converted, unlike a path given as a number, and Keys must be an
  // array. Wrong JSON kinds raise EInvalidCast rather than one of the loader's own messages.
  EXPECT_THROW(track.FromJSON(nullptr, Parse(R"({"Path":"p","Keys":[{"Key":"0","Interpolation":0}]})")), EInvalidCast);
  EXPECT_THROW(track.FromJSON(nullptr, Parse(R"({"Path":"p","Keys":{}})")), EInvalidCast);
}

TEST(StageTest, TrackTypesWithOrWithoutModuleAndWrappedErrors)
{
  TModelDef model;
  // References are resolved to meshes while reading. "#LID" reaches the mesh "lid", so a leading #
  // is dropped and upper and lower case are not told apart.
  model.FromJSON(Parse(R"({"Meshes":[{"Id":"box","Meshes":[{"Id":"lid"}]}],"Animations":[{"Id":"a","Stages":[
    {"Id":"qualified","Reference":"box","Interpolators":[{"Type":"Quelmar.DefTypes.TPoint3DInterpolatorDef","Path":"p"}]},
    {"Id":"plain","Reference":"#LID","Interpolators":[{"Type":"TPoint3DInterpolatorDef","Path":"p"}]},
    {"Id":"none","Reference":null}]}]})"));
  const TAnimationDef* animation = model.FindAnimationById("a");
  ASSERT_EQ(animation->Stages().size(), 3u);
  EXPECT_NE(dynamic_cast<TPoint3DInterpolatorDef*>(animation->Stages()[0]->Interpolators()[0].get()), nullptr);
  EXPECT_EQ(animation->Stages()[0]->Reference(), model.FindMeshById("box", true));
  // A stage may animate a mesh below the direct ones; a null reference reads as no target.
  EXPECT_EQ(animation->Stages()[1]->Reference()->Id, "lid");
  EXPECT_EQ(animation->Stages()[2]->Reference(), nullptr);

  struct Case {
    const char* Stage;
    const char* Message;
  };
  // Errors from deeper down, such as a track without a path or a failed cast, are wrapped with the
  // stage's id. A foreign module name is refused even before a known type name. A missing
  // Reference is an error with an empty id, unlike the explicit null accepted above.
  const Case cases[] = {
      {R"({"Id":"s1","Reference":"box","Interpolators":[{"Type":"Other.TPoint3DInterpolatorDef"}]})",
       "failed to load animation stage s1 - invalid interpolator type found: Other.TPoint3DInterpolatorDef"},
      {R"({"Id":"s1","Reference":"x"})", "failed to load animation stage s1 - mesh with id \"x\" not found"},
      {R"({"Id":"s1"})", "failed to load animation stage s1 - mesh with id \"\" not found"},
      {R"({"Id":"s1","Reference":"box","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]})",
       "failed to load animation stage s1 - failed to load interpolator path - property path value not found"},
      {R"({"Id":"s1","Reference":"box","Interpolators":{}})", "failed to load animation stage s1 - Invalid class typecast"},
  };
  for (const Case& c : cases) {
    // A fresh animation for each case, so that the empty stage list below speaks for this failure
    // alone. It is given the model whose mesh "box" the references look for.
    TAnimationDef animation(&model);
    ExpectError<Exception>([&] { animation.FromJSON(&model, Parse(std::string(R"({"Stages":[)") + c.Stage + "]}")); },
                           c.Message);
    EXPECT_TRUE(animation.Stages().empty()); // the failing stage is not added
  }
}

TEST(StageTest, AddStageRefusesATakenId)
{
  TAnimationDef animation;
  // Null is ignored and handed back, without raising.
  EXPECT_EQ(animation.AddStage(nullptr), nullptr);
  auto first = std::make_unique<TAnimationStageDef>(&animation);
  first->Id = "s";
  TAnimationStageDef* stage = animation.AddStage(std::move(first));
  auto second = std::make_unique<TAnimationStageDef>(&animation);
  second->Id = "s";
  ExpectError<Exception>([&] { animation.AddStage(std::move(second)); }, "TAnimationDef: Stage with id s already exists");
  // The animation owns this stage already, so the refusal must not delete it: the lines below
  // still use it.
  ExpectError<Exception>([&] { animation.AddStage(std::unique_ptr<TAnimationStageDef>(stage)); },
                         "TAnimationDef: Stage with id s already exists");
  EXPECT_EQ(animation.Stages().size(), 1u);
  // The id is a plain field that can change after the stage was added. The lookup goes by the
  // current ids, so the new name is found at once and the old one no longer.
  stage->Id = "renamed";
  EXPECT_EQ(animation.FindStageById("renamed"), stage);
  EXPECT_EQ(animation.FindStageById("s"), nullptr);
}

// The frame count is duration times frame rate, 60 unless set otherwise: 2.5 s gives 150 frames.
// The first frame lies at 0 and the last at the end, so 150 frames have 149 steps between them.
TEST(AnimationTest, DurationsAndFrameCounts)
{
  TAnimationDef animation;
  animation.PrepareAnimationData();
  EXPECT_EQ(animation.Duration(), 0);
  EXPECT_EQ(animation.FrameCount(), 0);
  auto stage = std::make_unique<TAnimationStageDef>(&animation);
  auto* track = static_cast<TCustomInterpolatorDef*>(stage->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(stage.get())));
  track->Duration = 2.5f;
  TAnimationStageDef* added = animation.AddStage(std::move(stage));
  // Duration and FrameCount return prepared values, so this call has to follow a change to the
  // tracks. SetFrameRate below needs no such call: it brings the count to 2.5 * 30 = 75 by itself.
  animation.PrepareAnimationData();
  EXPECT_EQ(animation.Duration(), 2.5);
  EXPECT_EQ(animation.FrameCount(), 150);
  EXPECT_DOUBLE_EQ(animation.ComputeFrameTime(), 2.5 / 149);
  animation.SetFrameRate(30);
  EXPECT_EQ(animation.FrameCount(), 75);
  animation.SetFrameRate(60);
  // 1.01 * 60 = 60.6 frames become 61, so a part of a frame is not cut off.
  track->Duration = 1.01f;
  animation.PrepareAnimationData();
  EXPECT_EQ(animation.FrameCount(), 61);
  track->Duration = 0.0004f;
  // Read without preparing again, so this length comes straight from the tracks. 0.4 ms is rounded
  // up to 1, where rounding to the nearest would give 0.
  EXPECT_EQ(animation.GetDurationInMilliseconds(), 1);
  // One frame has no step between frames.
  track->Duration = 0.01f;
  animation.PrepareAnimationData();
  EXPECT_EQ(animation.FrameCount(), 1);
  EXPECT_EQ(animation.ComputeFrameTime(), 0);
  // Negative durations count as none; a huge one stays within the count's range.
  track->Duration = -3;
  EXPECT_EQ(added->GetDurationInSeconds(), 0);
  EXPECT_EQ(animation.ComputeFrameCount(1e30), INT32_MAX);
  // The integer overload takes milliseconds, the floating-point one seconds. The cast picks the
  // former: 2500 ms * 60 / 1000 = 150, while 2500 seconds would be 150,000 frames.
  EXPECT_EQ(animation.ComputeFrameCount(int64_t(2500)), 150);
}

// ---- merging a stage's tracks ---------------------------------------------------------------------

namespace {

// The stage takes ownership and returns the track as its base type, hence the cast back. The
// returned pointer lasts as long as the stage keeps the track: after UnifyInterpolators has merged
// and removed it, it must not be used.
template <class T>
T* AddTrack(TAnimationStageDef& AStage, const char* APath)
{
  auto* track = static_cast<T*>(AStage.AddInterpolator(std::make_unique<T>(&AStage)));
  track->Path = APath;
  return track;
}

// Finds the first matrix track of the stage. It throws when there is none, so that a merge that
// did not happen ends the test with a clear message instead of a null access.
const TTransformationInterpolatorDef& MergedTrack(const TAnimationStageDef& AStage)
{
  for (const auto& track : AStage.Interpolators())
    if (auto* merged = dynamic_cast<const TTransformationInterpolatorDef*>(track.get()))
      return *merged;
  throw Exception("no merged track");
}

} // namespace

// The track with more keys sets the times of the merged keys: position has three and scale two, so
// the scale is sampled at the position's times. The merged duration 2 is the position's, the
// longer one.
TEST(UnifyTest, PositionAndScaleBecomeOneMatrixTrack)
{
  THumanoidDef humanoid;
  TJointDef joint(&humanoid);
  joint.Transform = TMatrix3D::CreateTranslation({0, 10, 0});
  TAnimationDef animation;
  auto owned = std::make_unique<TAnimationStageDef>(&animation);
  owned->Id = "arm";
  owned->SetReference(&joint);
  TAnimationStageDef& stage = *animation.AddStage(std::move(owned));
  auto* position = AddTrack<TPoint3DInterpolatorDef>(stage, "Position.Point");
  position->Duration = 2;
  position->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
  // Cubic on this key alone makes it visible that the merged key ends up with the Linear of the
  // sampled scale.
  position->AddKey(0.5f, {1, 0, 0}, TInterpolationType::Cubic);
  position->AddKey(1, {2, 0, 0}, TInterpolationType::Linear);
  auto* scale = AddTrack<TPoint3DInterpolatorDef>(stage, "Scale.Point");
  scale->AddKey(0, {1, 1, 1}, TInterpolationType::Linear);
  scale->AddKey(1, {3, 3, 3}, TInterpolationType::Linear);
  auto* other = AddTrack<TPoint3DInterpolatorDef>(stage, "Color.Point"); // not merged

  animation.UnifyInterpolators({}, nullptr);
  ASSERT_EQ(stage.Interpolators().size(), 2u); // the source tracks are gone
  // The merged track is put at the end, so the unrelated track moves to the front once the two
  // sources before it are removed.
  EXPECT_EQ(stage.Interpolators()[0].get(), other);
  const TTransformationInterpolatorDef& merged = MergedTrack(stage);
  EXPECT_EQ(merged.Id, "arm_transform_merged_3");
  EXPECT_EQ(merged.Duration, 2);
  EXPECT_TRUE(merged.Loop);
  EXPECT_TRUE(merged.Path.empty());
  ASSERT_EQ(merged.KeyCount(), 3);
  // Key 1: position key 1 as it is (its time and interpolation too), the scale sampled at 0.5;
  // then the joint's transformation.
  const auto& key = merged.Keys()[1];
  EXPECT_EQ(key.Key, 0.5f);
  EXPECT_EQ(key.Interpolation, TInterpolationType::Linear); // the scale, which was sampled, comes last
  // The scale at 0.5 is halfway from 1 to 3, so 2. The order is scale, shift, joint: the point (1,
  // 0, 0) goes to (2, 0, 0), then (3, 0, 0), then (3, 10, 0).
  ExpectMatrixNear(key.Value, TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 0, 0}) *
                                  joint.Transform);
}

TEST(UnifyTest, TheMergedTrackLastsAsLongAsItsLongestTrack)
{
  // A clip of 0.4 s (glTF's skinned cylinder lasts 0.42 s) keeps its length; tracks that say no
  // length give a second.
  const struct {
    // The longest track is the position in one row and the scale in the next, so taking the length
    // of a fixed track would fail one of them.
    float Position, Scale, Merged;
  } cases[] = {{0.4f, 0.25f, 0.4f}, {0.5f, 2.0f, 2.0f}, {0.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    TAnimationDef animation;
    auto owned = std::make_unique<TAnimationStageDef>(&animation);
    owned->Id = "clip";
    TAnimationStageDef& stage = *animation.AddStage(std::move(owned));
    auto* position = AddTrack<TPoint3DInterpolatorDef>(stage, "Position.Point");
    position->Duration = c.Position;
    position->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
    auto* scale = AddTrack<TPoint3DInterpolatorDef>(stage, "Scale.Point");
    scale->Duration = c.Scale;
    scale->AddKey(0, {1, 1, 1}, TInterpolationType::Linear);
    animation.UnifyInterpolators({}, nullptr);
    EXPECT_EQ(MergedTrack(stage).Duration, c.Merged) << c.Position << " and " << c.Scale;
  }
}

TEST(UnifyTest, BaseMatrixRotationOrderSingleKeysAndComponentsWithoutValue)
{
  THumanoidDef humanoid;
  TJointDef joint(&humanoid);
  joint.Transform = TMatrix3D::CreateRotationX(0.3f);
  TAnimationDef animation;
  // All stages point at the same joint, whose turn of 0.3 about X is easy to recognise. The first
  // two stages have equal keys, so their results differ by this matrix alone.
  const auto addStage = [&](const char* AId) {
    auto stage = std::make_unique<TAnimationStageDef>(&animation);
    stage->Id = AId;
    stage->SetReference(&joint);
    return animation.AddStage(std::move(stage));
  };
  TAnimationStageDef* relative = addStage("relative");
  AddTrack<TPoint3DInterpolatorDef>(*relative, "Position.Point")->AddKey(0, {5, 0, 0}, TInterpolationType::Linear);
  TAnimationStageDef* absolute = addStage("absolute");
  // With this flag the merged keys leave out the joint's transformation; without it they are
  // multiplied by it, as in the stage before.
  absolute->KeyUnifyAbsolute = true;
  AddTrack<TPoint3DInterpolatorDef>(*absolute, "Position.Point")->AddKey(0, {5, 0, 0}, TInterpolationType::Linear);
  TAnimationStageDef* angles = addStage("angles");
  angles->KeyUnifyAbsolute = true;
  AddTrack<TPoint3DInterpolatorDef>(*angles, "RotationAngle.Point")->AddKey(0, {10, 20, 30}, TInterpolationType::Linear);
  // Three positions; the scale's keys enclose only t = 0.5, so at t = 0 and 1 it contributes the
  // identity.
  TAnimationStageDef* gaps = addStage("gaps");
  gaps->KeyUnifyAbsolute = true;
  auto* position = AddTrack<TPoint3DInterpolatorDef>(*gaps, "Position.Point");
  for (float t : {0.0f, 0.5f, 1.0f})
    position->AddKey(t, {t, 0, 0}, TInterpolationType::Linear);
  auto* scale = AddTrack<TPoint3DInterpolatorDef>(*gaps, "Scale.Point");
  scale->AddKey(0.25f, {2, 2, 2}, TInterpolationType::Linear);
  scale->AddKey(0.75f, {2, 2, 2}, TInterpolationType::Linear);

  // Two rotation orders are passed at once. The angles stage below expects EulerZYX, which pins
  // the one that wins.
  animation.UnifyInterpolators({TUnifyInterpolatorOption::EulerXZY, TUnifyInterpolatorOption::EulerZYX}, nullptr);
  ExpectMatrixNear(MergedTrack(*relative).Keys().at(0).Value,
                   TMatrix3D::CreateTranslation({5, 0, 0}) * joint.Transform);
  ExpectMatrixNear(MergedTrack(*absolute).Keys().at(0).Value, TMatrix3D::CreateTranslation({5, 0, 0}));
  ExpectMatrixNear(MergedTrack(*angles).Keys().at(0).Value,
                   MatrixToMatrix3D(EulerToRotationMatrix({10, 20, 30}, TUnifyInterpolatorOption::EulerZYX)));
  const TTransformationInterpolatorDef& gapsTrack = MergedTrack(*gaps);
  ASSERT_EQ(gapsTrack.KeyCount(), 3);
  ExpectMatrixNear(gapsTrack.Keys()[0].Value, TMatrix3D::Identity());
  // At 0.5 both scale keys enclose the time and agree on 2, so the scale counts here, followed by
  // the position's shift of 0.5.
  ExpectMatrixNear(gapsTrack.Keys()[1].Value, TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({0.5f, 0, 0}));
  ExpectMatrixNear(gapsTrack.Keys()[2].Value, TMatrix3D::CreateTranslation({1, 0, 0}));
  EXPECT_EQ(gapsTrack.Keys()[2].Key, 1);
}

// The failing stage comes first, so the result of the second proves that the loop goes on after an
// exception.
TEST(UnifyTest, AFailingStageIsLoggedAndTheOthersGoOn)
{
  TAnimationDef animation;
  for (const char* id : {"bad", "good"}) {
    auto stage = std::make_unique<TAnimationStageDef>(&animation);
    stage->Id = id;
    AddTrack<TPoint3DInterpolatorDef>(*stage, "Position.Point")->AddKey(0, {1, 0, 0}, TInterpolationType::Linear);
    animation.AddStage(std::move(stage));
  }
  TLogCapture log;
  int calls = 0;
  // The callback gets the key's time and matrix by reference before they are stored, so what it
  // writes replaces them: time 0 becomes 0.75, and the shift by 1 gives way to a scale of 4.
  animation.UnifyInterpolators({}, [&](TAnimationStageDef& AStage, float& AKey, TMatrix3D& AMatrix, TInterpolationType&) {
    ++calls;
    if (AStage.Id == "bad")
      throw Exception("callback refused");
    AKey = 0.75f;
    AMatrix = TMatrix3D::CreateScaling({4, 4, 4});
  });
  // One call per merged key: both stages have a single key, and the throwing call counts because
  // the counter is raised first.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to unify stage interpolators: bad\r\ncallback refused"});
  // The failing stage keeps its empty merged track and its source track.
  EXPECT_EQ(animation.FindStageById("bad")->Interpolators().size(), 2u);
  const TTransformationInterpolatorDef& good = MergedTrack(*animation.FindStageById("good"));
  EXPECT_EQ(good.Keys().at(0).Key, 0.75f);
  ExpectMatrixNear(good.Keys()[0].Value, TMatrix3D::CreateScaling({4, 4, 4}));
}
