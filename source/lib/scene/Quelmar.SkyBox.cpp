/*
 * Draws a textured cube around the scene from six square pictures. A changed face only raises a
 * flag; the next Render uploads the faces into the cube map bitmap of the material source, whose
 * change handler passes the texture on to the material. The material then sets matrices, eye
 * position, cube map and the context's fog for its two GLSL shaders each time it is applied. Face
 * sizes are checked twice: singly when a face is set, against each other when they are uploaded.
 */
#include "lib/scene/Quelmar.SkyBox.h"
#include "lib/scene/Quelmar.Utils.Duplication.h"

#include "lib/context/Quelmar.Context.GLES.h"
#include "platform/Bitmap.h"
#include "platform/ClassRegistry.h"
#include "platform/Exceptions.h"
#include "platform/Filer.h"
#include "platform/Messaging.h"
#include "platform/Shaders.h"
#include "platform/SysUtils.h"

namespace {

constexpr const char* SInvalidSkyBoxTextureSize =
    "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";

// Lines joined with CR LF after each; the last without one when ALastBreak is false.
std::string JoinLines(std::initializer_list<const char*> ALines, bool ALastBreak)
{
  std::string text;
  size_t i = 0;
  for (const char* line : ALines) {
    text += line;
    if (++i < ALines.size() || ALastBreak)
      text += "\r\n";
  }
  return text;
}

} // namespace

// The sign test comes first because the bit test alone would accept 0. 8192 & 8191 is 0 and
// passes, 6 & 5 is 4 and fails; a side of 1 passes as well.
bool IsPowerOfTwoSide(int32_t ASide)
{
  // An integer test: a single-precision log2 calls 8192 and 32768 fractional.
  return ASide > 0 && (ASide & (ASide - 1)) == 0;
}

// ------------------------------------------------------------------------ TQuelmarSkyBoxMaterial

const std::string& TQuelmarSkyBoxMaterial::VertexShaderText()
{
  // The cube map is looked up with the untransformed vertex position, so the picture turns with
  // the box and does not depend on its size. v_EyeVertPos is the position after _ModelMatrix
  // alone, which the pixel shader compares with _EyePos for the fog distance. The uniforms have a
  // leading underscore that their names in DoInitialize and DoApply lack; a renamed uniform has to
  // change in all three places.
  static const std::string text = JoinLines(
      {"#version 430", "", "in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;", "uniform mat4 _ModelMatrix;",
       "out vec3 v_TexCoord0;", "out vec4 v_Position;", "out vec4 v_EyeVertPos;", "void main(){",
       "  vec4 l_Position = vec4(a_Position, 1.0);", "  v_TexCoord0 = a_Position;",
       "  v_Position  = _ModelViewProjMatrix * l_Position;", "  v_EyeVertPos = _ModelMatrix * l_Position;",
       "  gl_Position = v_Position;", "}"},
      false);
  return text;
}

