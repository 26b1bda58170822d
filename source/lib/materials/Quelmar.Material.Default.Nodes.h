#pragma once
// Shader sources as trees of nodes, switched by named defines.
//
// A builder (TQuelmarNodeBuilder) owns one tree and one set of defines. Every node names the
// defines it needs and the defines that exclude it; writing the tree walks it and emits the text
// of every node whose conditions hold, so a material changes what its shader does only by adding
// and removing defines. The defines never reach the text as preprocessor lines.
//
// The node kinds here are language-neutral (containers, declarations, operators, statements,
// references, loops, the globals sections and the entry point); the GLSL kinds and the trees of
// the default material's shaders are in Quelmar.Material.Default.GLSL.
//
// Ownership: a composite owns its children; the builder owns the root and so the whole tree.
// References between nodes (a reference node's Owner, the builder's Globals, EntryPoint and
// SurfaceShader) do not own.
//
// Text is written by appending to one string (WriteTo); every line ends with CR LF.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ClassRegistry.h"
#include "platform/Value.h"

class TCustomMaterial;
class TQuelmarNodeBuilder;

inline constexpr std::string_view CRLF = "\r\n";

enum class TQuelmarDefOp : uint8_t { doEqual, doUnequal, doGreater, doGreaterEqual, doLess, doLessEqual };

enum class TQuelmarShaderNodeVariableType : uint8_t {
  stCustom, stInt, stFloat, stBool, stBVec2, stBVec3, stBVec4, stIVec2, stIVec3, stIVec4, stUVec2, stUVec3,
  stUVec4, stVec2, stVec3, stVec4, stMat33, stMat44, stSampler2D, stSamplerCube, stSampler3D, stStruct
};

enum class TQuelmarShaderNodeOperator : uint8_t {
  snopUndefined, snopGrouping, snopArraySubscript, snopFuncCall, snopFieldSel, snopPostInc, snopPostDec,
  snopPreInc, snopPreDec, snopADD, snopSUB, snopMUL, snopDIV, snopSignPos, snopSignNeg, snopNOT, snopEQ,
  snopUNEQ, snopGT, snopGEQ, snopLT, snopLEQ, snopLogAND, snopLogOR, snopLogXOR, snopSelection, snopAssign,
  snopAddAssign, snopSubAssign, snopMulAssign, snopDivAssign
};

// One declared variable: its name, type (TypeName for stCustom), initial value (empty for none)
// and array length.
struct TQuelmarShaderNodeVariable {
  std::string Name;
  TQuelmarShaderNodeVariableType _Type = TQuelmarShaderNodeVariableType::stInt;
  std::string TypeName;
  TValue Value;
  bool IsArray = false;
  int32_t ArrayCount = 0;
};

// ---------------------------------------------------------------------------------------- nodes

class TQuelmarNodeEntity : public TObject {
public:
  explicit TQuelmarNodeEntity(TQuelmarNodeBuilder* ABuilder) : FBuilder(ABuilder) {}
  ~TQuelmarNodeEntity() override = default;
  TQuelmarNodeEntity(const TQuelmarNodeEntity&) = delete;
  TQuelmarNodeEntity& operator=(const TQuelmarNodeEntity&) = delete;

  TQuelmarNodeBuilder* Builder() const { return FBuilder; }
  const std::string& Id() const { return FId; }
  void SetId(std::string_view AId) { FId = AId; }

  // Required defines (all must be set) and excluding defines (none may be set); duplicates stay.
  const std::vector<std::string>& Defines() const { return FDefines; }
  const std::vector<std::string>& NotDefines() const { return FNotDefines; }
  void AddDefine(std::string_view ADefine) { FDefines.emplace_back(ADefine); }
  void AddNotDefine(std::string_view ADefine) { FNotDefines.emplace_back(ADefine); }
  // Every required define is set (true for none); checked in order, stopping at the first unset.
  bool Defined() const;
  // No excluding define is set (true for none); stops at the first set one.
  bool NotDefined() const;
  // The emission rule of containers: both of the above.
  bool Emitted() const { return Defined() && NotDefined(); }

