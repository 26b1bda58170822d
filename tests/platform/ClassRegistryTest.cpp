/*
 * Exercises run-time class descriptors: lookup by name, creation, ancestry and the names objects
 * report. The four descriptors are function-local statics built on first use, and a child's
 * descriptor takes its parent's address, so asking for a child builds its ancestors first. The
 * fixture registers them before a test and removes them after it, which gives the TEST_F cases the
 * same starting registry. The closing plain TEST only formats type names and needs no
 * registration.
 */
#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/ClassRegistry.h"
#include "platform/Components.h"

#include <memory>
#include <string>

namespace {

using qvtest::MessageOf;

// A small tree like the asset classes: an abstract base with class-level virtuals on its
// descriptor, and two concrete kinds.
class TAssetBase : public TPersistent {
public:
  virtual int Payload() const = 0;
};
class TTextureThing : public TAssetBase {
public:
  int Payload() const override { return 1; }
};
class TModelThing : public TAssetBase {
public:
  int Payload() const override { return 2; }
};
class TDetailedModelThing : public TModelThing {};
// Gets no lasting descriptor of its own, so tests can see how a class behaves when only its
// ancestors are described.
class TUndescribed : public TTextureThing {};

// A descriptor with a class-level virtual, as areas derive them.
class TAssetClass : public TMetaClass {
public:
  // T is deduced from the tag argument, because a constructor's template arguments cannot be
  // written out at the call.
  template <class T>
  TAssetClass(std::string_view name, const TMetaClass* parent, TClassOf<T> tag, int groupId)
      : TMetaClass(name, parent, tag), FGroupId(groupId)
  {
  }
  virtual int GetGroupId() const { return FGroupId; }

private:
  int FGroupId;
};

const TAssetClass& AssetBaseClass()
{
  // The static keeps one address for the whole run, and the tests compare descriptors by that
  // address.
  static const TAssetClass c("Test.Assets.TAssetBase", &TObjectClass(), TClassOf<TAssetBase>(), -1);
  return c;
}
const TAssetClass& TextureClass()
{
  static const TAssetClass c("Test.Assets.TTextureThing", &AssetBaseClass(), TClassOf<TTextureThing>(), 1);
  return c;
}
const TAssetClass& ModelClass()
{
  static const TAssetClass c("Test.Assets.TModelThing", &AssetBaseClass(), TClassOf<TModelThing>(), 0);
  return c;
}
const TAssetClass& DetailedModelClass()
{
  // The unit differs from its parent's on purpose: a lookup under Test.Assets must miss although
  // the class name is right.
  static const TAssetClass c("Other.Unit.TDetailedModelThing", &ModelClass(), TClassOf<TDetailedModelThing>(), 0);
  return c;
}

// Registration is explicit and undone after each test.
class ClassRegistry : public ::testing::Test {
protected:
  void SetUp() override { RegisterClasses({&AssetBaseClass(), &TextureClass(), &ModelClass(), &DetailedModelClass()}); }
  void TearDown() override
  {
    // The idempotence test has already unregistered TextureClass when this runs, so the list may
    // name a class that is no longer registered.
    UnRegisterClasses({&AssetBaseClass(), &TextureClass(), &ModelClass(), &DetailedModelClass()});
  }
};

} // namespace

TEST_F(ClassRegistry, DescriptorsSplitTheQualifiedName)
{
  EXPECT_EQ(TextureClass().ClassName(), "TTextureThing");
  EXPECT_EQ(TextureClass().UnitName(), "Test.Assets");
  EXPECT_EQ(TextureClass().QualifiedClassName(), "Test.Assets.TTextureThing");
  EXPECT_EQ(TextureClass().ClassParent(), &AssetBaseClass());
  EXPECT_EQ(TObjectClass().ClassName(), "TObject");
}

