// Property paths over the run-time type descriptions of the 3D controls: class-typed properties
// followed along the path, children found by name in any case, the most derived description.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "platform/Controls3D.h"
#include "platform/Rtti.h"

namespace {

class RttiTest : public ::testing::Test {
protected:
  void SetUp() override { RegisterControls3DRttiTypes(); }
  TComponent owner{nullptr};
};

TEST_F(RttiTest, PathsFollowObjectPropertiesAndNamedChildren)
{
  auto* root = TComponent::Create<TDummy>(&owner);
  auto* arm = TComponent::Create<TDummy>(&owner);
  arm->SetName("Arm");
  arm->SetParent(root);

  TObject* instance = nullptr;
  const TRttiProperty* property = nullptr;
  std::string_view last;
  ASSERT_TRUE(ResolvePropertyPath(root, "Position.Point", instance, property, &last));
  EXPECT_EQ(instance, &root->Position());
  EXPECT_EQ(property->Name(), "Point");
  EXPECT_EQ(property->Kind(), TRttiTypeKind::Record);
  EXPECT_EQ(last, "Point");

  // Not a property of the root: the child of that name (any case) that has the rest of the path.
  ASSERT_TRUE(ResolvePropertyPath(root, "aRM.quaternion", instance, property));
  EXPECT_EQ(instance, arm);
  EXPECT_EQ(property->Name(), "Quaternion");

  for (const char* path : {"", "Position.Nope", "Nope.Point", "Arm.Position.Point", "Arm", "Position"}) {
    SCOPED_TRACE(path);
    TObject* i = nullptr;
    const TRttiProperty* p = nullptr;
    bool ok = ResolvePropertyPath(root, path, i, p);
    // "Position" alone is a property (of class kind) of the root: found, but no record.
    if (std::string_view(path) == "Position") {
      ASSERT_TRUE(ok);
      EXPECT_EQ(p->Kind(), TRttiTypeKind::Class);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(i, nullptr);
    }
  }
}

TEST_F(RttiTest, RecordsAreReadAndWrittenByTheirOwnTypeOnly)
{
  auto* control = TComponent::Create<TDummy>(&owner);
  const TRttiProperty* point = FindRttiProperty(&control->Position(), "point");
  ASSERT_NE(point, nullptr);
  EXPECT_TRUE(point->SetValue(&control->Position(), TPoint3D{1, 2, 3}));
  EXPECT_EQ(control->Position().Point(), (TPoint3D{1, 2, 3}));
  EXPECT_EQ(control->LocalMatrix().m41, 1); // the matrix followed the position
  TMatrix3D wrong;
  EXPECT_FALSE(point->GetValue(&control->Position(), wrong));
  EXPECT_FALSE(point->SetValue(&control->Position(), TQuaternion3D{}));

  const TRttiProperty* quaternion = FindRttiProperty(control, "Quaternion");
  ASSERT_NE(quaternion, nullptr);
  const TQuaternion3D q = TQuaternion3D::Create(TPoint3D{0, 0, 1}, 1.0f);
  EXPECT_TRUE(quaternion->SetValue(control, q));
  EXPECT_EQ(control->Quaternion(), q);
  EXPECT_NEAR(control->LocalMatrix().m11, std::cos(1.0f), 1e-6);
}

class TArmControl : public TDummy {
public:
  using TDummy::TDummy;
  TPoint3D Reach;
};

TEST_F(RttiTest, AnObjectIsServedByTheMostDerivedDescription)
{
  TRttiType armType("TArmControl", &Control3DRttiType(), TClassOf<TArmControl>());
  armType.AddRecord("Reach", +[](const TArmControl& c) { return c.Reach; },
                    +[](TArmControl& c, const TPoint3D& v) { c.Reach = v; });
  RegisterRttiType(armType);
  auto* arm = TComponent::Create<TArmControl>(&owner);
  auto* plain = TComponent::Create<TDummy>(&owner);
  EXPECT_EQ(RttiTypeOf(arm), &armType);
  EXPECT_EQ(RttiTypeOf(plain), &Control3DRttiType());
  // Inherited properties are found through the parent description.
  EXPECT_NE(FindRttiProperty(arm, "Position"), nullptr);
  EXPECT_EQ(FindRttiProperty(plain, "Reach"), nullptr);
  UnRegisterRttiType(armType);
  EXPECT_EQ(RttiTypeOf(arm), &Control3DRttiType());
}

} // namespace
