#pragma once
// The default material family: the CPU image of the "ShaderData" block, the material that
// generates its two shaders from define sets and fills the block at every apply, and the material
// source that scenes hold, which keeps the bitmaps the shaders sample.
//
// Shader texts are regenerated only when a define or the texture pool changes; the next apply takes
// the shader pair of the new texts and lets the context link it. Materials whose texts are the same
// share one pair, hence one program: a text is compiled and linked once however many materials
// use it, and the pair (its program with it) goes with the last of them. Each material keeps its
// own "ShaderData" image and a uniform buffer of its own, which every apply fills and binds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Quelmar.Context.Types.h"
#include "lib/formats/obm/Quelmar.DefTypes.Material.h"
#include "lib/materials/Quelmar.Material.Default.GLSL.h"
#include "lib/materials/Quelmar.Material.Types.h"
#include "platform/Materials.h"
#include "platform/Shaders.h"
#include "platform/Threading.h"

class TBufferObject;
class TCustomContextOpenGL;
class TShaderProgram;
class TQuelmarRenderPassController;
class TQuelmarSharedShaders;

// ------------------------------------------------------------------------------ block image

struct TQuelmarShaderPassData {
  std::array<TMatrix3D, 8> ShadowMapMatrix{};
  TMatrix3D ReflectTextureMatrix;
  TMatrix3D RefractTextureMatrix;
  float ReflectionPower = 0;
  float RefractionPower = 0;
  float TranslucentDistance = 0;
};
static_assert(sizeof(TQuelmarShaderPassData) == ShaderDataLayout::PassDataStructSize);

// The block's bytes as std140 lays them out, up to the last member (2860 bytes).
struct TQuelmarShaderData {
  TMatrix3D ModelMatrix;
  TMatrix3D ModelViewProjectionMatrix;
  TMatrix3D ModelNormalMatrix;
  TMatrix3D ViewMatrix;
  TMatrix3D ProjectionMatrix;
  TVector3D TimeInfo;
  TVector3D EyePos;
  TPoint3D ViewDir;
  int32_t ShadingModel = 0;
  TQuelmarShaderMaterial Material;
  std::array<TQuelmarShaderLight, 8> Lights{};
  int32_t LightsCount = 0;
  int32_t Options = 0;
  int32_t FogMode = 0;
  float FogDensity = 0;
  float FogStart = 0;
  float FogEnd = 0;
  int32_t Reserved0[2] = {0, 0};
  TAlphaColorF FogColor;
  TVector3D FrustumMin;
  TVector3D FrustumMax;
  TVector3D SceneMin;
  TVector3D SceneMax;
  TVector3D BoundaryMin;
  TVector3D BoundaryMax;
  TVector3D ViewSize;
  TVector3D ClippingPlane;
  TQuelmarShaderPassData PassData;

  // The initial image: zeros, Blinn-Phong, near 1 and far 1000, the default GPU material, linear
  // fog from 100 to 500.
  static TQuelmarShaderData Initial();
};
static_assert(sizeof(TQuelmarShaderData) == ShaderDataLayout::ShaderDataSize);

// The options bits of "_Options".
inline constexpr int32_t ShaderOptionClipPlane = 0x01;
inline constexpr int32_t ShaderOptionTranslucent = 0x02;

// ------------------------------------------------------------------------------ logging window

// The text window a shader that fails to compile is shown in while its material source is being
// designed: the title, the compiler's report, and whether the one shared window is reused. The
// program installs its logging window at start-up (nullptr uninstalls it); without one the report
// goes to the debug log.
using TQuelmarLoggingWindowProc =
    std::function<void(const std::string& ATitle, const std::string& AMessage, bool AReuse)>;
void SetQuelmarLoggingWindow(TQuelmarLoggingWindowProc AProc);

// ------------------------------------------------------------------------------------ material

class TQuelmarDefaultMaterial;
struct TDuplicationFields;
class TQuelmarDefaultMaterialSource;

// The persistent handle of a material (which is itself not a persistent).
class TQuelmarDefaultMaterialRef : public TPersistent {
public:
  explicit TQuelmarDefaultMaterialRef(TQuelmarDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}
  TQuelmarDefaultMaterial* Material() const { return FMaterial; }

private:
  TQuelmarDefaultMaterial* FMaterial;
};

