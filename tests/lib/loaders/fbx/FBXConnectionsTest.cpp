// Connections between the objects of an FBX file, property templates and the typed values of "P"
// entries, on small files written by the tests.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "lib/loaders/fbx/FBXTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"

namespace {

using namespace fbxtest;
using qvtest::MessageOf;

// Each test gets a fresh fixture, so the log starts empty. The log also captures what helpers such
// as PValue cause to be written, because it exists before the test body runs.
class FBXConnectionsTest : public ::testing::Test {
protected:
  // The lines logged, without the header line each read writes.
  std::vector<std::string> Logged() const
  {
    // Every read logs its header line, so a test that reads many files would otherwise have to
    // expect that many. Dropping them by prefix leaves the messages under test in the order they
    // were logged.
    std::vector<std::string> lines;
    for (std::string& line : log.Lines())
      if (!line.starts_with("\"Kaydara"))
        lines.push_back(std::move(line));
    return lines;
  }
  TLogCapture log;
};

// Objects: two mesh models A (10) and B (20), a geometry (30), a material (40), a texture (50), a
// Null (80) with a limb Hips (60) and under it Spine (70).
std::vector<TNode> Scene(std::vector<TNode> AConnections)
{
  std::vector<TNode> nodes{TNode("FBXHeaderExtension"), TNode("Objects"), TNode("Connections")};
  // The reference stays valid because the vector of top nodes does not grow after this point;
  // adding a fourth top node below would invalidate it.
  TNode& objects = nodes[1];
  objects.Add(Object("Model", 10, "A", "Model", "Mesh"));
  objects.Add(Object("Model", 20, "B", "Model", "Mesh"));
  objects.Add(Object("Geometry", 30, "G", "Geometry", "Mesh"));
  objects.Add(Object("Material", 40, "M", "Material", ""));
  objects.Add(Object("Texture", 50, "T", "Texture", ""));
  objects.Add(Object("Model", 60, "Hips", "Model", "LimbNode"));
  objects.Add(Object("Model", 70, "Spine", "Model", "LimbNode"));
  objects.Add(Object("Model", 80, "Rig", "Model", "Null"));
  // The records replace the node's children as they are, so a test may pass malformed ones or ids
  // that no object has.
  nodes[2].Children = std::move(AConnections);
  return nodes;
}

// The connections of a list as their numbers in the store, in list order, so that one comparison
// checks both which records are listed and how they are sorted.
std::vector<int64_t> Indices(const TFBXConnectionList& AConnections)
{
  std::vector<int64_t> indices;
  for (const TFBXConnection* connection : AConnections)
    indices.push_back(connection->Index);
  return indices;
}

// One set of records is loaded twice, first with the flag false, then true, to show how a repeated
// property record is treated in each mode. The numbers in the comments are those the store gives:
// a dropped or skipped record uses none up, so the second B under A is 6 although it is the eighth
// record written.
TEST_F(FBXConnectionsTest, ConnectionsAreFoundFromEitherEndInFileOrder)
{
  TRead read = Read(Scene({
      Connection("OO", 30, 10),                 // 0: geometry of A
      Connection("OO", 20, 10),                 // 1: B under A
      Connection("OO", 40, 10),                 // 2: material of A
      Connection("OP", 50, 40, "DiffuseColor"), // 3: texture of M
      Connection("OP", 50, 40, "DiffuseColor"), // 4: the same again
      Connection("OO", 10, 0),                  // 5: A under the scene root
      Connection("OO", 999, 10),                // not an object: dropped
      Connection("OO", 20, 10),                 // 6: B under A once more
      Connection("OO", 70, 60),                 // 7
      Connection("OO", 60, 80),                 // 8
      TNode("C", {S("OO"), L(1)}),              // too short: skipped
  }));
  // Forgets what reading the file logged, so that the check below sees messages of the connection
  // load alone.
  log.Clear();
  read.Model->LoadConnections(read.Connections, *read.Cache, false);
  // The single repeated record, number 4, is reported twice.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"connection \"DiffuseColor\" already exists in sub-sub-map",
                                                   "connection \"DiffuseColor\" already exists in sub-sub-map"}));
  const TFBXConnections& connections = read.Cache->Connections();
  // Nine includes the repeated record 4: it is counted and takes a number, although the lists and
  // the lookup below show only record 3 for that pair and property.
  EXPECT_EQ(connections.Count(), 9);
  TFBXNode* a = read.Cache->NodeByHash(10);
  TFBXNode* b = read.Cache->NodeByHash(20);
  TFBXNode* material = read.Cache->NodeByHash(40);
  TFBXNode* texture = read.Cache->NodeByHash(50);
  EXPECT_EQ(Indices(connections.GetConnections(a)), (std::vector<int64_t>{0, 1, 2, 5, 6}));
  EXPECT_EQ(Indices(connections.GetConnections(b)), (std::vector<int64_t>{1, 6}));
  EXPECT_EQ(Indices(connections.GetConnections(material)), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(Indices(connections.GetConnections(read.Cache->Root())), (std::vector<int64_t>{5}));
  // No object has the id 999, and asking for its connections must give an empty list instead of
  // failing.
  EXPECT_TRUE(connections.GetConnections(read.Cache->NodeByHash(999)).empty());
  EXPECT_EQ(connections.GetConnections(a).size(), 5u);
  // The first record listed for A is number 0, the geometry's. Node1 is the end written first in
  // the file (the child) and Node2 the second (the parent); Partner gives whichever end was not
  // passed in.
  const TFBXConnection& geometry = **connections.GetConnections(a).begin();
  EXPECT_EQ(geometry.Kind, TFBXConnectionKind::fbxOO);
  EXPECT_EQ(geometry.Node1, read.Cache->NodeByHash(30));
  EXPECT_EQ(geometry.Node2, a);
  EXPECT_EQ(geometry.Partner(a), read.Cache->NodeByHash(30));
  EXPECT_EQ(geometry.Data, "");

  const PFBXConnection diffuse = connections.GetConnection(texture, material, "DiffuseColor");
  ASSERT_NE(diffuse, nullptr);
  // With the flag false the first of two equal records wins: 3 is kept, not 4. The ends may be
  // given in either order.
  EXPECT_EQ(diffuse->Index, 3);
  EXPECT_EQ(diffuse->Kind, TFBXConnectionKind::fbxOP);
  EXPECT_EQ(connections.GetConnection(material, texture, "DiffuseColor"), diffuse);
  // Object-to-object records are keyed by their index, and an empty key finds nothing.
  EXPECT_EQ(connections.GetConnection(b, a, ""), nullptr);
  // B is tied to A twice, by records 1 and 6. Keyed by their numbers as text, both stay reachable;
  // number 2 exists too, but it ties the material to A, so this pair does not find it.
  EXPECT_EQ(connections.GetConnection(b, a, "1")->Index, 1);
  EXPECT_EQ(connections.GetConnection(a, b, "6")->Index, 6);
  EXPECT_EQ(connections.GetConnection(a, b, "2"), nullptr);

  // Read again as an animation file's connections are: the repeated record replaces the first
  // silently; the object-to-object records are all new.
  log.Clear();
  // The second load appends to the same store, so its nine records are numbered from 9 to 17: the
  // material's tie to A becomes 11, the two texture records 12 and 13.
  read.Model->LoadConnections(read.Connections, *read.Cache, true);
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(connections.Count(), 18);
  // Record 12 replaces 3 and 13 then replaces 12, which leaves 13 as the only property record; 2
  // and 11 both remain, being object-to-object.
  EXPECT_EQ(Indices(connections.GetConnections(material)), (std::vector<int64_t>{2, 11, 13}));
  EXPECT_EQ(connections.GetConnection(texture, material, "DiffuseColor")->Index, 13);
}

