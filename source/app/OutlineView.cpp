/*
 * Holds the set-up shared by the trees, and turns stored lines into a stream for the derived class
 * to display.
 */
#include "app/OutlineView.h"

#include <QHeaderView>

#include "platform/Streams.h"

void SetUpOutlineView(QTreeWidget& ATree)
{
  ATree.setHeaderHidden(true);
  ATree.setUniformRowHeights(true);
  ATree.setSelectionMode(QAbstractItemView::SingleSelection);
  // In a one-column tree, stretching the last section would override the width taken from the
  // contents.
  ATree.header()->setStretchLastSection(false);
  ATree.header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

TTextOutlineView::TTextOutlineView(TUIServices& AUI, QWidget* AParent) : QTreeWidget(AParent), FUI(AUI)
{
  SetUpOutlineView(*this);
}

void TTextOutlineView::SetText(const QStringList& ALines)
{
  FText = ALines;
  Refresh();
}

void TTextOutlineView::Refresh()
{
  const QString text = FText.join(u'\n');
  // A list holding one empty string also joins to nothing and clears the tree.
  if (text.isEmpty()) {
    clear();
    return;
  }
  TStringStream stream(text.toStdString());
  DisplayStream(stream);
}
