/*
 * Shows a one-line count of the rejected proposals and, on demand, the list behind it. The list is
 * built only while it is open: toggle() builds it on opening, and setRejected() rebuilds it if it
 * is open at that moment. Closing only hides the container, so the old entries stay in it until
 * the next opening replaces them.
 */
#include "App/Results/VizRejectedFooter.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

#include "App/Results/VizResultsPanelParts.hpp"
#include "App/Results/VizTierColor.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {

VizRejectedFooter::VizRejectedFooter(std::vector<RejectedProposal> rejected, QWidget* parent)
    : QWidget(parent), rejected_(std::move(rejected)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);

  VizResultsButton::Look look;
  look.symbol = QStringLiteral("chevron.down");
  look.symbolPoints = 7.5;
  look.symbolWeight = QFont::Bold;
  look.textPoints = 10.5;
  look.textWeight = QFont::Normal;
  look.ink = VizResultsInk::slate();
  look.spacing = 4;
  look.wraps = true;  // a narrow column takes the title onto two lines
  button_ = new VizResultsButton(title(rejected_.size()), look, [this] { toggle(); }, this);
  // Matches `open_`, which starts false: -90 is the closed turn and 0 the open one, the same pair
  // toggle() uses.
  button_->setSymbolTurn(-90);
  auto* line = new QHBoxLayout();
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(button_);
  line->addStretch(1);
  stack->addLayout(line);

  entries_ = new QWidget(this);
  entriesLayout_ = new QVBoxLayout(entries_);
  entriesLayout_->setContentsMargins(12, 0, 0, 0);
  entriesLayout_->setSpacing(4);
  stack->addWidget(entries_);
  entries_->hide();
}

QString VizRejectedFooter::title(size_t count) {
  return QString::fromStdString(countText(static_cast<int64_t>(count), "proposal", "proposals")) +
         QStringLiteral(" rejected by safety checks");
}

void VizRejectedFooter::setRejected(std::vector<RejectedProposal> rejected) {
  // An equal list changes nothing, so the entries on screen are not rebuilt.
  if (rejected == rejected_) return;
  rejected_ = std::move(rejected);
  button_->setText(title(rejected_.size()));
  button_->updateGeometry();
  // While closed only the title has to follow the new list; toggle() builds the entries from
  // `rejected_` when the footer opens.
  if (open_) rebuildEntries();
}

void VizRejectedFooter::toggle() {
  open_ = !open_;
  button_->setSymbolTurn(open_ ? 0 : -90);
  if (open_) {
    rebuildEntries();
    entries_->show();
  } else {
    entries_->hide();
  }
}

void VizRejectedFooter::rebuildEntries() {
  // The loop below only appends, so without this every rebuild would add the list again under the
  // old one.
  vizClearLayout(*entriesLayout_);
  for (const RejectedProposal& proposal : rejected_) {
    auto* entry = new QWidget(entries_);
    auto* column = new QVBoxLayout(entry);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(
        vizResultsLabel(QString::fromStdString(proposal.label), 10.5, QFont::DemiBold, vizWhite(0.7), true, entry));
    column->addWidget(
        vizResultsLabel(QString::fromStdString(proposal.reason), 10, QFont::Normal, VizResultsInk::slate(), true, entry));
    entriesLayout_->addWidget(entry);
  }
}

}  // namespace tw
