#include "app/Quelmar.UI.XMLViewer.h"

#include <memory>

#include "app/Quelmar.Utils.Dialogs.h"
#include "app/UIServices.h"
#include "lib/xml/Quelmar.Xml.Document.h"
#include "lib/xml/Quelmar.Xml.Node.h"
#include "platform/QtChildren.h"
#include "platform/Streams.h"

namespace {

// The lines of a text, CR LF, LF and CR all ending a line.
QStringList LinesOf(const std::string& AText)
{
  QString text = ToQString(AText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.pop_back(); // a final line break ends the last line, it starts none
  return lines;
}

} // namespace

TXMLViewerFrame::TXMLViewerFrame(TUIServices& AUI, QWidget* AParent) : TTextOutlineView(AUI, AParent) {}

void TXMLViewerFrame::DisplayXML(const std::string& AFilename)
{
  TFileStream file(AFilename, fmOpenRead | fmShareDenyNone);
  DisplayXML(file);
}

void TXMLViewerFrame::DisplayXML(TStream& AStream)
{
  clear();
  FText.clear();
  if (AStream.Size() == 0)
    return;
  std::unique_ptr<QTreeWidgetItem> root;
  try {
    {
      TStreamReader reader(AStream);
      FText = LinesOf(reader.ReadToEnd());
    }
    TQx_XmlDocument document;
    document.loadFromStream(AStream);
    // The tree is built apart and shown at once; what was built before a failure is shown too.
    root = std::make_unique<QTreeWidgetItem>(QStringList{QStringLiteral("XML")});
    // The document's root is the declaration; the tree starts at the document element.
    if (TQx_XmlElement* element = document.documentElement())
      AddElement(element, root.get());
    addTopLevelItem(root.release());
    expandAll();
  } catch (const std::exception& e) {
    if (root)
      addTopLevelItem(root.release());
    TProgressForm::ShowMessage(FUI, "Invalid XML data: " + ExceptionMessage(e));
  }
}

void TXMLViewerFrame::AddElement(TQx_XmlElement* AElement, QTreeWidgetItem* AParent)
{
  QTreeWidgetItem* item = NewChild<QTreeWidgetItem>(AParent);
  item->setText(0, ToQString(AElement->getQualifiedName()));
  NewChild<QTreeWidgetItem>(item)->setText(0, ToQString(AElement->getRawValue()));
  if (const TQx_XmlNodes* children = AElement->nodes())
    for (TQx_XmlElement* child : *children)
      AddElement(child, item);
}
