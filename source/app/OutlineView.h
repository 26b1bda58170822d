#pragma once
// The trees of the program. SetUpOutlineView gives every tree the same look: no header, one line
// per item, one selected item, and a column as wide as its longest text, so that long names
// scroll sideways rather than being cut (the width is measured over a sample of rows, so a tree
// of any size sets up quickly).
//
// TTextOutlineView is the base of the JSON and XML views: a tree that shows a text document and
// keeps the text it shows, so that assigning the text shows it again.
#include <QStringList>
#include <QTreeWidget>

class TStream;
class TUIServices;

void SetUpOutlineView(QTreeWidget& ATree);

class TTextOutlineView : public QTreeWidget {
  Q_OBJECT
public:
  // The text shown, as lines; assigning it shows the new text.
  const QStringList& Text() const { return FText; }
  void SetText(const QStringList& ALines);
  // Shows Text again; an empty text clears the tree.
  virtual void Refresh();

protected:
  TTextOutlineView(TUIServices& AUI, QWidget* AParent);
  // Shows the document held in the stream (a string stream here).
  virtual void DisplayStream(TStream& AStream) = 0;

  TUIServices& FUI;
  QStringList FText;
};
