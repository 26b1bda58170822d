// The animation of a further glTF file put onto a model loaded already: matched by joint name,
// copied track for track, named after the file; a skeleton without the animated joints is
// refused with the joint's name; a file without animations brings none.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/GLTFRigFixture.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/gltf/Quelmar.GLTF.Loader.h"
#include "lib/packages/PackageTestSupport.h"
#include "lib/packages/Quelmar.Vaultrix.h"
#include "platform/Streams.h"

namespace {

using gltftest::RigDocument;
using gltftest::TRigOptions;
using qvtest::MessageOf;

class GLTFAnimationFileTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    RegisterVaultrixClasses();
    RegisterGLTFLoader();
  }

  std::string Write(const std::string& AName, const TRigOptions& AOptions)
  {
    const std::string path = Dir.file(AName);
    pkgtest::WriteFile(path, RigDocument(AOptions));
    return path;
  }
  // A model of the rig without animation, owned by the test.
  std::unique_ptr<TModelDef> Model(const std::string& ABone = "Bone")
  {
    TRigOptions options;
    options.Bone = ABone;
    options.Animation = false;
    std::unique_ptr<TModelDef> def = Loader.LoadModelDefFromFile(nullptr, Write("model.gltf", options)).Release();
    EXPECT_NE(def, nullptr);
    return def;
  }
  const TTransformationInterpolatorDef* OnlyTrack(const TAnimationDef& AAnimation)
  {
    EXPECT_EQ(AAnimation.Stages().size(), 1u);
    if (AAnimation.Stages().size() != 1 || AAnimation.Stages()[0]->Interpolators().size() != 1)
      return nullptr;
    return dynamic_cast<const TTransformationInterpolatorDef*>(AAnimation.Stages()[0]->Interpolators()[0].get());
  }

  qvtest::TempDir Dir;
  TQuelmarLoaderGLTF Loader;
};

} // namespace

TEST_F(GLTFAnimationFileTest, TheFirstAnimationGoesOntoTheJointsOfTheSameName)
{
  std::unique_ptr<TModelDef> model = Model();
  const std::string walk = Write("walk.gltf", {});
  std::unique_ptr<TAnimationDef> added = TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), walk);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Id.str(), "walk.gltf");
  EXPECT_EQ(added->Model(), model.get());
  // Not joined yet: the caller hands it to the model.
  EXPECT_EQ(model->Animations(), nullptr);
  ASSERT_EQ(added->Stages().size(), 1u);
  EXPECT_EQ(added->Stages()[0]->Reference(), model->FindJointById("Bone"));
  EXPECT_NE(model->FindJointById("Bone"), nullptr);
  EXPECT_EQ(added->FrameCount(), 60);

  // Every key as the file's own model reads it.
  TLoadedModelDef own = Loader.LoadModelDefFromFile(nullptr, walk);
  ASSERT_NE(own->Animations(), nullptr);
  const TTransformationInterpolatorDef* expected = OnlyTrack(*(*own->Animations())[0]);
  const TTransformationInterpolatorDef* track = OnlyTrack(*added);
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->Path, expected->Path);
  EXPECT_EQ(track->Duration, expected->Duration);
  ASSERT_EQ(track->Keys().size(), expected->Keys().size());
  for (size_t k = 0; k < track->Keys().size(); ++k) {
    EXPECT_EQ(track->Keys()[k].Key, expected->Keys()[k].Key) << k;
    EXPECT_EQ(track->Keys()[k].Value, expected->Keys()[k].Value) << k;
  }
  EXPECT_FLOAT_EQ(track->Keys().back().Value.m41, 3);

  // The same file again, once the first is the model's: a name of its own, so neither hides the
  // other. From a stream the loader is the one of the model's file, the name the one given.
  model->AddAnimation(std::move(added));
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), walk)->Id.str(), "walk.gltf_2");
  TFileStream stream(walk, fmOpenRead | fmShareDenyNone);
  std::unique_ptr<TAnimationDef> streamed = TQuelmarLoader::LoadUndefinedAnimationDefFromStream(model.get(), &stream, "");
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->Id.str(), "Animation2");
}

TEST_F(GLTFAnimationFileTest, FilesThatBringNoAnimationOrDoNotFit)
{
  std::unique_ptr<TModelDef> model = Model("Arm");
  // The animated joint is missing from the model's skeleton.
  const std::string walk = Write("walk.gltf", {});
  EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), walk); }),
            "failed to resolve animation stage target reference for #Bone");
  EXPECT_EQ(model->Animations(), nullptr);

  // A file without animations, and no model to put one on.
  TRigOptions still;
  still.Animation = false;
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), Write("still.gltf", still)), nullptr);
  EXPECT_EQ(TQuelmarLoader::LoadUndefinedAnimationDefFromFile(nullptr, walk), nullptr);
  // A file without a skin names no joint: its stage keeps no target.
  TRigOptions loose;
  loose.Skin = false;
  std::unique_ptr<TAnimationDef> untied = TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), Write("loose.gltf", loose));
  ASSERT_NE(untied, nullptr);
  ASSERT_EQ(untied->Stages().size(), 1u);
  EXPECT_EQ(untied->Stages()[0]->Reference(), nullptr);

  const std::string unknown = Dir.file("walk.xyz");
  EXPECT_EQ(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), unknown); }),
            "model format not supported: " + unknown);
  EXPECT_NE(MessageOf<Exception>([&] { TQuelmarLoader::LoadUndefinedAnimationDefFromFile(model.get(), Dir.file("gone.gltf")); }),
            "");
}
