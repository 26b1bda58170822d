/*
 * Paints straight from the bitmap at each paint event and keeps no scaled copy, so a change needs
 * only a repaint request.
 */
#include "app/ImageViewer.h"

#include <QPainter>

TImageViewer::TImageViewer(QWidget* AParent) : QWidget(AParent)
{
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  FBitmap.OnChange = [this](TBitmap&) { update(); };
}

void TImageViewer::paintEvent(QPaintEvent*)
{
  const QImage& image = FBitmap.Image();
  if (image.isNull())
    return;
  QPainter painter(this);
  QSizeF size = image.size();
  const QSizeF room = rect().size();
  // A 400 x 200 picture in a 200 x 200 view becomes 200 x 100, drawn from y = 50; a smaller one is
  // never enlarged.
  if (size.width() > room.width() || size.height() > room.height())
    size.scale(room, Qt::KeepAspectRatio);
  const QRectF target(QPointF((room.width() - size.width()) / 2, (room.height() - size.height()) / 2), size);

  // The checkerboard: 8-pixel squares in two greys, only where the picture lies.
  painter.save();
  painter.setClipRect(target);
  constexpr int square = 8;
  // Rounds outward to whole pixels, so the squares also reach fractional edges; the clip cuts off
  // what sticks out.
  const QRect board = target.toAlignedRect();
  for (int y = board.top(); y <= board.bottom(); y += square)
    for (int x = board.left(); x <= board.right(); x += square)
      painter.fillRect(QRect(x, y, square, square),
                       (((x - board.left()) / square + (y - board.top()) / square) & 1) ? QColor(204, 204, 204)
                                                                                        : QColor(240, 240, 240));
  painter.restore();

  painter.setRenderHint(QPainter::SmoothPixmapTransform, size != QSizeF(image.size()));
  painter.drawImage(target, image);
}
