// Property key animations: the key tables of the five kinds (blending between keys, times before
// the first and after the last key, loop and auto-reverse), path resolution and its cache, keys
// loaded from interpolator definitions, and determinism of fixed steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "lib/animation/Quelmar.Animation.h"
#include "lib/formats/obm/Quelmar.DefTypes.Animation.h"
#include "lib/utils/Quelmar.Utils.Quaternions.h"
#include "platform/Controls3D.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

// A control with an array of points, for the vertex kind.
class TMorphControl : public TDummy {
public:
  using TDummy::TDummy;
  // Storage behind the "Coordinates" property, which reads a copy of it and replaces it whole on
  // each write.
  std::vector<TPoint3D> Points;
  int Writes = 0;
};

// Builds the type data that makes TMorphControl's points reachable by the name "Coordinates". Both
// statics are initialised on the first call only, so the property is added once although SetUp
// calls this for every test. The type has to be declared before the flag whose initialiser fills
// it.
const TRttiType& MorphRttiType()
{
  static TRttiType type("TMorphControl", &Control3DRttiType(), TClassOf<TMorphControl>());
  static const bool filled = [] {
    type.AddPoint3DArray(
        "Coordinates", +[](const TMorphControl& c, std::vector<TPoint3D>& v) { v = c.Points; },
        +[](TMorphControl& c, std::span<const TPoint3D> v) {
          // The array takes the length of what is written, so a control that starts with no points
          // ends up with as many as the frame has.
          c.Points.assign(v.begin(), v.end());
          ++c.Writes;
        });
    return true;
  }();
  (void)filled;
  return type;
}

// Registers the animation classes and the morph control's type before each test and takes the
// animation classes back afterwards. The owner is a member, so it is destroyed only after TearDown
// has run.
class KeyAnimationTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterAnimationClasses();
    RegisterRttiType(MorphRttiType());
  }
  void TearDown() override { UnRegisterAnimationClasses(); }

  // An animation of Duration 1 over AElement, reset and ready for steps.
  template <class T>
  T* Make(TComponent* AElement)
  {
    auto* a = TComponent::Create<T>(&owner);
    // With a duration of 1 the key fractions and the running time in seconds are the same number,
    // which the expected values below rely on. Keys are left to the caller, so a test that steps
    // adds them and then calls ResetCaching itself.
    a->SetDuration(1);
    a->AddElement(AElement);
    return a;
  }

  TComponent owner{nullptr};
};

TEST_F(KeyAnimationTest, PointKeysBlendBetweenNeighboursAndHoldOutsideTheKeys)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* a = Make<TPoint3DKeyAnimation>(target);
  EXPECT_EQ(a->PropertyName(), "Position.Point");
  a->AddKey(0.25f)->SetValue(target, {0, 0, 0});
  a->AddKey(0.5f)->SetValue(target, {4, 8, -4});
  a->AddKey(0.75f)->SetValue(target, {0, 8, 0});
  a->ResetCaching();
  // Set after the reset and unlike any key value, so the first step can show that nothing is
  // written before the first key.
  target->Position().SetPoint({9, 9, 9});

  struct Step {
    float delta;
    TPoint3D expected;
  };
  // The deltas add up to 0.125, 0.375, 0.5, 0.625 and 0.875. At 0.375 the fraction between the
  // keys 0.25 and 0.5 is 0.125 / 0.25 = 0.5, which gives (2, 4, -2). All these times are exact in
  // binary, so the results can be compared without a tolerance.
  const Step steps[] = {
      {0.125f, {9, 9, 9}},     // before the first key: untouched
      {0.25f, {2, 4, -2}},     // t = 0.375
      {0.125f, {4, 8, -4}},    // on the inner key
      {0.125f, {2, 8, -2}},    // t = 0.625
      {0.25f, {2, 8, -2}},     // t = 0.875, after the last key: the last written value stays
  };
  for (const Step& s : steps) {
    a->ProcessCachingTick(0, s.delta);
    SCOPED_TRACE(a->CurrentTime());
    EXPECT_EQ(target->Position().Point(), s.expected);
  }
  // The step to 0.875 found no key pair around it, so the transition time was left at the value of
  // the step before.
  EXPECT_EQ(a->TransitionTime(), 0.625f); // the last frame computed
}

