/*
 * Builds the GLSL texts of a material from defines and a texture pool, and feeds uniform values
 * and samplers to OpenGL at each draw. A switch changes defines and regenerates both texts; the
 * next apply takes a shader pair for them from a cache shared between materials, fills the
 * in-memory image of the uniform block and pushes it last. The material source owns the bitmaps
 * and the map of render passes, derives the default entries from the material's defines and
 * mirrors its bitmap pool into the material's texture pool. The material therefore has to exist
 * before the bitmap entries are worked out.
 */
#include "lib/materials/Quelmar.Material.Default.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <epoxy/gl.h>

#include "lib/context/Quelmar.Context.Buffers.h"
#include "lib/context/Quelmar.Context.GLES.h"
#include "lib/context/Quelmar.Context.Shader.h"
#include "lib/render/Quelmar.Controller.Passes.Reflection.h"
#include "lib/render/Quelmar.Controller.Passes.Refraction.h"
#include "lib/render/Quelmar.Controller.Passes.SMStoreDepth.h"
#include "lib/render/Quelmar.Controller.Passes.VSMBlur.h"
#include "lib/render/Quelmar.Controller.Passes.VSMStoreDepth.h"
#include "platform/Context3D.h"
#include "platform/DuplicationFields.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Messaging.h"
#include "platform/SysUtils.h"

// The image's members sit where the block's table puts them: one check per member, so that a
// record change that moves one cannot go unnoticed.
#define QV_CHECK_MEMBER(field, index)                                                                                  \
  static_assert(offsetof(TQuelmarShaderData, field) == ShaderDataLayout::ShaderDataMembers[index].Offset)
QV_CHECK_MEMBER(ModelMatrix, 0);
QV_CHECK_MEMBER(ModelViewProjectionMatrix, 1);
QV_CHECK_MEMBER(ModelNormalMatrix, 2);
QV_CHECK_MEMBER(ViewMatrix, 3);
QV_CHECK_MEMBER(ProjectionMatrix, 4);
QV_CHECK_MEMBER(TimeInfo, 5);
QV_CHECK_MEMBER(EyePos, 6);
QV_CHECK_MEMBER(ViewDir, 7);
QV_CHECK_MEMBER(ShadingModel, 8);
QV_CHECK_MEMBER(Material, 9);
QV_CHECK_MEMBER(Lights, 10);
QV_CHECK_MEMBER(LightsCount, 11);
QV_CHECK_MEMBER(Options, 12);
QV_CHECK_MEMBER(FogMode, 13);
QV_CHECK_MEMBER(FogDensity, 14);
QV_CHECK_MEMBER(FogStart, 15);
QV_CHECK_MEMBER(FogEnd, 16);
QV_CHECK_MEMBER(FogColor, 17);
QV_CHECK_MEMBER(FrustumMin, 18);
QV_CHECK_MEMBER(FrustumMax, 19);
QV_CHECK_MEMBER(SceneMin, 20);
QV_CHECK_MEMBER(SceneMax, 21);
QV_CHECK_MEMBER(BoundaryMin, 22);
QV_CHECK_MEMBER(BoundaryMax, 23);
QV_CHECK_MEMBER(ViewSize, 24);
QV_CHECK_MEMBER(ClippingPlane, 25);
QV_CHECK_MEMBER(PassData, 26);
#undef QV_CHECK_MEMBER
// 512 bytes is the room of eight 4x4 float matrices of 64 bytes, one for each shadow map that
// DoApplyShadowMaps can fill. The shader reads the block by byte offset, so a shift here would
// feed it the wrong matrix without a compile error.
static_assert(offsetof(TQuelmarShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TQuelmarShaderPassData, TranslucentDistance) == 648);

namespace {

constexpr const char* ShaderDataBlockName = "ShaderData";
constexpr std::string_view ShadowMapTexturePrefix = "ShadowMapTexture";

// W is 1 because a corner is a point: a translation in a 4x4 matrix then applies to it.
TVector3D Corner(float AX, float AY, float AZ) { return TVector3D(AX, AY, AZ, 1.0f); }

// The samplers of a texture pool declared as an array, named once rather than at every apply.
constexpr int32_t PoolTextureNameCount = 16;
const std::array<std::string, PoolTextureNameCount>& PoolTextureNames()
{
  // Built on the first call and kept for the life of the process, so the references handed out
  // stay valid. The names run from PoolTexture[0] to PoolTexture[15]; DoApplyTextures formats a
  // higher index on the spot.
  static const std::array<std::string, PoolTextureNameCount> names = [] {
    std::array<std::string, PoolTextureNameCount> made;
    for (int32_t i = 0; i < PoolTextureNameCount; ++i)
      made[size_t(i)] = Format("PoolTexture[%d]", i);
    return made;
  }();
  return names;
}

// The eight shadow-map samplers by light, named once rather than at every apply.
constexpr std::string_view ShadowMapSamplerNames[8] = {"ShadowMapTexture0", "ShadowMapTexture1", "ShadowMapTexture2",
                                                       "ShadowMapTexture3", "ShadowMapTexture4", "ShadowMapTexture5",
                                                       "ShadowMapTexture6", "ShadowMapTexture7"};

TQuelmarLoggingWindowProc& LoggingWindow()
{
  // A static inside the function is constructed at first use, so SetQuelmarLoggingWindow works
  // whatever the order in which the program's globals are initialised.
  static TQuelmarLoggingWindowProc window;
  return window;
}

} // namespace

void SetQuelmarLoggingWindow(TQuelmarLoggingWindowProc AProc)
{
  // With an empty callback, DoApply writes a shader failure to the log instead of showing it.
  LoggingWindow() = std::move(AProc);
}

// ------------------------------------------------------------------------------ shared shaders

// The shader pair of one distinct generated text: every material of the family whose two texts and
// sampler variables are the same draws with it, so a text is compiled and linked once however many
// materials use it (a model's materials mostly differ in their values only, which live in each
// material's block). The pair goes, its program with it, when the last material using it does.
class TQuelmarSharedShaders {
public:
  // The cache's map is keyed by a view of this string, so it must not change while the pair is in
  // the map.
  std::string Key;
  std::unique_ptr<TContextShader> Vertex;
  std::unique_ptr<TContextShader> Pixel;
  // Acquire calls not yet matched by a Release; the pair is destroyed when this falls to zero.
  int32_t Users = 0;
  // The program the block size was read from; a program linked anew is asked again.
  const TShaderProgram* Program = nullptr;
  // Size in bytes of the uniform block in Program. It is written together with Program in
  // DoRegisterUniformBuffers and means something only while Program is the program in use.
  int32_t BlockSize = 0;
};

namespace {

// Counts the users of each pair and finds pairs by their whole text rather than by a hash alone,
// so two different texts cannot end up sharing a program.
class TSharedShaderCache {
public:
  // Returns the pair for these two sources and adds one user to it; the caller owes one Release
  // for each call. The shader objects are made here, but compiling and linking wait until a
  // material sets them in DoApply.
  TQuelmarSharedShaders* Acquire(const TContextShaderSource& AVertex, const TContextShaderSource& APixel)
  {
    std::string key;
    // Room for both texts plus some for names and separators. It merely saves reallocations: a
    // longer key still grows.
    key.reserve(AVertex.Code.size() + APixel.Code.size() + 256);
    AppendKey(key, AVertex);
    AppendKey(key, APixel);
    auto it = FPairs.find(key);
    if (it == FPairs.end()) {
      auto pair = std::make_unique<TQuelmarSharedShaders>();
      pair->Key = std::move(key);
      // Named after the pair, as the platform names shaders; the pair owns them.
      char address[17];
      // Sixteen hexadecimal digits and the terminating zero fill the 17 characters exactly. The
      // address differs between pairs that are alive together, so their shader names differ too.
      std::snprintf(address, sizeof(address), "%016llX",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pair.get())));
      pair->Vertex = std::make_unique<TContextShader>(std::string("default-") + address + ".fvs",
                                                      TContextShaderKind::VertexShader, "",
                                                      std::vector<TContextShaderSource>{AVertex});
      pair->Pixel = std::make_unique<TContextShader>(std::string("default-") + address + ".fps",
                                                     TContextShaderKind::PixelShader, "",
                                                     std::vector<TContextShaderSource>{APixel});
      // The view is taken from the pair's own string, since the local key has been moved from. The
      // pair lives on the heap, so moving its unique_ptr into the map leaves the string, and with
      // it the view, in place.
      const std::string_view view = pair->Key;
      it = FPairs.emplace(view, std::move(pair)).first;
    }
    ++it->second->Users;
    return it->second.get();
  }

  // Null is accepted, as DoRemoveShaders passes it for a material that holds no pair. While other
  // users remain the count just goes down; the last one takes the program, then both shaders, with
  // it.
  void Release(TQuelmarSharedShaders* APair)
  {
    if (APair == nullptr || --APair->Users > 0)
      return;
    // The program goes before its shaders: GL may give a later shader a freed shader's name, and
    // a program cached under the old names would be found for it.
    TCustomContextOpenGL::RemoveProgram(APair->Vertex.get(), APair->Pixel.get());
    FPairs.erase(std::string_view(APair->Key));
  }

  int32_t Count() const { return static_cast<int32_t>(FPairs.size()); }