  // The node's text (the base writes nothing).
  std::string ToString() const
  {
    std::string text;
    WriteTo(text);
    return text;
  }
  virtual void WriteTo(std::string& AOut) const {}

protected:
  // A define of the node's builder is set.
  bool IsSet(std::string_view ADefine) const;

private:
  TQuelmarNodeBuilder* FBuilder;
  std::string FId;
  std::vector<std::string> FDefines;
  std::vector<std::string> FNotDefines;
};

// An ordered list of child nodes that it owns. Its text is the text of every child that is
// assigned and passes the emission rule, in order.
class TQuelmarCompositeNode : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;

  // Appends the node (which must belong to the same builder) and returns its index.
  virtual int32_t Add(std::unique_ptr<TQuelmarNodeEntity> ANode);
  // A new T(Builder(), args...) appended.
  template <class T, class... A>
  T* AddNew(A&&... AArgs)
  {
    auto node = std::make_unique<T>(Builder(), std::forward<A>(AArgs)...);
    T* raw = node.get();
    Add(std::move(node));
    return raw;
  }
  // Takes out and frees the first occurrence of the node (nothing when absent).
  virtual void Remove(const TQuelmarNodeEntity* ANode);
  // Takes out and frees the node at AIndex; EListError "List index out of bounds (%d)".
  virtual void Delete(int32_t AIndex);
  // Places the node at AIndex (0 to Count); EListError otherwise.
  virtual void Insert(int32_t AIndex, std::unique_ptr<TQuelmarNodeEntity> ANode);
  virtual int32_t Count() const { return static_cast<int32_t>(FNodes.size()); }
  virtual void Clear() { FNodes.clear(); }
  // The child at AIndex (nullptr for an unassigned one); EListError outside the list.
  TQuelmarNodeEntity* Nodes(int32_t AIndex) const;

  // The first child of class T (or derived) whose Id is AId (any Id when empty), children in
  // order; with ARecursive a child that does not match and is a composite is searched first
  // (depth first). nullptr when none matches.
  template <class T>
  T* FindNode(std::string_view AId = {}, bool ARecursive = true) const
  {
    return static_cast<T*>(FindNodeIf(&IsA<T>, AId, ARecursive));
  }
  // The index of the first direct child that matches as for FindNode, or -1.
  template <class T>
  int32_t IndexOf(std::string_view AId = {}) const
  {
    return IndexOfIf(&IsA<T>, AId);
  }

  void WriteTo(std::string& AOut) const override { WriteChildren(AOut); }

protected:
  using TMatch = bool (*)(const TQuelmarNodeEntity*);
  template <class T>
  static bool IsA(const TQuelmarNodeEntity* ANode)
  {
    return dynamic_cast<const T*>(ANode) != nullptr;
  }
  TQuelmarNodeEntity* FindNodeIf(TMatch AMatch, std::string_view AId, bool ARecursive) const;
  int32_t IndexOfIf(TMatch AMatch, std::string_view AId) const;
  // The children that pass the emission rule.
  void WriteChildren(std::string& AOut) const;
  // Every assigned child, whatever its defines.
  void WriteAllChildren(std::string& AOut) const;
  const std::vector<std::unique_ptr<TQuelmarNodeEntity>>& Children() const { return FNodes; }

private:
  std::vector<std::unique_ptr<TQuelmarNodeEntity>> FNodes;
};

// The uniforms section: the texture samplers first (Textures), then whatever follows.
class TQuelmarUniformsNode : public TQuelmarCompositeNode {
public:
  explicit TQuelmarUniformsNode(TQuelmarNodeBuilder* ABuilder);
  TQuelmarCompositeNode* Textures() const { return FTextures; }
  void ClearTextures() { FTextures->Clear(); }

private:
  TQuelmarCompositeNode* FTextures;
};

