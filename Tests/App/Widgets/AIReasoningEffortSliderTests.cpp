/*
 * Checks the slider that picks one of four reasoning efforts: which changes it reports, how a
 * position maps to a stop, and what its labels show. The tests drive the inner QSlider directly,
 * as a user's drag would change its value, and compare the outcome with the effort at the same
 * index in allAIReasoningEfforts. The tests that build the widget call ensureQtApp() first, since
 * a QWidget needs a running application object.
 */
#include <gtest/gtest.h>

#include <QLabel>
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
  // Setting the effort from code moves the slider to index 3 but must not come back as a user's
  // choice.
  slider.setEffort(AIReasoningEffort::max);
  EXPECT_EQ(slider.slider().value(), 3);
  EXPECT_TRUE(reported.empty());
  slider.slider().setValue(0);
  // Repeats the value already set, so only two reports are expected from three calls.
  slider.slider().setValue(0);
  slider.slider().setValue(2);
  EXPECT_EQ(reported, (std::vector<AIReasoningEffort>{AIReasoningEffort::low, AIReasoningEffort::high}));
  EXPECT_EQ(AIReasoningEffortSlider::name(AIReasoningEffort::max), "Max");
}

// A position selects the stop it rounds to, halves away from zero, held
// inside the four stops; a stop reads back as its index.
TEST(AIReasoningEffortSlider, PositionsRoundToTheNearestStop) {
  struct Case {
    double x;
    AIReasoningEffort stop;
  };
  // 2.5 tells this rounding from half-to-even, which would give stop 2. -0.5 rounds to -1 and is
  // then held at 0, just as 7 is held at 3.
  const std::vector<Case> cases = {
      {2.5, AIReasoningEffort::max},   {1.49, AIReasoningEffort::medium}, {1.5, AIReasoningEffort::high},
      {-1, AIReasoningEffort::low},    {-0.5, AIReasoningEffort::low},    {0.49, AIReasoningEffort::low},
      {7, AIReasoningEffort::max},     {3, AIReasoningEffort::max},
  };
  for (const Case& c : cases) EXPECT_EQ(AIReasoningEffortSlider::effortAt(c.x), c.stop) << c.x;
  for (size_t i = 0; i < allAIReasoningEfforts.size(); ++i) {
    EXPECT_EQ(AIReasoningEffortSlider::position(allAIReasoningEfforts[i]), static_cast<double>(i));
  }
}

// "Effort" with the chosen stop's name, the stop names with the chosen one
// brighter than the rest, and the chosen stop's description.
TEST(AIReasoningEffortSlider, ShowsTheChosenStopInEachRow) {
  testing::ensureQtApp();
  AIReasoningEffortSlider slider(AIReasoningEffort::high);
  // Moves away from the stop given to the constructor, so rows that were filled in only once would
  // fail.
  slider.slider().setValue(1);
  EXPECT_EQ(slider.currentNameText(), "Medium");
  EXPECT_EQ(slider.descriptionText(), "Faster, with enough depth for straightforward cleanup candidates.");
  // Brightness is read as the opacity of the label's text colour.
  const auto alpha = [&](int i) { return slider.stopLabel(i).palette().color(QPalette::WindowText).alphaF(); };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(slider.stopLabel(i).text(), AIReasoningEffortSlider::name(allAIReasoningEfforts[static_cast<size_t>(i)]));
    if (i != 1) {
      EXPECT_LT(alpha(i), alpha(1)) << i;
    }
  }
  // The end names line up with the slider's edges and an inner one is centred; the mask leaves out
  // the vertical flags.
  EXPECT_EQ(slider.stopLabel(0).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(slider.stopLabel(2).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(slider.stopLabel(3).alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

}  // namespace
}  // namespace tw
