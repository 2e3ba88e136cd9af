// Clicks, hover and the ledger link of the radial scene, as tables of
// points.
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

TEST(RadialPicking, HubHitRadius) {
  // The rows fit the larger of 31 and 0.35 H, held to at most 0.41 H. For 80 that is 31, since 28
  // is too small and 32.8 is not reached; for 100 it is 35; for 50 the limit 20.5 applies. A hub
  // of 0 can't be hit.
  const std::pair<float, float> cases[] = {{80, 31}, {100, 35}, {50, 20.5f}, {75, 30.75f}, {0, 0}};
  for (const auto& [H, radius] : cases) EXPECT_NEAR(radHubHitRadius(H), radius, 1e-5) << H;
}

TEST(RadialPicking, PointsOnTheFixture) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  // Copies, because setTree further down lays the scene out again and a pointer into the old list
  // could dangle.
  const Laid music = *rig.orb(f.music);
  const Laid small = *rig.orb(f.small);
  const auto [cx, cy] = rig.renderer->centre();
  const float hub = radHubHitRadius(rig.renderer->hubRing1());  // 35.86 for a hub of 102.45
  // An orb is hit up to 4 points outside its edge, and small ones up to 13 points from their
  // centre so that they stay clickable.
  const float reach = std::max(13.f, music.dotR + 4);
  struct Case {
    const char* what;
    QPointF at;
    VizNodePtr node;
    bool up;
  };
  // The rows 0.01 either side of music's reach pin down the border. At the top the hub returns no
  // pick at all, because there is no parent to go up to.
  const Case atRoot[] = {
      {"hub centre at the top", {cx, cy}, nullptr, false},
      {"just inside the hub", {cx + hub - 0.01f, cy}, nullptr, false},
      {"music's centre", {music.x, music.y}, f.music, false},
      {"inside music's reach", {music.x + reach - 0.01f, music.y}, f.music, false},
      {"just beyond music's reach", {music.x + reach + 0.01f, music.y}, nullptr, false},
      {"small, a ring further out", {small.x, small.y + 1}, f.small, false},
      {"empty corner", {5, 5}, nullptr, false},
  };
  for (const Case& c : atRoot) {
    const auto p = rig.renderer->pick(c.at);
    EXPECT_EQ(p.has_value(), c.node != nullptr) << c.what;
    if (p && c.node) {
      EXPECT_EQ(p->node, c.node) << c.what;
      EXPECT_EQ(p->up, c.up) << c.what;
    }
  }
  // One level down the hub is the way up.
  rig.renderer->setTree(f.root, f.apps);
  // The pick is made right after setTree, before a frame has run. The stage is unchanged, so the
  // old centre still holds, and the point is about 3.6 from it, well inside the hub.
  const auto up = rig.renderer->pick(QPointF(cx + 3, cy - 2));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->node, f.root);
  EXPECT_TRUE(up->up);
}

TEST(RadialPicking, NearestOrbWinsAndDyingOrbsAreSkipped) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  const auto [cx, cy] = rig.renderer->centre();
  // Positions are given relative to the centre, and the keys are free text, so the tables below
  // can name an orb directly.
  const auto orb = [&](const std::string& key, VizNodePtr node, float x, float y, float r) {
    Laid l;
    l.key = key;
    l.node = std::move(node);
    l.d = 1;
    l.x = cx + x;
    l.y = cy + y;
    l.dotR = r;
    l.parentKey = "F";
    return l;
  };
  // Two orbs 10 points either side of (200, 0), a tiny one at (0, 200), an
  // orb without a node at (0, -200), a dying one at (-200, 0).
  const std::vector<Laid> laid{orb("a", f.apps, 190, 0, 30),   orb("b", f.music, 210, 0, 30),
                               orb("t", f.notes, 0, 200, 2),   orb("x", nullptr, 0, -200, 20),
                               orb("d", f.small, -200, 0, 20)};
  // Passing one list for both layouts leaves no movement between them, so the orbs are at the
  // given places at once.
  rig.renderer->rebuild(laid, laid, nullptr, nullptr);
  // The entry is added after the rebuild: "d" is still in the laid list, and picking has to skip
  // it by looking at the dying map.
  rig.renderer->fxDie()["d"] = 0;
  struct Case {
    const char* what;
    float x, y;
    const char* pickKey;   // what a click selects (null: nothing)
    const char* hoverKey;  // what the pointer hovers
  };
  // At (200, 0) both orbs are 10 away with a reach of 34, so order decides. The orb "t" has a
  // reach of max(13, 2 + 4) = 13, and the limit is exclusive: 212.9 hits and 213 misses.
  const Case cases[] = {
      {"tie: the earlier wins", 200, 0, "a", "a"},
      {"nearer to b", 205, 0, "b", "b"},
      {"tiny orb within 13", 0, 212.9f, "t", "t"},
      {"tiny orb at 13", 0, 213, nullptr, nullptr},
      {"no node: hover only", 0, -200, nullptr, "x"},
      {"dying orb", -200, 0, nullptr, nullptr},
      {"hub", 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const auto p = rig.renderer->pick(QPointF(cx + c.x, cy + c.y));
    if (c.pickKey) {
      ASSERT_TRUE(p) << c.what;
      // A pick carries the node, not the key, so the expected node is looked up through the
      // renderer's key index.
      EXPECT_EQ(p->node, laid[rig.renderer->laidOf().at(c.pickKey)].node) << c.what;
    } else {
      EXPECT_FALSE(p) << c.what;
    }
    rig.renderer->hover(QPointF(cx + c.x, cy + c.y));
    // The rows run on one renderer, so an expected empty key also shows that the previous row's
    // hover was cleared.
    EXPECT_EQ(rig.renderer->hoverKey(), c.hoverKey ? std::optional<std::string>(c.hoverKey) : std::nullopt)
        << c.what;
    EXPECT_EQ(rig.renderer->hubHovered(), std::string(c.what) == "hub") << c.what;
  }
  rig.renderer->hover(QPointF(cx + 200, cy));
  EXPECT_EQ(rig.renderer->hoverNode(), f.apps);
  rig.renderer->hover(QPointF(cx, cy));
  EXPECT_TRUE(rig.renderer->hubHovered());
  // A pointer that leaves the scene must clear the hub flag as well as the orb; the hub was
  // hovered just before.
  rig.renderer->hover(std::nullopt);
  EXPECT_FALSE(rig.renderer->hubHovered());
  EXPECT_FALSE(rig.renderer->hoverKey());
  EXPECT_EQ(rig.renderer->hoverNode(), nullptr);
}