private:
  // Writes the text, a zero byte, the variables as name, 0x1F, "kind,index,size", 0x1E, and a
  // closing zero byte. The separators keep the parts apart: without them the texts "ab" and "c"
  // would give the same key as "a" and "bc". The variables count too, because equal texts with
  // other sampler bindings need their own pair.
  static void AppendKey(std::string& AKey, const TContextShaderSource& ASource)
  {
    AKey.append(reinterpret_cast<const char*>(ASource.Code.data()), ASource.Code.size());
    AKey += '\0';
    for (const TContextShaderVariable& variable : ASource.Variables) {
      AKey += variable.Name;
      AKey += Format("\x1F%d,%d,%d\x1E", int(variable.Kind), variable.Index, variable.Size);
    }
    AKey += '\0';
  }

  // Keys are views into the Key of the pair they lead to, so a key lives exactly as long as its
  // entry's value.
  std::unordered_map<std::string_view, std::unique_ptr<TQuelmarSharedShaders>> FPairs;
};

TSharedShaderCache& SharedShaders()
{
  static TSharedShaderCache cache;
  return cache;
}

} // namespace

int32_t TQuelmarDefaultMaterial::SharedShaderCount()
{
  return SharedShaders().Count();
}

// Values that hold until the first apply or a setter replaces them. The fog members and the width
// and height in ViewSize are overwritten at each apply, so their values here matter to code that
// reads the image earlier.
TQuelmarShaderData TQuelmarShaderData::Initial()
{
  TQuelmarShaderData data;
  data.ShadingModel = int32_t(TQuelmarShadingModel::smBlinnPhong);
  data.ViewSize = TVector3D(0, 0, 1.0f, 1000.0f);
  data.ClippingPlane = TVector3D(0, 0, 0, 0);
  data.Material = DefaultShaderMaterial();
  // Same coding as in DoApplyFog: bit 0 is the on switch and the mode is ORed in, so 3 reads as
  // mode 2 switched on.
  data.FogMode = 3;
  data.FogDensity = 0.001f;
  data.FogStart = 100.0f;
  data.FogEnd = 500.0f;
  data.FogColor = TAlphaColorF::Create(TAlphaColor(0xFF000000));
  return data;
}

// ------------------------------------------------------------------------------------ material

TQuelmarDefaultMaterial::TQuelmarDefaultMaterial(TQuelmarDefaultMaterialSource* ASource) : FSource(ASource)
{
  FImage.Data = TQuelmarShaderData::Initial();
  FRef = std::make_unique<TQuelmarDefaultMaterialRef>(this);
  FStopWatch.Start();
  // Ten million ticks make one second, so 25000000 ticks become 2.5. The start, render and last
  // times all begin at the same moment, which makes the first difference between them zero.
  const double now = double(TStopwatch::GetTimeStamp()) / 10000000.0;
  SetStartTime(now);
  SetRenderTime(now);
  SetLastTime(now);
  FImage.Data.TimeInfo.W = 0;
}

TQuelmarDefaultMaterial::~TQuelmarDefaultMaterial()
{
  // Gives back this material's share of the pair. Left out, the cache's count would stay above
  // zero and the pair with its program would outlive its last material.
  DoRemoveShaders();
  FBlockBuffer.reset();
  FTextures.reset();
  FVSNode.reset();
  FFSNode.reset();
  FRef.reset();
}

void TQuelmarDefaultMaterial::DoInitialize()
{
  // The pool comes first because building a text reads it for the samplers, and each node is
  // created before its text is built from it. The vertex text precedes the fragment text here as
  // in Regenerate, which decides whose array count stays in _PoolTextures.
  DoInitTexturePool();
  DoCreateVertexShaderNode();
  DoRebuildVertexShader();
  DoCreateFragmentShaderNode();
  DoRebuildFragmentShader();
}

void TQuelmarDefaultMaterial::DoInitTexturePool()
{
  if (!FTextures)
    FTextures = std::make_unique<TQuelmarTexturePool>(nullptr);
  // A pool that already exists is emptied rather than replaced, so pointers to it remain valid.
  FTextures->Clear();
}

void TQuelmarDefaultMaterial::DoCreateVertexShaderNode()
{
  FUpdateShaderProgram = true;
  FVSNode = TQuelmarNodeBuilder::Create<TQuelmarGLSLVertexShader>(this);
}

void TQuelmarDefaultMaterial::DoCreateFragmentShaderNode()
{
  FUpdateShaderProgram = true;
  FFSNode = TQuelmarNodeBuilder::Create<TQuelmarGLSLFragmentShader>(this);
}

void TQuelmarDefaultMaterial::DoBuildVertexShader()
{
  FVSNode->AddDefine("CLIPPINGPLANE");
  FVSVarIndex = 0;
  // The samplers are written into the node's uniforms before ToString renders the tree; in the
  // other order the text would lack them or carry those of the previous build. The returned
  // variables go with the source so that the context can bind textures to the samplers by name.
  std::vector<TContextShaderVariable> variables =
      DoGetTextureShaderVariables(TContextShaderKind::VertexShader, FVSVarIndex);
  FVSShaderSource = TContextShaderSource(TContextShaderArch::GLSL, FVSNode->ToString());
  FVSShaderSource.AddVariables(variables);
}

void TQuelmarDefaultMaterial::DoBuildFragmentShader()
{
  FFSNode->AddDefine("CLIPPINGPLANE");
  // Sampler indices start again at 0 for this stage; they are numbered apart from those of the
  // vertex shader.
  FFSVarIndex = 0;
  std::vector<TContextShaderVariable> variables =
      DoGetTextureShaderVariables(TContextShaderKind::PixelShader, FFSVarIndex);
  FFSShaderSource = TContextShaderSource(TContextShaderArch::GLSL, FFSNode->ToString());
  FFSShaderSource.AddVariables(variables);
}

// No GL call is made here. The flag defers the work to the next DoApply, where a context is at
// hand, so several changes between two draws cost one pair lookup.
void TQuelmarDefaultMaterial::DoRebuildVertexShader()
{
  DoBuildVertexShader();
  FUpdateShaderProgram = true;
}

void TQuelmarDefaultMaterial::DoRebuildFragmentShader()
{
  DoBuildFragmentShader();
  FUpdateShaderProgram = true;
}

// A stage whose node has not been created yet is passed over, so setters may run before
// DoInitialize without building anything.
void TQuelmarDefaultMaterial::Regenerate()
{
  if (FVSNode)
    DoRebuildVertexShader();
  if (FFSNode)
    DoRebuildFragmentShader();
}

// The texts are made anew before the base class announces the change, so whoever reacts to it
// finds texts that match the defines.
void TQuelmarDefaultMaterial::DoChange()
{
  Regenerate();
  TCustomMaterial::DoChange();
}

