// The shader node builder: defines with typed values and their comparisons, the emission rule,
// the operator texts, the tree operations and their errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "lib/materials/Quelmar.Material.Default.Nodes.h"

namespace {

// A builder with a globals section and an entry point, and nothing else.
class TTestBuilder : public TQuelmarNodeBuilder {
public:
  using TQuelmarNodeBuilder::TQuelmarNodeBuilder;
  // Public counters, so a test can see from outside that each hook ran. They start at 0 after the
  // base constructor, so a later value of 1 shows that the hook was called on the finished object.
  int SetupCalls = 0;
  int BuildCalls = 0;

protected:
  void SetupDefines() override
  {
    ++SetupCalls;
    // Gives every TTestBuilder one define that no test has to add; the conditional value test
    // relies on it.
    AddDefine("OWN");
  }
  void BuildNodes() override
  {
    ++BuildCalls;
    // The source tree owns both nodes and AddNew hands back plain pointers, so FGlobals and
    // FEntryPoint only refer into the tree.
    FGlobals = SourceCode()->AddNew<TQuelmarGlobalsNode>();
    FEntryPoint = SourceCode()->AddNew<TQuelmarEntryPointNode>();
  }
};

// A leaf that writes a fixed text.
class TTextNode : public TQuelmarNodeEntity {
public:
  TTextNode(TQuelmarNodeBuilder* ABuilder, std::string AText, std::string AId = {})
      : TQuelmarNodeEntity(ABuilder), Text(std::move(AText))
  {
    // The base constructor takes only the builder, so the id is set here. Tests that search by
    // name pass one; the others leave it empty.
    SetId(AId);
  }
  // Appends and never assigns, because siblings write into the same string one after another.
  void WriteTo(std::string& AOut) const override { AOut += Text; }
  std::string Text;
};

// Returns the text of the Exception that Defined throws for this comparison. The boolean result is
// dropped, so this suits only comparisons that are expected to fail.
std::string CheckMessage(const TQuelmarNodeBuilder& ABuilder, const char* AName, const TValue& AValue,
                         TQuelmarDefOp AOp)
{
  return qvtest::MessageOf<Exception>([&] { ABuilder.Defined(AName, AValue, AOp); });
}

TEST(ShaderNodeBuilder, CreateFillsTheDefinesThenBuildsTheTree)
{
  // Create is used in place of a constructor because a virtual call made inside the base
  // constructor could not reach the overrides of TTestBuilder.
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  EXPECT_EQ(builder->SetupCalls, 1);
  EXPECT_EQ(builder->BuildCalls, 1);
  EXPECT_TRUE(builder->Defined("OWN"));
  ASSERT_NE(builder->Globals(), nullptr);
  EXPECT_EQ(builder->EntryPoint()->Id(), "main");
  // Empty globals and an empty entry point write nothing, so in later tests the builder's text
  // comes only from the nodes a test adds.
  EXPECT_EQ(builder->ToString(), "");
}

TEST(ShaderNodeBuilder, DefinesAreSetByNameWhateverTheirValueAndCaseMatters)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  builder->AddDefine("LIGHTING", TValue(false));
  EXPECT_TRUE(builder->Defined("LIGHTING")) << "a define holding False is set";
  EXPECT_FALSE(builder->Defined("lighting"));
  builder->AddDefine("LIGHTING", TValue(int32_t(3)));
  EXPECT_EQ(builder->DefineValue("LIGHTING")->AsInteger(), 3) << "adding again replaces the value";
  builder->RemoveDefine("LIGHTING");
  // The second removal finds no such name and must pass quietly.
  builder->RemoveDefine("LIGHTING");
  EXPECT_FALSE(builder->Defined("LIGHTING"));

  // The emission rule: all required defines set, no excluding define set.
  auto& root = *builder->SourceCode();
  auto* plain = root.AddNew<TTextNode>("a");
  auto* lit = root.AddNew<TTextNode>("b");
  // On a node, AddDefine states a requirement; on the builder it sets the define. Here b needs
  // LIGHTING set and DEFERRED unset, while a has no conditions and is written each time.
  lit->AddDefine("LIGHTING");
  lit->AddNotDefine("DEFERRED");
  EXPECT_TRUE(plain->Emitted());
  EXPECT_EQ(builder->ToString(), "a");
  builder->AddDefine("LIGHTING");
  EXPECT_EQ(builder->ToString(), "ab");
  builder->AddDefine("DEFERRED");
  // LIGHTING is still set at this point, so b disappears only because of the excluding define.
  EXPECT_EQ(builder->ToString(), "a");
  builder->AddDefine("lighting");
  builder->RemoveDefine("LIGHTING");
  // DEFERRED has to go as well, otherwise it would hide b and the check would say nothing about
  // letter case.
  builder->RemoveDefine("DEFERRED");
  EXPECT_EQ(builder->ToString(), "a") << "a lower-case define does not satisfy LIGHTING";
}

