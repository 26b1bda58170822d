// The scene control base: safe names, the dictionary of named controls (which never keeps a freed
// or departed control), deep searches, boxes, render states and the local-matrix helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/formats/obm/Quelmar.DefTypes.Transform.h"
#include "lib/scene/Quelmar.Group.h"
#include "lib/scene/Quelmar.Viewport.Helpers.h"
#include "platform/Scene3DTestSupport.h"

namespace {

using qvtest::MessageOf;
using scenetest::MatrixNear;
using scenetest::PointNear;
using scenetest::TRecordingContext;
using scenetest::TTestViewport;

// A control that refers to shared geometry by name, as a mesh does.
class TReferringControl : public TQuelmarTransform {
public:
  // The name is fixed at construction and kept apart from the control's own qualified name, so a
  // search can tell a control called X from one that only refers to X.
  TReferringControl(TComponent* AOwner, std::string AReference) : TQuelmarTransform(AOwner), FReference(std::move(AReference)) {}
  // The view points into FReference and must not be held longer than the control lives.
  std::string_view ReferencedName() const override { return FReference; }

private:
  std::string FReference;
};

// AOwner decides who frees the node, AParent where it stands in the scene. The tests keep the two
// apart so that a parent can be freed or left while its children live on.
TQuelmarGroup* Node(TComponent& AOwner, TFmxObject* AParent, const std::string& AQualifiedName)
{
  auto* node = TComponent::Create<TQuelmarGroup>(&AOwner);
  // The parent must come before the qualified name: the name registers with the parent the node
  // has at that moment, and setting a parent later does not register it.
  node->SetParent(AParent);
  node->SetQualifiedName(AQualifiedName);
  return node;
}

// The keys come in the order they were registered, so the expected lists in these tests are
// sensitive to order as well as content.
std::vector<std::string> KeysOf(const TQuelmarControl& AControl)
{
  return AControl.Controls().Keys();
}

using Keys = std::vector<std::string>;

} // namespace

TEST(QuelmarControl, ATakenNameIsReplacedByAGuidName)
{
  TComponent owner(nullptr);
  auto* first = TComponent::Create<TQuelmarGroup>(&owner);
  first->SetName("Joint");
  auto* second = TComponent::Create<TQuelmarTransform>(&owner);
  second->SetName("joint"); // names of one owner compare ignoring case
  // The replacement is the class name without its T, an underscore and 32 lowercase hex digits,
  // with no dashes or braces.
  EXPECT_TRUE(std::regex_match(second->Name(), std::regex("^QuelmarTransform_[0-9a-f]{32}$"))) << second->Name();
  // The control's own name is no clash, and an empty name stays empty.
  first->SetName("Joint");
  EXPECT_EQ(first->Name(), "Joint");
  auto* third = TComponent::Create<TQuelmarGroup>(&owner);
  third->SetName("");
  EXPECT_EQ(third->Name(), "");

  // A top-level component of that name counts as taken too.
  TComponent global(nullptr);
  global.SetName("Camera1");
  // Registration makes the name visible to the clash check although global and third share no
  // owner.
  RegisterGlobalComponent(&global);
  third->SetName("Camera1");
  // Taken out right after the one call that needs it: global lives on this stack frame, while the
  // registration reaches beyond it.
  UnRegisterGlobalComponent(&global);
  // The prefix follows the class of the control being renamed, here TQuelmarGroup, not the name
  // that was asked for.
  EXPECT_TRUE(std::regex_match(third->Name(), std::regex("^QuelmarGroup_[0-9a-f]{32}$"))) << third->Name();
  EXPECT_NE(third->Name(), second->Name());
}

