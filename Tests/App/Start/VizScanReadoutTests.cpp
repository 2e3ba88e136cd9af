/*
 * Drives a VizScanReadout with made-up progress, statistics and time, so no real scan runs.
 * ReadoutRig ties these together: a test changes the feed, advances the clock through frame() or
 * runUntil(), then reads the odometers, the phase line, the sand bar and the shared tap.
 * Statistics requests queue up until a test answers them, which lets it stage late and missing
 * answers. The cases cover number formatting, the digit refresh rate, the texts of each phase, and
 * the pacing of the fraction, which may reach 1 only once the feed reports finishing.
 */
#include "App/Start/VizScanReadout.hpp"

#include <QLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Start/VizOdometer.hpp"
#include "App/Start/VizSandBar.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Widgets/PixelProbe.hpp"

namespace tw {
namespace {

// What the flow model would report, set by the test.
struct FakeFeed final : VizScanReadout::Feed {
  ScanProgress progress() const override { return live; }
  bool buildingTree() const override { return building; }
  std::optional<std::string> postWalkPhase() const override { return phase; }
  std::optional<double> buildFraction() const override { return meter; }
  bool finishingScan() const override { return finishing; }

  // The defaults describe a walk under way: not building, no named step, no build meter, not
  // finishing.
  ScanProgress live;
  bool building = false;
  std::optional<std::string> phase;
  std::optional<double> meter;
  bool finishing = false;
};

// Statistics loads that wait until the test answers them.
struct PendingLoads {
  // The returned function captures `this`, so the object must stay in place for as long as the
  // readout may ask for statistics.
  VizScanReadout::StatsLoader loader() {
    return [this](const std::string& path, std::function<void(std::optional<ScanStats>)> done) {
      requests.push_back({path, std::move(done)});
    };
  }
  // An answered request stays in the list, so an index names the same request for the whole test.
  // at() throws if the readout never made that request.
  void answer(size_t i, std::optional<ScanStats> stats) { requests.at(i).done(std::move(stats)); }

  struct Request {
    std::string path;
    std::function<void(std::optional<ScanStats>)> done;
  };
  std::vector<Request> requests;
};

// Only the elevation flag of the road is set; its other fields keep their defaults.
VizScanSessionPtr session(const std::string& path, bool legacyElevated = false,
                          std::optional<int64_t> used = std::nullopt) {
  VizScanSession::Road road;
  road.legacyElevated = legacyElevated;
  return std::make_shared<VizScanSession>(path, "Data", used, road, false);
}

struct ReadoutRig {
  // Building the readout already sends the first statistics request, so loads.requests[0] exists
  // before any frame. The loader and the clock point into this rig, so it must not be moved once
  // built.
  explicit ReadoutRig(VizScanSessionPtr s = session("/data")) {
    testing::ensureQtApp();
    readout = std::make_unique<VizScanReadout>(feed, std::move(s), tap, loads.loader(), nullptr,
                                               [this] { return now; });
    readout->resize(460, 120);
  }
  // Frames at 60 Hz from now to `until`, answering the last fraction.
  double runUntil(double until) {
    // If `until` is not ahead of the clock the loop does not run, and this present fraction is the
    // answer.
    double fraction = readout->fraction();
    while (now < until) {
      // The last step is cut short to land exactly on `until`: a run of 0.11 s is six steps of
      // 1/60 s and one of 0.01 s.
      now = std::min(until, now + 1.0 / 60);
      fraction = readout->frame(now);
    }
    return fraction;
  }

