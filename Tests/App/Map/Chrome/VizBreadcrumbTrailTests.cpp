#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Chrome/VizHudChip.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

using testing::vizFile;
using testing::vizFolder;

// "root" -> d1 -> d2 -> ... -> d<depth>, each folder holding the next; the
// deepest holds one file. Returns the chain of folders, root first.
VizNodes deepChain(int depth) {
  const std::string base = "/nonexistent/trail";
  VizNodePtr below = vizFile(base + "/leaf.bin", 10, depth + 1);
  VizNodes chain;
  for (int level = depth; level >= 0; --level) {
    std::string path = base;
    for (int i = 1; i <= level; ++i) path += "/d" + std::to_string(i);
    VizNodePtr folder = VizNode::make({.name = level == 0 ? "root" : "d" + std::to_string(level),
                                       .path = path,
                                       .bytes = 10,
                                       .depth = level,
                                       .children = {below}});
    chain.insert(chain.begin(), folder);
    below = folder;
  }
  return chain;
}

QStringList names(std::initializer_list<const char*> texts) {
  QStringList out;
  for (const char* text : texts) out << QString::fromUtf8(text);
  return out;
}

// What the capsule shows for drill paths of each length: every name up to
// five, then the root, the cut, the two levels above and the current one.
TEST(VizBreadcrumbTrail, ShowsTheDrillPathCutToFiveNames) {
  testing::ensureQtApp();
  struct Case {
    int chainLength;
    QStringList shown;
    bool pill;
  };
  const std::vector<Case> cases = {
      {1, names({"root"}), false},
      {2, names({"root", "d1"}), true},
      {5, names({"root", "d1", "d2", "d3", "d4"}), true},
      {6, names({"root", "\u2026", "d3", "d4", "d5"}), true},
      {20, names({"root", "\u2026", "d17", "d18", "d19"}), true},
  };
  const VizNodes chain = deepChain(19);
  VizStageBridge bridge;
  VizBreadcrumbTrail trail(bridge, chain.front(), /*backPill=*/true);
  for (const Case& c : cases) {
    bridge.setDrillRoot(chain[static_cast<size_t>(c.chainLength - 1)]);
    EXPECT_EQ(VizBreadcrumbTrail::drillChain(bridge.drillRoot(), chain.front()).size(),
              static_cast<size_t>(c.chainLength));
    EXPECT_EQ(trail.shownTexts(), c.shown) << "chain of " << c.chainLength;
    EXPECT_EQ(trail.backPill() != nullptr, c.pill) << "chain of " << c.chainLength;
    ASSERT_FALSE(trail.shownSegments().empty());
    EXPECT_EQ(trail.shownSegments().back().kind, VizBreadcrumbTrail::Segment::Kind::current);
  }
  // No drill root is the root itself; a trail told to leave the pill out
  // shows none at any depth.
  bridge.setDrillRoot(nullptr);
  EXPECT_EQ(trail.shownTexts(), names({"root"}));
  bridge.setDrillRoot(chain[3]);
  trail.setBackPill(false);
  EXPECT_EQ(trail.backPill(), nullptr);
}

