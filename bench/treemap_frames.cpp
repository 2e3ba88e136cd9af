// treemap_frames [FRAMES]: frame cost of the treemap scene on this machine's
// OpenGL (run under a display; `make bench` uses Xvfb and Mesa's software
// renderer). For generated trees of 10k, 100k and 1M nodes (BenchVizTree.hpp)
// it shows the scan root with the pointer resting on the largest tile, so
// its sheet is open, and runs FRAMES frames (default 300) of update + encode
// + finish into a 1200 x 900 target, drilling into the largest folder and
// back out every 60 frames so the level transitions are part of what is
// measured. A second row per size ("flat") makes every node a child of one
// folder: the heaviest level there is for the layout and the instance
// buffer, one tile per node; it runs a tenth of the frames. Prints the
// layout time (setTree + resize), the frame time (mean and 95th
// percentile), the frames per second that gives, the tiles of a frame, and
// how a frame splits between the CPU's update, the encoding and the GPU's
// finish.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "BenchGl.hpp"
#include "BenchVizTree.hpp"

using namespace tw::bench;

namespace {

using Clock = std::chrono::steady_clock;

VizNodePtr makeFlat(int64_t nodes) {
  Lcg rng;
  VizNodes files;
  files.reserve(size_t(nodes));
  int64_t total = 0;
  for (int64_t i = 0; i < nodes; ++i) {
    const int64_t b = rng.bytes();
    total += b;
    files.push_back(VizNode::make({.name = "f" + std::to_string(i), .path = "/flat/f" + std::to_string(i),
                                   .bytes = b, .isFile = true, .depth = 1}));
  }
  return VizNode::make({.name = "flat", .path = "/flat", .bytes = total, .depth = 0, .children = std::move(files)});
}

struct Row {
  double layoutMs = 0;
  std::vector<double> costs;
  double updateMs = 0, encodeMs = 0, finishMs = 0;
  int64_t tiles = 0;
};

Row run(const BenchGl& gl, const tw::StageLayout& stage, const VizNodePtr& root, int frames, bool drill) {
  Row row;
  tw::TreemapRenderer renderer(gl.device, nullptr, tw::VizGPUTier::metal3);
  const auto layoutStart = Clock::now();
  renderer.setTree(root, root);
  renderer.resize(stage);
  row.layoutMs = secondsSince(layoutStart) * 1000;
  const VizNodePtr largest = renderer.cur().empty() ? nullptr : renderer.cur().front().node;
  if (largest) renderer.hover(renderer.cur().front().rect.center());

  float clock = 0;
  double dt = 1.0 / 60;
  for (int i = 0; i < frames; ++i) {
    if (drill && largest && i % 60 == 59) renderer.setTree(root, (i / 60) % 2 == 0 ? largest : root);
    const auto start = Clock::now();
    clock += float(dt);
    renderer.update(float(std::min(dt, 1.0 / 15)), clock);
    const auto updated = Clock::now();
    tw::GpuRenderPassDescriptor pass;
    pass.texture = gl.texture;
    pass.clearColor = {11 / 255.f, 13 / 255.f, 18 / 255.f, 1};
    auto commands = gl.device->makeCommandBuffer();
    auto encoder = commands->makeRenderEncoder(pass);
    renderer.encode(*encoder, nullptr);
    encoder->endEncoding();
    const auto encoded = Clock::now();
    commands->commit();
    commands->waitUntilCompleted();
    dt = secondsSince(start);
    row.costs.push_back(dt * 1000);
    row.updateMs += std::chrono::duration<double, std::milli>(updated - start).count();
    row.encodeMs += std::chrono::duration<double, std::milli>(encoded - updated).count();
    row.finishMs += secondsSince(encoded) * 1000;
    row.tiles = std::max(row.tiles, renderer.frameCount());
  }
  return row;
}

void print(const char* kind, int64_t nodes, const Row& row) {
  std::vector<double> sorted = row.costs;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (double c : sorted) mean += c;
  const double n = double(std::max<size_t>(sorted.size(), 1));
  mean /= n;
  const double p95 = sorted.empty() ? 0 : sorted[size_t(double(sorted.size() - 1) * 0.95)];
  std::printf("%-7s %9lld %10.1f %10.2f %10.2f %7.1f %9lld   %.2f / %.2f / %.2f\n", kind,
              static_cast<long long>(nodes), row.layoutMs, mean, p95, 1000 / mean,
              static_cast<long long>(row.tiles), row.updateMs / n, row.encodeMs / n, row.finishMs / n);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
  BenchGl gl(argc, argv, "treemap_frames");
  if (!gl.ok()) return 1;
  std::printf("%-7s %9s %10s %10s %10s %7s %9s   %s\n", "level", "nodes", "layout ms", "frame ms", "p95 ms", "fps",
              "tiles", "update / encode / finish ms");
  tw::StageLayout stage = gl.stage;
  stage.ledgerWidth = 280;
  for (int64_t nodes : {10'000, 100'000, 1'000'000}) {
    const VizNodePtr tree = makeTree(nodes);
    print("tree", countNodes(tree), run(gl, stage, tree, frames, true));
    print("flat", nodes, run(gl, stage, makeFlat(nodes), std::max(6, frames / 10), false));
  }
  return 0;
}
