#pragma once
// How every tree of the program looks and behaves: no header, one line per item, one selected
// item, and a column as wide as its longest text, so that long names scroll sideways rather than
// being cut. (The width is measured over a sample of rows, so a tree of any size sets up quickly.)
#include <QHeaderView>
#include <QTreeWidget>

inline void SetUpOutlineView(QTreeWidget& ATree)
{
  ATree.setHeaderHidden(true);
  ATree.setUniformRowHeights(true);
  ATree.setSelectionMode(QAbstractItemView::SingleSelection);
  ATree.header()->setStretchLastSection(false);
  ATree.header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}