const std::string& TQuelmarSkyBoxMaterial::PixelShaderText()
{
  // computeFog returns the share of the picture that stays visible: 1.0 without the enabled bit,
  // so the mix below adds no fog colour. Linear fog from 10 to 50 at distance 30 gives (50 - 30) /
  // 40 = 0.5, an even mix. The linear bit wins over the exponential one, and an enabled mode with
  // neither falls to the squared form. The position output holds clip coordinates before the
  // perspective divide, with the fragment's depth in w.
  static const std::string text = JoinLines(
      {"#version 430", "",
       "#define QFS_FOG_ENABLED        1",
       "#define QFS_FOG_MODE_LINEAR    2",
       "#define QFS_FOG_MODE_EXP       4",
       "#define QFS_FOG_MODE_EXP2      8",
       "vec4 tex2D(sampler2D p_Texture, vec2 p_TexCoord){",
       "  return texture(p_Texture, p_TexCoord);",
       "}",
       "",
       "vec4 tex2DProj(sampler2D p_Texture, vec4 p_TexCoord){",
       "  return textureProj(p_Texture, p_TexCoord);",
       "}",
       "",
       "vec4 tex3d(sampler3D p_Texture, vec3 p_TexCoord){",
       "  return texture(p_Texture, p_TexCoord);",
       "}",
       "",
       "vec4 texCube(samplerCube p_Texture, vec3 p_TexCoord){",
       "  return texture(p_Texture, p_TexCoord);",
       "}",
       "",
       "uniform int   _FogMode;",
       "uniform float _FogDensity;",
       "uniform float _FogStart;",
       "uniform float _FogEnd;",
       "uniform vec4 _FogColor;",
       "uniform samplerCube _CubeMap;",
       "uniform vec4 _EyePos;",
       "float computeFog(vec3 p_VertPos, vec3 p_EyePos){",
       "  if ((_FogMode & QFS_FOG_ENABLED) == 0)",
       "    return 1.0;",
       "  float l_Dist = length(p_VertPos.xyz - p_EyePos.xyz);",
       "  float l_Fog;",
       "  if ((_FogMode & QFS_FOG_MODE_LINEAR) != 0)",
       "    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);",
       "  else if ((_FogMode & QFS_FOG_MODE_EXP) != 0)",
       "    l_Fog = exp(-(l_Dist * _FogDensity));",
       "  else",
       "    l_Fog = exp(-pow(l_Dist * _FogDensity, 2.0));",
       "  return clamp(l_Fog, 0.0, 1.0);",
       "}",
       "",
       "in vec3 v_TexCoord0;",
       "in vec4 v_Position;",
       "in vec4 v_EyeVertPos;",
       "layout (location = 0) out vec4 o_Albedo;",
       "layout (location = 1) out float o_Alpha;",
       "layout (location = 2) out vec4 o_Position;",
       "void main(){",
       "  o_Albedo = texCube(_CubeMap, v_TexCoord0);",
       "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(v_EyeVertPos.xyz, _EyePos.xyz));",
       "  o_Alpha = 0.0;",
       "  o_Position = vec4(v_Position.xyz, gl_FragCoord.z);",
       "}"},
      true);
  return text;
}

// Packs the fog state into the bits the pixel shader tests, with 1 as the enabled bit. A Mode of
// value 4 becomes 5 when enabled and stays 4 when not, which the shader draws without fog; a sky
// box that does not allow fog gets 0 whatever the context says.
int32_t TQuelmarSkyBoxMaterial::FogModeOf(bool AAllowFog, const TQuelmarFogSettings& AFog)
{
  if (!AAllowFog)
    return 0;
  return int32_t(AFog.Mode) | (AFog.Enabled ? 1 : 0);
}

void TQuelmarSkyBoxMaterial::SetCubeMap(TTexture* AValue)
{
  if (FCubeMap != AValue)
    FCubeMap = AValue;
  // Called for an unchanged pointer too, since the pixels behind the same texture may be new.
  DoChange();
}

void TQuelmarSkyBoxMaterial::DoInitialize()
{
  using K = TContextShaderVariableKind;
  // The names declared for both shaders are the ones DoApply sets; a variable added here needs its
  // value there and its uniform in the shader text.
  const TContextShaderSource vertex(TContextShaderArch::GLSL, VertexShaderText(),
                                    {{"ModelViewProjMatrix", K::Matrix, 0, 4}, {"ModelMatrix", K::Matrix, 0, 4}});
  const TContextShaderSource pixel(TContextShaderArch::GLSL, PixelShaderText(),
                                   {{"CubeMap", K::Texture, 0, 0},
                                    {"EyePos", K::Vector, 1, 1},
                                    {"FogMode", K::Integer, 2, 0},
                                    {"FogDensity", K::Float, 3, 0},
                                    {"FogStart", K::Float, 4, 0},
                                    {"FogEnd", K::Float, 5, 0},
                                    {"FogColor", K::Vector, 6, 1}});
  FVertexShader =
      TShaderManager::RegisterShaderFromData("SkyBox.fvs", TContextShaderKind::VertexShader, "", {&vertex, 1});
  FPixelShader = TShaderManager::RegisterShaderFromData("SkyBox.fps", TContextShaderKind::PixelShader, "", {&pixel, 1});
}

