/*
 * Lays out one item's facts as titled rows of selectable text above a Close button. The
 * constructor fills the rows once from its own copy of the facts, and value() later finds a row's
 * label by its object name, so the dialog does not follow changes to the item.
 */
#include "App/Platform/ItemInfoDialog.hpp"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tw {

ItemInfoDialog::ItemInfoDialog(const ItemFacts& facts, QWidget* parent) : QDialog(parent), facts_(facts) {
  setWindowTitle(QString::fromStdString(facts.name) + QStringLiteral(" Info"));
  auto* rows = new QFormLayout();
  const auto add = [&](const char* name, const char* title, const std::string& value) {
    // The dialog itself is the parent, which value() relies on: it searches direct children only.
    auto* label = new QLabel(QString::fromStdString(value), this);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    rows->addRow(QString::fromUtf8(title), label);
  };
  add("kind", "Kind:", facts.kind);
  add("size", "Size:", ItemFacts::sizeText(facts.bytes));
  add("path", "Path:", facts.path);
  if (facts.linkTarget) add("target", "Points to:", *facts.linkTarget);
  add("created", "Created:", facts.createdSec ? ItemFacts::dateText(*facts.createdSec) : std::string("\u2014"));
  add("modified", "Modified:", ItemFacts::dateText(facts.modifiedSec));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so pressing it emits rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(rows);
  layout->addWidget(buttons);
  setMinimumWidth(360);
}

QString ItemInfoDialog::value(const QString& row) const {
  const QLabel* label = findChild<QLabel*>(row, Qt::FindDirectChildrenOnly);
  return label ? label->text() : QString();
}

}  // namespace tw