// The global part of a shader in seven sections, written in this order: constants, types,
// attributes, uniforms, varyings, functions, variables; then any node appended to the globals
// node itself.
class TQuelmarGlobalsNode : public TQuelmarCompositeNode {
public:
  explicit TQuelmarGlobalsNode(TQuelmarNodeBuilder* ABuilder);

  TQuelmarCompositeNode* Constants() const { return FConstants; }
  TQuelmarCompositeNode* Types() const { return FTypes; }
  TQuelmarCompositeNode* Attributes() const { return FAttributes; }
  TQuelmarUniformsNode* Uniforms() const { return FUniforms; }
  TQuelmarCompositeNode* Varying() const { return FVarying; }
  TQuelmarCompositeNode* Functions() const { return FFunctions; }
  TQuelmarCompositeNode* Variables() const { return FVariables; }

  void ClearConstants() { FConstants->Clear(); }
  void ClearTypes() { FTypes->Clear(); }
  void ClearAttributes() { FAttributes->Clear(); }
  // The samplers and everything after them; the samplers' section itself stays.
  void ClearUniforms();
  void ClearVarying() { FVarying->Clear(); }
  void ClearFunctions() { FFunctions->Clear(); }
  void ClearVariables() { FVariables->Clear(); }

private:
  TQuelmarCompositeNode* FConstants;
  TQuelmarCompositeNode* FTypes;
  TQuelmarCompositeNode* FAttributes;
  TQuelmarUniformsNode* FUniforms;
  TQuelmarCompositeNode* FVarying;
  TQuelmarCompositeNode* FFunctions;
  TQuelmarCompositeNode* FVariables;
};

class TQuelmarVariableNode;

// A list of variable declarations (its children), with values that depend on defines.
class TQuelmarDeclarationNode : public TQuelmarCompositeNode {
public:
  using TQuelmarCompositeNode::TQuelmarCompositeNode;

  // A new variable node (Id and Definition.Name AName) appended; "attribute %s already exists"
  // when a declaration of that name exists.
  virtual TQuelmarVariableNode* AddDeclaration(std::string_view AName, TQuelmarShaderNodeVariableType AType,
                                               std::string_view ACustomTypeName = {}, bool AIsArray = false,
                                               int32_t AArrayCount = 0, const TValue& AValue = {});
  // Frees the declaration of that name; nothing when there is none.
  virtual void RemoveDeclaration(std::string_view AName);
  // Index of the first declaration named AName (case-sensitive), or -1. Every child must be a
  // variable node (EInvalidCast otherwise).
  virtual int32_t IndexOfDeclaration(std::string_view AName) const;

  virtual void SetConditionalValue(std::string_view ADefine, const TValue& AValue);
  // The value of the first entry (in the order they were set) whose define is set; empty when
  // none is.
  virtual TValue GetConditionalValue() const;

protected:
  // Child AIndex as a variable node; EInvalidCast when it is another kind.
  const TQuelmarVariableNode& Member(size_t AIndex) const;

private:
  std::vector<std::pair<std::string, TValue>> FConditionalValues;
};

class TQuelmarTypeNode : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;
};

class TQuelmarStructTypeNode : public TQuelmarTypeNode {
public:
  using TQuelmarTypeNode::TQuelmarTypeNode;
};

class TQuelmarSurfaceInputNode : public TQuelmarStructTypeNode {
public:
  using TQuelmarStructTypeNode::TQuelmarStructTypeNode;
};

class TQuelmarSurfaceOutputNode : public TQuelmarStructTypeNode {
public:
  using TQuelmarStructTypeNode::TQuelmarStructTypeNode;
};

class TQuelmarVariableNode : public TQuelmarDeclarationNode {
public:
  using TQuelmarDeclarationNode::TQuelmarDeclarationNode;

