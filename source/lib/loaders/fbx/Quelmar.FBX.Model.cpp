#include "lib/loaders/fbx/Quelmar.FBX.Model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/formats/obm/Quelmar.DefTypes.Mesh.h"
#include "lib/formats/obm/Quelmar.DefTypes.PackageLink.h"
#include "lib/loaders/Quelmar.Loader.h"
#include "lib/loaders/simple/Quelmar.Loader.Simple.h"
#include "lib/utils/Quelmar.Utils.Math.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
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

// The numbers of a "d" or "f" array as floats; anything else raises AMessage.
std::vector<float> FloatArray(const TFBXProperty* AProperty, const std::string& AMessage)
{
  if (AProperty == nullptr || (AProperty->TypeCode() != 'd' && AProperty->TypeCode() != 'f'))
    throw Exception(AMessage);
  return AProperty->GetArray<float>();
}

// The numbers of an "i" or "l" array; anything else raises AMessage.
std::vector<int32_t> IntArray(const TFBXProperty* AProperty, const char* AMessage)
{
  if (AProperty == nullptr || (AProperty->TypeCode() != 'i' && AProperty->TypeCode() != 'l'))
    throw Exception(AMessage);
  return AProperty->GetArray<int32_t>();
}

// Every triple of AValues times AMatrix: as points (translation included), or as directions
// (without it, normalised).
void TransformTriples(std::vector<float>& AValues, const TMatrix3D& AMatrix, bool ADirections)
{
  for (size_t i = 0; i + 3 <= AValues.size(); i += 3) {
    TPoint3D p(AValues[i], AValues[i + 1], AValues[i + 2]);
    if (ADirections)
      p = TPoint3D(p.X * AMatrix.m11 + p.Y * AMatrix.m21 + p.Z * AMatrix.m31,
                   p.X * AMatrix.m12 + p.Y * AMatrix.m22 + p.Z * AMatrix.m32,
                   p.X * AMatrix.m13 + p.Y * AMatrix.m23 + p.Z * AMatrix.m33)
              .Normalize();
    else
      p = p * AMatrix;
    AValues[i] = p.X;
    AValues[i + 1] = p.Y;
    AValues[i + 2] = p.Z;
  }
}

// One per-corner layer of a geometry (normals, binormals, tangents, UVs, colours): how its
// elements are found, and how many the source holds.
struct TLayer {
  bool Present = false;
  TFBXMappingInformationType Mapping = TFBXMappingInformationType::ByPolygonVertex;
  TFBXReferenceInformationType Reference = TFBXReferenceInformationType::Direct;
  std::vector<int32_t> Index;
  size_t Elements = 0;
  const char* ByEdgeMessage = "";

  // Reads the mapping, the reference and, by index, the index array AIndexName of the layer node.
  void Read(const TFBXNode& ALayer, const char* AIndexName, size_t AElements)
  {
    Present = true;
    Elements = AElements;
    Mapping = ParseMappingInformationType(ALayer.FindFirstNode("MappingInformationType"));
    Reference = ParseReferenceInformationType(ALayer.FindFirstNode("ReferenceInformationType"));
    if (Reference == TFBXReferenceInformationType::IndexToDirect) {
      const TFBXNode* index = ALayer.FindFirstNode(AIndexName);
      if (index != nullptr && index->PropertyCount() == 1) {
        const TFBXProperty& values = index->Properties()[0];
        if (values.TypeCode() != 'i' && values.TypeCode() != 'l')
          throw EInvalidCast("Invalid class typecast");
        Index = values.GetArray<int32_t>();
      }
    }
    if (Mapping == TFBXMappingInformationType::ByEdge)
      throw Exception(ByEdgeMessage);
  }

