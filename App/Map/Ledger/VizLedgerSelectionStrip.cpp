/*
 * Shows one of two small panes, depending on whether the stage bridge holds ticked nodes. Clicks
 * go to the bridge, which holds the ticked set; its checkedNodesChanged signal then leads back to
 * refresh(), which swaps the panes and rewrites the count. The strip keeps the listed nodes and
 * the scan root to work out what "select all" ticks, so whoever changes the list must hand it over
 * through setKids().
 */
#include "App/Map/Ledger/VizLedgerSelectionStrip.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "App/Map/Ledger/VizLedgerLayout.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerTextButton.hpp"
#include "App/Widgets/RollingNumberText.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {

namespace {

constexpr double kPoints = 12.5;

// The title doubles as the object name, which is how button() finds the control.
VizLedgerTextButton* link(const QString& title, const QString& tooltip, QWidget* parent) {
  VizLedgerTextButton::Look look;
  look.points = kPoints;
  look.color = VizSelectionStrip::linkBlue();
  auto* button = new VizLedgerTextButton(title, look, parent);
  button->setToolTip(tooltip);
  button->setObjectName(title);
  return button;
}

QLabel* text(const QString& value, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setFont(vizFont(*label, kPoints, QFont::DemiBold));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

QHBoxLayout* row(QWidget* host) { return vizLedgerBox<QHBoxLayout>(host, 5); }

}  // namespace

VizSelectionStrip::VizSelectionStrip(VizStageBridge& bridge, VizNodes kids, std::string scanRoot, QWidget* parent)
    : QWidget(parent), bridge_(bridge), kids_(std::move(kids)), scanRoot_(std::move(scanRoot)) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* outer = row(this);
  outer->setSizeConstraint(QLayout::SetMinimumSize);

  // Both panes are built once and stay in the layout; refresh() hides one of them, and a hidden
  // widget takes no room in a Qt layout.
  idle_ = new QWidget(this);
  auto* idleRow = row(idle_);
  auto* all = link(QStringLiteral("select all"), QStringLiteral("Tick every deletable row listed below"), idle_);
  auto* none = link(QStringLiteral("none"), QStringLiteral("Untick everything"), idle_);
  idleRow->addWidget(all, 0, Qt::AlignVCenter);
  idleRow->addWidget(text(QStringLiteral("\u00B7"), linkBlue(), idle_), 0, Qt::AlignVCenter);
  idleRow->addWidget(none, 0, Qt::AlignVCenter);
  connect(all, &QAbstractButton::clicked, this, &VizSelectionStrip::selectAll);
  connect(none, &QAbstractButton::clicked, this, &VizSelectionStrip::clear);

  active_ = new QWidget(this);
  auto* activeRow = row(active_);
  // Monospaced digits keep the line still as the count changes; the text
  // changes at once (no roll).
  summary_ = new RollingNumberText({}, 0, active_);
  summary_->setReduceMotion([] { return true; });
  summary_->setFont(vizFont(*summary_, kPoints, QFont::DemiBold));
  QPalette lilacText = summary_->palette();
  lilacText.setColor(QPalette::WindowText, lilac());
  summary_->setPalette(lilacText);
  VizLedgerTextButton::Look capsule;
  capsule.points = kPoints;
  capsule.color = QColor::fromRgbF(1.0f, 0.62f, 0.55f);
  capsule.capsule = vizWhite(0.07);
  capsule.padX = 8;
  capsule.padY = 3;
  auto* trash = new VizLedgerTextButton(QStringLiteral("Trash"), capsule, active_);
  // Set by hand, since this button is not made by link(); without the name, button("Trash") would
  // find nothing.
  trash->setObjectName(QStringLiteral("Trash"));
  trash->setToolTip(QStringLiteral("Move the selection to the trash \u2014 undo from the can"));
  auto* clearButton = link(QStringLiteral("clear"), QStringLiteral("Untick everything"), active_);
  activeRow->addWidget(summary_, 0, Qt::AlignVCenter);
  activeRow->addWidget(trash, 0, Qt::AlignVCenter);
  activeRow->addWidget(clearButton, 0, Qt::AlignVCenter);
  connect(trash, &QAbstractButton::clicked, this, &VizSelectionStrip::trash);
  connect(clearButton, &QAbstractButton::clicked, this, &VizSelectionStrip::clear);

  outer->addWidget(idle_);
  outer->addWidget(active_);
  connect(&bridge_, &VizStageBridge::checkedNodesChanged, this, &VizSelectionStrip::refresh);
  // The bridge may already hold ticks when the strip is made, and until this call neither pane has
  // been chosen.
  refresh();
}

// Each ticked node climbs its parents until it meets another ticked one or runs out of them. With
// a 10-byte folder and a 4-byte file inside it both ticked, the file's climb meets the folder and
// the file is skipped, so the tally is 1 node and 10 bytes.
VizSelectionStrip::Tally VizSelectionStrip::tally(const VizStageBridge::CheckedNodes& checked) {
  Tally t;
  for (const auto& [key, node] : checked) {
    bool underChecked = false;
    for (VizNodePtr above = node->parent(); above && !underChecked; above = above->parent())
      underChecked = checked.count(above.get()) > 0;
    if (underChecked) continue;
    ++t.count;
    t.bytes += node->bytes;
  }
  return t;
}

std::string VizSelectionStrip::summary(const Tally& tally) {
  return std::to_string(tally.count) + " selected \u00B7 " + RankedRows::formatBytes(tally.bytes);
}

// Null entries are dropped; the rest keep their listed order.
VizNodes VizSelectionStrip::selectable(const VizNodes& kids, const std::string& scanRoot) {
  VizNodes out;
  for (const VizNodePtr& node : kids) {
    if (node && VizLedgerOutline::deletable(*node, scanRoot)) out.push_back(node);
  }
  return out;
}

void VizSelectionStrip::selectAll() { bridge_.checkAll(selectable(kids_, scanRoot_)); }

void VizSelectionStrip::clear() { bridge_.clearChecked(); }

void VizSelectionStrip::trash() { bridge_.deleteChecked(); }

// Visibility is asked of the pane that holds the button, and relative to the strip: a control in
// the hidden pane gives null, while the answer does not depend on the strip itself being on
// screen.
QAbstractButton* VizSelectionStrip::button(const QString& title) const {
  auto* found = findChild<QAbstractButton*>(title);
  return found && found->parentWidget()->isVisibleTo(this) ? found : nullptr;
}

QString VizSelectionStrip::summaryText() const { return active_->isVisibleTo(this) ? summary_->text() : QString(); }

void VizSelectionStrip::refresh() {
  const bool any = !bridge_.checkedNodes().empty();
  idle_->setVisible(!any);
  active_->setVisible(any);
  if (any) {
    const Tally t = tally(bridge_.checkedNodes());
    summary_->setContent(QString::fromStdString(summary(t)), static_cast<double>(t.bytes));
  }
  // The panes differ in width and the count's text changes length, so the surrounding layout has
  // to ask for the size again.
  updateGeometry();
}

}  // namespace tw
