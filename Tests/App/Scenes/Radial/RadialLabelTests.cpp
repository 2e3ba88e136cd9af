// The radial scene's name pills: what they say, where they go (clear of
// orbs, the hub and each other), the hover pill, caching and the cases
// that give none.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Scenes/Radial/RadialTestSupport.hpp"

namespace tw {
namespace {

using radial::Laid;
using testing::radFixture;
using testing::radNode;
using testing::RadRig;
using testing::radStage;
using testing::radSynthetic;

// Checks pill text, placement and fading against the radial renderer and against the placement
// helpers called directly. The renderer tests show a tree, let the rig settle and then ask for
// labels(), because the expected anchors are read from the laid-out orbs. A label carries only its
// centre and texts, so its rectangle is rebuilt here from the half width of those texts and handed
// to expectClear, which checks the geometry. The later tests on grid, ring search and wording
// build their own canvas or orb and need no renderer.
QRectF pillRect(const VizLabel& l) { return radPillRect(l.pos, radPillHalfWidth(l.text, l.sub)); }

// Each axis gives 0 while the point lies within the rectangle's extent, so a point inside has
// distance 0. For a rectangle from (0, 0) to (10, 10), the point (13, 14) gives dx 3 and dy 4,
// hence 5.
double distanceToRect(float x, float y, const QRectF& r) {
  const double dx = std::max({r.left() - x, 0.0, x - r.right()});
  const double dy = std::max({r.top() - y, 0.0, y - r.bottom()});
  return std::hypot(dx, dy);
}

// Every pill inside the canvas, clear of every orb's keep-out disc, of the
// hub's and of every other pill.
void expectClear(const RadialRenderer& r, const std::vector<VizLabel>& pills, size_t base) {
  const QRectF plot = radPlotRect(*r.stageLayout());
  // Pills keep 4 points from the left, right and bottom of the plot and 46 from its top, which is
  // why the height shrinks by 46 + 4 = 50.
  const QRectF canvas(plot.left() + 4, plot.top() + 46, plot.width() - 8, plot.height() - 50);
  const auto [cx, cy] = r.centre();
  // Only the first base pills are checked, each against those before it, so every pair is compared
  // once.
  for (size_t i = 0; i < base; ++i) {
    const QRectF a = pillRect(pills[i]);
    EXPECT_TRUE(canvas.contains(a)) << pills[i].text;
    // The gap is measured from the orb's centre, so an orb of radius 10 needs 10 * 1.14 + 3 = 14.4
    // points. The 1e-3 allows for float rounding.
    for (const Laid& o : r.laid())
      EXPECT_GE(distanceToRect(o.x, o.y, a), o.dotR * 1.14 + 3 - 1e-3) << pills[i].text << " over " << o.key;
    EXPECT_GE(distanceToRect(cx, cy, a), radHubHitRadius(r.hubRing1()) + 8 - 1e-3) << pills[i].text;
    for (size_t j = 0; j < i; ++j) {
      const QRectF b = pillRect(pills[j]);
      // Pills may share an edge: an overlap counts only when it is thicker than 1e-6 in both
      // directions.
      EXPECT_FALSE(a.intersects(b) && a.intersected(b).width() > 1e-6 && a.intersected(b).height() > 1e-6)
          << pills[i].text << " / " << pills[j].text;
    }
  }
}

TEST(RadialLabels, BasePillsOfTheFixture) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  const std::vector<VizLabel> pills = rig.renderer->labels();
  // Biggest first; ring 1 always, deeper orbs from 6.5 points of radius.
  struct Row {
    VizNodePtr node;
    const char *text, *sub;
    bool dim;
  };
  // Big and vm are both 400 B, so these rows also fix the order of a tie. The dim pills are those
  // of orbs below ring 1.
  const Row rows[] = {{f.apps, "Apps", "600 B", false}, {f.big, "Big", "400 B", true},
                      {f.vm, "vm", "400 B", true},      {f.music, "Music", "300 B", false},
                      {f.small, "Small", "150 B", true}, {f.notes, "Notes", "100 B", false},
                      {f.appsLoose, "Loose files", "50 B", true}};
  ASSERT_EQ(pills.size(), std::size(rows));
  for (size_t i = 0; i < pills.size(); ++i) {
    const VizLabel& p = pills[i];
    const Laid& orb = *rig.orb(rows[i].node);
    // The label holds its node weakly, so it has to be locked before comparing.
    EXPECT_EQ(p.node.lock(), rows[i].node) << i;
    EXPECT_EQ(p.text, rows[i].text);
    EXPECT_EQ(p.sub, rows[i].sub);
    EXPECT_EQ(p.dim, rows[i].dim) << p.text;
    EXPECT_EQ(p.id, radLabelId(orb));
    EXPECT_EQ(p.alpha, 1.f);
    EXPECT_TRUE(p.bordered);
    EXPECT_FALSE(p.opaque);
    EXPECT_EQ(p.anchor, QPointF(orb.x, orb.y));
    EXPECT_FLOAT_EQ(p.leaderOpacity, 0.22f);
    EXPECT_EQ(p.leaderWidth, 1);
    EXPECT_FLOAT_EQ(p.dimMultiplier, 0.62f);
  }
  expectClear(*rig.renderer, pills, pills.size());
  // An unchanged scene answers the same list.
  EXPECT_EQ(rig.renderer->labels(), pills);
}

TEST(RadialLabels, AtMostTwelveBiggestFirst) {
  RadRig rig;
  VizNodes kids;
  // The sizes fall from 1000 to 710 without a tie, so the twelve biggest are exactly kids[0] to
  // kids[11], in that order.
  for (int i = 0; i < 30; ++i) kids.push_back(radNode("/W/d" + std::to_string(100 + i), 1000 - 10 * i));
  int64_t total = 0;
  for (const auto& k : kids) total += k->bytes;
  const auto root = radNode("/W", total, kids);
  rig.show(root, root, radStage(1800, 1400, 0));
  rig.settle();
  const auto pills = rig.renderer->labels();
  ASSERT_EQ(pills.size(), 12u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(pills[i].node.lock(), kids[i]) << i;
  expectClear(*rig.renderer, pills, pills.size());
}

TEST(RadialLabels, SmallDeepOrbsGetNoBasePill) {
  RadRig rig;
  // One big grandchild per folder and many tiny ones (radius below 6.5).
  VizNodes top;
  int64_t total = 0;
  for (int t = 0; t < 3; ++t) {
    const std::string dir = "/S/t" + std::to_string(t);
    VizNodes kids{radNode(dir + "/big", 1'000'000)};
    for (int i = 0; i < 8; ++i) kids.push_back(radNode(dir + "/f" + std::to_string(i), 2));
    // The folder's size is the sum of its children: 1,000,000 + 8 * 2 = 1,000,016.
    top.push_back(radNode(dir, 1'000'016, kids));
    total += 1'000'016;
  }
  const auto root = radNode("/S", total, top);
  rig.show(root, root);
  rig.settle();
  const auto pills = rig.renderer->labels();
  ASSERT_FALSE(pills.empty());
  for (const VizLabel& p : pills) {
    const Laid* orb = rig.orb(p.node.lock());
    ASSERT_NE(orb, nullptr);
    // Ring 1 orbs qualify at any radius; the size limit applies only from d = 2 on.
    EXPECT_TRUE(orb->d < 2 || orb->dotR >= 6.5f) << p.text;
    EXPECT_NE(p.text.front(), 'f') << "tiny orb " << p.text;
  }
}

TEST(RadialLabels, HoverPill) {
  RadRig rig;
  VizNodes kids{radNode("/H/big", 1'000'000, {radNode("/H/big/a", 999'990), radNode("/H/big/tiny", 10)})};
  const auto root = radNode("/H", 1'000'000, kids);
  rig.show(root, root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  const auto base = r.labels();
  const VizNodePtr tiny = kids[0]->children()[1];
  const Laid* tinyOrb = rig.orb(tiny);
  ASSERT_NE(tinyOrb, nullptr);
  // The test depends on this orb being too small for a base pill; with a larger one, hovering
  // would add nothing.
  ASSERT_LT(tinyOrb->dotR, 6.5f);
  for (const VizLabel& p : base) EXPECT_NE(p.node.lock(), tiny);

  // Hovering an orb without a pill adds one, last and opaque.
  r.hover(QPointF(tinyOrb->x, tinyOrb->y));
  const auto hovered = r.labels();
  ASSERT_EQ(hovered.size(), base.size() + 1);
  // The hover pill is placed around the existing pills, which must neither move nor change order.
  EXPECT_TRUE(std::equal(base.begin(), base.end(), hovered.begin()));
  const VizLabel& extra = hovered.back();
  EXPECT_EQ(extra.text, "tiny");
  EXPECT_EQ(extra.sub, "10 B");
  EXPECT_TRUE(extra.opaque);
  EXPECT_TRUE(extra.dim);
  EXPECT_EQ(extra.id, radLabelId(*tinyOrb));
  expectClear(r, hovered, hovered.size());
  EXPECT_EQ(r.labels(), hovered);

  // An orb that has its pill: the base pills unchanged. Nothing: the same.
  const Laid* big = rig.orb(kids[0]);
  r.hover(QPointF(big->x, big->y));
  EXPECT_EQ(r.labels(), base);
  r.hover(std::nullopt);
  EXPECT_EQ(r.labels(), base);
  // A ledger row works like the pointer.
  r.setLedgerHover(tiny);
  // The pointer was cleared just before, so this pill can come only from the ledger hover.
  EXPECT_EQ(r.labels(), hovered);
}

TEST(RadialLabels, HoverPillFallsBackWhenNothingIsFree) {
  PillCanvas canvas = *PillCanvas::make(QRectF(0, 0, 200, 100));
  // With every cell marked busy the ring search cannot succeed, which leaves only the fallback.
  canvas.busy.assign(canvas.busy.size(), true);
  Laid orb;
  orb.x = 190;
  orb.y = 50;
  orb.a = 0;  // pointing out of the canvas
  orb.dotR = 10;
  const float hw = radPillHalfWidth("name", "1 B");
  EXPECT_FALSE(radRingSearch(canvas, orb, hw, 12));
  const QPointF at = radPillFallback(canvas, orb, hw);
  // The orb's direction leads past the right edge, so the pill is pulled back until its right end
  // touches x = 200, even though it then covers busy cells.
  EXPECT_NEAR(at.x(), 200 - hw, 1e-4);
  EXPECT_DOUBLE_EQ(at.y(), 50);
  // On a free canvas the first ring position in the orb's own direction
  // wins when it fits.
  PillCanvas free = *PillCanvas::make(QRectF(0, 0, 400, 100));
  const auto first = radRingSearch(free, orb, hw, 12);
  ASSERT_TRUE(first);
  // The pill's near end sits 6 points outside the enlarged orb, at 190 + 11.4 + 6 = 207.4, and its
  // centre is half a width further on.
  EXPECT_NEAR(first->x(), 190 + 10 * 1.14 + 6 + hw, 1e-3);
  EXPECT_NEAR(first->y(), 50, 1e-3);
}

TEST(RadialLabels, CanvasGridAndSpans) {
  EXPECT_FALSE(PillCanvas::make(QRectF(0, 0, 0, 10)));
  EXPECT_FALSE(PillCanvas::make(QRectF(0, 0, -5, 10)));
  // NaN needs its own case because a plain "width <= 0" comparison is false for it.
  EXPECT_FALSE(PillCanvas::make(QRectF(0, 0, std::nan(""), 10)));
  const PillCanvas c = *PillCanvas::make(QRectF(5, 46, 17, 24));
  // Cells are 8 points wide and a partly covered one counts: 17 / 8 rounds up to 3 columns, and 24
  // / 8 is exactly 3 rows.
  EXPECT_EQ(c.cols, 3);
  EXPECT_EQ(c.rows, 3);
  EXPECT_EQ(c.busy.size(), 9u);
  struct Case {
    float x0, y0, x1, y1;
    int64_t cx0, cx1, cy0, cy1;
  };
  // Spans are inclusive and relative to the canvas origin (5, 46). In the second case x runs from
  // (13 - 5) / 8 = 1 to (21 - 5) / 8 = 2; the third reaches far outside and is clamped to the
  // grid.
  const Case cases[] = {{5, 46, 12.9f, 53.9f, 0, 0, 0, 0},
                        {13, 54, 21, 69, 1, 2, 1, 2},
                        {-100, -100, 500, 500, 0, 2, 0, 2}};
  for (const Case& k : cases) {
    const auto s = c.span(k.x0, k.y0, k.x1, k.y1);
    EXPECT_EQ(s.cx0, k.cx0);
    EXPECT_EQ(s.cx1, k.cx1);
    EXPECT_EQ(s.cy0, k.cy0);
    EXPECT_EQ(s.cy1, k.cy1);
  }
}

TEST(RadialLabels, PillTexts) {
  const auto parent = radNode("/P", 5000, {radNode("/P/a", 10)});
  const auto bucket = [&](VizSyntheticKind kind) { return VizNode::makeVirtualBucket(kind, parent, {}); };
  const std::string release = "The.Movie.2019.1080p.BluRay.x264.mkv";
  struct Case {
    VizNodePtr node;
    int64_t cnt, size;
    const char *text, *sub;
  };
  // A missing node stands for a counted remainder. Counts are printed without digit grouping, a
  // zero count is left out, sizes use decimal units, and a negative size reads as 0 B. The release
  // file name is cut down to its title.
  const Case cases[] = {
      {nullptr, 7, 2000, "7 remaining", "2.0 KB"},
      {bucket(VizSyntheticKind::remainingFiles), 1234, 1'500'000, "1234 remaining files", "1.5 MB"},
      {bucket(VizSyntheticKind::smallerFolders), 12, 999, "12 smaller folders", "999 B"},
      {bucket(VizSyntheticKind::unlistedSpace), 0, 1, "Unlisted space", "1 B"},
      {bucket(VizSyntheticKind::hiddenSpace), 0, 1, "System Data", "1 B"},
      {bucket(VizSyntheticKind::looseFiles), 0, 1, "Loose files", "1 B"},
      {radSynthetic(VizSyntheticKind::looseFiles, "/P", 3), 0, 3, "Loose files", "3 B"},
      {radSynthetic(VizSyntheticKind::remainingFiles, "/P", 3), 0, 3, "Remaining files", "3 B"},
      {radSynthetic(VizSyntheticKind::smallerFolders, "/P", 3), 0, 3, "Smaller folders", "3 B"},
      {radSynthetic(VizSyntheticKind::unlistedSpace, "/P", 3), 0, 3, "Unlisted space", "3 B"},
      {radSynthetic(VizSyntheticKind::hiddenSpace, "/P", 3), 0, 3, "System Data", "3 B"},
      {radNode("/P/" + release, 3), 0, 3, "The Movie", "3 B"},
      {radNode("/P/plain name", 3), 0, -4, "plain name", "0 B"},
  };
  for (const Case& c : cases) {
    Laid l;
    l.node = c.node;
    l.cnt = c.cnt;
    l.size = c.size;
    const auto [text, sub] = pillText(l);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(sub, c.sub) << c.text;
  }
}

TEST(RadialLabels, NoneForANarrowView) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root, radStage(305, 700, 300));
  rig.settle();
  EXPECT_TRUE(rig.renderer->labels().empty());
  // The builder yields no result here, and labels() has to turn that into an empty list.
  EXPECT_FALSE(rig.renderer->buildBaseLabels(radPlotRect(*rig.renderer->stageLayout())));
}

TEST(RadialLabels, FadingOrbsDuringAnEffect) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  rig.settle();
  RadialRenderer& r = *rig.renderer;
  // fxDie is looked up by orb key, so these strings must match the keys the layout gives the two
  // nodes.
  const std::string music = "n" + std::to_string(f.music->id), notes = "n" + std::to_string(f.notes->id);
  // The effect is set up by hand with its clock at 1.0, well before release at 5, so it is still
  // running when labels() is called.
  r.fx() = radial::FxCtx{.T = 1.0f, .bs = 1, .tRel = 5, .tEnd = 6};
  // The orb began dying 1.0 - 0.925 = 0.075 s ago, which must leave the pill at alpha 0.5; Notes,
  // 0.5 s into its death, has no pill left.
  r.fxDie()[music] = 0.925f;  // half faded
  r.fxDie()[notes] = 0.5f;    // gone
  const auto pills = r.labels();
  bool sawMusic = false;
  for (const VizLabel& p : pills) {
    EXPECT_NE(p.node.lock(), f.notes);
    if (p.node.lock() == f.music) {
      sawMusic = true;
      EXPECT_NEAR(p.alpha, 0.5f, 1e-4);
    }
  }
  EXPECT_TRUE(sawMusic);
  // A vanished orb gets no hover pill either.
  const Laid* n = rig.orb(f.notes);
  r.hover(QPointF(n->x, n->y));  // dying: hovers nothing
  // The ledger names the node directly, without picking at a position, so labels() itself must
  // leave out the vanished orb.
  r.setLedgerHover(f.notes);
  EXPECT_EQ(r.labels().size(), pills.size());
}

}  // namespace
}  // namespace tw