TEST_F(KeyAnimationTest, EachKindBlendsByItsOwnRule)
{
  constexpr float pi = std::numbers::pi_v<float>;
  // One control serves all five kinds. Each animation is reset, stepped and checked before the
  // next is made, so a later one may overwrite what an earlier one wrote.
  auto* target = TComponent::Create<TMorphControl>(&owner);

  // Vectors as rotation quaternions through the shared slerp; written to RotationAngle.Vector.
  auto* vectors = Make<TVector3DKeyAnimation>(target);
  EXPECT_EQ(vectors->PropertyName(), "RotationAngle.Vector");
  vectors->AddKey(0)->SetValue(target, {2, 0, 0, 1});
  vectors->AddKey(1)->SetValue(target, {4, 0, 0, 1});
  vectors->ResetCaching();
  vectors->ProcessCachingTick(0, 0.5f);
  // The expected value goes through the same conversion and slerp helpers, so this checks which
  // route the blend takes, not the numbers the helpers produce. Only X, Y and Z are compared.
  const TVector3D expectedVector = QuaternionToVector3D(
      QuaternionSlerp(0.5f, Vector3DToQuaternion({2, 0, 0, 1}), Vector3DToQuaternion({4, 0, 0, 1})));
  EXPECT_EQ(target->RotationAngle().Point(), (TPoint3D{expectedVector.X, expectedVector.Y, expectedVector.Z}));

  // Quaternions: normalised, and the same rotation comes back (not its inverse).
  auto* rotations = Make<TQuaternion3DKeyAnimation>(target);
  EXPECT_EQ(rotations->PropertyName(), "Quaternion");
  const TQuaternion3D quarterTurn = TQuaternion3D::Create(TPoint3D{0, 0, 1}, pi / 2);
  rotations->AddKey(0)->SetValue(target, {0, 0, 0, 2}); // the identity, not normalised
  rotations->AddKey(1)->SetValue(target, quarterTurn);
  rotations->ResetCaching();
  // A step of 0 computes the frame at t = 0, where the key (0, 0, 0, 2) has to come out with W =
  // 1. The next step goes straight to the last key.
  rotations->ProcessCachingTick(0, 0);
  EXPECT_NEAR(target->Quaternion().W, 1, 1e-6);
  rotations->ProcessCachingTick(0, 1);
  EXPECT_NEAR(target->Quaternion().Z, quarterTurn.Z, 1e-6);
  EXPECT_NEAR(target->Quaternion().W, quarterTurn.W, 1e-6);
  // A quarter turn takes the X axis onto the Y axis, so X is about 0 for the rotation and for its
  // inverse alike. Only the sign of Y tells the two apart.
  const TPoint3D turned = TPoint3D{1, 0, 0} * target->LocalMatrix();
  const TPoint3D expectedTurn = TPoint3D{1, 0, 0} * TMatrix3D::CreateRotationZ(pi / 2);
  EXPECT_NEAR(turned.X, expectedTurn.X, 1e-6);
  EXPECT_NEAR(turned.Y, expectedTurn.Y, 1e-6);

  // Matrices element by element.
  auto* matrices = Make<TTransformationKeyAnimation>(target);
  EXPECT_EQ(matrices->PropertyName(), "TransformMatrix");
  matrices->AddKey(0)->SetValue(target, TMatrix3D::Identity());
  matrices->AddKey(1)->SetValue(target, TMatrix3D::CreateScaling({3, 5, 7}) * TMatrix3D::CreateTranslation({4, 0, 0}));
  matrices->ResetCaching();
  matrices->ProcessCachingTick(0, 0.5f);
  // Each element is the mean of the two keys: (1 + 3) / 2 = 2, (1 + 5) / 2 = 3, (1 + 7) / 2 = 4,
  // and (0 + 4) / 2 = 2 for the translation in m41.
  EXPECT_EQ(target->LocalMatrix().m11, 2);
  EXPECT_EQ(target->LocalMatrix().m22, 3);
  EXPECT_EQ(target->LocalMatrix().m33, 4);
  EXPECT_EQ(target->LocalMatrix().m41, 2);
  EXPECT_EQ(target->LocalMatrix().m44, 1);

  // Vertex arrays: the first key's length; vertices the second key lacks stay where the first has
  // them.
  auto* vertices = Make<TCoordinateKeyAnimation>(target);
  EXPECT_EQ(vertices->PropertyName(), "Coordinates");
  vertices->AddKey(0)->SetVertices(target, std::vector<TPoint3D>{{0, 0, 0}, {2, 2, 2}, {5, 5, 5}});
  vertices->AddKey(1)->SetVertices(target, std::vector<TPoint3D>{{2, 4, 6}, {4, 4, 4}});
  vertices->ResetCaching();
  vertices->ProcessCachingTick(0, 0.5f);
  // The first two vertices are halfway between the keys, for example (0, 0, 0) and (2, 4, 6) give
  // (1, 2, 3). The third has no partner and is copied from the first key.
  EXPECT_EQ(target->Points, (std::vector<TPoint3D>{{1, 2, 3}, {3, 3, 3}, {5, 5, 5}}));
}

