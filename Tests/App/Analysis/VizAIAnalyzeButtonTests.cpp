/*
 * Checks the analyze button in two ways. A table feeds hand-made inputs to the static
 * appearanceFor and compares state, title, icon, colours and tooltip, so no widget or run is
 * needed there. The fixture tests then build real buttons on the rig's model and drive scans,
 * runs, results and provider changes through it, reading the button again after each step. Those
 * tests depend on order: the scan and the provider refresh come before the button is judged, and a
 * run has to have answered before its outcome is read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "App/Analysis/VizAIAnalyzeButton.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using State = VizAIAnalyzeButton::State;
using Inputs = VizAIAnalyzeButton::Inputs;
using testing::pumpUntil;

// The root that the table's button belongs to. Inputs naming this root count for the button, while
// "/Volumes/Other" stands for a snapshot or a hidden plan that must not.
const std::string kRoot = "/Volumes/Work";
const QString kStopTip = QStringLiteral("Stop the analysis \u2014 no cleanup plan will be produced.");
const QString kNoProviderTip = QStringLiteral("Set up a provider in Settings first.");
const QString kNoSnapshotTip = QStringLiteral("No snapshot for this view \u2014 scan again to analyze.");
const QString kFreshTip = QStringLiteral("Run the AI analysis again and draw a fresh cleanup plan.");
const QString kStartTip = QStringLiteral("Investigate this scan with AI and show a cleanup plan on the map.");
const QString kLockedTip = QStringLiteral("Your keyring is locked \u2014 click to unlock it and analyze.");
// Kept as a std::string because the input carries it in that form. The table expects the same text
// back unchanged as the tooltip, so the reason for the failed save reaches the reader word for
// word.
const std::string kUnsaved = "Needs a saved map, and this one couldn't be saved in /data: no space left on the device.";

// Label colour expected on a disabled button; an enabled one has a white label.
QColor grey() { return QColor::fromRgbF(0.45f, 0.48f, 0.55f); }

// A picture of `button` on black for a person to look at, when asked for.
void picture(VizAIAnalyzeButton& button, const char* name) {
  // Without the variable nothing is grabbed or written, so an ordinary run leaves no files behind.
  // The calls to this helper can therefore stay in the tests permanently.
  const char* dir = std::getenv("TW_SCREENSHOT_DIR");
  if (!dir) return;
  testing::blackBackground(button);
  button.setAutoFillBackground(true);
  button.grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

// The look of each state, by the first condition that holds, with the
// tooltip chosen independently of the hidden plan.
TEST(VizAIAnalyzeButton, TheFirstStateThatHoldsDecidesLookTooltipAndWhetherItCanBeClicked) {
  // The baseline most cases start from: provider set up, snapshot of this very root, analysis
  // allowed. A case changes just the fields it is about; cases without a provider start from an
  // empty Inputs instead.
  Inputs ready;
  ready.providerConfigured = true;
  ready.snapshotReadyFor = kRoot;
  ready.canAnalyze = true;

  struct Case {
    const char* name;
    Inputs in;
    State state;
    QString title;
    QString icon;
    QColor fill;
    bool enabled;
    QString tooltip;
  };
  // Takes the inputs by value, so a change made for one case can't leak into `ready` or into the
  // next case.
  auto with = [](Inputs in, auto change) {
    change(in);
    return in;
  };
  const QColor red = VizAIAnalyzeButton::systemRed();
  const QColor green = VizAIAnalyzeButton::systemGreen();
  // The fill of a disabled button. It also serves below to tell tinted cases from untinted ones,
  // so it must stay different from both red and green.
  const QColor idle = vizWhite(0.07);
  // Read together, the cases fix the order of the states: a run comes first, then an open plan,
  // then a hidden plan of this root, then start. For example, with resultsOpen set and
  // dismissedRoot equal to kRoot the answer is fresh, not showPlan. A hidden plan without a
  // provider stays clickable, since showing it needs none, yet its tooltip still speaks of the
  // provider.
  const std::vector<Case> cases = {
      {"an analysis runs", with(ready, [](Inputs& in) { in.running = true; in.canAnalyze = false; }), State::stop,
       "Stop analysis", "stop.fill", red, true, kStopTip},
      {"a duplicate search runs without a provider",
       with(Inputs{}, [](Inputs& in) { in.running = true; in.feedTitle = "Duplicate search"; in.snapshotReadyFor = kRoot; }),
       State::stop, "Stop search", "stop.fill", red, true, kStopTip},
      {"a run outranks a hidden plan",
       with(ready, [](Inputs& in) { in.running = true; in.canAnalyze = false; in.dismissedRoot = kRoot; }), State::stop,
       "Stop analysis", "stop.fill", red, true, kStopTip},
      {"no provider, no plan", with(Inputs{}, [](Inputs& in) { in.snapshotReadyFor = kRoot; }), State::start,
       "AI analysis", "wand.and.stars", idle, false, kNoProviderTip},
      {"a hidden plan of this root without a provider",
       with(Inputs{}, [](Inputs& in) { in.dismissedRoot = kRoot; in.snapshotReadyFor = kRoot; }), State::showPlan,
       "Show cleanup plan", "checklist", green, true, kNoProviderTip},
      {"a hidden plan of another root", with(ready, [](Inputs& in) { in.dismissedRoot = "/Volumes/Other"; }),
       State::start, "AI analysis", "wand.and.stars", green, true, kStartTip},
      {"ready to start", ready, State::start, "AI analysis", "wand.and.stars", green, true, kStartTip},
      {"the snapshot is another root's",
       with(ready, [](Inputs& in) { in.snapshotReadyFor = "/Volumes/Other"; in.canAnalyze = false; }), State::start,
       "AI analysis", "wand.and.stars", idle, false, kNoSnapshotTip},
      {"a plan is open", with(ready, [](Inputs& in) { in.resultsOpen = true; }), State::fresh, "Fresh analysis",
       "wand.and.stars", green, true, kFreshTip},
      {"a plan is open while another is hidden",
       with(ready, [](Inputs& in) { in.resultsOpen = true; in.dismissedRoot = kRoot; }), State::fresh,
       "Fresh analysis", "wand.and.stars", green, true, kFreshTip},
      {"a plan is open without a snapshot",
       with(ready, [](Inputs& in) { in.resultsOpen = true; in.snapshotReadyFor.reset(); in.canAnalyze = false; }),
       State::fresh, "Fresh analysis", "wand.and.stars", idle, false, kNoSnapshotTip},
      // A click asks to unlock the keyring, then analyzes: only where there
      // is a snapshot to analyze.
      {"the keyring is locked",
       with(ready, [](Inputs& in) { in.providerConfigured = false; in.providerLocked = true; }), State::start,
       "AI analysis", "wand.and.stars", green, true, kLockedTip},
      {"the keyring is locked and there is no snapshot",
       with(ready, [](Inputs& in) {
         // Both the locked keyring and the absent snapshot apply here, and the snapshot wins:
         // unlocking would leave nothing to analyze, so the button is disabled and its tooltip
         // asks for a scan.
         in.providerConfigured = false;
         in.providerLocked = true;
         in.snapshotReadyFor.reset();
         in.canAnalyze = false;
       }),
       State::start, "AI analysis", "wand.and.stars", idle, false, kNoSnapshotTip},
      // The map could not be saved: that is why, whatever the provider.
      {"the map could not be saved",
       with(ready, [](Inputs& in) { in.snapshotReadyFor.reset(); in.canAnalyze = false; in.unsaved = kUnsaved; }),
       State::start, "AI analysis", "wand.and.stars", idle, false, QString::fromStdString(kUnsaved)},
      {"the map could not be saved and the keyring is locked",
       with(Inputs{}, [](Inputs& in) { in.providerLocked = true; in.unsaved = kUnsaved; }), State::start,
       "AI analysis", "wand.and.stars", idle, false, QString::fromStdString(kUnsaved)},
      {"the map could not be saved and there is no provider", with(Inputs{}, [](Inputs& in) { in.unsaved = kUnsaved; }),
       State::start, "AI analysis", "wand.and.stars", idle, false, QString::fromStdString(kUnsaved)},
      {"a run outranks the map that could not be saved",
       with(Inputs{}, [](Inputs& in) { in.running = true; in.feedTitle = "Duplicate search"; in.unsaved = kUnsaved; }),
       State::stop, "Stop search", "stop.fill", red, true, kStopTip},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share the same expectation lines.
    SCOPED_TRACE(c.name);
    const VizAIAnalyzeButton::Appearance a = VizAIAnalyzeButton::appearanceFor(c.in, kRoot);
    EXPECT_EQ(a.state, c.state);
    EXPECT_EQ(a.title, c.title);
    EXPECT_EQ(a.icon, c.icon);
    EXPECT_EQ(a.symbolPoints, c.state == State::stop ? 11 : 11.5);
    EXPECT_EQ(a.fill, c.fill);
    EXPECT_EQ(a.enabled, c.enabled);
    // The label follows whether the button can be clicked, not its state: an open plan without a
    // snapshot is still fresh, but grey.
    EXPECT_EQ(a.label, c.enabled ? QColor(Qt::white) : grey());
    EXPECT_EQ(a.tooltip, c.tooltip);
    // Hovering brightens red and green from 85% to full; the white fill stays.
    const bool tinted = c.fill != idle;
    // Compared with a tolerance because QColor keeps its channels as 16-bit integers: 0.07 is
    // stored as 4587 of 65535, which reads back as about 0.06999.
    EXPECT_NEAR(VizAIAnalyzeButton::fillAt(a, 0).alphaF(), tinted ? 0.85 : 0.07, 1e-4);
    EXPECT_NEAR(VizAIAnalyzeButton::fillAt(a, 1).alphaF(), tinted ? 1.0 : 0.07, 1e-4);
  }
}

// Plants two files with the same size in the volume before a test scans it, which gives the
// duplicate search a pair to look at and the scripted plan a real path to name.
class VizAIAnalyzeButtonTest : public testing::FlowRunsTest {
 public:
  VizAIAnalyzeButtonTest() {
    plant("logs/a.log", 4000, 1'700'000'000);
    plant("logs/b.log", 4000, 1'700'000'000);
  }
};

TEST_F(VizAIAnalyzeButtonTest, FollowsTheModelAndAClickDuringARunStopsItInsteadOfActing) {
  providerConfigured = false;
  scanToReady();
  // Changing providerConfigured alone does not reach the button; the model has to be refreshed
  // after it, here and again further down.
  refreshProvider();
  int actions = 0;
  VizAIAnalyzeButton button(*model, volume, [&] { ++actions; });
  EXPECT_EQ(button.title(), "AI analysis");
  EXPECT_FALSE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), kNoProviderTip);
  picture(button, "button-start-idle.png");

  // A duplicate search needs no provider, and the button stops it.
  std::optional<VizRunOutcome> outcome;
  // The expectations that follow run without pumping events, so the button must already have
  // turned into a stop button by the time this call returns.
  model->findDuplicates(volume, [&](VizRunOutcome answer) { outcome = answer; });
  EXPECT_EQ(button.appearance().state, State::stop);
  EXPECT_EQ(button.title(), "Stop search");
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.toolTip(), kStopTip);
  picture(button, "button-stop.png");
  button.click();
  // Cancelling is not finished when click() returns. The wait lets the run deliver its answer, and
  // the assertion keeps the next lines from reading an empty optional.
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->error.has_value());
  EXPECT_EQ(outcome->error->kind(), VizAnalyzeError::Case::cancelled);
  EXPECT_EQ(actions, 0) << "a stop click runs no action";
  // With the run gone the button falls back to what the other inputs say, and the provider is
  // still not configured, so it is disabled again.
  EXPECT_EQ(button.title(), "AI analysis");
  EXPECT_FALSE(button.isEnabled());

  providerConfigured = true;
  refreshProvider();
  EXPECT_TRUE(button.isEnabled());
  EXPECT_EQ(button.appearance().fill, VizAIAnalyzeButton::systemGreen());
  picture(button, "button-start.png");
  // Now that nothing runs, the same click reaches the action handed to the constructor, which
  // takes the count from 0 to 1.
  button.click();
  EXPECT_EQ(actions, 1);
}

TEST_F(VizAIAnalyzeButtonTest, APlanHiddenForThisRootShowsAsShowCleanupPlanButNotOnAnotherRootsButton) {
  scanToReady();
  refreshProvider();
  // Replaces the agent with one that answers at once, with a plan over a.log alone. It must be set
  // before analyze() starts the run.
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
    return testing::planOver({volume + "/logs/a.log"}, 4000);
  };
  const VizRunOutcome outcome = analyze();
  ASSERT_TRUE(outcome.ok());
  VizAIAnalyzeButton here(*model, volume, [] {});
  // Both buttons watch the same model and differ only in their root, so a difference between them
  // comes from the comparison of roots.
  VizAIAnalyzeButton elsewhere(*model, scratch / "other", [] {});
  ASSERT_TRUE(enter(*outcome.url));
  EXPECT_EQ(here.title(), "Fresh analysis");
  EXPECT_EQ(here.toolTip(), kFreshTip);

  // Leaving the results hides the plan but keeps its session in the model. That kept session is
  // what turns the button to "Show cleanup plan" and what reopenResults() brings back.
  model->exitResults();
  ASSERT_NE(model->dismissedResultsSession(), nullptr);
  EXPECT_EQ(here.title(), "Show cleanup plan");
  picture(here, "button-show-plan.png");
  EXPECT_EQ(here.appearance().fill, VizAIAnalyzeButton::systemGreen());
  EXPECT_EQ(elsewhere.title(), "AI analysis");
  EXPECT_FALSE(elsewhere.isEnabled()) << "no snapshot of that root";

  model->reopenResults();
  EXPECT_EQ(here.title(), "Fresh analysis");
}

}  // namespace
}  // namespace tw
