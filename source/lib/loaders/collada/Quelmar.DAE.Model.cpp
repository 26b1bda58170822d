#include "lib/loaders/collada/Quelmar.DAE.Model.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "lib/loaders/Quelmar.Loader.h"
#include "platform/SysUtils.h"

namespace {

// A finite number in the invariant form; false for any other text.
bool TryNumber(std::string_view AText, float& AValue)
{
  double value;
  if (!TryStrToFloat(TrimView(AText), value, TFormatSettings::Invariant()) || !std::isfinite(value))
    return false;
  AValue = static_cast<float>(value);
  return true;
}

// The number of an element's text, when it is one; the field keeps its value otherwise.
void ReadNumber(TDAEElement AElement, float& AField)
{
  float value;
  if (TryNumber(AElement.Text(), value))
    AField = value;
}

// A number that must be one: anything else fails the import.
float RequiredNumber(std::string_view AText)
{
  float value;
  if (!TryNumber(AText, value))
    throw EConvertError(Format("'%s' is not a valid floating point value", DAEQuote(AText)));
  return value;
}

// The red, green and blue of a colour text of at least three numbers, alpha 1; none otherwise.
bool TryColor(std::string_view AText, TAlphaColorF& AColor)
{
  float rgb[3];
  size_t at = 0;
  for (float& component : rgb) {
    while (at < AText.size() && static_cast<unsigned char>(AText[at]) <= ' ')
      ++at;
    const size_t start = at;
    while (at < AText.size() && static_cast<unsigned char>(AText[at]) > ' ')
      ++at;
    if (!TryNumber(AText.substr(start, at - start), component))
      return false;
  }
  AColor = {rgb[0], rgb[1], rgb[2], 1.0f};
  return true;
}

double Radians(double ADegrees)
{
  return ADegrees * std::numbers::pi / 180.0;
}

double Degrees(double ARadians)
{
  return ARadians * 180.0 / std::numbers::pi;
}

} // namespace

std::string DAECanonicalPath(const std::string& APath)
{
  // By the text alone: a model read from a package names no file of the disk, so its opening must
  // look at none (the working folder may hold anything of that name), and the documents a model
  // on the disk instances are found below its folder by names already freed of "..".
  return std::filesystem::path(APath).lexically_normal().string();
}

// ---- TDAETexture --------------------------------------------------------------------------------

TDAETexture::TDAETexture(std::string AId, std::string AName, TQuelmarTextureAsset* AAsset,
                         TTextureAssetOwner AOwned)
    : FId(std::move(AId)), FName(std::move(AName)), FAsset(AOwned ? AOwned.get() : AAsset), FOwned(std::move(AOwned)),
      FIsAssetOwner(FOwned != nullptr)
{
}

TDAETexture::~TDAETexture() = default;

TTextureAssetOwner TDAETexture::TakeOwnedAsset()
{
  return std::move(FOwned);
}

// ---- TDAEModel ----------------------------------------------------------------------------------

TDAEModel::TDAEModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TDAEModel::~TDAEModel()
{
  // The meshes, joints and materials the nodes refer to belong to the definition, which outlives
  // these members; the documents read for instance_node go first.
  FModels.clear();
}

void TDAEModel::LoadFromStream(TStream& AStream, const std::string& APath, const TQuelmarLoadOptions& AOpts)
{
  const std::unique_ptr<TDAEDocument> document = LoadCOLLADAFromStream(AStream, APath);
  LoadFromDocument(*document, APath, AOpts);
}

void TDAEModel::LoadFromFile(const std::string& AFileName, const TQuelmarLoadOptions& AOpts)
{
  const std::unique_ptr<TDAEDocument> document = LoadCOLLADA(AFileName);
  LoadFromDocument(*document, AFileName, AOpts);
}