// Rebuilds the sampler declarations of one stage and returns the matching variables, with AIndex
// advanced by one for each. In array mode, a pixel stage with Texture0 (kept out of the array),
// two plain entries and the dynamic DepthTexture yields Texture0 at 0, PoolTexture[0] at 1,
// PoolTexture[1] at 2 and DepthTexture at 3. The text then declares Texture0, DepthTexture and
// PoolTexture[2], and _PoolTextures becomes 2.
std::vector<TContextShaderVariable> TQuelmarDefaultMaterial::DoGetTextureShaderVariables(TContextShaderKind AKind,
                                                                                         int32_t& AIndex)
{
  TQuelmarGLSLNodeBuilder* builder = nullptr;
  if (AKind == TContextShaderKind::VertexShader)
    builder = FVSNode.get();
  else if (AKind == TContextShaderKind::PixelShader)
    builder = FFSNode.get();
  else
    throw Exception("TQuelmarDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind");
  TQuelmarCompositeNode* node = nullptr;
  if (builder != nullptr && builder->Globals() != nullptr && builder->Globals()->Uniforms() != nullptr)
    node = builder->Globals()->Uniforms()->Textures();
  if (node == nullptr)
    throw Exception("texture node not found in uniform globals");
  // Texts are regenerated often from the same node tree, so the last build's samplers go first;
  // otherwise they would be declared twice. This comes before the check for a pool, so that
  // without one no old sampler is left over.
  node->Clear();
  std::vector<TContextShaderVariable> variables;
  if (!FTextures)
    return variables;

  const auto declare = [&](const std::string& AName, TQuelmarTextureKind AKind) {
    auto* sampler = node->AddNew<TQuelmarGLSLTextureUniformNode>();
    sampler->SetId(AName);
    sampler->TextureKind = AKind;
  };
  const bool asArray = FTextures->DeclareAsArray;
  int32_t j = 0;
  for (int i = 0; i < FTextures->Count(); ++i) {
    TQuelmarTexturePoolEntry* entry = FTextures->Items(i);
    if (entry->ShaderKind() != AKind)
      continue;
    if (!asArray || entry->IsDynamic() || entry->IgnoreInArray()) {
      const std::string name = entry->GetDisplayName();
      // An unnamed entry cannot be declared in GLSL; it takes no index either, so the numbering
      // has no gap.
      if (name.empty())
        continue;
      declare(name, asArray ? TQuelmarTextureKind::Texture2D : entry->TextureKind());
      variables.emplace_back(name, TContextShaderVariableKind::Texture, AIndex, 0);
      ++AIndex;
    } else {
      variables.emplace_back(Format("PoolTexture[%d]", j), TContextShaderVariableKind::Texture, AIndex, 0);
      ++AIndex;
      ++j;
    }
  }
  // GLSL has no arrays of size zero. With no array member the pixel shader still declares
  // PoolTexture[1], so that code naming the array compiles, while _PoolTextures stays 0 to say
  // that there is nothing to read.
  if (asArray) {
    if (j > 0)
      declare(Format("PoolTexture[%d]", j), TQuelmarTextureKind::Texture2D);
    else if (AKind == TContextShaderKind::PixelShader)
      declare("PoolTexture[1]", TQuelmarTextureKind::Texture2D);
    // The builds of both stages write this one member. The fragment text is built second in
    // DoInitialize and in Regenerate, so the count that remains is that of the pixel shader.
    FImage.Data.Material._PoolTextures = j;
  } else {
    FImage.Data.Material._PoolTextures = 0;
  }
  return variables;
}

// Reads the defines back into flags, which the source then uses to decide which default entries to
// add or remove; it has to run after a switch and before DoUpdateBitmapEntries. If a node is
// missing, the flags read from it keep their values. Shadow maps need SHADOW together with one of
// the two mapping methods.
void TQuelmarDefaultMaterial::DoUpdateAllowedTextures()
{
  if (FVSNode)
    FAllowDisplacementMapTexture = FVSNode->Defined("DISPLACEMENT");
  if (FFSNode) {
    FAllowTexture0 = FFSNode->Defined("USE_TEXTURE0");
    FAllowNormalMapTexture = FFSNode->Defined("NORMALMAP");
    FAllowDepthTexture = FFSNode->Defined("DEPTH");
    FAllowReflectionTexture = FFSNode->Defined("REFLECTION");
    FAllowRefractionTexture = FFSNode->Defined("REFRACTION");
    FAllowEnvironmentTexture = FFSNode->Defined("ENVIRONMENT");
    FAllowShadowMapTexture = FFSNode->Defined("SHADOW") &&
                             (FFSNode->Defined("SHADOWMAPPING") || FFSNode->Defined("VARIANCESHADOWMAPPING"));
  }
}

TQuelmarTexturePoolEntry* TQuelmarDefaultMaterial::FindTexturePoolEntryByName(std::string_view AName) const
{
  if (!FTextures)
    return nullptr;
  for (int i = 0; i < FTextures->Count(); ++i)
    if (FTextures->Items(i)->GetDisplayName() == AName)
      return FTextures->Items(i);
  return nullptr;
}

// Replaces the pool's content by one entry for each item, in the same order. A null collection
// leaves the pool as it is, and an item of another class raises EInvalidCast. The texts are not
// regenerated here, so a changed set of samplers needs a DoChange afterwards.
void TQuelmarDefaultMaterial::DoAssignTexturePool(const TCollection* ACollection)
{
  if (ACollection == nullptr || !FTextures)
    return;
  FTextures->Clear();
  for (int i = 0; i < ACollection->Count(); ++i) {
    auto* source = dynamic_cast<const TQuelmarBitmapPoolEntry*>(ACollection->Items(i));
    if (source == nullptr)
      throw EInvalidCast("Invalid class typecast");
    FTextures->Add()->Assign(source);
  }
}

// ---- defines

bool TQuelmarDefaultMaterial::DefinedInBoth(std::string_view AName) const
{
  return FVSNode && FFSNode && FVSNode->Defined(AName) && FFSNode->Defined(AName);
}

void TQuelmarDefaultMaterial::AddToBoth(std::string_view AName)
{
  if (FVSNode)
    FVSNode->AddDefine(AName);
  if (FFSNode)
    FFSNode->AddDefine(AName);
}

void TQuelmarDefaultMaterial::RemoveFromBoth(std::string_view AName)
{
  if (FVSNode)
    FVSNode->RemoveDefine(AName);
  if (FFSNode)
    FFSNode->RemoveDefine(AName);
}

// DoChange runs even if the define was already in the wanted state, so a call costs a rebuild of
// both texts. That is why DuplicationFields compares first.
void TQuelmarDefaultMaterial::SetDefineInBoth(std::string_view AName, bool AValue)
{
  if (AValue)
    AddToBoth(AName);
  else
    RemoveFromBoth(AName);
  DoChange();
}

void TQuelmarDefaultMaterial::SetUseTexturing(bool AValue)
{
  if (AValue) {
    AddToBoth("USE_TEXTURE");
  } else {
    // USE_TEXTURE0 is meaningful only together with USE_TEXTURE, so it goes along with it.
    // Switching texturing on again does not bring it back.
    RemoveFromBoth("USE_TEXTURE");
    if (FFSNode)
      FFSNode->RemoveDefine("USE_TEXTURE0");
  }
  DoChange();
}

bool TQuelmarDefaultMaterial::UseTexture0() const
{
  return DefinedInBoth("USE_TEXTURE") && FFSNode->Defined("USE_TEXTURE0");
}

void TQuelmarDefaultMaterial::SetUseTexture0(bool AValue)
{
  // Switching texture 0 on pulls USE_TEXTURE in as well; switching it off leaves USE_TEXTURE
  // alone, since shadows and the other pool textures may rely on it.
  if (AValue) {
    if (!DefinedInBoth("USE_TEXTURE"))
      AddToBoth("USE_TEXTURE");
    if (FFSNode)
      FFSNode->AddDefine("USE_TEXTURE0");
  } else if (FFSNode) {
    FFSNode->RemoveDefine("USE_TEXTURE0");
  }
  DoChange();
}

bool TQuelmarDefaultMaterial::UseColorClipping() const
{
  return FFSNode && FFSNode->Defined("USE_COLORCLIP");
}

void TQuelmarDefaultMaterial::SetUseColorClipping(bool AValue)
{
  if (FFSNode) {
    if (AValue)
      FFSNode->AddDefine("USE_COLORCLIP");
    else
      FFSNode->RemoveDefine("USE_COLORCLIP");
  }
  DoChange();
}