class TQuelmarDefaultMaterial : public TCustomMaterial {
public:
  // Made by its source (not owned); initialised by TMaterial::Initialize, which builds both texts.
  explicit TQuelmarDefaultMaterial(TQuelmarDefaultMaterialSource* ASource);
  // Lets go of its shader pair (freed, its program with it, when no other material uses it) and
  // frees its block buffer.
  ~TQuelmarDefaultMaterial() override;

  TQuelmarDefaultMaterialSource* Source() const { return FSource; }
  TQuelmarDefaultMaterialRef* Ref() const { return FRef.get(); }
  TQuelmarGLSLVertexShader* VertexShaderNode() const { return FVSNode.get(); }
  TQuelmarGLSLFragmentShader* FragmentShaderNode() const { return FFSNode.get(); }
  TQuelmarTexturePool* Textures() const { return FTextures.get(); }
  const TQuelmarShaderData& ShaderData() const { return FImage.Data; }
  // The shader texts as they stand (what the next registration uses).
  const TContextShaderSource& VertexShaderSource() const { return FVSShaderSource; }
  const TContextShaderSource& FragmentShaderSource() const { return FFSShaderSource; }
  bool UpdateShaderProgram() const { return FUpdateShaderProgram; }
  // The material's "ShaderData" buffer and its size (the block's in the program); none before the
  // first apply.
  TBufferObject* BlockBuffer() const { return FBlockBuffer.get(); }
  int32_t BlockBufferSize() const { return FBlockSize; }

  // ---- values of the block (take effect at the next apply; no text changes) ----------------
  TQuelmarShadingModel ShadingModel() const { return TQuelmarShadingModel(FImage.Data.ShadingModel & 0xFF); }
  void SetShadingModel(TQuelmarShadingModel AValue) { FImage.Data.ShadingModel = int32_t(AValue); }
  bool MeasureTime() const { return FMeasureTime; }
  void SetMeasureTime(bool AValue);
  double StartTime() const { return FImage.Data.TimeInfo.X; }
  void SetStartTime(double AValue) { FImage.Data.TimeInfo.X = float(AValue); }
  double RenderTime() const { return FImage.Data.TimeInfo.Y; }
  void SetRenderTime(double AValue) { FImage.Data.TimeInfo.Y = float(AValue); }
  double LastTime() const { return FImage.Data.TimeInfo.Z; }
  void SetLastTime(double AValue) { FImage.Data.TimeInfo.Z = float(AValue); }
  double DeltaTime() const { return FImage.Data.TimeInfo.W; }
  const TAlphaColorF& Emissive() const { return FImage.Data.Material._Emissive; }
  void SetEmissive(const TAlphaColorF& AValue) { FImage.Data.Material._Emissive = AValue; }
  const TAlphaColorF& Diffuse() const { return FImage.Data.Material._Diffuse; }
  void SetDiffuse(const TAlphaColorF& AValue) { FImage.Data.Material._Diffuse = AValue; }
  const TAlphaColorF& Ambient() const { return FImage.Data.Material._Ambient; }
  void SetAmbient(const TAlphaColorF& AValue) { FImage.Data.Material._Ambient = AValue; }
  const TAlphaColorF& Specular() const { return FImage.Data.Material._Specular; }
  void SetSpecular(const TAlphaColorF& AValue) { FImage.Data.Material._Specular = AValue; }
  float Shininess() const { return FImage.Data.Material._Shininess; }
  void SetShininess(float AValue) { FImage.Data.Material._Shininess = AValue; }
  TAlphaColorF ClippingColor() const;
  void SetClippingColor(const TAlphaColorF& AValue);
  const TVector3D& Displacement() const { return FImage.Data.Material._Displacement; }
  void SetDisplacement(const TVector3D& AValue) { FImage.Data.Material._Displacement = AValue; }
  float NearLimit() const { return FImage.Data.ViewSize.Z; }
  void SetNearLimit(float AValue) { FImage.Data.ViewSize.Z = AValue; }
  float FarLimit() const { return FImage.Data.ViewSize.W; }
  void SetFarLimit(float AValue) { FImage.Data.ViewSize.W = AValue; }
  float ReflectionPower() const { return FImage.Data.PassData.ReflectionPower; }
  void SetReflectionPower(float AValue) { FImage.Data.PassData.ReflectionPower = AValue; }
  float RefractionPower() const { return FImage.Data.PassData.RefractionPower; }
  void SetRefractionPower(float AValue) { FImage.Data.PassData.RefractionPower = AValue; }