TEST_F(KeyAnimationTest, MissingValuesFallBackToTheDefaultThenToTheKindsValue)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* other = TComponent::Create<TDummy>(&owner);
  // These keys hold neither a value for the element nor a default, so the kind's own fallback
  // shows. For quaternions that is all zeros and not the identity, while matrices do fall back to
  // the identity.
  TQuaternion3DKey key(nullptr);
  EXPECT_EQ(key.GetValue(target), (TQuaternion3D{0, 0, 0, 0}));
  TVector3DKey vectorKey(nullptr);
  EXPECT_EQ(vectorKey.GetValue(target), (TVector3D{0, 0, 0, 0}));
  TTransformationKey matrixKey(nullptr);
  EXPECT_TRUE(matrixKey.GetValue(target).IsIdentity());
  TCoordinateKey coordinateKey(nullptr);
  EXPECT_TRUE(coordinateKey.GetVertices(target).empty());

  auto* a = Make<TPoint3DKeyAnimation>(target);
  a->AddElement(other);
  a->AddKey(0)->SetDefaultValue({10, 10, 10});
  // This key has a value for one element and no default. The target blends 10 and 20 to 15, while
  // the other element blends the first key's default 10 with the fallback 0 to 5.
  TPoint3DKey* last = a->AddKey(1);
  last->SetValue(target, {20, 20, 20});
  a->ResetCaching();
  a->ProcessCachingTick(0, 0.5f);
  EXPECT_EQ(target->Position().Point(), (TPoint3D{15, 15, 15}));
  EXPECT_EQ(other->Position().Point(), (TPoint3D{5, 5, 5})); // default, then the fallback (0, 0, 0)
}

