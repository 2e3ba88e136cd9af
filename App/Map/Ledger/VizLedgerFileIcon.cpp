#include "App/Map/Ledger/VizLedgerFileIcon.hpp"

#include <QCache>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <functional>

#include "App/Widgets/VizSymbols.hpp"

namespace tw {

namespace {

constexpr int kArtSide = 40;  // drawn at twice the row's 20 pt

QCache<QString, QIcon>& iconCache() {
  static QCache<QString, QIcon> shared(VizFileIcon::kCacheSize);
  return shared;
}

QFileIconProvider& provider() {
  static QFileIconProvider shared;
  return shared;
}

QIcon remembered(const QString& key, const std::function<QIcon()>& make) {
  if (const QIcon* hit = iconCache().object(key)) return *hit;
  QIcon made = make();
  iconCache().insert(key, new QIcon(made));
  return made;
}

// A page with a folded corner on the 24-unit grid, shifted by (dx, dy).
QPainterPath page(double dx, double dy) {
  QPainterPath p;
  p.moveTo(dx + 5, dy + 2);
  p.lineTo(dx + 13, dy + 2);
  p.lineTo(dx + 18, dy + 7);
  p.lineTo(dx + 18, dy + 20);
  p.lineTo(dx + 5, dy + 20);
  p.closeSubpath();
  p.moveTo(dx + 13, dy + 2);
  p.lineTo(dx + 13, dy + 7);
  p.lineTo(dx + 18, dy + 7);
  return p;
}

QIcon lineArt(const QString& name) {
  if (name == QStringLiteral("folder")) return VizSymbols::icon(name, QColor::fromRgbF(0.62f, 0.8f, 1.0f), kArtSide);
  QPixmap pixmap(kArtSide, kArtSide);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  vizPaintLedgerSymbol(painter, name, QRectF(0, 0, kArtSide, kArtSide), QColor::fromRgbF(0.79f, 0.78f, 0.84f));
  painter.end();
  return QIcon(pixmap);
}

// The theme's icon, or line art when the theme has none.
QIcon themed(QIcon icon, const QString& fallback) {
  if (icon.isNull() || icon.pixmap(20, 20).isNull()) return lineArt(fallback);
  return icon;
}

}  // namespace

void vizPaintLedgerSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24.0, side / 24.0);
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  if (name == QStringLiteral("eye.slash")) {
    QPainterPath eye;
    eye.moveTo(2.5, 12);
    eye.quadTo(12, 2.5, 21.5, 12);
    eye.quadTo(12, 21.5, 2.5, 12);
    painter.drawPath(eye);
    painter.drawEllipse(QPointF(12, 12), 3.2, 3.2);
    painter.drawLine(QPointF(4, 3.5), QPointF(20, 20.5));
  } else if (name == QStringLiteral("doc.on.doc")) {
    painter.drawPath(page(-2, -1));
    painter.setBrush(QColor::fromRgbF(0.16f, 0.16f, 0.2f));
    painter.drawPath(page(2.5, 2.5));
  } else {
    painter.drawPath(page(0, 1));
  }
  painter.restore();
}

QString VizFileIcon::cacheKey(const VizNode& node) {
  if (!node.syntheticKind) {
    if (node.isVirtual) return QStringLiteral("synthetic.item");
    return QString::fromStdString(node.path);
  }
  switch (*node.syntheticKind) {
    case VizSyntheticKind::smallerFolders:
      return QStringLiteral("synthetic.folder");
    case VizSyntheticKind::unlistedSpace:
      return QStringLiteral("synthetic.item");
    case VizSyntheticKind::hiddenSpace:
      return QStringLiteral("synthetic.hidden-space");
    case VizSyntheticKind::looseFiles:
    case VizSyntheticKind::remainingFiles:
      return QStringLiteral("synthetic.file-collection");
  }
  return QStringLiteral("synthetic.item");
}

QIcon VizFileIcon::icon(const VizNode& node) {
  const QString key = cacheKey(node);
  if (!node.syntheticKind) {
    if (node.isVirtual) return typeIcon(QStringLiteral("item"), key);
    return remembered(key, [&node, &key] {
      const QFileInfo info(key);
      const bool folder = info.exists() ? info.isDir() : !node.isFile;
      const QIcon theme = info.exists() ? provider().icon(info)
                                        : provider().icon(folder ? QFileIconProvider::Folder : QFileIconProvider::File);
      return themed(theme, folder ? QStringLiteral("folder") : QStringLiteral("doc"));
    });
  }
  switch (*node.syntheticKind) {
    case VizSyntheticKind::smallerFolders:
      return typeIcon(QStringLiteral("folder"), key);
    case VizSyntheticKind::unlistedSpace:
      return typeIcon(QStringLiteral("item"), key);
    case VizSyntheticKind::hiddenSpace:
      return symbolIcon(QStringLiteral("eye.slash"), QStringLiteral("System Data"), key);
    case VizSyntheticKind::looseFiles:
    case VizSyntheticKind::remainingFiles:
      return symbolIcon(QStringLiteral("doc.on.doc"), QStringLiteral("File collection"), key);
  }
  return typeIcon(QStringLiteral("item"), key);
}

QIcon VizFileIcon::symbolIcon(const QString& name, const QString& description, const QString& key) {
  Q_UNUSED(description);  // QIcon carries no description; the row's tooltip names the node
  return remembered(key, [&name] { return lineArt(name); });
}

QIcon VizFileIcon::typeIcon(const QString& type, const QString& key) {
  return remembered(key, [&type] {
    const bool folder = type == QStringLiteral("folder");
    return themed(provider().icon(folder ? QFileIconProvider::Folder : QFileIconProvider::File),
                  folder ? QStringLiteral("folder") : QStringLiteral("doc"));
  });
}

int VizFileIcon::cachedCount() { return static_cast<int>(iconCache().size()); }

}  // namespace tw