TEST(ShaderNodeBuilder, DefinesCompareTheSuppliedValueWithTheStoredOne)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  using D = TQuelmarDefOp;
  // The supplied value is the left operand and the stored one the right: stored 3, supplied 5 and
  // doGreater asks whether 5 > 3. The shifted Int64 values need more than 32 bits; cut to 32 bits
  // both would be 0 and the comparison would fail. For booleans False ranks below True. The floats
  // 2.5 and 2.25 are exact in binary, so testing them for equality is reliable.
  const struct {
    TValue Stored;
    TValue Supplied;
    TQuelmarDefOp Op;
    bool Expected;
  } cases[] = {
      {TValue(int32_t(3)), TValue(int32_t(5)), D::doGreater, true},
      {TValue(int32_t(5)), TValue(int32_t(5)), D::doGreater, false},
      {TValue(int32_t(5)), TValue(int32_t(5)), D::doGreaterEqual, true},
      {TValue(int32_t(5)), TValue(int32_t(5)), D::doEqual, true},
      {TValue(int32_t(5)), TValue(int32_t(4)), D::doUnequal, true},
      {TValue(int32_t(5)), TValue(int32_t(4)), D::doLess, true},
      {TValue(int32_t(4)), TValue(int32_t(4)), D::doLessEqual, true},
      {TValue(int64_t(1) << 40), TValue(int64_t(1) << 41), D::doGreater, true},
      {TValue(int64_t(7)), TValue(int64_t(7)), D::doUnequal, false},
      {TValue(2.5), TValue(2.25), D::doLess, true},
      {TValue(2.5), TValue(2.5), D::doEqual, true},
      {TValue(false), TValue(true), D::doGreater, true},
      {TValue(true), TValue(true), D::doEqual, true},
      {TValue(true), TValue(false), D::doGreaterEqual, false},
  };
  for (const auto& c : cases) {
    // Replaces X on each pass, including its type, so no removal is needed between cases.
    builder->AddDefine("X", c.Stored);
    EXPECT_EQ(builder->Defined("X", c.Supplied, c.Op), c.Expected)
        << c.Stored.ToString() << " vs " << c.Supplied.ToString() << " op " << int(c.Op);
  }
  EXPECT_FALSE(builder->Defined("ABSENT", TValue(int32_t(1)), D::doEqual)) << "an unset define compares false";

  // Stored Boolean against supplied Integer: mixed types raise an error and are not converted. The
  // message starts with the name of the define, which tells the reader which check failed.
  builder->AddDefine("X", TValue(true));
  EXPECT_EQ(CheckMessage(*builder, "X", TValue(int32_t(5)), D::doGreater),
            "failed to check define X: unsupported definition value: definition value type and supplied value type "
            "not equal");
  // Both values are strings, so they get past the test for equal types and fail on the list of
  // supported types.
  builder->AddDefine("S", TValue("on"));
  EXPECT_EQ(CheckMessage(*builder, "S", TValue("on"), D::doEqual),
            "failed to check define S: unsupported definition value: only Integer, Int64, Boolean and Float supported");
  // The value 9 matches no operator. Each supported type has its own message for that, hence one
  // case per type.
  const auto invalid = static_cast<TQuelmarDefOp>(9);
  const struct {
    TValue Value;
    const char* Message;
  } operators[] = {{TValue(int32_t(1)), "failed to check define Y: invalid integer operator"},
                   {TValue(int64_t(1)), "failed to check define Y: invalid int64 operator"},
                   {TValue(1.0), "failed to check define Y: invalid float operator"},
                   {TValue(true), "failed to check define Y: invalid boolean operator"}};
  for (const auto& o : operators) {
    // The same value is stored and supplied, so the types agree and only the operator can cause
    // the error.
    builder->AddDefine("Y", o.Value);
    EXPECT_EQ(CheckMessage(*builder, "Y", o.Value, invalid), o.Message);
  }
}