  // The language's variable kinds make their nodes; this one raises
  // "TQuelmarVariableNode.Build needs to be overwritten".
  static std::unique_ptr<TQuelmarVariableNode> Build(TQuelmarNodeBuilder* ABuilder, std::string_view AName,
                                                     TQuelmarShaderNodeVariableType AType);

  TQuelmarShaderNodeVariable Definition;
};

// An operator applied to its children (see the operator table in the source). Fewer children than
// the operator needs raise "failed to build source code for operator - invalid nodes list size";
// the children's texts are taken without any define test.
class TQuelmarOperationNode : public TQuelmarCompositeNode {
public:
  using TQuelmarCompositeNode::TQuelmarCompositeNode;

  // A new operation with ALeft and then ARight appended when they are assigned.
  static std::unique_ptr<TQuelmarOperationNode> Build(TQuelmarNodeBuilder* ABuilder, TQuelmarShaderNodeOperator AOp,
                                                      std::unique_ptr<TQuelmarNodeEntity> ALeft,
                                                      std::unique_ptr<TQuelmarNodeEntity> ARight);

  void WriteTo(std::string& AOut) const override;

  TQuelmarShaderNodeOperator _Operator = TQuelmarShaderNodeOperator::snopADD;
};

// Its children's texts, whatever their defines, then ";" and CR LF.
class TQuelmarStatementNode : public TQuelmarCompositeNode {
public:
  using TQuelmarCompositeNode::TQuelmarCompositeNode;
  void WriteTo(std::string& AOut) const override;
};

// A loop with its initialisation, condition and step (owned, not children).
class TQuelmarForLoopNode : public TQuelmarStatementNode {
public:
  using TQuelmarStatementNode::TQuelmarStatementNode;

  std::unique_ptr<TQuelmarOperationNode> LoopVariable;
  std::unique_ptr<TQuelmarOperationNode> Condition;
  std::unique_ptr<TQuelmarOperationNode> LoopOp;
};

// The container of a tree's surface-shader part.
class TQuelmarSurfaceShaderNode : public TQuelmarCompositeNode {
public:
  using TQuelmarCompositeNode::TQuelmarCompositeNode;
  TQuelmarSurfaceInputNode* Input = nullptr;
  TQuelmarSurfaceOutputNode* Output = nullptr;
};

// The entry point function; its Id is "main".
class TQuelmarEntryPointNode : public TQuelmarCompositeNode {
public:
  explicit TQuelmarEntryPointNode(TQuelmarNodeBuilder* ABuilder) : TQuelmarCompositeNode(ABuilder) { SetId("main"); }
};

// A constant; the language's kind writes its literal.
class TQuelmarConstantNode : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  // Raises "TQuelmarConstantNode.Build needs to be overwritten".
  static std::unique_ptr<TQuelmarConstantNode> Build(TQuelmarNodeBuilder* ABuilder, std::string_view AName,
                                                     const TValue& AValue);
  TValue Value;
};

// The name of another node (not owned; it must outlive the reference): its Id, or "<undefined>".
class TQuelmarReferenceNode : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  // Raises "failed to create reference to different node - owner node not assigned" for nullptr.
  static std::unique_ptr<TQuelmarReferenceNode> Build(TQuelmarNodeBuilder* ABuilder, const TQuelmarNodeEntity* AOwner);
  void WriteTo(std::string& AOut) const override;

  const TQuelmarNodeEntity* Owner = nullptr;
};

// A user function whose lines a caller may replace; each line is written with CR LF.
class TQuelmarFunctionTextNode : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  void WriteTo(std::string& AOut) const override;
  std::vector<std::string> SourceCode;
};

// "void VertexShader(inout TLocals DATA){", an empty line, "}".
class TQuelmarVertexShaderFuncNode : public TQuelmarFunctionTextNode {
public:
  explicit TQuelmarVertexShaderFuncNode(TQuelmarNodeBuilder* ABuilder);
};

