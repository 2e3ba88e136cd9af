// sandburst_frames [FRAMES]: frame cost of the sand scene on this machine's
// OpenGL (run under a display; `make bench` uses Xvfb and Mesa's software
// renderer). For generated trees of 10k, 100k and 1M nodes it lays out,
// builds the grains, then runs FRAMES frames (default 400) of update +
// encode + finish into a 1200 x 900 target, handing each frame the real
// duration of the one before, so the governor reacts as it would on the
// stage. Prints the build time, the settled frame time (mean and 95th
// percentile over the last quarter), the frames per second that gives, the
// grain count drawn, where the governor settled (its factor and the grain
// budget it leaves, and whether that is above its floor of a quarter), and
// how a settled frame splits between the CPU's update, the encoding and the
// GPU's finish, and the CPU time a settled frame costs (the main thread's
// and the whole process's, Mesa's rasterizer threads included: other work
// on the machine stretches wall times, not these). Then the goal at 100,000 nodes: 60 frames a
// second with the governor above its floor. Last, the frames of drills in
// and out at the full grain budget (drillMorphs); FRAMES 0 runs only these.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Tree/VizNode.hpp"
#include "BenchGl.hpp"
#include "BenchVizTree.hpp"

using namespace tw::bench;

namespace {

// One frame of update + encode + finish; its main-thread CPU and wall ms.
struct FrameCost {
  double wallMs = 0, mainCpuMs = 0;
};

FrameCost drawFrame(BenchGl& gl, tw::SandburstRenderer& renderer, float dt, float& clock) {
  const auto start = std::chrono::steady_clock::now();
  const double main0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  clock += dt;
  renderer.update(dt, clock);
  tw::GpuRenderPassDescriptor pass;
  pass.texture = gl.texture;
  auto commands = gl.device->makeCommandBuffer();
  auto encoder = commands->makeRenderEncoder(pass);
  renderer.encode(*encoder, nullptr);
  encoder->endEncoding();
  commands->commit();
  commands->waitUntilCompleted();
  return {secondsSince(start) * 1000, cpuMs(CLOCK_THREAD_CPUTIME_ID) - main0};
}

// The frames of a drill's morph at the full grain budget (the governor
// off, as in the app's first seconds) on the 100,000-node tree: in along
// the largest folders, then out again. Each row: the grains drawn while
// it morphs (arriving + leaving) and after, the first frame after the
// build, the morph's mean and longest frame, the first settled frame,
// each as wall ms (main-thread CPU ms in brackets).
void drillMorphs(BenchGl& gl) {
  const VizNodePtr root = makeTree(100'000);
  tw::SandburstRenderer renderer(gl.device, nullptr, tw::VizGPUTier::metal3);
  renderer.setDebugTuning(tw::VizDebugTuning{1, false, 1, true});
  renderer.setTree(root, root);
  renderer.resize(gl.stage);
  float clock = 0;
  const float dt = 1.f / 60;
  for (int i = 0; i < 20; ++i) drawFrame(gl, renderer, dt, clock);
  std::printf("\ndrill morphs at 100000 nodes, full budget: wall ms (main-thread cpu ms)\n");
  std::printf("%-10s %9s %9s %16s %16s %16s %16s\n", "drill", "morphing", "after", "first frame", "morph mean",
              "morph longest", "settled");
  std::vector<VizNodePtr> path{root};
  for (int level = 0; level < 3; ++level) {
    VizNodePtr best;
    for (const VizNodePtr& child : path.back()->children())
      if (!child->isFile && !child->children().empty() && (!best || child->bytes > best->bytes)) best = child;
    if (!best) break;
    path.push_back(best);
  }
  const auto morph = [&](const char* name, const VizNodePtr& to) {
    renderer.setTree(root, to);
    const int64_t drawn = renderer.ngrains();
    const FrameCost first = drawFrame(gl, renderer, dt, clock);
    FrameCost sum, longest;
    int n = 0;
    while (renderer.transitionRunning() && n < 400) {
      const FrameCost c = drawFrame(gl, renderer, dt, clock);
      sum.wallMs += c.wallMs;
      sum.mainCpuMs += c.mainCpuMs;
      if (c.wallMs > longest.wallMs) longest = c;
      ++n;
    }
    const FrameCost settled = drawFrame(gl, renderer, dt, clock);
    const auto cell = [](const FrameCost& c) {
      char text[40];
      std::snprintf(text, sizeof text, "%.1f (%.1f)", c.wallMs, c.mainCpuMs);
      return std::string(text);
    };
    const FrameCost mean{n ? sum.wallMs / n : 0, n ? sum.mainCpuMs / n : 0};
    std::printf("%-10s %9lld %9lld %16s %16s %16s %16s\n", name, static_cast<long long>(drawn),
                static_cast<long long>(renderer.ngrains()), cell(first).c_str(), cell(mean).c_str(),
                cell(longest).c_str(), cell(settled).c_str());
    std::fflush(stdout);
  };
  for (size_t i = 1; i < path.size(); ++i) morph("in", path[i]);
  for (size_t i = path.size() - 1; i-- > 0;) morph("out", path[i]);
}

}  // namespace

int main(int argc, char** argv) {
  // FRAMES 0: only the drill morphs.
  const int frames = argc > 1 ? (std::atoi(argv[1]) == 0 ? 0 : std::max(40, std::atoi(argv[1]))) : 400;
  BenchGl gl(argc, argv, "sandburst_frames");
  if (!gl.ok()) return 1;
  const auto& device = gl.device;
  const auto& texture = gl.texture;
  const tw::StageLayout& stage = gl.stage;
  std::printf("%9s %9s %10s %10s %10s %7s %9s %8s %9s %6s   %s   %s\n", "nodes", "drawn", "build ms", "frame ms",
              "p95 ms", "fps", "grains", "governor", "budget", "floor", "update / encode / finish ms", "cpu ms main / all");
  bool goalMet = false;
  double goalFps = 0;

  for (int64_t nodes : {10'000, 100'000, 1'000'000}) {
    if (frames == 0) break;
    const VizNodePtr root = makeTree(nodes);
    tw::SandburstRenderer renderer(device, nullptr, tw::VizGPUTier::metal3);
    const auto buildStart = std::chrono::steady_clock::now();
    renderer.setTree(root, root);
    renderer.resize(stage);
    renderer.update(1.f / 60, 0);
    const double buildMs = secondsSince(buildStart) * 1000;

    std::vector<double> costs;
    double updateMs = 0, encodeMs = 0, finishMs = 0, mainCpu = 0, allCpu = 0;
    const int settledFrom = frames - frames / 4;
    float clock = 0;
    double dt = 1.0 / 60;
    for (int i = 0; i < frames; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double main0 = cpuMs(CLOCK_THREAD_CPUTIME_ID), all0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
      clock += float(dt);
      renderer.update(float(std::min(dt, 1.0 / 15)), clock);
      const auto updated = std::chrono::steady_clock::now();
      tw::GpuRenderPassDescriptor pass;
      pass.texture = texture;
      auto commands = device->makeCommandBuffer();
      auto encoder = commands->makeRenderEncoder(pass);
      renderer.encode(*encoder, nullptr);
      encoder->endEncoding();
      const auto encoded = std::chrono::steady_clock::now();
      commands->commit();
      commands->waitUntilCompleted();
      dt = secondsSince(start);
      costs.push_back(dt * 1000);
      if (i >= settledFrom) {
        updateMs += std::chrono::duration<double, std::milli>(updated - start).count();
        encodeMs += std::chrono::duration<double, std::milli>(encoded - updated).count();
        finishMs += secondsSince(encoded) * 1000;
        mainCpu += cpuMs(CLOCK_THREAD_CPUTIME_ID) - main0;
        allCpu += cpuMs(CLOCK_PROCESS_CPUTIME_ID) - all0;
      }
    }
    std::vector<double> settled(costs.end() - costs.size() / 4, costs.end());
    std::sort(settled.begin(), settled.end());
    double mean = 0;
    for (double c : settled) mean += c;
    mean /= double(settled.size());
    const double p95 = settled[size_t(double(settled.size() - 1) * 0.95)];
    const double n = frames - settledFrom;
    // The governor never goes below a quarter of the budget.
    const bool aboveFloor = renderer.governorFactor() > 0.26f;
    std::printf("%9lld %9lld %10.1f %10.2f %10.2f %7.1f %9lld %8.2f %9lld %6s   %.2f / %.2f / %.2f   %.2f / %.2f\n",
                static_cast<long long>(nodes), static_cast<long long>(countNodes(root)), buildMs, mean, p95,
                1000 / mean, static_cast<long long>(renderer.ngrains()), renderer.governorFactor(),
                static_cast<long long>(renderer.grainBudget()), aboveFloor ? "above" : "at", updateMs / n,
                encodeMs / n, finishMs / n, mainCpu / n, allCpu / n);
    std::fflush(stdout);
    if (nodes == 100'000) {
      goalFps = 1000 / mean;
      goalMet = goalFps >= 60 && aboveFloor;
    }
  }
  if (frames > 0) {
    std::printf("goal at 100000 nodes: %.1f fps (bound 60) with the governor above its floor: %s\n", goalFps,
                goalMet ? "met" : "not met");
  }
  drillMorphs(gl);
  return 0;
}