TEST(ShaderNodes, OperatorsWriteTheirChildrenAndCheckTheirCount)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  using Op = TQuelmarShaderNodeOperator;
  // Builds an operation with one text child per string, in order, and returns what it writes. The
  // node lives only for the call, so cases cannot affect each other.
  const auto text = [&](Op AOp, std::vector<std::string> AChildren) {
    TQuelmarOperationNode node(builder.get());
    node._Operator = AOp;
    for (const std::string& child : AChildren)
      node.AddNew<TTextNode>(child);
    return node.ToString();
  };
  // The expected texts also fix the punctuation. Subscripts and calls take their first child as
  // the head and join the rest with commas, so m, 1, 2 gives m[1, 2] and a lone f gives f().
  // Binary operators add no parentheses, so precedence in a nested expression depends on
  // snopGrouping. Assignment writes its first two children and ignores a third.
  const struct {
    Op Operator;
    std::vector<std::string> Children;
    const char* Expected;
  } cases[] = {
      {Op::snopUndefined, {"a", "b", "c"}, "abc"},
      {Op::snopGrouping, {"a", "b"}, "(a, b)"},
      {Op::snopGrouping, {"a"}, "(a)"},
      {Op::snopArraySubscript, {"a", "2"}, "a[2]"},
      {Op::snopArraySubscript, {"m", "1", "2"}, "m[1, 2]"},
      {Op::snopFuncCall, {"f", "a", "b"}, "f(a, b)"},
      {Op::snopFuncCall, {"f"}, "f()"},
      {Op::snopFieldSel, {"v", "xyz"}, "v.xyz"},
      {Op::snopPostInc, {"i"}, "i++"},
      {Op::snopPostDec, {"i"}, "i--"},
      {Op::snopPreInc, {"i"}, "++i"},
      {Op::snopPreDec, {"i"}, "--i"},
      {Op::snopADD, {"a", "b"}, "a + b"},
      {Op::snopSUB, {"a", "b"}, "a - b"},
      {Op::snopMUL, {"a", "b"}, "a * b"},
      {Op::snopDIV, {"a", "b"}, "a / b"},
      {Op::snopSignPos, {"a"}, "+a"},
      {Op::snopSignNeg, {"a"}, "-a"},
      {Op::snopNOT, {"a"}, "!a"},
      {Op::snopEQ, {"a", "b"}, "a == b"},
      {Op::snopUNEQ, {"a", "b"}, "a != b"},
      {Op::snopGT, {"a", "b"}, "a > b"},
      {Op::snopGEQ, {"a", "b"}, "a >= b"},
      {Op::snopLT, {"a", "b"}, "a < b"},
      {Op::snopLEQ, {"a", "b"}, "a <= b"},
      {Op::snopLogAND, {"a", "b"}, "a && b"},
      {Op::snopLogOR, {"a", "b"}, "a || b"},
      {Op::snopLogXOR, {"a", "b"}, "a ^^ b"},
      {Op::snopSelection, {"c", "a", "b"}, "c ? a : b"},
      {Op::snopAssign, {"a", "b", "ignored"}, "a = b"},
      {Op::snopAddAssign, {"a", "b"}, "a += b"},
      {Op::snopSubAssign, {"a", "b"}, "a -= b"},
      {Op::snopMulAssign, {"a", "b"}, "a *= b"},
      {Op::snopDivAssign, {"a", "b"}, "a /= b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(c.Operator, c.Children), c.Expected) << int(c.Operator);

  // One message serves each operator that is short of children. The calls below stay one under the
  // minimum: two for a subscript, three for a selection, one for a negation.
  const std::string tooFew = "failed to build source code for operator - invalid nodes list size";
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { text(Op::snopArraySubscript, {"a"}); }), tooFew);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { text(Op::snopSelection, {"a", "b"}); }), tooFew);
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { text(Op::snopNOT, {}); }), tooFew);
  // Two children are supplied so that the count is not in question; 31 names no operator.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { text(static_cast<Op>(31), {"a", "b"}); }),
            "failed to build source code for operator - invalid operator found");

  // Operation and statement children are written whatever their defines.
  auto statement = std::make_unique<TQuelmarStatementNode>(builder.get());
  // AddNew returns the new child, so the requirement lands on the text node and not on the
  // statement. The builder never sets NEVER, yet the text is written.
  statement->AddNew<TTextNode>("x = 1")->AddDefine("NEVER");
  EXPECT_EQ(statement->ToString(), "x = 1;\r\n");
  // The null second operand adds no child, so the b added afterwards becomes the right-hand side.
  auto sum = TQuelmarOperationNode::Build(builder.get(), Op::snopADD, std::make_unique<TTextNode>(builder.get(), "a"),
                                          nullptr);
  sum->AddNew<TTextNode>("b")->AddDefine("NEVER");
  EXPECT_EQ(sum->ToString(), "a + b");
}