// Two keys at the same time leave no span to divide by, so a time that falls on such a pair must
// write nothing and leave the transition time alone.
TEST_F(KeyAnimationTest, EqualKeyTimesGiveNoFrame)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* a = Make<TPoint3DKeyAnimation>(target);
  a->AddKey(0)->SetValue(target, {1, 1, 1});
  a->AddKey(0)->SetValue(target, {2, 2, 2});
  a->AddKey(1)->SetValue(target, {3, 3, 3});
  a->ResetCaching();
  // The blend starts from the second of the two keys at 0: halfway between 2 and 3 is 2.5.
  // Starting from the first would give 2.
  a->ProcessCachingTick(0, 0.5f); // the pair (0, 1)
  EXPECT_EQ(target->Position().Point(), (TPoint3D{2.5f, 2.5f, 2.5f}));
  EXPECT_EQ(a->TransitionTime(), 0.5f);
  a->SetCurrentTime(0); // t = 0 meets the pair (0, 0) first: no frame
  a->ProcessCachingTick(0, 0);
  EXPECT_EQ(a->CurrentTime(), 0.0f);
  EXPECT_EQ(target->Position().Point(), (TPoint3D{2.5f, 2.5f, 2.5f}));
  EXPECT_EQ(a->TransitionTime(), 0.5f);
}

// One combination of the two flags with the times it should produce. The length of the list also
// sets how many steps are run.
struct TickCase {
  bool loop, autoReverse;
  std::vector<float> times; // running time after each step of 0.5 s over a 1 s run
  bool inverseAfter;
};

TEST_F(KeyAnimationTest, CachingTicksLoopTurnAndHoldWithoutEverStopping)
{
  // With loop alone the step that reaches 1 wraps to 0 at once, so 1 is never seen. With
  // auto-reverse alone the direction stays inverse after the return to 0. With both, the sixth
  // step reaches 1 again and turns there, so the run also ends inverse.
  const TickCase cases[] = {
      {false, false, {0.5f, 1, 1, 1}, false},            // holds the last frame
      {true, false, {0.5f, 0, 0.5f, 0}, false},          // back to the start
      {false, true, {0.5f, 1, 0.5f, 0, 0, 0}, true},      // turns once, then holds the start
      {true, true, {0.5f, 1, 0.5f, 0, 0.5f, 1}, true},   // back and forth
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << " autoreverse " << c.autoReverse);
    auto* target = TComponent::Create<TDummy>(&owner);
    auto* a = Make<TPoint3DKeyAnimation>(target);
    a->SetLoop(c.loop);
    a->SetAutoReverse(c.autoReverse);
    a->AddKey(0)->SetValue(target, {0, 0, 0});
    a->AddKey(1)->SetValue(target, {10, 0, 0});
    a->ResetCaching();
    int finishes = 0;
    a->OnFinish = [&](TObject*) { ++finishes; };
    std::vector<float> times;
    for (size_t i = 0; i < c.times.size(); ++i) {
      a->ProcessCachingTick(0, 0.5f);
      times.push_back(a->CurrentTime());
      // The keys go from 0 to 10 over one second, so the position is ten times the time. Checking
      // it at every step shows that the end points are written as frames too.
      EXPECT_EQ(target->Position().X(), a->CurrentTime() * 10);
    }
    EXPECT_EQ(times, c.times);
    EXPECT_EQ(a->Inverse(), c.inverseAfter);
    EXPECT_EQ(finishes, static_cast<int>(c.times.size())); // the finish event follows every step
    // Caching ticks move the time without putting the animation into the running state.
    EXPECT_FALSE(a->Running());
  }
}

TEST_F(KeyAnimationTest, ADelayKeepsTheStartUntilItElapses)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* a = Make<TPoint3DKeyAnimation>(target);
  a->SetDelay(0.5f);
  a->AddKey(0)->SetValue(target, {0, 0, 0});
  a->AddKey(1)->SetValue(target, {10, 0, 0});
  a->ResetCaching();
  // The countdown is filled by hand from the configured delay, because this test steps the
  // animation without starting it.
  a->SetDelayTime(a->Delay());
  a->ProcessCachingTick(0, 0.25f);
  EXPECT_EQ(a->NormalizedTime(), 0.0f);
  // This step uses its whole delta on the remaining delay, 0.5 - 0.25 - 0.25 = 0, so the running
  // time is still 0. Only the next step advances it to 0.25, which puts X at 2.5.
  a->ProcessCachingTick(0, 0.25f); // the delay is over: the first frame at the start
  EXPECT_EQ(a->DelayTime(), 0.0f);
  EXPECT_EQ(a->CurrentTime(), 0.0f);
  a->ProcessCachingTick(0, 0.25f);
  EXPECT_EQ(target->Position().X(), 2.5f);
}

