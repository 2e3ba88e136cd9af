// The squarified layout as tables of sizes, rectangles and the tiles they
// give; the child order; the plot; the nested level inside a cell.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "App/Scenes/Treemap/TreemapLayout.hpp"
#include "App/Scenes/Treemap/TreemapTestSupport.hpp"

namespace tw {
namespace {

using testing::vizFile;
using testing::vizFolder;
using testing::vizLooseFiles;

VizColorStyle noStyle(const VizNode&) { return {}; }

VizNodes sized(const std::vector<int64_t>& sizes) {
  VizNodes out;
  for (size_t i = 0; i < sizes.size(); ++i)
    out.push_back(vizFile("/L/n" + std::to_string(i), sizes[i], 1));
  return out;
}

struct SquarifyCase {
  const char* what;
  std::vector<int64_t> sizes;
  QRectF rect;
  std::vector<QRectF> tiles;  // in input order, nodes without a tile left out
};

TEST(TreemapLayout, SquarifiesTables) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SquarifyCase cases[] = {
      {"seven mixed",
       {6, 6, 4, 3, 2, 2, 1},
       {0, 0, 600, 400},
       {{0, 0, 300, 200},
        {0, 200, 300, 200},
        {300, 0, 171.429, 233.333},
        {471.429, 0, 128.571, 233.333},
        {300, 233.333, 120, 166.667},
        {420, 233.333, 120, 166.667},
        {540, 233.333, 60, 166.667}}},
      {"offset plot", {50, 30, 20}, {1, 1, 300, 200}, {{1, 1, 150, 200}, {151, 1, 150, 120}, {151, 121, 150, 80}}},
      {"one child fills", {7}, {5, 5, 90, 40}, {{5, 5, 90, 40}}},
      // Squares score 1.5, a second square in the same column scores worse:
      // rows of one square each.
      {"squares side by side", {1, 1, 1}, {0, 0, 300, 100}, {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}}},
      {"two halves of a wide rect", {1, 1}, {0, 0, 200, 100}, {{0, 0, 100, 100}, {100, 0, 100, 100}}},
      // Two 2 : 1 tiles score as one 1 : 2 tile (4/3 both): on a tie the
      // item joins the row.
      {"a tie joins the row", {1, 1, 1}, {0, 0, 600, 400}, {{0, 0, 400, 200}, {0, 200, 400, 200}, {400, 0, 200, 400}}},
      // In a tall rectangle rows run along the top: two lying 1.5 : 1 tiles.
      {"ratio 1.5 column", {1, 1}, {0, 0, 100, 300}, {{0, 0, 100, 150}, {0, 150, 100, 150}}},
      {"zero and negative sizes get no tile", {5, 0, -3, 5}, {0, 0, 200, 100},
       {{0, 0, 100, 100}, {nan, 0, 0, 0}, {nan, 0, 0, 0}, {100, 0, 100, 100}}},
  };
  for (const auto& c : cases) {
    const VizNodes nodes = sized(c.sizes);
    const auto cells = treemapSquarify(nodes, c.rect, noStyle);
    std::vector<std::pair<VizNodePtr, QRectF>> want;
    for (size_t i = 0; i < c.tiles.size(); ++i)
      if (!std::isnan(c.tiles[i].x())) want.emplace_back(nodes[i], c.tiles[i]);
    ASSERT_EQ(cells.size(), want.size()) << c.what;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(cells[i].node, want[i].first) << c.what << " #" << i;
      EXPECT_NEAR(cells[i].rect.x(), want[i].second.x(), 1e-3) << c.what << " #" << i;
      EXPECT_NEAR(cells[i].rect.y(), want[i].second.y(), 1e-3) << c.what << " #" << i;
      EXPECT_NEAR(cells[i].rect.width(), want[i].second.width(), 1e-3) << c.what << " #" << i;
      EXPECT_NEAR(cells[i].rect.height(), want[i].second.height(), 1e-3) << c.what << " #" << i;
    }
  }
}

TEST(TreemapLayout, TilesCoverTheRectangleWithoutRounding) {
  // A tiny child becomes a sliver beside the big one, nothing is rounded,
  // and the areas add up to the rectangle whatever the aspect.
  const auto tiny = treemapSquarify(sized({1'000'000, 1}), {0, 0, 100, 100}, noStyle);
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_NEAR(tiny[1].rect.width() * tiny[1].rect.height(), 100.0 * 100 / 1'000'001, 1e-9);
  EXPECT_LT(tiny[1].rect.width(), 0.001);
  EXPECT_NEAR(tiny[1].rect.right(), 100, 1e-9);

  for (const QRectF rect : {QRectF(0, 0, 1000, 10), QRectF(3, 7, 10, 1000), QRectF(0, 0, 333, 317)}) {
    const auto cells = treemapSquarify(sized({9, 7, 7, 5, 3, 2, 2, 1, 1, 1}), rect, noStyle);
    double area = 0;
    for (const auto& c : cells) {
      area += c.rect.width() * c.rect.height();
      EXPECT_GE(c.rect.left(), rect.left() - 1e-9);
      EXPECT_LE(c.rect.right(), rect.right() + 1e-9);
      EXPECT_GE(c.rect.top(), rect.top() - 1e-9);
      EXPECT_LE(c.rect.bottom(), rect.bottom() + 1e-9);
    }
    EXPECT_NEAR(area, rect.width() * rect.height(), 1e-6);
  }
}