TEST(QuelmarControl, QualifiedNamesRegisterWithTheParentOnce)
{
  TComponent owner(nullptr);
  auto* root = Node(owner, nullptr, "Root");
  auto* a = Node(owner, root, "A");
  Node(owner, root, "B");
  EXPECT_EQ(KeysOf(*root), (Keys{"A", "B"}));
  EXPECT_EQ(a->QualifiedName(), "A");
  // Keys compare exactly: "a" is another name.
  Node(owner, root, "a");
  // Unlike SetName, this makes no exception for the control's own name: a already holds "A" and
  // still gets the error. The message gives the key and then the parent's name.
  EXPECT_EQ(MessageOf<Exception>([&] { a->SetQualifiedName("A"); }), "control \"A\" already exists in Root");
  // The refused call must change nothing: "A" keeps its entry and its first place.
  EXPECT_EQ(KeysOf(*root), (Keys{"A", "B", "a"}));
  EXPECT_EQ(root->Controls().Find("A"), a);
  // Without a scene parent a name registers nowhere.
  auto* loose = Node(owner, nullptr, "Loose");
  EXPECT_EQ(loose->QualifiedName(), "Loose");
}

// Under AddressSanitizer any entry left to a freed control fails the searches below.
TEST(QuelmarControl, AFreedOrReparentedChildLeavesNoEntryBehind)
{
  TComponent owner(nullptr);
  auto* root = Node(owner, nullptr, "Root");
  auto* other = Node(owner, nullptr, "Other");
  auto* a = Node(owner, root, "A");
  auto* b = Node(owner, root, "B");
  auto* c = Node(owner, root, "C");
  Node(owner, b, "Inner");

  // The owner outlives this call, so the entry in root has to go when a is freed, not when the
  // owner ends.
  a->Free();
  EXPECT_EQ(KeysOf(*root), (Keys{"B", "C"}));
  b->SetParent(other);
  EXPECT_EQ(KeysOf(*root), (Keys{"C"}));
  EXPECT_TRUE(KeysOf(*other).empty()); // it registers again only by name
  b->SetQualifiedName("B");
  EXPECT_EQ(KeysOf(*other), (Keys{"B"}));
  // Inner never changed its parent. It is out of reach from root because b, the link to it, has
  // left root's dictionary, and within reach of other because b is registered there.
  EXPECT_EQ(root->FindControlByDeepSearch("Inner"), nullptr);
  EXPECT_NE(other->FindControlByDeepSearch("Inner"), nullptr);

  // A control registered by hand under a second name in the same parent leaves with both.
  root->AddControl("C2", c);
  // Removing only the entry under the qualified name "C" would leave "C2" pointing at a control
  // that is no longer a child.
  c->SetParent(nullptr);
  EXPECT_TRUE(KeysOf(*root).empty());

  // The parent goes first: its children leave its dictionary with it; nothing dangles.
  other->Free();
  // The owner holds b, so b outlives its parent and must be left with no parent rather than a
  // pointer to the freed one. Freeing b next would otherwise reach into other.
  EXPECT_EQ(b->Parent(), nullptr);
  b->Free();
  EXPECT_EQ(root->FindControlByDeepSearch("B"), nullptr);
}

// A large run of removals in mixed order, checking that lookup by key and the order of the keys
// still agree with each other afterwards.
TEST(QuelmarControl, ManyChildrenRegisterAndLeaveInAnyOrder)
{
  TComponent owner(nullptr);
  auto* root = Node(owner, nullptr, "Root");
  std::vector<TQuelmarGroup*> kids;
  for (int i = 0; i < 3000; ++i)
    kids.push_back(Node(owner, root, "n" + std::to_string(i)));
  // The fixed seed makes the generator give the same numbers in each run, so a failure can be
  // repeated.
  std::mt19937 random(11);
  std::vector<TQuelmarGroup*> order = kids;
  std::shuffle(order.begin(), order.end(), random);
  // Even steps free the control and odd ones only detach it, 1250 of each, so both ways out of the
  // dictionary are mixed.
  for (size_t n = 0; n < 2500; ++n) {
    if (n % 2 == 0)
      order[n]->Free();
    else
      order[n]->SetParent(nullptr);
    // std::erase keeps the rest in sequence, so kids stays in creation order, which the comparison
    // of keys below relies on.
    std::erase(kids, order[n]);
  }
  Keys expected;
  for (TQuelmarGroup* k : kids) {
    expected.push_back(k->QualifiedName());
    // An assertion that stops the test, so that one broken lookup does not report hundreds more.
    ASSERT_EQ(root->Controls().Find(k->QualifiedName()), k);
  }
  EXPECT_EQ(KeysOf(*root), expected); // still in the order they came
  // 3000 registered less 2500 gone. The 1250 detached controls still exist under the owner but
  // must not be counted.
  EXPECT_EQ(root->Controls().Count(), 500);
}

