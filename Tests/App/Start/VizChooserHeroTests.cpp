/*
 * Checks which map the start page's volume card draws, and what its title, caption, buttons and
 * disk say about it. Finished trees are put into the flow model by complete(), stored ones are
 * written to the snapshot file, and HeldReads queues the card's background reads so that a test
 * decides when they answer. A map from the snapshot therefore appears only after the queue has
 * been run, while one in memory can show at once. A scan begun or cancelled on the model has to
 * switch the card over without a call on the card itself.
 */
#include "App/Start/VizChooserHero.hpp"

#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Start/StartRig.hpp"
#include "App/Start/VizHeroDisk.hpp"
#include "App/Start/VizHeroNode.hpp"
#include "App/Start/VizScanFractionTap.hpp"
#include "App/Start/VizScanReadout.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/VizCapsuleButton.hpp"
#include "App/Widgets/VizHeroPrimaryButton.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Support/ScanTreeBuilder.hpp"

namespace tw {
namespace {

using testing::vizFile;
using testing::vizFolder;
using testing::ScanTreeBuilder;

// The defaults leave 1,000,000 - 400,000 = 600,000 bytes used, the figure that the whole-volume
// trees below add up to.
VolumeChoice volumeAt(const std::string& path, const std::string& name, int64_t total = 1'000'000,
                      int64_t available = 400'000) {
  VolumeChoice v;
  v.id = path;
  v.url = QUrl::fromLocalFile(QString::fromStdString(path));
  v.name = name;
  v.total = total;
  v.available = available;
  v.kind = "disk";
  return v;
}

// Registers `root` as the finished tree of `path`, as a silent scan leaves it.
void complete(VizFlowModel& model, const std::string& path, const VizNodePtr& root) {
  auto session = std::make_shared<VizScanSession>(path, "x", std::nullopt, VizScanSession::Road{}, /*silent=*/true);
  model.begin(session);
  model.finish(session, root, std::make_shared<VizPathIndex>(root, nullptr, false, nullptr), VizScanSummary{});
}

// Sizes are passed in at each level and not summed here, which is why the root gets a + b
// explicitly.
VizNodePtr twoFolderTree(const std::string& path, int64_t a, int64_t b) {
  return vizFolder(path, a + b, 0,
                   {vizFolder(path + "/a", a, 1, {vizFile(path + "/a/f", a)}),
                    vizFolder(path + "/b", b, 1, {vizFile(path + "/b/g", b)})});
}

// Off-main-thread reads held until the test runs them, in any order.
struct HeldReads {
  // The returned function captures this, so the HeldReads must outlive a hero that was given it;
  // the tests declare the rig first for that reason.
  VizChooserHero::Background background() {
    return [this](std::function<void()> work) { queue.push_back(std::move(work)); };
  }
  // The entry leaves the queue before it runs, so work that queues more work meets a consistent
  // queue. An index past the end throws from at().
  void runAt(size_t i) {
    auto work = std::move(queue.at(i));
    queue.erase(queue.begin() + static_cast<long>(i));
    work();
  }
  // Loops until the queue is empty instead of counting first, so reads queued by other reads are
  // run too.
  void runAll() {
    while (!queue.empty()) runAt(0);
  }
  std::deque<std::function<void()>> queue;
};

struct HeroRig {
  // Home lies in the scratch folder, so the tests do not depend on the real one. The options refer
  // to the rig's queue, so the rig has to outlive the hero.
  VizChooserHero::Options options() {
    VizChooserHero::Options o;
    o.background = reads.background();
    o.home = flow.scratch / "home";
    o.reduceMotion = [] { return true; };
    return o;
  }
  testing::FlowRig flow;
  HeldReads reads;
};

// The user moves from one volume to the next before the first volume's map
// has been read: the late read must not paint the first volume's map under
// the second one's name.
TEST(VizChooserHero, ALateLoadOfAnotherVolumeIsDropped) {
  HeroRig rig;
  const std::string a = rig.flow.scratch / "vol-a";
  const std::string b = rig.flow.scratch / "vol-b";
  {
    ScanTreeBuilder builder(a);
    builder.file(a + "/big", "f", 600'000);
    builder.file(a, "g", 100'000);
    testing::writeSnapshot(rig.flow.model->environment().snapshotPath, builder.finish(), a, 1'700'000'000);
  }
  const VizNodePtr bTree = twoFolderTree(b, 300'000, 300'000);
  // B's tree is in memory before the hero exists, so its wedges can be checked right after the
  // switch, with A's read still waiting.
  complete(*rig.flow.model, b, bTree);

  VizChooserHero hero(*rig.flow.model, volumeAt(a, "Alpha"), [] {}, nullptr, nullptr, rig.options());
  // This proves that the race is set up: A has nothing in memory, so its map can come only from
  // this held read. Without it the test would pass with nothing arriving late.
  ASSERT_EQ(rig.reads.queue.size(), 1u) << "A's snapshot read is under way";
  hero.setVolume(volumeAt(b, "Beta"), [] {});
  const std::vector<VizHeroWedge> bWedges = VizHeroSunburst::wedges(VizHeroNode::from(*bTree));
  ASSERT_EQ(hero.wedges(), bWedges);

  rig.reads.runAt(0);  // A's read, late
  // Whatever else was queued by then must leave B's picture alone as well.
  rig.reads.runAll();
  EXPECT_EQ(hero.titleText(), "Beta");
  EXPECT_EQ(hero.wedges(), bWedges) << "A's map landed under B's name";
  EXPECT_FALSE(hero.partialName().has_value());
  EXPECT_FALSE(hero.mappedAt().has_value()) << "A's snapshot date under B";
  EXPECT_NE(hero.openLastMapButton(), nullptr);
}

TEST(VizChooserHero, FindsTheMapInMemoryThenOnAFolderOfTheVolumeThenInTheSnapshot) {
  HeroRig rig;
  const std::string vol = rig.flow.scratch / "vol";
  const std::string pictures = vol + "/Pictures";

  // The snapshot of the volume itself, read off the main thread.
  {
    ScanTreeBuilder builder(vol);
    builder.file(vol + "/docs", "d", 500'000);
    testing::writeSnapshot(rig.flow.model->environment().snapshotPath, builder.finish(), vol,
                           QDateTime::currentSecsSinceEpoch() - 7200);
  }
  VizChooserHero hero(*rig.flow.model, volumeAt(vol, "Vol"), [] {}, nullptr, nullptr, rig.options());
  EXPECT_TRUE(hero.wedges().empty()) << "nothing until the read answers";
  rig.reads.runAll();
  EXPECT_FALSE(hero.wedges().empty());
  EXPECT_FALSE(hero.partialName().has_value());
  ASSERT_TRUE(hero.mappedAt().has_value());
  // The snapshot was dated 7200 seconds back, which reads as 2 hr. The check covers only the start
  // of the caption, because counts may follow the date.
  EXPECT_TRUE(hero.captionText().startsWith("last mapped 2 hr. ago")) << hero.captionText().toStdString();
  EXPECT_NE(hero.openLastMapButton(), nullptr) << "the stored map is offered too";

  // A finished folder on the volume: one slice of the used bytes, named,
  // and offered: it opens its own tree.
  complete(*rig.flow.model, pictures, twoFolderTree(pictures, 100'000, 50'000));
  hero.load();  // as when a scan lands; a folder's tree is not the volume's
  rig.reads.runAll();
  EXPECT_EQ(hero.partialName(), std::optional<std::string>("Pictures"));
  ASSERT_NE(hero.openLastMapButton(), nullptr);
  hero.openLastMapButton()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.flow.model->phase().root() == rig.flow.model->cachedRoot(pictures); }));
  rig.flow.model->scanAnother();
  // The volume uses 600,000 bytes and Pictures holds 100,000 + 50,000 = 150,000, so its slice is a
  // quarter of the ring and withRemainder has 450,000 bytes left to account for.
  VizHeroNode expected;
  expected.bytes = 600'000;
  expected.children = VizHeroNode::withRemainder(600'000, {VizHeroNode::from(*rig.flow.model->cachedRoot(pictures))});
  EXPECT_EQ(hero.wedges(), VizHeroSunburst::wedges(expected));

  // The exact tree wins and is offered as the last map.
  const VizNodePtr exact = twoFolderTree(vol, 200'000, 400'000);
  // No load() is needed here, unlike after the folder's scan: a finished tree of the volume itself
  // is enough to make the hero change its map.
  complete(*rig.flow.model, vol, exact);
  rig.reads.runAll();
  EXPECT_FALSE(hero.partialName().has_value());
  EXPECT_EQ(hero.wedges(), VizHeroSunburst::wedges(VizHeroNode::from(*exact)));
  ASSERT_NE(hero.openLastMapButton(), nullptr);
  hero.openLastMapButton()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.flow.model->phase().root() == exact; }));
}

// After a relaunch nothing is in memory: the map the disk shows comes from
// the snapshot, and "Open last map" reads it back, without a walk.
TEST(VizChooserHero, TheStoredMapOpensWithoutAScan) {
  HeroRig rig;
  const std::string vol = rig.flow.scratch / "vol";
  const std::string home = vol + "/home/ada";
  {
    ScanTreeBuilder builder(home);
    builder.file(home + "/docs", "d", 300'000);
    builder.file(home + "/docs/deep", "e", 20'000);
    testing::writeSnapshot(rig.flow.model->environment().snapshotPath, builder.finish(), home,
                           QDateTime::currentSecsSinceEpoch() - 60);
  }
  // Records the phases as the model announces them, because a scan that began and ended before the
  // final check would not show in the last phase alone.
  std::vector<VizPhase::Kind> phases;
  QObject::connect(rig.flow.model.get(), &VizFlowModel::phaseChanged,
                   [&] { phases.push_back(rig.flow.model->phase().kind()); });
  VizChooserHero hero(*rig.flow.model, volumeAt(vol, "Vol"), [] {}, nullptr, nullptr, rig.options());
  rig.reads.runAll();
  // The stored map covers only a folder below the volume, so it is named. The rig's home is
  // another folder, which is why the name is the last path component and not "Home".
  EXPECT_EQ(hero.partialName(), std::optional<std::string>("ada"));
  ASSERT_NE(hero.openLastMapButton(), nullptr);
  hero.openLastMapButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return rig.flow.model->phase().kind() == VizPhase::Kind::viz; }));
  const VizNodePtr root = rig.flow.model->phase().root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->path, home);
  // The file in docs and the one in the folder below it, 300,000 + 20,000.
  EXPECT_EQ(root->bytes, 320'000);
  EXPECT_EQ(rig.flow.model->cachedRoot(home), root) << "kept as the folder's finished tree";
  ASSERT_NE(rig.flow.model->pathIndex(home), nullptr);
  EXPECT_NE(rig.flow.model->pathIndex(home)->resolve(home + "/docs/deep"), nullptr);
  for (VizPhase::Kind phase : phases) EXPECT_NE(phase, VizPhase::Kind::scanning);
  EXPECT_EQ(rig.flow.model->snapshotGeneration(), 0) << "no scan was begun";
}

