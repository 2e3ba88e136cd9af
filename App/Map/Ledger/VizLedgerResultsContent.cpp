#include "App/Map/Ledger/VizLedgerResultsContent.hpp"

#include <QVBoxLayout>

#include <utility>

#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsSession.hpp"

namespace tw {

VizLedgerResultsContent::VizLedgerResultsContent(std::shared_ptr<VizResultsSession> session, VizStageBridge& bridge,
                                                 QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(new VizCollectorStrip(*session_, this));
  // The panel takes the rest of the column's height.
  layout->addWidget(new VizResultsPanel(*session_, &bridge, {}, this), 1);
}

// QWidget's destructor, which deletes the children, runs only after the
// session member is gone; the views are deleted here, while the session they
// refer to still lives.
VizLedgerResultsContent::~VizLedgerResultsContent() {
  qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

}  // namespace tw
