// The analysis spotlights in the sand: lights and shimmer bands for the
// focus nodes, and the worms that replace the pools when preferred.
#include <gtest/gtest.h>

#include <cmath>

#include "App/Scenes/Sandburst/SandEffectTestSupport.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

using testing::SandEffectRig;

TEST(SandSpotlights, FocusNodesLightTheirWedges) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  // readme.txt is drawn inside the loose-files cell it shares with that
  // cell's own node: one light for both. The drill root has no wedge.
  r.setSpotlights({s.f.big, s.f.appsLoose->children()[0], s.f.appsLoose, s.f.root, s.f.music});
  s.frames.run(0.5f);
  ASSERT_EQ(r.shimLights().size(), 3u);
  for (const auto& node : {s.f.big, s.f.appsLoose, s.f.music}) {
    ASSERT_EQ(r.shimLights().count(node->id), 1u) << node->path;
    const ShimLight& light = r.shimLights().at(node->id);
    const SandCell& c = s.cellOf(node);
    EXPECT_FLOAT_EQ(light.band.rMid, (c.ri + c.ro) / 2);
    EXPECT_FLOAT_EQ(light.band.angHalf, (c.a1 - c.a0) / 2);
    EXPECT_GT(light.gate, 0.99f);  // 0.5 s at a time constant of 1/12 s
  }
  EXPECT_EQ(r.spotlight().lights().size(), 3u);
  const SandUniforms& u = r.uniforms();
  EXPECT_FLOAT_EQ(u.spotN, 3);
  EXPECT_FLOAT_EQ(u.spotAmp, 2.2f);
  EXPECT_GT(u.poolN, 0);
  EXPECT_FLOAT_EQ(u.poolGlint, 1);
  EXPECT_EQ(u.spot[3][0], 0);
  EXPECT_EQ(u.worm[0][2], 0);
  EXPECT_FALSE(r.isQuiet());

  // A light leaves with its node and fades out within half a second.
  r.setSpotlights({s.f.big});
  s.frames.run(0.2f);
  EXPECT_EQ(r.shimLights().size(), 3u);
  s.frames.run(0.3f);
  EXPECT_EQ(r.shimLights().size(), 1u);
}

TEST(SandSpotlights, AtMostFourWedgesAndNoneBeingDeleted) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setSpotlights({s.f.apps, s.f.big, s.f.small, s.f.appsLoose, s.f.music, s.f.notes});
  s.frames.run(0.3f);
  EXPECT_EQ(r.shimLights().size(), 4u);
  EXPECT_EQ(r.shimLights().count(s.f.music->id), 0u);
  EXPECT_FLOAT_EQ(r.uniforms().spotN, 4);

  r.delCharge(s.f.apps, 0);  // Apps and everything in its angle is being deleted
  ASSERT_TRUE(r.deletionBand());
  s.frames.run(0.5f);
  // Apps' four wedges fade out; the two left waiting take the free places.
  ASSERT_EQ(r.shimLights().size(), 2u);
  EXPECT_EQ(r.shimLights().count(s.f.music->id), 1u);
  EXPECT_EQ(r.shimLights().count(s.f.notes->id), 1u);
}

TEST(SandSpotlights, WormsPreferenceSwapsPoolsForWorms) {
  SandEffectRig s;
  SandburstRenderer& r = s.r();
  r.setSpotlights({s.f.big, s.f.music});
  s.frames.run(0.4f);
  ASSERT_FALSE(r.wormsOn());
  ASSERT_GT(r.uniforms().poolN, 0);

  ASSERT_TRUE(s.prefs->setBoolean(SandburstRenderer::kWormsKey, true));
  s.frames.frame();
  EXPECT_TRUE(r.wormsOn());
  const SandUniforms& u = r.uniforms();
  EXPECT_FLOAT_EQ(u.spotAmp, 0);
  EXPECT_FLOAT_EQ(u.poolN, 0);
  EXPECT_FLOAT_EQ(u.poolGlint, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u.pool[i][2], 0) << i;
  EXPECT_FLOAT_EQ(u.spotN, 2);  // the shimmer stays
  EXPECT_GT(u.spotGate[0], 0.9f);
  for (const auto& light : r.spotlight().lights()) EXPECT_FALSE(light.want);
  // Each worm sways inside its lit wedge.
  for (int i = 0; i < 2; ++i) {
    const float x = u.worm[i][0] - u.center[0], y = u.worm[i][1] - u.center[1];
    const float rMid = u.spot[i][0], halfW = u.spot[i][1];
    EXPECT_LE(std::fabs(std::hypot(x, y) - rMid), 0.55f * halfW + 1e-3f) << i;
    EXPECT_GE(u.worm[i][2], 8) << i;
    EXPECT_LE(u.worm[i][2], 26) << i;
    EXPECT_EQ(u.worm[i][3], 0) << i;
  }
  EXPECT_EQ(u.worm[2][2], 0);

  ASSERT_TRUE(s.prefs->setBoolean(SandburstRenderer::kWormsKey, false));
  s.frames.frame();
  EXPECT_FALSE(r.wormsOn());
  EXPECT_FLOAT_EQ(r.uniforms().spotAmp, 2.2f);
  EXPECT_EQ(r.uniforms().worm[0][2], 0);
}

}  // namespace
}  // namespace tw
