// ItemInfoDialog: a small window of the app's own that lists one item's
// facts (ItemFacts.hpp): kind, size, path, created and modified dates, and
// for a symbolic link where it points. It stands in for the desktop's
// information window where no file manager answers. Its value labels are
// named after their rows ("kind", "size", "path", "created", "modified",
// "target") and can be selected and copied. Main thread only.
#pragma once

#include <QDialog>

#include "App/Platform/ItemFacts.hpp"

namespace tw {

class ItemInfoDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit ItemInfoDialog(const ItemFacts& facts, QWidget* parent = nullptr);

  const ItemFacts& facts() const { return facts_; }
  // The value shown in the row named `row`; empty when there is no such row.
  QString value(const QString& row) const;

 private:
  ItemFacts facts_;
};

}  // namespace tw
