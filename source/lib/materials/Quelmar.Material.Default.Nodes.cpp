/*
 * Builds shader text from a tree of owned nodes, filtered by a table of named defines. Creating a
 * builder fills the defines first and then the tree; converting it to text starts at the root and
 * appends to one string as each node writes its children. Plain containers ask the builder, at the
 * moment of writing, whether a child's required and excluding defines hold, so one tree gives
 * different text as defines change. Operators and statements skip that test for their direct
 * children and combine the texts they get. Pointers to sections, entry point and surface shader
 * are plain pointers into the tree and are valid only while those nodes stay in it.
 */
#include "lib/materials/Quelmar.Material.Default.Nodes.h"

#include "platform/SysUtils.h"

namespace {

// Shared by the index checks below; being noreturn, it lets them go straight on to the list
// access.
[[noreturn]] void ListIndexError(int32_t AIndex)
{
  throw EListError(Format("List index out of bounds (%d)", AIndex));
}

} // namespace

// ------------------------------------------------------------------------------- TQuelmarNodeEntity

bool TQuelmarNodeEntity::IsSet(std::string_view ADefine) const
{
  // Without a builder every define counts as unset, so a node with a required define is then not
  // emitted, while excluding defines have no effect.
  return FBuilder != nullptr && FBuilder->Defined(ADefine);
}

bool TQuelmarNodeEntity::Defined() const
{
  // With "A" and "B" required and only "A" set, the loop passes "A" and returns false at "B".
  for (const std::string& define : FDefines)
    if (!IsSet(define))
      return false;
  return true;
}

bool TQuelmarNodeEntity::NotDefined() const
{
  for (const std::string& define : FNotDefines)
    if (IsSet(define))
      return false;
  return true;
}

// ---------------------------------------------------------------------------- TQuelmarCompositeNode

int32_t TQuelmarCompositeNode::Add(std::unique_ptr<TQuelmarNodeEntity> ANode)
{
  // An unassigned pointer is stored as well and takes up an index; the search and write loops
  // therefore test each child before using it.
  FNodes.push_back(std::move(ANode));
  return static_cast<int32_t>(FNodes.size()) - 1;
}

void TQuelmarCompositeNode::Remove(const TQuelmarNodeEntity* ANode)
{
  for (auto it = FNodes.begin(); it != FNodes.end(); ++it)
    if (it->get() == ANode) {
      // Out of the list first: the node's destructor must not find itself listed.
      std::unique_ptr<TQuelmarNodeEntity> removed = std::move(*it);
      // The erase invalidates the iterator, so the method must return here; the node itself is
      // freed as the local goes out of scope, after the list is consistent again.
      FNodes.erase(it);
      return;
    }
}

void TQuelmarCompositeNode::Delete(int32_t AIndex)
{
  if (AIndex < 0 || AIndex >= Count())
    ListIndexError(AIndex);
  // Same order as in Remove: the node leaves the list before the local frees it at the end of the
  // method.
  std::unique_ptr<TQuelmarNodeEntity> removed = std::move(FNodes[size_t(AIndex)]);
  FNodes.erase(FNodes.begin() + AIndex);
}