TEST(ShaderNodes, CompositesFindTheirNodesDepthFirstAndOwnThem)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  TQuelmarCompositeNode root(builder.get());
  // The tree under test is root with outer, later and statement as direct children, and inner
  // inside outer. Three nodes share the id target, so only the requested type and the search order
  // decide which one is found.
  auto* outer = root.AddNew<TQuelmarCompositeNode>();
  outer->SetId("outer");
  auto* inner = outer->AddNew<TTextNode>("", "target");
  auto* later = root.AddNew<TTextNode>("", "target");
  auto* statement = root.AddNew<TQuelmarStatementNode>();
  statement->SetId("target");

  // A container is tested before its children; a child found inside comes before later siblings.
  EXPECT_EQ(root.FindNode<TQuelmarNodeEntity>(), outer);
  EXPECT_EQ(root.FindNode<TTextNode>("target"), inner);
  // Passing false keeps the search to direct children, so inner is skipped.
  EXPECT_EQ(root.FindNode<TTextNode>("target", false), later);
  EXPECT_EQ(root.FindNode<TQuelmarCompositeNode>("target"), statement) << "derived classes match";
  EXPECT_EQ(root.FindNode<TQuelmarForLoopNode>(), nullptr);
  // IndexOf looks at direct children only: inner comes first in depth order, but the answer is the
  // position of later.
  EXPECT_EQ(root.IndexOf<TTextNode>(), 1);
  EXPECT_EQ(root.IndexOf<TQuelmarStatementNode>("target"), 2);
  EXPECT_EQ(root.IndexOf<TQuelmarStatementNode>("other"), -1);

  root.Insert(0, std::make_unique<TTextNode>(builder.get(), "first"));
  // An index equal to Count() is valid for Insert and appends.
  root.Insert(root.Count(), std::make_unique<TTextNode>(builder.get(), "last"));
  EXPECT_EQ(root.Count(), 5);
  // With five children the highest index Insert accepts is 5, so 7 is refused; the message carries
  // the offending index.
  EXPECT_EQ(qvtest::MessageOf<EListError>([&] { root.Insert(7, nullptr); }), "List index out of bounds (7)");
  EXPECT_EQ(qvtest::MessageOf<EListError>([&] { root.Delete(-1); }), "List index out of bounds (-1)");
  // Before these calls the children are first, outer, later, statement, last. Removing later by
  // pointer and first by index leaves outer, statement and last.
  root.Remove(later);
  root.Delete(0);
  EXPECT_EQ(root.Count(), 3);
  // A null child is accepted and takes a place in the list. In the text below, outer contributes
  // nothing, the empty statement gives the semicolon and line break, and last follows.
  root.Add(nullptr);
  EXPECT_EQ(root.ToString(), ";\r\nlast") << "an unassigned child writes nothing";
  root.Clear();
  EXPECT_EQ(root.ToString(), "");
}

TEST(ShaderNodes, DeclarationsAreUniqueByNameAndValuesFollowTheDefines)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  using T = TQuelmarShaderNodeVariableType;
  TQuelmarDeclarationNode block(builder.get());
  // The name becomes the node's id, and the returned pointer lets the caller adjust the new
  // variable.
  TQuelmarVariableNode* a = block.AddDeclaration("a", T::stFloat);
  EXPECT_EQ(a->Id(), "a");
  EXPECT_EQ(a->Definition._Type, T::stFloat);
  block.AddDeclaration("b", T::stCustom, "Light", true, 8);
  // The name alone decides: a is refused as stInt although the existing a is stFloat.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { block.AddDeclaration("a", T::stInt); }), "attribute a already exists");
  EXPECT_EQ(block.IndexOfDeclaration("b"), 1);
  block.RemoveDeclaration("a");
  // Removing an unknown name does nothing. Removing a moved b from index 1 to 0.
  block.RemoveDeclaration("missing");
  EXPECT_EQ(block.IndexOfDeclaration("b"), 0);
  block.AddNew<TTextNode>("");
  // The name must be absent: the search passes b without a match, reaches the text node and fails
  // to cast it to a variable.
  EXPECT_EQ(qvtest::MessageOf<EInvalidCast>([&] { block.IndexOfDeclaration("c"); }), "Invalid class typecast")
      << "members are variables";

  EXPECT_TRUE(block.GetConditionalValue().IsEmpty());
  // Entries are tried in the order they were added. DEFERRED is not set yet, so the lookup moves
  // on to OWN, which SetupDefines added, and yields 2.0.
  block.SetConditionalValue("DEFERRED", TValue(1.0));
  block.SetConditionalValue("OWN", TValue(2.0));
  EXPECT_EQ(block.GetConditionalValue().AsDouble(), 2.0);
  // The defines are consulted at each call, so setting one now changes the answer without touching
  // the block.
  builder->AddDefine("DEFERRED");
  EXPECT_EQ(block.GetConditionalValue().AsDouble(), 1.0) << "the first set entry wins";

  // The base versions of Build only raise an error; a derived class has to supply its own.
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { TQuelmarVariableNode::Build(builder.get(), "x", T::stInt); }),
            "TQuelmarVariableNode.Build needs to be overwritten");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { TQuelmarConstantNode::Build(builder.get(), "x", TValue(1.0)); }),
            "TQuelmarConstantNode.Build needs to be overwritten");
}