void TQuelmarDefaultMaterial::SetShadows(bool AValue)
{
  // The switch is remembered apart from the defines, because SetShadowMethod passes it in again
  // and DoApplyShadowMaps tests it.
  FShadows = AValue;
  if (AValue) {
    AddToBoth("SHADOW");
    // Shadow terms scale the textured colour; the base colour falls back to the diffuse colour
    // when no texture 0 is sampled.
    if (!DefinedInBoth("USE_TEXTURE"))
      AddToBoth("USE_TEXTURE");
    // The two mapping methods exclude each other: one takes the other's define out before it adds
    // its own, so the texts do not contain both branches after the method changes.
    switch (FShadowMethod) {
    case TQuelmarShadowMethod::ShadowMapping:
      RemoveFromBoth("VARIANCESHADOWMAPPING");
      RemoveFromBoth("FAKETRACING");
      AddToBoth("SHADOWMAPPING");
      break;
    case TQuelmarShadowMethod::VarianceShadowMapping:
      RemoveFromBoth("SHADOWMAPPING");
      RemoveFromBoth("FAKETRACING");
      AddToBoth("VARIANCESHADOWMAPPING");
      break;
    case TQuelmarShadowMethod::FaketracingShadows:
      for (const char* define : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "FAKETRACING"})
        RemoveFromBoth(define);
      break;
    }
  } else {
    // USE_TEXTURE is left in place, even if switching the shadows on was what added it.
    for (const char* define : {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING", "FAKETRACING"})
      RemoveFromBoth(define);
  }
  DoChange();
}

// Runs SetShadows again with the remembered switch so that the defines follow the new method. With
// shadows off, the method is simply kept for the time they are switched on.
void TQuelmarDefaultMaterial::SetShadowMethod(TQuelmarShadowMethod AValue)
{
  FShadowMethod = AValue;
  SetShadows(FShadows);
}

void TQuelmarDefaultMaterial::SetReflections(bool AValue)
{
  FReflections = AValue;
  SetDefineInBoth("REFLECTION", AValue);
}

void TQuelmarDefaultMaterial::SetRefractions(bool AValue)
{
  FRefractions = AValue;
  SetDefineInBoth("REFRACTION", AValue);
}

void TQuelmarDefaultMaterial::SetEnvironment(bool AValue)
{
  FEnvironment = AValue;
  SetDefineInBoth("ENVIRONMENT", AValue);
}

TAlphaColorF TQuelmarDefaultMaterial::ClippingColor() const
{
  const TVector3D& c = FImage.Data.Material._Clipping;
  return TAlphaColorF(c.X, c.Y, c.Z, c.W);
}

// Writes to the block's image alone. The texts stay as they are, and the colour reaches the shader
// with the push of the next apply.
void TQuelmarDefaultMaterial::SetClippingColor(const TAlphaColorF& AValue)
{
  FImage.Data.Material._Clipping = TVector3D(AValue.R, AValue.G, AValue.B, AValue.A);
}

// Switching on restarts the times from now. Switching off leaves the last values standing in the
// block, since DoApply then no longer calls DoUpdateTime.
void TQuelmarDefaultMaterial::SetMeasureTime(bool AValue)
{
  FMeasureTime = AValue;
  if (AValue) {
    const double now = double(TStopwatch::GetTimeStamp()) / 10000000.0;
    SetStartTime(now);
    SetRenderTime(now);
    SetLastTime(now);
    FImage.Data.TimeInfo.W = 0;
  }
}

// ---- apply

void TQuelmarDefaultMaterial::DoRemoveShaders()
{
  // The member pointers are cleared before the release, which may destroy the shaders they point
  // to. A second call finds null here and gives nothing back twice.
  TQuelmarSharedShaders* pair = std::exchange(FShaders, nullptr);
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  SharedShaders().Release(pair);
}

void TQuelmarDefaultMaterial::DoCreateShaders()
{
  // The new pair is taken before the old one is let go: texts made again unchanged (a texture pool
  // mirrored anew) keep their pair and program instead of linking them once more.
  TQuelmarSharedShaders* pair = SharedShaders().Acquire(FVSShaderSource, FFSShaderSource);
  // With unchanged texts and this material as the one user, the count goes from 1 to 2 and back to
  // 1. Released first, it would touch 0 and the program would be dropped and linked again.
  DoRemoveShaders();
  FShaders = pair;
  FVertexShader = pair->Vertex.get();
  FPixelShader = pair->Pixel.get();
  FUpdateShaderProgram = false;
}

void TQuelmarDefaultMaterial::DoRegisterUniformBuffers(TShaderProgram* AProgram)
{
  if (AProgram == nullptr || FShaders == nullptr)
    return;
  // The buffer takes the size GL gives the block (std140 rounds the trailing struct up), so that
  // the whole block is backed; the image carries zero bytes past its last member for that. Asked
  // once per program, not per material.
  if (FShaders->Program != AProgram) {
    // This size stands if the program has no such block, which happens when the linker removes a
    // block that no shader reads.
    GLint size = GLint(sizeof(TQuelmarShaderData));
    const GLuint index = glGetUniformBlockIndex(AProgram->Prog(), ShaderDataBlockName);
    if (index != GL_INVALID_INDEX) {
      glGetActiveUniformBlockiv(AProgram->Prog(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
      // Binding point 0 must agree with the one DoPushUniformBuffer links the buffer to.
      glUniformBlockBinding(AProgram->Prog(), index, 0);
    }
    // A smaller block means that the shader's declaration and the C++ record disagree. A larger
    // one than TImage would make the push read past the end of FImage.
    if (size < GLint(sizeof(TQuelmarShaderData)) || size > GLint(sizeof(TImage)))
      throw Exception(Format("uniform block \"%s\" has %d bytes in the program, expected %d",
                             ShaderDataBlockName, int(size), int(sizeof(TQuelmarShaderData))));
    // Stored after the size check, so a program that fails it is asked again at the next apply
    // instead of passing as known. The other materials of the pair then reuse the size without a
    // GL query.
    FShaders->Program = AProgram;
    FShaders->BlockSize = size;
  }
  // The program is shared, but the values differ, so the buffer belongs to the one material. It is
  // made again only if the block's size changes.
  if (!FBlockBuffer || FBlockSize != FShaders->BlockSize) {
    FBlockBuffer = std::make_unique<TBufferObject>(GL_DYNAMIC_DRAW, GL_UNIFORM_BUFFER);
    FBlockSize = FShaders->BlockSize;
  }
}

void TQuelmarDefaultMaterial::DoPushUniformBuffer()
{
  if (!FBlockBuffer)
    return;
  // Materials share binding point 0, so the buffer is linked at each apply; otherwise the program
  // would read the values of the material drawn before.
  FBlockBuffer->LinkWithBindingPoint(0, false);
  FBlockBuffer->Bind();
  try {
    FBlockBuffer->Push(&FImage, FBlockSize);
  } catch (...) {
    // Unbound on failure as well, so that later GL calls on the uniform buffer target do not hit
    // this buffer.
    FBlockBuffer->Unbind();
    throw;
  }
  FBlockBuffer->Unbind();
}

void TQuelmarDefaultMaterial::DoUpdateTime()
{
  // The old render time has to be saved before it is overwritten; the difference of the two is the
  // time since the previous apply.
  SetLastTime(RenderTime());
  SetRenderTime(double(TStopwatch::GetTimeStamp()) / 10000000.0);
  FImage.Data.TimeInfo.W = float(FStopWatch.ElapsedSeconds());
}

void TQuelmarDefaultMaterial::DoApplyMatrices(TContext3D& AContext)
{
  TQuelmarShaderData& d = FImage.Data;
  const TMatrix3D& model = AContext.CurrentMatrix();
  const TMatrix3D& view = AContext.CurrentCameraMatrix();
  d.ModelMatrix = model;
  d.ModelViewProjectionMatrix = AContext.CurrentModelViewProjectionMatrix();
  // The inverse transpose keeps normals perpendicular to their surface under uneven scaling. A
  // model scaled by 2 along X stretches positions by 2 on that axis, and its normals are scaled by
  // 0.5 there.
  d.ModelNormalMatrix = model.Inverse().Transpose();
  d.ViewMatrix = view;
  d.ProjectionMatrix = AContext.CurrentProjectionMatrix();
  // The translation is in the fourth row, so the eye is minus that row times the transposed
  // rotation, with no full inverse needed as long as the camera matrix has no scale. With no
  // rotation and m43 = -10 this gives the eye at (0, 0, 10).
  d.EyePos = TVector3D(-(view.m11 * view.m41 + view.m12 * view.m42 + view.m13 * view.m43),
                       -(view.m21 * view.m41 + view.m22 * view.m42 + view.m23 * view.m43),
                       -(view.m31 * view.m41 + view.m32 * view.m42 + view.m33 * view.m43), 1.0f);
  // The camera looks along its own negative Z, which in world space is the negated third column;
  // an identity view gives (0, 0, -1).
  d.ViewDir = TPoint3D(-view.m13, -view.m23, -view.m33);

  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl != nullptr) {
    const TBoundingBox scene = gl->GetSceneBoundary();
    d.SceneMin = Corner(scene.Left, scene.Top, scene.Near);
    d.SceneMax = Corner(scene.Right, scene.Bottom, scene.Far);
    const TBoundingBox frustum = gl->GetFrustumBoundary();
    d.FrustumMin = Corner(frustum.Left, frustum.Top, frustum.Near);
    d.FrustumMax = Corner(frustum.Right, frustum.Bottom, frustum.Far);
  }
  // The part of the scene the view can reach: per axis the larger minimum and the smaller maximum
  // (boxes that do not meet give a minimum above the maximum on some axis).
  d.BoundaryMin = Corner(std::max(d.FrustumMin.X, d.SceneMin.X), std::max(d.FrustumMin.Y, d.SceneMin.Y),
                         std::max(d.FrustumMin.Z, d.SceneMin.Z));
  // On X, a frustum from -50 to 50 and a scene from 0 to 200 leave 0 to 50.
  d.BoundaryMax = Corner(std::min(d.FrustumMax.X, d.SceneMax.X), std::min(d.FrustumMax.Y, d.SceneMax.Y),
                         std::min(d.FrustumMax.Z, d.SceneMax.Z));
  d.ViewSize.X = float(AContext.Width());
  d.ViewSize.Y = float(AContext.Height());

  // These bits and the plane belong to a single draw. They are cleared first so that nothing
  // remains from the previous draw, and the other option bits are left untouched.
  d.Options &= ~(ShaderOptionClipPlane | ShaderOptionTranslucent);
  d.ClippingPlane = TVector3D(0, 0, 0, 0);
  if (gl != nullptr) {
    // Plane 0 alone is passed on, as the block has room for one plane.
    if (gl->IsClippingPlaneActive(0)) {
      const TPlaneF& plane = gl->GetClippingPlane(0)->Plane;
      d.ClippingPlane = TVector3D(plane.NX, plane.NY, plane.NZ, plane.D);
      d.Options |= ShaderOptionClipPlane;
    }
    if (gl->IsTranslucentRendering())
      d.Options |= ShaderOptionTranslucent;
  }

  // The vertex shader places vertices by the attribute a_ModelMatrix; a draw of one instance feeds
  // no array for it, so its constant value is the model matrix (one platform row is one column).
  if (gl != nullptr && gl->InstanceCount() <= 0)
    for (GLuint row = 0; row < 4; ++row)
      glVertexAttrib4fv(GLuint(ModelMatrixLocation) + row, &model.m11 + 4 * row);
}

void TQuelmarDefaultMaterial::DoApplyTextures(TContext3D& AContext)
{
  TQuelmarShaderData& d = FImage.Data;
  d.Material._Features.X = AContext.CurrentOpacity();
  if (auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext))
    d.PassData.TranslucentDistance = gl->TranslucentDistance();
  if (!FTextures)
    return;
  const int count = FTextures->Count();
  // Counts the whole pool, dynamic entries included, unlike _PoolTextures, which counts the
  // members of the sampler array.
  d.Material._Textures = count;
  int32_t n = 0;
  for (int i = 0; i < count; ++i) {
    TQuelmarTexturePoolEntry* entry = FTextures->Items(i);
    // Tilings are stored by position in the pool, not in the sampler array. Entries past the end
    // of _Texture get none.
    if (i < int(d.Material._Texture.size()))
      d.Material._Texture[size_t(i)]._Tiling = entry->Tiling();
    // The textures of dynamic entries are the outputs of render passes, set by DoApplyInputs and
    // DoApplyShadowMaps.
    if (entry->IsDynamic())
      continue;
    if (FTextures->DeclareAsArray && !entry->IgnoreInArray()) {
      // Counts array members only: if Texture0 is at pool position 0 and kept out of the array,
      // positions 1 and 2 feed PoolTexture[0] and PoolTexture[1].
      const int32_t index = n++;
      if (index < PoolTextureNameCount)
        AContext.SetShaderVariable(PoolTextureNames()[size_t(index)], entry->Texture());
      else
        AContext.SetShaderVariable(Format("PoolTexture[%d]", index), entry->Texture());
    } else {
      AContext.SetShaderVariable(entry->Name(), entry->Texture());
    }
  }
}

void TQuelmarDefaultMaterial::DoApplyLights(TContext3D& AContext)
{
  TQuelmarShaderData& d = FImage.Data;
  // Enabled lights are packed without gaps: on, off, on fills slots 0 and 1 and gives a count of
  // 2. Slots from the count onwards may still hold lights of an earlier draw, so a reader must
  // stop at LightsCount.
  int32_t n = 0;
  for (const TLightDescription& light : AContext.Lights()) {
    if (!light.Enabled)
      continue;
    d.Lights[size_t(n)] = LightDescriptionToShaderLight(light);
    // Stops when the block's array is full, so further enabled lights are left out rather than
    // written past its end.
    if (++n == int32_t(d.Lights.size()))
      break;
  }
  d.LightsCount = n;
}

void TQuelmarDefaultMaterial::DoApplyFog(TCustomContextOpenGL& AContext)
{
  TQuelmarShaderData& d = FImage.Data;
  const TQuelmarFogSettings& fog = AContext.Fog;
  // A mode of value 2 gives 3 with fog enabled and 2 without.
  d.FogMode = (fog.Enabled ? 1 : 0) | int32_t(fog.Mode);
  d.FogDensity = fog.Density;
  d.FogStart = fog.FogStart;
  d.FogEnd = fog.FogEnd;
  d.FogColor = fog.Color;
}

void TQuelmarDefaultMaterial::DoApplyInputs(TContext3D& AContext)
{
  if (FSource == nullptr)
    return;
  // An input's key is the name of the sampler it feeds. Shadow-map keys are left to
  // DoApplyShadowMaps, because they need a matrix along with the texture.
  for (const auto& [key, pass] : FSource->Inputs())
    if (pass != nullptr && !key.starts_with(ShadowMapTexturePrefix))
      AContext.SetShaderVariable(key, pass->GetOutputTexture());
}

void TQuelmarDefaultMaterial::DoApplyShadowMaps(TContext3D& AContext)
{
  if (FSource == nullptr || !FShadows)
    return;
  // Remembers which slots received a map of their own, so that the rest can be filled in
  // afterwards.
  std::array<TTexture*, 8> maps{};
  for (const auto& [key, pass] : FSource->Inputs()) {
    if (pass == nullptr || !key.starts_with(ShadowMapTexturePrefix))
      continue;
    const std::string_view digits = std::string_view(key).substr(ShadowMapTexturePrefix.size());
    // The rest of the key has to be a number from 0 to 7. "ShadowMapTexture3" gives 3,
    // "ShadowMapTexture3b" stops before the b and is reset to -1, and 9 is out of range. With no
    // digits at all, or with a number too big for an int, from_chars leaves k at its initial -1,
    // so that key is skipped too.
    int k = -1;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), k).ptr != digits.data() + digits.size())
      k = -1;
    if (k < 0 || k > 7)
      continue;
    TMatrix3D matrix;
    TTexture* texture = nullptr;
    if (dynamic_cast<TQuelmarRenderPassSMStoreDepth*>(pass) != nullptr ||
        dynamic_cast<TQuelmarRenderPassVSMStoreDepth*>(pass) != nullptr) {
      auto* depth = static_cast<TQuelmarRenderPassLightDepth*>(pass);
      matrix = depth->GetTextureMatrix(&AContext, true);
      texture = depth->GetOutputTexture();
    } else if (auto* blur = dynamic_cast<TQuelmarRenderPassVSMBlur*>(pass)) {
      // Blurring changes the image but not the light's view, so the matrix comes from the pass
      // that stored the depth while the texture is the blurred one. A blur fed by anything else
      // has no matrix to offer and is skipped.
      auto* input = dynamic_cast<TQuelmarRenderPassVSMStoreDepth*>(blur->InputPass());
      if (input == nullptr)
        continue;
      matrix = input->GetTextureMatrix(&AContext, true);
      texture = blur->GetOutputTexture();
    } else {
      continue;
    }
    FImage.Data.PassData.ShadowMapMatrix[size_t(k)] = matrix;
    maps[size_t(k)] = texture;
    AContext.SetShaderVariable(key, texture);
  }
  // Light i reads map i: a light without a map of its own reads the first map there is, as every
  // light would with one map.
  const auto first = std::find_if(maps.begin(), maps.end(), [](TTexture* ATexture) { return ATexture != nullptr; });
  if (first == maps.end())
    return;
  // With maps in slots 1 and 4, slot 1 is the source and slots 0, 2, 3, 5, 6 and 7 receive its
  // matrix and texture. Matrix and texture are copied together, since a map read through another
  // light's matrix would put the shadows in the wrong place.
  const size_t source = size_t(first - maps.begin());
  for (size_t k = 0; k < maps.size(); ++k)
    if (maps[k] == nullptr) {
      FImage.Data.PassData.ShadowMapMatrix[k] = FImage.Data.PassData.ShadowMapMatrix[source];
      AContext.SetShaderVariable(ShadowMapSamplerNames[k], *first);
    }
}