void TQuelmarCompositeNode::Insert(int32_t AIndex, std::unique_ptr<TQuelmarNodeEntity> ANode)
{
  // Count itself is allowed and appends: with 3 children, index 3 is valid and 4 raises.
  if (AIndex < 0 || AIndex > Count())
    ListIndexError(AIndex);
  FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

TQuelmarNodeEntity* TQuelmarCompositeNode::Nodes(int32_t AIndex) const
{
  if (AIndex < 0 || AIndex >= Count())
    ListIndexError(AIndex);
  return FNodes[size_t(AIndex)].get();
}

// Untyped core of FindNode: AMatch is the dynamic_cast test for the wanted class, which is what
// makes the static_cast of the result in FindNode valid. The node itself is not a candidate, and
// defines play no part.
TQuelmarNodeEntity* TQuelmarCompositeNode::FindNodeIf(TMatch AMatch, std::string_view AId, bool ARecursive) const
{
  for (const auto& child : FNodes) {
    if (!child)
      continue;
    // A child is tested before its own children, and those before its next sibling: in [A[B], C]
    // with B and C matching, the result is B.
    if (AMatch(child.get()) && (AId.empty() || child->Id() == AId))
      return child.get();
    // Only child lists are descended into, so the separately held parts of a for loop are not
    // found.
    if (ARecursive)
      if (const auto* composite = dynamic_cast<const TQuelmarCompositeNode*>(child.get()))
        if (TQuelmarNodeEntity* found = composite->FindNodeIf(AMatch, AId, true))
          return found;
  }
  return nullptr;
}

int32_t TQuelmarCompositeNode::IndexOfIf(TMatch AMatch, std::string_view AId) const
{
  // Unassigned slots are skipped but still counted, so the result fits Nodes and Delete: an empty
  // slot followed by a match gives 1.
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FNodes[i] && AMatch(FNodes[i].get()) && (AId.empty() || FNodes[i]->Id() == AId))
      return static_cast<int32_t>(i);
  return -1;
}

void TQuelmarCompositeNode::WriteChildren(std::string& AOut) const
{
  // A child that fails its conditions takes its whole subtree out of the text. This node's own
  // conditions are not tested here; that is up to its parent.
  for (const auto& child : FNodes)
    if (child && child->Emitted())
      child->WriteTo(AOut);
}

void TQuelmarCompositeNode::WriteAllChildren(std::string& AOut) const
{
  // The define test is skipped for direct children only; a plain container among them still
  // filters its own children in its WriteTo.
  for (const auto& child : FNodes)
    if (child)
      child->WriteTo(AOut);
}

// ------------------------------------------------------------------------------ sections of globals

TQuelmarUniformsNode::TQuelmarUniformsNode(TQuelmarNodeBuilder* ABuilder) : TQuelmarCompositeNode(ABuilder)
{
  // Must stay the first child: ClearUniforms in the globals node keeps index 0 and deletes the
  // rest.
  FTextures = AddNew<TQuelmarCompositeNode>();
}

TQuelmarGlobalsNode::TQuelmarGlobalsNode(TQuelmarNodeBuilder* ABuilder) : TQuelmarCompositeNode(ABuilder)
{
  // The order of these calls is the order of the sections in the text, so moving a line moves a
  // section.
  FConstants = AddNew<TQuelmarCompositeNode>();
  FTypes = AddNew<TQuelmarCompositeNode>();
  FAttributes = AddNew<TQuelmarCompositeNode>();
  FUniforms = AddNew<TQuelmarUniformsNode>();
  FVarying = AddNew<TQuelmarCompositeNode>();
  FFunctions = AddNew<TQuelmarCompositeNode>();
  FVariables = AddNew<TQuelmarCompositeNode>();
}

void TQuelmarGlobalsNode::ClearUniforms()
{
  FUniforms->ClearTextures();
  // Deletes from the end so that index 0, the samplers' section, survives: with 4 children it
  // removes 3, 2 and 1.
  while (FUniforms->Count() > 1)
    FUniforms->Delete(FUniforms->Count() - 1);
}

// -------------------------------------------------------------------------- TQuelmarDeclarationNode

TQuelmarVariableNode* TQuelmarDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TQuelmarShaderNodeVariableType AType,
                                                              std::string_view ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TValue& AValue)
{
  // Checked before anything is added, so a duplicate name leaves the list as it was.
  if (IndexOfDeclaration(AName) >= 0)
    throw Exception(Format("attribute %s already exists", AName));
  auto* variable = AddNew<TQuelmarVariableNode>();
  // The name is kept twice: the Id serves FindNode and reference nodes, Definition.Name serves
  // IndexOfDeclaration. Renaming must change both.
  variable->SetId(AName);
  // Filled by position in the order of the struct's fields, where the value comes before the array
  // data, unlike in the parameter list.
  variable->Definition = {std::string(AName), AType, std::string(ACustomTypeName), AValue, AIsArray, AArrayCount};
  return variable;
}