// The tree is Root with A and B; A holds an X, B holds another X, which holds Deep, which holds
// Mesh7. Mesh7 refers to "X" without being called so.
TEST(QuelmarControl, DeepSearchesWalkTheNamedControls)
{
  TComponent owner(nullptr);
  auto* root = Node(owner, nullptr, "Root");
  auto* a = Node(owner, root, "A");
  auto* b = Node(owner, root, "B");
  auto* a1 = Node(owner, a, "X");
  auto* b1 = Node(owner, b, "X");
  auto* deep = Node(owner, b1, "Deep");
  auto* referring = TComponent::Create<TReferringControl>(&owner, "X");
  referring->SetParent(deep);
  referring->SetQualifiedName("Mesh7");

  EXPECT_EQ(root->FindControlByDeepSearch("X"), a1); // the first branch first
  EXPECT_EQ(root->FindControlByDeepSearch("Deep"), deep);
  // The search stays below its starting point, so the X under A is not considered.
  EXPECT_EQ(b->FindControlByDeepSearch("X"), b1);
  EXPECT_EQ(root->FindControlByDeepSearch(""), nullptr);
  EXPECT_EQ(root->FindControlByDeepSearch("Nowhere"), nullptr);

  // unused is given to no control, so looking for it shows that a valid but unknown address finds
  // nothing.
  TTransformDef def, unused;
  deep->SetDef(&def);
  EXPECT_EQ(root->FindControlByDefDeepSearch(&def), deep);
  // The starting control itself is part of the search by definition.
  EXPECT_EQ(deep->FindControlByDefDeepSearch(&def), deep);
  EXPECT_EQ(root->FindControlByDefDeepSearch(&unused), nullptr);
  // Root, A and B were given no definition here; a null argument must not match them on that
  // account.
  EXPECT_EQ(root->FindControlByDefDeepSearch(nullptr), nullptr);

  TQuelmarControlMatches matches;
  root->FindControlsByDeepSearch("X", &matches);
  // The result maps each control found to a flag: false when its own name matched, true when only
  // the name it refers to did. The count is asserted first because the lookups below need all
  // three entries.
  ASSERT_EQ(matches.Count(), 3);
  EXPECT_FALSE(matches.Items(a1));
  EXPECT_FALSE(matches.Items(b1));
  EXPECT_TRUE(matches.Items(referring)); // by the name it refers to
  // Searching again into the same result meets the same controls.
  EXPECT_EQ(MessageOf<EDuplicateKeyError>([&] { root->FindControlsByDeepSearch("X", &matches); }),
            "Duplicates not allowed");
  EXPECT_EQ(MessageOf<Exception>([&] { root->FindControlsByDeepSearch("X", nullptr); }), "result list not assigned");
  // The empty name is dealt with before the result list is checked, so here a null list is no
  // error.
  EXPECT_NO_THROW(root->FindControlsByDeepSearch("", nullptr));
}

TEST(QuelmarControl, TheCullingBoxIsTheBlockTakenIntoSceneSpaceOnce)
{
  TComponent owner(nullptr);
  auto* parent = Node(owner, nullptr, "Parent");
  auto* group = Node(owner, parent, "Group");
  group->SetWidth(2);
  group->SetHeight(4);
  group->SetDepth(6);
  // The block is centred on the control's origin: width 2 gives -1 to 1, height 4 gives -2 to 2,
  // depth 6 gives -3 to 3.
  EXPECT_EQ(group->GetBoundingBox(), TBoundingBox(-1, -2, -3, 1, 2, 3));
  group->Position().SetPoint({10, 0, 0});
  // Moved only: the box moves with it (and is not moved twice).
  EXPECT_EQ(group->GetAbsoluteBoundingBox(), TBoundingBox(9, -2, -3, 11, 2, 3));

  // Scaled by 2 (half sizes 2, 4, 6), turned 90 degrees about Z (X goes to Y: half sizes 4, 2,
  // 6), moved to (10, 0, 0), under a parent at (0, 5, 0): centre (10, 5, 0).
  group->RotationAngle().SetZ(90);
  group->Scale().SetPoint({2, 2, 2});
  parent->Position().SetPoint({0, 5, 0});
  const TBoundingBox box = group->GetAbsoluteBoundingBox();
  // Centre (10, 5, 0) less the half sizes (4, 2, 6) gives (6, 3, -6); adding them gives (14, 7,
  // 6). The tolerance takes up the rounding of the quarter turn.
  EXPECT_TRUE(PointNear({box.Left, box.Top, box.Near}, {6, 3, -6}, 1e-4f));
  EXPECT_TRUE(PointNear({box.Right, box.Bottom, box.Far}, {14, 7, 6}, 1e-4f));
}

