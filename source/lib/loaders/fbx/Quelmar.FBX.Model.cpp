#include "lib/loaders/fbx/Quelmar.FBX.Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.ModelFiles.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "lib/utils/Quelmar.Utils.Polygons.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Prefetch.h"
#include "platform/SysUtils.h"

TFBXModel::TFBXModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TFBXModel::~TFBXModel() = default;

namespace {

// The text every binary FBX file begins with (then two blanks, a zero byte, 0x1A, 0x00 and the
// version).
constexpr std::string_view FBXBinaryMagic = "Kaydara FBX Binary";

bool IsSupportedFBXVersion(uint32_t AVersion)
{
  return AVersion >= 7100 && AVersion <= 7700 && AVersion % 100 == 0;
}

// A text FBX file: after an optional byte order mark and blanks, a comment line naming FBX
// ("; FBX 7.4.0 project file") or the header section itself.
bool IsTextFBX(std::span<const uint8_t> AData)
{
  std::string_view text(reinterpret_cast<const char*>(AData.data()), std::min<size_t>(AData.size(), 1024));
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  const size_t at = text.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos)
    return false;
  text.remove_prefix(at);
  if (text.starts_with("FBXHeaderExtension:"))
    return true;
  if (!text.starts_with(";"))
    return false;
  return text.substr(0, text.find('\n')).find("FBX") != std::string_view::npos;
}

// The file as a message names it: its name in quotes, or "the file" for a stream without one.
std::string FileLabel(const std::string& AName)
{
  return AName.empty() ? std::string("the file") : "\"" + FBXMessageText(AName) + "\"";
}

// Why a file whose header the reader cannot take is refused, when it is no binary FBX file at all;
// nothing (the version message then applies) when it begins as one.
void RefuseOtherFiles(std::span<const uint8_t> AData, const std::string& AName)
{
  const size_t compared = std::min(AData.size(), FBXBinaryMagic.size());
  if (AData.size() > 0 && std::memcmp(AData.data(), FBXBinaryMagic.data(), compared) == 0)
    return;
  if (IsTextFBX(AData))
    throw Exception(Format("%s is a text (ASCII) FBX file, which is not read: only binary FBX files are",
                           FileLabel(AName)));
  if (AData.empty())
    throw Exception(Format("%s is not an FBX file: it is empty", FileLabel(AName)));
  throw Exception(Format("%s is not an FBX file", FileLabel(AName)));
}

} // namespace

void TFBXModel::ReadStructure(TStream& AStream, TFBXCache& ACache, bool ASeparated, TFBXNode*& AConnections,
                              TFBXNode*& AObjects)
{
  AConnections = nullptr;
  AObjects = nullptr;
  const std::string name = ExtractFileName(ASeparated ? ACache.SeparatedAnimationFile : Filename);
  // The whole stream in one read: end offsets are positions in it, so its bytes before the header
  // are kept as well.
  const int64_t start = AStream.Position();
  const int64_t size = AStream.Size();
  if (start < 0 || size < start)
    throw Exception(Format("truncated or damaged FBX file: header at offset %d needs %d bytes, 0 left",
                           std::max<int64_t>(start, 0), int64_t(TFBXHeader::Size)));
  auto image = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  AStream.SetPosition(0);
  AStream.ReadBuffer(image.get(), size);
  const std::span<const uint8_t> data(image.get() + start, static_cast<size_t>(size - start));
  if (data.size() < TFBXHeader::Size) {
    RefuseOtherFiles(data, name);
    throw Exception(Format("truncated or damaged FBX file: header at offset %d needs %d bytes, %d left", start,
                           int64_t(TFBXHeader::Size), int64_t(data.size())));
  }

  const TFBXHeader header = TFBXHeader::Decode(data.data());
  if (!ASeparated) {
    ACache.Header = header;
    Log::d(Format("\"%s\", Version: %d", MakeValidUtf8(header.MagicText()), header.Version));
    if (!IsSupportedFBXVersion(header.Version)) {
      RefuseOtherFiles(data, name);
      throw Exception(Format("version %d of FBX format not supported (only v7.1 - v7.7)", header.Version));
    }
    if (header.Version >= 7500)
      Log::d(Format("FBX format v7.%d detected - Entering experimental mode", header.Version / 100 - 70));
  } else if (header.Version != ACache.Header.Version) {
    RefuseOtherFiles(data, name);
    throw Exception("failed to load separated file - versions are not equal");
  }

  TFBXInflation& inflation = ACache.AddInflation(name, static_cast<uint64_t>(size));
  TFBXNodeReader reader(ACache, ACache.AddImage(std::move(image), static_cast<size_t>(size)), header.Version,
                        inflation);
  reader.SetPosition(static_cast<size_t>(start) + TFBXHeader::Size);
  TFBXNode* first = reader.ReadTopNode();
  if (first != nullptr) {
    ACache.AddNode(first);
    if (ASeparated) {
      int64_t id = 1;
      while (ACache.IsRegistered(id))
        ++id;
      ACache.RegisterNode(id, first);
    } else {
      ACache.SetRoot(first);
      ACache.RegisterNode(0, first);
    }
    // Up to the null record that closes the list: a file that ends before it was cut short.
    while (TFBXNode* node = reader.ReadTopNode())
      ACache.AddNode(node);
  }
  AConnections = ACache.FindLastNode("Connections");
  AObjects = ACache.FindLastNode("Objects");
}

void TFBXModel::LoadConnections(TFBXNode* AConnections, TFBXCache& ACache, bool AReplace)
{
  if (AConnections == nullptr)
    return;
  ACache.Connections().Reserve(AConnections->Nodes().size());
  for (TFBXNode* record : AConnections->Nodes()) {
    if (record->PropertyCount() < 3)
      continue;
    const std::span<TFBXProperty> properties = record->Properties();
    if (properties[0].TypeCode() != 'S')
      throw Exception("invalid datatype for connection-property \"kind\"");
    const std::string_view kindText = properties[0].Text();
    TFBXConnectionKind kind;
    if (kindText == "OO")
      kind = TFBXConnectionKind::fbxOO;
    else if (kindText == "OP")
      kind = TFBXConnectionKind::fbxOP;
    else if (kindText == "PP")
      kind = TFBXConnectionKind::fbxPP;
    else
      throw Exception(Format("unknown connection type: %s", FBXMessageText(kindText)));
    if (properties[1].TypeCode() != 'L')
      throw Exception("invalid datatype for connection-property \"node.1\"");
    if (properties[2].TypeCode() != 'L')
      throw Exception("invalid datatype for connection-property \"node.2\"");
    std::string name;
    if (kind != TFBXConnectionKind::fbxOO) {
      const TFBXProperty* property = record->Property(3);
      if (property == nullptr)
        throw EArgumentOutOfRangeException("Argument out of range");
      if (property->TypeCode() != 'S')
        throw Exception("invalid datatype for connection-property \"propertyname\"");
      name = property->AsString();
    }
    TFBXNode* node1 = ACache.NodeByHash(properties[1].AsInt64());
    TFBXNode* node2 = ACache.NodeByHash(properties[2].AsInt64());
    if (node1 == nullptr || node2 == nullptr)
      continue;
    // A record the store cannot take costs only itself.
    try {
      if (AReplace)
        ACache.Connections().AddOrReplaceConnection(kind, node1, node2, name);
      else
        ACache.Connections().AddConnection(kind, node1, node2, name);
    } catch (const Exception&) {
    }
  }
}

void TFBXModel::LoadDefinitions(TFBXNode* ADefinitions, TFBXCache& ACache)
{
  if (ADefinitions == nullptr)
    return;
  for (TFBXNode* objectType : ADefinitions->FindNodes("ObjectType"))
    LoadPropertyTemplate(objectType, ACache);
}

void TFBXModel::LoadPropertyTemplate(TFBXNode* AObjectType, TFBXCache& ACache)
{
  TFBXDefinition& definition = *FDefinitions.emplace_back(std::make_unique<TFBXDefinition>());
  definition.SetId(AObjectType->NodeTypeCode());
  const TFBXNode* propertyTemplate = AObjectType->FindFirstNode("PropertyTemplate");
  if (propertyTemplate == nullptr)
    return;
  definition.SetTypeCode(propertyTemplate->NodeTypeCode());
  for (const TFBXNode* properties : propertyTemplate->FindNodes("Properties70"))
    for (const TFBXNode* entry : properties->FindNodes("P"))
      definition.Properties().Add(entry->NodeTypeCode(), entry->GetPropertyValue());
}

TFBXDefinition* TFBXModel::FindDefinition(std::string_view AName) const
{
  for (const auto& definition : FDefinitions)
    if (definition->Id() == AName)
      return definition.get();
  return nullptr;
}

// ---- transforms ---------------------------------------------------------------------------------

TMatrix3D SwapFBXAxes(const TMatrix3D& A)
{
  TMatrix3D B = A;
  B(0, 0) = A(2, 2);
  B(0, 1) = -A(0, 2);
  B(0, 2) = -A(1, 2);
  B(1, 0) = -A(2, 0);
  B(1, 1) = A(0, 0);
  B(1, 2) = A(1, 0);
  B(2, 0) = -A(2, 1);
  B(2, 1) = A(0, 1);
  B(2, 2) = A(1, 1);
  return B;
}

TMatrix3D FBXRotation(const TPoint3D& AAngles)
{
  return SwapFBXAxes(MatrixToMatrix3D(EulerToRotationMatrix(AAngles, TUnifyInterpolatorOption::EulerXYZ)));
}