  // The source element of corner ACorner (its place in "PolygonVertexIndex") of polygon APolygon on
  // control point APosition; -1 when the file's indices lead outside what the layer holds.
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
      return direct >= 0 && static_cast<size_t>(direct) < Elements ? direct : -1;
    }
    return element < Elements ? static_cast<int32_t>(element) : -1;
  }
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
  std::vector<float> positions =
      FloatArray(AGeometry->FindNodeProperty("Vertices", 0), "invalid data type in \"Vertices\" property");
  if (moved)
    TransformTriples(positions, AGeometric, false);
  cache.SetPositionSource(positions);
  const size_t positionCount = positions.size() / 3;
  std::vector<float>().swap(positions);

  const TFBXNode* normalLayer = AGeometry->FindFirstNode("LayerElementNormal");
  if (normalLayer == nullptr)
    throw Exception("\"LayerElementNormal\" node in \"Geometry\" node not found");
  std::vector<float> values =
      FloatArray(normalLayer->FindNodeProperty("Normals", 0), "invalid data type in \"Normals\" property");
  if (AMirrored) {
    AMesh.SetFaceOrientation(TFaceOrientation::BackFace);
    Log::d("<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!");
  }
  // Normals follow the inverse transpose of the geometric transform.
  TMatrix3D normalMatrix = AGeometric;
  normalMatrix.m41 = normalMatrix.m42 = normalMatrix.m43 = 0;
  normalMatrix = normalMatrix.Inverse().Transpose();
  if (moved)
    TransformTriples(values, normalMatrix, true);
  cache.SetNormalSource(values);
  TLayer normals;
  normals.ByEdgeMessage = "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet";
  normals.Read(*normalLayer, "NormalsIndex", values.size() / 3);

  // The optional layers: a geometry without one clears its source, so nothing of an earlier
  // geometry is taken. AStride numbers make one element; directions turn with the geometry.
  const auto optional = [&](const char* AElement, const char* AValues, const char* AIndex, const char* AKind,
                            size_t AStride, bool ADirections, TLayer& ALayer) {
    ALayer.ByEdgeMessage = AKind;
    values.clear();
    if (const TFBXNode* layer = AGeometry->FindFirstNode(AElement)) {
      values = FloatArray(layer->FindNodeProperty(AValues, 0),
                          Format("invalid data type in \"%s\" property", std::string(AValues)));
      if (ADirections && moved)
        TransformTriples(values, AGeometric, true);
      ALayer.Read(*layer, AIndex, values.size() / AStride);
    }
  };
  TLayer binormals, tangents, uvs, colors;
  optional("LayerElementBinormal", "Binormals", "BinormalsIndex",
           "TFBXModel.LoadGeometryFromNode(): BinormalIndex.ByEdge not supported yet", 3, true, binormals);
  cache.SetBiNormalSource(values);
  optional("LayerElementTangent", "Tangents", "TangentsIndex",
           "TFBXModel.LoadGeometryFromNode(): TangentIndex.ByEdge not supported yet", 3, true, tangents);
  cache.SetTangentSource(values);
  optional("LayerElementUV", "UV", "UVIndex", "TFBXModel.LoadGeometryFromNode(): UVIndex.ByEdge not supported yet", 2,
           false, uvs);
  cache.SetTextureSource(0, values, false, 2);
  optional("LayerElementColor", "Colors", "ColorIndex",
           "TFBXModel.LoadGeometryFromNode(): ColorIndex.ByEdge not supported yet", 4, false, colors);
  cache.SetColorSource(0, values);
  std::vector<float>().swap(values);

  const TFBXNode* polygonIndex = AGeometry->FindFirstNode("PolygonVertexIndex");
  if (polygonIndex == nullptr)
    throw Exception("\"PolygonVertexIndex\" node in \"Geometry\" node not found");
  const std::vector<int32_t> corners =
      IntArray(polygonIndex->Property(0), "invalid data type in \"PolygonVertexIndex\" property");

  // Polygons: each ends at its first negative index, the complement of its last control point; a
  // last polygon without one ends with the array.
  const size_t materialCount = FMaterialMap.size();
  std::vector<std::vector<TTriangleIndex>> groups(materialCount >= 2 ? materialCount : 0);
  std::vector<TVertexID> polygon;
  std::vector<TVertexData>& vertices = cache.Vertices();
  std::vector<TTriangleIndex>& triangles = cache.Indices();
  size_t strayMaterials = 0;
  size_t polygonNumber = 0;
  for (size_t start = 0; start < corners.size(); ++polygonNumber) {
    size_t end = start;
    while (end + 1 < corners.size() && corners[end] >= 0)
      ++end;
    polygon.clear();
    for (size_t corner = start; corner <= end; ++corner) {
      const int32_t position = corners[corner] < 0 ? ~corners[corner] : corners[corner];
      if (static_cast<size_t>(position) >= positionCount)
        throw Exception(Format("invalid index for vertex position coordinate: %d < %d", position,
                               static_cast<int64_t>(positionCount)));
      TVertexID& id = polygon.emplace_back();
      id.Position = position;
      id.Normal = normals.Element(corner, polygonNumber, position);
      id.Binormal = binormals.Element(corner, polygonNumber, position);
      id.Tangent = tangents.Element(corner, polygonNumber, position);
      if (uvs.Present) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = uvs.Element(corner, polygonNumber, position);
      }
      if (colors.Present) {
        id.Colors.Count = 1;
        id.Colors.Indices[0] = colors.Element(corner, polygonNumber, position);
      }
    }
    const size_t before = triangles.size();
    cache.AddPolygon(0, polygon, vertices, triangles, TVertexOrder::CCW);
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

  TQuelmarLoader::LoadDefFromData(&AMesh, &cache);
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
  for (TFBXNode* node : AObjects->FindNodes("Material"))
    LoadMaterialFromNode(node);
}

