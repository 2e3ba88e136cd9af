/*
 * Sets the widget's size limits and fill once, in the constructor.
 */
#include "App/Flow/VizExpansionShell.hpp"

#include <QPalette>

#include <algorithm>

namespace tw {

VizExpansionShell::VizExpansionShell(VizExpansion expansion, QWidget* parent)
    : QWidget(parent), expansion_(std::move(expansion)) {
  const QSize from = expansion_.sourceContentSize;
  const QSize to = expansion_.targetContentSize;
  // Both limits are taken per dimension: 400x700 growing to 900x600 gives 400x600 up to 900x700.
  setMinimumSize(from.boundedTo(to));
  setMaximumSize(from.expandedTo(to));
  setAutoFillBackground(true);
  QPalette black = palette();
  black.setColor(QPalette::Window, Qt::black);
  setPalette(black);
}

}  // namespace tw
