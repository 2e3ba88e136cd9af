// What the sand scene answers about points, the pointer and its name pills.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Scenes/Sandburst/SandTestSupport.hpp"
#include "App/Stage/Services/VizLabelPlacement.hpp"

namespace tw {
namespace {

using testing::SandRig;
using testing::sandFile;
using testing::sandFixture;
using testing::sandFolder;
using testing::sandStage;
using testing::sandSynthetic;

// A point in view points at `angle` and `radius` (pixels) from the centre.
QPointF polar(const SandburstRenderer& r, float angle, float radius) {
  const SandMetrics& m = r.metrics();
  return QPointF((m.Cx + radius * std::cos(angle)) / m.dpr, (m.Cy + radius * std::sin(angle)) / m.dpr);
}

const SandCell& cellOf(const SandburstRenderer& r, const VizNodePtr& node) {
  for (const auto& c : r.layout()->cells)
    if (c.node == node) return c;
  throw std::runtime_error("no cell");
}

QPointF middleOf(const SandburstRenderer& r, const VizNodePtr& node) {
  const SandCell& c = cellOf(r, node);
  return polar(r, (c.a0 + c.a1) / 2, (c.ri + c.ro) / 2);
}

TEST(SandPicking, PointsPickTheirCellsAndTheCentreGoesUp) {
  const auto f = sandFixture();
  for (double scale : {1.0, 2.0}) {
    SandRig rig;
    auto& r = *rig.renderer;
    rig.show(f.root, f.root, sandStage(600, scale));
    for (const auto& node : {f.apps, f.big, f.small, f.appsLoose, f.music, f.notes}) {
      const auto hit = r.pick(middleOf(r, node));
      ASSERT_TRUE(hit) << node->path;
      EXPECT_EQ(hit->node, node);
      EXPECT_FALSE(hit->up);
    }
    const SandMetrics& m = r.metrics();
    // The centre at the scan root leads nowhere.
    EXPECT_FALSE(r.pick(polar(r, 0, 3)));
    // Outside the rings and in the open gap: nothing.
    EXPECT_FALSE(r.pick(polar(r, 2, m.ROUT + 2)));
    EXPECT_FALSE(r.pick(polar(r, 0.8f, m.R0 + 40)));

    r.setTree(f.root, f.apps);
    const auto up = r.pick(polar(r, 1, m.R0 * 0.5f));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->node, f.root);
    EXPECT_TRUE(up->up);
  }
}

TEST(SandPicking, AnglesBeforeTheStartAngleAreFound) {
  // The scan-root sweep starts at 1.425 rad; points at smaller and negative
  // angles lie a turn further on.
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  const SandCell& notes = cellOf(r, f.notes);
  const float mid = (notes.ri + notes.ro) / 2;
  const float inNotes = notes.a1 - 0.05f - 6.283185f;  // about 0.22 rad
  auto hit = r.cellAtPt(r.metrics().Cx + mid * std::cos(inNotes), r.metrics().Cy + mid * std::sin(inNotes));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, f.notes);
  const SandCell& music = cellOf(r, f.music);
  const float inMusic = (music.a0 + music.a1) / 2 - 6.283185f;  // negative
  ASSERT_LT(inMusic, 0);
  hit = r.cellAtPt(r.metrics().Cx + mid * std::cos(inMusic), r.metrics().Cy + mid * std::sin(inMusic));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node, f.music);
}

TEST(SandPicking, PointOnTheInnerRadiusIsACellPointNeverUp) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  r.setDebugTuning({1, true, 1, false});  // no ring gaps: the first ring starts at R0
  rig.show(f.root, f.apps, sandStage(600));
  const float R0 = r.metrics().R0;
  const auto onEdge = r.pick(QPointF(r.metrics().Cx + R0, r.metrics().Cy));
  ASSERT_TRUE(onEdge);
  EXPECT_FALSE(onEdge->up);
  EXPECT_EQ(onEdge->node, f.big);
}

TEST(SandHover, TracksThePointerAndItsStroke) {
  const auto f = sandFixture();
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600));
  r.update(1.f / 60, 1);
  r.hover(middleOf(r, f.music));
  EXPECT_EQ(r.hoverNode(), f.music);
  r.update(1.f / 60, 1.1f);
  // The hovered wedge is the highlight band of the uniforms.
  const SandCell& music = cellOf(r, f.music);
  EXPECT_FLOAT_EQ(r.uniforms().hA0, music.a0);
  EXPECT_FLOAT_EQ(r.uniforms().hRo, music.ro + 1);
  EXPECT_FLOAT_EQ(r.uniforms().mp, 1);
  r.hover(middleOf(r, f.notes));
  EXPECT_EQ(r.hoverNode(), f.notes);
  EXPECT_FALSE(r.isQuiet());
  r.hover(std::nullopt);
  EXPECT_EQ(r.hoverNode(), nullptr);
  // 2.1 s after the last move the pointer's presence is gone.
  r.update(1.f / 60, 3.3f);
  EXPECT_FLOAT_EQ(r.uniforms().mp, 0);
  EXPECT_FLOAT_EQ(r.uniforms().mouse[0], -1000000);
}