void TQuelmarDeclarationNode::RemoveDeclaration(std::string_view AName)
{
  const int32_t index = IndexOfDeclaration(AName);
  if (index >= 0)
    Delete(index);
}

const TQuelmarVariableNode& TQuelmarDeclarationNode::Member(size_t AIndex) const
{
  // The index is not checked here; the caller keeps it below the child count. An unassigned child
  // also gives nullptr from the cast and so raises.
  const auto* variable = dynamic_cast<const TQuelmarVariableNode*>(Children()[AIndex].get());
  if (variable == nullptr)
    throw EInvalidCast("Invalid class typecast");
  return *variable;
}

int32_t TQuelmarDeclarationNode::IndexOfDeclaration(std::string_view AName) const
{
  // The scan stops at the first match, so a child of another kind raises only if it stands before
  // that match.
  for (size_t i = 0; i < Children().size(); ++i)
    if (Member(i).Definition.Name == AName)
      return static_cast<int32_t>(i);
  return -1;
}

void TQuelmarDeclarationNode::SetConditionalValue(std::string_view ADefine, const TValue& AValue)
{
  for (auto& [define, value] : FConditionalValues)
    if (define == ADefine) {
      // Replaced in place, so the entry keeps its rank: after A=1, B=2, A=3, with both defines
      // set, GetConditionalValue returns 3.
      value = AValue;
      return;
    }
  FConditionalValues.emplace_back(std::string(ADefine), AValue);
}

TValue TQuelmarDeclarationNode::GetConditionalValue() const
{
  for (const auto& [define, value] : FConditionalValues)
    if (IsSet(define))
      return value;
  return {};
}

std::unique_ptr<TQuelmarVariableNode> TQuelmarVariableNode::Build(TQuelmarNodeBuilder*, std::string_view,
                                                                  TQuelmarShaderNodeVariableType)
{
  // Build is static, so a derived kind can only hide it; a call through this class's name ends
  // here.
  throw Exception("TQuelmarVariableNode.Build needs to be overwritten");
}

// ----------------------------------------------------------------------------------- operations

namespace {

using Op = TQuelmarShaderNodeOperator;

// The least number of children of each operator, in ordinal order.
constexpr uint8_t OperatorMinimum[] = {
    1, 1, 2, 1, 2, 1, 1, 1, 1,       // undefined, grouping, subscript, call, field, ++/-- post and pre
    2, 2, 2, 2, 1, 1, 1,             // + - * / sign+ sign- !
    2, 2, 2, 2, 2, 2, 2, 2, 2,       // == != > >= < <= && || ^^
    3, 2, 2, 2, 2, 2                 // ?: = += -= *= /=
};
// WriteTo indexes the table by ordinal, so a new operator needs an entry at the same position.
// This checks the length, 31 entries for ordinals 0 to 30, but not the order.
static_assert(std::size(OperatorMinimum) == size_t(Op::snopDivAssign) + 1);

// The infix text of the binary operators, "" for the others.
constexpr std::string_view BinaryText(Op AOp)
{
  switch (AOp) {
  case Op::snopADD: return " + ";
  case Op::snopSUB: return " - ";
  case Op::snopMUL: return " * ";
  case Op::snopDIV: return " / ";
  case Op::snopEQ: return " == ";
  case Op::snopUNEQ: return " != ";
  case Op::snopGT: return " > ";
  case Op::snopGEQ: return " >= ";
  case Op::snopLT: return " < ";
  case Op::snopLEQ: return " <= ";
  case Op::snopLogAND: return " && ";
  case Op::snopLogOR: return " || ";
  case Op::snopLogXOR: return " ^^ ";
  case Op::snopAssign: return " = ";
  case Op::snopAddAssign: return " += ";
  case Op::snopSubAssign: return " -= ";
  case Op::snopMulAssign: return " *= ";
  case Op::snopDivAssign: return " /= ";
  default: return "";
  }
}

} // namespace

