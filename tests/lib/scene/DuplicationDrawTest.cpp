// Copies on the shared GL context: a sky box's copy has its own material source and faces and keeps
// drawing after its source is freed; render passes are copied with the scene and the materials
// that read them.
#include <gtest/gtest.h>

#include <memory>

#include "GLTestSupport.h"
#include "lib/materials/Quelmar.Material.Default.h"
#include "lib/materials/Quelmar.Material.h"
#include "lib/render/Quelmar.Controller.Passes.Environment.h"
#include "lib/render/Quelmar.Controller.Passes.Reflection.h"
#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Light.h"
#include "lib/scene/Quelmar.Mesh.h"
#include "lib/scene/Quelmar.SkyBox.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"
#include "platform/Threading.h"

using gltest::GLTest;

TEST_F(GLTest, ACopiedSkyBoxOwnsItsMaterialAndFaces)
{
  TComponent owner(nullptr);
  auto* sky = TComponent::Create<TQuelmarSkyBox>(&owner);
  TThread::ProcessQueue();
  TBitmap face(4, 4);
  face.Clear(0xFF00FF00);
  sky->SetTexture(TQuelmarCubeMapFace::NegativeY, &face);
  sky->SetAllowFog(false);
  sky->SetSize({50, 60, 70});

  auto* copy = dynamic_cast<TQuelmarSkyBox*>(sky->Duplicate(&owner));
  ASSERT_NE(copy, nullptr);
  TThread::ProcessQueue();
  // Its own material source (the one its constructor made), drawn with, not the source's.
  ASSERT_NE(copy->SkyBoxMaterialSource(), nullptr);
  EXPECT_NE(copy->SkyBoxMaterialSource(), sky->SkyBoxMaterialSource());
  EXPECT_EQ(copy->SkyBoxMaterialSource()->Owner(), copy);
  EXPECT_EQ(copy->MaterialSource(), copy->SkyBoxMaterialSource());
  EXPECT_EQ(copy->ComponentCount(), 1);
  EXPECT_NE(copy->GetTexture(TQuelmarCubeMapFace::NegativeY), sky->GetTexture(TQuelmarCubeMapFace::NegativeY));

  sky->Free();
  EXPECT_FALSE(copy->AllowFog());
  EXPECT_EQ(copy->Size(), TPoint3D(50, 60, 70));
  EXPECT_EQ(copy->Scale().Point(), TPoint3D(1, -1, 1));
  const TBitmap* copied = copy->GetTexture(TQuelmarCubeMapFace::NegativeY);
  ASSERT_EQ(copied->Width(), 4);
  EXPECT_EQ(copied->Pixel(2, 2), TAlphaColor(0xFF00FF00));
  EXPECT_EQ(copy->GetTexture(TQuelmarCubeMapFace::PositiveX)->Width(), 0);
  copy->UpdateCubeMap();
  // The material source copied alone: a cube map and a fog switch of its own.
  std::unique_ptr<TMaterialSource> material = DuplicateMaterialSource(*copy->SkyBoxMaterialSource());
  auto* alone = dynamic_cast<TQuelmarSkyBoxMaterialSource*>(material.get());
  ASSERT_NE(alone, nullptr);
  EXPECT_FALSE(alone->AllowFog());
  EXPECT_NE(alone->CubeMap(), copy->SkyBoxMaterialSource()->CubeMap());
  EXPECT_EQ(alone->CubeMap()->Width(), copy->SkyBoxMaterialSource()->CubeMap()->Width());
  copy->Free();
}