TEST_F(FBXConnectionsTest, ManyRecordsKeepTheirOrderAsTheStoreGrows)
{
  // 300 objects, each tied to the next ten (object to object) and to its successor through a
  // property; the store starts small and grows on the way.
  std::vector<TNode> nodes{TNode("FBXHeaderExtension"), TNode("Objects")};
  for (int i = 0; i < 300; ++i)
    nodes[1].Add(Object("Model", 1000 + i, "M" + std::to_string(i), "Model", "Null"));
  TRead read = Read(nodes);
  TFBXConnections& store = read.Cache->Connections();
  // The remainder closes the objects into a ring, so the last ones are tied to the first (299 to 0
  // and on) and every object ends up with the same number of connections.
  const auto object = [&](int i) { return read.Cache->NodeByHash(1000 + i % 300); };
  // The order of these loops fixes the numbers checked later: the tie from object i to i + k is
  // record i * 10 + k - 1, and the property records follow from 3000.
  for (int i = 0; i < 300; ++i)
    for (int k = 1; k <= 10; ++k)
      store.AddConnection(TFBXConnectionKind::fbxOO, object(i), object(i + k), "");
  for (int i = 0; i < 300; ++i)
    store.AddConnection(TFBXConnectionKind::fbxOP, object(i), object(i + 1), "Weight");
  EXPECT_EQ(store.Count(), 3300);
  for (int i = 0; i < 300; ++i) {
    const std::vector<PFBXConnection> list = store.GetConnections(object(i)).ToVector();
    // Ten as the child, ten as the parent, two by the property.
    ASSERT_EQ(list.size(), 22u) << i;
    // For the first objects the ring matters: object 0 is a child in records 0 to 9 but a parent
    // only from 2909 on, so the list must be ordered by number across both roles.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const TFBXConnection* a, const TFBXConnection* b) { return a->Index < b->Index; }));
    EXPECT_EQ(store.GetConnection(object(i), object(i + 1), "Weight")->Index, 3000 + i);
    // Here k is 3, hence the 2: object 7 is tied to object 10 by record 72.
    EXPECT_EQ(store.GetConnection(object(i), object(i + 3), std::to_string(i * 10 + 2))->Index, i * 10 + 2);
  }
  // A record that ties an object to itself is listed once, also when it replaces itself.
  store.AddOrReplaceConnection(TFBXConnectionKind::fbxOP, object(0), object(0), "Self");
  // The first self-tie takes number 3300 and this one 3301. The replaced one must leave the list,
  // so object 0 goes from 22 entries to 23, not 24.
  store.AddOrReplaceConnection(TFBXConnectionKind::fbxOP, object(0), object(0), "Self");
  const std::vector<PFBXConnection> first = store.GetConnections(object(0)).ToVector();
  ASSERT_EQ(first.size(), 23u);
  EXPECT_EQ(first.back()->Index, 3301);
  EXPECT_EQ(first.back()->Partner(object(0)), object(0));
}

