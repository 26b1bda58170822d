#include "lib/loaders/fbx/Quelmar.FBX.Model.h"

#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/SysUtils.h"

TFBXModel::TFBXModel(TMeshDef* AOwner, TQuelmarAssetsPackage* APackage) : TModelDef(AOwner, APackage) {}

TFBXModel::~TFBXModel() = default;

void TFBXModel::ReadStructure(TStream& AStream, TFBXCache& ACache, bool ASeparated, TFBXNode*& AConnections,
                              TFBXNode*& AObjects)
{
  AConnections = nullptr;
  AObjects = nullptr;
  // The whole stream in one read: end offsets are positions in it, so its bytes before the header
  // are kept as well.
  const int64_t start = AStream.Position();
  const int64_t size = AStream.Size();
  if (start < 0 || size < start || size - start < int64_t(TFBXHeader::Size))
    throw Exception(Format("truncated or damaged FBX file: header at offset %d needs %d bytes, %d left",
                           std::max<int64_t>(start, 0), int64_t(TFBXHeader::Size), std::max<int64_t>(size - start, 0)));
  auto image = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  AStream.SetPosition(0);
  AStream.ReadBuffer(image.get(), size);

  const TFBXHeader header = TFBXHeader::Decode(image.get() + start);
  if (!ASeparated) {
    ACache.Header = header;
    Log::d(Format("\"%s\", Version: %d", MakeValidUtf8(header.MagicText()), header.Version));
    switch (header.Version) {
    case 7100: case 7200: case 7300: case 7400: break;
    case 7500: case 7600: case 7700:
      Log::d(Format("FBX format v7.%d detected - Entering experimental mode", header.Version / 100 - 70));
      break;
    default:
      throw Exception(Format("version %d of FBX format not supported (only v7.1 - v7.7)", header.Version));
    }
  } else if (header.Version != ACache.Header.Version) {
    throw Exception("failed to load separated file - versions are not equal");
  }

  TFBXNodeReader reader(ACache, ACache.AddImage(std::move(image), static_cast<size_t>(size)), header.Version);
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
