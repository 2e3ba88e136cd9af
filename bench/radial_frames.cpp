// radial_frames [FRAMES]: frame cost of the radial scene on this machine's
// OpenGL (run under a display; `make bench` uses Xvfb and Mesa's software
// renderer). For generated trees of 10k, 100k and 1M nodes it lays out and
// builds the orb and link geometry, then runs FRAMES frames (default 400)
// of hover + update + encode + finish + labels into a 1200 x 900 target,
// with the pointer circling over the rings so the hover pill and the GPU
// highlight change, and a drill in and out every 100 frames so transitions
// and rebuilds are part of the mix. Prints the build time, the mean and
// 95th percentile frame time over all frames, the frames per second that
// gives, the orb and link vertex counts, the cost of one drill (layout and
// rebuild), and how a frame splits between the CPU's update, the
// encoding, the GPU's finish and the labels.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "BenchGl.hpp"
#include "BenchVizTree.hpp"

namespace {

double msSince(std::chrono::steady_clock::time_point t) { return tw::bench::secondsSince(t) * 1000; }

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(40, std::atoi(argv[1])) : 400;
  tw::bench::BenchGl gl(argc, argv, "radial_frames");
  if (!gl.ok()) return 1;
  std::printf("%9s %9s %10s %10s %10s %7s %6s %7s %9s   %s\n", "nodes", "drawn", "build ms", "frame ms", "p95 ms",
              "fps", "orbs", "links", "drill ms", "update / encode / finish / labels ms");
  auto& device = gl.device;
  auto& texture = gl.texture;
  tw::StageLayout stage = gl.stage;
  stage.ledgerWidth = 300;  // the plot leaves the ledger column free

  for (int64_t nodes : {10'000, 100'000, 1'000'000}) {
    const tw::VizNodePtr root = tw::bench::makeTree(nodes);
    tw::RadialRenderer renderer(device, nullptr, tw::VizGPUTier::metal3);
    const auto buildStart = std::chrono::steady_clock::now();
    renderer.setTree(root, root);
    renderer.resize(stage);
    const double buildMs = msSince(buildStart);
    const int64_t orbs = renderer.orbCount(), links = renderer.linkVertCount();

    std::vector<double> costs;
    double updateMs = 0, encodeMs = 0, finishMs = 0, labelMs = 0, drillMs = 0;
    int drills = 0;
    float clock = 0;
    const auto [cx, cy] = renderer.centre();
    const float ring = renderer.rings()[1];
    for (int i = 0; i < frames; ++i) {
      if (i % 100 == 50) {  // drill into the biggest folder, back 50 frames later
        const auto t = std::chrono::steady_clock::now();
        renderer.setTree(root, (i / 100) % 2 == 0 ? root->children().front() : root);
        drillMs += msSince(t);
        ++drills;
      }
      const auto start = std::chrono::steady_clock::now();
      const float angle = float(i) * 0.05f;
      renderer.hover(QPointF(double(cx + ring * std::cos(angle)), double(cy + ring * std::sin(angle))));
      clock += 1.f / 60;
      renderer.update(1.f / 60, clock);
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
      const auto finished = std::chrono::steady_clock::now();
      const auto pills = renderer.labels();
      (void)pills;
      costs.push_back(msSince(start));
      updateMs += std::chrono::duration<double, std::milli>(updated - start).count();
      encodeMs += std::chrono::duration<double, std::milli>(encoded - updated).count();
      finishMs += std::chrono::duration<double, std::milli>(finished - encoded).count();
      labelMs += msSince(finished);
    }
    std::vector<double> sorted = costs;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double c : sorted) mean += c;
    mean /= double(sorted.size());
    const double p95 = sorted[size_t(double(sorted.size() - 1) * 0.95)];
    const double n = frames;
    std::printf("%9lld %9lld %10.1f %10.2f %10.2f %7.1f %6lld %7lld %9.2f   %.2f / %.2f / %.2f / %.3f\n",
                static_cast<long long>(nodes), static_cast<long long>(tw::bench::countNodes(root)), buildMs, mean, p95,
                1000 / mean, static_cast<long long>(orbs), static_cast<long long>(links),
                drills ? drillMs / drills : 0.0, updateMs / n, encodeMs / n, finishMs / n, labelMs / n);
  }
  return 0;
}