// A parent is given only when both the node and the model above it are limbs. The three null
// results have different causes: Hips is a limb under a Null, B is a mesh under a mesh, and Rig is
// a Null with no parent record.
TEST_F(FBXConnectionsTest, ALimbNodeFindsItsLimbParent)
{
  TRead read = Read(Scene({Connection("OO", 70, 60), Connection("OO", 60, 80), Connection("OO", 20, 10)}));
  read.Model->LoadConnections(read.Connections, *read.Cache, false);
  const TFBXCache& cache = *read.Cache;
  EXPECT_EQ(cache.NodeByHash(70)->GetParent(cache), cache.NodeByHash(60));
  EXPECT_EQ(cache.NodeByHash(60)->GetParent(cache), nullptr); // its parent is a Null
  EXPECT_EQ(cache.NodeByHash(20)->GetParent(cache), nullptr); // not a limb
  EXPECT_EQ(cache.NodeByHash(80)->GetParent(cache), nullptr);
}

TEST_F(FBXConnectionsTest, MalformedRecordsEndTheLoad)
{
  // A bad record and the message it must end with. The properties are the kind, the two ids and,
  // for a property connection, its name. Kinds are case-sensitive, and ids must be 64-bit: I(20)
  // is refused although object 20 exists.
  struct TCase {
    TNode Record;
    std::string Message;
  } cases[] = {
      {TNode("C", {I(1), L(10), L(20)}), "invalid datatype for connection-property \"kind\""},
      {TNode("C", {S("XX"), L(10), L(20)}), "unknown connection type: XX"},
      {TNode("C", {S("oo"), L(10), L(20)}), "unknown connection type: oo"},
      {TNode("C", {S("OO"), S("10"), L(20)}), "invalid datatype for connection-property \"node.1\""},
      {TNode("C", {S("OO"), L(10), I(20)}), "invalid datatype for connection-property \"node.2\""},
      {TNode("C", {S("OP"), L(10), L(20), I(0)}), "invalid datatype for connection-property \"propertyname\""},
      {TNode("C", {S("PP"), L(10), L(20)}), "Argument out of range"},
  };
  // Each case reads its own file, since a failed load keeps the records it had already stored.
  for (const TCase& c : cases) {
    TRead read = Read(Scene({Connection("OO", 20, 10), c.Record}));
    EXPECT_EQ(MessageOf<Exception>([&] { read.Model->LoadConnections(read.Connections, *read.Cache, false); }), c.Message);
    // The records before the bad one are in.
    EXPECT_EQ(read.Cache->Connections().Count(), 1);
  }
  // The loop asks only for the base class Exception, so the exact class raised for "PP" is checked
  // here, with the bad record as the only one.
  EXPECT_THROW(
      {
        TRead read = Read(Scene({TNode("C", {S("PP"), L(10), L(20)})}));
        read.Model->LoadConnections(read.Connections, *read.Cache, false);
      },
      EArgumentOutOfRangeException);
}

