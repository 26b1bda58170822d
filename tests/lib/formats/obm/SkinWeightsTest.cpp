// Skin weights seen per vertex: joint records, normalisation, the attachment check and weight maps.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DefTestSupport.h"
#include "common/TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/Log.h"

using namespace deftest;

namespace {

// A skinned mesh of AVertices vertices (texture coordinates across the unit square) with a
// skeleton of AJoints joints under one root, all linked into the skin.
struct TRig {
  TModelDef Model;
  TMeshDef* Mesh;
  THumanoidDef* Humanoid;
  TControllerDef* Controller;
  TSkinDef* Skin;
  std::vector<TJointRefDef*> Refs;

  TRig(int32_t AVertices, int AJoints, bool ASkeleton = true)
  {
    Mesh = Model.AddMesh(std::make_unique<TMeshDef>(&Model));
    Mesh->Id = "m";
    TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, AVertices);
    for (int32_t i = 0; i < AVertices; ++i) {
      vb.SetVertex(i, {float(i), 0, 0});
      vb.SetTexCoord(0, i, {float(i) / float(std::max(AVertices - 1, 1)), 0.5f});
    }
    Mesh->SetVertices(&vb);
    Mesh->AddIndices(std::vector<uint32_t>{0, 0, 0}, 0, 3, 0);
    Humanoid = Model.AddHumanoid(std::make_unique<THumanoidDef>(&Model));
    TJointDef* root = Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
    root->Id = "j0";
    Controller = Model.AddController(std::make_unique<TControllerDef>(Mesh));
    Skin = Controller->SetSkin(std::make_unique<TSkinDef>());
    if (ASkeleton)
      Skin->AddSkeleton(std::make_unique<TJointRefDef>(root, Controller, true));
    Refs.push_back(Skin->LinkJoint(root));
    for (int j = 1; j < AJoints; ++j) {
      auto joint = std::make_unique<TJointDef>(Humanoid);
      joint->Id = Format("j%d", j);
      joint->SetParent(root);
      Refs.push_back(Skin->LinkJoint(root->AddJoint(std::move(joint))));
    }
  }

  void Weigh(int AJoint, std::vector<int32_t> AIndices, std::vector<float> AWeights)
  {
    Refs[size_t(AJoint)]->Indices = std::move(AIndices);
    Refs[size_t(AJoint)]->Weights = std::move(AWeights);
  }
};

} // namespace

TEST(VertexJointsListTest, GeneratedRecordsCarryThePositionsOnly)
{
  TRig rig(8, 1);
  std::unique_ptr<TVertexJointsList> list =
      rig.Skin->GenerateVertexJoints(TMatrix3D::CreateTranslation({9, 9, 9}), nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 8);
  EXPECT_EQ(list->Controller(), rig.Controller);
  EXPECT_EQ(list->GetItem(7).Position, TPoint3D(7, 0, 0)); // the bind shape is not applied
  EXPECT_EQ(list->GetItem(7).JointsCount, 0);
  EXPECT_THROW(list->GetItem(8), EArgumentOutOfRangeException);
  EXPECT_THROW(list->GetItemPtr(-1), EArgumentOutOfRangeException);
  TVertexJoints record;
  record.Position = {1, 1, 1};
  list->SetItem(2, record);
  EXPECT_EQ(list->GetItem(2).Position, TPoint3D(1, 1, 1));
  list->Clear();
  EXPECT_EQ(list->Count(), 0);

  TMeshDef bare;
  EXPECT_EQ(rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), &bare), nullptr);
  TSkinDef lonely;
  ExpectError<Exception>([&] { lonely.GenerateVertexJoints(TMatrix3D::Identity(), nullptr); }, "missing mesh definition");
}

TEST(VertexJointsListTest, InfluencesGoToTheirVerticesDirectlyOrThroughTheIndexMap)
{
  TRig rig(4, 2);
  rig.Weigh(0, {1, 1, 3}, {0.25f, 0.5f, 1});
  rig.Weigh(1, {1}, {0.75f});
  auto list = rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
  rig.Skin->ApplyVertexJointsRelation(list.get());
  const TVertexJoints second = list->GetItem(1);
  ASSERT_EQ(second.JointsCount, 2);
  EXPECT_EQ(second.WeightsArray[0], 0.25f); // the same joint twice keeps its first weight
  EXPECT_EQ(second.JointsArray[1], rig.Refs[1]->Joint());
  EXPECT_EQ(list->GetItem(3).JointsCount, 1);

  rig.Weigh(1, {1, 4}, {0.75f, 0.5f});
  auto fresh = rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
  ExpectError<Exception>([&] { rig.Skin->ApplyVertexJointsRelation(fresh.get()); },
                         "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (1 / 4");

  // With a vertex index map the source index reaches every vertex made from it; cache indices
  // beyond the list are passed over.
  TVertexIndexMap map;
  map.AddIndex(4, 0);
  map.AddIndex(4, 2);
  map.AddIndex(4, 99);
  rig.Mesh->AddVertexIndexMap(&map);
  auto mapped = rig.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
  rig.Skin->ApplyVertexJointsRelation(mapped.get());
  EXPECT_EQ(mapped->GetItem(0).JointsCount, 1);
  EXPECT_EQ(mapped->GetItem(2).WeightsArray[0], 0.5f);
  EXPECT_EQ(mapped->GetItem(1).JointsCount, 0);
}