namespace {

constexpr float Epsilon = 1e-7f;

bool IsSet(const TPoint3D& AValue)
{
  return AValue.X * AValue.X + AValue.Y * AValue.Y + AValue.Z * AValue.Z > Epsilon;
}
bool IsSet(const TVector3D& AValue)
{
  return IsSet(TPoint3D(AValue.X, AValue.Y, AValue.Z));
}
TPoint3D PointOf(const TVector3D& AValue)
{
  return {AValue.X, AValue.Y, AValue.Z};
}
// Some component further from 0 than Epsilon.
bool IsNotNearlyZero(const TPoint3D& AValue)
{
  return std::fabs(AValue.X) > Epsilon || std::fabs(AValue.Y) > Epsilon || std::fabs(AValue.Z) > Epsilon;
}
// A scaling worth a factor: not all zero (a zero scale is taken as no scale) and not (1, 1, 1).
bool IsScaling(const TPoint3D& AValue)
{
  return IsNotNearlyZero(AValue) && IsSet(AValue - TPoint3D(1, 1, 1));
}

// The "P" entries of a node, in file order.
template <class F>
void ForEachPEntry(const TFBXNode& ANode, F&& AVisit)
{
  for (const TFBXNode* properties : ANode.FindNodes("Properties70"))
    for (const TFBXNode* entry : properties->FindNodes("P"))
      if (!AVisit(*entry))
        return;
}

// The name of a "P" entry: its first property, as an object name.
std::string_view PEntryName(const TFBXNode& AEntry)
{
  const TFBXProperty* name = AEntry.Property(0);
  return name != nullptr && (name->TypeCode() == 'S' || name->TypeCode() == 'R') ? ExtractFBXObjectName(name->Text())
                                                                                : std::string_view();
}

// A value read as a point: points as they are, vectors without their w; anything else raises the
// invalid cast of the point.
TPoint3D AsPoint(const TValue& AValue)
{
  TPoint3D point;
  if (AValue.TryAsType(point))
    return point;
  TVector3D vector;
  if (AValue.TryAsType(vector))
    return PointOf(vector);
  return AValue.AsType<TPoint3D>();
}

enum TTransformKey : uint8_t {
  tkLclTranslation, tkLclRotation, tkLclScaling, tkGeometricTranslation, tkGeometricRotation, tkGeometricScaling,
  tkPreRotation, tkPostRotation, tkRotationOffset, tkRotationPivot, tkScalingOffset, tkScalingPivot,
  tkKeyCount
};
constexpr std::string_view TransformKeys[tkKeyCount] = {
    "Lcl Translation",      "Lcl Rotation",      "Lcl Scaling",      "GeometricTranslation",
    "GeometricRotation",    "GeometricScaling",  "PreRotation",      "PostRotation",
    "RotationOffset",       "RotationPivot",     "ScalingOffset",    "ScalingPivot"};

TPoint3D* TransformField(TFBXTransformValues& AValues, int AKey, TVector3D*& AVector)
{
  AVector = nullptr;
  switch (AKey) {
  case tkLclTranslation: return &AValues.LclTranslation;
  case tkLclRotation: return &AValues.LclRotation;
  case tkLclScaling: return &AValues.LclScaling;
  case tkGeometricTranslation: return &AValues.GeometricTranslation;
  case tkGeometricRotation: return &AValues.GeometricRotation;
  case tkGeometricScaling: return &AValues.GeometricScaling;
  case tkPreRotation: AVector = &AValues.PreRotation; break;
  case tkPostRotation: AVector = &AValues.PostRotation; break;
  case tkRotationOffset: AVector = &AValues.RotationOffset; break;
  case tkRotationPivot: AVector = &AValues.RotationPivot; break;
  case tkScalingOffset: AVector = &AValues.ScalingOffset; break;
  default: AVector = &AValues.ScalingPivot; break;
  }
  return nullptr;
}

void StoreTransformValue(TFBXTransformValues& AValues, int AKey, const TPoint3D& AValue)
{
  TVector3D* vector = nullptr;
  if (TPoint3D* point = TransformField(AValues, AKey, vector))
    *point = AValue;
  else
    *vector = TVector3D(AValue.X, AValue.Y, AValue.Z, 0);
}

// The template's limits for one of translation, rotation and scaling, when it switches them on.
void ClampByTemplate(const TFBXDefinition& ATemplate, std::string_view AKind, TPoint3D& AValue)
{
  TValue active;
  if (!ATemplate.GetPropertyValue(std::string(AKind) + "Active", active))
    return;
  int64_t on = 0;
  if (!active.TryAsType(on) || on <= 0)
    return;
  static constexpr const char* Axes[3] = {"X", "Y", "Z"};
  for (int axis = 0; axis < 3; ++axis) {
    TValue limit;
    double bound = 0;
    if (ATemplate.GetPropertyValue(std::string(AKind) + "Min" + Axes[axis], limit) && limit.TryAsType(bound))
      AValue[axis] = std::max(static_cast<float>(bound), AValue[axis]);
    if (ATemplate.GetPropertyValue(std::string(AKind) + "Max" + Axes[axis], limit) && limit.TryAsType(bound))
      AValue[axis] = std::min(static_cast<float>(bound), AValue[axis]);
  }
}

} // namespace

TFBXTransformValues TFBXTransformValues::Read(const TFBXNode& ANode)
{
  TFBXTransformValues values;
  // One pass over the entries: the first entry of each name counts.
  uint32_t found = 0;
  bool inheritFound = false;
  ForEachPEntry(ANode, [&](const TFBXNode& AEntry) {
    const std::string_view name = PEntryName(AEntry);
    if (!inheritFound && name == "InheritType") {
      inheritFound = true;
      switch (AEntry.GetPropertyValue().AsInteger()) {
      case 0: values.InheritType = TFBXInheritType::eInheritRrSs; break;
      case 1: values.InheritType = TFBXInheritType::eInheritRSrs; break;
      case 2: values.InheritType = TFBXInheritType::eInheritRrs; break;
      default: throw Exception("unknown inherit type set in node property");
      }
      return true;
    }
    for (int key = 0; key < tkKeyCount; ++key) {
      if ((found & (1u << key)) != 0 || !SameText(name, TransformKeys[key]))
        continue;
      found |= 1u << key;
      StoreTransformValue(values, key, AsPoint(AEntry.GetPropertyValue()));
      break;
    }
    return true;
  });
  if (const TFBXDefinition* definition = ANode.Definition()) {
    for (int key = 0; key < tkKeyCount; ++key) {
      if ((found & (1u << key)) != 0)
        continue;
      for (const auto& [name, value] : definition->Properties()) {
        if (!SameText(name, TransformKeys[key]))
          continue;
        TPoint3D point;
        TVector3D vector;
        if (value.TryAsType(point))
          StoreTransformValue(values, key, point);
        else if (value.TryAsType(vector))
          StoreTransformValue(values, key, PointOf(vector));
        else
          throw Exception(Format("invalid datatype for predefined value %s", std::string(TransformKeys[key])));
        break;
      }
    }
    ClampByTemplate(*definition, "Translation", values.LclTranslation);
    ClampByTemplate(*definition, "Rotation", values.LclRotation);
    ClampByTemplate(*definition, "Scaling", values.LclScaling);
  }
  return values;
}

TFBXMappingInformationType ParseMappingInformationType(const TFBXNode* ANode)
{
  if (ANode == nullptr || ANode->PropertyCount() != 1)
    return TFBXMappingInformationType::ByPolygonVertex;
  const TFBXProperty& text = ANode->Properties()[0];
  if (text.TypeCode() != 'S')
    return TFBXMappingInformationType::ByPolygonVertex;
  const std::string_view mapping = text.Text();
  if (mapping == "ByPolygon")
    return TFBXMappingInformationType::ByPolygon;
  if (mapping == "ByVertex" || mapping == "ByVertice")
    return TFBXMappingInformationType::ByVertex;
  if (mapping == "ByEdge")
    return TFBXMappingInformationType::ByEdge;
  if (mapping == "AllSame")
    return TFBXMappingInformationType::AllSame;
  return TFBXMappingInformationType::ByPolygonVertex;
}

TFBXReferenceInformationType ParseReferenceInformationType(const TFBXNode* ANode)
{
  if (ANode == nullptr || ANode->PropertyCount() != 1 || ANode->Properties()[0].TypeCode() != 'S')
    return TFBXReferenceInformationType::Direct;
  const std::string_view reference = ANode->Properties()[0].Text();
  return reference == "IndexToDirect" || reference == "Index" ? TFBXReferenceInformationType::IndexToDirect
                                                               : TFBXReferenceInformationType::Direct;
}

// ---- the scene ----------------------------------------------------------------------------------

TFBXNode* TFBXModel::FindFirstNode(std::string_view AName) const
{
  return FCache ? FCache->FindFirstNode(AName) : nullptr;
}

TFBXNode* TFBXModel::FindLastNode(std::string_view AName) const
{
  return FCache ? FCache->FindLastNode(AName) : nullptr;
}

void TFBXModel::LoadFromStream(TStream& AStream, std::unique_ptr<TFBXCache> ACache)
{
  FCache = std::move(ACache);
  TFBXNode* connections = nullptr;
  TFBXNode* objects = nullptr;
  ReadStructure(AStream, *FCache, false, connections, objects);
  LoadGlobalSettings();
  if (connections == nullptr)
    connections = FindFirstNode("Connections");
  if (connections == nullptr)
    throw Exception("failed to find \"Connections\" node in file structure");
  LoadConnections(connections, *FCache, false);
  if (TFBXNode* definitions = FindFirstNode("Definitions"))
    LoadDefinitions(definitions, *FCache);
  if (objects == nullptr)
    objects = FindFirstNode("Objects");
  if (objects == nullptr)
    throw Exception("failed to find \"Objects\" node in file structure (1)");
  LoadObjects(objects);
  // A geometry's colour set multiplies its material's colour.
  TQuelmarLoader::ShowVertexColours(*this);
}