TEST(VizChooserHero, CaptionJoinsWhatIsKnownOfTheShownMap) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  ScanStats stats;
  stats.dirs = 10;
  stats.files = 1204;
  stats.bytes = 3'100'000'000;
  // The file count goes through QLocale, so the expected text has the same digit grouping as the
  // caption whatever the locale. Units are decimal: 3,100,000,000 bytes read as 3.1 GB.
  const QString counts = QStringLiteral("3.1 GB in ") + QLocale().toString(1204) + QStringLiteral(" files");
  struct Case {
    std::optional<QDateTime> at;
    std::optional<ScanStats> stats;
    std::optional<std::string> partial;
    std::optional<QString> expected;
  };
  // A folder name alone makes no caption; it only goes in front of a date or counts. With all
  // three known the order is name, date, counts.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "Pictures", std::nullopt},
      {now.addSecs(-7200), std::nullopt, std::nullopt, QStringLiteral("last mapped 2 hr. ago")},
      {std::nullopt, stats, std::nullopt, counts},
      {now.addDays(-3), stats, "Home", QStringLiteral("Home \u2014 last mapped 3 days ago \u00B7 ") + counts},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VizChooserHero::caption(c.at, c.stats, c.partial, now), c.expected)
        << (c.expected ? c.expected->toStdString() : "none");
  }
  // The home folder itself is called "Home"; a folder below it goes by its last path component.
  EXPECT_EQ(VizChooserHero::mapName("/home/ada", "/home/ada"), "Home");
  EXPECT_EQ(VizChooserHero::mapName("/home/ada/Pictures", "/home/ada"), "Pictures");
}