  double now = 1000;
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();
  std::shared_ptr<VizScanFractionTap> tap = std::make_shared<VizScanFractionTap>();
  PendingLoads loads;
  // Declared last and so destroyed first, while the loads and the clock it reaches through the rig
  // still exist.
  std::unique_ptr<VizScanReadout> readout;
};

TEST(VizScanReadout, PercentTruncatesAndClamps) {
  // Truncation keeps 100 for a bar that is really full: 0.999 gives 99, not 100. Finite values
  // beyond the range clamp to its ends, but positive infinity gives 0 rather than 100.
  const std::map<double, int> cases = {
      {0.999, 99}, {1.0, 100}, {-0.2, 0}, {0.5, 50}, {0.0049, 0}, {1.5, 100},
      {std::numeric_limits<double>::infinity(), 0}, {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [fraction, percent] : cases) EXPECT_EQ(VizScanReadout::percent(fraction), percent) << fraction;
  // NaN is tested apart from the table because it has no place in the ordering that std::map needs
  // of its keys.
  EXPECT_EQ(VizScanReadout::percent(std::nan("")), 0);
}

TEST(VizScanReadout, SplitBytesSeparatesNumberAndUnit) {
  struct Case {
    int64_t bytes;
    const char* number;
    const char* unit;
  };
  // Units step by 1000, not 1024, and from KB up the number has one decimal: 12,345,678,901 /
  // 1,000,000,000 gives 12.3 GB. A negative count keeps its sign and stays in bytes.
  const Case cases[] = {
      {0, "0", "B"}, {999, "999", "B"}, {1000, "1.0", "KB"}, {12'345'678'901, "12.3", "GB"}, {-5, "-5", "B"},
  };
  for (const Case& c : cases) {
    const auto split = VizScanReadout::splitBytes(c.bytes);
    EXPECT_EQ(split.number.toStdString(), c.number) << c.bytes;
    EXPECT_EQ(split.unit.toStdString(), c.unit) << c.bytes;
  }
}

TEST(VizScanReadout, ColdBuildShareDependsOnHowTheScanRuns) {
  // The share is the part of the bar kept for building the tree, so 0.15 leaves 0.85 to the walk.
  // When the first argument is true the second makes no difference.
  EXPECT_DOUBLE_EQ(VizScanReadout::coldBuildShare(false, false), 0.15);
  EXPECT_DOUBLE_EQ(VizScanReadout::coldBuildShare(false, true), 0.25);
  EXPECT_DOUBLE_EQ(VizScanReadout::coldBuildShare(true, false), 0.5);
  EXPECT_DOUBLE_EQ(VizScanReadout::coldBuildShare(true, true), 0.5);
}

TEST(VizScanReadout, DigitsRefreshAtMostTenTimesASecondWhileTheTapFollowsEveryFrame) {
  ReadoutRig rig;
  rig.feed->live = {5, 5000, 1};
  // The tick is the clock in whole tenths of a second, rounded down: 100.04 gives 1000. The frame
  // at 100.07 gives 1000 again, so new counts wait, and 100.15 gives 1001, which lets them
  // through.
  rig.readout->frame(100.04);
  EXPECT_EQ(rig.readout->shown().files, 5);
  EXPECT_EQ(rig.readout->shown().tick, 1000);
  EXPECT_EQ(rig.readout->filesOdometer().odometer().text(), "5");

  rig.feed->live = {9, 2'500'000, 2};
  const double second = rig.readout->frame(100.07);
  EXPECT_EQ(rig.readout->shown().files, 5) << "same tenth: the digits hold";
  EXPECT_DOUBLE_EQ(rig.tap->value, second) << "the tap follows every frame";
  EXPECT_DOUBLE_EQ(rig.readout->sandBar().fraction(), second);

  rig.readout->frame(100.15);
  EXPECT_EQ(rig.readout->shown().files, 9);
  EXPECT_EQ(rig.readout->shown().bytes, 2'500'000);
  EXPECT_EQ(rig.readout->filesOdometer().odometer().text(), "9");
  EXPECT_EQ(rig.readout->scannedOdometer().odometer().text(), "2.5");
  EXPECT_EQ(rig.readout->scannedOdometer().odometer().unit(), std::optional<QString>("MB"));
}

TEST(VizScanReadout, FilesUseDigitGroupingAndDoneIsThePercent) {
  ReadoutRig rig;
  rig.feed->live = {1'234'567, 12'345'678'901, 10};
  rig.feed->finishing = true;
  rig.runUntil(rig.now + 2);
  // Two seconds let the bar fill up. This further frame is a tenth later, so it falls in a new
  // tick and the digits take over the final values.
  rig.readout->frame(rig.now + 0.1);
  // The expected text is built with the default locale, so the test does not depend on which
  // grouping sign the machine uses.
  EXPECT_EQ(rig.readout->filesOdometer().odometer().text(), QLocale().toString(qlonglong{1'234'567}));
  EXPECT_EQ(rig.readout->scannedOdometer().odometer().text(), "12.3");
  EXPECT_EQ(rig.readout->doneOdometer().odometer().text(), "100");
  EXPECT_EQ(rig.readout->doneOdometer().odometer().unit(), std::optional<QString>("%"));
  EXPECT_TRUE(rig.readout->sandBar().finished());
  EXPECT_EQ(rig.readout->sandBar().accessibleName(), "Scanning Data");
  EXPECT_EQ(rig.readout->sandBar().accessibleDescription(), "100 percent complete");
}

TEST(VizScanReadout, PhaseLineAndCountsFollowThePhase) {
  struct Case {
    const char* name;
    bool legacy;
    bool building;
    std::optional<std::string> phase;
    bool finishing;
    const char* line;  // empty: none
    bool counts;
  };
  // Finishing clears the line and shows the counts even for an administrator scan. Building
  // outranks the administrator text, and a step named by the feed outranks the general building
  // text.
  const Case cases[] = {
      {"walking", false, false, std::nullopt, false, "", true},
      {"building", false, true, std::nullopt, false, "building the map\u2026", true},
      {"building with a step", false, true, "preparing the snapshot\u2026", false, "preparing the snapshot\u2026", true},
      {"finishing", false, false, std::nullopt, true, "", true},
      {"administrator walk", true, false, std::nullopt, false, "scanning as administrator\u2026", false},
      {"administrator build", true, true, std::nullopt, false, "building the map\u2026", false},
      {"administrator finishing", true, false, std::nullopt, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadoutRig rig(session("/data", c.legacy));
    rig.feed->building = c.building;
    rig.feed->phase = c.phase;
    rig.feed->finishing = c.finishing;
    rig.readout->frame(rig.now);
    EXPECT_EQ(rig.readout->phaseLineText().toStdString(), c.line);
    EXPECT_EQ(rig.readout->countsVisible(), c.counts);
    // The readout is never shown here, so isVisible() would be false throughout. isVisibleTo()
    // tells whether the child would appear if the readout did.
    EXPECT_EQ(rig.readout->scannedOdometer().isVisibleTo(rig.readout.get()), c.counts);
    EXPECT_EQ(rig.readout->filesOdometer().isVisibleTo(rig.readout.get()), c.counts);
    EXPECT_TRUE(rig.readout->doneOdometer().isVisibleTo(rig.readout.get()));
  }
}

TEST(VizScanReadout, AnAdministratorScanShowsItsCountsOnlyOnceItFinishes) {
  ReadoutRig rig(session("/", /*legacyElevated=*/true));
  rig.runUntil(rig.now + 1);
  EXPECT_EQ(rig.readout->phaseLineText().toStdString(), "scanning as administrator\u2026");
  EXPECT_FALSE(rig.readout->scannedOdometer().isVisibleTo(rig.readout.get()));
  rig.feed->finishing = true;
  rig.runUntil(rig.now + 0.1);
  EXPECT_TRUE(rig.readout->phaseLineText().isEmpty());
  EXPECT_TRUE(rig.readout->scannedOdometer().isVisibleTo(rig.readout.get()));
}

TEST(VizScanReadout, PacesAWalkByThePreviousScanThenFinishes) {
  ReadoutRig rig;
  ASSERT_EQ(rig.loads.requests.size(), 1u);
  EXPECT_EQ(rig.loads.requests[0].path, "/data");
  // The last two values are the seconds the earlier walk and build took: 30 / (30 + 10) = 0.75 of
  // the bar for the walk, the rest for the build.
  rig.loads.answer(0, ScanStats{100, 1000, 1'000'000, 30.0, 10.0});  // walk share 0.75
  ASSERT_TRUE(rig.readout->stats());

  double last = 0;
  const double start = rig.now;
  bool monotonic = true;
  while (rig.now < start + 30) {
    const double t = rig.now - start;
    // The counts grow towards the earlier totals over 30 s. At t = 15 that makes 495 files and
    // 500,000 bytes, about half of the 1000 and 1,000,000 of the earlier scan.
    rig.feed->live = {static_cast<int64_t>(t * 33), static_cast<int64_t>(t / 30 * 1e6), static_cast<int64_t>(t / 30 * 100)};
    const double fraction = rig.runUntil(rig.now + 0.5);
    monotonic = monotonic && fraction >= last;
    last = fraction;
    // Time moves in steps of 0.5 s, so this matches the pass at t = 15 alone. Half of the 0.75
    // share is 0.375, between the two limits.
    if (std::abs(t - 15) < 0.25) {
      EXPECT_GT(fraction, 0.3) << "half the walk of a 0.75 share";
      EXPECT_LT(fraction, 0.45);
    }
  }
  EXPECT_TRUE(monotonic);
  rig.feed->building = true;
  rig.feed->meter = 0.5;
  const double building = rig.runUntil(rig.now + 5);
  EXPECT_GT(building, last);
  EXPECT_LE(building, 0.995);
  // Even a full build meter, held for a minute, must leave the bar at 0.995 or below.
  rig.feed->meter = 1;
  EXPECT_LE(rig.runUntil(rig.now + 60), 0.995) << "never full before the finish";
  rig.feed->finishing = true;
  EXPECT_DOUBLE_EQ(rig.runUntil(rig.now + 1), 1.0);
  EXPECT_DOUBLE_EQ(rig.tap->value, 1.0);
}

TEST(VizScanReadout, AFirstScanInProcessUsesTheColdShare) {
  // A finished walk with no history is chased to 0.97 of the walk band
  // within a few frames, 0.85 of the bar for a scan in the app's process,
  // and only creeps on from there.
  ReadoutRig rig(session("/data", false, /*used=*/1000));
  // No statistics means no earlier scan to pace by, so the split between walk and build falls back
  // to the cold share.
  rig.loads.answer(0, std::nullopt);
  // The 2000 bytes counted exceed the 1000 the session gives as used, so the walk looks complete
  // by size.
  rig.feed->live = {10, 2000, 10};
  const double chased = rig.runUntil(rig.now + 3);
  // 0.97 * 0.85 is 0.8245, so the fraction must lie between 0.8045 and 0.8645. The wider upper
  // margin leaves room for the slow creep.
  EXPECT_GT(chased, 0.97 * 0.85 - 0.02);
  EXPECT_LT(chased, 0.97 * 0.85 + 0.04);
}

// A folder's first scan knows neither its size nor its count ahead: the
// walk is paced by time alone. Once its count is complete and the map is
// being built, Done follows: the walk's whole share of the bar, not the
// few percent time had brought it to.
TEST(VizScanReadout, OnceTheCountIsCompleteDoneShowsTheWalkDone) {
  ReadoutRig rig;
  rig.loads.answer(0, std::nullopt);
  const double start = rig.now;
  while (rig.now < start + 5) {
    const double t = rig.now - start;
    // The counts climb fast, but with no earlier scan and no used size there is no total to
    // measure them against, so they must not push the bar ahead.
    rig.feed->live = {static_cast<int64_t>(t * 10'000), static_cast<int64_t>(t * 20'000'000),
                      static_cast<int64_t>(t * 400)};
    rig.runUntil(rig.now + 0.25);
  }
  ASSERT_LT(rig.readout->shown().percent, 20) << "time alone paces the walk";
  rig.feed->building = true;
  // A meter of 0 adds nothing from the build, so the 80 percent expected below has to come from
  // the walk's share.
  rig.feed->meter = 0.0;
  rig.runUntil(rig.now + 1);
  EXPECT_GE(rig.readout->shown().percent, 80);
  EXPECT_EQ(rig.readout->doneOdometer().odometer().text(), QString::number(rig.readout->shown().percent));
  rig.feed->meter = 1.0;
  EXPECT_LT(VizScanReadout::percent(rig.runUntil(rig.now + 30)), 100) << "full only when finishing";
}

TEST(VizScanReadout, ALateAnswerForAReplacedRootIsDropped) {
  ReadoutRig rig;
  // The request for /data is left unanswered on purpose; time alone moves the fraction above 0.
  rig.runUntil(rig.now + 2);
  const double before = rig.readout->fraction();
  ASSERT_GT(before, 0);
  rig.readout->setSession(session("/other"));
  EXPECT_DOUBLE_EQ(rig.readout->fraction(), 0) << "a new root restarts the pacer";
  ASSERT_EQ(rig.loads.requests.size(), 2u);
  EXPECT_EQ(rig.loads.requests[1].path, "/other");
  // The callback made for /data outlives the change of root, so the readout itself has to tell
  // that its answer is stale. The values 1 and 7 show which answer was kept.
  rig.loads.answer(0, ScanStats{1, 1, 1, std::nullopt, std::nullopt});
  EXPECT_FALSE(rig.readout->stats()) << "the answer for /data came too late";
  rig.loads.answer(1, ScanStats{7, 7, 7, std::nullopt, std::nullopt});
  ASSERT_TRUE(rig.readout->stats());
  EXPECT_EQ(rig.readout->stats()->dirs, 7);

  // The same path again (another session object): nothing restarts.
  rig.readout->setSession(session("/other"));
  EXPECT_EQ(rig.loads.requests.size(), 2u);
  EXPECT_TRUE(rig.readout->stats());
}

TEST(VizScanReadout, PaintingDrivesTheFrameAndDrawsTheAmberPhaseLine) {
  ReadoutRig rig(session("/", /*legacyElevated=*/true));
  rig.readout->show();
  // Applies the layout now instead of in a later event round, so the phase line has its place
  // before the grab.
  rig.readout->layout()->activate();
  rig.readout->frame(rig.now);  // the first frame fixes the start
  rig.now += 0.5;
  const QImage image = testing::grabOnBlack(*rig.readout);
  EXPECT_GT(rig.readout->fraction(), 0) << "the grab painted one frame at the clock's time";
  EXPECT_EQ(rig.readout->phaseLineText().toStdString(), "scanning as administrator\u2026");
  // The phase line is the lowest thing drawn: amber, red over green over blue.
  const QRect line = rig.readout->findChildren<QWidget*>().last()->geometry();
  // The reddest pixel stands for the text color, since smoothed glyph edges on black are darker
  // than a fully covered stroke.
  QColor brightest(Qt::black);
  for (int y = line.top(); y <= line.bottom(); ++y) {
    for (int x = line.left(); x <= line.right() && x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > brightest.red()) brightest = c;
    }
  }
  EXPECT_GT(brightest.red(), 120) << testing::describe(brightest);
  EXPECT_GT(brightest.red(), brightest.green());
  EXPECT_GT(brightest.green(), brightest.blue());
}

}  // namespace
}  // namespace tw