  // ---- define switches (each regenerates both texts) ----------------------------------------
  bool UseLighting() const { return DefinedInBoth("LIGHTING"); }
  void SetUseLighting(bool AValue) { SetDefineInBoth("LIGHTING", AValue); }
  bool UseSpecular() const { return DefinedInBoth("USE_SPECULAR"); }
  void SetUseSpecular(bool AValue) { SetDefineInBoth("USE_SPECULAR", AValue); }
  bool UseTexturing() const { return DefinedInBoth("USE_TEXTURE"); }
  void SetUseTexturing(bool AValue);
  bool UseTexture0() const;
  void SetUseTexture0(bool AValue);
  bool UseVertexColor() const { return DefinedInBoth("USE_VERTEXCOLOR"); }
  void SetUseVertexColor(bool AValue) { SetDefineInBoth("USE_VERTEXCOLOR", AValue); }
  bool UseColorClipping() const;
  void SetUseColorClipping(bool AValue);
  bool Shadows() const { return FShadows; }
  void SetShadows(bool AValue);
  TQuelmarShadowMethod ShadowMethod() const { return FShadowMethod; }
  void SetShadowMethod(TQuelmarShadowMethod AValue);
  bool Reflections() const { return FReflections; }
  void SetReflections(bool AValue);
  bool Refractions() const { return FRefractions; }
  void SetRefractions(bool AValue);
  bool Environment() const { return FEnvironment; }
  void SetEnvironment(bool AValue);

  // Which default bitmap entries the current defines need (the source keeps one per flag).
  bool AllowTexture0() const { return FAllowTexture0; }
  bool AllowNormalMapTexture() const { return FAllowNormalMapTexture; }
  bool AllowDisplacementMapTexture() const { return FAllowDisplacementMapTexture; }
  bool AllowDepthTexture() const { return FAllowDepthTexture; }
  bool AllowReflectionTexture() const { return FAllowReflectionTexture; }
  bool AllowRefractionTexture() const { return FAllowRefractionTexture; }
  bool AllowEnvironmentTexture() const { return FAllowEnvironmentTexture; }
  bool AllowShadowMapTexture() const { return FAllowShadowMapTexture; }
  virtual void DoUpdateAllowedTextures();

  // The first texture-pool entry of that display name (case-sensitive), or nullptr.
  TQuelmarTexturePoolEntry* FindTexturePoolEntryByName(std::string_view AName) const;
  // Replaces the texture pool by entries assigned from the bitmap entries of ACollection.
  void DoAssignTexturePool(const TCollection* ACollection);

  // Regenerates both texts (marking them for registration), then tells the material's users.
  void DoChange() override;

  // The variables of one shader's textures, declaring a sampler for each in that shader's tree.
  std::vector<TContextShaderVariable> DoGetTextureShaderVariables(TContextShaderKind AKind, int32_t& AIndex);

  // The distinct shader pairs the family's materials draw with now (each linked into one program).
  static int32_t SharedShaderCount();

protected:
  void DoInitialize() override;
  void DoApply(TContext3D& AContext) override;

  // Node creation and text building: the variants replace these.
  virtual void DoCreateVertexShaderNode();
  virtual void DoCreateFragmentShaderNode();
  virtual void DoBuildVertexShader();
  virtual void DoBuildFragmentShader();
  void DoRebuildVertexShader();
  void DoRebuildFragmentShader();
  virtual void DoInitTexturePool();

  // Steps of the apply. Removing lets go of the shader pair; creating takes the pair of the current
  // texts (shared with every material whose texts are the same); registering makes the material's
  // block buffer at the size the program gives the block.
  virtual void DoRemoveShaders();
  virtual void DoCreateShaders();
  virtual void DoRegisterUniformBuffers(TShaderProgram* AProgram);
  // Binds the block buffer to binding point 0 and uploads the image into it.
  void DoPushUniformBuffer();
  virtual void DoUpdateTime();
  virtual void DoApplyMatrices(TContext3D& AContext);
  virtual void DoApplyTextures(TContext3D& AContext);
  virtual void DoApplyLights(TContext3D& AContext);
  virtual void DoApplyFog(TCustomContextOpenGL& AContext);
  // The render passes the source names: every input but the shadow maps binds its pass's output
  // under its key.
  virtual void DoApplyInputs(TContext3D& AContext);
  // Shadow map k (0 to 7) and its biased texture matrix from a shadow-map or variance pass, or from
  // a variance blur of a variance pass (with the variance pass's matrix). Light i of the block
  // reads map i; a light without a map of its own reads the first map there is.
  virtual void DoApplyShadowMaps(TContext3D& AContext);
  virtual void DoApplyReflection(TContext3D& AContext);
  virtual void DoApplyRefraction(TContext3D& AContext);
  // The environment cube map is bound with the inputs.
  virtual void DoApplyEnvironment(TContext3D&) {}