void TQuelmarDefaultMaterial::DoApplyReflection(TContext3D& AContext)
{
  // Sets the matrix alone; the texture goes through DoApplyInputs. Both the switch and the define
  // are tested, so no matrix is computed for a text without the reflection code.
  if (FSource == nullptr || !FReflections || !FVSNode || !FVSNode->Defined("REFLECTION"))
    return;
  TQuelmarRenderPassController* pass = FSource->ReflectionPass();
  if (pass == nullptr || !pass->Enabled() || ReflectionPower() <= 0.0f)
    return;
  // The pass may itself be the reflection or a pass that reads one as its shader's input. In the
  // second case the matrix is still that of the reflection behind it.
  auto* reflection = dynamic_cast<TQuelmarRenderPassReflection*>(pass);
  if (reflection == nullptr && pass->Shader() != nullptr)
    reflection = dynamic_cast<TQuelmarRenderPassReflection*>(pass->Shader()->InputPass());
  if (reflection != nullptr)
    FImage.Data.PassData.ReflectTextureMatrix = reflection->GetTextureMatrix(&AContext, true);
}

void TQuelmarDefaultMaterial::DoApplyRefraction(TContext3D& AContext)
{
  if (FSource == nullptr || !FRefractions || !FVSNode || !FVSNode->Defined("REFRACTION"))
    return;
  // Unlike the reflection, the refraction pass has to be given directly; one behind another pass
  // is not looked for.
  auto* pass = dynamic_cast<TQuelmarRenderPassRefraction*>(FSource->RefractionPass());
  if (pass == nullptr || !pass->Enabled() || RefractionPower() <= 0.0f)
    return;
  FImage.Data.PassData.RefractTextureMatrix = pass->GetTextureMatrix(&AContext, false);
}