TEST(RadialPicking, HubGlowsOnlyWhereGoingUpIsPossible) {
  RadRig rig;
  const auto f = radFixture();
  rig.show(f.root, f.root);
  const auto [cx, cy] = rig.renderer->centre();
  rig.renderer->hover(QPointF(cx, cy));
  for (int i = 0; i < 30; ++i) rig.step();
  EXPECT_EQ(rig.renderer->hubGlow(), 0.f);
  rig.renderer->setTree(f.root, f.apps);
  rig.renderer->hover(QPointF(cx, cy));
  rig.step(0.05f);
  // The glow starts from exactly 0, so one step moves it 9 x 0.05 = 0.45 of the way to 1. Later
  // steps each cover a share of what remains, which is why the last check allows a small gap.
  EXPECT_NEAR(rig.renderer->hubGlow(), 0.45f, 1e-5);  // 9 x 0.05 of the way
  for (int i = 0; i < 60; ++i) rig.step();
  EXPECT_GT(rig.renderer->hubGlow(), 0.99f);
}

TEST(RadialPicking, LedgerRowsFindTheirOrb) {
  RadRig rig;
  // With big on ring 1, inner on ring 2 and deep on ring 3, deeper is one level too low to get an
  // orb.
  const auto deeper = radNode("/B/big/inner/deep/deeper", 1'000'000);
  const auto deep = radNode("/B/big/inner/deep", 1'000'000, {deeper});
  VizNodes kids{radNode("/B/big", 1'000'000, {radNode("/B/big/inner", 1'000'000, {deep})})};
  for (int i = 0; i < 120; ++i) kids.push_back(radNode("/B/s" + std::to_string(1000 + i), 10));
  const auto root = radNode("/B", 1'000'000 + 1200, kids);
  const auto outside = radNode("/elsewhere", 5);
  rig.show(root, root);
  const Laid& bucket = rig.renderer->laid().back();
  ASSERT_TRUE(bucket.node->isVirtual);
  struct Case {
    const char* what;
    VizNodePtr node;
    std::optional<std::string> key;
  };
  // A row without its own orb resolves to the bucket that holds it or to the nearest drawn
  // ancestor. The drill root has no orb, and the outside node has no ancestor with one, so neither
  // gives a link.
  const Case cases[] = {
      {"a drawn orb", kids[0], "n" + std::to_string(kids[0]->id)},
      {"a file in the bucket", kids[100], bucket.key},
      {"below the drawn levels", deeper, "n" + std::to_string(deep->id)},
      {"the drill root", root, std::nullopt},
      {"outside the tree", outside, std::nullopt},
      {"nothing", nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto l = rig.renderer->ledgerLaid(c.node);
    EXPECT_EQ(l ? std::optional<std::string>(l->key) : std::nullopt, c.key) << c.what;
  }
  // The link is weak: a dropped node clears it.
  auto temp = radNode("/B/temp", 1);
  rig.renderer->setLedgerHover(temp);
  temp.reset();
  // The value -100000 is the id that stands for no hovered orb.
  EXPECT_EQ(rig.renderer->sceneUniforms().hovId, -100000.f);
}

}  // namespace
}  // namespace tw
