// VizExpansionShell: the plain black stand-in the window shows while it
// grows from the chooser card to the map. It is as small as the smaller of
// the two content sizes and as large as the larger, and prefers the size
// it starts from, so it follows the window's frame as that is animated
// rather than pushing the window to a size of its own.
#pragma once

#include <QWidget>

#include "App/Flow/VizExpansion.hpp"

namespace tw {

class VizExpansionShell final : public QWidget {
  Q_OBJECT

 public:
  explicit VizExpansionShell(VizExpansion expansion, QWidget* parent = nullptr);

  const VizExpansion& expansion() const { return expansion_; }
  QSize sizeHint() const override { return expansion_.sourceContentSize; }

 private:
  VizExpansion expansion_;
};

}  // namespace tw