// A "P" entry's values, read by its type name.
TValue PValue(std::string_view AType, std::vector<TProp> AValues)
{
  // Name, type and two further strings come before the values, so the first value is the fifth
  // property.
  TNode p("P", {S("Name"), S(AType), S(""), S("A")});
  for (TProp& value : AValues)
    p.Props.push_back(std::move(value));
  // The read ends with this function, so the value returned has to stand on its own, strings
  // included.
  TRead read = Read({p});
  return read.Top("P")->GetPropertyValue();
}

TEST_F(FBXConnectionsTest, PEntriesReadByTheirTypeName)
{
  EXPECT_EQ(PValue("Lcl Translation", {D(1), D(2), D(3)}).AsType<TPoint3D>(), TPoint3D(1, 2, 3));
  // Neither the case of the type name nor the mix of number types matters: a float, an integer and
  // a double make one point.
  EXPECT_EQ(PValue("LCL ROTATION", {F(4), I(5), D(6)}).AsType<TPoint3D>(), TPoint3D(4, 5, 6));
  EXPECT_EQ(PValue("Lcl Scaling", {D(1), D(1), D(1)}).TypeName(), "TPoint3D");
  EXPECT_EQ(PValue("Vector", {D(0.5), D(0), D(-1)}).AsType<TPoint3D>(), TPoint3D(0.5f, 0, -1));
  // The file gives three numbers; the alpha of 1 is filled in, as is the W of 1 for "Vector3D"
  // below.
  EXPECT_EQ(PValue("ColorRGB", {D(0.5), D(0.5), D(0.5)}).AsType<TAlphaColorF>(), TAlphaColorF(0.5f, 0.5f, 0.5f, 1));
  EXPECT_EQ(PValue("Color", {D(1), D(0), D(0)}).AsType<TAlphaColorF>(), TAlphaColorF(1, 0, 0, 1));
  EXPECT_EQ(PValue("Vector3D", {D(1), D(2), D(3)}).AsType<TVector3D>().W, 1.0f);
  // Written as a double but narrowed to single precision, unlike "double" and "Number", which keep
  // the stored type.
  EXPECT_EQ(PValue("Visibility", {D(1)}).TypeName(), "Single");
  EXPECT_EQ(PValue("Visibility", {D(0.25)}).AsSingle(), 0.25f);
  // The fifth property as it is.
  EXPECT_EQ(PValue("double", {D(2.54)}).TypeName(), "Double");
  EXPECT_EQ(PValue("Number", {D(2.54)}).AsDouble(), 2.54);
  EXPECT_EQ(PValue("int", {I(-1)}).TypeName(), "Integer");
  EXPECT_EQ(PValue("enum", {I(2)}).AsInteger(), 2);
  EXPECT_EQ(PValue("bool", {I(1)}).AsInteger(), 1);
  EXPECT_EQ(PValue("KString", {S("Take 001")}).AsString(), "Take 001");
  EXPECT_EQ(PValue("KTime", {L(46186158000)}).AsInt64(), 46186158000);
  EXPECT_EQ(PValue("ULongLong", {L(7)}).TypeName(), "Int64");
  EXPECT_EQ(PValue("short", {Y(3)}).TypeName(), "SmallInt");
  EXPECT_TRUE(Logged().empty());

  // Unknown type names give nothing and are logged by their first letter.
  EXPECT_TRUE(PValue("DateTime", {S("01/01/2000")}).IsEmpty());
  EXPECT_TRUE(PValue("Float", {F(1)}).IsEmpty());
  EXPECT_TRUE(PValue("object", {I(0)}).IsEmpty());
  EXPECT_TRUE(PValue("", {I(0)}).IsEmpty());
  // The log was not cleared before, so these four lines are everything the entries so far have
  // logged. Type names appear in lower case, and only the one starting with "d" gets the first
  // wording.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                             "TFBXNode.GetPropertyValue() : unknown property type \"datetime\"",
                             "TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"float\"",
                             "TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"object\"",
                             "TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"\"",
                         }));

  // Four properties hold no value; a colour needs three numbers.
  EXPECT_TRUE(Read({TNode("P", {S("Name"), S("ColorRGB"), S(""), S("A")})}).Top("P")->GetPropertyValue().IsEmpty());
  // One value makes five properties, enough to pass for an entry with a value, but the second and
  // third colour components are then missing.
  EXPECT_EQ(MessageOf<EArgumentOutOfRangeException>([] { PValue("ColorRGB", {D(1)}); }), "Argument out of range");
  // Text is not parsed into numbers, and a bool does not count as a number either, even when the
  // other two components are fine.
  EXPECT_EQ(MessageOf<EInvalidCast>([] { PValue("Vector", {S("1"), S("2"), S("3")}); }), "Invalid class typecast");
  EXPECT_EQ(MessageOf<EInvalidCast>([] { PValue("Vector", {C(true), D(2), D(3)}); }), "Invalid class typecast");
}

