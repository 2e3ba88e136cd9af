// VizFileIcon: the icon in front of a ledger row.
//
//   node                                       icon                     key
//   real item                                  the desktop's icon for   its path
//                                              the file at the path
//   smaller-folders collection                 the folder icon          "synthetic.folder"
//   unlisted space, virtual real nodes         the generic file icon    "synthetic.item"
//   system data (hidden space)                 "eye.slash" symbol       "synthetic.hidden-space"
//   loose- and remaining-files collections     "doc.on.doc" symbol      "synthetic.file-collection"
//
// Icons come from the desktop's icon theme; where the theme has none (a
// bare session, the offscreen platform) the same shapes are drawn in line
// art, so a row never goes without an icon. Every icon is kept under its
// key in one bounded cache that drops the least recently used entries.
// Main thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

#include "App/Tree/VizNode.hpp"

class QPainter;

namespace tw {

class VizFileIcon final {
 public:
  VizFileIcon() = delete;

  static constexpr int kCacheSize = 2000;

  static QIcon icon(const VizNode& node);
  // A line-art symbol ("eye.slash", "doc.on.doc", "doc", "folder") under
  // `key`; `description` names it for assistive tools.
  static QIcon symbolIcon(const QString& name, const QString& description, const QString& key);
  // The theme's icon of a kind of item ("folder" or "item") under `key`.
  static QIcon typeIcon(const QString& type, const QString& key);
  // The key icon() files `node` under.
  static QString cacheKey(const VizNode& node);
  static int cachedCount();
};

// Draws the line-art symbol `name` ("eye.slash", "doc.on.doc", else a
// page) centred in `box` in `color`.
void vizPaintLedgerSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);

}  // namespace tw
