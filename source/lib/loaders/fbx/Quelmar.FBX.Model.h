#pragma once
// FBX files as model definitions. A file is read in two stages: first the whole structure into a
// node tree held by the import's cache (ReadStructure), with the objects registered by id, their
// connections entered (LoadConnections) and the property templates taken (LoadDefinitions); then
// the scene is built from the tree alone, never from the stream.
//
// Binary FBX of versions 7100 to 7700 is read; text FBX and every other version are refused at the
// header with "version %d of FBX format not supported (only v7.1 - v7.7)".
#include <memory>
#include <string_view>
#include <vector>

#include "lib/formats/obm/Quelmar.DefTypes.Model.h"
#include "lib/loaders/fbx/Quelmar.FBX.Cache.h"
#include "lib/loaders/fbx/Quelmar.FBX.Connections.h"
#include "lib/loaders/fbx/Quelmar.FBX.Nodes.h"
#include "platform/Streams.h"

class TFBXModel : public TModelDef {
public:
  explicit TFBXModel(TMeshDef* AOwner = nullptr, TQuelmarAssetsPackage* APackage = nullptr);
  ~TFBXModel() override;

  // ---- the structure ----
  // Reads the whole stream (offsets in a file are positions in the stream) into ACache, from the
  // header at the stream's position: the top-level nodes up to the null record that closes their
  // list, which must be there (a file without it was cut short); what follows it (the footer) is
  // not read. The main file (ASeparated false) sets the
  // cache's header and root and logs "\"<magic>\", Version: <n>", and for 7500, 7600 and 7700
  // "FBX format v7.<n> detected - Entering experimental mode". A separately read animation file
  // must have the main file's version ("failed to load separated file - versions are not equal").
  // The first top-level node is registered under the id 0 (an animation file's under the smallest
  // free id from 1 on). AConnections and AObjects become the cache's last top-level "Connections"
  // and "Objects" nodes, or none.
  //
  // A cut or inconsistent file raises "truncated or damaged FBX file: ..." naming what did not fit
  // and where; an unknown property type "invalid typecode found: %d"; damaged compressed arrays the
  // zlib error ("zlib error: ..."), or EReadError when they inflate to less than their length. The
  // nodes read before a failure stay in the cache.
  void ReadStructure(TStream& AStream, TFBXCache& ACache, bool ASeparated, TFBXNode*& AConnections,
                     TFBXNode*& AObjects);

  // ---- connections and templates ----
  // Enters every record of the "Connections" node between two registered objects (others are
  // dropped silently): with AddOrReplaceConnection when AReplace, else AddConnection. A record needs
  // at least three properties (fewer: skipped): the kind "OO", "OP" or "PP" as a string, the two ids
  // as 64-bit integers, and for OP and PP a fourth, the property name, as a string. A wrong type
  // raises "invalid datatype for connection-property \"kind\"" ("node.1", "node.2",
  // "propertyname"), another kind "unknown connection type: %s", a missing property name
  // EArgumentOutOfRangeException "Argument out of range".
  void LoadConnections(TFBXNode* AConnections, TFBXCache& ACache, bool AReplace);
  // A template for every "ObjectType" child of the "Definitions" node, in file order.
  void LoadDefinitions(TFBXNode* ADefinitions, TFBXCache& ACache);
  // A template with the object type's name as Id, the class of its "PropertyTemplate" as TypeCode,
  // and the values of that template's "P" entries by name; a name met twice raises
  // EDuplicateKeyError "Duplicates not allowed".
  void LoadPropertyTemplate(TFBXNode* AObjectType, TFBXCache& ACache);
  // The first template whose Id is exactly AName, or none.
  TFBXDefinition* FindDefinition(std::string_view AName) const;
  const std::vector<std::unique_ptr<TFBXDefinition>>& Definitions() const { return FDefinitions; }

private:
  std::vector<std::unique_ptr<TFBXDefinition>> FDefinitions;
};
