// Operations on any component: deep searches through the owned components, the hierarchy as text,
// and the text forms of small vector values in component streams, whatever the locale.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <string>
#include <vector>

#include "lib/scene/Quelmar.Group.h"
#include "platform/Streams.h"

namespace {

using namespace TQuelmarComponentHelper;

// A decimal comma for the whole process while it lives (C and C++ number formatting alike).
class TCommaLocale {
public:
  TCommaLocale() : FPrevious(std::setlocale(LC_ALL, nullptr))
  {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_ALL, name))
        break;
  }
  ~TCommaLocale() { std::setlocale(LC_ALL, FPrevious.c_str()); }
  bool Active() const { return std::localeconv()->decimal_point[0] == ','; }

private:
  std::string FPrevious;
};

// The text a writer routine stores, and a value read back from a text.
template <class T, class W>
std::string Written(const T& AValue, W AWrite)
{
  TBytesStream stream;
  TWriter writer(stream);
  AWrite(AValue, writer);
  stream.SetPosition(0);
  TReader reader(stream);
  return reader.ReadString();
}

template <class T, class R>
T ReadInto(T AValue, const std::string& AText, R ARead)
{
  TBytesStream stream;
  TWriter writer(stream);
  writer.WriteString(AText);
  stream.SetPosition(0);
  TReader reader(stream);
  ARead(AValue, reader);
  return AValue;
}

using TDims = std::array<int32_t, 3>;
TDims Dims(const TSize3D& ASize)
{
  return {ASize.Width, ASize.Height, ASize.Depth};
}

std::vector<std::string> NamesOf(const std::vector<TComponent*>& AComponents)
{
  std::vector<std::string> names;
  for (TComponent* c : AComponents)
    names.push_back(c->Name());
  return names;
}

} // namespace

TEST(ComponentHelper, DeepSearchesArePreOrderWithTheComponentFirst)
{
  TComponent root(nullptr);
  root.SetName("Root");
  auto* a = TComponent::Create<TQuelmarGroup>(&root);
  a->SetName("A");
  auto* a1 = TComponent::Create<TQuelmarTransform>(a);
  a1->SetName("A1");
  auto* a2 = TComponent::Create<TDummy>(a);
  a2->SetName("Same");
  auto* b = TComponent::Create<TQuelmarTransform>(&root);
  b->SetName("B");
  auto* b1 = TComponent::Create<TQuelmarGroup>(b);
  b1->SetName("Same");

  EXPECT_EQ(FindComponentDeepSearch(&root, "Same"), a2);
  EXPECT_EQ(FindComponentDeepSearch(&root, "Root"), &root);
  EXPECT_EQ(FindComponentDeepSearch(&root, "same"), nullptr); // exact
  EXPECT_EQ(FindComponentDeepSearch(b, "A1"), nullptr);
  EXPECT_EQ(FindComponentDeepSearchByClass(&root, TQuelmarTransform::StaticClass()), a);
  EXPECT_EQ(FindComponentDeepSearchByClass(b, TQuelmarGroup::StaticClass()), b1);
  EXPECT_EQ(FindComponentDeepSearchByClass(&root, TCamera::StaticClass()), nullptr);

  std::vector<TComponent*> found{&root}; // appended to, not replaced
  FindAllComponentsByClass(&root, TComponent::StaticClass(), found);
  EXPECT_EQ(NamesOf(found), (std::vector<std::string>{"Root", "Root", "A", "A1", "Same", "B", "Same"}));
  found.clear();
  FindAllComponentsByClass(&root, TQuelmarTransform::StaticClass(), found);
  EXPECT_EQ(found, (std::vector<TComponent*>{a, a1, b, b1}));
}

TEST(ComponentHelper, TheHierarchyDoublesItsIndentationPerLevel)
{
  TComponent root(nullptr);
  root.SetName("Root");
  auto* child = TComponent::Create<TQuelmarGroup>(&root);
  child->SetName("Child");
  TComponent::Create<TDummy>(child)->SetName("Leaf");
  EXPECT_EQ(LogComponentHierarchy(&root, "  "),
            "  Root (TComponent)\r\n    Child (TQuelmarGroup)\r\n        Leaf (TDummy)\r\n");
  EXPECT_EQ(LogComponentHierarchy(child, ""), "Child (TQuelmarGroup)\r\nLeaf (TDummy)\r\n");
}

