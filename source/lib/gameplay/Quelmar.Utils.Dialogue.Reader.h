#pragma once
// Reads dialogue files (".dlg", ".dia"; XML, root element "dialogues") into a dialogue system.
//
// Texts are taken as the file holds them: identifiers, names, scopes and references keep their
// exact text ("007" stays "007"); numbers are read in the invariant form whatever the locale.
// Parameter values are typed by their text (see ParamTextToValue).
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Streams.h"

class TQuelmarDialogueSystem;
class TQuelmarDialogueParentItem;
class TQuelmarDialogueParameterizedItem;
class TQuelmarDialogueItem;
class TQx_XmlElement;

QV_DECLARE_EXCEPTION(EQuelmarDialogueReaderException, Exception);

class TQuelmarDialogueReader {
public:
  // A new system without owner, filled from the stream; the caller owns it.
  std::unique_ptr<TQuelmarDialogueSystem> LoadFromStream(TStream& AStream);
  std::unique_ptr<TQuelmarDialogueSystem> LoadFromFile(const std::string& AFileName);
  // Appends the file's dialogues to ASystem and takes the file's Id and Language. Raises
  // EQuelmarDialogueReaderException for a file without "dialogues" or with an empty one, and the
  // toolkit's parse errors; what was read before an error stays.
  void AddFromStream(TStream& AStream, TQuelmarDialogueSystem* ASystem);
  void AddFromFile(const std::string& AFileName, TQuelmarDialogueSystem* ASystem);

private:
  void ReadItem(const TQx_XmlElement* ANode, TQuelmarDialogueParentItem* AParent);
  void ReadEvent(const TQx_XmlElement* ANode, TQuelmarDialogueItem* AItem);
  static void ReadParams(const TQx_XmlElement* ANode, TQuelmarDialogueParameterizedItem* AItem);
};
