#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Flow/FlowRunsRig.hpp"
#include "App/Map/Ledger/VizLedgerResultsContent.hpp"
#include "App/Map/Ledger/VizLedgerView.hpp"
#include "App/Results/VizCollectorStrip.hpp"
#include "App/Results/VizResultsPanel.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizStageBridge.hpp"

namespace tw {
namespace {

class VizLedgerResultsModeTest : public testing::FlowRunsTest {
 public:
  VizLedgerResultsModeTest() {
    plant("logs/a.log", 4000, 1'700'000'000);
    plant("logs/b.log", 6000, 1'700'000'000);
  }

  // The search also finds hidden children, so a null result means the content has left the view,
  // not that it is merely hidden.
  VizLedgerResultsContent* content(VizLedgerView& ledger) { return ledger.findChild<VizLedgerResultsContent*>(); }
};

TEST_F(VizLedgerResultsModeTest, TheColumnShowsTheStripAndPlanOfTheShownSessionOnly) {
  scanToReady();
  const std::vector<std::string> files = {volume + "/logs/a.log", volume + "/logs/b.log"};
  // Must be set before analyze runs, and files must outlive that run, since the lambda captures it
  // by reference.
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) { return testing::planOver(files, 5000); };
  const VizRunOutcome outcome = analyze();
  ASSERT_TRUE(outcome.ok());

  VizStageBridge bridge;
  VizLedgerView ledger(bridge, model->phase().root(), model.get(), VizSceneID::sandburst, 360);
  EXPECT_FALSE(ledger.resultsMode());
  EXPECT_EQ(content(ledger), nullptr);

  ASSERT_TRUE(enter(*outcome.url));
  EXPECT_TRUE(ledger.resultsMode());
  VizLedgerResultsContent* shown = content(ledger);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->session(), model->resultsSession());
  EXPECT_NE(shown->findChild<VizCollectorStrip*>(), nullptr);
  EXPECT_NE(shown->findChild<VizResultsPanel*>(), nullptr);

  // Back to files: the plan goes; reopened, the same session returns.
  const std::shared_ptr<VizResultsSession> session = model->resultsSession();
  model->exitResults();
  EXPECT_FALSE(ledger.resultsMode());
  EXPECT_EQ(content(ledger), nullptr);
  model->reopenResults();
  ASSERT_NE(content(ledger), nullptr);
  EXPECT_EQ(content(ledger)->session(), session);

  // A new session replaces the content; the old one stays alive until then.
  ASSERT_TRUE(enter(*outcome.url));
  ASSERT_NE(content(ledger), nullptr);
  EXPECT_EQ(content(ledger)->session(), model->resultsSession());
  // The first session is still held here, so the new one can't reuse its address and the pointers
  // differ reliably.
  EXPECT_NE(model->resultsSession(), session);
}

}  // namespace
}  // namespace tw