TEST_F(ClassRegistry, LooksUpByQualifiedAndPlainNameIgnoringCase)
{
  // A dotted name must match unit and class, a bare name the class alone. A miss, the empty name
  // included, gives nullptr and does not raise.
  struct {
    const char* name;
    const TMetaClass* expected;
  } cases[] = {
      {"Test.Assets.TTextureThing", &TextureClass()},
      {"TTextureThing", &TextureClass()},
      {"test.assets.ttexturething", &TextureClass()},
      {"Other.Unit.TDetailedModelThing", &DetailedModelClass()},
      {"TDetailedModelThing", &DetailedModelClass()},
      {"Test.Assets.TDetailedModelThing", nullptr}, // right name, wrong unit
      {"TUnknown", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetClass(c.name), c.expected) << c.name;
  // FindClass returns a reference and so has no null to give back: a miss raises, quoting the name
  // as it was asked for.
  EXPECT_EQ(&FindClass("TModelThing"), &ModelClass());
  EXPECT_EQ(MessageOf<EClassNotFound>([] { FindClass("Quelmar.Vaultrix.TNothing"); }),
            "Class Quelmar.Vaultrix.TNothing not found");
}

TEST_F(ClassRegistry, RegistrationIsIdempotentAndRefusesANameTwice)
{
  // Later sizes are compared with this one, so classes registered elsewhere do not disturb the
  // counts.
  const size_t before = RegisteredClasses().size();
  RegisterClass(TextureClass());
  EXPECT_EQ(RegisteredClasses().size(), before);
  {
    // Same qualified name, different descriptor object. It dies with this block, so a registry
    // that had kept its address would be left with a dangling pointer.
    TAssetClass impostor("Test.Assets.TTextureThing", &AssetBaseClass(), TClassOf<TUndescribed>(), 9);
    EXPECT_EQ(MessageOf<EFilerError>([&] { RegisterClass(impostor); }), "A class named TTextureThing already exists");
  }
  UnRegisterClass(TextureClass());
  EXPECT_EQ(GetClass("TTextureThing"), nullptr);
  EXPECT_EQ(RegisteredClasses().size(), before - 1);
}

TEST_F(ClassRegistry, CreatesByNameAndKeepsClassLevelVirtuals)
{
  // The cast holds because lookup returns the very object that was registered, a TAssetClass, so
  // its own virtuals remain reachable.
  const auto& cls = static_cast<const TAssetClass&>(FindClass("Test.Assets.TModelThing"));
  EXPECT_EQ(cls.GetGroupId(), 0);
  std::unique_ptr<TObject> made = cls.Create();
  auto* model = dynamic_cast<TModelThing*>(made.get());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Payload(), 2);
  EXPECT_FALSE(AssetBaseClass().CanCreate());
  EXPECT_EQ(MessageOf<EInvalidOperation>([] { AssetBaseClass().Create(); }),
            "Cannot create an instance of the abstract class TAssetBase");
}

TEST_F(ClassRegistry, InheritsFromOnClassesAndInstances)
{
  EXPECT_TRUE(DetailedModelClass().InheritsFrom(ModelClass()));
  EXPECT_TRUE(DetailedModelClass().InheritsFrom(AssetBaseClass()));
  EXPECT_TRUE(DetailedModelClass().InheritsFrom(DetailedModelClass()));
  EXPECT_FALSE(ModelClass().InheritsFrom(DetailedModelClass()));
  EXPECT_FALSE(TextureClass().InheritsFrom(ModelClass()));
  EXPECT_FALSE(TextureClass().InheritsFrom(nullptr));

  TDetailedModelThing detailed;
  TUndescribed undescribed; // a subclass nobody described still passes the instance test
  EXPECT_TRUE(detailed.InheritsFrom(ModelClass()));
  EXPECT_TRUE(ModelClass().IsInstance(&detailed));
  EXPECT_FALSE(TextureClass().IsInstance(&detailed));
  EXPECT_TRUE(undescribed.InheritsFrom(TextureClass()));
  EXPECT_TRUE(undescribed.InheritsFrom(TObjectClass()));
  EXPECT_FALSE(ModelClass().IsInstance(nullptr));
}

TEST_F(ClassRegistry, ObjectsKnowTheirClassName)
{
  TDetailedModelThing detailed;
  TUndescribed undescribed;
  EXPECT_EQ(detailed.ClassName(), "TDetailedModelThing");
  EXPECT_EQ(detailed.QualifiedClassName(), "Other.Unit.TDetailedModelThing");
  EXPECT_EQ(detailed.ClassType(), &DetailedModelClass());
  EXPECT_TRUE(detailed.ClassNameIs("tdetailedmodelthing"));
  // Without a descriptor the C++ name serves, namespaces dropped.
  EXPECT_EQ(undescribed.ClassName(), "TUndescribed");
  EXPECT_EQ(undescribed.ClassType(), nullptr);
  EXPECT_EQ(undescribed.QualifiedClassName(), "TUndescribed");
  TComponent component(nullptr);
  EXPECT_EQ(component.ClassName(), "TComponent");
}

namespace outer::inner {
template <class T>
struct TBox : TObject {};
} // namespace outer::inner

TEST(ClassNames, DropNamespacesButNotTemplateArguments)
{
  // The template argument may itself contain "::", so cutting at the last one in the whole name
  // would give the wrong result. Only the start is compared, as the spelling of std::string
  // differs between compilers.
  outer::inner::TBox<std::string> box;
  EXPECT_EQ(box.ClassName().rfind("TBox<", 0), 0u) << box.ClassName();
  EXPECT_EQ(TypeDisplayName(typeid(int)), "int");
}