void TQuelmarDefaultMaterial::DoApply(TContext3D& AContext)
{
  // Read before DoCreateShaders clears the flag, because the block must be registered again
  // further down if the pair was replaced.
  const bool rebuilt = FUpdateShaderProgram;
  if (rebuilt)
    DoCreateShaders();
  try {
    TCustomMaterial::DoApply(AContext);
  } catch (const Exception& e) {
    // Setting the shaders compiles and links them. While the source is being designed a shader
    // that fails is shown to the designer and this apply ends without values; at run time the
    // caller of the draw hears of it.
    if (FSource == nullptr || !FSource->ComponentState().Contains(csDesigning))
      throw;
    const std::string name = Format("%s (%s)", FSource->Name().empty() ? "?" : FSource->Name(), FSource->ClassName());
    const std::string title = Format("%s - failed to compile shader ...", name);
    if (const TQuelmarLoggingWindowProc& window = LoggingWindow())
      window(title, e.Message(), true);
    else
      Log::d(title + "\r\n" + e.Message());
    return;
  }

  // Asked for after the base class has set the shaders, since that makes this material's program
  // the current one.
  TShaderProgram* program = TCustomContextOpenGL::GetCurrentProgram();
  // A program linked again (after the cache dropped it) has its block looked up again.
  if (program != nullptr && (rebuilt || !FBlockBuffer || FShaders == nullptr || FShaders->Program != program))
    DoRegisterUniformBuffers(program);
  if (FMeasureTime)
    DoUpdateTime();
  // The steps from here on write to FImage and set samplers on the current program, so they have
  // to come after the shaders are set.
  DoApplyMatrices(AContext);
  DoApplyTextures(AContext);
  DoApplyInputs(AContext);
  DoApplyShadowMaps(AContext);
  DoApplyReflection(AContext);
  DoApplyRefraction(AContext);
  DoApplyEnvironment(AContext);
  DoApplyLights(AContext);
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl == nullptr)
    throw Exception("TQuelmarDefaultMaterial - the context is not an OpenGL context");
  DoApplyFog(*gl);
  // The push is last because the steps above have just filled the image; a value written after it
  // would not be seen until the next draw.
  if (program != nullptr)
    DoPushUniformBuffer();
}

// ------------------------------------------------------------------------------ material source

namespace {

// One row per texture that a define can call for: the flag that decides on it and the settings it
// is added with.
struct TDefaultEntry {
  const char* Name;
  // Getter of a flag that DoUpdateAllowedTextures sets; true keeps the entry, false removes it.
  bool (TQuelmarDefaultMaterial::*Allowed)() const;
  TPixelFormatEx Format;
  bool IsDynamic;
  bool IgnoreInArray;
  bool Protect;
  TContextShaderKind ShaderKind;
  TQuelmarTextureKind TextureKind;
};

using M = TQuelmarDefaultMaterial;
constexpr auto PS = TContextShaderKind::PixelShader;
constexpr auto T2D = TQuelmarTextureKind::Texture2D;

// The entries the defines ask for, in the order they are updated. The maps filled from bitmaps
// transfer in the bitmaps' own byte order (BGRA): read as RGBA, a normal map's X and Z would swap
// and the common flat normal (128, 128, 255) would face sideways. The dynamic entries only declare
// samplers for pass outputs and are never uploaded from their bitmaps.
const TDefaultEntry DefaultEntries[] = {
    {"Texture0", &M::AllowTexture0, TPixelFormatEx::BGRA, false, true, false, PS, T2D},
    {"NormalMapTexture", &M::AllowNormalMapTexture, TPixelFormatEx::BGRA, false, true, true, PS, T2D},
    {"DisplacementMapTexture", &M::AllowDisplacementMapTexture, TPixelFormatEx::BGRA, false, true, true,
     TContextShaderKind::VertexShader, T2D},
    {"DepthTexture", &M::AllowDepthTexture, TPixelFormatEx::BGRA, true, false, true, PS, T2D},
    {"ReflectionTexture", &M::AllowReflectionTexture, TPixelFormatEx::RGBA, true, false, true, PS, T2D},
    {"RefractionTexture", &M::AllowRefractionTexture, TPixelFormatEx::RGBA, true, false, true, PS, T2D},
    {"EnvironmentTexture", &M::AllowEnvironmentTexture, TPixelFormatEx::RGBA, true, false, true, PS,
     TQuelmarTextureKind::CubeMap},
};

} // namespace

TQuelmarDefaultMaterialSource::TQuelmarDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

TQuelmarDefaultMaterialSource::~TQuelmarDefaultMaterialSource()
{
  // A reset sent after this point must not reach a source that is going away.
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
  // The material's texture entries refer to the pool's bitmaps: they go first.
  if (HasMaterial())
    if (TQuelmarTexturePool* textures = DefaultMaterial()->Textures())
      textures->Clear();
  // Unhooked before the pool is destroyed, so that a notification sent while its entries go cannot
  // start a mirror into the material.
  if (FBitmaps)
    FBitmaps->OnUpdate = nullptr;
  FBitmaps.reset();
}

std::unique_ptr<TMaterial> TQuelmarDefaultMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarDefaultMaterial>(this);
}

void TQuelmarDefaultMaterialSource::AfterConstruction()
{
  TMaterialSource::AfterConstruction();
  // Called for its effect of creating the material, whose defines decide below which bitmap
  // entries exist.
  Material();
  DoCreateBitmapPool();
  // During loading the stored properties have not arrived yet, so the entries are worked out in
  // Loaded instead.
  if (!ComponentState().Contains(csLoading))
    DoUpdateDefaultBitmaps();
  // The callback captures this source, so the id is kept for the destructor to unsubscribe with.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { DoContextReset(); });
}

void TQuelmarDefaultMaterialSource::Loaded()
{
  TMaterialSource::Loaded();
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::DoCreateBitmapPool()
{
  if (!FBitmaps)
    FBitmaps = std::make_unique<TQuelmarBitmapPool>(this);
  // Hooked on each call, even when the pool already exists, so SetBitmaps can rely on its
  // assignment being mirrored.
  FBitmaps->OnUpdate = [this](TQuelmarBitmapPoolEntry*) { DoBitmapPoolChanged(); };
}

void TQuelmarDefaultMaterialSource::DoUpdateDefaultBitmaps()
{
  // The flags must be fresh before the entries are compared with them; in the other order a switch
  // would take effect one change late.
  DefaultMaterial()->DoUpdateAllowedTextures();
  DoUpdateBitmapEntries();
}

void TQuelmarDefaultMaterialSource::DoUpdateBitmapEntries()
{
  if (!HasMaterial())
    return;
  TQuelmarDefaultMaterial* material = DefaultMaterial();
  // One mirror at the end, not one per entry added or removed.
  std::function<void(TQuelmarBitmapPoolEntry*)> handler;
  if (FBitmaps)
    std::swap(handler, FBitmaps->OnUpdate);
  try {
    // Brings the default entries into line with the flags, and can be repeated: an allowed entry
    // that exists is merely set up again, a disallowed one is removed if present. Entries under
    // other names are not touched.
    for (const TDefaultEntry& row : DefaultEntries) {
      if ((material->*row.Allowed)())
        AddBitmap(row.Name, TPixelFormatEx::RGBA8, row.Format, TQuelmarTextureDataType::dtUnsignedByte,
                  row.IsDynamic, row.IgnoreInArray, row.Protect, row.ShaderKind, row.TextureKind);
      else
        RemoveBitmap(row.Name);
    }
    for (int i = 0; i < 8; ++i) {
      const std::string name = Format("%s%d", "ShadowMapTexture", i);
      if (material->AllowShadowMapTexture())
        AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TQuelmarTextureDataType::dtUnsignedByte, true,
                  false, true, TContextShaderKind::PixelShader, TQuelmarTextureKind::Texture2D);
      else
        RemoveBitmap(name);
    }
  } catch (...) {
    // The entries handled before the failure stay in the pool, so the hook is put back and the
    // material mirrored before the exception goes on.
    if (FBitmaps)
      FBitmaps->OnUpdate = std::move(handler);
    DoBitmapPoolChanged();
    throw;
  }
  if (FBitmaps)
    FBitmaps->OnUpdate = std::move(handler);
  DoBitmapPoolChanged();
}