void TQuelmarSkyBoxMaterial::DoApply(TContext3D& AContext)
{
  TCustomMaterial::DoApply(AContext);
  // The shaders exist as GLSL only, so with another kind of context no variable is set.
  auto* gl = dynamic_cast<TCustomContextOpenGL*>(&AContext);
  if (gl == nullptr)
    return;
  gl->SetShaderVariable("ModelViewProjMatrix", gl->CurrentModelViewProjectionMatrix(), true);
  gl->SetShaderVariable("ModelMatrix", gl->CurrentMatrix(), true);
  gl->SetShaderVariable("CubeMap", FCubeMap);
  gl->SetShaderVariable("EyePos", TVector3D(gl->CurrentCameraMatrix().EyePosition(), 1.0f));
  // Fog is read from the context at each apply, so a change of its settings needs no notice to the
  // material.
  const TQuelmarFogSettings& fog = gl->Fog;
  const int32_t mode = FogModeOf(FAllowFog, fog);
  // _FogMode is an int uniform and goes through the integer setter; the float uniforms below
  // travel as the first component of a vector.
  gl->SetShaderVariableInt("FogMode", {&mode, 1});
  gl->SetShaderVariable("FogDensity", TVector3D(fog.Density, 0, 0, 0));
  gl->SetShaderVariable("FogStart", TVector3D(fog.FogStart, 0, 0, 0));
  gl->SetShaderVariable("FogEnd", TVector3D(fog.FogEnd, 0, 0, 0));
  const TAlphaColorF c = TAlphaColorF::Create(fog.Color.ToAlphaColor());
  gl->SetShaderVariable("FogColor", TVector3D(c.R, c.G, c.B, c.A));
}

// ------------------------------------------------------------------ TQuelmarSkyBoxMaterialSource

TQuelmarSkyBoxMaterialSource::TQuelmarSkyBoxMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner)
{
  FCubeMap = std::make_unique<TQuelmarTextureBitmap>();
  FCubeMap->BeginSetup();
  FCubeMap->SetKind(TQuelmarTextureKind::CubeMap);
  FCubeMap->EndSetup();
  // Attached after the setup, so that switching the bitmap to a cube map does not already call
  // CubeMapChanged from the constructor.
  FCubeMap->OnChange = [this](TBitmap&) { CubeMapChanged(); };
  // After a context reset the material is given the bitmap's texture again. The handler captures
  // this, so the subscription has to end with the object; the destructor uses the id kept here.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject*, const TMessageBase&) { CubeMapChanged(); });
}

TQuelmarSkyBoxMaterialSource::~TQuelmarSkyBoxMaterialSource()
{
  // Both ways into CubeMapChanged are cut before the bitmap goes: first the reset message, then
  // the change event, which could otherwise fire while the bitmap is being freed.
  TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
  if (FCubeMap)
    FCubeMap->OnChange = nullptr;
  FCubeMap.reset();
}

std::unique_ptr<TMaterial> TQuelmarSkyBoxMaterialSource::CreateMaterial()
{
  return std::make_unique<TQuelmarSkyBoxMaterial>(this);
}

TQuelmarSkyBoxMaterial* TQuelmarSkyBoxMaterialSource::SkyBoxMaterial()
{
  // The unchecked cast rests on CreateMaterial above; an override that makes another material type
  // would break it.
  return static_cast<TQuelmarSkyBoxMaterial*>(Material());
}

const TMetaClass& TQuelmarSkyBoxMaterialSource::StaticClass()
{
  static const TMetaClass meta("Quelmar.SkyBox.TQuelmarSkyBoxMaterialSource", &TMaterialSource::StaticClass(),
                               TClassOf<TQuelmarSkyBoxMaterialSource>());
  return meta;
}

const TDuplicationFields& TQuelmarSkyBoxMaterialSource::DuplicationFields()
{
  static const TDuplicationFields fields{{
      QV_DUP_VALUE(TQuelmarSkyBoxMaterialSource, "FCubeMap", C.SetCubeMap(S.FCubeMap.get())),
      QV_DUP_VALUE(TQuelmarSkyBoxMaterialSource, "AllowFog", C.SetAllowFog(S.AllowFog())),
  }};
  return fields;
}

void TQuelmarSkyBoxMaterialSource::SetCubeMap(const TBitmap* ABitmap)
{
  FCubeMap->Assign(ABitmap);
}

bool TQuelmarSkyBoxMaterialSource::AllowFog()
{
  return SkyBoxMaterial()->AllowFog();
}

void TQuelmarSkyBoxMaterialSource::SetAllowFog(bool AValue)
{
  SkyBoxMaterial()->SetAllowFog(AValue);
}

void TQuelmarSkyBoxMaterialSource::CubeMapChanged()
{
  // While the bitmap has no size the material keeps the texture it has.
  if (FCubeMap && FCubeMap->Width() > 0 && FCubeMap->Height() > 0)
    SkyBoxMaterial()->SetCubeMap(FCubeMap->QuelmarTexture());
}

