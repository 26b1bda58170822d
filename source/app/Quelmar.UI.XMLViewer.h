#pragma once
// A tree view that shows an XML document as an outline: one item per element (its qualified name)
// whose first child is the element's own text, followed by the items of its child elements.
#include <string>

#include "app/OutlineView.h"

class QTreeWidgetItem;
class TQx_XmlElement;
class TStream;
class TUIServices;

class TXMLViewerFrame : public TTextOutlineView {
  Q_OBJECT
public:
  TXMLViewerFrame(TUIServices& AUI, QWidget* AParent);

  // Opens the file for reading (others may keep reading and writing it) and shows it.
  void DisplayXML(const std::string& AFilename);
  // Shows the XML held in a stream (read from its start; Text takes the lines from the stream's
  // position). Malformed XML shows "Invalid XML data: " and the parser's message.
  void DisplayXML(TStream& AStream);
  // Adds the element's item under AParent: its value line, then its child elements in order.
  virtual void AddElement(TQx_XmlElement* AElement, QTreeWidgetItem* AParent);

protected:
  void DisplayStream(TStream& AStream) override { DisplayXML(AStream); }
};
