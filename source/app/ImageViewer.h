#pragma once
// The browser's picture view: a bitmap shown centred over a checkerboard (so that transparency
// shows), at its own size, or scaled down to fit when it is larger than the view.
#include <QWidget>

#include "platform/Bitmap.h"

class TImageViewer : public QWidget {
  Q_OBJECT
public:
  explicit TImageViewer(QWidget* AParent);

  // The picture shown; every change to it repaints the view.
  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  TBitmap FBitmap;
};