// Run under a decimal comma: the texts keep "." and read back exactly.
TEST(ComponentHelper, VectorFieldsAreWrittenAndReadInTheInvariantForm)
{
  TCommaLocale comma;
  ASSERT_TRUE(comma.Active()) << "the de_DE.UTF-8 locale is missing";

  EXPECT_EQ(Written(TPoint3D(1, 0.5f, -2), WritePoint3DField), "(1,0.5,-2)");
  EXPECT_EQ(ReadInto(TPoint3D(), "(1,0.5,-2)", ReadPoint3DField), TPoint3D(1, 0.5f, -2));
  EXPECT_EQ(Written(TPoint3D(0.1f, 0, 1e-20f), WritePoint3DField), "(0.100000001490116,0,9.99999968265523E-21)");
  EXPECT_EQ(ReadInto(TPoint3D(), Written(TPoint3D(0.1f, 3.4e38f, -1e-20f), WritePoint3DField), ReadPoint3DField),
            TPoint3D(0.1f, 3.4e38f, -1e-20f));
  EXPECT_EQ(Written(TPoint(-3, 40), WritePointField), "(-3,40)");
  EXPECT_EQ(ReadInto(TPoint(), "(-3,40)", ReadPointField), TPoint(-3, 40));
  EXPECT_EQ(Written(TPointF(1.5f, -0.25f), WritePointFField), "(1.5,-0.25)");
  EXPECT_EQ(ReadInto(TPointF(), "(1.5,-0.25)", ReadPointFField), TPointF(1.5f, -0.25f));
  EXPECT_EQ(Written(TSize3D{1, 2, 3}, WriteSize3DField), "(1,2,3)");
  EXPECT_EQ(Written(TVector3D(1, 2, 3, 0.5f), WriteVector3DField), "(1,2,3,0.5)");
  EXPECT_EQ(ReadInto(TVector3D(), "(1,2,3,0.5)", ReadVector3DField), TVector3D(1, 2, 3, 0.5f));
  // X, Y, Z, then the real part.
  EXPECT_EQ(Written(TQuaternion3D(0.25f, 0.5f, 0.75f, 1), WriteQuaternionField), "(0.25,0.5,0.75,1)");
  EXPECT_EQ(ReadInto(TQuaternion3D(), "(0.25,0.5,0.75,1)", ReadQuaternionField), TQuaternion3D(0.25f, 0.5f, 0.75f, 1));
  EXPECT_EQ(Written(TAlphaColorF{1, 0.5f, 0, 1}, WriteAlphaColorFField), "(1,0.5,0,1)");
  const TAlphaColorF color = ReadInto(TAlphaColorF{}, "(1,0.5,0,1)", ReadAlphaColorFField);
  EXPECT_EQ(color.G, 0.5f);
  EXPECT_EQ(color.A, 1);
  EXPECT_EQ(Written(TPlaneF{0, 1, 0, -2.5f}, WritePlaneFField), "(0,1,0,-2.5)");
  const TPlaneF plane = ReadInto(TPlaneF{}, "(0,1,0,-2.5)", ReadPlaneFField);
  EXPECT_EQ(plane.NY, 1);
  EXPECT_EQ(plane.D, -2.5f);
}

TEST(ComponentHelper, ReadersTakeWhatTheyCanAndStopSilently)
{
  TCommaLocale comma;
  struct TRow {
    const char* Text;
    TPoint3D Expected; // read into (7, 8, 9)
  };
  const std::vector<TRow> table = {
      {"1,2,3", {2, 3, 9}},             // the text before the first separator is dropped
      {"(4,x,6)", {4, 8, 9}},           // a piece that is no number ends the reading
      {"(4,5)", {4, 5, 9}},             // too few pieces
      {"(1,5;6)", {1, 8, 9}},           // no separator but , ( and )
      {"(1,2,3,4,5)", {1, 2, 3}},       // extra pieces are left alone
      {"(1,2.5", {1, 2.5f, 9}},         // the last piece runs to the end
      {"", {7, 8, 9}},
      {"(1,0,5,2)", {1, 0, 5}},         // a decimal comma is a separator
  };
  for (const TRow& row : table) {
    SCOPED_TRACE(row.Text);
    EXPECT_EQ(ReadInto(TPoint3D(7, 8, 9), row.Text, ReadPoint3DField), row.Expected);
  }
  // Whole numbers round to the nearest, halves to the even one.
  EXPECT_EQ(Dims(ReadInto(TSize3D{}, "(2.5,3.5,1.2)", ReadSize3DField)), (TDims{2, 4, 1}));
  EXPECT_EQ(Dims(ReadInto(TSize3D{5, 5, 5}, "(-0.5,1e12,1)", ReadSize3DField)), (TDims{0, 5, 5}));
  EXPECT_EQ(ReadInto(TPoint{1, 1}, "(2.5,3)", ReadPointField), (TPoint{1, 1}));
}
