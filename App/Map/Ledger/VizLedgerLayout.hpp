// The ledger's stacks: a box layout on `host` without margins, with the
// given spacing between its items (VizLedgerBox<QHBoxLayout>(row, 5)).
#pragma once

#include <QBoxLayout>
#include <QWidget>

namespace tw {

template <typename Box>
Box* vizLedgerBox(QWidget* host, int spacing) {
  auto* layout = new Box(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace tw