TEST(QuelmarControl, TranslucentControlsThatWriteDepthTurnItOffForTheirDraw)
{
  struct TRow {
    bool Opaque, ZWrite, SetsStates;
  };
  // All four combinations of the two flags; only translucent together with depth writing may touch
  // the states.
  for (const TRow& row : {TRow{true, true, false}, TRow{true, false, false}, TRow{false, true, true},
                          TRow{false, false, false}}) {
    SCOPED_TRACE(std::to_string(row.Opaque) + std::to_string(row.ZWrite));
    TRecordingContext context;
    TComponent owner(nullptr);
    auto* control = TComponent::Create<TQuelmarGroup>(&owner);
    EXPECT_TRUE(control->Opaque()); // scene controls start opaque
    control->SetOpaque(row.Opaque);
    control->SetZWrite(row.ZWrite);
    // Gives the control something to draw on without a viewport. The context is declared before
    // the owner, so it outlives the control that points to it.
    control->SetTempContext(&context);
    control->Render();
    using S = TContextState;
    // The whole recorded list is compared, in order, so an extra or repeated state change fails as
    // well as a missing one.
    const std::vector<S> expected =
        row.SetsStates ? std::vector<S>{S::csZWriteOff, S::csZTestOn, S::csAllFace} : std::vector<S>{};
    EXPECT_EQ(context.States, expected);
  }
}

TEST(QuelmarControl, ScenesDrawEachControlOnceFromTheirOwnList)
{
  // The viewport draws every control from its render list; a scene control draws no children.
  TRecordingContext context;
  TComponent owner(nullptr);
  auto* parent = Node(owner, nullptr, "P");
  auto* child = Node(owner, parent, "C");
  parent->SetTempContext(&context);
  child->SetTempContext(&context);
  std::vector<std::string> drawn;
  // The cast holds because the handler is attached only to the two groups below, and the sender is
  // expected to be the control being drawn.
  const TRenderEvent log = [&](TObject* ASender, TContext3D*) {
    drawn.push_back(static_cast<TQuelmarControl*>(ASender)->QualifiedName());
  };
  parent->OnRender = log;
  child->OnRender = log;
  parent->RenderInternal();
  // A "C" after "P" would mean that the parent drew its child too, and the child would then be
  // drawn twice in a frame.
  EXPECT_EQ(drawn, (std::vector<std::string>{"P"}));
}

TEST(QuelmarControl, DestroyComponentsButIgnoreClassKeepsTheListedClasses)
{
  struct TRow {
    const char* Name;
    std::vector<const TMetaClass*> Keep;
    Keys Left;
  };
  const std::vector<TRow> table = {
      {"nothing kept", {}, {}},
      {"a base class keeps what derives from it", {&TQuelmarTransform::StaticClass()}, {"t1", "g1", "t2"}},
      {"the exact class", {&TQuelmarGroup::StaticClass()}, {"g1"}},
      {"two classes", {&TQuelmarGroup::StaticClass(), &TDummy::StaticClass()}, {"g1", "d1"}},
  };
  for (const TRow& row : table) {
    SCOPED_TRACE(row.Name);
    TComponent owner(nullptr);
    // The four components are owned by root, not by owner, because the call under test works on
    // what root itself owns.
    auto* root = TComponent::Create<TQuelmarGroup>(&owner);
    TComponent::Create<TQuelmarTransform>(root)->SetName("t1");
    TComponent::Create<TQuelmarGroup>(root)->SetName("g1");
    TComponent::Create<TDummy>(root)->SetName("d1");
    TComponent::Create<TQuelmarTransform>(root)->SetName("t2");
    // The classes are passed as a braced list, which a vector cannot fill, so each length has its
    // own branch. A row with three classes would need another one, or it would run with nothing
    // kept.
    if (row.Keep.size() == 2)
      root->DestroyComponentsButIgnoreClass({row.Keep[0], row.Keep[1]});
    else if (row.Keep.size() == 1)
      root->DestroyComponentsButIgnoreClass({row.Keep[0]});
    else
      root->DestroyComponentsButIgnoreClass({});
    Keys left;
    for (TComponent* c : root->ComponentList())
      left.push_back(c->Name());
    EXPECT_EQ(left, row.Left);
  }
}

