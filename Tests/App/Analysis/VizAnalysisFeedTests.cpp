/*
 * Follows the analysis feed from chat rows to what is on screen. The static helpers are tested
 * first: rows turn into lines, lines are ordered for the live form, and texts are capped and
 * shortened. The fixture tests then attach a feed to the rig's model, hold a scripted agent open,
 * push events through its sink and pump the event loop until the rows appear. The feed moves from
 * collapsed to live when a run starts, back to collapsed when it ends, and to review when its
 * button is clicked. Star and row motion read a manual clock, so their timing is exact.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QScrollArea>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Analysis/VizAnalysisFeed.hpp"
#include "App/Analysis/VizPulsingStar.hpp"
#include "App/Flow/FlowRunsRig.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using Kind = AnalyzeChatRow::Kind;
using Form = VizAnalysisFeed::Form;
using testing::pumpUntil;

const std::string kHome = "/home/ann";
// Lies inside kHome, so a tool call that falls back to the scan root is expected to show as
// ~/work.
const std::string kFeedRoot = "/home/ann/work";

// Builds a chat row with the fields the feed reads here. The id is left as the row's own, which is
// why expectations copy it instead of naming a value.
AnalyzeChatRow row(Kind kind, std::string text, std::string tool = {}) {
  AnalyzeChatRow r;
  r.kind = kind;
  r.text = std::move(text);
  r.toolName = std::move(tool);
  return r;
}

std::vector<std::string> texts(const std::vector<VizAnalysisFeed::ShownRow>& rows) {
  std::vector<std::string> out;
  for (const auto& shown : rows) out.push_back(shown.text.toStdString());
  return out;
}

// Tool calls, remarks, summaries and failures give one line each; tool results and user messages
// give none. A tool call is put into words from its tool name and the path in its JSON arguments,
// with the home folder shortened to ~.
TEST(VizAnalysisFeed, EachChatRowBecomesAtMostOneLine) {
  struct Case {
    const char* name;
    AnalyzeChatRow row;
    std::optional<VizAnalysisFeed::Line> line;  // id taken from the row
  };
  const QColor tool = QColor::fromRgbF(0.60f, 0.68f, 0.80f);
  // The home is matched by whole folder names: /home/ann/Library becomes ~/Library, but
  // /home/anne/x stays whole although it begins with the same letters. Missing arguments differ by
  // tool: dirs falls back to the scan root, while stat just says "inspecting". Arguments that
  // aren't a JSON object leave the path out and don't fail.
  const std::vector<Case> cases = {
      {"folders under ~/Library", row(Kind::toolCall, R"({"under":"/home/ann/Library"})", "dirs"),
       VizAnalysisFeed::Line{{}, "sizing folders in ~/Library", tool, true, true}},
      {"a call without arguments looks at the scan root", row(Kind::toolCall, "{}", "dirs"),
       VizAnalysisFeed::Line{{}, "sizing folders in ~/work", tool, true, true}},
      {"the home itself", row(Kind::toolCall, R"({"path":"/home/ann"})", "ls"),
       VizAnalysisFeed::Line{{}, "reading ~", tool, true, true}},
      {"a neighbour of the home keeps its path", row(Kind::toolCall, R"({"path":"/home/anne/x"})", "ls"),
       VizAnalysisFeed::Line{{}, "reading /home/anne/x", tool, true, true}},
      {"stat without a path", row(Kind::toolCall, "{}", "stat"),
       VizAnalysisFeed::Line{{}, "inspecting", tool, true, true}},
      {"arguments that are not an object", row(Kind::toolCall, "[1,2]", "top"),
       VizAnalysisFeed::Line{{}, "finding big files in", tool, true, true}},
      {"a tool that looks at no path", row(Kind::toolCall, "{}", "propose_groups"),
       VizAnalysisFeed::Line{{}, "drafting the cleanup plan", tool, true, true}},
      {"a tool result", row(Kind::toolResult, "2 folders", "dirs"), std::nullopt},
      {"a user message", row(Kind::user, "look around"), std::nullopt},
      {"a remark", row(Kind::assistant, "Found old logs."),
       VizAnalysisFeed::Line{{}, "Found old logs.", QColor::fromRgbF(0.82f, 0.82f, 0.87f), false, false}},
      {"a summary", row(Kind::summary, "plan ready"),
       VizAnalysisFeed::Line{{}, "plan ready", QColor::fromRgbF(0.45f, 0.75f, 0.55f), false, false}},
      {"a failure", row(Kind::failure, "Analysis stopped."),
       VizAnalysisFeed::Line{{}, "Analysis stopped.", QColor::fromRgbF(0.85f, 0.45f, 0.45f), false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is converted alone, so the count of lines tells whether that row was shown or
    // dropped.
    const std::vector<VizAnalysisFeed::Line> lines = VizAnalysisFeed::lines({c.row}, kFeedRoot, kHome);
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    VizAnalysisFeed::Line expected = *c.line;
    // The line takes over its row's id, which the table can't know beforehand.
    expected.id = c.row.id;
    EXPECT_EQ(lines[0], expected) << lines[0].text;
  }
  // Without a home, paths are shown as they are.
  EXPECT_EQ(VizAnalysisFeed::lines({row(Kind::toolCall, "{}", "dirs")}, kFeedRoot, std::nullopt)[0].text,
            "sizing folders in /home/ann/work");
}

// The placeholder stands in when there are no lines, not when there are no rows: a user message
// and a tool result are two rows, but they give no line. Its id is the same on each call, so the
// feed and these tests can recognize it.
TEST(VizAnalysisFeed, TheLiveOrderIsNewestFirstWithThePlaceholderUntilALineArrives) {
  EXPECT_EQ(VizAnalysisFeed::startingID(), VizAnalysisFeed::startingID());
  for (const std::vector<AnalyzeChatRow>& rows :
       {std::vector<AnalyzeChatRow>{}, {row(Kind::user, "go"), row(Kind::toolResult, "x", "ls")}}) {
    const auto live = VizAnalysisFeed::liveLines(VizAnalysisFeed::lines(rows, kFeedRoot, kHome));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, VizAnalysisFeed::startingID());
    EXPECT_EQ(live[0].text, "starting analysis\u2026");
    EXPECT_TRUE(live[0].star);
    EXPECT_FALSE(live[0].mono);
  }
  const std::vector<AnalyzeChatRow> rows = {row(Kind::assistant, "one"), row(Kind::toolResult, "r", "ls"),
                                            row(Kind::summary, "two")};
  const auto live = VizAnalysisFeed::liveLines(VizAnalysisFeed::lines(rows, kFeedRoot, kHome));
  // Three rows go in and two lines come out, because the tool result in the middle is dropped. The
  // summary, added last, is first in the live order.
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0].id, rows[2].id);
  EXPECT_EQ(live[1].id, rows[0].id);
}

// Two separate limits are checked: capped() cuts the end after a number of characters, and
// fitted() takes text out of the middle until it fits a width and a number of lines.
TEST(VizAnalysisFeed, TextsAreCappedByCharactersAndShortenedInTheMiddleToFit) {
  // Measuring text with QFont needs a running Qt application, and this plain test has no fixture
  // to set one up.
  testing::ensureQtApp();
  const std::string remark(300, 'a');
  EXPECT_EQ(VizAnalysisFeed::capped(remark, VizAnalysisFeed::kLiveCap),
            QString(280, QLatin1Char('a')) + QStringLiteral("\u2026"));
  EXPECT_EQ(VizAnalysisFeed::capped(remark, VizAnalysisFeed::kReviewCap), QString::fromStdString(remark));
  // A text exactly as long as the cap is kept whole and gets no ellipsis.
  EXPECT_EQ(VizAnalysisFeed::capped(std::string(280, 'b'), 280), QString(280, QLatin1Char('b')));
  // A character is what the reader sees: an emoji with its skin tone counts once.
  EXPECT_EQ(VizAnalysisFeed::capped("a\U0001F44D\U0001F3FDbc", 2), QStringLiteral("a\U0001F44D\U0001F3FD\u2026"));

  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(12);
  // Each of the 60 letters becomes "word ", which makes 300 characters between the two markers.
  // That is too long for either line limit at this width, and HEAD and TAIL show that both ends
  // survive.
  const QString words = QStringLiteral("HEAD ") + QString(60, QLatin1Char('w')).replace(QLatin1String("w"), "word ") +
                        QStringLiteral("TAIL");
  EXPECT_EQ(VizAnalysisFeed::fitted(QStringLiteral("short"), font, 200, 4), QStringLiteral("short"));
  for (const int lines : {VizAnalysisFeed::kTextLines, VizAnalysisFeed::kMonoLines}) {
    SCOPED_TRACE(lines);
    const QString fitted = VizAnalysisFeed::fitted(words, font, 200, lines);
    EXPECT_LT(fitted.size(), words.size());
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("HEAD"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("TAIL"))) << fitted.toStdString();
    EXPECT_TRUE(fitted.contains(QStringLiteral("\u2026")));
    // One more character each side would not fit.
    const QString longer = VizAnalysisFeed::fitted(words, font, 400, lines);
    EXPECT_GT(longer.size(), fitted.size());
  }
}

// The opacity goes from 0.35 to 1.0 in 0.8 seconds and back in another 0.8, then repeats: 2.4 is
// one full cycle of 1.6 plus 0.8, so the star is fully lit again. Half way in either direction it
// is (0.35 + 1.0) / 2 = 0.675.
TEST(VizPulsingStar, BreathesBetweenDimAndLitFromTheMomentItShows) {
  EXPECT_DOUBLE_EQ(VizPulsingStar::opacityAt(0), 0.35);
  EXPECT_NEAR(VizPulsingStar::opacityAt(0.4), 0.675, 1e-6) << "half way up";
  EXPECT_NEAR(VizPulsingStar::opacityAt(0.8), 1.0, 1e-9);
  EXPECT_NEAR(VizPulsingStar::opacityAt(1.2), 0.675, 1e-6) << "half way down";
  EXPECT_NEAR(VizPulsingStar::opacityAt(1.6), 0.35, 1e-9);
  EXPECT_NEAR(VizPulsingStar::opacityAt(2.4), 1.0, 1e-9);
  EXPECT_LT(VizPulsingStar::opacityAt(0.1), 0.5) << "eases in";

  testing::ensureQtApp();
  testing::ManualClock clock;
  // Starts away from zero so that a star measuring from the clock's origin, and not from the
  // moment it is shown, would fail.
  clock.set(10);
  VizPulsingStar star(nullptr, clock.clock());
  EXPECT_FALSE(star.lit());
  EXPECT_DOUBLE_EQ(star.opacity(), 0.35);
  star.show();
  EXPECT_TRUE(star.lit());
  // The star was shown at 10, so 10.8 is 0.8 seconds into its breath, the brightest point.
  clock.set(10.8);
  EXPECT_NEAR(star.opacity(), 1.0, 1e-9);
}

// Gives the feed files to scan, a manual clock for its motion and a home folder inside the rig, so
// the tests depend neither on real time nor on the home of whoever runs them.
class VizAnalysisFeedRunTest : public testing::FlowRunsTest {
 public:
  VizAnalysisFeedRunTest() {
    plant("logs/a.log", 4000, 1'700'000'000);
    plant("logs/b.log", 4000, 1'700'000'000);
  }

  VizAnalysisFeed::Options options() {
    VizAnalysisFeed::Options o;
    o.clock = clockOfStars.clock();
    // The scanned volume doubles as the home folder, so a path such as logs under it is expected
    // as ~/logs.
    o.home = std::optional<std::string>(volume);
    return o;
  }

  testing::ManualClock clockOfStars;
};

// A scripted run feeds the live form row by row; after it, the feed folds
// into its button, which opens the review.
TEST_F(VizAnalysisFeedRunTest, GrowsLiveWhileARunFeedsItAndCanBeReviewedAfterIt) {
  scanToReady();
  refreshProvider();
  // Holds the run open. The agent waits for this flag, which lets the test look at the live form
  // for as long as it needs before it allows the plan to be returned.
  std::atomic<bool> finish{false};
  agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
    while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return testing::planOver({volume + "/logs/a.log"}, 4000);
  };
  VizAnalysisFeed feed(*model, volume, nullptr, options());
  std::vector<bool> showing;
  // Collects each change of visibility in order; the whole sequence is compared at the end of the
  // test.
  QObject::connect(&feed, &VizAnalysisFeed::showingChanged, [&](bool now) { showing.push_back(now); });
  EXPECT_EQ(feed.form(), Form::collapsed);
  EXPECT_EQ(feed.button(), nullptr) << "nothing to show before any run";
  EXPECT_FALSE(VizAnalysisFeed::isShowing(*model));

  std::optional<VizRunOutcome> outcome;
  model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
  // Checked without pumping events: the feed turns live within the call that starts the run, with
  // the placeholder as its one row.
  EXPECT_EQ(feed.form(), Form::live);
  EXPECT_TRUE(VizAnalysisFeed::isShowing(*model));
  ASSERT_EQ(feed.shownRows().size(), 1u);
  EXPECT_EQ(feed.shownRows()[0].id, VizAnalysisFeed::startingID());
  EXPECT_TRUE(feed.shownRows()[0].pulsing);

  // The sink exists only once the agent has been entered, so events can't be sent before this wait
  // ends.
  ASSERT_TRUE(pumpUntil([&] { return currentSink() != nullptr; }));
  const Sink events = currentSink();
  events(UserTextEvent{"look around"});
  events(ToolCallEvent{"dirs", R"({"under":")" + volume + R"(/logs"})"});
  events(ToolResultEvent{"dirs", "2 folders"});
  // The count alone would not do, since the placeholder is also one row. The id shows that a real
  // line has replaced it.
  ASSERT_TRUE(pumpUntil([&] { return feed.shownRows().size() == 1 && feed.shownRows()[0].id != VizAnalysisFeed::startingID(); }));
  // Three events were sent but just the tool call is shown; the user text and the tool result give
  // no line.
  EXPECT_EQ(texts(feed.shownRows()), std::vector<std::string>{"sizing folders in ~/logs"});
  events(AssistantTextEvent{std::string(300, 'x')});
  ASSERT_TRUE(pumpUntil([&] { return feed.shownRows().size() == 2; }));
  const auto live = feed.shownRows();
  EXPECT_EQ(live[0].text, QString(280, QLatin1Char('x')) + QStringLiteral("\u2026"));
  EXPECT_TRUE(live[0].pulsing);
  EXPECT_FALSE(live[0].star) << "remarks have no star";
  EXPECT_EQ(live[1].text, "sizing folders in ~/logs");
  EXPECT_TRUE(live[1].star);
  EXPECT_FALSE(live[1].pulsing) << "only the newest line pulses";

  finish = true;
  // The button and the review below belong to a finished run, so the answer has to arrive before
  // they are checked.
  ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
  EXPECT_EQ(feed.form(), Form::collapsed);
  EXPECT_FALSE(VizAnalysisFeed::isShowing(*model)) << "the ledger gets its room back";
  ASSERT_NE(feed.button(), nullptr);
  EXPECT_EQ(feed.button()->title(), "AI analysis");
  EXPECT_EQ(feed.button()->toolTip(), "Show what the analysis did");

  feed.button()->click();
  EXPECT_TRUE(model->analyzeChatOpen());
  EXPECT_EQ(feed.form(), Form::review);
  EXPECT_TRUE(VizAnalysisFeed::isShowing(*model));
  EXPECT_EQ(feed.headerTitle(), "AI ANALYSIS");
  const auto review = feed.shownRows();
  // The same two lines as in the live form, now in the opposite order and with the longer cap, so
  // the remark of 300 characters is no longer cut at 280.
  ASSERT_EQ(review.size(), 2u);
  EXPECT_EQ(review[0].text, "sizing folders in ~/logs") << "oldest first";
  EXPECT_EQ(review[1].text, QString(300, QLatin1Char('x'))) << "the review shows up to 1500 characters";
  for (const auto& shown : review) EXPECT_FALSE(shown.pulsing);

  ASSERT_NE(feed.hideLink(), nullptr);
  feed.hideLink()->click();
  EXPECT_FALSE(model->analyzeChatOpen());
  EXPECT_EQ(feed.form(), Form::collapsed);
  // One pair for the live run, which showed the feed and then folded it, and one for the review,
  // which the button opened and "hide" closed. A signal repeated without a change would make this
  // list longer.
  EXPECT_EQ(showing, (std::vector<bool>{true, false, true, false}));
}

// The title comes from the kind of run, not from the feed: the button shows it as written and the
// header in capitals. No provider refresh is needed here, since a duplicate search runs without
// one.
TEST_F(VizAnalysisFeedRunTest, AfterADuplicateSearchTheButtonAndTheReviewCarryItsTitle) {
  scanToReady();
  VizAnalysisFeed feed(*model, volume, nullptr, options());
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok());
  ASSERT_NE(feed.button(), nullptr);
  EXPECT_EQ(feed.button()->title(), "Duplicate search");
  feed.button()->click();
  EXPECT_EQ(feed.headerTitle(), "DUPLICATE SEARCH");
  EXPECT_FALSE(feed.shownRows().empty());
}

// While the live form stays, the first line comes down from the top,
// opening its room and fading in, while the placeholder fades out where it
// stood; with reduce motion both happen at once. Nothing asks for frames
// once they end.
TEST_F(VizAnalysisFeedRunTest, LiveLinesMoveInFromTheTopAndGoneOnesFadeOut) {
  scanToReady();
  model->refreshProviderStatus();
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    // A new flag for each pass; the body runs once with motion and once without, and a flag left
    // true would let the second agent return at once.
    std::atomic<bool> finish{false};
    agent = [&](const GroupProposalService&, const Sink&, std::stop_token) {
      while (!finish.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return CleanupPlan{};
    };
    QWidget column;
    testing::blackBackground(column);
    column.resize(340, 220);
    VizAnalysisFeed::Options o = options();
    o.reduceMotion = [reduced] { return reduced; };
    auto* feed = new VizAnalysisFeed(*model, volume, &column, o);
    feed->setGeometry(10, 10, 320, 200);
    ASSERT_TRUE(testing::showExposed(column));
    {
      std::lock_guard<std::mutex> guard(lock);
      // Cleared under the lock the rig uses for it. Otherwise the wait below would be satisfied at
      // once by the first pass's sink, and the event would go to a run that has already ended.
      sink = nullptr;  // the last run's
    }
    std::optional<VizRunOutcome> outcome;
    model->analyzeWithAI(volume, std::nullopt, [&](VizRunOutcome answer) { outcome = answer; });
    ASSERT_EQ(feed->form(), Form::live);
    ASSERT_TRUE(pumpUntil([&] { return currentSink() != nullptr; }));

    // Set before the event is sent, so the row's entrance begins at 20, the start time that
    // motionFrames is given below.
    clockOfStars.set(20);
    currentSink()(ToolCallEvent{"dirs", R"({"under":")" + volume + R"(/logs"})"});
    ASSERT_TRUE(pumpUntil([&] { return feed->shownRows().size() == 1 && feed->shownRows()[0].id != VizAnalysisFeed::startingID(); }));
    // The live list as built now, and its top row.
    auto* list = qobject_cast<QScrollArea*>(feed->layout()->itemAt(0)->widget());
    ASSERT_NE(list, nullptr);
    QWidget* first = list->widget()->layout()->itemAt(0)->widget();
    std::vector<int> heights;
    std::vector<size_t> leaving;
    // Steps the clock through the entrance and runs the callback for each frame, so heights and
    // leaving hold one entry per frame: start, middle and end.
    const auto frames = testing::motionFrames(column, clockOfStars, 20, VizAnalysisFeed::kEnterSeconds, [&] {
      feed->step();
      // A step changes the row's room, but the layout passes it on through posted events. They
      // have to run before the height is read.
      QCoreApplication::processEvents();
      heights.push_back(first->height());
      leaving.push_back(feed->leavingRows());
    }, "feed-row-" + look);
    if (reduced) {
      // With reduce motion the placeholder is already gone in the first frame and the row has its
      // final height from the start.
      EXPECT_EQ(leaving, (std::vector<size_t>{0, 0, 0}));
      EXPECT_EQ(heights.front(), heights.back()) << "in at once";
    } else {
      EXPECT_EQ(heights[0], 0) << "the row's room opens from nothing";
      EXPECT_GT(heights[1], 0);
      EXPECT_LT(heights[1], heights[2]);
      // In the first and middle frames the placeholder is still fading, so it counts as one
      // leaving row; by the last frame it has been removed.
      EXPECT_EQ(leaving, (std::vector<size_t>{1, 1, 0})) << "the placeholder fades out, then goes";
      EXPECT_NE(frames[0], frames[1]);
      EXPECT_NE(frames[1], frames[2]);
    }
    EXPECT_FALSE(feed->moving());
    // Lets the agent return, and the wait that follows sees the run through to its answer before
    // the flag and the outcome go out of scope.
    finish = true;
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    // Removed before its parent column, which then has no such child left to delete. The next pass
    // builds a feed of its own.
    delete feed;
  });
}

// The review's header stands on one baseline: the star, the title and
// "hide", whatever their sizes.
TEST_F(VizAnalysisFeedRunTest, TheReviewHeaderStandsOnOneBaseline) {
  scanToReady();
  const VizRunOutcome outcome = findDuplicates();
  ASSERT_TRUE(outcome.ok());
  QWidget column;
  testing::blackBackground(column);
  column.resize(340, 260);
  VizAnalysisFeed feed(*model, volume, &column, options());
  feed.setGeometry(10, 10, 320, 240);
  ASSERT_TRUE(testing::showExposed(column));
  feed.button()->click();
  ASSERT_EQ(feed.form(), Form::review);
  ASSERT_NE(feed.header(), nullptr);
  // Delivers the pending layout requests now. Without this the header's parts could still have the
  // positions they had before the review was laid out.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  std::vector<int> baselines;
  // Direct children only, so that widgets nested inside a part don't add baselines of their own.
  // The count of three below guards against a part being added or lost unnoticed.
  for (QWidget* part : feed.header()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // The baseline is the widget's top, plus its inner margin, plus the font's ascent. A part at y
    // 3 with no margin and an ascent of 11 shares the baseline 14 with one at y 5 and an ascent of
    // 9, although their tops differ.
    baselines.push_back(part->y() + part->contentsRect().top() + QFontMetrics(part->font()).ascent());
  }
  ASSERT_EQ(baselines.size(), 3u);
  EXPECT_EQ(baselines[0], baselines[1]);
  EXPECT_EQ(baselines[1], baselines[2]);
  QCoreApplication::processEvents();
  testing::keepTestFrame(column.grab(), "feed-review-header.png");
}

}  // namespace
}  // namespace tw