// A change of the chain's length moves the trail over 0.22 s: the capsule
// eases from its old width to its new one and the back pill's slot opens
// (or closes) with it; with reduce motion all of it happens at once, and
// nothing asks for frames once it rests.
TEST(VizBreadcrumbTrail, ALengthChangeMovesTheCapsuleAndThePillTogether) {
  testing::ensureQtApp();
  const VizNodes chain = deepChain(3);
  testing::withAndWithoutMotion([&](bool reduced, const std::string& look) {
    VizStageBridge bridge;
    testing::ManualClock clock;
    QWidget column;
    testing::blackBackground(column);
    column.resize(460, 50);
    auto* trail = new VizBreadcrumbTrail(bridge, chain.front(), true, nullptr, nullptr, &column, clock.clock());
    trail->setReduceMotion([reduced] { return reduced; });
    trail->setGeometry(8, 8, 444, 34);
    ASSERT_TRUE(testing::showExposed(column));
    const auto step = [&] {
      trail->step();
      QCoreApplication::processEvents();
    };
    const double seconds = VizBreadcrumbTrail::kMoveSeconds;
    struct Sample {
      double capsule;
      int pill;
    };
    std::vector<Sample> samples;
    const auto sample = [&] {
      step();
      samples.push_back({trail->capsuleWidth(), trail->pillRoom()});
    };

    // In: root -> d1 -> d2 at once, from the root.
    clock.set(1);
    const double rootWidth = trail->capsuleWidth();
    bridge.setDrillRoot(chain[2]);
    ASSERT_NE(trail->backPill(), nullptr);
    testing::motionFrames(column, clock, 1, seconds, sample, "trail-in-" + look);
    const int pillOpen = trail->backPill()->sizeHint().width() + 8;
    const double deepWidth = samples.back().capsule;
    EXPECT_GT(deepWidth, rootWidth);
    EXPECT_EQ(samples.back().pill, pillOpen);
    if (reduced) {
      EXPECT_EQ(samples.front().capsule, deepWidth);
      EXPECT_EQ(samples.front().pill, pillOpen);
    } else {
      EXPECT_NEAR(samples[0].capsule, rootWidth, 1);
      EXPECT_EQ(samples[0].pill, 0);
      EXPECT_GT(samples[1].capsule, rootWidth);
      EXPECT_LT(samples[1].capsule, deepWidth);
      EXPECT_GT(samples[1].pill, 0);
      EXPECT_LT(samples[1].pill, pillOpen);
    }
    EXPECT_FALSE(trail->moving());

    // Out: back to the root; the pill is no longer the trail's at once,
    // and its slot closes as the capsule shrinks.
    samples.clear();
    clock.set(5);
    bridge.setDrillRoot(chain[0]);
    EXPECT_EQ(trail->backPill(), nullptr);
    testing::motionFrames(column, clock, 5, seconds, sample, "trail-out-" + look);
    if (!reduced) {
      EXPECT_NEAR(samples[0].capsule, deepWidth, 1);
      EXPECT_EQ(samples[0].pill, pillOpen);
      EXPECT_LT(samples[1].capsule, deepWidth);
      EXPECT_GT(samples[1].pill, 0);
      EXPECT_LT(samples[1].pill, pillOpen);
    }
    EXPECT_NEAR(samples.back().capsule, rootWidth, 1);
    EXPECT_EQ(samples.back().pill, 0);
    EXPECT_FALSE(trail->moving());
    EXPECT_FALSE(trail->findChild<VizFrameTimeline*>(QString(), Qt::FindDirectChildrenOnly)->ticking());
  });
}

// A folder drawn collapsed into its loose files is no level of its own:
// the current item reads as the folder's context name, the last crumb is
// the folder's parent, and crumbs carry "Jump to" tooltips with full names.
TEST(VizBreadcrumbTrail, SkipsTheFolderOfACollapsedLooseCollection) {
  testing::ensureQtApp();
  const std::string base = "/nonexistent/loose";
  VizNodePtr loose = testing::vizLooseFiles(base + "/photos", 30, 2,
                                            {vizFile(base + "/photos/a.jpg", 20, 3), vizFile(base + "/photos/b.jpg", 10, 3)});
  VizNodePtr photos = vizFolder(base + "/photos", 30, 1, {loose});
  VizNodePtr root = VizNode::make({.name = "root", .path = base, .bytes = 30, .children = {photos}});
  ASSERT_EQ(VizModel::collapsedLooseCollection(*photos), loose);

  VizStageBridge bridge;
  VizBreadcrumbTrail trail(bridge, root, true);
  bridge.setDrillRoot(loose);
  EXPECT_EQ(VizBreadcrumbTrail::drillChain(loose, root), (VizNodes{root, loose}));
  const QStringList shown = trail.shownTexts();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown[0], QStringLiteral("root"));
  EXPECT_EQ(shown[1].toStdString(), VizModel::contextDisplayName(*loose, true));
  EXPECT_NE(shown[1].indexOf(QStringLiteral("photos")), -1) << shown[1].toStdString();
  auto* crumb = trail.findChild<VizCrumbButton*>();
  ASSERT_NE(crumb, nullptr);
  EXPECT_EQ(crumb->toolTip(), QStringLiteral("Jump to root"));
  ASSERT_NE(trail.backPill(), nullptr);
  EXPECT_EQ(trail.backPill()->toolTip(), QStringLiteral("Back to root (Esc)"));
}