void TDAEModel::LoadFromDocument(const TDAEDocument& ADocument, const std::string& APath,
                                 const TQuelmarLoadOptions& AOpts)
{
  Filename = APath;
  if (!APath.empty())
    FFileChain.push_back(DAECanonicalPath(APath));
  const TDAEElement root = ADocument.Root();
  ReadAsset(root.Child("asset"));
  MetaData()->SetTagAsString(DAEMetaUpAxis, FUpAxis == TDAEUpAxisType::X   ? "X"
                                            : FUpAxis == TDAEUpAxisType::Z ? "Z"
                                                                           : "Y");
  MetaData()->SetTagAsFloat(DAEMetaUnitMeter, FUnitMeter);
  if (AOpts.ImportLights)
    if (const TDAEElement lights = root.Child("library_lights"))
      ReadLightLibrary(lights);
  if (AOpts.ImportCameras)
    if (const TDAEElement cameras = root.Child("library_cameras"))
      ReadCameraLibrary(cameras);
  // The pictures of a document read for its nodes alone are no part of the import that reads it:
  // its materials are never shown nor stored, so its images are neither looked for nor imported
  // (and none of them can be decoded past the import's bound).
  if (!FNodesOnly)
    if (const TDAEElement images = root.Child("library_images"))
      ReadImageLibrary(images);
  if (const TDAEElement effects = root.Child("library_effects"))
    ReadEffectLibrary(effects);
  if (const TDAEElement materials = root.Child("library_materials"))
    ReadMaterialLibrary(materials);
  if (const TDAEElement geometries = root.Child("library_geometries"))
    ReadGeometryLibrary(geometries, root.Child("library_controllers"));
  if (const TDAEElement nodes = root.Child("library_nodes"))
    ReadNodeLibrary(nodes);
  if (const TDAEElement scenes = root.Child("library_visual_scenes"))
    ReadVisualSceneLibrary(scenes, root.Child("scene").Child("instance_visual_scene").Attr("url"));
  ReadControllers(root.Child("library_controllers"));
  FinishScene();
  CompleteMeshes();
  // A primitive's COLOR input multiplies its material's colour.
  TQuelmarLoader::ShowVertexColours(*this);
  if (AOpts.ImportAnimations)
    if (const TDAEElement library = root.Child("library_animations")) {
      // The file's animation is named after the file.
      auto animation = std::make_unique<TAnimationDef>(this);
      animation->Id = ExtractFileName(APath);
      if (animation->Id.empty())
        animation->Id = Format("Animation%d", int64_t(Animations() ? Animations()->size() : 0) + 1);
      ReadAnimationLibrary(library, *animation);
      if (!animation->Stages().empty()) {
        animation->PrepareAnimationData();
        CurrentAnimation = AddAnimation(std::move(animation));
      }
    }
}

// ---- asset --------------------------------------------------------------------------------------