void TFBXModel::LoadGlobalSettings()
{
  FUpAxis = TFBXAxis::axisY;
  FUpAxisSign = -1;
  FFrontAxis = TFBXAxis::axisZ;
  FFrontAxisSign = -1;
  FCoordAxis = TFBXAxis::axisX;
  FCoordAxisSign = -1;
  FOriginalUpAxis = TFBXAxis::axisY;
  FOriginalUpAxisSign = -1;
  FUnitScaleFactor = 1.0;
  FOriginalUnitScaleFactor = 1.0;
  FAmbientColor = TAlphaColorF(0, 0, 0, 1);
  FDefaultCamera.clear();
  FTimeMode = FTimeProtocol = FSnapOnFrameMode = 0;
  FTimeSpanStart = FTimeSpanStop = 0;
  FCustomFrameRate = -1.0;
  FTimeMarker.clear();
  FCurrentTimeMarker = -1;
  FAxesStated = false;
  const TFBXNode* settings = FindFirstNode("GlobalSettings");
  if (settings == nullptr) {
    FAxisConversion = TMatrix3D::Identity();
    return;
  }
  // An axis is 0, 1 or 2; other values leave the field as it is.
  const auto axis = [](const TValue& AValue, TFBXAxis& AField) {
    const int32_t value = AValue.AsInteger();
    if (value >= 0 && value <= 2)
      AField = static_cast<TFBXAxis>(value);
    return value >= 0 && value <= 2;
  };
  uint32_t stated = 0;
  ForEachPEntry(*settings, [&](const TFBXNode& AEntry) {
    const std::string_view name = PEntryName(AEntry);
    if (name.empty())
      return true;
    const TValue value = AEntry.GetPropertyValue();
    if (name == "UpAxis")
      stated |= axis(value, FUpAxis) ? 1 : 0;
    else if (name == "UpAxisSign")
      FUpAxisSign = static_cast<int8_t>(value.AsInteger());
    else if (name == "FrontAxis")
      stated |= axis(value, FFrontAxis) ? 2 : 0;
    else if (name == "FrontAxisSign")
      FFrontAxisSign = static_cast<int8_t>(value.AsInteger());
    else if (name == "CoordAxis")
      stated |= axis(value, FCoordAxis) ? 4 : 0;
    else if (name == "CoordAxisSign")
      FCoordAxisSign = static_cast<int8_t>(value.AsInteger());
    else if (name == "OriginalUpAxis")
      axis(value, FOriginalUpAxis);
    else if (name == "OriginalUpAxisSign")
      FOriginalUpAxisSign = static_cast<int8_t>(value.AsInteger());
    else if (name == "UnitScaleFactor")
      FUnitScaleFactor = value.AsDouble();
    else if (name == "OriginalUnitScaleFactor")
      FOriginalUnitScaleFactor = value.AsDouble();
    else if (name == "AmbientColor")
      FAmbientColor = value.AsType<TAlphaColorF>();
    else if (name == "DefaultCamera")
      FDefaultCamera = value.AsString();
    else if (name == "TimeMode")
      FTimeMode = value.AsInteger();
    else if (name == "TimeProtocol")
      FTimeProtocol = value.AsInteger();
    else if (name == "SnapOnFrameMode")
      FSnapOnFrameMode = value.AsInteger();
    else if (name == "TimeSpanStart")
      FTimeSpanStart = value.AsInt64();
    else if (name == "TimeSpanStop")
      FTimeSpanStop = value.AsInt64();
    else if (name == "CustomFrameRate")
      FCustomFrameRate = value.AsDouble();
    else if (name == "TimeMarker")
      FTimeMarker = value.AsString();
    else if (name == "CurrentTimeMarker")
      FCurrentTimeMarker = value.AsInteger();
    return true;
  });
  FAxesStated = stated == 7;
  FAxisConversion = AxisConversion();
}

TMatrix3D TFBXModel::AxisConversion() const
{
  TMatrix3D result = TMatrix3D::Identity();
  if (!FAxesStated)
    return result;
  const int up = static_cast<int>(FUpAxis);
  const int front = static_cast<int>(FFrontAxis);
  const int coord = static_cast<int>(FCoordAxis);
  if (up == front || up == coord || front == coord)
    return result;
  // Row i is where the file's axis i goes: its right to +X, its up to +Y, its front to +Z.
  TMatrix3D conversion;
  conversion.m44 = 1;
  const auto place = [&](int ARow, int AColumn, int8_t ASign) { conversion(ARow, AColumn) = ASign < 0 ? -1.0f : 1.0f; };
  place(coord, 0, FCoordAxisSign);
  place(up, 1, FUpAxisSign);
  place(front, 2, FFrontAxisSign);
  // A left-handed file would have to be mirrored, which the meshes' winding does not follow.
  if (conversion.Determinant() < 0) {
    Log::d("FBX axis system is left-handed - kept as it is");
    return result;
  }
  return conversion;
}

void TFBXModel::LoadObjects(TFBXNode* AObjects)
{
  LoadModels(AObjects);
  LoadSkeletons(AObjects, *FCache);
  // The file's takes, whatever the load options say of animations.
  for (TFBXNode* stack : AObjects->FindNodes("AnimationStack"))
    if (std::unique_ptr<TAnimationDef> animation = LoadAnimationStackFromNode(stack, *FCache)) {
      TAnimationDef* added = AddAnimation(std::move(animation));
      if (CurrentAnimation == nullptr)
        CurrentAnimation = added;
    }
}

void TFBXModel::LoadModels(TFBXNode* AObjects)
{
  LoadMaterials(AObjects);
  FConverted.clear();
  FMeshIds.clear();
  for (TFBXNode* node : AObjects->FindNodes("Model"))
    LoadModelFromNode(node);
}

TFBXNode* TFBXModel::ParentModel(const TFBXCache& ACache, TFBXNode* ANode)
{
  for (const TFBXConnection* connection : ACache.Connections().GetConnections(ANode))
    if (connection->Node1 == ANode && connection->Node2 != ANode && connection->Node2->Name() == "Model")
      return connection->Node2;
  return nullptr;
}

TFBXModel::TMeshEntry* TFBXModel::ConvertedModel(TFBXNode* ANode)
{
  const auto entry = FConverted.find(ANode);
  return entry == FConverted.end() ? nullptr : &entry->second;
}

TMeshDef* TFBXModel::LoadModelFromNode(TFBXNode* ANode)
{
  const TFBXNodeType type = ANode->NodeType();
  if (type != TFBXNodeType::ntMesh && type != TFBXNodeType::ntNull)
    return nullptr;
  if (const TMeshEntry* done = ConvertedModel(ANode)) {
    if (done->Converting)
      throw Exception(Format("model \"%s\" is connected under itself", FBXMessageText(ExtractFBXObjectName(ANode->NodeName()))));
    return done->Mesh;
  }
  const std::string name(ExtractFBXObjectName(ANode->NodeName()));
  const std::string id = type == TFBXNodeType::ntNull ? name + "_Group" : name;
  // While the node's parents are converted, meeting it again means the parents loop.
  FConverted[ANode] = TMeshEntry{nullptr, false, true};

  // The parent mesh, converted first. Models of other types (or left out) between the node and it
  // add their transforms to the node's own.
  TMatrix3D local;
  TPoint3D signs;
  ComputeModelTransform(ANode, local, signs);
  TMeshDef* owner = this;
  bool parentMirrored = false;
  size_t steps = 0;
  for (TFBXNode* parent = ParentModel(*FCache, ANode); parent != nullptr; parent = ParentModel(*FCache, parent)) {
    if (parent == ANode || ++steps > FCache->RegisteredCount())
      throw Exception(Format("model \"%s\" is connected under itself", FBXMessageText(name)));
    const TFBXNodeType parentType = parent->NodeType();
    if (parentType == TFBXNodeType::ntMesh || parentType == TFBXNodeType::ntNull) {
      if (TMeshDef* parentMesh = LoadModelFromNode(parent)) {
        owner = parentMesh;
        parentMirrored = ConvertedModel(parent)->Mirrored;
        break;
      }
    }
    TMatrix3D parentLocal;
    TPoint3D parentSigns;
    ComputeModelTransform(parent, parentLocal, parentSigns);
    local = local * parentLocal;
  }

  std::string key = LowerCase(id);
  if (!FMeshIds.insert(std::move(key)).second) {
    Log::d(Format("mesh %s already loaded - ignored", id));
    FConverted[ANode] = TMeshEntry{nullptr, false, false};
    return nullptr;
  }
  auto made = std::make_unique<TMeshDef>(owner);
  made->Id = id;
  TMeshDef* mesh = owner->AddMesh(std::move(made));
  mesh->Transform = owner == this ? local * FAxisConversion : local;
  const bool mirrored = parentMirrored != (local.Determinant() < 0);
  FConverted[ANode] = TMeshEntry{mesh, mirrored, false};
  if (type == TFBXNodeType::ntNull)
    return mesh;

  // The geometry: the first connection with a geometry at either end.
  TFBXNode* geometry = nullptr;
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(ANode)) {
    if (connection->Node1 != ANode && connection->Node1->Name() == "Geometry")
      geometry = connection->Node1;
    else if (connection->Node2 != ANode && connection->Node2->Name() == "Geometry")
      geometry = connection->Node2;
    if (geometry != nullptr)
      break;
  }
  if (geometry == nullptr)
    return mesh;
  CollectMaterials(ANode);
  const TMatrix3D geometric = ComputeGeometricTransform(ANode);
  LoadGeometryFromNode(geometry, *mesh, geometric, mirrored != (geometric.Determinant() < 0));
  return mesh;
}

void TFBXModel::ComputeModelTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& AScaleSigns)
{
  ANode->SetDefinition(FindDefinition(ANode->Name()));
  const TFBXTransformValues v = TFBXTransformValues::Read(*ANode);
  AScaleSigns = TPoint3D(1, 1, 1);
  if (IsScaling(v.LclScaling))
    for (int axis = 0; axis < 3; ++axis)
      if (v.LclScaling[axis] < 0)
        AScaleSigns[axis] = -1;
  AMatrix = ComposeTransform(v);
}

