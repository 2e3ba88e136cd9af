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
// percentile), the frames per second that gives, the tiles of a frame, the
// process's CPU per frame (the software renderer's threads included), and
// how a frame splits between the CPU's update, the encoding and the GPU's
// finish. Then the stage's actions at 100k nodes as the stage draws them,
// glass pass included ("hover", "drill"; TREEMAP_STAGE_ONLY=1 runs only
// these; TREEMAP_FRAMES_DUMP=DIR writes some of their frames' RGBA bytes,
// to compare two builds pixel for pixel).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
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
  double cpuMs = 0;  // the whole process's CPU per frame, the renderer's threads included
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
  const double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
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
  row.cpuMs = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / std::max(frames, 1);
  return row;
}

// The mean and 95th percentile of frame costs.
std::pair<double, double> meanAndP95(std::vector<double> costs) {
  std::sort(costs.begin(), costs.end());
  double mean = 0;
  for (double c : costs) mean += c;
  mean /= double(std::max<size_t>(costs.size(), 1));
  return {mean, costs.empty() ? 0 : costs[size_t(double(costs.size() - 1) * 0.95)]};
}

void print(const char* kind, int64_t nodes, const Row& row) {
  const auto [mean, p95] = meanAndP95(row.costs);
  const double n = double(std::max<size_t>(row.costs.size(), 1));
  std::printf("%-7s %9lld %10.1f %10.2f %10.2f %7.1f %9lld %8.1f   %.2f / %.2f / %.2f\n", kind,
              static_cast<long long>(nodes), row.layoutMs, mean, p95, 1000 / mean,
              static_cast<long long>(row.tiles), row.cpuMs, row.updateMs / n, row.encodeMs / n, row.finishMs / n);
}

// The first (so the largest: generated folders list their children largest
// first) child of `node` that has children of its own, or null.
VizNodePtr heaviestSubfolder(const VizNodePtr& node) {
  const VizNodes& kids = node->children();
  const auto found = std::find_if(kids.begin(), kids.end(), [](const VizNodePtr& k) { return !k->children().empty(); });
  return found == kids.end() ? nullptr : *found;
}

// What the stage's actions cost a frame, as the stage draws it (the glass
// pass first, then the frame), three levels down the largest folders:
// "hover" rests the pointer on each folder tile in turn, so sheets open
// and close; "drill" goes one level in and out again every 51 frames.
// CPU is the whole process's (the renderer's threads included) per frame.
struct StageRow {
  std::vector<double> costs;
  double cpuMs = 0;
};

StageRow runStage(const BenchGl& gl, const tw::StageLayout& stage, const VizNodePtr& root, int frames,
                  bool drill) {
  StageRow row;
  tw::TreemapRenderer renderer(gl.device, nullptr, tw::VizGPUTier::metal3);
  VizNodePtr at = root;
  for (int level = 0; level < 3; ++level)
    if (VizNodePtr next = heaviestSubfolder(at)) at = next;
  const VizNodePtr inner = heaviestSubfolder(at);
  renderer.resize(stage);
  renderer.setTree(root, at);
  std::vector<QPointF> spots;
  for (const tw::TMCell& c : renderer.cur())
    if (!c.node->children().empty()) spots.push_back(c.rect.center());
  float clock = 0;
  const double cpu0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < frames; ++i) {
    if (drill && inner && i % 51 == 50) renderer.setTree(root, (i / 51) % 2 == 0 ? inner : at);
    if (!drill && !spots.empty() && i % 20 == 0) renderer.hover(spots[size_t(i / 20) % spots.size()]);
    const auto start = Clock::now();
    clock += 1.f / 60;
    renderer.update(1.f / 60, clock);
    auto commands = gl.device->makeCommandBuffer();
    renderer.prePass(*commands);
    tw::GpuRenderPassDescriptor pass;
    pass.texture = gl.texture;
    pass.clearColor = {11 / 255.f, 13 / 255.f, 18 / 255.f, 1};
    auto encoder = commands->makeRenderEncoder(pass);
    renderer.encode(*encoder, nullptr);
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    row.costs.push_back(secondsSince(start) * 1000);
    // TREEMAP_FRAMES_DUMP=DIR keeps some frames' pixels, to compare builds.
    if (const char* dump = std::getenv("TREEMAP_FRAMES_DUMP"); dump && i % 7 == 3) {
      const std::vector<uint8_t> px = gl.device->readPixels(*gl.texture);
      const std::string path = std::string(dump) + "/" + (drill ? "drill-" : "hover-") + std::to_string(i) + ".rgba";
      if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(px.data(), 1, px.size(), out);
        std::fclose(out);
      }
    }
  }
  row.cpuMs = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / std::max(frames, 1);
  return row;
}

void printStage(const char* kind, const StageRow& row) {
  const auto [mean, p95] = meanAndP95(row.costs);
  std::printf("%-7s %10.2f %10.2f %10.2f\n", kind, mean, p95, row.cpuMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(60, std::atoi(argv[1])) : 300;
  BenchGl gl(argc, argv, "treemap_frames");
  if (!gl.ok()) return 1;
  std::printf("%-7s %9s %10s %10s %10s %7s %9s %8s   %s\n", "level", "nodes", "layout ms", "frame ms", "p95 ms",
              "fps", "tiles", "cpu ms", "update / encode / finish ms");
  tw::StageLayout stage = gl.stage;
  stage.ledgerWidth = 280;
  if (std::getenv("TREEMAP_STAGE_ONLY") == nullptr) {
    for (int64_t nodes : {10'000, 100'000, 1'000'000}) {
      const VizNodePtr tree = makeTree(nodes);
      print("tree", countNodes(tree), run(gl, stage, tree, frames, true));
      print("flat", nodes, run(gl, stage, makeFlat(nodes), std::max(6, frames / 10), false));
    }
  }
  const VizNodePtr tree = makeTree(100'000);
  std::printf("\nstage actions at 100k nodes, glass pass included\n%-7s %10s %10s %10s\n", "action", "frame ms",
              "p95 ms", "cpu ms");
  printStage("hover", runStage(gl, stage, tree, frames, false));
  printStage("drill", runStage(gl, stage, tree, frames, true));
  return 0;
}