TQuelmarBitmapPoolEntry* TQuelmarDefaultMaterialSource::AddBitmap(const std::string& AName, TPixelFormatEx AComps,
                                                                  TPixelFormatEx AFormat,
                                                                  TQuelmarTextureDataType ADataType, bool AIsDynamic,
                                                                  bool AIgnoreInArray, bool AProtectFormatSettings,
                                                                  TContextShaderKind AShaderKind,
                                                                  TQuelmarTextureKind ATextureKind)
{
  if (!FBitmaps)
    DoCreateBitmapPool();
  // An existing entry is found before the pool's limit is checked: setting up an entry already in
  // a full pool adds nothing.
  TQuelmarBitmapPoolEntry* entry = AName.empty() ? nullptr : FindBitmapEntryByName(AName);
  if (entry == nullptr) {
    if (FBitmaps->Count() >= MaxPoolTextures)
      throw Exception(
          Format("failed to add bitmap to pool - maximum number of textures in pool reached = %d", MaxPoolTextures));
    if (AName.empty())
      throw Exception("failed to add bitmap to pool - no entry name supplied!");
    entry = FBitmaps->Add();
    entry->SetName(AName);
  }
  // Runs for existing entries as well, so adding a name again updates its settings but keeps its
  // bitmap.
  entry->SetIsDynamic(AIsDynamic);
  entry->SetIgnoreInArray(AIgnoreInArray);
  entry->SetShaderKind(AShaderKind);
  entry->SetPixelFormat(ATextureKind, AComps, AFormat, ADataType, AProtectFormatSettings);
  return entry;
}

void TQuelmarDefaultMaterialSource::RemoveBitmap(std::string_view AName)
{
  if (!FBitmaps)
    return;
  for (int i = 0; i < FBitmaps->Count(); ++i)
    if (FBitmaps->Items(i)->GetDisplayName() == AName) {
      // Deleting shifts the later entries down by one, so the walk ends here. A name that is not
      // in the pool is ignored.
      FBitmaps->Delete(i);
      return;
    }
}

TQuelmarBitmapPoolEntry* TQuelmarDefaultMaterialSource::FindBitmapEntryByName(std::string_view AName) const
{
  if (!FBitmaps)
    return nullptr;
  for (int i = 0; i < FBitmaps->Count(); ++i)
    if (FBitmaps->Items(i)->GetDisplayName() == AName)
      return FBitmaps->Items(i);
  return nullptr;
}

TQuelmarTextureBitmap* TQuelmarDefaultMaterialSource::FindBitmapByName(std::string_view AName) const
{
  TQuelmarBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  return entry != nullptr ? entry->Bitmap() : nullptr;
}

void TQuelmarDefaultMaterialSource::DoBitmapPoolChanged()
{
  if (!HasMaterial())
    return;
  TQuelmarDefaultMaterial* material = DefaultMaterial();
  if (TQuelmarTexturePool* textures = material->Textures()) {
    // The texture pool is a full copy in the same order, so an index means the same entry in both
    // pools. It is cleared first because entries of the old mirror refer to bitmaps that may have
    // changed.
    textures->Clear();
    if (!FBitmaps)
      DoCreateBitmapPool();
    for (int i = 0; i < FBitmaps->Count(); ++i) {
      TQuelmarBitmapPoolEntry* entry = FBitmaps->Items(i);
      // The texture is made again from the bitmap as it is now.
      entry->Bitmap()->SetTextureReference(nullptr);
      textures->Add()->Assign(entry);
    }
  }
  // Regenerates the texts for the new set of samplers. If they come out the same, DoCreateShaders
  // keeps the pair, so a change of bitmap content does not link a program.
  material->DoChange();
}

// Textures made in the lost context are no longer valid; the mirror drops the bitmaps' texture
// references and so leads to new textures.
void TQuelmarDefaultMaterialSource::DoContextReset() { DoBitmapPoolChanged(); }

TQuelmarRenderPassController* TQuelmarDefaultMaterialSource::Input(std::string_view AKey) const
{
  const auto it = FInputs.find(AKey);
  return it != FInputs.end() ? it->second : nullptr;
}

void TQuelmarDefaultMaterialSource::SetInput(const std::string& AKey, TQuelmarRenderPassController* AValue)
{
  // A new key gets a slot holding null. The slot stays in the map when null is set later, so code
  // that walks the inputs has to test the pass.
  TQuelmarRenderPassController*& slot = FInputs[AKey];
  TQuelmarRenderPassController* old = slot;
  // Stored before the search below, which must see the inputs as they are now. If the old pass was
  // under two keys and one is replaced, the other is still found and the notification stays.
  slot = AValue;
  if (AValue != nullptr)
    AValue->FreeNotification(this);
  // The link to the old pass goes when no key names it any more.
  if (old != nullptr && old != AValue &&
      std::none_of(FInputs.begin(), FInputs.end(), [old](const auto& AInput) { return AInput.second == old; }))
    old->RemoveFreeNotification(this);
}

TQuelmarRenderPassController* TQuelmarDefaultMaterialSource::ShadowMapPass(uint8_t AIndex) const
{
  return Input(Format("%s%d", "ShadowMapTexture", int(AIndex)));
}

void TQuelmarDefaultMaterialSource::SetShadowMapPass(uint8_t AIndex, TQuelmarRenderPassController* AValue)
{
  // Index 3 becomes the key ShadowMapTexture3. An index above 7 is stored as well, but
  // DoApplyShadowMaps passes it over.
  SetInput(Format("%s%d", "ShadowMapTexture", int(AIndex)), AValue);
}

void TQuelmarDefaultMaterialSource::Notification(TComponent* AComponent, TOperation AOperation)
{
  TMaterialSource::Notification(AComponent, AOperation);
  // Every input naming a pass that goes is cleared, the shadow maps too: the material would read
  // the freed pass at its next apply.
  if (AOperation == opRemove && AComponent != nullptr)
    for (auto& [key, pass] : FInputs)
      if (pass == AComponent)
        pass = nullptr;
}

void TQuelmarDefaultMaterialSource::SetBitmaps(const TQuelmarBitmapPool* AValue)
{
  DoCreateBitmapPool();
  FBitmaps->Assign(AValue);
}

// Returns null for a missing entry while designing, so that property editors can show an empty
// value; at run time a missing entry raises an exception instead.
TQuelmarTextureBitmap* TQuelmarDefaultMaterialSource::DefaultEntryBitmap(std::string_view AName)
{
  if (TQuelmarBitmapPoolEntry* entry = FindBitmapEntryByName(AName))
    return entry->Bitmap();
  if (ComponentState().Contains(csDesigning))
    return nullptr;
  throw Exception(std::string(AName) + " not activated in material");
}

TQuelmarTextureBitmap* TQuelmarDefaultMaterialSource::Texture() { return DefaultEntryBitmap("Texture0"); }

void TQuelmarDefaultMaterialSource::SetTexture(const TBitmap* AValue)
{
  // At run time Texture() throws if the entry is missing, so the code after this block is reached
  // only while designing.
  if (TQuelmarTextureBitmap* bitmap = Texture()) {
    bitmap->Assign(AValue);
    return;
  }
  if (AValue == nullptr)
    return;
  // Brings the entries into line with the defines and looks once more. If USE_TEXTURE0 is not
  // defined there is still no entry, and the bitmap is dropped without an error.
  DefaultMaterial()->DoUpdateAllowedTextures();
  DoUpdateBitmapEntries();
  if (TQuelmarBitmapPoolEntry* entry = FindBitmapEntryByName("Texture0"))
    entry->Bitmap()->Assign(AValue);
}

TQuelmarTextureBitmap* TQuelmarDefaultMaterialSource::NormalMap() { return DefaultEntryBitmap("NormalMapTexture"); }