TEST(Control3DHelper, RebuildLocalMatrixSkipsNearNeutralScaleAndPosition)
{
  struct TRow {
    const char* Name;
    TPoint3D Scale, Position;
    TMatrix3D Expected;
  };
  // The rows stand in pairs on either side of each limit. In the last, the order of the product
  // matters: (1, 1, 1) scaled and then moved gives (3, 5, 7), while moving first would give (4, 9,
  // 16).
  const std::vector<TRow> table = {
      {"position below 0.001", {1, 1, 1}, {0.0005f, 0, 0}, TMatrix3D::Identity()},
      {"position above", {1, 1, 1}, {0.002f, 0, 0}, TMatrix3D::CreateTranslation({0.002f, 0, 0})},
      {"scale within 0.0001", {1.00005f, 1, 1}, {}, TMatrix3D::Identity()},
      {"scale beyond", {1.0002f, 1, 1}, {}, TMatrix3D::CreateScaling({1.0002f, 1, 1})},
      {"scale then translation", {2, 3, 4}, {1, 2, 3},
       TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({1, 2, 3})},
  };
  for (const TRow& row : table) {
    SCOPED_TRACE(row.Name);
    TComponent owner(nullptr);
    auto* c = TComponent::Create<TQuelmarGroup>(&owner);
    c->Scale().SetPointNoChange(row.Scale);
    c->Position().SetPointNoChange(row.Position);
    TQuelmarControl3DHelper::RebuildLocalMatrix(*c);
    // Compared with no tolerance, since a skipped offset of 0.0005 must be wholly absent, not
    // merely small.
    EXPECT_TRUE(MatrixNear(c->LocalMatrix(), row.Expected, 0));
  }

  // The quaternion, not RotationAngle, and no rotation centre; the children follow.
  TComponent owner(nullptr);
  auto* parent = TComponent::Create<TQuelmarGroup>(&owner);
  auto* child = TComponent::Create<TQuelmarGroup>(&owner);
  child->SetParent(parent);
  child->Position().SetPoint({1, 0, 0});
  // Read once before the parent changes, so the check at the end also fails if the child keeps
  // this earlier position.
  EXPECT_TRUE(PointNear(child->AbsolutePosition(), {1, 0, 0}));
  parent->RotationCenter().SetPointNoChange({5, 5, 5});
  parent->SetQuaternion(TQuaternion3D::Create({0, 0, 1}, 3.14159265f / 2));
  parent->Position().SetPointNoChange({0, 0, 7});
  TQuelmarControl3DHelper::RebuildLocalMatrix(*parent);
  // (1, 0, 0) turned a quarter about Z is (0, 1, 0), and the parent adds 7 in Z. A turn about the
  // centre (5, 5, 5) would have given (10, 1, 7).
  EXPECT_TRUE(PointNear(child->AbsolutePosition(), {0, 1, 7}));
}