TEST(ShaderNodes, ReferencesNameTheirOwner)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  // The text is left empty so that the reference's output can come only from the id.
  TTextNode owner(builder.get(), "", "_LightsCount");
  EXPECT_EQ(TQuelmarReferenceNode::Build(builder.get(), &owner)->ToString(), "_LightsCount");
  // A reference constructed directly may lack an owner and writes a placeholder, whereas Build
  // refuses a null owner.
  EXPECT_EQ(TQuelmarReferenceNode(builder.get()).ToString(), "<undefined>");
  EXPECT_EQ(qvtest::MessageOf<Exception>([&] { TQuelmarReferenceNode::Build(builder.get(), nullptr); }),
            "failed to create reference to different node - owner node not assigned");
}

TEST(ShaderNodes, TheSurfaceShaderIsReplacedAtTheEndOfTheEntryPoint)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  builder->EntryPoint()->AddNew<TTextNode>("body;");
  auto first = std::make_unique<TQuelmarSurfaceShaderNode>(builder.get());
  first->AddNew<TTextNode>("first;");
  builder->SetSurfaceShader(std::move(first));
  // Added behind the first surface shader, so the test can tell replacing in place,
  // body;second;after;, from removing the old node and appending the new one.
  builder->EntryPoint()->AddNew<TTextNode>("after;");
  auto second = std::make_unique<TQuelmarSurfaceShaderNode>(builder.get());
  second->AddNew<TTextNode>("second;");
  // Taken before the move, which leaves second empty.
  TQuelmarSurfaceShaderNode* expected = second.get();
  builder->SetSurfaceShader(std::move(second));
  // Null is ignored: the current surface shader stays and is not removed.
  builder->SetSurfaceShader(nullptr);
  EXPECT_EQ(builder->SurfaceShader(), expected);
  EXPECT_EQ(builder->EntryPoint()->ToString(), "body;after;second;");

  // Without an entry point nothing changes.
  class TBare : public TQuelmarNodeBuilder {
  public:
    using TQuelmarNodeBuilder::TQuelmarNodeBuilder;

  protected:
    void SetupDefines() override {}
    void BuildNodes() override {}
  };
  // Both hooks of TBare are empty, so no entry point exists to hold the node and SurfaceShader
  // stays null.
  auto bare = TQuelmarNodeBuilder::Create<TBare>(nullptr);
  bare->SetSurfaceShader(std::make_unique<TQuelmarSurfaceShaderNode>(bare.get()));
  EXPECT_EQ(bare->SurfaceShader(), nullptr);
}

TEST(ShaderNodes, UserFunctionsAndTheirCallsAreLinesOfText)
{
  auto builder = TQuelmarNodeBuilder::Create<TTestBuilder>(nullptr);
  TQuelmarVertexShaderFuncNode vertex(builder.get());
  // The default source is three lines with an empty body line, and each line, the last included,
  // ends in a carriage return and line feed.
  EXPECT_EQ(vertex.ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
  TQuelmarSurfaceShaderFuncNode surface(builder.get());
  // Assigning SourceCode replaces the default text as a whole, signature and closing brace
  // included.
  surface.SourceCode = {"void SurfaceShader(inout TLocals DATA){", "  DATA.Alpha = 0.5;", "}"};
  EXPECT_EQ(surface.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n  DATA.Alpha = 0.5;\r\n}\r\n");
  // The call nodes write a fixed two-space indent and pass LOCALS as the inout DATA argument of
  // the user function.
  EXPECT_EQ(TQuelmarGLSLVertexShaderExec(builder.get()).ToString(), "  VertexShader(LOCALS);\r\n");
  EXPECT_EQ(TQuelmarGLSLSurfaceShaderExec(builder.get()).ToString(), "  SurfaceShader(LOCALS);\r\n");
}

} // namespace
