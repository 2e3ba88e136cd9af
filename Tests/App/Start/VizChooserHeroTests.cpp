#include "App/Start/VizChooserHero.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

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

VizNodePtr twoFolderTree(const std::string& path, int64_t a, int64_t b) {
  return vizFolder(path, a + b, 0,
                   {vizFolder(path + "/a", a, 1, {vizFile(path + "/a/f", a)}),
                    vizFolder(path + "/b", b, 1, {vizFile(path + "/b/g", b)})});
}

// Off-main-thread reads held until the test runs them, in any order.
struct HeldReads {
  VizChooserHero::Background background() {
    return [this](std::function<void()> work) { queue.push_back(std::move(work)); };
  }
  void runAt(size_t i) {
    auto work = std::move(queue.at(i));
    queue.erase(queue.begin() + static_cast<long>(i));
    work();
  }
  void runAll() {
    while (!queue.empty()) runAt(0);
  }
  std::deque<std::function<void()>> queue;
};

struct HeroRig {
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
  complete(*rig.flow.model, b, bTree);

  VizChooserHero hero(*rig.flow.model, volumeAt(a, "Alpha"), [] {}, nullptr, nullptr, rig.options());
  ASSERT_EQ(rig.reads.queue.size(), 1u) << "A's snapshot read is under way";
  hero.setVolume(volumeAt(b, "Beta"), [] {});
  const std::vector<VizHeroWedge> bWedges = VizHeroSunburst::wedges(VizHeroNode::from(*bTree));
  ASSERT_EQ(hero.wedges(), bWedges);

  rig.reads.runAt(0);  // A's read, late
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
  EXPECT_TRUE(hero.captionText().startsWith("last mapped 2 hr. ago")) << hero.captionText().toStdString();
  EXPECT_EQ(hero.openLastMapButton(), nullptr) << "a snapshot is no tree in memory";

  // A finished folder on the volume: one slice of the used bytes, named.
  complete(*rig.flow.model, pictures, twoFolderTree(pictures, 100'000, 50'000));
  hero.load();  // as when a scan lands; a folder's tree is not the volume's
  rig.reads.runAll();
  EXPECT_EQ(hero.partialName(), std::optional<std::string>("Pictures"));
  EXPECT_EQ(hero.openLastMapButton(), nullptr);
  VizHeroNode expected;
  expected.bytes = 600'000;
  expected.children = VizHeroNode::withRemainder(600'000, {VizHeroNode::from(*rig.flow.model->cachedRoot(pictures))});
  EXPECT_EQ(hero.wedges(), VizHeroSunburst::wedges(expected));

  // The exact tree wins and is offered as the last map.
  const VizNodePtr exact = twoFolderTree(vol, 200'000, 400'000);
  complete(*rig.flow.model, vol, exact);
  rig.reads.runAll();
  EXPECT_FALSE(hero.partialName().has_value());
  EXPECT_EQ(hero.wedges(), VizHeroSunburst::wedges(VizHeroNode::from(*exact)));
  ASSERT_NE(hero.openLastMapButton(), nullptr);
  hero.openLastMapButton()->click();
  EXPECT_TRUE(testing::pumpUntil([&] { return rig.flow.model->phase().root() == exact; }));
}

TEST(VizChooserHero, CaptionJoinsWhatIsKnownOfTheShownMap) {
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  ScanStats stats;
  stats.dirs = 10;
  stats.files = 1204;
  stats.bytes = 3'100'000'000;
  const QString counts = QStringLiteral("3.1 GB in ") + QLocale().toString(1204) + QStringLiteral(" files");
  struct Case {
    std::optional<QDateTime> at;
    std::optional<ScanStats> stats;
    std::optional<std::string> partial;
    std::optional<QString> expected;
  };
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
  EXPECT_EQ(VizChooserHero::mapName("/home/ada", "/home/ada"), "Home");
  EXPECT_EQ(VizChooserHero::mapName("/home/ada/Pictures", "/home/ada"), "Pictures");
}

TEST(VizChooserHero, AScanSwapsTheColumnAndZeroesTheSharedFraction) {
  HeroRig rig;
  int scans = 0;
  VizChooserHero hero(*rig.flow.model, volumeAt("/media/x", "X", 900, 100), [&] { ++scans; }, nullptr, nullptr,
                      rig.options());
  EXPECT_EQ(hero.detailText(), "disk \u00B7 100/900 B available");
  EXPECT_DOUBLE_EQ(hero.fraction(), 800.0 / 900.0);
  ASSERT_NE(hero.scanButton(), nullptr);
  EXPECT_EQ(hero.scanButton()->title(), "Scan X");
  EXPECT_TRUE(hero.scanButton()->isDefault());
  hero.scanButton()->click();
  EXPECT_EQ(scans, 1);
  EXPECT_GE(hero.disk().diskSize(), VizChooserHero::kMinimumDisk);

  hero.scanFraction()->value = 0.7;
  rig.flow.scan("/media/x");
  ASSERT_NE(hero.readout(), nullptr);
  EXPECT_EQ(hero.scanFraction()->value, 0) << "a new scan starts from an empty gauge";
  EXPECT_TRUE(hero.disk().isScanning());
  EXPECT_FALSE(hero.landed());
  rig.flow.model->cancelScan();
  EXPECT_EQ(hero.readout(), nullptr);
  EXPECT_FALSE(hero.disk().isScanning());
}

}  // namespace
}  // namespace tw