TEST(Control3DHelper, ApplyTransformMatrixTakesThePartsItIsAskedFor)
{
  // Scale 2, 90 degrees about Y, moved to (1, 2, 3).
  const TMatrix3D m =
      TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateRotationY(3.14159265f / 2) * TMatrix3D::CreateTranslation({1, 2, 3});
  TComponent owner(nullptr);
  auto* c = TComponent::Create<TQuelmarGroup>(&owner);
  auto* child = TComponent::Create<TQuelmarGroup>(&owner);
  child->SetParent(c);
  TTestViewport viewport(nullptr);
  c->SetParent(&viewport);
  // Counted after the control joins the viewport, so that a repaint caused by joining is not taken
  // for one caused by the call.
  const int frames = viewport.Frames;
  TQuelmarControl3DHelper::ApplyTransformMatrix(*c, m, true, true, true, false);
  EXPECT_EQ(viewport.Frames, frames); // no repaint asked
  // The matrix is stored as given, hence no tolerance; the parts are worked out from it and are
  // compared loosely where rounding may enter.
  EXPECT_TRUE(MatrixNear(c->LocalMatrix(), m, 0));
  EXPECT_TRUE(PointNear(c->Position().Point(), {1, 2, 3}));
  EXPECT_TRUE(PointNear(c->Scale().Point(), {2, 2, 2}));
  EXPECT_EQ(c->Quaternion(), GetMatrixRotation(m));
  EXPECT_EQ(c->RotationAngle().Point(), Quaternion3DToEuler(c->Quaternion(), TUnifyInterpolatorOption::EulerXYZ));
  // The child has no offset of its own, so it must land exactly where its parent was moved.
  EXPECT_TRUE(PointNear(child->AbsolutePosition(), {1, 2, 3}));

  // Without the rotation the rotation is reset, though the matrix holds one; the matrix stays.
  TQuelmarControl3DHelper::ApplyTransformMatrix(*c, m, false, false, false, true);
  // Only an increase is required, not a certain number of repaints.
  EXPECT_GT(viewport.Frames, frames);
  EXPECT_EQ(c->Quaternion(), TQuaternion3D::Identity());
  EXPECT_EQ(c->RotationAngle().Point(), TPoint3D(0, 0, 0));
  EXPECT_TRUE(MatrixNear(c->LocalMatrix(), m, 0));
  // Rebuilt from the parts now: scale 2 and position (1,2,3), no turn.
  TQuelmarControl3DHelper::RefreshMatrix(*c);
  // (1, 0, 0) doubled and moved by (1, 2, 3) is (3, 2, 3). Had the quarter turn about Y survived,
  // the X axis would point along Z and the result's X would be 1. Position and scale are still
  // those taken by the first call.
  EXPECT_TRUE(PointNear(c->LocalToAbsolute3D({1, 0, 0}), {3, 2, 3}));
  // The viewport is declared after the owner and so is destroyed first; the control is detached
  // while both still exist.
  c->SetParent(nullptr);
}

// The chain is viewport, group, transform, leaf. A search begins at the parent, never at the
// object itself, and a derived class satisfies a search for its base.
TEST(FmxObjectHelper, UpwardSearchesAndRawReset)
{
  TComponent owner(nullptr);
  TTestViewport viewport(nullptr);
  auto* group = Node(owner, &viewport, "G");
  auto* transform = TComponent::Create<TQuelmarTransform>(&owner);
  transform->SetParent(group);
  auto* leaf = TComponent::Create<TDummy>(&owner);
  leaf->SetParent(transform);
  EXPECT_EQ(TQuelmarFmxObjectHelper::SearchUpwardsForComponent(*leaf, TQuelmarTransform::StaticClass()), transform);
  // The nearer transform is passed over: it is the base class of the one asked for, not the other
  // way round.
  EXPECT_EQ(TQuelmarFmxObjectHelper::SearchUpwardsForComponent(*leaf, TQuelmarGroup::StaticClass()), group);
  // The transform does not find itself; the group above matches because it derives from
  // TQuelmarTransform.
  EXPECT_EQ(TQuelmarFmxObjectHelper::SearchUpwardsForComponent(*transform, TQuelmarTransform::StaticClass()), group);
  EXPECT_EQ(TQuelmarFmxObjectHelper::SearchUpwardsForComponent(*group, TQuelmarGroup::StaticClass()), nullptr);
  EXPECT_EQ(TQuelmarFmxObjectHelper::GetParentViewport(*leaf), &viewport);

  TQuelmarFmxObjectHelper::UnsetParentRaw(*leaf);
  EXPECT_EQ(leaf->Parent(), nullptr);
  // Both sides of the link must be cleared, or the transform would still list a child that no
  // longer knows it.
  EXPECT_EQ(transform->ChildrenCount(), 0);
  EXPECT_EQ(TQuelmarFmxObjectHelper::GetParentViewport(*leaf), nullptr);
  group->SetParent(nullptr);
}
