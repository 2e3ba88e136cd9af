/*
 * Wraps items onto lines, with arrange() as the one place that works the lines out.
 * heightForWidth() runs it without moving anything and setGeometry() runs it to place the items,
 * so the height answered and the lines shown agree for the same width. Empty items, such as hidden
 * widgets, take no room but keep their index in items_. The layout owns its items until takeAt()
 * hands one over.
 */
#include "App/Widgets/VizFlowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace tw {

VizFlowLayout::VizFlowLayout(QWidget* parent, int spacing) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(spacing);
}

VizFlowLayout::~VizFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void VizFlowLayout::insertWidgetAt(int index, QWidget* widget) {
  // Makes the widget a child of the layout's parent widget, which the list insertion below does
  // not do.
  addChildWidget(widget);
  items_.insert(std::clamp(index, 0, static_cast<int>(items_.size())), new QWidgetItem(widget));
  invalidate();
}

void VizFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int VizFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* VizFlowLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem* VizFlowLayout::takeAt(int index) {
  // Null past the end is what stops the destructor's loop, and Qt's own loops over a layout rely
  // on it too.
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations VizFlowLayout::expandingDirections() const { return {}; }

bool VizFlowLayout::hasHeightForWidth() const { return true; }

int VizFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize VizFlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // The preferred width is that of one unwrapped row: items of 40 and 30 with a spacing of 10
    // ask for 80.
    width += (width ? spacing() : 0) + item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
  }
  const QMargins margins = contentsMargins();
  return QSize(width, height).grownBy(margins);
}

QSize VizFlowLayout::minimumSize() const {
  QSize widest;
  for (QLayoutItem* item : items_) widest = widest.expandedTo(item->isEmpty() ? QSize() : item->sizeHint());
  return widest.grownBy(contentsMargins());
}

void VizFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int VizFlowLayout::arrange(const QRect& rect, bool place) const {
  const QMargins margins = contentsMargins();
  const QRect area = rect.marginsRemoved(margins);
  std::vector<std::vector<QLayoutItem*>> lines(1);
  int lineWidth = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const int w = item->sizeHint().width();
    // In a width of 100 with a spacing of 10, items of 40 and 40 fill 90; a third of 30 would need
    // 130 and starts a new line. The first item of a line is taken whatever its width, so an item
    // too wide for the area never leaves an empty line behind.
    if (!lines.back().empty() && lineWidth + spacing() + w > area.width()) {
      lines.emplace_back();
      lineWidth = 0;
    }
    lineWidth += (lines.back().empty() ? 0 : spacing()) + w;
    lines.back().push_back(item);
  }
  int y = area.y();
  for (const std::vector<QLayoutItem*>& line : lines) {
    int height = 0;
    for (QLayoutItem* item : line) height = std::max(height, item->sizeHint().height());
    int x = area.x();
    for (QLayoutItem* item : line) {
      const QSize hint = item->sizeHint();
      if (place) item->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
      x += hint.width() + spacing();
    }
    y += height + (line.empty() ? 0 : spacing());
  }
  // Takes back the spacing added after the last line: two lines of 20, 10 apart, bring y to 60 and
  // use 50. With no visible items the single empty line uses 0.
  const int used = y - area.y() - (lines.back().empty() ? 0 : spacing());
  return used + margins.top() + margins.bottom();
}

}  // namespace tw