// Render passes copied with the scene objects and the material that reads them: settings are taken
// over, links into the copied tree go to the copies (the material's input, a shadow pass's light)
// and links out of it stay (the camera a mirror reflects); a copy joins no viewport, and an
// environment pass keeps the camera it made, placed as its source's.
TEST_F(GLTest, RenderPassesAreCopiedWithTheSceneAndTheMaterialsThatReadThem)
{
  RegisterMaterialClasses();
  RegisterRenderPassClasses();
  TComponent owner(nullptr);
  auto* eye = TComponent::Create<TCamera>(&owner);
  auto* scene = TComponent::Create<TQuelmarGroup>(&owner);
  auto* sun = TComponent::Create<TQuelmarLight>(scene);
  sun->SetParent(scene);
  auto* mirror = TComponent::Create<TQuelmarRenderPassReflection>(scene, "Mirror");
  mirror->MirrorSize = 4;
  mirror->MirrorNormal = {0, 1, 0};
  mirror->SetCamera(eye);
  mirror->SetViewportSize({32, 16});
  mirror->IgnoreControl(sun);
  auto* shadow = TComponent::Create<TQuelmarRenderPassSMStoreDepth>(scene, "Shadow");
  shadow->SetLight(sun);
  auto* probe = TComponent::Create<TQuelmarRenderPassEnvironment>(scene, "Probe");
  probe->IsDynamic = true;
  probe->SetPosition({1, 2, 3});
  auto* floor = TComponent::Create<TQuelmarMesh>(scene);
  floor->SetParent(scene);
  auto* paint = TComponent::Create<TQuelmarDefaultMaterialSource>(floor);
  paint->SetReflections(true);
  paint->SetReflectionPass(mirror);
  paint->SetShadowMapPass(0, shadow);
  paint->SetEnvironmentPass(probe);
  floor->SetMaterialSource(paint);

  auto* copy = TQuelmarDuplicator().Duplicate(scene, &owner);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->ComponentCount(), scene->ComponentCount());
  auto* mirrorCopy = dynamic_cast<TQuelmarRenderPassReflection*>(copy->Components(1));
  auto* shadowCopy = dynamic_cast<TQuelmarRenderPassSMStoreDepth*>(copy->Components(2));
  auto* probeCopy = dynamic_cast<TQuelmarRenderPassEnvironment*>(copy->Components(3));
  auto* floorCopy = dynamic_cast<TQuelmarMesh*>(copy->Components(4));
  ASSERT_TRUE(mirrorCopy && shadowCopy && probeCopy && floorCopy);
  auto* sunCopy = dynamic_cast<TQuelmarLight*>(copy->Components(0));
  ASSERT_NE(sunCopy, nullptr);

  EXPECT_EQ(mirrorCopy->Id(), "Mirror");
  EXPECT_EQ(mirrorCopy->Viewport(), nullptr);
  EXPECT_EQ(mirrorCopy->MirrorSize, 4.0f);
  EXPECT_EQ(mirrorCopy->MirrorNormal, TPoint3D(0, 1, 0));
  EXPECT_EQ(mirrorCopy->ViewportSize(), TPoint(32, 16));
  EXPECT_EQ(mirrorCopy->Camera(), eye);
  EXPECT_NE(mirrorCopy->PassCamera(), mirror->PassCamera());
  EXPECT_TRUE(mirrorCopy->IsControlIgnored(sunCopy));
  EXPECT_FALSE(mirrorCopy->IsControlIgnored(sun));
  EXPECT_EQ(shadowCopy->Light(), sunCopy);
  EXPECT_EQ(shadowCopy->MapSize(), shadow->MapSize());
  EXPECT_TRUE(probeCopy->IsDynamic);
  ASSERT_NE(probeCopy->Camera(), nullptr);
  EXPECT_NE(probeCopy->Camera(), probe->Camera());
  EXPECT_EQ(probeCopy->Camera()->Owner(), probeCopy);
  EXPECT_EQ(probeCopy->Position(), TPoint3D(1, 2, 3));

  auto* paintCopy = dynamic_cast<TQuelmarDefaultMaterialSource*>(floorCopy->MaterialSource());
  ASSERT_NE(paintCopy, nullptr);
  EXPECT_NE(paintCopy, paint);
  EXPECT_TRUE(paintCopy->Reflections());
  EXPECT_EQ(paintCopy->ReflectionPass(), mirrorCopy);
  EXPECT_EQ(paintCopy->ShadowMapPass(0), shadowCopy);
  EXPECT_EQ(paintCopy->EnvironmentPass(), probeCopy);
  // The copies outlive their sources, and let go of each other as they go.
  scene->Free();
  EXPECT_EQ(mirrorCopy->Camera(), eye);
  mirrorCopy->Free();
  EXPECT_EQ(paintCopy->ReflectionPass(), nullptr);
  copy->Free();
  TThread::ProcessQueue();
  UnregisterRenderPassClasses();
  UnregisterMaterialClasses();
}