void TFBXModel::LoadMaterialFromNode(TFBXNode* ANode)
{
  if (!ANode->HasNodes())
    return;
  if (ANode->PropertyCount() < 2)
    throw EArgumentOutOfRangeException("Argument out of range");
  const std::string id = std::string(ExtractFBXObjectName(ANode->NodeName())) + "Mat";
  // Materials are found by name: a second one of the same name would never be reached.
  if (GetMaterial(id) != nullptr) {
    Log::d(Format("material %s already loaded - ignored", id));
    return;
  }
  TMaterialDef& material = *AddMaterial(id, std::make_unique<TMaterialDef>(this, id));
  material.Diffuse = FDiffuseColor;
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
      }
    }
  }
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(ANode)) {
    if (connection->Node1 != ANode && connection->Node1->Name() == "Texture")
      LoadTextureFromNode(material, connection->Node1, connection->Data);
    else if (connection->Node2 != ANode && connection->Node2->Name() == "Texture")
      LoadTextureFromNode(material, connection->Node2, connection->Data);
    else if (connection->Node1 != ANode && connection->Node1->Name() == "LayeredTexture")
      LoadMaterialTextures(material, connection->Node1);
    else if (connection->Node2 != ANode && connection->Node2->Name() == "LayeredTexture")
      LoadMaterialTextures(material, connection->Node2);
  }
  switch (material.Kind) {
  case TMaterialDefKind::mkDefault:
  case TMaterialDefKind::mkLambert:
  case TMaterialDefKind::mkPhong:
  case TMaterialDefKind::mkBlinnPhong:
    if (material.TextureChannelExists(TColorChannelDef::Normal))
      material.Kind = TMaterialDefKind::mkNormalMap;
    if (material.TextureChannelExists(TColorChannelDef::Specular))
      material.UseSpecular = true;
    break;
  default: break;
  }
}

void TFBXModel::LoadMaterialTextures(TMaterialDef& AMaterial, TFBXNode* ALayered)
{
  for (const TFBXConnection* connection : FCache->Connections().GetConnections(ALayered)) {
    TFBXNode* texture = connection->Node1 != ALayered && connection->Node1->Name() == "Texture" ? connection->Node1
                        : connection->Node2 != ALayered && connection->Node2->Name() == "Texture" ? connection->Node2
                                                                                               : nullptr;
    if (texture != nullptr) {
      LoadTextureFromNode(AMaterial, texture, connection->Data);
      return;
    }
  }
}

std::string TFBXModel::FindTextureFile(const TFBXNode& ATexture) const
{
  const std::string folder = ExtractFilePath(Filename);
  const auto find = [&](std::string_view AName) {
    if (AName.empty())
      return std::string();
    // The name as given (an absolute or climbing one as its bare name), then in "textures".
    std::string path = ResolveModelFile(folder, AName);
    if (path.empty())
      path = ResolveModelFile(folder, "textures/" + std::string(BareFileName(AName)));
    return path;
  };
  if (const TFBXProperty* media = ATexture.FindNodeProperty("Media", 0); media != nullptr && media->TypeCode() == 'S')
    if (std::string path = find(ExtractFBXObjectName(media->Text())); !path.empty())
      return path;
  if (const TFBXProperty* relative = ATexture.FindNodeProperty("RelativeFilename", 0);
      relative != nullptr && relative->TypeCode() == 'S')
    return find(relative->Text());
  return {};
}

void TFBXModel::LoadTextureFromNode(TMaterialDef& AMaterial, TFBXNode* ATexture, std::string_view APropertyName)
{
  if (!ATexture->HasNodes())
    return;
  if (ATexture->PropertyCount() < 2)
    throw EArgumentOutOfRangeException("Argument out of range");
  TColorChannelDef channel;
  if (!TextureChannel(APropertyName, channel))
    return;
  const std::string path = FindTextureFile(*ATexture);
  if (path.empty()) {
    Log::d(Format("texture of %s not found beside the model", FBXMessageText(ExtractFBXObjectName(ATexture->NodeName()))));
    return;
  }
  AttachTexture(AMaterial, channel, path);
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