// -------------------------------------------------------------------------------- TQuelmarSkyBox

TQuelmarSkyBox::TQuelmarSkyBox(TComponent* AOwner) : TQuelmarCube(AOwner)
{
  SetHitTest(false);
  SetOpaque(true);
  // The camera normally sits inside the box and sees the inner sides of its faces. The negative Y
  // scale below also reverses their winding, so drawing one side only would depend on both.
  SetTwoSide(true);
  SetWidth(100);
  SetHeight(100);
  SetDepth(100);
  // Turns the box upside down without touching the lookup: a vertex with positive Y still reads
  // the +Y face of the cube map but is drawn on the negative Y side.
  Scale().SetPoint({1, -1, 1});
  SetFrustumCullingCheck(false);
  CreateTextures();
  FMaterial = TComponent::Create<TQuelmarSkyBoxMaterialSource>(this);
  SetMaterialSource(FMaterial);
}

TQuelmarSkyBox::~TQuelmarSkyBox()
{
  // The faces go first, with their handlers removed. The material is then detached from the mesh
  // before it is freed, so the mesh never points at a freed source.
  FreeTextures();
  SetMaterialSource(nullptr);
  if (FMaterial != nullptr)
    FMaterial->Free();
  FMaterial = nullptr;
}

const TMetaClass& TQuelmarSkyBox::StaticClass()
{
  static const TMetaClass meta("Quelmar.SkyBox.TQuelmarSkyBox", &TQuelmarCube::StaticClass(),
                               TClassOf<TQuelmarSkyBox>());
  return meta;
}

void TQuelmarSkyBox::CreateTextures()
{
  // Fills only the slots that are empty, so calling it again keeps pictures already set. The
  // handler merely raises the flag: six changed faces cost one upload pass in the next Render.
  for (auto& face : FTextures)
    if (!face) {
      face = std::make_unique<TQuelmarTextureBitmap>();
      face->OnChange = [this](TBitmap&) { FDoUpdateCubeMap = true; };
    }
}

void TQuelmarSkyBox::FreeTextures()
{
  for (auto& face : FTextures)
    if (face) {
      face->OnChange = nullptr;
      face.reset();
    }
}

void TQuelmarSkyBox::SetTexture(TQuelmarCubeMapFace AIndex, const TBitmap* AValue)
{
  // The picture is checked before the face is touched, so a refused one leaves the old face in
  // place. None and empty pictures are refused too. Sizes of different faces are not compared
  // here, which lets a set be replaced one face at a time by pictures of another size.
  if (AValue == nullptr || AValue->Width() != AValue->Height() || !IsPowerOfTwoSide(AValue->Width()))
    throw Exception(SInvalidSkyBoxTextureSize);
  FTextures[static_cast<size_t>(AIndex)]->Assign(AValue);
  FDoUpdateCubeMap = true;
}

void TQuelmarSkyBox::LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt)
{
  static constexpr std::pair<const char*, TQuelmarCubeMapFace> Order[] = {
      {"negz", TQuelmarCubeMapFace::NegativeZ}, {"posz", TQuelmarCubeMapFace::PositiveZ},
      {"posy", TQuelmarCubeMapFace::PositiveY}, {"negy", TQuelmarCubeMapFace::NegativeY},
      {"negx", TQuelmarCubeMapFace::NegativeX}, {"posx", TQuelmarCubeMapFace::PositiveX}};
  TBitmap picture;
  for (const auto& [word, face] : Order) {
    // The parts are joined as they are: "sky/" and ".png" give "sky/negz.png", so the path needs
    // its separator and the extension its dot. An exception partway leaves the faces loaded before
    // it replaced.
    picture.LoadFromFile(APath + word + AFileExt);
    SetTexture(face, &picture);
  }
}

bool TQuelmarSkyBox::AllowFog() const
{
  return FMaterial != nullptr && FMaterial->AllowFog();
}

void TQuelmarSkyBox::SetAllowFog(bool AValue)
{
  if (FMaterial != nullptr)
    FMaterial->SetAllowFog(AValue);
}

void TQuelmarSkyBox::SetSize(const TPoint3D& AValue)
{
  SetWidth(AValue.X);
  SetHeight(AValue.Y);
  SetDepth(AValue.Z);
}

