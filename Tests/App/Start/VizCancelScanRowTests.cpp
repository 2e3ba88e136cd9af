/*
 * Checks the cancel row against a flow model showing a scan that never walks the disk: a click
 * must end that scan, and a row that outlives its model must ignore clicks.
 */
#include "App/Start/VizCancelScanRow.hpp"

#include <gtest/gtest.h>

#include "App/Start/StartRig.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"

namespace tw {
namespace {

TEST(VizCancelScanRow, ItsLargePlainButtonCancelsTheScan) {
  testing::FlowRig flow;
  VizCancelScanRow row(*flow.model);
  VizCapsuleButton& button = row.button();
  EXPECT_EQ(button.title(), "Cancel Scan");
  EXPECT_EQ(button.icon(), "xmark");
  EXPECT_FALSE(button.prominent());
  EXPECT_TRUE(button.large());

  const VizScanSessionPtr session = flow.scan("/data");
  ASSERT_EQ(flow.model->phase().kind(), VizPhase::Kind::scanning);
  // Nothing has given the row a size yet, and the click below is aimed at a point inside the
  // button's own geometry.
  row.resize(400, button.sizeHint().height());
  testing::clickAt(button, button.capsuleRect().center());
  EXPECT_EQ(flow.model->phase().kind(), VizPhase::Kind::choose);
  EXPECT_TRUE(session->userCancelled);
}

TEST(VizCancelScanRow, DoesNothingOnceTheModelIsGone) {
  auto flow = std::make_unique<testing::FlowRig>();
  VizCancelScanRow row(*flow->model);
  flow.reset();
  row.button().click();  // must not touch the dead model
}

}  // namespace
}  // namespace tw