// An unassigned operand leaves no gap: with only ARight given, it becomes child 0, and a binary
// operator then fails the minimum check when written.
std::unique_ptr<TQuelmarOperationNode> TQuelmarOperationNode::Build(TQuelmarNodeBuilder* ABuilder,
                                                                    TQuelmarShaderNodeOperator AOp,
                                                                    std::unique_ptr<TQuelmarNodeEntity> ALeft,
                                                                    std::unique_ptr<TQuelmarNodeEntity> ARight)
{
  auto node = std::make_unique<TQuelmarOperationNode>(ABuilder);
  node->_Operator = AOp;
  if (ALeft)
    node->Add(std::move(ALeft));
  if (ARight)
    node->Add(std::move(ARight));
  return node;
}

void TQuelmarOperationNode::WriteTo(std::string& AOut) const
{
  const size_t ordinal = static_cast<size_t>(_Operator);
  // Must come before the table is read, since the enum's underlying byte can hold values beyond
  // the last operator.
  if (ordinal >= std::size(OperatorMinimum))
    throw Exception("failed to build source code for operator - invalid operator found");
  const auto& nodes = Children();
  // Both checks run before this node appends anything, but an error in a nested child leaves the
  // text written so far in AOut. Extra children of a fixed-size operator are ignored.
  if (nodes.size() < OperatorMinimum[ordinal])
    throw Exception("failed to build source code for operator - invalid nodes list size");
  const auto child = [&](size_t i) {
    // An unassigned child counts towards the minimum but writes nothing.
    if (nodes[i])
      nodes[i]->WriteTo(AOut);
  };
  // Children AFrom onward, ", " between two of them.
  const auto list = [&](size_t AFrom) {
    for (size_t i = AFrom; i < nodes.size(); ++i) {
      // Compared with AFrom rather than 0, so no comma precedes the first argument: children f, a,
      // b of a call give "f(a, b)", and f alone gives "f()".
      if (i > AFrom)
        AOut += ", ";
      child(i);
    }
  };
  switch (_Operator) {
  case Op::snopUndefined:
    // Children are joined with no separator at all, which makes this a way to string fragments
    // together.
    for (size_t i = 0; i < nodes.size(); ++i)
      child(i);
    break;
  case Op::snopGrouping:
    AOut += '(';
    list(0);
    AOut += ')';
    break;
  case Op::snopArraySubscript:
    child(0);
    AOut += '[';
    list(1);
    AOut += ']';
    break;
  case Op::snopFuncCall:
    child(0);
    AOut += '(';
    list(1);
    AOut += ')';
    break;
  case Op::snopFieldSel:
    child(0);
    AOut += '.';
    child(1);
    break;
  case Op::snopPostInc:
    child(0);
    AOut += "++";
    break;
  case Op::snopPostDec:
    child(0);
    AOut += "--";
    break;
  case Op::snopPreInc:
    AOut += "++";
    child(0);
    break;
  case Op::snopPreDec:
    AOut += "--";
    child(0);
    break;
  case Op::snopSignPos:
    AOut += '+';
    child(0);
    break;
  case Op::snopSignNeg:
    AOut += '-';
    child(0);
    break;
  case Op::snopNOT:
    AOut += '!';
    child(0);
    break;
  case Op::snopSelection:
    child(0);
    AOut += " ? ";
    child(1);
    AOut += " : ";
    child(2);
    break;
  default:
    // Parentheses are not added for precedence: a product of the sum a + b and c is written "a + b
    // * c" unless the sum is wrapped in a snopGrouping node.
    child(0);
    AOut += BinaryText(_Operator);
    child(1);
    break;
  }
}

void TQuelmarStatementNode::WriteTo(std::string& AOut) const
{
  WriteAllChildren(AOut);
  AOut += ';';
  AOut += CRLF;
}

// ------------------------------------------------------------------------- constants and references