TEST_F(KeyAnimationTest, FixedStepsGiveIdenticalValuesOnEveryRun)
{
  // Every run builds its own control and animation, so nothing cached in the first can carry over
  // into the second.
  auto run = [this] {
    auto* target = TComponent::Create<TDummy>(&owner);
    auto* a = Make<TQuaternion3DKeyAnimation>(target);
    a->SetLoop(true);
    a->SetAutoReverse(true);
    a->SetInterpolation(TInterpolationType::Elastic);
    a->SetAnimationType(TAnimationType::InOut);
    a->AddKey(0)->SetValue(target, TQuaternion3D::Create(TPoint3D{1, 2, 3}, 0.3f));
    a->AddKey(0.4f)->SetValue(target, TQuaternion3D::Create(TPoint3D{0, 1, 0}, 2.0f));
    a->AddKey(1)->SetValue(target, TQuaternion3D::Create(TPoint3D{3, 0, 1}, -1.0f));
    a->ResetCaching();
    std::vector<TQuaternion3D> values;
    // 200 steps of 1/60 s cover about 3.3 s of a one-second animation, so the run passes through
    // several turns as well as the inner key.
    for (int i = 0; i < 200; ++i) {
      a->ProcessCachingTick(0, 1.0f / 60);
      values.push_back(target->Quaternion());
    }
    return values;
  };
  const auto first = run();
  const auto second = run();
  // The sizes must match before the comparison below, which reads the first run's byte count from
  // both arrays. Comparing bytes is stricter than comparing floats, since 0 and -0 count as
  // different.
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(TQuaternion3D)), 0);
}

TEST_F(KeyAnimationTest, PathsResolveOncePerElementAndUnresolvedOnesAreSkipped)
{
  auto* good = TComponent::Create<TDummy>(&owner);
  auto* childless = TComponent::Create<TDummy>(&owner);
  auto* arm = TComponent::Create<TDummy>(&owner);
  arm->SetName("Arm");
  arm->SetParent(good);
  auto* a = Make<TPoint3DKeyAnimation>(childless);
  a->AddElement(good);
  a->SetPropertyName("ARM.Position.Point"); // a child by name: its class must have "Position.Point"
  TPropertyInstanceBuffer found;
  // The child is there, but the rest of the path, "Position.Point", is not taken apart any further
  // on it. The path "arm.Quaternion" below works because its rest is a single property, and it
  // finds "Arm" regardless of case.
  EXPECT_FALSE(a->ResolveElementProperty(good, found));
  a->SetPropertyName("Position.Point");
  ASSERT_TRUE(a->ResolveElementProperty(good, found));
  // The instance is the object that holds the last property of the path, here the position and not
  // the element.
  EXPECT_EQ(found.Instance, &good->Position());
  EXPECT_EQ(a->CachedPropertyCount(), 1);
  TPropertyInstanceBuffer again;
  ASSERT_TRUE(a->ResolveElementProperty(good, again));
  EXPECT_EQ(again.Instance, found.Instance);
  a->ResetCaching();
  EXPECT_EQ(a->CachedPropertyCount(), 0);

  // An element whose path does not resolve is skipped at every step; the others still move.
  auto* rotation = Make<TQuaternion3DKeyAnimation>(childless);
  rotation->AddElement(good);
  rotation->SetPropertyName("arm.Quaternion");
  rotation->AddKey(0)->SetDefaultValue(TQuaternion3D::Identity());
  rotation->AddKey(1)->SetDefaultValue(TQuaternion3D::Create(TPoint3D{0, 0, 1}, 1.0f));
  rotation->ResetCaching();
  // One step of 1 lands on the last key, a turn of 1 radian about Z. The Z part of its quaternion
  // is sin(1 / 2), which is expected on the child the path leads to and not on the element.
  rotation->ProcessCachingTick(0, 1);
  // There are two elements but one entry: the element without an "Arm" child leaves nothing in the
  // cache.
  EXPECT_EQ(rotation->CachedPropertyCount(), 1);
  EXPECT_NEAR(arm->Quaternion().Z, std::sin(0.5f), 1e-6);
  EXPECT_EQ(childless->Quaternion(), TQuaternion3D::Identity());
  EXPECT_EQ(good->Quaternion(), TQuaternion3D::Identity());

  // A freed element leaves the animation, its keys and its cache.
  arm->Free();
  // The freed control was not an element itself, only the target of a cached path. The entry has
  // to go with it, or the next step would write to a destroyed object.
  EXPECT_EQ(rotation->CachedPropertyCount(), 0);
  good->Free();
  EXPECT_EQ(rotation->Elements().Count(), 1);
  // A frame computed after both frees must get by with the one element left, whose path still does
  // not resolve.
  rotation->ProcessCachingTick(0, 0);
}