TMatrix3D TFBXModel::ComposeTransform(const TFBXTransformValues& v) const
{
  const TMatrix3D identity = TMatrix3D::Identity();
  const TMatrix3D preRotation = IsSet(v.PreRotation) ? FBXRotation(PointOf(v.PreRotation)) : identity;
  // The post-rotation stands before the rotation in FBX's chain as its inverse.
  const TMatrix3D postRotation =
      IsSet(v.PostRotation) ? FBXRotation(PointOf(v.PostRotation)).Transpose() : identity;
  const TPoint3D rotationPivot = PointOf(v.RotationPivot);
  const TPoint3D scalingPivot = PointOf(v.ScalingPivot);
  const TMatrix3D scaling = IsScaling(v.LclScaling) ? TMatrix3D::CreateScaling(v.LclScaling) : identity;
  const TMatrix3D rotation = IsSet(v.LclRotation) ? FBXRotation(v.LclRotation) : identity;
  const auto translation = [&](bool ASet, const TPoint3D& AValue) {
    return ASet ? TMatrix3D::CreateTranslation(AValue) : identity;
  };
  const bool rotationPivotSet = IsSet(rotationPivot);
  const bool scalingPivotSet = IsSet(scalingPivot);
  // Row vectors: the leftmost factor acts first.
  return translation(scalingPivotSet, -scalingPivot) * scaling * translation(scalingPivotSet, scalingPivot) *
         translation(IsSet(v.ScalingOffset), PointOf(v.ScalingOffset)) *
         translation(rotationPivotSet, -rotationPivot) * postRotation * rotation * preRotation *
         translation(rotationPivotSet, rotationPivot) *
         translation(IsSet(v.RotationOffset), PointOf(v.RotationOffset)) *
         translation(IsSet(v.LclTranslation), v.LclTranslation);
}

TMatrix3D TFBXModel::ParentChainTransform(TFBXNode* ANode)
{
  TMatrix3D result = TMatrix3D::Identity();
  size_t steps = 0;
  for (TFBXNode* parent = ParentModel(*FCache, ANode); parent != nullptr; parent = ParentModel(*FCache, parent)) {
    if (parent == ANode || ++steps > FCache->RegisteredCount())
      throw Exception(Format("model \"%s\" is connected under itself",
                             FBXMessageText(ExtractFBXObjectName(ANode->NodeName()))));
    TMatrix3D local;
    TPoint3D signs;
    ComputeModelTransform(parent, local, signs);
    result = result * local;
  }
  return result * FAxisConversion;
}

TMatrix3D TFBXModel::ComputeGeometricTransform(TFBXNode* ANode)
{
  if (ANode->Definition() == nullptr)
    ANode->SetDefinition(FindDefinition(ANode->Name()));
  const TFBXTransformValues v = TFBXTransformValues::Read(*ANode);
  TMatrix3D result = TMatrix3D::Identity();
  if (IsScaling(v.GeometricScaling)) {
    const TPoint3D& g = v.GeometricScaling;
    if (std::fabs(g.X) <= Epsilon || std::fabs(g.Y) <= Epsilon || std::fabs(g.Z) <= Epsilon)
      Log::d("cannot invert geometric scaling matrix with a 0.0 scale component");
    result = TMatrix3D::CreateScaling(g);
  }
  if (IsSet(v.GeometricRotation))
    result = result * FBXRotation(v.GeometricRotation);
  if (IsSet(v.GeometricTranslation))
    result = result * TMatrix3D::CreateTranslation(v.GeometricTranslation);
  return result;
}

// ---- geometry -----------------------------------------------------------------------------------

namespace {

// The numbers of an "i" or "l" array; anything else raises AMessage.
std::vector<int32_t> IntArray(const TFBXProperty* AProperty, const char* AMessage)
{
  if (AProperty == nullptr || (AProperty->TypeCode() != 'i' && AProperty->TypeCode() != 'l'))
    throw Exception(AMessage);
  return AProperty->GetArray<int32_t>();
}

// The elements of an "i" or "l" array read where they lie, without a copy; an "l" element is cut
// to 32 bits, as GetArray<int32_t> does. None for no array.
class TIndexArray {
public:
  TIndexArray() = default;
  // AArray must be an "i" or "l" array.
  explicit TIndexArray(const TFBXProperty& AArray)
      : FData(AArray.Bytes().data()), FCount(AArray.ArrayLength()), FWide(AArray.TypeCode() == 'l')
  {
  }
  size_t size() const { return FCount; }
  int32_t operator[](size_t AIndex) const
  {
    return FWide ? static_cast<int32_t>(LoadLE<int64_t>(FData + 8 * AIndex)) : LoadLE<int32_t>(FData + 4 * AIndex);
  }

private:
  const uint8_t* FData = nullptr;
  size_t FCount = 0;
  bool FWide = false;
};

// A triple times AMatrix: as a point (translation included), or as a direction (without it,
// normalised).
TPoint3D TransformTriple(const TPoint3D& AValue, const TMatrix3D& AMatrix, bool ADirection)
{
  if (!ADirection)
    return AValue * AMatrix;
  return TPoint3D(AValue.X * AMatrix.m11 + AValue.Y * AMatrix.m21 + AValue.Z * AMatrix.m31,
                  AValue.X * AMatrix.m12 + AValue.Y * AMatrix.m22 + AValue.Z * AMatrix.m32,
                  AValue.X * AMatrix.m13 + AValue.Y * AMatrix.m23 + AValue.Z * AMatrix.m33)
      .Normalize();
}

// Below this many numbers in all, a geometry's arrays are read one after another.
constexpr size_t ReadTogetherFrom = size_t(1) << 18;
// Below this many vertices, a mesh's buffers and index map are filled one after another.
constexpr size_t WriteTogetherFrom = size_t(1) << 16;

// The elements of one array of a geometry (its control points, or a layer's normals, UVs or
// colours), as single-precision numbers, AStride of them to an element, and for every element of
// the file the place of its value. A layer's elements are kept each at its own place, as read: its
// places are equal only where its values are, and where they differ the values are compared
// (Same). Control points are kept once per distinct value (bit for bit) in the order first met
// (ShareEqual), so that two control points at one place share their vertices. Exporters write
// normals per corner, most values many times over, but the corners that could share a vertex are
// the few at one control point (see TCornerTable): comparing their values there costs less than
// finding every element's value among all the others.
class TSharedValues {
public:
  // Checks the array (a "d" or "f" array, else AMessage is raised) of elements of AStride numbers
  // (2, 3 or 4) and has it inflated; Read then takes its values. AMatrix, when given, moves each
  // element first (TransformTriple; AStride 3).
  void Prepare(const TFBXProperty* AArray, size_t AStride, const std::string& AMessage,
               const TMatrix3D* AMatrix = nullptr, bool ADirections = false)
  {
    if (AArray == nullptr || (AArray->TypeCode() != 'd' && AArray->TypeCode() != 'f'))
      throw Exception(AMessage);
    FData = AArray->Bytes().data();
    FWide = AArray->TypeCode() == 'd';
    FStride = AStride;
    FCount = AArray->ArrayLength() / AStride;
    FMoved = AMatrix != nullptr;
    if (FMoved)
      FMatrix = *AMatrix;
    FDirections = ADirections;
  }
  // Elements of equal values share one place (AStride 3).
  void ShareEqual() { FShare = true; }
  // The prepared array's values; touches nothing but this object, so several may run at once.
  void Read()
  {
    FValues.clear();
    FNaN.clear();
    FAnyNaN = false;
    FKept = 0;
    // The loop for each stride and number type, so that it runs without a test per number.
    if (FShare)
      FWide ? ReadShared<double>() : ReadShared<float>();
    else
      switch (FStride) {
      case 2: FWide ? ReadEach<2, double>() : ReadEach<2, float>(); break;
      case 3: FWide ? ReadEach<3, double>() : ReadEach<3, float>(); break;
      default: FWide ? ReadEach<4, double>() : ReadEach<4, float>(); break;
      }
  }
  // Numbers the prepared array holds.
  size_t Prepared() const { return FCount * FStride; }
  // Elements in the file.
  size_t Elements() const { return FShare ? FShared.size() : FKept; }
  // Places: distinct values when shared, else elements.
  size_t Kept() const { return FKept; }
  // Element AElement's place.
  int32_t operator[](size_t AElement) const { return FShare ? FShared[AElement] : static_cast<int32_t>(AElement); }
  const float* Value(int32_t APlace) const { return &FValues[static_cast<size_t>(APlace) * FStride]; }
  // The first place of AValue (Stride numbers), -1 when no element has it.
  int32_t Find(const float* AValue) const
  {
    for (size_t k = 0; k < FKept; ++k)
      if (std::memcmp(&FValues[k * FStride], AValue, FStride * sizeof(float)) == 0)
        return static_cast<int32_t>(k);
    return -1;
  }
  // Whether the values at places A and B (none below 0) are the same, bit for bit.
  bool Same(int32_t A, int32_t B) const
  {
    if (A == B)
      return true;
    if (FShare || A < 0 || B < 0)
      return false;
    // A comparison of a known size, made in place.
    switch (FStride) {
    case 2: return std::memcmp(Value(A), Value(B), 2 * sizeof(float)) == 0;
    case 3: return std::memcmp(Value(A), Value(B), 3 * sizeof(float)) == 0;
    default: return std::memcmp(Value(A), Value(B), 4 * sizeof(float)) == 0;
    }
  }
  bool HasNaN() const { return FAnyNaN; }
  // Whether a number of the value at APlace (none below 0) is NaN.
  bool IsNaN(int32_t APlace) const { return APlace >= 0 && FAnyNaN && FNaN[static_cast<size_t>(APlace)] != 0; }

private:
  // Element AElement of the prepared array, moved when a matrix is given.
  template <size_t N, class T>
  void Load(size_t AElement, float* AValue) const
  {
    for (size_t i = 0; i < N; ++i)
      AValue[i] = static_cast<float>(LoadLE<T>(FData + sizeof(T) * (AElement * N + i)));
    if constexpr (N == 3) {
      if (FMoved) {
        const TPoint3D moved = TransformTriple(TPoint3D(AValue[0], AValue[1], AValue[2]), FMatrix, FDirections);
        AValue[0] = moved.X, AValue[1] = moved.Y, AValue[2] = moved.Z;
      }
    }
  }
  // Notes whether the value kept at place APlace holds NaN (places are noted in order).
  template <size_t N>
  void NoteNaN(const float* AValue, size_t APlace)
  {
    bool nan = false;
    for (size_t i = 0; i < N; ++i)
      nan |= AValue[i] != AValue[i];
    if (nan && !FAnyNaN) {
      FNaN.assign(APlace, 0);
      FAnyNaN = true;
    }
    if (FAnyNaN)
      FNaN.push_back(nan ? 1 : 0);
  }
  template <size_t N, class T>
  void ReadEach()
  {
    FValues.resize(FCount * N);
    bool nan = false;
    for (size_t e = 0; e < FCount; ++e) {
      float* value = &FValues[e * N];
      Load<N, T>(e, value);
      for (size_t i = 0; i < N; ++i)
        nan |= value[i] != value[i];
    }
    // Rare: which elements hold NaN is noted only when some does.
    if (nan)
      for (size_t e = 0; e < FCount; ++e)
        NoteNaN<N>(&FValues[e * N], e);
    FKept = FCount;
  }