std::unique_ptr<TQuelmarConstantNode> TQuelmarConstantNode::Build(TQuelmarNodeBuilder*, std::string_view,
                                                                  const TValue&)
{
  throw Exception("TQuelmarConstantNode.Build needs to be overwritten");
}

std::unique_ptr<TQuelmarReferenceNode> TQuelmarReferenceNode::Build(TQuelmarNodeBuilder* ABuilder,
                                                                    const TQuelmarNodeEntity* AOwner)
{
  // Owner is a public field and may still be unset on a node made without Build, which is why
  // WriteTo has its "<undefined>" branch.
  if (AOwner == nullptr)
    throw Exception("failed to create reference to different node - owner node not assigned");
  auto node = std::make_unique<TQuelmarReferenceNode>(ABuilder);
  node->Owner = AOwner;
  return node;
}

void TQuelmarReferenceNode::WriteTo(std::string& AOut) const
{
  // The Id is read at writing time, so a later SetId on the owner shows up in the text.
  AOut += Owner != nullptr ? std::string_view(Owner->Id()) : std::string_view("<undefined>");
}

// ------------------------------------------------------------------------------- user functions

void TQuelmarFunctionTextNode::WriteTo(std::string& AOut) const
{
  for (const std::string& line : SourceCode) {
    AOut += line;
    AOut += CRLF;
  }
}

TQuelmarVertexShaderFuncNode::TQuelmarVertexShaderFuncNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarFunctionTextNode(ABuilder)
{
  // The function name must match the call written by TQuelmarGLSLVertexShaderExec; a caller
  // replacing these lines has to keep the signature.
  SourceCode = {"void VertexShader(inout TLocals DATA){", "", "}"};
}

TQuelmarSurfaceShaderFuncNode::TQuelmarSurfaceShaderFuncNode(TQuelmarNodeBuilder* ABuilder)
    : TQuelmarFunctionTextNode(ABuilder)
{
  // Paired in the same way with the call from TQuelmarGLSLSurfaceShaderExec.
  SourceCode = {"void SurfaceShader(inout TLocals DATA){", "", "}"};
}

void TQuelmarGLSLVertexShaderExec::WriteTo(std::string& AOut) const
{
  // The parameter is inout, so LOCALS must be a writable TLocals variable in scope where this line
  // lands.
  AOut += "  VertexShader(LOCALS);\r\n";
}

void TQuelmarGLSLSurfaceShaderExec::WriteTo(std::string& AOut) const
{
  AOut += "  SurfaceShader(LOCALS);\r\n";
}

// -------------------------------------------------------------------------------------- builder

