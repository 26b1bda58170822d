// Files Blender wrote (blender/make_fixtures.py): each reads into a tree whose objects, geometry
// and connections agree with what Blender counted in the scene it exported (blender/counts.json).
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/loaders/fbx/FBXTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

using namespace fbxtest;

// FBX time units per second.
constexpr int64_t TicksPerSecond = 46186158000;

std::string DataFolder()
{
  const char* folder = std::getenv("QV_TEST_DATA");
  return std::string(folder ? folder : ".") + "/blender/";
}

std::string FileText(const std::string& APath)
{
  std::ifstream file(APath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every "P" entry under the node, converted.
void ReadPEntries(const TFBXNode& ANode, int& ACount)
{
  if (ANode.Name() == "P") {
    ANode.GetPropertyValue();
    ++ACount;
  }
  for (const TFBXNode* child : ANode.Nodes())
    ReadPEntries(*child, ACount);
}

// The P entry of that name under the node's "Properties70".
const TFBXNode* PEntry(const TFBXNode& ANode, std::string_view AName)
{
  for (const TFBXNode* properties : ANode.FindNodes("Properties70"))
    for (const TFBXNode* entry : properties->FindNodes("P"))
      if (entry->NodeTypeCode() == AName)
        return entry;
  return nullptr;
}

// The model a model is connected under, by name; "" for the scene root.
std::string ParentModel(const TFBXCache& ACache, const TFBXNode& AModel)
{
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(&AModel))
    if (connection->Kind == TFBXConnectionKind::fbxOO && connection->Node1 == &AModel) {
      if (connection->Node2 == ACache.Root())
        return "";
      if (connection->Node2->Name() == "Model")
        return std::string(ExtractFBXObjectName(connection->Node2->NodeName()));
    }
  return "(none)";
}

TEST(FBXBlenderFilesTest, ObjectsGeometryAndConnectionsMatchWhatBlenderCounted)
{
  TJSONDocument counts;
  const std::string countsText = FileText(DataFolder() + "counts.json");
  counts.Parse(countsText.c_str());
  ASSERT_TRUE(counts.IsObject()) << DataFolder();
  ASSERT_EQ(counts.MemberCount(), 5u);
  // By index: clang reads rapidjson's member iterator comparisons as ambiguous under C++20.
  for (rapidjson::SizeType i = 0; i < counts.MemberCount(); ++i) {
    const auto& file = counts.MemberBegin()[i];
    const std::string name = file.name.GetString();
    SCOPED_TRACE(name);
    const auto count = [&](const char* AKey) { return file.value[AKey].GetInt(); };
    TLogCapture log;
    std::unique_ptr<TRead> read;
    {
      const std::string bytes = FileText(DataFolder() + name);
      ASSERT_FALSE(bytes.empty());
      read = std::make_unique<TRead>(TBytes(bytes.begin(), bytes.end()));
    }
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "\"Kaydara FBX Binary  \", Version: 7400");
    ASSERT_NE(read->Objects, nullptr);
    ASSERT_NE(read->Connections, nullptr);
    const TFBXNode& objects = *read->Objects;

    // Objects by kind: every Blender object is a model, and so is every bone.
    EXPECT_EQ(objects.FindNodes("Model").size(), size_t(count("objects") + count("bones")));
    EXPECT_EQ(objects.FindNodes("Geometry").size(), size_t(count("meshes")));
    EXPECT_EQ(objects.FindNodes("Material").size(), size_t(count("materials")));
    EXPECT_EQ(objects.FindNodes("Texture").size(), size_t(count("images")));
    EXPECT_EQ(objects.FindNodes("Video").size(), size_t(count("images")));
    // One skin with a cluster per bone.
    EXPECT_EQ(objects.FindNodes("Deformer").size(), size_t(count("bones") ? 1 + count("bones") : 0));

    // Geometry: control points, polygon corners, polygons (the last corner stored complemented)
    // and the triangles of their fans.
    int vertices = 0, corners = 0, polygons = 0, triangles = 0;
    for (const TFBXNode* geometry : objects.FindNodes("Geometry")) {
      EXPECT_EQ(geometry->NodeType(), TFBXNodeType::ntMesh);
      const TFBXProperty* points = geometry->FindNodeProperty("Vertices", 0);
      ASSERT_NE(points, nullptr);
      EXPECT_EQ(points->TypeCode(), 'd');
      EXPECT_EQ(points->ArrayLength() % 3, 0u);
      vertices += int(points->ArrayLength() / 3);
      const std::vector<int32_t> indices = geometry->FindNodeProperty("PolygonVertexIndex", 0)->GetArray<int32_t>();
      corners += int(indices.size());
      int run = 0;
      for (const int32_t index : indices) {
        ++run;
        if (index < 0) {
          ++polygons;
          triangles += run - 2;
          run = 0;
        }
      }
      EXPECT_EQ(run, 0);
      EXPECT_NE(geometry->FindFirstNode("LayerElementNormal"), nullptr);
    }
    EXPECT_EQ(vertices, count("vertices"));
    EXPECT_EQ(corners, count("corners"));
    EXPECT_EQ(polygons, count("polygons"));
    EXPECT_EQ(triangles, count("triangles"));

    // Every record joins two objects of the file (or an object and the scene root).
    read->Model->LoadConnections(read->Connections, *read->Cache, false);
    EXPECT_EQ(read->Cache->Connections().Count(), int(read->Connections->FindNodes("C").size()));
    for (const TFBXNode* model : objects.FindNodes("Model"))
      EXPECT_NE(ParentModel(*read->Cache, *model), "(none)") << model->NodeName();

    // Templates, and every "P" entry of the file read by its type.
    read->Model->LoadDefinitions(read->Top("Definitions"), *read->Cache);
    const TFBXDefinition* modelTemplate = read->Model->FindDefinition("Model");
    ASSERT_NE(modelTemplate, nullptr);
    EXPECT_EQ(modelTemplate->TypeCode(), "FbxNode");
    TValue translation;
    ASSERT_TRUE(modelTemplate->GetPropertyValue("Lcl Translation", translation));
    EXPECT_EQ(translation.AsType<TPoint3D>(), TPoint3D(0, 0, 0));
    int entries = 0;
    for (const TFBXNode* node : read->Cache->Nodes())
      ReadPEntries(*node, entries);
    EXPECT_GT(entries, 50);

    // The animation runs over the frames Blender exported.
    const auto stacks = objects.FindNodes("AnimationStack");
    if (count("frames") > 0) {
      ASSERT_EQ(stacks.size(), 1u);
      const TFBXNode* stop = PEntry(*stacks[0], "LocalStop");
      ASSERT_NE(stop, nullptr);
      EXPECT_EQ(stop->GetPropertyValue().AsInt64() / (TicksPerSecond / 24) + 1, count("frames"));
    } else {
      EXPECT_TRUE(stacks.empty());
    }
  }
}

