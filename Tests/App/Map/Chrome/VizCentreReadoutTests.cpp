#include <gtest/gtest.h>

#include <cstdlib>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QVariantAnimation>

#include <cmath>
#include <memory>
#include <string>

#include "App/Map/Chrome/VizBreadcrumbButtons.hpp"
#include "App/Map/Chrome/VizCentreReadout.hpp"
#include "App/Map/Chrome/VizTreemapTitle.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/StageRig.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Tree/VizModel.hpp"
#include "App/Tree/VizTestSupport.hpp"
#include "App/Widgets/VizWidgetStyle.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"
#include "Platform/VolumeStatistics.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

// Saves `image` as `name` in $TW_SWITCHER_PNG_DIR, when set, to be looked at.
void saveForLooking(const QImage& image, const QString& name) {
  if (const char* dir = std::getenv("TW_SWITCHER_PNG_DIR")) image.save(QString(dir) + "/" + name);
}

// True once the unit's cross-fades (and any other animation of `widget`)
// have run their course.
bool fadesSettle(QWidget& widget) {
  return testing::pumpUntil([&] {
    for (const QVariantAnimation* fade : widget.findChildren<QVariantAnimation*>()) {
      if (fade->state() != QAbstractAnimation::Stopped) return false;
    }
    return true;
  });
}

using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

// vol (1000) -> a (600) -> loose files (600, shown in a's place) -> 2 files;
// vol -> "b_folder_with_a_long_name" (400) -> b1 (100).
struct Tree {
  std::string base = "/nonexistent/vol";
  VizNodePtr loose = vizLooseFiles(base + "/a", 600, 2,
                                   {vizFile(base + "/a/x.bin", 400, 3), vizFile(base + "/a/y.bin", 200, 3)});
  VizNodePtr a = vizFolder(base + "/a", 600, 1, {loose});
  VizNodePtr b1 = vizFolder(base + "/b_folder_with_a_long_name/b1", 100, 2);
  VizNodePtr b = vizFolder(base + "/b_folder_with_a_long_name", 400, 1, {b1});
  VizNodePtr root = VizNode::make({.name = "vol", .path = base, .bytes = 1000, .children = {a, b}});
};

struct OverlayRig {
  Tree tree;
  std::shared_ptr<VizStageBridge> bridge = std::make_shared<VizStageBridge>();
  VizSceneID scene = VizSceneID::treemap;
  bool chromeHidden = false;
  // Before the host widget: a widget needs the application first.
  bool appReady = (testing::ensureQtApp(), true);
  QWidget host;
  VizCentreOverlay* overlay = nullptr;

  OverlayRig() {
    testing::ensureQtApp();
    host.resize(900, 600);
    testing::blackBackground(host);
    overlay = new VizCentreOverlay({bridge, tree.root, [this] { return scene; }, [] { return 200.0; },
                                    [this] { return chromeHidden; }},
                                   &host);
    overlay->setGeometry(1, 1, 898, 598);
  }
  VizBackPill* pill() const { return overlay->backPill().pill(); }
};

TEST(VizCenterReadout, SplitsSizesAndMeasuresTheHub) {
  struct Split {
    int64_t bytes;
    const char* value;
    const char* unit;
  };
  for (const Split& c : {Split{999, "999", "B"}, Split{1500, "1.5", "KB"}, Split{0, "0", "B"}}) {
    const auto [value, unit] = VizCenterReadout::splitSize(c.bytes);
    EXPECT_EQ(value, c.value) << c.bytes;
    EXPECT_EQ(unit, c.unit) << c.bytes;
  }

  struct HubCase {
    double width, height;
    double radius, hub, m, a, b;
    bool name;
    double nameWidth;
  };
  for (const HubCase& c : {HubCase{200, 200, 96, 28.8, 11.808, 8.5, 13, false, -1},
                           HubCase{1000, 800, 396, 118.8, 41.58, 8.5, 14.9688, true, 66.5}}) {
    SCOPED_TRACE(c.width);
    const VizCenterReadout::Hub h = VizCenterReadout::hub(QRectF(1, 1, c.width, c.height));
    EXPECT_NEAR(h.radius, c.radius, 1e-9);
    EXPECT_NEAR(h.hub, c.hub, 1e-9);
    EXPECT_NEAR(h.m, c.m, 1e-9);
    EXPECT_NEAR(h.nameSize, c.a, 1e-9);
    EXPECT_NEAR(h.valueSize, c.b, 1e-4);
    EXPECT_EQ(h.showName, c.name);
    if (c.name) {
      EXPECT_NEAR(h.nameWidth, c.nameWidth, 0.1);
    }
  }
  // The radial plot and the sandburst centre in a 1000 x 700 stage with a 300 pt ledger.
  EXPECT_EQ(VizCenterReadout::radialArea({1000, 700}, 300), QRectF(1, 1, 691, 698));
  EXPECT_EQ(VizCenterReadout::radialArea({305, 1}, 300), QRectF(1, 1, 1, 1));
  EXPECT_EQ(VizCenterReadout::sandburstCentre({1000, 700}), QPointF(350, 350));
}