  bool DefinedInBoth(std::string_view AName) const;
  void AddToBoth(std::string_view AName);
  void RemoveFromBoth(std::string_view AName);
  void SetDefineInBoth(std::string_view AName, bool AValue);
  // Regenerates the texts once the builders exist (setters may run before).
  void Regenerate();

  // The block image, padded to the size GL gives the block (the CPU image proper is 2860 bytes,
  // std140 rounds the block to 2864; the buffer is made at the size the driver reports).
  struct alignas(16) TImage {
    TQuelmarShaderData Data;
    uint8_t Tail[4] = {0, 0, 0, 0};
  };

  TQuelmarDefaultMaterialSource* FSource;
  TImage FImage;
  TQuelmarSharedShaders* FShaders = nullptr;   // the pair in use; shared, counted
  std::unique_ptr<TBufferObject> FBlockBuffer; // this material's "ShaderData" buffer
  int32_t FBlockSize = 0;
  std::unique_ptr<TQuelmarDefaultMaterialRef> FRef;
  std::unique_ptr<TQuelmarGLSLVertexShader> FVSNode;
  TContextShaderSource FVSShaderSource;
  int32_t FVSVarIndex = 0;
  std::unique_ptr<TQuelmarGLSLFragmentShader> FFSNode;
  TContextShaderSource FFSShaderSource;
  int32_t FFSVarIndex = 0;
  bool FUpdateShaderProgram = false;
  bool FAllowTexture0 = false;
  bool FAllowNormalMapTexture = false;
  bool FAllowDisplacementMapTexture = false;
  bool FAllowDepthTexture = false;
  bool FAllowReflectionTexture = false;
  bool FAllowRefractionTexture = false;
  bool FAllowEnvironmentTexture = false;
  bool FAllowShadowMapTexture = false;
  TStopwatch FStopWatch;
  bool FMeasureTime = false;
  std::unique_ptr<TQuelmarTexturePool> FTextures;
  bool FShadows = false;
  TQuelmarShadowMethod FShadowMethod = TQuelmarShadowMethod::ShadowMapping;
  bool FReflections = false;
  bool FRefractions = false;
  bool FEnvironment = false;
};

// ------------------------------------------------------------------------------ material source

class TQuelmarDefaultMaterialSource : public TMaterialSource {
public:
  explicit TQuelmarDefaultMaterialSource(TComponent* AOwner);
  ~TQuelmarDefaultMaterialSource() override;

  // The source's material, made on first request.
  TQuelmarDefaultMaterial* DefaultMaterial() { return static_cast<TQuelmarDefaultMaterial*>(Material()); }