TEST_F(KeyAnimationTest, WithoutElementsTheParentsPropertyTakesTheDefaultValues)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  // Created directly because Make would add an element, and the parent is used only when there are
  // none. The keys carry defaults only, and halfway between 1 and 3 gives 2.
  auto* a = TComponent::Create<TPoint3DKeyAnimation>(&owner);
  a->SetDuration(1);
  a->SetParent(target);
  a->SetPropertyName("Scale.Point");
  a->AddKey(0)->SetDefaultValue({1, 1, 1});
  a->AddKey(1)->SetDefaultValue({3, 3, 3});
  a->ResetCaching();
  a->ProcessCachingTick(0, 0.5f);
  EXPECT_EQ(target->Scale().Point(), (TPoint3D{2, 2, 2}));
}

TEST_F(KeyAnimationTest, StartFromCurrentCopiesTheElementsValueIntoTheFirstKey)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  const TQuaternion3D current = TQuaternion3D::Create(TPoint3D{1, 0, 0}, 0.5f);
  target->SetQuaternion(current);
  auto* rotation = Make<TQuaternion3DKeyAnimation>(target);
  rotation->SetStartFromCurrent(true);
  rotation->AddKey(0)->SetValue(target, TQuaternion3D::Identity());
  rotation->AddKey(1)->SetValue(target, TQuaternion3D::Identity());
  rotation->ResetCaching();
  // ResetCaching has replaced the identity given to the first key with the element's rotation at
  // that moment.
  EXPECT_EQ(rotation->Key(0)->GetValue(target), current);

  // "Position.Point": the first frame looks for "Point" on the element itself and finds none.
  auto* move = Make<TPoint3DKeyAnimation>(target);
  move->SetStartFromCurrent(true);
  target->Position().SetPoint({5, 5, 5});
  move->AddKey(0)->SetValue(target, {1, 2, 3});
  move->ResetCaching();
  // The key keeps (1, 2, 3) although the element stands at (5, 5, 5), so with a nested path the
  // start is not taken from the current value.
  EXPECT_EQ(move->Key(0)->GetValue(target), (TPoint3D{1, 2, 3}));
}