void TQuelmarSkyBox::UpdateCubeMap()
{
  if (!FDoUpdateCubeMap || FMaterial == nullptr)
    return;
  // Lowered before the checks, so faces of unequal size raise once and not again in every frame;
  // the next change of a face starts a new attempt.
  FDoUpdateCubeMap = false;
  int32_t width = 0, height = 0;
  for (size_t i = 0; i < FTextures.size(); ++i) {
    TQuelmarTextureBitmap* face = FTextures[i].get();
    // Each face is compared with the last one that had a picture. With 512, empty, 256 the second
    // is skipped and the third raises with "width 512 <> 256"; the first has been uploaded by
    // then.
    if (width > 0 && face->Width() != 0 && (face->Width() != width || face->Height() != height))
      throw Exception(Format("All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)",
                             width, face->Width(), height, face->Height()));
    // An empty face has nothing to upload and sets no size.
    if (face->Width() > 0) {
      // The slot number is the face number, so the order of FTextures has to stay that of
      // TQuelmarCubeMapFace.
      FMaterial->CubeMap()->UpdateCubeMapFace(static_cast<TQuelmarCubeMapFace>(i), face);
      width = face->Width();
      height = face->Height();
    }
  }
}

void TQuelmarSkyBox::Render()
{
  // Uploading before the inherited drawing lets changed faces show in this same frame.
  UpdateCubeMap();
  TQuelmarCube::Render();
}

// Stores the fog switch in every case and a face only when it has a picture. The names are the
// keys of stored forms, so renaming one loses the data saved under it.
void TQuelmarSkyBox::DefineProperties(TFiler& AFiler)
{
  TQuelmarCube::DefineProperties(AFiler);
  AFiler.DefineProperty(
      "AllowFog", [this](TReader& AReader) { SetAllowFog(AReader.ReadBoolean()); },
      [this](TWriter& AWriter) { AWriter.WriteBoolean(AllowFog()); }, true);
  // In face order: +X, -X, +Y, -Y, +Z, -Z.
  static constexpr const char* SideNames[CubeMapFaceCount] = {"RightSide", "LeftSide", "TopSide",
                                                              "BottomSide", "BackSide", "FrontSide"};
  for (size_t i = 0; i < FTextures.size(); ++i) {
    const auto face = static_cast<TQuelmarCubeMapFace>(i);
    // The reader and writer keep this reference, so the face bitmaps must not be replaced while
    // the filer works through the properties.
    TQuelmarTextureBitmap& bitmap = *FTextures[i];
    AFiler.DefineProperty(
        SideNames[i],
        [this, face, &bitmap](TReader& AReader) {
          // Read whole before the face takes it: a damaged picture leaves the face as it was.
          TBitmap picture;
          AReader.ReadBitmap(picture);
          // An empty picture clears the face directly, because SetTexture would raise for it. Any
          // other goes through SetTexture and its size check, so a stored picture of the wrong
          // size raises as well.
          if (picture.IsEmpty())
            bitmap.Assign(nullptr);
          else
            SetTexture(face, &picture);
        },
        [&bitmap](TWriter& AWriter) { AWriter.WriteBitmap(bitmap); }, !bitmap.IsEmpty());
  }
}

// Empty faces are left out of the copying, as SetTexture raises for them. Each face taken over
// raises the copy's own flag, so the copy uploads its pictures in its first Render.
const TDuplicationFields& TQuelmarSkyBox::DuplicationFields()
{
  // The material source and the faces are the copy's own (its constructor made them): the faces
  // are copied into them, and the source's material component stands for the copy's.
  static const TDuplicationFields fields{{
      QV_DUP_OBJECT(TQuelmarSkyBox, Reference, "FMaterial", S.FMaterial,
                    C.FMaterial = dynamic_cast<TQuelmarSkyBoxMaterialSource*>(V)),
      QV_DUP_VALUE(TQuelmarSkyBox, "FTextures",
                   for (size_t i = 0; i < S.FTextures.size(); ++i)
                     if (S.FTextures[i] && !S.FTextures[i]->IsEmpty())
                       C.SetTexture(static_cast<TQuelmarCubeMapFace>(i), S.FTextures[i].get())),
      QV_DUP_VALUE(TQuelmarSkyBox, "AllowFog", C.SetAllowFog(S.AllowFog())),
  }};
  return fields;
}

void RegisterQuelmarSkyBoxClass()
{
  RegisterClass(TQuelmarSkyBox::StaticClass());
}

void UnregisterQuelmarSkyBoxClass()
{
  UnRegisterClass(TQuelmarSkyBox::StaticClass());
}