  // A slot of the table of distinct values: the value and its place + 1 (0 when free), so that a
  // look at a slot is one fetch from memory.
  struct TSlot {
    float Value[3];
    uint32_t Place;
  };
  static uint64_t Hash(const float* AValue)
  {
    uint64_t h = 3;
    for (size_t i = 0; i < 3; ++i) {
      uint32_t bits;
      std::memcpy(&bits, AValue + i, sizeof bits);
      h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
    // Every bit of the value reaches the low bits the table takes.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
  }
  template <class T>
  void ReadShared()
  {
    FShared.resize(FCount);
    // Open addressing, at most half full: a table for as many values as elements, never grown.
    size_t tableSize = 64;
    while (tableSize < 2 * FCount)
      tableSize *= 2;
    FTable.assign(tableSize, TSlot{{0, 0, 0}, 0});
    FValues.reserve(FCount * 3);
    const size_t mask = tableSize - 1;
    // The table's slots are scattered: each element's is fetched a few elements ahead, so that the
    // misses overlap. The elements read ahead wait in a ring with their hashes.
    constexpr size_t Ahead = 16;
    float ring[Ahead][3];
    uint64_t hashes[Ahead];
    const auto fetch = [&](size_t AElement) {
      const size_t at = AElement % Ahead;
      Load<3, T>(AElement, ring[at]);
      hashes[at] = Hash(ring[at]);
      Prefetch(&FTable[hashes[at] & mask]);
    };
    for (size_t e = 0; e < std::min(Ahead, FCount); ++e)
      fetch(e);
    // An element equal to the one before takes its place without a look into the table.
    float last[3];
    int32_t lastPlace = -1;
    for (size_t e = 0; e < FCount; ++e) {
      float value[3];
      std::memcpy(value, ring[e % Ahead], sizeof value);
      const uint64_t hash = hashes[e % Ahead];
      if (e + Ahead < FCount)
        fetch(e + Ahead);
      if (lastPlace < 0 || std::memcmp(value, last, sizeof value) != 0) {
        lastPlace = Add(value, hash & mask, mask);
        std::memcpy(last, value, sizeof value);
      }
      FShared[e] = lastPlace;
    }
  }
  // The place of AValue, kept at the end when it is new; its probe starts at slot ASlot.
  int32_t Add(const float* AValue, size_t ASlot, size_t AMask)
  {
    for (size_t i = ASlot;; i = (i + 1) & AMask) {
      TSlot& slot = FTable[i];
      if (slot.Place == 0) {
        std::memcpy(slot.Value, AValue, sizeof slot.Value);
        slot.Place = static_cast<uint32_t>(FKept) + 1;
        FValues.insert(FValues.end(), AValue, AValue + 3);
        NoteNaN<3>(AValue, FKept);
        return static_cast<int32_t>(FKept++);
      }
      if (std::memcmp(slot.Value, AValue, sizeof slot.Value) == 0)
        return static_cast<int32_t>(slot.Place - 1);
    }
  }

  std::vector<float> FValues;
  std::vector<int32_t> FShared; // shared: each element's place
  std::vector<TSlot> FTable;    // shared: the distinct values
  std::vector<uint8_t> FNaN;    // per place, once one holds NaN
  bool FAnyNaN = false;
  size_t FStride = 1;
  size_t FKept = 0;
  // The prepared array.
  const uint8_t* FData = nullptr;
  size_t FCount = 0;
  bool FWide = false;
  bool FMoved = false;
  bool FDirections = false;
  bool FShare = false;
  TMatrix3D FMatrix = TMatrix3D::Identity();
};

// One per-corner layer of a geometry (normals, binormals, tangents, UVs, colours): its values, how
// a corner finds its element, and the place of the value a corner without one reads as.
struct TLayer {
  bool Present = false;
  TFBXMappingInformationType Mapping = TFBXMappingInformationType::ByPolygonVertex;
  TFBXReferenceInformationType Reference = TFBXReferenceInformationType::Direct;
  TIndexArray Index;
  TSharedValues Values;
  // The place of the value a corner without a valid element reads as, when it reads as one
  // (binormals, UVs and colours: zero, (0, 0), opaque black), and some element has it; else -1.
  int32_t DefaultPlace = -1;
  const char* ByEdgeMessage = "";

  // Reads the layer node's mapping, reference and, by index, its index array AIndexName (its
  // values are read into Values first).
  void Read(const TFBXNode& ALayer, const char* AIndexName)
  {
    Present = true;
    Mapping = ParseMappingInformationType(ALayer.FindFirstNode("MappingInformationType"));
    Reference = ParseReferenceInformationType(ALayer.FindFirstNode("ReferenceInformationType"));
    if (Reference == TFBXReferenceInformationType::IndexToDirect) {
      const TFBXNode* index = ALayer.FindFirstNode(AIndexName);
      if (index != nullptr && index->PropertyCount() == 1) {
        const TFBXProperty& values = index->Properties()[0];
        if (values.TypeCode() != 'i' && values.TypeCode() != 'l')
          throw EInvalidCast("Invalid class typecast");
        Index = TIndexArray(values);
      }
    }
    if (Mapping == TFBXMappingInformationType::ByEdge)
      throw Exception(ByEdgeMessage);
  }
  void SetDefault(std::initializer_list<float> AValue)
  {
    DefaultPlace = Present ? Values.Find(AValue.begin()) : -1;
  }

  // The place of the value of corner ACorner (its place in "PolygonVertexIndex") of polygon
  // APolygon on control point APosition; -1 when the file's indices lead outside what the layer
  // holds.
  int32_t Element(size_t ACorner, size_t APolygon, int32_t APosition) const
  {
    if (!Present)
      return -1;
    size_t element;
    switch (Mapping) {
    case TFBXMappingInformationType::ByPolygon: element = APolygon; break;
    case TFBXMappingInformationType::ByVertex: element = static_cast<size_t>(APosition); break;
    case TFBXMappingInformationType::AllSame: element = 0; break;
    default: element = ACorner; break;
    }
    if (Reference == TFBXReferenceInformationType::IndexToDirect) {
      if (element >= Index.size())
        return -1;
      const int32_t direct = Index[element];
      return direct >= 0 && static_cast<size_t>(direct) < Values.Elements() ? Values[static_cast<size_t>(direct)] : -1;
    }
    return element < Values.Elements() ? Values[element] : -1;
  }
  // Element, with a corner without a valid element given the place of the value it reads as.
  int32_t Key(size_t ACorner, size_t APolygon, int32_t APosition) const
  {
    const int32_t place = Element(ACorner, APolygon, APosition);
    return place >= 0 ? place : DefaultPlace;
  }
};

// The vertices of one geometry, made as the vertex cache makes them from the polygons' triangles
// (the same vertices in the same order, the same triangles, the same index map) but found by the
// places of their values: a vertex is its position's value and its layers' values, so a corner looks
// only among the vertices of its control point's value, and there compares places, then the values
// of places that differ, without a vertex being built for each corner. A vertex holding NaN equals
// no other, not even itself: every corner that meets it makes a new one.
class TCornerTable {
public:
  struct TKey {
    int32_t Normal, Binormal, Tangent, UV, Color;
  };

  TCornerTable(const TSharedValues& APositions, const TLayer& ANormals, const TLayer& ABinormals,
               const TLayer& ATangents, const TLayer& AUVs, const TLayer& AColors)
      : FPositions(APositions), FNormals(ANormals), FBinormals(ABinormals), FTangents(ATangents), FUVs(AUVs),
        FColors(AColors),
        FNaN(APositions.HasNaN() || ANormals.Values.HasNaN() || ABinormals.Values.HasNaN() ||
             ATangents.Values.HasNaN() || AUVs.Values.HasNaN() || AColors.Values.HasNaN()),
        FHeads(APositions.Kept(), -1)
  {
  }

  // The vertex of a corner; AShared tells whether the corner may keep it for its later triangles.
  uint32_t Vertex(size_t ACorner, size_t APolygon, int32_t APosition, bool& AShared)
  {
    const int32_t position = FPositions[static_cast<size_t>(APosition)];
    const TKey key{FNormals.Element(ACorner, APolygon, APosition), FBinormals.Key(ACorner, APolygon, APosition),
                   FTangents.Element(ACorner, APolygon, APosition), FUVs.Key(ACorner, APolygon, APosition),
                   FColors.Key(ACorner, APolygon, APosition)};
    AShared = !FNaN || !(FPositions.IsNaN(position) || FNormals.Values.IsNaN(key.Normal) ||
                         FBinormals.Values.IsNaN(key.Binormal) || FTangents.Values.IsNaN(key.Tangent) ||
                         FUVs.Values.IsNaN(key.UV) || FColors.Values.IsNaN(key.Color));
    if (AShared)
      for (int32_t v = FHeads[static_cast<size_t>(position)]; v >= 0; v = FNext[static_cast<size_t>(v)])
        if (Same(FKeys[static_cast<size_t>(v)], key)) {
          // Another control point at the same place joins the vertex's entry in the index map.
          if (FMadeAt[static_cast<size_t>(v)] != APosition)
            FRecorded.push_back({static_cast<uint32_t>(APosition), static_cast<uint32_t>(v)});
          return static_cast<uint32_t>(v);
        }
    const uint32_t made = static_cast<uint32_t>(FKeys.size());
    FKeys.push_back(key);
    FPlaces.push_back(position);
    FMadeAt.push_back(APosition);
    FNext.push_back(AShared ? FHeads[static_cast<size_t>(position)] : -1);
    if (AShared)
      FHeads[static_cast<size_t>(position)] = static_cast<int32_t>(made);
    FRecorded.push_back({static_cast<uint32_t>(APosition), made});
    return made;
  }