TEST(FBXBlenderFilesTest, TheHierarchyAndTheTextureAreWhereBlenderPutThem)
{
  TLogCapture log;
  const std::string hierarchy = FileText(DataFolder() + "hierarchy.fbx");
  TRead read(TBytes(hierarchy.begin(), hierarchy.end()));
  read.Model->LoadConnections(read.Connections, *read.Cache, false);
  std::vector<std::string> parents;
  for (const TFBXNode* model : read.Objects->FindNodes("Model"))
    parents.push_back(std::string(ExtractFBXObjectName(model->NodeName())) + "<" + ParentModel(*read.Cache, *model));
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, (std::vector<std::string>{"Arm<Base", "Base<", "Tip<Arm"}));

  const std::string cube = FileText(DataFolder() + "textured_cube.fbx");
  TRead textured(TBytes(cube.begin(), cube.end()));
  const TFBXNode* texture = textured.Objects->FindFirstNode("Texture");
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->FindNodeProperty("RelativeFilename", 0)->AsString(), "checker.png");
  textured.Model->LoadConnections(textured.Connections, *textured.Cache, false);
  // The texture feeds the material's diffuse colour.
  bool diffuse = false;
  for (const TFBXConnection* connection : textured.Cache->Connections().GetConnections(texture))
    diffuse |= connection->Kind == TFBXConnectionKind::fbxOP && connection->Data == "DiffuseColor" &&
               connection->Node2->Name() == "Material";
  EXPECT_TRUE(diffuse);
}

} // namespace