// The back pill climbs one level through the stage, the same level as
// Escape on the stage; a crumb drills straight to its node.
TEST(VizBreadcrumbTrail, BackPillDrillsOutAndCrumbsDrillTo) {
  testing::ensureQtApp();
  const VizNodes chain = deepChain(4);
  testing::StageRig::Options options;
  options.root = chain.front();
  testing::StageRig rig(options);
  VizBreadcrumbTrail trail(*rig.bridge, chain.front(), true);

  rig.stage->drill(chain[3]);
  ASSERT_EQ(rig.bridge->drillRoot(), chain[3]);
  ASSERT_NE(trail.backPill(), nullptr);
  trail.backPill()->click();
  EXPECT_EQ(rig.bridge->drillRoot(), chain[2]);
  rig.stage->escapePressed();
  EXPECT_EQ(rig.bridge->drillRoot(), chain[1]) << "Escape climbs as the pill does";

  rig.stage->drill(chain[4]);
  auto crumbs = trail.findChildren<VizCrumbButton*>();
  auto root = std::find_if(crumbs.begin(), crumbs.end(), [](VizCrumbButton* c) { return c->name() == "root"; });
  ASSERT_NE(root, crumbs.end());
  (*root)->click();
  EXPECT_EQ(rig.bridge->drillRoot(), chain[0]);
  EXPECT_EQ(trail.backPill(), nullptr) << "no pill at the root";

  // Without a stage the pill does nothing.
  rig.stage->drill(chain[2]);
  VizBackPill* pill = trail.backPill();
  ASSERT_NE(pill, nullptr);
  rig.stage.reset();
  pill->click();
  EXPECT_EQ(rig.bridge->drillRoot(), chain[2]);
}

// The chips run their action on click, and the tinted chip is the
// prominent one: its tint at 85% at rest, where a plain chip, or a
// disabled one, is white 7%.
TEST(VizHudChip, RunsItsActionAndFillsWithItsTint) {
  testing::ensureQtApp();
  int clicks = 0;
  const QColor tint = QColor::fromRgbF(0.2f, 0.6f, 0.3f);
  VizHudChip tinted(QStringLiteral("Clean"), QStringLiteral("checkmark"), tint, [&] { ++clicks; });
  VizHudChip plain(QStringLiteral("Select"), QString(), std::nullopt, [&] { ++clicks; });
  VizBackToFilesChip back([&] { ++clicks; });
  for (VizCapsuleControl* chip : {static_cast<VizCapsuleControl*>(&tinted), static_cast<VizCapsuleControl*>(&plain),
                                  static_cast<VizCapsuleControl*>(&back)}) {
    chip->resize(chip->sizeHint());
    chip->click();
  }
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(back.toolTip(), QString::fromUtf8(VizBackToFilesChip::kTooltip));

  QColor expectedTint = tint;
  expectedTint.setAlphaF(0.85f);
  const QImage tintedImage = testing::grabOnBlack(tinted);
  const QImage plainImage = testing::grabOnBlack(plain);
  testing::keepTestFrame(tintedImage, "hud-chip-tinted.png");
  EXPECT_TRUE(testing::near(testing::capsuleFill(tintedImage), testing::over(Qt::black, expectedTint), 3))
      << testing::describe(testing::capsuleFill(tintedImage));
  EXPECT_TRUE(testing::near(testing::capsuleFill(plainImage), testing::over(Qt::black, testing::white(0.07)), 3))
      << testing::describe(testing::capsuleFill(plainImage));

  // A tinted chip that cannot be clicked loses its tint, and its click.
  tinted.setEnabled(false);
  const QImage disabledImage = testing::grabOnBlack(tinted);
  EXPECT_TRUE(testing::near(testing::capsuleFill(disabledImage), testing::over(Qt::black, testing::white(0.07)), 3))
      << testing::describe(testing::capsuleFill(disabledImage));
  tinted.click();
  EXPECT_EQ(clicks, 3);
}

}  // namespace
}  // namespace tw
