/*
 * Checks that a tree of objects keeps child order, parent links and change notifications
 * consistent while children are added, moved, detached and freed. Ownership is separate from
 * parentage: a TComponent owner frees the nodes, while the parent merely lists them. TNode
 * overrides the tree's hooks to write lines into a log shared by the nodes of a test, so that the
 * order of notifications can be compared as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "platform/ObjectTree.h"

namespace {

using qvtest::MessageOf;

// An object that logs its hooks as "<name> +child", "<name> -child" and "<name> parent=<parent>".
class TNode : public TFmxObject {
public:
  TNode(TComponent* AOwner, const std::string& AName, std::vector<std::string>* ALog = nullptr)
      : TFmxObject(AOwner), FLog(ALog)
  {
    SetName(AName);
  }

protected:
  void DoAddObject(TFmxObject* AObject) override
  {
    // The base goes first, so lines caused by its own work come earlier: "x parent=p" is logged
    // before "p +x".
    TFmxObject::DoAddObject(AObject);
    Write(Name() + " +" + AObject->Name());
  }
  void DoInsertObject(int AIndex, TFmxObject* AObject) override
  {
    TFmxObject::DoInsertObject(AIndex, AObject);
    Write(Name() + " +" + AObject->Name() + "@" + std::to_string(AIndex));
  }
  void DoRemoveObject(TFmxObject* AObject) override
  {
    // A freed child is reported from its base class's destructor, when the TNode part is gone and
    // the cast gives null; that is what marks the line "(going)".
    TFmxObject::DoRemoveObject(AObject);
    // A child being destroyed is only a TFmxObject by now: its name is all it has left.
    Write(Name() + " -" + AObject->Name() + (dynamic_cast<TNode*>(AObject) ? "" : " (going)"));
  }
  void ParentChanged() override { Write(Name() + " parent=" + (Parent() ? Parent()->Name() : "none")); }

private:
  void Write(const std::string& ALine)
  {
    if (FLog)
      FLog->push_back(ALine);
  }
  // Not owned, and null for a node that logs nothing. The vector must outlive the node.
  std::vector<std::string>* FLog;
};

std::vector<std::string> NamesOf(const TFmxObject& AParent)
{
  std::vector<std::string> names;
  for (TFmxObject* c : AParent.ChildrenList())
    names.push_back(c->Name());
  return names;
}

using Names = std::vector<std::string>;

} // namespace

TEST(ObjectTree, ChildrenKeepTheirOrderAndPositions)
{
  // Owns every node below and frees those left when the test ends.
  TComponent owner(nullptr);
  auto* root = TComponent::Create<TNode>(&owner, "root");
  auto* a = TComponent::Create<TNode>(&owner, "a");
  auto* b = TComponent::Create<TNode>(&owner, "b");
  auto* c = TComponent::Create<TNode>(&owner, "c");
  root->AddObject(a);
  b->SetParent(root);
  // The children are a, b at this point, so position 1 puts c between them and moves b to 2.
  root->InsertObject(1, c);
  EXPECT_EQ(NamesOf(*root), (Names{"a", "c", "b"}));
  EXPECT_EQ(b->Index(), 2);
  EXPECT_EQ(root->Children(1), c);
  EXPECT_EQ(c->Parent(), root);
  // Inserting a child again moves it; adding it again changes nothing.
  root->InsertObject(0, b);
  // Were b appended anew, it would move from the front to the end.
  root->AddObject(b);
  EXPECT_EQ(NamesOf(*root), (Names{"b", "a", "c"}));
  // Takes a out of the list without freeing it, which is why a can still be asked for its parent
  // and index.
  root->RemoveObject(1);
  EXPECT_EQ(NamesOf(*root), (Names{"b", "c"}));
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(a->Index(), -1);
  EXPECT_EQ(MessageOf<EListError>([&] { root->Children(2); }), "List index out of bounds (2)");
}

TEST(ObjectTree, ReparentingTellsTheOldParentTheNewParentAndTheChild)
{
  // Declared before the owner so that it is destroyed after it: nodes freed by the owner may still
  // write here.
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* p = TComponent::Create<TNode>(&owner, "p", &log);
  auto* q = TComponent::Create<TNode>(&owner, "q", &log);
  auto* x = TComponent::Create<TNode>(&owner, "x", &log);
  x->SetParent(p);
  // The change of parent passes through none: x leaves p completely before it joins q, and so
  // reports two parent changes.
  x->SetParent(q);
  q->InsertObject(0, x); // a move within q: no parent change
  x->SetParent(nullptr);
  EXPECT_EQ(log, (Names{"x parent=p", "p +x", "x parent=none", "p -x", "x parent=q", "q +x", "q +x@0",
                        "x parent=none", "q -x"}));
}

TEST(ObjectTree, ACycleIsRefusedAndChangesNothing)
{
  TComponent owner(nullptr);
  auto* a = TComponent::Create<TNode>(&owner, "a");
  auto* b = TComponent::Create<TNode>(&owner, "b");
  auto* c = TComponent::Create<TNode>(&owner, "c");
  b->SetParent(a);
  c->SetParent(b);
  const std::string message = "An object cannot be its own parent or lie below itself";
  // The chain is a, b, c from the top, so c lies two levels below a: looking at the direct parent
  // alone would miss this cycle.
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { a->SetParent(c); }), message);
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { a->SetParent(a); }), message);
  EXPECT_EQ(MessageOf<EInvalidOperation>([&] { c->InsertObject(0, a); }), message);
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(NamesOf(*b), (Names{"c"}));
}

// Under AddressSanitizer, any pointer left to a freed object fails these.
TEST(ObjectTree, AFreedChildLeavesItsParentAndAFreedParentLetsItsChildrenGo)
{
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* root = TComponent::Create<TNode>(&owner, "root", &log);
  auto* a = TComponent::Create<TNode>(&owner, "a", &log);
  auto* b = TComponent::Create<TNode>(&owner, "b", &log);
  auto* inner = TComponent::Create<TNode>(a, "inner", &log); // owned by a, child of root
  for (TFmxObject* o : {static_cast<TFmxObject*>(a), static_cast<TFmxObject*>(inner), static_cast<TFmxObject*>(b)})
    root->AddObject(o);
  auto* leaf = TComponent::Create<TNode>(&owner, "leaf", &log);
  leaf->SetParent(b);
  // Drops the lines written while the tree was built.
  log.clear();

  a->Free(); // frees inner with it
  EXPECT_EQ(NamesOf(*root), (Names{"b"}));
  // The line for a comes first because a leaves root before the components it owns are freed.
  EXPECT_EQ(log, (Names{"root -a (going)", "root -inner (going)"}));

  log.clear();
  b->Free();
  EXPECT_EQ(root->ChildrenCount(), 0);
  EXPECT_EQ(leaf->Parent(), nullptr); // not freed: its owner frees it
  // The children are let go before b leaves its own parent. There is no "b -leaf" line, as b is
  // past its TNode part by then.
  EXPECT_EQ(log, (Names{"leaf parent=none", "root -b (going)"}));
  // Root and leaf remain; a took inner with it, and b was freed by itself.
  EXPECT_EQ(owner.ComponentCount(), 2);
}

TEST(ObjectTree, DeleteChildrenAndRawResetKeepTheChildren)
{
  std::vector<std::string> log;
  TComponent owner(nullptr);
  auto* root = TComponent::Create<TNode>(&owner, "root", &log);
  auto* a = TComponent::Create<TNode>(&owner, "a", &log);
  auto* b = TComponent::Create<TNode>(&owner, "b", &log);
  root->AddObject(a);
  root->AddObject(b);
  log.clear();
  // Clears the link on both sides, root's list included, but skips root's removal hook.
  a->ResetParentRaw();
  EXPECT_EQ(NamesOf(*root), (Names{"b"}));
  EXPECT_EQ(log, (Names{"a parent=none"})); // the old parent heard nothing
  root->DeleteChildren();
  EXPECT_EQ(root->ChildrenCount(), 0);
  EXPECT_EQ(b->Parent(), nullptr);
  // Root, a and b are all still owned, so neither call freed a child.
  EXPECT_EQ(owner.ComponentCount(), 3);
}

TEST(ObjectTree, ManyChildrenComeAndGoInAnyOrder)
{
  // A parent with very many children, taken out in random order: positions stay right.
  TComponent owner(nullptr);
  auto* root = TComponent::Create<TFmxObject>(&owner);
  std::vector<TFmxObject*> kids;
  for (int i = 0; i < 5000; ++i) {
    kids.push_back(TComponent::Create<TFmxObject>(&owner));
    root->AddObject(kids.back());
  }
  std::mt19937 random(7);
  // A shuffled copy gives the order of removal, while kids stays in child order as the model that
  // root is compared with.
  std::vector<TFmxObject*> order = kids;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t n = 0; n < 4000; ++n) {
    TFmxObject* gone = order[n];
    // Alternates between freeing and detaching, so both ways out of the parent are mixed in one
    // list.
    if (n % 2 == 0)
      gone->Free();
    else
      gone->SetParent(nullptr);
    // Compares pointer values without following them, so it is fine after the object was freed.
    // The order of the rest is kept, as the parent must keep it.
    std::erase(kids, gone);
    // Samples every 97th child at every 500th removal to keep the test quick; the whole list of
    // 1000 survivors is compared at the end.
    if (n % 500 == 0) {
      ASSERT_EQ(root->ChildrenCount(), static_cast<int>(kids.size()));
      for (size_t i = 0; i < kids.size(); i += 97) {
        ASSERT_EQ(root->Children(static_cast<int>(i)), kids[i]);
        ASSERT_EQ(kids[i]->Index(), static_cast<int>(i));
      }
    }
  }
  EXPECT_EQ(root->ChildrenList(), kids);
}
