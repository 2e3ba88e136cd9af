#include <gtest/gtest.h>

#include <QSlider>

#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Widgets/AIReasoningEffortSlider.hpp"

namespace tw {
namespace {

TEST(AIReasoningEffortSlider, ShowsAValueWithoutReportingItAndReportsEachNewStop) {
  testing::ensureQtApp();
  AIReasoningEffortSlider slider(AIReasoningEffort::low);
  std::vector<AIReasoningEffort> reported;
  QObject::connect(&slider, &AIReasoningEffortSlider::effortChanged,
                   [&](AIReasoningEffort effort) { reported.push_back(effort); });
  slider.setEffort(AIReasoningEffort::max);
  EXPECT_EQ(slider.slider().value(), 3);
  EXPECT_TRUE(reported.empty());
  slider.slider().setValue(0);
  slider.slider().setValue(0);
  slider.slider().setValue(2);
  EXPECT_EQ(reported, (std::vector<AIReasoningEffort>{AIReasoningEffort::low, AIReasoningEffort::high}));
  EXPECT_EQ(AIReasoningEffortSlider::name(AIReasoningEffort::max), "Max");
}

}  // namespace
}  // namespace tw
