// When the radial scene lets the stage stop drawing: only once nothing on
// it moves but the sky, and never while something else still would.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "App/Scenes/Radial/RadialTestSupport.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

using testing::radFixture;
using testing::RadRig;

// What the frame draws from, besides the sky: the transition, the pills'
// turn, the effects, the drag, the hub's glow and the lights.
std::string drawnState(RadialRenderer& r) {
  std::string out = "P " + std::to_string(r.progress()) + (r.popPending() ? " pop pending" : "");
  out += r.timeNow() > r.popTime() ? " pills" : " no pills";
  if (r.fx() || r.charge() || r.drag() || !r.dragPush().empty()) out += " effect";
  out += " glow " + std::to_string(r.hubGlow());
  out += " lights " + std::to_string(r.spotlight().lights().size());
  return out;
}

TEST(RadialRest, QuietOnlyOnceWhatMovesHasSettled) {
  RadRig rig;
  const auto f = radFixture();
  RadialRenderer& r = *rig.renderer;
  rig.show(f.root, f.root);
  // A frame as the stage draws it: the step, then the encoding, which also
  // ends what has faded (a let-go charge's glow).
  const auto frame = [&] {
    rig.step();
    rig.device->clearRecording();
    auto commands = rig.device->makeCommandBuffer();
    auto enc = commands->makeRenderEncoder({});
    r.encode(*enc, nullptr);
    enc->endEncoding();
  };
  frame();
  EXPECT_FALSE(r.isQuiet()) << "the pills are not out yet";
  const auto framesToQuiet = [&] {
    for (int n = 0; n <= 600; ++n) {
      if (r.isQuiet()) return n;
      frame();
    }
    return -1;
  };
  ASSERT_GE(framesToQuiet(), 0);

  const auto hubPoint = [&] { return QPointF(r.centre()[0], r.centre()[1]); };
  struct Step {
    const char* what;
    std::function<void()> start;
  };
  const Step steps[] = {
      {"drilling into a folder", [&] { r.setTree(f.root, f.apps); }},
      {"the hub lighting up under the pointer", [&] { r.hover(hubPoint()); }},
      {"the hub's light fading as the pointer leaves", [&] { r.hover(std::nullopt); }},
      {"back out", [&] { r.setTree(f.root, f.root); }},
      {"a hold let go early", [&] {
         r.delCharge(f.music, 0.6f);
         frame();
         r.delCharge(f.music, -1);
       }},
      {"a burst", [&] { r.delFire(f.notes, [] {}); }},
      {"a drag given up", [&] {
         const radial::Laid apps = *rig.orb(f.apps);
         r.dragBegan(f.apps, QPointF(apps.x + 2, apps.y));
         for (int i = 0; i < 10; ++i) {
           r.dragMoved(f.apps, QPointF(apps.x + 40 + i, apps.y + 30));
           frame();
         }
         r.dragCancelled(f.apps, QPointF(apps.x + 50, apps.y + 30));
       }},
      {"a spotlight turned off", [&] {
         r.setSpotlights({f.music});
         for (int i = 0; i < 30; ++i) frame();
         EXPECT_FALSE(r.isQuiet()) << "lit";
         r.setSpotlights({});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.start();
    frame();
    EXPECT_FALSE(r.isQuiet()) << "moving";
    EXPECT_GE(framesToQuiet(), 0) << "never comes to rest";
    // Once quiet, further frames change nothing but the sky.
    const std::string still = drawnState(r);
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_TRUE(r.isQuiet());
    EXPECT_EQ(drawnState(r), still);
  }
}

}  // namespace
}  // namespace tw