  size_t Count() const { return FKeys.size(); }
  // Whether some vertex has no normal, or a zero one: its normal is then computed from its faces.
  bool LacksNormals() const
  {
    for (const TKey& key : FKeys)
      if (key.Normal < 0)
        return true;
    for (int32_t place = 0; static_cast<size_t>(place) < FNormals.Values.Kept(); ++place) {
      const float* n = FNormals.Values.Value(place);
      if (n[0] == 0 && n[1] == 0 && n[2] == 0)
        return true;
    }
    return false;
  }
  // The control point and vertex pairs in the order the vertex cache records them.
  void FillIndexMap(TVertexIndexMap& AMap) const
  {
    // The map's slots are scattered: each is fetched a few pairs ahead, so that the misses overlap.
    constexpr size_t Ahead = 16;
    for (size_t i = 0; i < FRecorded.size(); ++i) {
      if (i + Ahead < FRecorded.size())
        AMap.Prefetch(FRecorded[i + Ahead].first);
      AMap.AddIndex(FRecorded[i].first, FRecorded[i].second);
    }
  }
  // Vertex AVertex as the vertex cache's record of it.
  void Record(size_t AVertex, TVertexData& ARecord) const
  {
    const TKey& key = FKeys[AVertex];
    ARecord.Position = Point(FPositions, FPlaces[AVertex]);
    if (key.Normal >= 0)
      ARecord.Normal = Point(FNormals.Values, key.Normal);
    else
      ARecord.Flags.Include(TVertexDataFlag::CalcNormals);
    if (key.Binormal >= 0)
      ARecord.Binormal = Point(FBinormals.Values, key.Binormal);
    if (key.Tangent >= 0)
      ARecord.Tangent = Point(FTangents.Values, key.Tangent);
    else
      ARecord.Flags.Include(TVertexDataFlag::CalcTangents);
    if (FUVs.Present) {
      ARecord.TexCoords.resize(1);
      ARecord.TexCoords[0] = UV(key.UV);
    } else {
      ARecord.Flags.Include(TVertexDataFlag::CalcTexCoords);
    }
    if (FColors.Present) {
      ARecord.Colors.resize(1);
      ARecord.Colors[0] = Color(key.Color);
    }
  }
  // The format a mesh takes from the records (see TCustomMeshDef::SetVertexFormatByVertexData).
  static TVertexFormats Format(bool AUVs, bool AColors)
  {
    TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal, TVertexFormat::Tangent};
    if (AUVs)
      format.Include(TVertexFormat::TexCoord0);
    if (AColors)
      format.Include(TVertexFormat::ColorF0);
    return format;
  }
  // The vertices written into a buffer as the mesh writes their records (see
  // TCustomMeshDef::AddVertices), without the records.
  TVertexBuffer Buffer() const
  {
    // Not zeroed first: every member of every vertex is written, zero where the vertex has none.
    TVertexBuffer buffer = TVertexBuffer::ForOverwrite(Format(FUVs.Present, FColors.Present),
                                                       static_cast<int32_t>(FKeys.size()));
    uint8_t* at = buffer.Buffer();
    const size_t stride = static_cast<size_t>(buffer.VertexSize());
    const auto offset = [&](TVertexFormat AMember) { return static_cast<size_t>(buffer.AttributeOffset(AMember)); };
    const size_t position = offset(TVertexFormat::Vertex), normal = offset(TVertexFormat::Normal),
                 binormal = offset(TVertexFormat::BiNormal), tangent = offset(TVertexFormat::Tangent);
    const auto put = [](uint8_t* ATo, const auto& AValue) { std::memcpy(ATo, &AValue, sizeof AValue); };
    const TPoint3D zero;
    for (size_t i = 0; i < FKeys.size(); ++i, at += stride) {
      const TKey& key = FKeys[i];
      put(at + position, Point(FPositions, FPlaces[i]));
      put(at + normal, key.Normal >= 0 ? Point(FNormals.Values, key.Normal) : zero);
      put(at + binormal, key.Binormal >= 0 ? Point(FBinormals.Values, key.Binormal) : zero);
      put(at + tangent, key.Tangent >= 0 ? Point(FTangents.Values, key.Tangent) : zero);
    }
    // The texture coordinates and colours through the buffer's own writers: a colour goes through
    // the 32-bit form, as the mesh stores a record's.
    for (size_t i = 0; i < FKeys.size(); ++i) {
      if (FUVs.Present)
        buffer.SetTexCoord(0, static_cast<int32_t>(i), UV(FKeys[i].UV));
      if (FColors.Present)
        buffer.SetColor(0, static_cast<int32_t>(i), Color(FKeys[i].Color).ToAlphaColor());
    }
    return buffer;
  }

private:
  // Whether two vertices on one control point have the same values.
  bool Same(const TKey& A, const TKey& B) const
  {
    return FNormals.Values.Same(A.Normal, B.Normal) && FUVs.Values.Same(A.UV, B.UV) &&
           FBinormals.Values.Same(A.Binormal, B.Binormal) && FTangents.Values.Same(A.Tangent, B.Tangent) &&
           FColors.Values.Same(A.Color, B.Color);
  }
  static TPoint3D Point(const TSharedValues& AValues, int32_t APlace)
  {
    const float* v = AValues.Value(APlace);
    return TPoint3D(v[0], v[1], v[2]);
  }
  TPointF UV(int32_t APlace) const
  {
    return APlace >= 0 ? TPointF(FUVs.Values.Value(APlace)[0], FUVs.Values.Value(APlace)[1]) : TPointF();
  }
  TAlphaColorF Color(int32_t APlace) const
  {
    const float* c = APlace >= 0 ? FColors.Values.Value(APlace) : nullptr;
    return c != nullptr ? TAlphaColorF(c[0], c[1], c[2], c[3]) : TAlphaColorF(0, 0, 0, 1);
  }

  const TSharedValues& FPositions;
  const TLayer &FNormals, &FBinormals, &FTangents, &FUVs, &FColors;
  const bool FNaN;
  std::vector<int32_t> FHeads; // per position value, its latest vertex
  std::vector<int32_t> FNext;  // per vertex, the one made before it at the same position value
  std::vector<TKey> FKeys;
  std::vector<int32_t> FPlaces; // per vertex, its position's value
  std::vector<int32_t> FMadeAt; // per vertex, the control point it was made for
  // The control point and vertex pairs of the index map, in the order met.
  std::vector<std::pair<uint32_t, uint32_t>> FRecorded;
};

} // namespace

void TFBXModel::CollectMaterials(TFBXNode* AModel)
{
  FMaterialMap.clear();
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(AModel)) {
    TFBXNode* material = connection->Partner(AModel);
    if (material == AModel || material->Name() != "Material")
      continue;
    TFBXMaterialNode& entry = FMaterialMap.emplace_back();
    entry.Index = connection->Index;
    entry.Node = material;
    entry.Name = ExtractFBXObjectName(material->NodeName());
    entry.Def = GetMaterial(entry.Name + "Mat");
  }
  std::stable_sort(FMaterialMap.begin(), FMaterialMap.end(),
                   [](const TFBXMaterialNode& a, const TFBXMaterialNode& b) { return a.Index < b.Index; });
}

TMaterialDef* TFBXModel::DefaultMaterial(const std::string& AId)
{
  if (TMaterialDef* known = GetMaterial(AId))
    return known;
  TMaterialDef* material = AddMaterial(AId, std::make_unique<TMaterialDef>(this, AId));
  material->Diffuse = FDiffuseColor;
  return material;
}