TQuelmarNodeBuilder::TQuelmarNodeBuilder(TKey, TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(std::make_unique<TQuelmarCompositeNode>(this))
{
}

// The derived builder is already destroyed when this body runs, so a node asking for a define
// reaches the base class's Defined and not an override.
TQuelmarNodeBuilder::~TQuelmarNodeBuilder()
{
  // The tree first: nodes may ask the defines while they go.
  FSourceCode.reset();
}

void TQuelmarNodeBuilder::Initialize()
{
  // Runs after construction because both calls are virtual and would not reach the derived class
  // from the base constructor. Defines come first so that BuildNodes can consult them.
  SetupDefines();
  BuildNodes();
}

void TQuelmarNodeBuilder::SetSurfaceShader(std::unique_ptr<TQuelmarSurfaceShaderNode> AValue)
{
  if (!AValue || FEntryPoint == nullptr)
    return;
  // Remove frees the old node, so FSurfaceShader dangles until it is reassigned just below.
  if (FSurfaceShader != nullptr)
    FEntryPoint->Remove(FSurfaceShader);
  // The raw pointer has to be taken before the move, which leaves AValue empty.
  FSurfaceShader = AValue.get();
  FEntryPoint->Add(std::move(AValue));
}

void TQuelmarNodeBuilder::AddDefine(std::string_view AName, const TValue& AValue)
{
  // The transparent hash and comparison allow lookup by string_view; a std::string key is made
  // only when a new define is inserted.
  const auto it = FDefines.find(AName);
  if (it != FDefines.end())
    it->second = AValue;
  else
    FDefines.emplace(std::string(AName), AValue);
}

void TQuelmarNodeBuilder::RemoveDefine(std::string_view AName)
{
  const auto it = FDefines.find(AName);
  if (it != FDefines.end())
    FDefines.erase(it);
}

bool TQuelmarNodeBuilder::Defined(std::string_view AName) const
{
  return FDefines.find(AName) != FDefines.end();
}

const TValue* TQuelmarNodeBuilder::DefineValue(std::string_view AName) const
{
  // The pointer refers into the map: it survives other insertions, shows a later overwrite of the
  // same define, and dangles once that define is removed.
  const auto it = FDefines.find(AName);
  return it != FDefines.end() ? &it->second : nullptr;
}

namespace {

template <class T>
bool Compare(T ASupplied, T AStored, TQuelmarDefOp AOp, const char* AInvalid)
{
  switch (AOp) {
  case TQuelmarDefOp::doEqual: return ASupplied == AStored;
  case TQuelmarDefOp::doUnequal: return ASupplied != AStored;
  case TQuelmarDefOp::doGreater: return ASupplied > AStored;
  case TQuelmarDefOp::doGreaterEqual: return ASupplied >= AStored;
  case TQuelmarDefOp::doLess: return ASupplied < AStored;
  case TQuelmarDefOp::doLessEqual: return ASupplied <= AStored;
  }
  // Reached only when AOp holds a value outside the six enumerators.
  throw Exception(AInvalid);
}

bool IsBooleanType(const TValue& AValue)
{
  // The kind alone is not enough, since other enumerations share it; the type name tells them
  // apart.
  return AValue.Kind() == tkEnumeration && (AValue.TypeName() == "Boolean" || AValue.TypeName() == "LongBool");
}

} // namespace

bool TQuelmarNodeBuilder::Defined(std::string_view AName, const TValue& AValue, TQuelmarDefOp AOp) const
{
  // An unset define gives false for every operator, doUnequal included.
  const TValue* stored = DefineValue(AName);
  if (stored == nullptr)
    return false;
  try {
    // No widening takes place: a 32-bit 5 against a stored 64-bit 5 raises instead of comparing
    // equal.
    if (AValue.Kind() != stored->Kind())
      throw Exception("unsupported definition value: definition value type and supplied value type not equal");
    switch (AValue.Kind()) {
    case tkInteger:
      // The supplied value is the left operand: 3 with doLess against a stored 4 tests 3 < 4 and
      // gives true.
      return Compare<int32_t>(AValue.AsInteger(), stored->AsInteger(), AOp, "invalid integer operator");
    case tkInt64:
      return Compare<int64_t>(AValue.AsInt64(), stored->AsInt64(), AOp, "invalid int64 operator");
    case tkFloat:
      // Floats are compared exactly, with no tolerance.
      return Compare<double>(AValue.AsExtended(), stored->AsExtended(), AOp, "invalid float operator");
    case tkEnumeration:
      // Reduced to 0 or 1 first, because true may have different ordinals: 1 and -1 compare equal
      // here. Any other enumeration falls through to the exception below.
      if (IsBooleanType(AValue) && IsBooleanType(*stored))
        return Compare<int>(AValue.AsOrdinal() != 0, stored->AsOrdinal() != 0, AOp, "invalid boolean operator");
      break;
    default:
      break;
    }
    throw Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
  } catch (const Exception& e) {
    // Puts the define's name in front of the reason, including the operator errors raised in
    // Compare.
    throw Exception(Format("failed to check define %s: %s", AName, e.Message()));
  }
}

std::string TQuelmarNodeBuilder::ToString() const
{
  std::string text;
  // The root is written directly, so defines placed on the root itself are not tested. Nothing is
  // cached; each call walks the tree again.
  if (FSourceCode)
    FSourceCode->WriteTo(text);
  return text;
}