// While the caption shows, its date phrase follows the clock: a map made
// a moment ago is "2 sec. ago" at first and "1 min. ago" a minute on,
// without anything else happening.
TEST(VizChooserHero, TheCaptionsDateStaysCurrentWhileShown) {
  HeroRig rig;
  const std::string vol = rig.flow.scratch / "vol";
  // By the real clock the map is 100 seconds old, but the hero's clock starts 2 seconds after it,
  // so "2 sec. ago" can come only from the injected clock.
  const qint64 mapped = QDateTime::currentSecsSinceEpoch() - 100;
  {
    ScanTreeBuilder builder(vol);
    builder.file(vol + "/docs", "d", 500'000);
    testing::writeSnapshot(rig.flow.model->environment().snapshotPath, builder.finish(), vol, mapped);
  }
  // Shared with the lambda, which reads it afresh at each call, so assigning to *now moves the
  // hero's clock.
  auto now = std::make_shared<QDateTime>(QDateTime::fromSecsSinceEpoch(mapped + 2));
  VizChooserHero::Options options = rig.options();
  options.now = [now] { return *now; };
  VizChooserHero hero(*rig.flow.model, volumeAt(vol, "Vol"), [] {}, nullptr, nullptr, options);
  hero.resize(900, 500);
  hero.show();
  rig.reads.runAll();
  ASSERT_EQ(hero.captionText(), QStringLiteral("last mapped 2 sec. ago"));

  *now = now->addSecs(61);
  // The map is now 2 + 61 = 63 seconds old. Nothing is called on the hero, so it has to refresh by
  // itself; only its reading of the time is faked, and the wait runs in real time.
  EXPECT_TRUE(testing::pumpUntil([&] { return hero.captionText() == QStringLiteral("last mapped 1 min. ago"); }))
      << hero.captionText().toStdString();
  hero.hide();
  *now = now->addSecs(120);
  testing::pumpFor(1200);
  EXPECT_EQ(hero.captionText(), QStringLiteral("last mapped 1 min. ago")) << "no clock runs while hidden";
  // The clock stands at 2 + 61 + 120 = 183 seconds after the map. The new text is checked straight
  // after show(), with no events pumped in between.
  hero.show();
  EXPECT_EQ(hero.captionText(), QStringLiteral("last mapped 3 min. ago")) << "shown again, current at once";

  using std::chrono::milliseconds;
  // A phrase holds until its number changes: 2.3 seconds reads as 2 until 3, which is 0.7 away; 61
  // seconds reads as 1 min. until 120, which is 59 away; exactly one hour holds for another whole
  // hour.
  EXPECT_EQ(VizChooserHero::captionStaysFor(milliseconds(2'300)), milliseconds(700));
  EXPECT_EQ(VizChooserHero::captionStaysFor(milliseconds(61'000)), milliseconds(59'000));
  EXPECT_EQ(VizChooserHero::captionStaysFor(milliseconds(3'600'000)), milliseconds(3'600'000));
}

// Where the column is narrower than the caption, the caption goes on to a
// second line at a word: every word stays inside the column.
TEST(VizChooserHero, ALongCaptionWrapsInsideTheColumn) {
  HeroRig rig;
  const std::string vol = rig.flow.scratch / "vol";
  const std::string folder = vol + "/unread-test-of-a-rather-long-folder-name";
  complete(*rig.flow.model, folder, twoFolderTree(folder, 60'000'000, 34'400'000));
  // Saved under the folder's path and not the volume's, because the folder's map is the one shown.
  // The 94,400,000 bytes equal the tree's 60,000,000 + 34,400,000. The caption can end in a file
  // count only if these are found.
  ASSERT_TRUE((ScanStats{3, 50'000, 94'400'000, 1.5, 0.5}.save(*rig.flow.model->environment().preferences, folder)));
  VizChooserHero hero(*rig.flow.model, volumeAt(vol, "Vol", 270'650'000'000, 71'990'000'000), [] {}, nullptr, nullptr,
                      rig.options());
  hero.resize(760, 460);
  // Line breaks depend on the real layout, so the hero must be exposed, the reads run and the
  // pending events processed before a size is measured.
  ASSERT_TRUE(testing::showExposed(hero));
  rig.reads.runAll();
  QCoreApplication::processEvents();
  const QString text = hero.captionText();
  ASSERT_TRUE(text.endsWith(QStringLiteral(" files"))) << text.toStdString();
  QLabel* caption = nullptr;
  // The caption's label is found by its exact text among the hero's labels.
  for (QLabel* label : hero.findChildren<QLabel*>()) {
    if (label->text() == text) caption = label;
  }
  ASSERT_NE(caption, nullptr);
  const QRect onHero(caption->mapTo(&hero, QPoint(0, 0)), caption->size());
  EXPECT_LE(onHero.right(), hero.width()) << "the label runs past the card";
  // Without this the test would prove nothing, since a caption that fits on one line never has to
  // wrap.
  EXPECT_LT(caption->width(), caption->fontMetrics().horizontalAdvance(text)) << "the column is narrower than the text";
  // The text as the label lays it out fits the label, every line of it.
  const QRect room = caption->contentsRect();
  // Measured with the label's own alignment and wrap setting: with wrapping off, the text would
  // come out as one long line and fail the width check below.
  const QRect needed = caption->fontMetrics().boundingRect(
      room, static_cast<int>(caption->alignment()) | (caption->wordWrap() ? Qt::TextWordWrap : 0), text);
  EXPECT_LE(needed.width(), room.width()) << "the caption is cut at the column's edge";
  EXPECT_LE(needed.height(), room.height()) << "lines cut off below";
  testing::keepTestFrame(hero.grab(), "hero-long-caption.png");
}

// The disk's hub and the detail line speak of the same free space in the
// same way: "71 GB FREE" beside "71.9/270.6 GB available".
TEST(VizChooserHero, TheDisksFreeSpaceReadsAsTheDetailLineDoes) {
  HeroRig rig;
  // Figures are cut and not rounded: 71,990,000,000 gives 71 in the hub and 71.9 in the line, and
  // 270,650,000,000 gives 270.6. Below one gigabyte the hub counts megabytes, so 999,999,999 is
  // 999 there, while the line keeps the total's unit and says 0.9.
  const struct {
    int64_t available, total;
    const char* hub;
    const char* detail;
  } cases[] = {{71'990'000'000, 270'650'000'000, "71", "disk \u00B7 71.9/270.6 GB available"},
               {72'000'000'000, 270'650'000'000, "72", "disk \u00B7 72.0/270.6 GB available"},
               {999'999'999, 5'000'000'000, "999", "disk \u00B7 0.9/5.0 GB available"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    VizChooserHero hero(*rig.flow.model, volumeAt("/media/x", "X", c.total, c.available), [] {}, nullptr, nullptr,
                        rig.options());
    EXPECT_EQ(hero.detailText(), QString::fromUtf8(c.detail));
    EXPECT_EQ(VizHeroDisk::hubNumber(c.available), QString::fromUtf8(c.hub));
  }
}

TEST(VizChooserHero, AScanSwapsTheColumnAndZeroesTheSharedFraction) {
  HeroRig rig;
  int scans = 0;
  VizChooserHero hero(*rig.flow.model, volumeAt("/media/x", "X", 900, 100), [&] { ++scans; }, nullptr, nullptr,
                      rig.options());
  EXPECT_EQ(hero.detailText(), "disk \u00B7 100/900 B available");
  // The used share of the volume, (900 - 100) / 900, not the free one.
  EXPECT_DOUBLE_EQ(hero.fraction(), 800.0 / 900.0);
  ASSERT_NE(hero.scanButton(), nullptr);
  EXPECT_EQ(hero.scanButton()->title(), "Scan X");
  EXPECT_TRUE(hero.scanButton()->isDefault());
  hero.scanButton()->click();
  EXPECT_EQ(scans, 1);
  EXPECT_GE(hero.disk().diskSize(), VizChooserHero::kMinimumDisk);

  // Stands for a value left by an earlier scan, so that the zero below shows a reset and not just
  // the starting value.
  hero.scanFraction()->value = 0.7;
  rig.flow.scan("/media/x");
  ASSERT_NE(hero.readout(), nullptr);
  EXPECT_EQ(hero.scanFraction()->value, 0) << "a new scan starts from an empty gauge";
  EXPECT_TRUE(hero.disk().isScanning());
  EXPECT_FALSE(hero.landed());
  // Cancelling has to undo both halves of the switch: the readout goes and the disk leaves its
  // scanning state.
  rig.flow.model->cancelScan();
  EXPECT_EQ(hero.readout(), nullptr);
  EXPECT_FALSE(hero.disk().isScanning());
}

}  // namespace
}  // namespace tw