TEST(VizCenterReadout, NamesAndContextLinesFollowTheDrillRoot) {
  testing::ensureQtApp();
  Tree t;
  VizStageBridge bridge;
  VizCenterReadout readout(bridge, t.root, VizSceneID::sandburst, [] { return 0.0; });

  // No drill root: "0" "B", nothing else.
  EXPECT_EQ(readout.valueText(), "0");
  EXPECT_EQ(readout.unitText(), "B");
  EXPECT_EQ(readout.nameText(), "");
  EXPECT_EQ(readout.sublineText(), "");

  const std::string collapsed = VizModel::contextDisplayName(*t.loose, true);
  EXPECT_EQ(collapsed.rfind("a \xE2\x80\x94 ", 0), 0u) << collapsed;
  struct Case {
    VizNodePtr node;
    std::string full;
    std::string subline;
  };
  const Case cases[] = {
      {t.root, "vol", "scan total"},          // a folder scan: no volume figures
      {t.b, t.b->name, "40.0% of parent"},    // share of the root
      {t.b1, "b1", "25.0% of parent"},
      {t.loose, collapsed, "60.0% of parent"},  // against a's parent, not a
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    bridge.setDrillRoot(c.node);
    EXPECT_EQ(VizCenterReadout::fullDisplayName(c.node.get()), c.full);
    EXPECT_EQ(readout.toolTip().toStdString(), c.full);
    EXPECT_EQ(readout.nameText().toStdString(), vizCondensedName(c.full));
    EXPECT_EQ(readout.sublineText().toStdString(), c.subline);
    EXPECT_EQ((readout.valueText() + " " + readout.unitText()).toStdString(), RankedRows::formatBytes(c.node->bytes));
  }

  // At the root of a volume: free space, and "after cleanup" once bytes left.
  bridge.rootVolumeStats = platform::FileSystemStatistics{994'000'000'000, 412'000'000'000, 412'000'000'000, "/"};
  bridge.initialRootBytes = 582'000'000'000;
  t.root->bytes = 582'000'000'000;
  bridge.setDrillRoot(t.root);
  EXPECT_EQ(readout.sublineText(), "412/994 GB free");
  t.root->bytes = 564'000'000'000;
  EXPECT_EQ(readout.sublineText(), "430/994 GB free after cleanup");
}

// At a volume's root the context line counts the space this user may fill,
// as the start screen does, not every free block: the blocks kept for the
// administrator are not the user's, and the map lacks what the user may not
// read, so the volume's size less the map's bytes overstates it. What was
// cleaned since the map opened is added.
TEST(VizCenterReadout, VolumeRootCountsTheSpaceThisUserMayFill) {
  testing::ensureQtApp();
  struct Case {
    const char* what;
    const char* frame;
    int64_t freeBlocks;
    int64_t available;
    int64_t initialBytes;
    int64_t bytes;
    const char* subline;
  };
  constexpr int64_t kTotal = 270'500'000'000;
  const Case cases[] = {
      {"a user's map of the startup disk", "readout-free-user.png", 231'000'000'000, 63'400'000'000,
       30'000'000'000, 30'000'000'000, "63/270 GB free"},
      {"18 GB cleaned since", "readout-free-cleaned.png", 231'000'000'000, 63'400'000'000, 30'000'000'000,
       12'000'000'000, "81/270 GB free after cleanup"},
      {"no room left for users", "readout-free-none.png", 13'500'000'000, 0, 250'000'000'000, 250'000'000'000,
       "0/270 GB free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    VizStageBridge bridge;
    bridge.rootVolumeStats = platform::FileSystemStatistics{kTotal, c.freeBlocks, c.available, "/"};
    bridge.initialRootBytes = c.initialBytes;
    t.root->bytes = c.bytes;
    QWidget host;
    testing::blackBackground(host);
    host.resize(600, 400);
    auto* readout = new VizCenterReadout(bridge, t.root, VizSceneID::sandburst, [] { return 0.0; }, &host);
    readout->setGeometry(host.rect());
    ASSERT_TRUE(testing::showExposed(host));
    bridge.setDrillRoot(t.root);
    ASSERT_TRUE(fadesSettle(*readout));
    testing::keepTestFrame(testing::grabImage(host), c.frame);
    EXPECT_EQ(readout->sublineText().toStdString(), c.subline);
  }
}

// Sizes keep their width as they change, whatever the font: its digits
// stand in cells of one width, so the size row of "111.1 KB" ends where the
// row of "888.8 KB" does, in a font whose own digits differ in width.
TEST(VizCenterReadout, DigitsKeepTheirWidthAsTheSizeChanges) {
  testing::ensureQtApp();
  // GNOME's interface font, whose digits are proportional.
  const QString family = QStringLiteral("Cantarell");
  const QFontMetricsF proportional(QFont(family, 30, QFont::Bold));
  ASSERT_GT(std::abs(proportional.horizontalAdvance(QLatin1Char('1')) - proportional.horizontalAdvance(QLatin1Char('8'))),
            2)
      << "Cantarell (fonts-cantarell) is installed";
  const std::string base = "/nonexistent/digits";
  VizNodePtr narrow = vizFolder(base + "/one/data", 111'100, 2);
  VizNodePtr wide = vizFolder(base + "/two/data", 888'800, 2);
  VizNodePtr root = VizNode::make(
      {.name = "digits", .path = base, .bytes = 999'900,
       .children = {vizFolder(base + "/one", 111'100, 1, {narrow}), vizFolder(base + "/two", 888'800, 1, {wide})}});
  VizStageBridge bridge;
  QWidget host;
  testing::blackBackground(host);
  host.resize(700, 500);
  auto* readout = new VizCenterReadout(bridge, root, VizSceneID::sandburst, [] { return 0.0; }, &host);
  readout->setFont(QFont(family));
  readout->setGeometry(host.rect());
  ASSERT_TRUE(testing::showExposed(host));
  // The right end of the size row: the rightmost ink on the rows where the
  // value's white is drawn.
  const auto rowEnd = [&](const VizNodePtr& node, const char* name) {
    bridge.setDrillRoot(node);
    EXPECT_TRUE(fadesSettle(*readout));
    const QImage image = testing::grabImage(host);
    testing::keepTestFrame(image, name);
    int end = -1;
    for (int y = 0; y < image.height(); ++y) {
      bool white = false;
      for (int x = 0; x < image.width() && !white; ++x) {
        const QRgb p = image.pixel(x, y);
        white = qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
      }
      if (!white) continue;
      for (int x = image.width() - 1; x > end; --x) {
        const QRgb p = image.pixel(x, y);
        if (qRed(p) + qGreen(p) + qBlue(p) > 60) {
          end = x;
          break;
        }
      }
    }
    return end;
  };
  ASSERT_EQ(RankedRows::formatBytes(narrow->bytes), "111.1 KB");
  ASSERT_EQ(RankedRows::formatBytes(wide->bytes), "888.8 KB");
  const int narrowEnd = rowEnd(narrow, "readout-digits-111.png");
  const int wideEnd = rowEnd(wide, "readout-digits-888.png");
  ASSERT_GT(narrowEnd, 0);
  EXPECT_NEAR(narrowEnd, wideEnd, 1) << family.toStdString();
}

TEST(VizTreemapTitle, TitleAndBackPillFollowTheDrillRoot) {
  OverlayRig rig;
  Tree& t = rig.tree;
  VizTreemapTitle* title = rig.overlay->title();
  EXPECT_TRUE(title->capsuleRect().isEmpty());  // no drill root yet
  EXPECT_EQ(rig.pill(), nullptr);

  // At the scan root: the title, no pill.
  rig.bridge->setDrillRoot(t.root);
  EXPECT_EQ(title->nameText(), "vol");
  EXPECT_EQ(title->sizeText().toStdString(), RankedRows::formatBytes(1000));
  EXPECT_EQ(rig.pill(), nullptr);
  const QRect capsule = title->capsuleRect();
  // Centred on the area (1, 1, 898 - 200 - 9, 596) at its top + 16.
  EXPECT_NEAR(capsule.center().x(), 1 + 689 / 2.0, 1);
  EXPECT_NEAR(capsule.center().y(), 17, 1);

  // One level down: the pill names the scan root, 11 pt into the area.
  rig.bridge->setDrillRoot(t.b);
  ASSERT_NE(rig.pill(), nullptr);
  EXPECT_EQ(rig.pill()->toolTip(), "Back to vol (Esc)");
  EXPECT_EQ(rig.pill()->pos(), QPoint(1 + 11, 1 + 11));

  // A collapsed loose collection: named after its folder; back climbs past it.
  rig.bridge->setDrillRoot(t.loose);
  EXPECT_EQ(title->toolTip().toStdString(), VizModel::contextDisplayName(*t.loose, true));
  EXPECT_EQ(rig.pill()->toolTip(), "Back to vol (Esc)");

  // Hidden chrome and the other scenes have no pill; the readout shows instead.
  rig.chromeHidden = true;
  rig.overlay->syncScene();
  EXPECT_EQ(rig.pill(), nullptr);
  rig.chromeHidden = false;
  rig.scene = VizSceneID::radial;
  rig.overlay->syncScene();
  EXPECT_EQ(rig.pill(), nullptr);
  EXPECT_TRUE(rig.overlay->readout()->isVisibleTo(rig.overlay));
  EXPECT_FALSE(title->isVisibleTo(rig.overlay));
  EXPECT_EQ(rig.overlay->readout()->scene(), VizSceneID::radial);
}

// Where the title's pixels lie in a grab on black: the capsule's outline
// (its faint stroke) and the name's bright ink, which the dimmer size text
// never reaches.
struct PaintedTitle {
  int capsuleLeft = -1, capsuleRight = -1;
  int nameLeft = -1, nameRight = -1;
};

PaintedTitle paintedTitle(const QImage& image, const QRect& capsule) {
  PaintedTitle out;
  const int middle = capsule.center().y();
  for (int x = 0; x < image.width(); ++x) {
    if (qGray(image.pixel(x, middle)) > 8) {
      if (out.capsuleLeft < 0) out.capsuleLeft = x;
      out.capsuleRight = x;
    }
    for (int y = capsule.top(); y <= capsule.bottom(); ++y) {
      if (qRed(image.pixel(x, y)) > 165) {
        if (out.nameLeft < 0) out.nameLeft = x;
        out.nameRight = x;
        break;
      }
    }
  }
  return out;
}

// The name stays whole while the capsule is within its limit (the area's
// width less 24) and is cut in its middle only past it, keeping as much as
// fits. Each width is tried at two neighbouring pixels, so that the
// capsule's left edge falls on a whole pixel in one of them: there a name a
// fraction wider than its whole-pixel advance was cut to "t…w".
TEST(VizTreemapTitle, CutsTheNameOnlyPastTheCapsulesLimit) {
  testing::ensureQtApp();
  const std::string veryLong =
      "A very long folder name that keeps going well past any sensible width for a title capsule on the map, so "
      "that it must be cut somewhere in its middle to fit, and then it goes on a little further still";
  struct Case {
    std::string name;
    bool wholeWhenWide;
    bool wholeWhenNarrow;
  };
  const Case cases[] = {
      {"twnew", true, true},
      {"Music", true, true},
      {"Photographs from the long summer holiday", true, false},
      {veryLong, false, false},
  };
  constexpr double kLedger = 200;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    VizNodePtr node = testing::vizFolder("/nonexistent/" + c.name, 12'345'678'901, 1);
    VizStageBridge bridge;
    bridge.setDrillRoot(node);
    for (const int width : {1600, 1601, 520, 521}) {
      SCOPED_TRACE(c.name + " at " + std::to_string(width));
      const bool whole = width > 1000 ? c.wholeWhenWide : c.wholeWhenNarrow;
      QWidget host;
      testing::blackBackground(host);
      host.resize(width, 300);
      auto* title = new VizTreemapTitle(bridge, [] { return kLedger; }, &host);
      title->setGeometry(host.rect());
      const QImage image = testing::grabImage(host);
      const QRect capsule = title->capsuleRect();
      const PaintedTitle painted = paintedTitle(image, capsule);
      saveForLooking(image, QString("title-cut-%1-%2.png").arg(i).arg(width));

      const double limit = vizTreemapArea(QSizeF(width, 300), kLedger).width() - 24;
      EXPECT_LE(painted.capsuleRight - painted.capsuleLeft + 1, limit + 1) << "the capsule keeps to its limit";
      const QFontMetricsF nameMetrics(vizPixelFont(title->font(), 12.5, QFont::DemiBold));
      const QString full = QString::fromStdString(c.name);
      const double fullInk = nameMetrics.tightBoundingRect(full).width();
      const int nameInk = painted.nameRight - painted.nameLeft + 1;
      if (whole) {
        EXPECT_EQ(title->shownName().toStdString(), c.name);
        EXPECT_NEAR(nameInk, fullInk, 3) << "the whole name is painted";
      } else {
        const QString shown = title->shownName();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(shown.front(), full.front());
        EXPECT_EQ(shown.back(), full.back());
        EXPECT_LT(nameInk, fullInk);
        // As much as fits: the cut name and the size fill the capsule's
        // inside, give or take the letter that did not fit.
        const double letter = nameMetrics.horizontalAdvance(QChar('W'));
        EXPECT_GE(capsule.width(), limit - 1) << "cut only at the limit";
        EXPECT_NEAR(painted.nameLeft, capsule.left() + 10, letter / 2 + 2);
      }
    }
  }
}

TEST(VizTreemapTitle, AreaAndPillOffsetHoldOnNarrowStages) {
  EXPECT_EQ(vizTreemapArea({300, 100}, 250), QRectF(1, 1, 160, 160));
  EXPECT_EQ(vizTreemapArea({1000, 700}, 300), QRectF(1, 1, 691, 698));
  for (QSizeF size : {QSizeF(300, 100), QSizeF(1000, 700), QSizeF(4000, 3000)}) {
    EXPECT_EQ(VizTreemapBackPill::offset(vizTreemapArea(size, 250)), QPointF(11, 11));
  }
}

TEST(VizTreemapTitle, BackPillDrillsOutThroughTheStage) {
  testing::StageRig stage;
  testing::ensureQtApp();
  QWidget host;
  host.resize(800, 600);
  VizTreemapBackPill back(stage.bridge, stage.root, [] { return 0.0; }, [&host] { return host.rect(); });
  stage.measure(800, 600);
  stage.frame();
  VizNodePtr a = stage.root->children().front();
  stage.bridge->drillTo(a);
  back.sync(&host, true);
  ASSERT_NE(back.pill(), nullptr);
  back.pill()->click();
  EXPECT_EQ(stage.bridge->drillRoot(), stage.root);
  back.sync(&host, true);
  EXPECT_EQ(back.pill(), nullptr);
}

TEST(VizCentreOverlay, RendersTitleAndReadouts) {
  OverlayRig rig;
  rig.host.show();
  rig.bridge->setDrillRoot(rig.tree.b);
  saveForLooking(rig.host.grab().toImage(), "title-treemap.png");
  rig.scene = VizSceneID::sandburst;
  rig.overlay->syncScene();
  testing::pumpFor(300);
  saveForLooking(rig.host.grab().toImage(), "readout-sandburst.png");
  rig.scene = VizSceneID::radial;
  rig.overlay->syncScene();
  rig.bridge->setDrillRoot(rig.tree.loose);
  testing::pumpFor(300);
  const QImage radial = rig.host.grab().toImage();
  saveForLooking(radial, "readout-radial.png");
  EXPECT_FALSE(radial.isNull());
}

}  // namespace
}  // namespace tw