// "void SurfaceShader(inout TLocals DATA){", an empty line, "}".
class TQuelmarSurfaceShaderFuncNode : public TQuelmarFunctionTextNode {
public:
  explicit TQuelmarSurfaceShaderFuncNode(TQuelmarNodeBuilder* ABuilder);
};

// The call lines of the two user functions, with the LOCALS of main.
class TQuelmarGLSLVertexShaderExec : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

class TQuelmarGLSLSurfaceShaderExec : public TQuelmarNodeEntity {
public:
  using TQuelmarNodeEntity::TQuelmarNodeEntity;
  void WriteTo(std::string& AOut) const override;
};

// -------------------------------------------------------------------------------------- builder

// One shader's tree and its defines. A builder is made with Create<T>, which constructs it and
// then fills its defines (SetupDefines) and builds its tree (BuildNodes): complete on return.
class TQuelmarNodeBuilder : public TObject {
public:
  ~TQuelmarNodeBuilder() override;
  TQuelmarNodeBuilder(const TQuelmarNodeBuilder&) = delete;
  TQuelmarNodeBuilder& operator=(const TQuelmarNodeBuilder&) = delete;

  // Only Create makes builders: constructors take this key, which only the base can make.
  class TKey {
    friend class TQuelmarNodeBuilder;
    TKey() = default;
  };
  TQuelmarNodeBuilder(TKey, TCustomMaterial* AMaterial);

  template <class T>
  static std::unique_ptr<T> Create(TCustomMaterial* AMaterial)
  {
    auto builder = std::make_unique<T>(TKey(), AMaterial);
    builder->Initialize();
    return builder;
  }

  // The material that made the builder (not used by the builder itself).
  TCustomMaterial* Material() const { return FMaterial; }
  TQuelmarCompositeNode* SourceCode() const { return FSourceCode.get(); }
  TQuelmarGlobalsNode* Globals() const { return FGlobals; }
  TQuelmarEntryPointNode* EntryPoint() const { return FEntryPoint; }
  TQuelmarSurfaceShaderNode* SurfaceShader() const { return FSurfaceShader; }
  // Replaces the surface-shader node of the entry point (the old one is freed) and appends the new
  // one as the entry point's last child. nullptr is ignored; without an entry point nothing
  // changes (and the new node is dropped).
  virtual void SetSurfaceShader(std::unique_ptr<TQuelmarSurfaceShaderNode> AValue);

  // Defines: names compared case-sensitively; set when the name is a key, whatever its value.
  void AddDefine(std::string_view AName) { AddDefine(AName, TValue(true)); }
  virtual void AddDefine(std::string_view AName, const TValue& AValue);
  virtual void RemoveDefine(std::string_view AName);
  virtual bool Defined(std::string_view AName) const;
  // The supplied value compared with the stored one (supplied OP stored); false when the define
  // is not set. Kinds must match and be a 32- or 64-bit integer, a float or a Boolean; failures
  // raise "failed to check define <name>: <reason>".
  virtual bool Defined(std::string_view AName, const TValue& AValue, TQuelmarDefOp AOp) const;
  // The stored value; nullptr when the define is not set.
  const TValue* DefineValue(std::string_view AName) const;
  int32_t DefineCount() const { return static_cast<int32_t>(FDefines.size()); }

  // The text of the tree as the defines stand now.
  std::string ToString() const;

protected:
  virtual void SetupDefines() = 0;
  virtual void BuildNodes() = 0;

  TQuelmarGlobalsNode* FGlobals = nullptr;
  TQuelmarEntryPointNode* FEntryPoint = nullptr;
  TQuelmarSurfaceShaderNode* FSurfaceShader = nullptr;

private:
  void Initialize();

  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view AName) const { return std::hash<std::string_view>()(AName); }
  };

  TCustomMaterial* FMaterial;
  std::unordered_map<std::string, TValue, TNameHash, std::equal_to<>> FDefines;
  std::unique_ptr<TQuelmarCompositeNode> FSourceCode;
};
