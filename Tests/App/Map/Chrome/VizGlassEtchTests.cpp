// The etched folder title on the open treemap pane: its sizes, fade and
// placement between the pills, and the overlay following the bridge.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "App/KeptFrames.hpp"
#include "App/Map/Chrome/VizGlassEtch.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/WidgetTestSupport.hpp"

namespace tw {
namespace {

VizGlassEtch makeEtch(QRectF rect, std::string text, std::string sub = {}, float open = 1, int64_t owner = 0) {
  VizGlassEtch etch;
  etch.rect = rect;
  etch.text = std::move(text);
  etch.sub = std::move(sub);
  etch.open = open;
  etch.ownerID = owner;
  return etch;
}

VizLabel pillAt(int64_t id, QPointF pos, std::string text, float alpha = 1, std::string sub = {}) {
  VizLabel label;
  label.id = id;
  label.pos = pos;
  label.text = std::move(text);
  label.sub = std::move(sub);
  label.alpha = alpha;
  return label;
}

TEST(VizGlassEtch, SizesFollowTheCellAndTheTitle) {
  struct Case {
    const char* what;
    VizGlassEtch etch;
    bool drawable;
    double title;
    double sub;
    bool showSub;
    double height;
  };
  const std::vector<Case> cases = {
      {"300 x 200, nine characters, second line", makeEtch({0, 0, 300, 200}, "Documents", "12 GB"), true, 34, 10.88,
       true, 42.5 + 13.6 + 6.8},
      {"no second line when it is empty", makeEtch({0, 0, 300, 200}, "Documents"), true, 34, 10.88, false, 42.5},
      {"no second line in a cell of 132 or less", makeEtch({0, 0, 300, 132}, "Documents", "12 GB"), true,
       0.17 * 132, 10, false, 1.25 * 0.17 * 132},
      {"the smallest cell takes the smallest title", makeEtch({0, 0, 76, 38}, "Documents"), true, 11, 10, false,
       13.75},
      {"one character is sized as three", makeEtch({0, 0, 100, 400}, "A"), true, 38, 12.16, false, 47.5},
      {"an empty title is sized as three", makeEtch({0, 0, 100, 400}, ""), true, 38, 12.16, false, 47.5},
      {"a narrow cell shows nothing", makeEtch({0, 0, 75, 300}, "Documents"), false, 0, 0, false, 0},
      {"a low cell shows nothing", makeEtch({0, 0, 300, 37}, "Documents"), false, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VizGlassEtchMark::drawable(c.etch.rect), c.drawable);
    if (!c.drawable) continue;
    const auto m = VizGlassEtchMark::metrics(c.etch);
    EXPECT_NEAR(m.title, c.title, 1e-9);
    EXPECT_NEAR(m.sub, c.sub, 1e-9);
    EXPECT_EQ(m.showSub, c.showSub);
    EXPECT_NEAR(m.blockWidth, 0.88 * c.etch.rect.width(), 1e-9);
    EXPECT_NEAR(m.blockHeight, c.height, 1e-9);
  }
  for (const auto& [open, opacity] : std::vector<std::pair<float, double>>{
           {0.0f, 0}, {0.18f, 0}, {0.39f, 0.5}, {0.6f, 1}, {1.0f, 1}}) {
    EXPECT_NEAR(VizGlassEtchMark::opacity(open), opacity, 1e-6) << open;
  }
}

TEST(VizGlassEtch, ThePlacementAvoidsOtherPillsNearTheCentre) {
  const QRectF pane(100, 100, 300, 200);  // midY 200
  const VizGlassEtch etch = makeEtch(pane, "Documents", "", 1, 9);
  const auto m = VizGlassEtchMark::metrics(etch);
  const QSizeF block(m.blockWidth, m.blockHeight);
  auto bandFor = [&](const std::vector<VizLabel>& pills) {
    return VizGlassEtchMark::band(pane, block, VizGlassEtchMark::obstacles(etch, pills));
  };

  // Obstacle size: the longer of text and 0.85 x sub in characters.
  const auto rects = VizGlassEtchMark::obstacles(etch, {pillAt(1, {0, 0}, "abcd", 1, "abcdefghij")});
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NEAR(rects[0].width(), 2 * (8.5 * 3.4 + 10), 1e-9);
  EXPECT_NEAR(rects[0].height(), 34, 1e-9);

  EXPECT_DOUBLE_EQ(bandFor({}), 200);
  EXPECT_DOUBLE_EQ(bandFor({pillAt(1, {250, 80}, "outside"), pillAt(2, {250, 320}, "outside")}), 200);
  EXPECT_DOUBLE_EQ(bandFor({pillAt(9, {250, 200}, "Documents")}), 200);   // the folder's own pill
  EXPECT_DOUBLE_EQ(bandFor({pillAt(1, {250, 200}, "faint", 0.25f)}), 200);  // too faint to matter

  // A pill at the centre pushes the etch off it; the scan is symmetric, so
  // the upper of the two best heights wins.
  const double moved = bandFor({pillAt(1, {250, 200}, "centre")});
  EXPECT_LT(moved, 200 - 11);
  const double lo = pane.top() + 3 + block.height() / 2;
  const double step = std::max((pane.height() - 2 * (3 + block.height() / 2)) / 120, 5.0);
  EXPECT_NEAR(std::fmod(moved - lo, step), 0, 1e-6);
  // The block just clears the pill there (or costs less than moving further).
  EXPECT_LE(moved + block.height() / 2, 200 - 11 + step);

  // A block taller than the pane stays centred.
  EXPECT_DOUBLE_EQ(VizGlassEtchMark::band(QRectF(0, 0, 200, 40), QSizeF(100, 40), {QRectF(0, 0, 200, 40)}), 20);
}

TEST(VizGlassEtch, TheMarkFollowsTheHoveredFolderAndFades) {
  testing::ensureQtApp();
  auto bridge = std::make_shared<VizStageBridge>();
  QWidget window;
  window.resize(640, 420);
  testing::blackBackground(window);
  window.setAutoFillBackground(true);
  VizGlassEtchMark* mark = VizGlassEtchMark::overlay(bridge, &window);
  mark->setGeometry(window.rect());
  ASSERT_TRUE(testing::showExposed(window));
  EXPECT_FALSE(mark->shows());
  EXPECT_TRUE(mark->testAttribute(Qt::WA_TransparentForMouseEvents));

  const QRectF cell(40, 40, 360, 300);
  bridge->frame().setGlassEtch(makeEtch(cell, "Documents", "412 files", 1, 5));
  EXPECT_TRUE(mark->shows());
  EXPECT_DOUBLE_EQ(mark->currentY(), cell.center().y());  // a fresh etch starts in place
  testing::pumpFor(30);
  const QImage open = testing::grabImage(window);
  testing::keepTestFrame(open, "etch-open.png");
  const QRect title = QRect(QPoint(60, 150), QPoint(380, 200));
  EXPECT_GT(testing::inkIn(open, title), 0);

  // A pill lands on the centre: the etch glides away from it.
  bridge->frame().setLabels({pillAt(1, cell.center(), "Movies")});
  EXPECT_LT(mark->targetY(), cell.center().y());
  EXPECT_TRUE(testing::pumpUntil([&] { return mark->currentY() == mark->targetY(); }));
  testing::keepTestFrame(testing::grabImage(window), "etch-moved.png");

  // Fading with the pane: nothing drawn at 18% open.
  bridge->frame().setLabels({});
  bridge->frame().setGlassEtch(makeEtch(cell, "Documents", "412 files", 0.18f, 5));
  testing::pumpFor(30);
  EXPECT_EQ(testing::inkIn(testing::grabImage(window), window.rect()), 0);

  // Another folder hovered, then none.
  const QRectF other(420, 40, 200, 160);
  bridge->frame().setGlassEtch(makeEtch(other, "Music", "", 1, 6));
  EXPECT_DOUBLE_EQ(mark->currentY(), other.center().y());
  bridge->frame().setGlassEtch(std::nullopt);
  EXPECT_FALSE(mark->shows());
  bridge->frame().setGlassEtch(makeEtch(QRectF(0, 0, 75, 300), "Tiny", "", 1, 7));
  EXPECT_FALSE(mark->shows());

  // On a tinted pane the letters read as cut in: dark above, light below.
  QPalette glass = window.palette();
  glass.setColor(QPalette::Window, QColor::fromRgbF(0.30f, 0.40f, 0.55f));
  window.setPalette(glass);
  bridge->frame().setGlassEtch(makeEtch(cell, "Documents", "412 files", 1, 5));
  testing::pumpFor(30);
  const QImage tinted = testing::grabImage(window);
  testing::keepTestFrame(tinted, "etch-glass.png");
  const QRgb plain = tinted.pixel(600, 400);
  bool darker = false;
  bool lighter = false;
  for (int y = title.top(); y <= title.bottom(); ++y) {
    for (int x = title.left(); x <= title.right(); ++x) {
      const int value = qGray(tinted.pixel(x, y)) - qGray(plain);
      darker = darker || value < -6;
      lighter = lighter || value > 6;
    }
  }
  EXPECT_TRUE(darker);
  EXPECT_TRUE(lighter);
}

}  // namespace
}  // namespace tw