TMatrix3D TDAEModel::UpTurn() const
{
  switch (FUpAxis) {
  case TDAEUpAxisType::Z:
    return TMatrix3D::Create(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  case TDAEUpAxisType::X:
    return TMatrix3D::Create(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  case TDAEUpAxisType::Y:
    break;
  }
  return TMatrix3D::Identity();
}

void TDAEModel::ReadAsset(TDAEElement AAsset)
{
  if (const TDAEElement contributor = AAsset.Child("contributor")) {
    const std::string_view tool = contributor.Child("authoring_tool").Text();
    FExporter = tool.find("Maya") != std::string_view::npos  ? TDAEExporter::Maya
                : tool.find("Max") != std::string_view::npos ? TDAEExporter::ThreeDStudioMax
                                                             : TDAEExporter::Unknown;
  }
  const std::string_view up = AAsset.Child("up_axis").Text();
  FUpAxis = up == "Z_UP" ? TDAEUpAxisType::Z : up == "X_UP" ? TDAEUpAxisType::X : TDAEUpAxisType::Y;
  const TDAEElement unit = AAsset.Child("unit");
  float meter = 1.0f;
  FUnitMeter = TryNumber(unit.Attr("meter"), meter) && meter > 0 ? meter : 1.0;
  FUnitName = unit.HasAttr("name") ? std::string(unit.Attr("name")) : std::string("meter");
}

// ---- lights -------------------------------------------------------------------------------------

void TDAEModel::ReadLightLibrary(TDAEElement ALibrary)
{
  for (TDAEElement light : ALibrary.Children("light"))
    AddLight(ReadLight(light));
}

std::unique_ptr<TLightDef> TDAEModel::ReadLight(TDAEElement ALight)
{
  auto light = std::make_unique<TLightDef>(nullptr);
  light->Id = ALight.Attr("id");
  const TDAEElement common = ALight.Child("technique_common");
  const TDAEElement directional = common.Child("directional");
  const TDAEElement spot = common.Child("spot");
  TDAEElement kind;
  if (directional.HasElements()) {
    light->LightType = TLightType::Directional;
    kind = directional;
  } else if (spot.HasElements()) {
    light->LightType = TLightType::Spot;
    kind = spot;
  } else {
    // Ambient light has no place in the scene's lights: a point light without colour stands for it.
    light->LightType = TLightType::Point;
    kind = common.Child("point");
  }
  if (light->LightType != TLightType::Directional) {
    ReadNumber(kind.Child("constant_attenuation"), light->ConstantAttenuation);
    ReadNumber(kind.Child("linear_attenuation"), light->LinearAttenuation);
    ReadNumber(kind.Child("quadratic_attenuation"), light->QuadraticAttenuation);
  }
  TAlphaColorF color{0, 0, 0, 1};
  TryColor(kind.Child("color").Text(), color);
  // The scene's cut-off is the angle between the cone's axis and its edge: half the cone.
  const bool isSpot = light->LightType == TLightType::Spot;
  float value;
  if (isSpot && TryNumber(spot.Child("falloff_angle").Text(), value))
    light->SpotCutOff = value / 2;
  if (isSpot)
    ReadNumber(spot.Child("falloff_exponent"), light->SpotExponent);
  // One tool's own technique repeats what it knows of the light, its colour without the energy
  // folded in among it.
  if (const TDAEElement technique = ALight.Child("extra").Child("technique")) {
    for (TDAEElement setting : technique.Elements()) {
      const std::string_view name = setting.Name();
      if (name == "red")
        color.R = RequiredNumber(setting.Text());
      else if (name == "green")
        color.G = RequiredNumber(setting.Text());
      else if (name == "blue")
        color.B = RequiredNumber(setting.Text());
      else if (name == "energy")
        light->Intensity = RequiredNumber(setting.Text());
      else if (name == "spotsize") {
        value = RequiredNumber(setting.Text());
        if (isSpot)
          light->SpotCutOff = value / 2;
      } else if (name == "spotblend") {
        value = RequiredNumber(setting.Text());
        if (isSpot)
          light->SpotExponent = value;
      }
    }
  }
  light->Diffuse = color;
  return light;
}

// ---- cameras ------------------------------------------------------------------------------------

void TDAEModel::ReadCameraLibrary(TDAEElement ALibrary)
{
  for (TDAEElement camera : ALibrary.Children("camera"))
    AddCamera(ReadCamera(camera));
}

std::unique_ptr<TCameraDef> TDAEModel::ReadCamera(TDAEElement ACamera)
{
  auto camera = std::make_unique<TCameraDef>(nullptr);
  camera->Id = ACamera.Attr("id");
  const TDAEElement common = ACamera.Child("optics").Child("technique_common");
  TDAEElement projection = common.Child("perspective");
  if (projection.HasElements()) {
    camera->CameraType = TCameraType::PerspectiveCamera;
    float xfov = 0, yfov = 0, aspect = 0;
    const bool hasX = TryNumber(projection.Child("xfov").Text(), xfov);
    const bool hasY = TryNumber(projection.Child("yfov").Text(), yfov);
    const bool hasAspect = TryNumber(projection.Child("aspect_ratio").Text(), aspect) && aspect > 0;
    if (hasAspect)
      camera->AspectRatio = aspect;
    // The file's horizontal angle becomes the vertical one the scene's cameras take, through the
    // picture's proportions when the file gives them.
    if (hasY)
      camera->FOV = yfov;
    else if (hasX && hasAspect)
      camera->FOV = static_cast<float>(Degrees(2 * std::atan(std::tan(Radians(xfov) / 2) / aspect)));
    else if (hasX)
      camera->FOV = xfov;
    if (hasX && hasY && !hasAspect) {
      const double ratio = std::tan(Radians(xfov) / 2) / std::tan(Radians(yfov) / 2);
      if (std::isfinite(ratio) && ratio > 0)
        camera->AspectRatio = static_cast<float>(ratio);
    }
  } else if ((projection = common.Child("orthographic")).HasElements()) {
    camera->CameraType = TCameraType::OrthographicCamera;
    ReadNumber(projection.Child("xmag"), camera->FOV);
    ReadNumber(projection.Child("aspect_ratio"), camera->AspectRatio);
  } else {
    throw Exception("unsupported camera type");
  }
  ReadNumber(projection.Child("znear"), camera->NearPlane);
  ReadNumber(projection.Child("zfar"), camera->FarPlane);
  return camera;
}
