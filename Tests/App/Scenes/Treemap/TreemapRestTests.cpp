// When the treemap lets the stage stop drawing: only once nothing on it
// moves, and never while something still would.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "App/Scenes/Treemap/TreemapTestSupport.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"

namespace tw {
namespace {

using testing::TreemapRig;
using testing::treemapFixture;

using testing::kOnApps;
using testing::kOnMusic;

struct RestRig : TreemapRig {
  testing::TreemapFixture f = treemapFixture();
  RestRig() {
    renderer->setDelayedTask([](double, std::function<void()>) {});
    show(f.root, f.root);
  }
  // Frames of 1/60 s until the scene is quiet; how many, or -1 when it is
  // still moving after ten seconds.
  int framesToQuiet() {
    for (int n = 0; n <= 600; ++n) {
      if (renderer->isQuiet()) return n;
      frame();
    }
    return -1;
  }
};

// What the frame draws from: the level transition, the sheets and their
// opening, the latch, the pointer and the effects.
std::string drawnState(const TreemapRenderer& r) {
  std::string out = "trans " + std::to_string(r.trans()) + (r.transOn() ? " on" : "");
  for (const TMSheetPtr& sheet : r.chain()) out += " sheet " + sheet->node->name + " " + std::to_string(sheet->op);
  out += " ghosts " + std::to_string(r.ghost().size());
  if (r.latch()) out += " latch " + r.latch()->node->name;
  if (r.cursor()) out += " cursor";
  if (r.charge() || r.rev() || r.fire() || r.poof() || r.drag() || r.ret()) out += " effect";
  out += " lights " + std::to_string(r.spotlight().lights().size());
  return out;
}

TEST(TreemapRest, QuietOnlyOnceWhatMovesHasSettled) {
  RestRig rig;
  TreemapRenderer& r = *rig.renderer;
  const testing::TreemapFixture& f = rig.f;
  rig.frame();
  EXPECT_TRUE(r.isQuiet()) << "a first layout stands at rest";

  struct Step {
    const char* what;
    std::function<void()> start;
  };
  const Step steps[] = {
      {"a sheet opening under the pointer", [&] { r.hover(kOnApps); }},
      {"switching to another folder's sheet", [&] { r.hover(kOnMusic); }},
      {"the pointer leaving the map", [&] { r.hover(std::nullopt); }},
      {"drilling into a folder", [&] { r.setTree(f.root, f.apps); }},
      {"back out", [&] { r.setTree(f.root, f.root); }},
      {"a hold let go early", [&] {
         r.delCharge(f.music, 0.6f);
         rig.frames(3);
         r.delCharge(f.music, -1);
       }},
      {"a burst", [&] { r.delFire(f.notes, [] {}); }},
      {"a drag given up", [&] {
         r.dragBegan(f.music, kOnMusic);
         rig.frames(3);
         r.dragCancelled(f.music, QPointF(100, 100));
       }},
      {"a spotlight turned off", [&] {
         r.setSpotlights({f.music});
         rig.frames(30);
         EXPECT_FALSE(r.isQuiet()) << "lit";
         r.setSpotlights({});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.start();
    rig.frame();
    EXPECT_FALSE(r.isQuiet()) << "moving";
    const int frames = rig.framesToQuiet();
    EXPECT_GE(frames, 0) << "never comes to rest";
    // Once quiet, further frames change nothing that is drawn.
    const std::string still = drawnState(r);
    rig.frames(30);
    EXPECT_TRUE(r.isQuiet());
    EXPECT_EQ(drawnState(r), still);
  }
}

}  // namespace
}  // namespace tw
