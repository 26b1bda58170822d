#pragma once
// A tree view that shows a JSON document as an outline: one item per value, with the member name,
// the value (or the element count of an array or object) and its kind.
#include <string_view>

#include "app/OutlineView.h"
#include "lib/formats/Quelmar.JSON.h"

class TJSONOutline;
class TStream;
class TUIServices;

class TJSONViewerFrame : public TTextOutlineView {
  Q_OBJECT
public:
  // Fills its parent's client area when the parent lays it out.
  TJSONViewerFrame(TUIServices& AUI, QWidget* AParent);

  // Shows the JSON held in a stream: a string stream by its text, any other by its bytes (UTF-8)
  // from the stream's position. An empty stream and malformed text leave the tree empty.
  void DisplayJSON(TStream& AStream);
  // Shows the JSON held in the text; malformed text leaves the tree empty and says nothing.
  void DisplayJSON(std::string_view AText);
  // Shows a parsed value (which stays the caller's); none clears the tree.
  void DisplayJSON(const TJSONValue* AValue);

protected:
  void DisplayStream(TStream& AStream) override { DisplayJSON(AStream); }

private:
  // Parses UTF-8 text (a byte-order mark is skipped) and shows it.
  void DisplayParsed(std::string_view AText);
  void ClearAll();
  // Puts a finished outline into the tree and keeps its compact text.
  void Show(TJSONOutline& AOutline);
};
