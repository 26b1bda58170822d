// Copies of a sky box on the shared GL context: the copy has its own material source and faces,
// and keeps drawing after its source is freed.
#include <gtest/gtest.h>

#include <memory>

#include "GLTestSupport.h"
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
  copy->Free();
}