TEST(SandHover, LedgerRowsHighlightTheCellThatStandsForThem) {
  // A folder with many small folders: they fold into one bucket cell.
  VizNodes kids{sandFolder("/F/huge", 500000, 1)};
  for (int i = 0; i < 120; ++i) kids.push_back(sandFolder("/F/s" + std::to_string(i), 100, 1));
  const auto root = sandFolder("/F", 512000, 0, kids);
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(root, root, sandStage(600));
  const VizNodePtr bucket = r.layout()->cells.back().node;
  ASSERT_TRUE(bucket->isVirtual);
  EXPECT_EQ(r.visibleHoverOwner(kids.back()), bucket);
  EXPECT_EQ(r.visibleHoverOwner(kids[0]), kids[0]);
  EXPECT_EQ(r.visibleHoverOwner(root), nullptr);  // the drill root has no cell

  r.setLedgerHover(kids.back());
  r.update(1.f / 60, 1);
  const SandCell& b = r.layout()->cells.back();
  EXPECT_FLOAT_EQ(r.uniforms().hA0, b.a0);
  EXPECT_FLOAT_EQ(r.uniforms().hA1, b.a1);
  const auto params = r.hovParams(nullptr);
  EXPECT_FLOAT_EQ(params[0], 9e9f);
  EXPECT_FLOAT_EQ(params[3], 1);
}

const VizLabel* labelFor(const std::vector<VizLabel>& labels, const VizNodePtr& node) {
  for (const auto& l : labels)
    if (l.node.lock() == node) return &l;
  return nullptr;
}

TEST(SandLabels, LargestCellsGetPillsWithNameAndSize) {
  auto f = sandFixture();
  f.apps->removeChild(f.small);
  f.apps->removeChild(f.appsLoose);
  f.appsLoose = sandSynthetic(VizSyntheticKind::looseFiles, "/T/Apps", 200, 2,
                              {sandFile("/T/Apps/a.txt", 120, 3), sandFile("/T/Apps/b.txt", 80, 3)});
  f.apps->insertChild(f.appsLoose, 1);
  f.apps->insertChild(f.small, 1);
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(f.root, f.root, sandStage(600, 2));
  const auto labels = r.labels();
  ASSERT_GE(labels.size(), 3u);
  // Ring one first, largest first.
  EXPECT_EQ(labels[0].node.lock(), f.apps);
  EXPECT_EQ(labels[0].text, "Apps");
  EXPECT_EQ(labels[0].sub, "750 B");
  EXPECT_EQ(labels[1].node.lock(), f.music);
  EXPECT_FALSE(labels[0].dim);
  EXPECT_FLOAT_EQ(labels[0].leaderOpacity, 0.45f);
  EXPECT_DOUBLE_EQ(labels[0].leaderWidth, 1.25);
  EXPECT_FLOAT_EQ(labels[0].dimMultiplier, 0.75f);
  EXPECT_EQ(labels[0].id, sandLabelId(*f.apps));
  // Centred on the cell, in points.
  const SandCell& music = cellOf(r, f.music);
  const QPointF mid = polar(r, (music.a0 + music.a1) / 2, (music.ri + music.ro) / 2);
  EXPECT_NEAR(labels[1].pos.x(), mid.x(), 0.01);
  EXPECT_NEAR(labels[1].pos.y(), mid.y(), 0.01);

  // Apps has its own pill, so its loose files keep their own name.
  const VizLabel* loose = labelFor(labels, f.appsLoose);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->text, "Loose files");
  EXPECT_EQ(loose->sub, "2 files · 200 B");

  // Nothing changed: the same list.
  EXPECT_EQ(r.labels(), labels);
}

TEST(SandLabels, HoveredCellComesFirstEvenWhenSmall) {
  VizNodes kids{sandFolder("/F/huge", 990000, 1), sandFolder("/F/tiny", 10000, 1)};
  const auto root = sandFolder("/F", 1000000, 0, kids);
  SandRig rig;
  auto& r = *rig.renderer;
  rig.show(root, root, sandStage(600));
  const auto before = r.labels();
  EXPECT_EQ(labelFor(before, kids[1]), nullptr);  // 5 degrees is too narrow
  r.hover(middleOf(r, kids[1]));
  const auto after = r.labels();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after[0].node.lock(), kids[1]);
  EXPECT_EQ(after[0].text, "tiny");
}

TEST(SandLabels, OrphanedCollectionIsTitledAfterItsFolderOrDropped) {
  // Drilled into the folder: it has no pill, so its loose files say whose.
  for (const std::string& name : {std::string("Music"), std::string(200, 'x')}) {
    auto loose = sandSynthetic(VizSyntheticKind::looseFiles, "/T/" + name, 400, 2,
                               {sandFile("/T/" + name + "/a.mp3", 400, 3)});
    auto folder = sandFolder("/T/" + name, 1000, 1, {sandFolder("/T/" + name + "/Live", 600, 2), loose});
    auto root = sandFolder("/T", 1000, 0, {folder});
    SandRig rig;
    auto& r = *rig.renderer;
    rig.show(root, folder, sandStage(600));
    const auto labels = r.labels();
    const VizLabel* l = labelFor(labels, loose);
    if (name == "Music") {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->text, "Music — Loose files");
    } else {
      EXPECT_EQ(l, nullptr);  // the long title does not fit its cell
    }
  }
}

}  // namespace
}  // namespace tw
