// VizLedgerResultsContent: what the ledger column shows under its action row
// in results mode: the clean strip over the results panel, both reading one
// results session.
//
// It keeps the session alive while it lives: the strip and the panel hold
// the session by reference, and the flow model may let go of a session (a
// newer file opened, a new scan) before the column has replaced this
// content. Main thread only.
#pragma once

#include <QWidget>

#include <memory>

namespace tw {

class VizResultsSession;
class VizStageBridge;

class VizLedgerResultsContent final : public QWidget {
  Q_OBJECT

 public:
  // `session` must be non-null and have its review model.
  VizLedgerResultsContent(std::shared_ptr<VizResultsSession> session, VizStageBridge& bridge,
                          QWidget* parent = nullptr);
  ~VizLedgerResultsContent() override;

  const std::shared_ptr<VizResultsSession>& session() const noexcept { return session_; }

 private:
  std::shared_ptr<VizResultsSession> session_;
};

}  // namespace tw
