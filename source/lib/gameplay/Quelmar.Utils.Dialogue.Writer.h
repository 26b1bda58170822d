#pragma once
// Writes a dialogue system as a dialogue file (XML, UTF-8, tab-indented, CR LF).
//
// Numbers are written in the invariant en-US form whatever the locale; an item's display name is
// written only when the item has one of its own (not the character's name or the class name it
// shows otherwise).
#include <string>

#include "platform/Streams.h"

class TQuelmarDialogueSystem;
class TQx_XmlDocument;

class TQuelmarDialogueWriter {
public:
  // Nothing when either is nullptr; the text starts at the stream's beginning.
  void SaveToStream(const TQuelmarDialogueSystem* ASystem, TStream* AStream);
  // Nothing for nullptr; a file that cannot be written as a whole is left as it was.
  void SaveToFile(const TQuelmarDialogueSystem* ASystem, const std::string& AFileName);

private:
  static void BuildDocument(const TQuelmarDialogueSystem* ASystem, TQx_XmlDocument& ADocument);
};