TEST(TreemapLayout, NothingWithoutBytesOrRoom) {
  EXPECT_TRUE(treemapSquarify(sized({0, 0}), {0, 0, 100, 100}, noStyle).empty());
  EXPECT_TRUE(treemapSquarify(sized({}), {0, 0, 100, 100}, noStyle).empty());
  EXPECT_TRUE(treemapSquarify(sized({5}), {0, 0, 1, 100}, noStyle).empty());
  EXPECT_TRUE(treemapSquarify(sized({5}), {0, 0, 100, 1}, noStyle).empty());
  EXPECT_EQ(treemapSquarify(sized({5}), {0, 0, 1.01, 1.01}, noStyle).size(), 1u);
}

TEST(TreemapLayout, RowQuality) {
  const struct {
    std::vector<double> v;
    double side, worst;
  } cases[] = {
      {{100}, 10, 1.5},         // a square
      {{150}, 10, 1.0},         // 15 x 10: the target shape
      {{100, 100}, 10, 1.0 * 20 / 5 / 1.5},  // two 20 x 5 tiles
      {{}, 10, 0},
      {{5}, 0, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(treemapWorst(c.v, c.side), c.worst, 1e-12) << c.v.size();
}

TEST(TreemapLayout, OrdersBySizeNameIdWithHiddenSpaceLast) {
  const auto a1 = vizFile("/O/a", 10, 1);
  const auto a2 = vizFile("/O2/a", 10, 1);  // same name and size, made later: larger id
  const auto b = vizFile("/O/b", 10, 1);
  const auto upper = vizFile("/O/B", 10, 1);  // case-sensitive: "B" < "a"
  const auto big = vizFile("/O/z", 50, 1);
  const auto hidden = VizNode::make({.name = "system data", .path = "/O", .bytes = 900, .isFile = true, .depth = 1,
                                     .syntheticKind = VizSyntheticKind::hiddenSpace});
  const VizNodes order = treemapOrder({hidden, b, a2, a1, big, upper});
  const VizNodes want = {big, upper, a1, a2, b, hidden};
  EXPECT_EQ(order, want);

  const auto cells = treemapSquarify(order, {0, 0, 200, 100}, noStyle);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(cells.back().node, hidden);  // the largest child, laid out last
}

TEST(TreemapLayout, PlotKeepsTheLedgerAndAFloor) {
  EXPECT_EQ(treemapPlotRect(std::nullopt), QRectF(0, 0, 0, 0));
  EXPECT_EQ(treemapPlotRect(testing::treemapStage(400, 300)), QRectF(1, 1, 400, 300));
  EXPECT_EQ(treemapPlotRect(testing::treemapStage(400, 300, 2, 250)), QRectF(1, 1, 400, 300));
  StageLayout tiny = testing::treemapStage(20, 10);
  EXPECT_EQ(treemapPlotRect(tiny), QRectF(1, 1, 160, 160));
}

TEST(TreemapLayout, NestedLevelInsideACell) {
  const auto f = testing::treemapFixture();
  const struct {
    QRectF cell;
    double pad;  // < 0: no nested level
  } cases[] = {
      {{0, 0, 12, 100}, -1},     // pad 1.44, inner width 9.12
      {{0, 0, 20, 100}, 2.4},    // inner width 15.2
      {{0, 0, 100, 100}, 5},
      {{10, 20, 300, 90}, 5},
  };
  for (const auto& c : cases) {
    const auto cells = treemapChildCells(f.apps, c.cell, noStyle);
    if (c.pad < 0) {
      EXPECT_TRUE(cells.empty()) << c.cell.width();
      continue;
    }
    ASSERT_EQ(cells.size(), 3u) << c.cell.width();
    QRectF bounds;
    for (const auto& cell : cells) bounds = bounds.united(cell.rect);
    EXPECT_NEAR(bounds.x(), c.cell.x() + c.pad, 1e-9);
    EXPECT_NEAR(bounds.y(), c.cell.y() + c.pad, 1e-9);
    EXPECT_NEAR(bounds.width(), c.cell.width() - 2 * c.pad, 1e-9);
    EXPECT_NEAR(bounds.height(), c.cell.height() - 2 * c.pad, 1e-9);
  }

  // Collections, a folder drawn as its loose files and a file never nest.
  const auto collapsed = vizFolder("/C", 10, 1, {vizLooseFiles("/C", 10, 2, {vizFile("/C/f", 10, 3)})});
  const auto remaining = VizNode::make({.name = "remaining files", .path = "/R", .bytes = 10, .isFile = true,
                                        .depth = 1, .syntheticKind = VizSyntheticKind::remainingFiles,
                                        .children = {vizFile("/R/f", 10, 2)}});
  for (const VizNodePtr& n : {f.appsLoose, collapsed, remaining, f.notes})
    EXPECT_TRUE(treemapChildCells(n, {0, 0, 200, 200}, noStyle).empty()) << n->path;
}

}  // namespace
}  // namespace tw