  // ---- the material's values ----------------------------------------------------------------
  TQuelmarShadingModel ShadingModel() { return DefaultMaterial()->ShadingModel(); }
  void SetShadingModel(TQuelmarShadingModel AValue) { DefaultMaterial()->SetShadingModel(AValue); }
  bool MeasureTime() { return DefaultMaterial()->MeasureTime(); }
  void SetMeasureTime(bool AValue) { DefaultMaterial()->SetMeasureTime(AValue); }
  TAlphaColorF DiffuseF() { return DefaultMaterial()->Diffuse(); }
  void SetDiffuseF(const TAlphaColorF& AValue) { DefaultMaterial()->SetDiffuse(AValue); }
  TAlphaColorF EmissiveF() { return DefaultMaterial()->Emissive(); }
  void SetEmissiveF(const TAlphaColorF& AValue) { DefaultMaterial()->SetEmissive(AValue); }
  TAlphaColorF AmbientF() { return DefaultMaterial()->Ambient(); }
  void SetAmbientF(const TAlphaColorF& AValue) { DefaultMaterial()->SetAmbient(AValue); }
  TAlphaColorF SpecularF() { return DefaultMaterial()->Specular(); }
  void SetSpecularF(const TAlphaColorF& AValue) { DefaultMaterial()->SetSpecular(AValue); }
  TAlphaColorF ClippingColorF() { return DefaultMaterial()->ClippingColor(); }
  void SetClippingColorF(const TAlphaColorF& AValue) { DefaultMaterial()->SetClippingColor(AValue); }
  TAlphaColor Color() { return DiffuseF().ToAlphaColor(); }
  void SetColor(TAlphaColor AValue) { SetDiffuseF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Diffuse() { return Color(); }
  void SetDiffuse(TAlphaColor AValue) { SetColor(AValue); }
  TAlphaColor Emissive() { return EmissiveF().ToAlphaColor(); }
  void SetEmissive(TAlphaColor AValue) { SetEmissiveF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Ambient() { return AmbientF().ToAlphaColor(); }
  void SetAmbient(TAlphaColor AValue) { SetAmbientF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Specular() { return SpecularF().ToAlphaColor(); }
  void SetSpecular(TAlphaColor AValue) { SetSpecularF(TAlphaColorF::Create(AValue)); }
  TAlphaColor ClippingColor() { return ClippingColorF().ToAlphaColor(); }
  void SetClippingColor(TAlphaColor AValue) { SetClippingColorF(TAlphaColorF::Create(AValue)); }
  float Shininess() { return DefaultMaterial()->Shininess(); }
  void SetShininess(float AValue) { DefaultMaterial()->SetShininess(AValue); }
  float NearLimit() { return DefaultMaterial()->NearLimit(); }
  void SetNearLimit(float AValue) { DefaultMaterial()->SetNearLimit(AValue); }
  float FarLimit() { return DefaultMaterial()->FarLimit(); }
  void SetFarLimit(float AValue) { DefaultMaterial()->SetFarLimit(AValue); }
  TVector3D Displacement() { return DefaultMaterial()->Displacement(); }
  void SetDisplacement(const TVector3D& AValue) { DefaultMaterial()->SetDisplacement(AValue); }
  float ReflectionPower() { return DefaultMaterial()->ReflectionPower(); }
  void SetReflectionPower(float AValue) { DefaultMaterial()->SetReflectionPower(AValue); }
  float RefractionPower() { return DefaultMaterial()->RefractionPower(); }
  void SetRefractionPower(float AValue) { DefaultMaterial()->SetRefractionPower(AValue); }

  // ---- define switches (those that need bitmaps update the default entries) ------------------
  bool UseLighting() { return DefaultMaterial()->UseLighting(); }
  void SetUseLighting(bool AValue) { DefaultMaterial()->SetUseLighting(AValue); }
  bool UseSpecular() { return DefaultMaterial()->UseSpecular(); }
  void SetUseSpecular(bool AValue) { DefaultMaterial()->SetUseSpecular(AValue); }
  bool UseTexturing() { return DefaultMaterial()->UseTexturing(); }
  void SetUseTexturing(bool AValue) { DefaultMaterial()->SetUseTexturing(AValue); }
  bool UseTexture0() { return DefaultMaterial()->UseTexture0(); }
  void SetUseTexture0(bool AValue);
  bool UseVertexColor() { return DefaultMaterial()->UseVertexColor(); }
  void SetUseVertexColor(bool AValue) { DefaultMaterial()->SetUseVertexColor(AValue); }
  bool UseColorClipping() { return DefaultMaterial()->UseColorClipping(); }
  void SetUseColorClipping(bool AValue) { DefaultMaterial()->SetUseColorClipping(AValue); }
  bool Shadows() { return DefaultMaterial()->Shadows(); }
  void SetShadows(bool AValue);
  TQuelmarShadowMethod ShadowMethod() { return DefaultMaterial()->ShadowMethod(); }
  void SetShadowMethod(TQuelmarShadowMethod AValue);
  bool Reflections() { return DefaultMaterial()->Reflections(); }
  void SetReflections(bool AValue);
  bool Refractions() { return DefaultMaterial()->Refractions(); }
  void SetRefractions(bool AValue);
  bool Environment() { return DefaultMaterial()->Environment(); }
  void SetEnvironment(bool AValue);

  // ---- user functions ------------------------------------------------------------------------
  // The body lines of the vertex builder's "VertexShader" function and of the fragment builder's
  // "SurfaceShader" function (nullptr when the builder has none). Setting them regenerates the texts.
  std::vector<std::string>* VertexShader();
  void SetVertexShader(const std::vector<std::string>& ALines);
  std::vector<std::string>* SurfaceShader();
  void SetSurfaceShader(const std::vector<std::string>& ALines);

  // ---- bitmaps ------------------------------------------------------------------------------
  TQuelmarBitmapPool* Bitmaps() const { return FBitmaps.get(); }
  // Replaces the pool's entries by copies of those of AValue.
  void SetBitmaps(const TQuelmarBitmapPool* AValue);
  // The bitmap of the entry "Texture0" ("NormalMapTexture", "DisplacementMapTexture"); nullptr
  // while designing when the entry is missing, else "<name> not activated in material".
  TQuelmarTextureBitmap* Texture();
  void SetTexture(const TBitmap* AValue);
  TQuelmarTextureBitmap* NormalMap();
  void SetNormalMap(const TBitmap* AValue);
  TQuelmarTextureBitmap* DisplacementMap();
  void SetDisplacementMap(const TBitmap* AValue);
  // The tiling of pool entry AIndex; an index outside the pool raises the list-index error.
  TPointF TextureTiling(int32_t AIndex) const;
  void SetTextureTiling(int32_t AIndex, const TPointF& AValue);

  // Adds (or finds) the entry of that name and sets it up. A full pool (16 entries) refuses a new
  // name; an existing one is found first, so resetting it works however full the pool is.
  TQuelmarBitmapPoolEntry* AddBitmap(const std::string& AName, TPixelFormatEx AComps, TPixelFormatEx AFormat,
                                     TQuelmarTextureDataType ADataType, bool AIsDynamic, bool AIgnoreInArray,
                                     bool AProtectFormatSettings, TContextShaderKind AShaderKind,
                                     TQuelmarTextureKind ATextureKind);
  void RemoveBitmap(std::string_view AName);
  TQuelmarBitmapPoolEntry* FindBitmapEntryByName(std::string_view AName) const;
  TQuelmarTextureBitmap* FindBitmapByName(std::string_view AName) const;
  void UpdateDefaultBitmaps() { DoUpdateDefaultBitmaps(); }

  // Mirrors the bitmap pool into the material's texture pool and regenerates the texts.
  void DoBitmapPoolChanged();

  // ---- render-pass inputs ---------------------------------------------------------------------
  // The passes whose outputs the material reads, by the sampler they fill: "DepthTexture",
  // "ReflectionTexture", "RefractionTexture", "EnvironmentTexture" and "ShadowMapTexture<i>". A
  // key maps to a pass or to nullptr; a pass that is freed leaves every key that named it nullptr.
  using TInputs = std::map<std::string, TQuelmarRenderPassController*, std::less<>>;
  const TInputs& Inputs() const { return FInputs; }
  TQuelmarRenderPassController* DepthPass() const { return Input("DepthTexture"); }
  void SetDepthPass(TQuelmarRenderPassController* AValue) { SetInput("DepthTexture", AValue); }
  TQuelmarRenderPassController* ReflectionPass() const { return Input("ReflectionTexture"); }
  void SetReflectionPass(TQuelmarRenderPassController* AValue) { SetInput("ReflectionTexture", AValue); }
  TQuelmarRenderPassController* RefractionPass() const { return Input("RefractionTexture"); }
  void SetRefractionPass(TQuelmarRenderPassController* AValue) { SetInput("RefractionTexture", AValue); }
  TQuelmarRenderPassController* EnvironmentPass() const { return Input("EnvironmentTexture"); }
  void SetEnvironmentPass(TQuelmarRenderPassController* AValue) { SetInput("EnvironmentTexture", AValue); }
  // "ShadowMapTexture<AIndex>"; the material reads indices 0 to 7, light i from map i.
  TQuelmarRenderPassController* ShadowMapPass(uint8_t AIndex) const;
  void SetShadowMapPass(uint8_t AIndex, TQuelmarRenderPassController* AValue);

  static constexpr int32_t MaxPoolTextures = 16;

  // Makes the material and the default bitmaps (virtual calls, hence after construction).
  void AfterConstruction() override;

  // The fields a deep copy takes over (platform/DuplicationFields.h).
  static const TDuplicationFields& DuplicationFields();

protected:
  void Loaded() override;
  std::unique_ptr<TMaterial> CreateMaterial() override;

  virtual void DoCreateBitmapPool();
  virtual void DoUpdateBitmapEntries();
  virtual void DoUpdateDefaultBitmaps();
  // A new GPU context holds none of the old textures: every one is made again.
  virtual void DoContextReset();
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TQuelmarRenderPassController* Input(std::string_view AKey) const;
  void SetInput(const std::string& AKey, TQuelmarRenderPassController* AValue);

  TQuelmarTextureBitmap* DefaultEntryBitmap(std::string_view AName);

  // The subscription to the context-reset message (0 while there is none).
  int32_t FContextResetOvrId = 0;
  std::unique_ptr<TQuelmarBitmapPool> FBitmaps;
  TInputs FInputs;
};