TEST(NormalizeWeightsTest, WeightsOfEachVertexAddUpToOne)
{
  TRig rig(4, 2);
  rig.Weigh(0, {0, 1, 2, 3}, {1, 0.5f, 0.2f, 1});
  rig.Weigh(1, {1, 2}, {0.5f, 0.6f});
  rig.Skin->NormalizeJointVertexWeights(0.001f);
  EXPECT_FLOAT_EQ(rig.Refs[0]->Weights[2], 0.25f);
  EXPECT_FLOAT_EQ(rig.Refs[1]->Weights[1], 0.75f);
  EXPECT_EQ(rig.Refs[0]->Weights[1], 0.5f); // 0.5 and 0.5 stay
  EXPECT_EQ(rig.Refs[1]->Weights[0], 0.5f);

  rig.Weigh(0, {0, 1, 2}, {1, 1, 1});
  rig.Weigh(1, {}, {});
  ExpectError<Exception>([&] { rig.Skin->NormalizeJointVertexWeights(0.001f); },
                         "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 3");
}

TEST(NormalizeWeightsTest, VisitsTheMapKeysAndRefusesMoreThanSixteenWeights)
{
  TRig rig(3, 17);
  TVertexIndexMap map;
  map.AddIndex(10, 0);
  map.AddIndex(20, 1);
  rig.Mesh->AddVertexIndexMap(&map);
  rig.Weigh(0, {10, 20, 7}, {2, 1, 0}); // source index 7 is no key: not visited
  rig.Skin->NormalizeJointVertexWeights(0);
  EXPECT_EQ(rig.Refs[0]->Weights, (std::vector<float>{1, 1, 0}));

  // Seventeen joints on one vertex exceed what a vertex can take.
  for (int j = 0; j < 17; ++j)
    rig.Weigh(j, {10, 20}, {1.0f / 17, j == 0 ? 1.0f : 0.0f});
  ExpectError<Exception>([&] { rig.Skin->NormalizeJointVertexWeights(0.001f); },
                         "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 10");
  EXPECT_EQ(rig.Refs[3]->Weights[0], 1.0f / 17); // nothing was changed for it
}

TEST(CheckAttachmentTest, CodesAndFindings)
{
  TSkinDef skinless;
  EXPECT_EQ(skinless.CheckMeshVerticesToBeAttachedCorrectly(0.01f), 3);
  TRig rig(3, 1);
  TLogCapture log;
  rig.Weigh(0, {0, 1, 2}, {1, 0.5f, 1});
  EXPECT_EQ(rig.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f), 0); // the last vertex is fine
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"vertex #1 - invalid weight = 0.50 (error = 2)"});

  log.Clear();
  TVertexIndexMap map;
  map.AddIndex(5, 0);
  map.AddIndex(5, 40); // beyond the mesh: ignored
  map.AddIndex(6, 1);
  rig.Mesh->AddVertexIndexMap(&map);
  rig.Weigh(0, {5, 6}, {1, 3});
  EXPECT_EQ(rig.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f), 2);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #6 - invalid weight = 3.00 (error = 2)",
                                                   "vertex #2 - not attached to any joint (error = 1)"}));

  TRig noSkeleton(3, 1, false);
  log.Clear();
  EXPECT_EQ(noSkeleton.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f), 5);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(WeightMapTest, WeightsAddUpInRedAndWrap)
{
  TRig rig(3, 2);
  rig.Weigh(0, {0, 2, 2}, {1, 0.6f, 0.6f});
  TBitmap map(4, 4);
  rig.Skin->DrawJointWeights(rig.Refs[0], &map);
  // Vertex 0 at u = 0, vertex 2 at u = 1 (the last column); v = 0.5 is row 2.
  EXPECT_EQ(map.Pixel(0, 2), 0xFFFF0000u);
  EXPECT_EQ(map.Pixel(3, 2), 0xFF320000u); // 153 + 153 = 306 wraps to 50
  EXPECT_EQ(map.Pixel(1, 1), 0xFF000000u);
  rig.Weigh(1, {3}, {1});
  EXPECT_THROW(rig.Skin->DrawJointWeights(rig.Refs[1], &map), EArgumentOutOfRangeException);
  rig.Skin->DrawJointWeights(nullptr, &map); // nothing to draw
}

TEST(WeightMapTest, OneJpegPerLinkedJointInTheFolderOnly)
{
  qvtest::TempDir dir;
  TRig rig(3, 2);
  rig.Weigh(0, {1}, {1});
  rig.Refs[1]->Id = "../escape";
  rig.Skin->SaveJointWeightMaps(dir.path().string(), 64);
  TBitmap saved;
  saved.LoadFromFile(dir.file("j0.jpg"));
  EXPECT_EQ(saved.Width(), 256); // 64 is no size of the list
  // The weighted vertex lies in the middle; the picture is JPEG, so compare with a far corner.
  EXPECT_GT(TAlphaColorRec(saved.Pixel(128, 128)).R, TAlphaColorRec(saved.Pixel(10, 10)).R + 30);
  EXPECT_TRUE(std::filesystem::exists(dir.file(".._escape.jpg")));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.jpg"));
  rig.Skin->SaveJointWeightMaps(dir.path().string(), 512);
  saved.LoadFromFile(dir.file("j0.jpg"));
  EXPECT_EQ(saved.Width(), 512);
}