TEST_F(KeyAnimationTest, DefinitionsLoadKeysForTheElementsPresent)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* a = TComponent::Create<TPoint3DKeyAnimation>(&owner);
  // The element has to be there before loading, since the loaded key values are stored for the
  // elements the animation has at that time.
  a->AddElement(target);
  TPoint3DInterpolatorDef def(nullptr);
  def.Id = "Walk-1";
  // A negative duration is kept as it is, and loading also sets the inverse direction.
  def.Duration = -2;
  def.Loop = true;
  def.AddKey(0, {1, 2, 3}, TInterpolationType::Linear);
  def.AddKey(1, {4, 5, 6}, TInterpolationType::Linear);
  a->LoadFromInterpolatorDef(&def);
  EXPECT_EQ(a->Def(), &def);
  // The qualified name keeps the definition's id unchanged, while the component name gets an
  // underscore in place of the hyphen.
  EXPECT_EQ(a->QualifiedName(), "Walk-1");
  EXPECT_EQ(a->Name(), "Walk_1");
  EXPECT_EQ(a->Duration(), -2.0f);
  EXPECT_TRUE(a->Loop());
  EXPECT_TRUE(a->Inverse());
  EXPECT_FALSE(a->Enabled());
  ASSERT_EQ(a->Keys().Count(), 2);
  EXPECT_EQ(a->Key(1)->Key(), 1.0f);
  EXPECT_EQ(a->Key(1)->GetValue(target), (TPoint3D{4, 5, 6}));
  EXPECT_FALSE(a->Key(1)->HasValue(nullptr));

  // Loading again warns and starts the keys afresh.
  TLogCapture log;
  a->LoadFromInterpolatorDef(&def);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> Keys already filled in Walk-1 - clearing now"});
  // Still two keys and not four, as the old ones were dropped before the definition's keys were
  // added.
  EXPECT_EQ(a->Keys().Count(), 2);

  // Another kind's definition: an invalid cast, with only Def changed.
  TVector3DInterpolatorDef wrong(nullptr);
  wrong.Id = "Other";
  try {
    a->LoadFromInterpolatorDef(&wrong);
    FAIL() << "no exception";
  } catch (const EInvalidCast& e) {
    EXPECT_STREQ(e.what(), "Invalid class typecast");
  }
  // The definition is stored before the cast fails, so after the exception the animation refers to
  // the new definition but still has the keys of the old one.
  EXPECT_EQ(a->Def(), &wrong);
  EXPECT_EQ(a->Keys().Count(), 2);
  // Loading from null is a no-op that leaves the previous definition in place.
  a->LoadFromInterpolatorDef(nullptr);
  EXPECT_EQ(a->Def(), &wrong);
}

TEST_F(KeyAnimationTest, OnlyMatrixKeysTransform)
{
  auto* target = TComponent::Create<TDummy>(&owner);
  auto* matrices = Make<TTransformationKeyAnimation>(target);
  matrices->AddKey(0)->SetValue(target, TMatrix3D::CreateScaling({2, 2, 2}));
  matrices->Key(0)->SetDefaultValue(TMatrix3D::Identity());
  matrices->Transform(TMatrix3D::CreateTranslation({1, 0, 0}));
  // value x AMat: the key's scaling first, then the translation.
  EXPECT_EQ(matrices->Key(0)->GetValue(target).m11, 2);
  // The order matters here: scaling by 2 and then moving by 1 gives m41 = 1, while the reverse
  // order would scale the translation to 2.
  EXPECT_EQ(matrices->Key(0)->GetValue(target).m41, 1);
  // The default value is transformed along with the values stored for elements.
  EXPECT_EQ(matrices->Key(0)->GetDefaultValue().m41, 1);

  struct Case {
    TPropertyKeyAnimation* animation;
    const char* message;
  };
  const Case cases[] = {
      {Make<TPoint3DKeyAnimation>(target), "TPoint3DKeyAnimation.Transform not supported yet"},
      {Make<TVector3DKeyAnimation>(target), "TVector3DKeyAnimation.Transform not supported yet"},
      {Make<TQuaternion3DKeyAnimation>(target), "TQuaternion3DKeyAnimation.Transform not supported yet"},
      {Make<TCoordinateKeyAnimation>(target), "TCoordinateKeyAnimation.Transform not supported yet"},
  };
  for (const Case& c : cases) {
    try {
      c.animation->Transform(TMatrix3D::Identity());
      // ADD_FAILURE records the missing exception and lets the loop go on to the remaining kinds,
      // where FAIL would leave the test.
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

} // namespace
