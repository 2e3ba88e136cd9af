#include "App/Support/AppIconImage.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

// The resource lives in this static library; nothing else refers to it, so
// it is pulled in and registered here.
static void initAppIconResource() { Q_INIT_RESOURCE(AppIcon); }

namespace tw {

QImage AppIconImage::render(int side) {
  static const bool registered = (initAppIconResource(), true);
  (void)registered;
  QSvgRenderer renderer(QString::fromLatin1(kResource));
  if (!renderer.isValid() || side <= 0) return {};
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  return image;
}

const QIcon& AppIconImage::current() {
  static const QIcon icon = [] {
    QIcon made;
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512}) {
      const QImage image = render(side);
      if (!image.isNull()) made.addPixmap(QPixmap::fromImage(image));
    }
    return made.isNull() ? QGuiApplication::windowIcon() : made;
  }();
  return icon;
}

}  // namespace tw