// The definitions cover a full template, a type without a template, a second entry for a type
// already met and a child that is no object type.
TEST_F(FBXConnectionsTest, TemplatesHoldTheDefaultsOfEachObjectType)
{
  // The definitions, with a repeated entry in the first template when asked.
  const auto file = [](bool ARepeat) {
    TNode first("Properties70");
    first.P("Lcl Translation", "Lcl Translation", {D(1), D(2), D(3)});
    first.P("RotationActive", "bool", {I(0)});
    // The type is unknown, so the entry has no readable value; its name must still be kept among
    // the template's properties.
    first.P("Created", "DateTime", {S("x")});
    if (ARepeat)
      first.P("RotationActive", "bool", {I(1)});
    TNode fbxNode("PropertyTemplate", {S("FbxNode")});
    fbxNode.Add(std::move(first));
    // A second property block in the same template. Its entries join those of the first block,
    // which is why "ScalingMax" comes last among the keys below.
    fbxNode.Add("Properties70").P("ScalingMax", "Vector3D", {D(0), D(0), D(0)});
    TNode model("ObjectType", {S("Model")});
    model.Add("Count", {I(2)});
    model.Add(std::move(fbxNode));
    TNode definitions("Definitions");
    definitions.Add(std::move(model));
    definitions.Add("ObjectType", {S("Material")});
    // A repeated object type is stored as well, but a search by name gives the earlier one, whose
    // type code is "FbxNode" and not "Second".
    definitions.Add("ObjectType", {S("Model")}).Add("PropertyTemplate", {S("Second")});
    definitions.Add("Version", {I(100)});
    return std::vector<TNode>{TNode("FBXHeaderExtension"), std::move(definitions)};
  };
  const std::vector<TNode> nodes = file(false);
  TRead read = Read(nodes);
  read.Model->LoadDefinitions(read.Top("Definitions"), *read.Cache);

  // The two "Model" entries and "Material"; the "Version" child is not counted.
  ASSERT_EQ(read.Model->Definitions().size(), 3u);
  const TFBXDefinition* definition = read.Model->FindDefinition("Model");
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(definition->Id(), "Model");
  EXPECT_EQ(definition->TypeCode(), "FbxNode");
  EXPECT_EQ(definition->Properties().Keys(),
            (std::vector<std::string>{"Lcl Translation", "RotationActive", "Created", "ScalingMax"}));
  TValue value;
  ASSERT_TRUE(definition->GetPropertyValue("Lcl Translation", value));
  EXPECT_EQ(value.AsType<TPoint3D>(), TPoint3D(1, 2, 3));
  // Found, yet without a value: the result tells whether the name exists. The variable still held
  // the translation, so the empty value shows that the call overwrote it.
  ASSERT_TRUE(definition->GetPropertyValue("Created", value));
  EXPECT_TRUE(value.IsEmpty());
  // Property names are matched by exact case, as are the object types further down, unlike the
  // type names of "P" entries.
  EXPECT_FALSE(definition->GetPropertyValue("lcl translation", value));
  EXPECT_EQ(read.Model->FindDefinition("Material")->TypeCode(), "");
  EXPECT_TRUE(read.Model->FindDefinition("Material")->Properties().IsEmpty());
  EXPECT_EQ(read.Model->FindDefinition("model"), nullptr);
  EXPECT_EQ(read.Model->FindDefinition("Geometry"), nullptr);

  // A name met twice in one template ends the load.
  TRead twice = Read(file(true));
  // The repeated "RotationActive" differs in value (0, then 1), but neither wins: the load raises
  // instead of keeping the first or the last.
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { twice.Model->LoadDefinitions(twice.Top("Definitions"), *twice.Cache); }),
            "Duplicates not allowed");
}

} // namespace