void TFBXModel::LoadGeometryFromNode(TFBXNode* AGeometry, TMeshDef& AMesh, const TMatrix3D& AGeometric,
                                     bool AMirrored)
{
  TFBXCache& cache = *FCache;
  cache.ClearVirtualData();
  const bool moved = !AGeometric.IsIdentity();
  // The arrays read below inflate side by side first.
  {
    std::vector<const TFBXProperty*> arrays{AGeometry->FindNodeProperty("Vertices", 0),
                                           AGeometry->FindNodeProperty("PolygonVertexIndex", 0)};
    static constexpr std::pair<const char*, const char*> Layers[] = {
        {"LayerElementNormal", "Normals"}, {"LayerElementNormal", "NormalsIndex"},
        {"LayerElementBinormal", "Binormals"}, {"LayerElementBinormal", "BinormalsIndex"},
        {"LayerElementTangent", "Tangents"}, {"LayerElementTangent", "TangentsIndex"},
        {"LayerElementUV", "UV"}, {"LayerElementUV", "UVIndex"},
        {"LayerElementColor", "Colors"}, {"LayerElementColor", "ColorIndex"},
        {"LayerElementMaterial", "Materials"}};
    for (const auto& [element, values] : Layers)
      if (const TFBXNode* layer = AGeometry->FindFirstNode(element))
        arrays.push_back(layer->FindNodeProperty(values, 0));
    InflateFBXArrays(arrays);
  }

  // Materials of the polygons: one for all (AllSame) or one per polygon.
  std::vector<int32_t> materials;
  bool materialsAllSame = false;
  if (const TFBXNode* layer = AGeometry->FindFirstNode("LayerElementMaterial")) {
    materials = IntArray(layer->FindNodeProperty("Materials", 0), "invalid data type in \"Materials\" property");
    materialsAllSame = ParseMappingInformationType(layer->FindFirstNode("MappingInformationType")) ==
                       TFBXMappingInformationType::AllSame;
  }

  if (AGeometry->FindFirstNode("Vertices") == nullptr)
    throw Exception("\"Vertices\" node in \"Geometry\" node not found");
  // The arrays are checked (and inflated, when that was not done above) in the order the file's
  // faults are reported in; their values are read after all checks, side by side.
  TSharedValues positions;
  positions.Prepare(AGeometry->FindNodeProperty("Vertices", 0), 3, "invalid data type in \"Vertices\" property",
                    moved ? &AGeometric : nullptr, false);
  positions.ShareEqual();

  const TFBXNode* normalLayer = AGeometry->FindFirstNode("LayerElementNormal");
  if (normalLayer == nullptr)
    throw Exception("\"LayerElementNormal\" node in \"Geometry\" node not found");
  // Normals follow the inverse transpose of the geometric transform.
  TMatrix3D normalMatrix = AGeometric;
  normalMatrix.m41 = normalMatrix.m42 = normalMatrix.m43 = 0;
  normalMatrix = normalMatrix.Inverse().Transpose();
  TLayer normals;
  normals.ByEdgeMessage = "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet";
  normals.Values.Prepare(normalLayer->FindNodeProperty("Normals", 0), 3, "invalid data type in \"Normals\" property",
                         moved ? &normalMatrix : nullptr, true);
  if (AMirrored) {
    AMesh.SetFaceOrientation(TFaceOrientation::BackFace);
    Log::d("<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!");
  }
  normals.Read(*normalLayer, "NormalsIndex");

  // The optional layers; directions turn with the geometry.
  TLayer binormals, tangents, uvs, colors;
  const auto optional = [&](const char* AElement, const char* AValues, const char* AIndex, const char* AKind,
                            size_t AStride, bool ADirections, TLayer& ALayer) {
    ALayer.ByEdgeMessage = AKind;
    if (const TFBXNode* layer = AGeometry->FindFirstNode(AElement)) {
      ALayer.Values.Prepare(layer->FindNodeProperty(AValues, 0), AStride,
                            Format("invalid data type in \"%s\" property", std::string(AValues)),
                            ADirections && moved ? &AGeometric : nullptr, ADirections);
      ALayer.Read(*layer, AIndex);
    }
  };
  optional("LayerElementBinormal", "Binormals", "BinormalsIndex",
           "TFBXModel.LoadGeometryFromNode(): BinormalIndex.ByEdge not supported yet", 3, true, binormals);
  optional("LayerElementTangent", "Tangents", "TangentsIndex",
           "TFBXModel.LoadGeometryFromNode(): TangentIndex.ByEdge not supported yet", 3, true, tangents);
  optional("LayerElementUV", "UV", "UVIndex", "TFBXModel.LoadGeometryFromNode(): UVIndex.ByEdge not supported yet", 2,
           false, uvs);
  optional("LayerElementColor", "Colors", "ColorIndex",
           "TFBXModel.LoadGeometryFromNode(): ColorIndex.ByEdge not supported yet", 4, false, colors);
  const TFBXNode* polygonIndex = AGeometry->FindFirstNode("PolygonVertexIndex");
  if (polygonIndex == nullptr)
    throw Exception("\"PolygonVertexIndex\" node in \"Geometry\" node not found");
  const TFBXProperty* cornerArray = polygonIndex->Property(0);
  if (cornerArray == nullptr || (cornerArray->TypeCode() != 'i' && cornerArray->TypeCode() != 'l'))
    throw Exception("invalid data type in \"PolygonVertexIndex\" property");
  const TIndexArray corners(*cornerArray);

  std::vector<TSharedValues*> shared{&positions};
  for (TLayer* layer : {&normals, &binormals, &tangents, &uvs, &colors})
    if (layer->Present)
      shared.push_back(&layer->Values);
  size_t numbers = 0;
  for (const TSharedValues* values : shared)
    numbers += values->Prepared();
  RunFBXJobs(shared.size(), [&](size_t AIndex) { shared[AIndex]->Read(); }, numbers >= ReadTogetherFrom);
  const size_t positionCount = positions.Elements();
  // A corner without a binormal, UV or colour reads as zero, (0, 0) or opaque black.
  binormals.SetDefault({0, 0, 0});
  uvs.SetDefault({0, 0});
  colors.SetDefault({0, 0, 0, 1});

  // Polygons: each ends at its first negative index, the complement of its last control point; a
  // last polygon without one ends with the array. A polygon of n corners is n - 2 triangles
  // (TPolygonSplitter), each (A, B, C) taken as (A, C, B), counter-clockwise: the fan (corner 0,
  // k + 1, k for k from 1) for a convex polygon.
  const size_t materialCount = FMaterialMap.size();
  std::vector<std::vector<TTriangleIndex>> groups(materialCount >= 2 ? materialCount : 0);
  std::vector<TTriangleIndex>& triangles = cache.Indices();
  // Room at once for the triangles.
  size_t polygonCount = 0;
  for (size_t i = 0; i < corners.size(); ++i)
    polygonCount += corners[i] < 0 ? 1 : 0;
  if (corners.size() > 2 * polygonCount)
    triangles.reserve(corners.size() - 2 * polygonCount);
  TCornerTable table(positions, normals, binormals, tangents, uvs, colors);
  // The vertex of each corner of the polygon being added, once found (-1 before).
  std::vector<int64_t> cornerVertex;
  TPolygonSplitter splitter;
  size_t strayMaterials = 0;
  size_t polygonNumber = 0;
  for (size_t start = 0; start < corners.size(); ++polygonNumber) {
    size_t end = start;
    while (end + 1 < corners.size() && corners[end] >= 0)
      ++end;
    for (size_t corner = start; corner <= end; ++corner) {
      const int32_t position = corners[corner] < 0 ? ~corners[corner] : corners[corner];
      if (static_cast<size_t>(position) >= positionCount)
        throw Exception(Format("invalid index for vertex position coordinate: %d < %d", position,
                               static_cast<int64_t>(positionCount)));
    }
    const size_t before = triangles.size();
    const size_t count = end - start + 1;
    if (count >= 3) {
      cornerVertex.assign(count, -1);
      const auto vertexOf = [&](size_t AAt) {
        if (cornerVertex[AAt] >= 0)
          return static_cast<uint32_t>(cornerVertex[AAt]);
        const size_t corner = start + AAt;
        const int32_t position = corners[corner] < 0 ? ~corners[corner] : corners[corner];
        bool shared;
        const uint32_t vertex = table.Vertex(corner, polygonNumber, position, shared);
        if (shared)
          cornerVertex[AAt] = vertex;
        return vertex;
      };
      splitter.Split(count, [&](size_t AAt) {
        const int32_t position = corners[start + AAt] < 0 ? ~corners[start + AAt] : corners[start + AAt];
        const float* xyz = positions.Value(positions[static_cast<size_t>(position)]);
        return TPoint3D(xyz[0], xyz[1], xyz[2]);
      });
      for (size_t t = 0; t + 2 < count; ++t) {
        const auto [a, b, c] = splitter.Triangle(t);
        const uint32_t first = vertexOf(a);
        const uint32_t second = vertexOf(c);
        triangles.push_back({first, second, vertexOf(b)});
      }
    }
    if (!groups.empty()) {
      // A polygon whose material the file does not give takes the mesh's own (the first).
      int32_t material = 0;
      const size_t slot = materialsAllSame ? 0 : polygonNumber;
      if (slot < materials.size() && materials[slot] >= 0 && static_cast<size_t>(materials[slot]) < materialCount)
        material = materials[slot];
      else
        ++strayMaterials;
      groups[static_cast<size_t>(material)].insert(groups[static_cast<size_t>(material)].end(),
                                                    triangles.begin() + before, triangles.end());
    }
    start = end + 1;
  }
  if (strayMaterials != 0)
    Log::d(Format("mesh %s: %d polygons without a valid material index take the first material", AMesh.Id,
                  static_cast<int64_t>(strayMaterials)));

  if (table.Count() > 0 && !table.LacksNormals()) {
    // Every vertex has its normal: the buffers are written at once, as the loader's pattern would
    // write the records. The index map, the vertices and the triangles are filled side by side on
    // a large mesh: they share nothing.
    const bool wide = AMesh.IndexFormat() == TIndexFormat::UInt32 && triangles.size() <= size_t(INT32_MAX / 3);
    TVertexBuffer vertices(TCornerTable::Format(uvs.Present, colors.Present));
    TIndexBuffer indices;
    RunFBXJobs(3, [&](size_t AJob) {
      switch (AJob) {
      case 0: table.FillIndexMap(cache.IndexMap()); break;
      case 1: vertices = table.Buffer(); break;
      default:
        if (wide) {
          indices = TIndexBuffer::ForOverwrite(static_cast<int32_t>(3 * triangles.size()), TIndexFormat::UInt32);
          if (!triangles.empty())
            std::memcpy(indices.Buffer(), triangles.data(), triangles.size() * sizeof(TTriangleIndex));
        }
      }
    }, table.Count() >= WriteTogetherFrom);
    AMesh.SetVertexFormat(TCornerTable::Format(uvs.Present, colors.Present));
    AMesh.SetVertices(std::move(vertices));
    if (wide)
      AMesh.SetIndices(std::move(indices));
    else
      AMesh.AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<int32_t>(triangles.size()), 0);
  } else {
    // Normals to compute from the faces: through the records, as every reader does.
    table.FillIndexMap(cache.IndexMap());
    std::vector<TVertexData>& records = cache.Vertices();
    records.resize(table.Count());
    for (size_t i = 0; i < records.size(); ++i)
      table.Record(i, records[i]);
    TQuelmarLoader::LoadDefFromData(&AMesh, &cache);
  }
  AMesh.AddVertexIndexMap(&cache.IndexMap());

  const auto materialOf = [&](size_t AEntry, const std::string& AOwnerId) {
    TMaterialDef* def = AEntry < FMaterialMap.size() ? FMaterialMap[AEntry].Def : nullptr;
    return def != nullptr ? def : DefaultMaterial("default-" + AOwnerId);
  };
  AMesh.SetMaterialReference(materialOf(0, AMesh.Id));
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].empty())
      continue;
    auto made = std::make_unique<TVertexGroupDef>(&AMesh);
    made->Id = Format("%s_VertexGroup%d", AMesh.Id, static_cast<int64_t>(g));
    TMeshDef* group = AMesh.AddMesh(std::move(made));
    group->SetMaterialReference(materialOf(g, group->Id));
    group->AddIndices(std::span<const TTriangleIndex>(groups[g]), 0, static_cast<int32_t>(groups[g].size()), 0);
    std::vector<TTriangleIndex>().swap(groups[g]);
  }
}

// ---- materials ----------------------------------------------------------------------------------