void TQuelmarDefaultMaterialSource::SetNormalMap(const TBitmap* AValue)
{
  if (TQuelmarTextureBitmap* bitmap = NormalMap())
    bitmap->Assign(AValue);
}

TQuelmarTextureBitmap* TQuelmarDefaultMaterialSource::DisplacementMap()
{
  return DefaultEntryBitmap("DisplacementMapTexture");
}

void TQuelmarDefaultMaterialSource::SetDisplacementMap(const TBitmap* AValue)
{
  if (TQuelmarTextureBitmap* bitmap = DisplacementMap())
    bitmap->Assign(AValue);
}

TPointF TQuelmarDefaultMaterialSource::TextureTiling(int32_t AIndex) const
{
  if (!FBitmaps)
    return TPointF(0, 0);
  return FBitmaps->Items(AIndex)->Tiling();
}

void TQuelmarDefaultMaterialSource::SetTextureTiling(int32_t AIndex, const TPointF& AValue)
{
  if (!FBitmaps)
    DoCreateBitmapPool();
  // The material reads the tiling from its own mirrored entry, so the change needs a mirror to
  // reach the shader. AIndex is a position in the pool and has to exist there.
  FBitmaps->Items(AIndex)->SetTiling(AValue);
  DoBitmapPoolChanged();
}

void TQuelmarDefaultMaterialSource::SetUseTexture0(bool AValue)
{
  // The material's setter changes the defines first; the entries are then worked out from them.
  // The setters below keep the same order for the same reason.
  DefaultMaterial()->SetUseTexture0(AValue);
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::SetShadows(bool AValue)
{
  DefaultMaterial()->SetShadows(AValue);
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::SetShadowMethod(TQuelmarShadowMethod AValue)
{
  DefaultMaterial()->SetShadowMethod(AValue);
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::SetReflections(bool AValue)
{
  DefaultMaterial()->SetReflections(AValue);
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::SetRefractions(bool AValue)
{
  DefaultMaterial()->SetRefractions(AValue);
  DoUpdateDefaultBitmaps();
}

void TQuelmarDefaultMaterialSource::SetEnvironment(bool AValue)
{
  DefaultMaterial()->SetEnvironment(AValue);
  DoUpdateDefaultBitmaps();
}

namespace {

// Finds the function node of type TFunc in a stage's text tree and returns its own lines, not a
// copy, or null if a level of the tree is missing. Editing the lines through the pointer does not
// rebuild the text by itself; that takes a DoChange, as the setters do.
template <class TFunc>
std::vector<std::string>* FunctionLines(TQuelmarNodeBuilder* ABuilder)
{
  if (ABuilder == nullptr || ABuilder->Globals() == nullptr || ABuilder->Globals()->Functions() == nullptr)
    return nullptr;
  TFunc* node = ABuilder->Globals()->Functions()->FindNode<TFunc>();
  return node != nullptr ? &node->SourceCode : nullptr;
}

} // namespace

std::vector<std::string>* TQuelmarDefaultMaterialSource::VertexShader()
{
  return FunctionLines<TQuelmarVertexShaderFuncNode>(DefaultMaterial()->VertexShaderNode());
}

void TQuelmarDefaultMaterialSource::SetVertexShader(const std::vector<std::string>& ALines)
{
  // Without the function node there is nowhere to put the lines, and the call does nothing.
  if (std::vector<std::string>* lines = VertexShader()) {
    *lines = ALines;
    DefaultMaterial()->DoChange();
  }
}

std::vector<std::string>* TQuelmarDefaultMaterialSource::SurfaceShader()
{
  return FunctionLines<TQuelmarSurfaceShaderFuncNode>(DefaultMaterial()->FragmentShaderNode());
}

void TQuelmarDefaultMaterialSource::SetSurfaceShader(const std::vector<std::string>& ALines)
{
  if (std::vector<std::string>* lines = SurfaceShader()) {
    *lines = ALines;
    DefaultMaterial()->DoChange();
  }
}

// ---------------------------------------------------------------------------------- deep copies

const TDuplicationFields& TQuelmarDefaultMaterialSource::DuplicationFields()
{
  // Through the source's own setters, so that the copy's material, texts and pool follow. A switch
  // is set only where the copy's constructor left it otherwise (each change regenerates both
  // texts); the shadows go before the texturing they switch on. The bitmaps come after the
  // switches, which add and remove the default entries, and the passes the material reads once
  // every copy exists (a pass copied along is read by the copy).
  using T = TQuelmarDefaultMaterialSource;
  // Built once and shared by every copy made. The entries run in list order: the shadow method
  // comes before the shadow switch, so that SetShadows already picks the define of the right
  // method.
  static const TDuplicationFields fields{
      {
          QV_DUP_VALUE(T, "ShadingModel", C.SetShadingModel(S.ShadingModel())),
          QV_DUP_VALUE(T, "MeasureTime", C.SetMeasureTime(S.MeasureTime())),
          QV_DUP_VALUE(T, "Colours", C.SetDiffuseF(S.DiffuseF()); C.SetEmissiveF(S.EmissiveF());
                       C.SetAmbientF(S.AmbientF()); C.SetSpecularF(S.SpecularF());
                       C.SetClippingColorF(S.ClippingColorF())),
          QV_DUP_VALUE(T, "Shininess", C.SetShininess(S.Shininess())),
          QV_DUP_VALUE(T, "Limits", C.SetNearLimit(S.NearLimit()); C.SetFarLimit(S.FarLimit())),
          QV_DUP_VALUE(T, "Displacement", C.SetDisplacement(S.Displacement())),
          QV_DUP_VALUE(T, "Powers", C.SetReflectionPower(S.ReflectionPower());
                       C.SetRefractionPower(S.RefractionPower())),
          QV_DUP_VALUE(T, "ShadowMethod", if (C.ShadowMethod() != S.ShadowMethod()) C.SetShadowMethod(S.ShadowMethod())),
          QV_DUP_VALUE(T, "Shadows", if (C.Shadows() != S.Shadows()) C.SetShadows(S.Shadows())),
          QV_DUP_VALUE(T, "Reflections", if (C.Reflections() != S.Reflections()) C.SetReflections(S.Reflections())),
          QV_DUP_VALUE(T, "Refractions", if (C.Refractions() != S.Refractions()) C.SetRefractions(S.Refractions())),
          QV_DUP_VALUE(T, "Environment", if (C.Environment() != S.Environment()) C.SetEnvironment(S.Environment())),
          QV_DUP_VALUE(T, "UseLighting", if (C.UseLighting() != S.UseLighting()) C.SetUseLighting(S.UseLighting())),
          QV_DUP_VALUE(T, "UseSpecular", if (C.UseSpecular() != S.UseSpecular()) C.SetUseSpecular(S.UseSpecular())),
          QV_DUP_VALUE(T, "UseTexturing",
                       if (C.UseTexturing() != S.UseTexturing()) C.SetUseTexturing(S.UseTexturing())),
          QV_DUP_VALUE(T, "UseTexture0", if (C.UseTexture0() != S.UseTexture0()) C.SetUseTexture0(S.UseTexture0())),
          QV_DUP_VALUE(T, "UseVertexColor",
                       if (C.UseVertexColor() != S.UseVertexColor()) C.SetUseVertexColor(S.UseVertexColor())),
          QV_DUP_VALUE(T, "UseColorClipping",
                       if (C.UseColorClipping() != S.UseColorClipping()) C.SetUseColorClipping(S.UseColorClipping())),
          QV_DUP_VALUE(T, "VertexShader",
                       if (S.VertexShader() && C.VertexShader() && *C.VertexShader() != *S.VertexShader())
                         C.SetVertexShader(*S.VertexShader())),
          QV_DUP_VALUE(T, "SurfaceShader",
                       if (S.SurfaceShader() && C.SurfaceShader() && *C.SurfaceShader() != *S.SurfaceShader())
                         C.SetSurfaceShader(*S.SurfaceShader())),
          QV_DUP_VALUE(T, "FBitmaps", if (S.FBitmaps) C.SetBitmaps(S.FBitmaps.get())),
      },
      nullptr,
      [](TObject* AClone, TObject* ASource, TDuplicationContext& ADuplicator) {
        auto& clone = *static_cast<T*>(AClone);
        // Goes through SetInput so that the clone registers for the removal of the passes it now
        // reads. Keys without a pass are carried over with null.
        for (const auto& [key, pass] : static_cast<T*>(ASource)->FInputs)
          clone.SetInput(key, pass != nullptr ? ADuplicator.Redirect(pass) : nullptr);
      }};
  return fields;
}