namespace {

// The channel a texture takes by the property of its connection to the material; false for a
// property that carries no texture here.
bool TextureChannel(std::string_view AProperty, TColorChannelDef& AChannel)
{
  if (AProperty.empty() || AProperty == "DiffuseColor")
    AChannel = TColorChannelDef::Diffuse;
  else if (AProperty == "AmbientColor")
    AChannel = TColorChannelDef::Ambient;
  else if (AProperty == "EmissiveColor")
    AChannel = TColorChannelDef::Emissive;
  else if (AProperty == "SpecularColor" || AProperty == "Bump")
    AChannel = TColorChannelDef::Specular;
  else if (AProperty == "NormalMap")
    AChannel = TColorChannelDef::Normal;
  else
    return false;
  return true;
}

TAlphaColorF AsColor(const TValue& AValue)
{
  TAlphaColorF color;
  if (AValue.TryAsType(color))
    return color;
  TPoint3D point;
  if (AValue.TryAsType(point))
    return TAlphaColorF(point.X, point.Y, point.Z, 1);
  TVector3D vector;
  if (AValue.TryAsType(vector))
    return TAlphaColorF(vector.X, vector.Y, vector.Z, 1);
  return AValue.AsType<TAlphaColorF>();
}

// The file name at the end of a path written on any system.
std::string_view BareFileName(std::string_view APath)
{
  const size_t slash = APath.find_last_of("/\\");
  return slash == std::string_view::npos ? APath : APath.substr(slash + 1);
}

} // namespace

void TFBXModel::LoadMaterials(TFBXNode* AObjects)
{
  std::vector<TMaterialDef*> materials;
  std::vector<TNamedTexture> textures;
  for (TFBXNode* node : AObjects->FindNodes("Material"))
    if (TMaterialDef* material = LoadMaterialFromNode(node, textures))
      materials.push_back(material);
  if (Package != nullptr && !textures.empty()) {
    std::vector<std::string> paths;
    paths.reserve(textures.size());
    for (const TNamedTexture& texture : textures)
      paths.push_back(texture.Path);
    PackageLink().FixImportBound(*Package, paths);
  }
  for (const TNamedTexture& texture : textures)
    AttachTexture(*texture.Material, texture.Channel, texture.Path);
  for (TMaterialDef* material : materials)
    FinishMaterial(*material);
}

TMaterialDef* TFBXModel::LoadMaterialFromNode(TFBXNode* ANode, std::vector<TNamedTexture>& ATextures)
{
  if (!ANode->HasNodes())
    return nullptr;
  if (ANode->PropertyCount() < 2)
    throw EArgumentOutOfRangeException("Argument out of range");
  const std::string id = std::string(ExtractFBXObjectName(ANode->NodeName())) + "Mat";
  // Materials are found by name: a second one of the same name would never be reached.
  if (GetMaterial(id) != nullptr) {
    Log::d(Format("material %s already loaded - ignored", id));
    return nullptr;
  }
  TMaterialDef& material = *AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
  material.Diffuse = FDiffuseColor;
  // Transparency: "Opacity" when the file gives it, else the transparent colour's mean weighted by
  // its factor (Maya writes a factor of 1 over a black colour for an opaque material).
  double opacity = -1, transparencyFactor = 1;
  std::optional<TAlphaColorF> transparentColour;
  if (const TFBXNode* properties = ANode->FindFirstNode("Properties70")) {
    for (const TFBXNode* entry : properties->FindNodes("P")) {
      const TFBXProperty* nameProperty = entry->Property(0);
      if (nameProperty == nullptr || nameProperty->TypeCode() != 'S')
        continue;
      const std::string_view name = nameProperty->Text();
      TAlphaColorF* colour = name == "AmbientColor"    ? &material.Ambient
                             : name == "DiffuseColor"  ? &material.Diffuse
                             : name == "EmissiveColor" ? &material.Emissive
                             : name == "SpecularColor" ? &material.Specular
                                                       : nullptr;
      if (colour != nullptr) {
        const TAlphaColorF value = AsColor(entry->GetPropertyValue());
        if (std::fabs(value.R) > Epsilon || std::fabs(value.G) > Epsilon || std::fabs(value.B) > Epsilon)
          *colour = value;
      } else if (name == "ShadingModel") {
        const std::string model = entry->GetPropertyValue().AsString();
        material.Kind = model == "Phong"     ? TMaterialDefKind::mkPhong
                        : model == "Lambert" ? TMaterialDefKind::mkLambert
                        : model == "Blinn"   ? TMaterialDefKind::mkBlinnPhong
                                             : TMaterialDefKind::mkDefault;
      } else if (name == "Shininess") {
        material.SpecPow = entry->GetPropertyValue().AsSingle();
      } else if (name == "Opacity") {
        opacity = entry->GetPropertyValue().AsSingle();
      } else if (name == "TransparencyFactor") {
        transparencyFactor = entry->GetPropertyValue().AsSingle();
      } else if (name == "TransparentColor") {
        transparentColour = AsColor(entry->GetPropertyValue());
      }
    }
  }
  if (opacity < 0 && transparentColour)
    opacity = 1 - transparencyFactor * (transparentColour->R + transparentColour->G + transparentColour->B) / 3;
  // Nothing at all would show of a surface that lets everything through: such a value stands for
  // a setting the file does not mean.
  if (opacity > 0.001 && opacity < 0.999) {
    material.UseOpacity = true;
    material.Opacity = float(opacity);
  }
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(ANode)) {
    if (connection->Node1 != ANode && connection->Node1->Name() == "Texture")
      LoadTextureFromNode(material, connection->Node1, connection->Data, ATextures);
    else if (connection->Node2 != ANode && connection->Node2->Name() == "Texture")
      LoadTextureFromNode(material, connection->Node2, connection->Data, ATextures);
    else if (connection->Node1 != ANode && connection->Node1->Name() == "LayeredTexture")
      LoadMaterialTextures(material, connection->Node1, ATextures);
    else if (connection->Node2 != ANode && connection->Node2->Name() == "LayeredTexture")
      LoadMaterialTextures(material, connection->Node2, ATextures);
  }
  return &material;
}

void TFBXModel::FinishMaterial(TMaterialDef& AMaterial)
{
  switch (AMaterial.Kind) {
  case TMaterialDefKind::mkDefault:
  case TMaterialDefKind::mkLambert:
  case TMaterialDefKind::mkPhong:
  case TMaterialDefKind::mkBlinnPhong:
    if (AMaterial.TextureChannelExists(TColorChannelDef::Normal))
      AMaterial.Kind = TMaterialDefKind::mkNormalMap;
    if (AMaterial.TextureChannelExists(TColorChannelDef::Specular))
      AMaterial.UseSpecular = true;
    break;
  default: break;
  }
}

void TFBXModel::LoadMaterialTextures(TMaterialDef& AMaterial, TFBXNode* ALayered, std::vector<TNamedTexture>& ATextures)
{
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(ALayered)) {
    TFBXNode* texture = connection->Node1 != ALayered && connection->Node1->Name() == "Texture" ? connection->Node1
                        : connection->Node2 != ALayered && connection->Node2->Name() == "Texture" ? connection->Node2
                                                                                               : nullptr;
    if (texture != nullptr) {
      LoadTextureFromNode(AMaterial, texture, connection->Data, ATextures);
      return;
    }
  }
}

std::vector<std::string> TFBXModel::TextureFileNames(const TFBXNode& ATexture)
{
  std::vector<std::string> names;
  if (const TFBXProperty* media = ATexture.FindNodeProperty("Media", 0); media != nullptr && media->TypeCode() == 'S')
    if (std::string name(ExtractFBXObjectName(media->Text())); !name.empty())
      names.push_back(std::move(name));
  if (const TFBXProperty* relative = ATexture.FindNodeProperty("RelativeFilename", 0);
      relative != nullptr && relative->TypeCode() == 'S' && !relative->Text().empty())
    names.emplace_back(relative->Text());
  return names;
}

std::string TFBXModel::FindTextureFile(const TFBXNode& ATexture) const
{
  const std::string folder = ExtractFilePath(Filename);
  for (const std::string& name : TextureFileNames(ATexture)) {
    // The name as given (an absolute or climbing one as its bare name), then in "textures".
    std::string path = ResolveModelFile(folder, name);
    if (path.empty())
      path = ResolveModelFile(folder, "textures/" + std::string(BareFileName(name)));
    if (!path.empty())
      return path;
  }
  return {};
}

void TFBXModel::LoadTextureFromNode(TMaterialDef& AMaterial, TFBXNode* ATexture, std::string_view APropertyName,
                                    std::vector<TNamedTexture>& ATextures)
{
  if (!ATexture->HasNodes())
    return;
  if (ATexture->PropertyCount() < 2)
    throw EArgumentOutOfRangeException("Argument out of range");
  TColorChannelDef channel;
  if (!TextureChannel(APropertyName, channel))
    return;
  if (ReadsFromPackage(*this)) {
    // A package reads only itself: the picture is the model asset's texture of one of the names.
    if (TQuelmarTextureAsset* packaged = FindPackagedTexture(*this, TextureFileNames(*ATexture)))
      AMaterial.AddTexture(channel, packaged);
    else
      Log::d(Format("texture of %s not found in the package", FBXMessageText(ExtractFBXObjectName(ATexture->NodeName()))));
    return;
  }
  const std::string path = FindTextureFile(*ATexture);
  if (path.empty()) {
    Log::d(Format("texture of %s not found beside the model", FBXMessageText(ExtractFBXObjectName(ATexture->NodeName()))));
    return;
  }
  ATextures.push_back(TNamedTexture{&AMaterial, channel, path});
}

void TFBXModel::AttachTexture(TMaterialDef& AMaterial, TColorChannelDef AChannel, const std::string& APath)
{
  if (Package != nullptr) {
    if (TQuelmarTextureAsset* asset = PackageLink().GetOwnerTextureFromFile(*Package, Asset, APath))
      AMaterial.AddTexture(AChannel, asset);
    return;
  }
  // Without a package the first material to use a file owns its asset; later ones refer to it.
  if (const auto known = FTextures.find(APath); known != FTextures.end()) {
    AMaterial.AddTexture(AChannel, known->second);
    return;
  }
  TTextureAssetOwner asset = PackageLink().NewTextureAsset();
  PackageLink().ImportTextureFromFile(*asset, APath);
  FTextures.emplace(APath, asset.get());
  AMaterial.AddTexture(AChannel, std::move(asset));
}
