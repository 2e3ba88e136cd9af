// sandburst_frames [FRAMES]: frame cost of the sand scene on this machine's
// OpenGL (run under a display; `make bench` uses Xvfb and Mesa's software
// renderer). For generated trees of 10k, 100k and 1M nodes it lays out,
// builds the grains, then runs FRAMES frames (default 400) of update +
// encode + finish into a 1200 x 900 target, handing each frame the real
// duration of the one before, so the governor reacts as it would on the
// stage. Prints the build time, the settled frame time (mean and 95th
// percentile over the last quarter), the frames per second that gives, the
// grain count, where the governor settled, and how a settled frame splits
// between the CPU's update, the encoding and the GPU's finish.
#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "App/GPU/GlGpuDevice.hpp"
#include "App/Scenes/Sandburst/SandburstRenderer.hpp"
#include "App/Scenes/SceneShaderLibrary.hpp"
#include "App/Tree/VizNode.hpp"

namespace {

using tw::VizNode;
using tw::VizNodePtr;
using tw::VizNodes;

struct Lcg {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() { return s = s * 6364136223846793005ull + 1442695040888963407ull; }
  int64_t bytes() { return int64_t(1 + (next() >> 40) % 4000000); }
};

// Folders of eight sub-folders and twelve files each, down to the depth at
// which `budget` nodes are used up; children largest first, as builders
// leave them.
VizNodePtr makeFolder(const std::string& path, int depth, int64_t& budget, Lcg& rng) {
  VizNodes children;
  int64_t total = 0;
  for (int i = 0; i < 12 && budget > 0; ++i, --budget) {
    const int64_t b = rng.bytes();
    total += b;
    children.push_back(VizNode::make({.name = "f" + std::to_string(i), .path = path + "/f" + std::to_string(i),
                                      .bytes = b, .isFile = true, .depth = depth + 1}));
  }
  for (int i = 0; i < 8 && budget > 0 && depth < 7; ++i) {
    --budget;
    auto child = makeFolder(path + "/d" + std::to_string(i), depth + 1, budget, rng);
    total += child->bytes;
    children.push_back(std::move(child));
  }
  std::sort(children.begin(), children.end(), [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  const std::string name = path.substr(path.rfind('/') + 1);
  return VizNode::make({.name = name, .path = path, .bytes = total, .depth = depth, .children = std::move(children)});
}

// Breadth matters more than depth for the scene: spread the budget over
// wide top levels first.
VizNodePtr makeTree(int64_t nodes) {
  Lcg rng;
  int64_t budget = nodes;
  VizNodes top;
  int64_t total = 0;
  const int64_t perTop = std::max<int64_t>(nodes / 24, 1);
  for (int i = 0; i < 24 && budget > 0; ++i) {
    int64_t share = std::min(perTop, budget);
    const int64_t before = share;
    auto child = makeFolder("/bench/t" + std::to_string(i), 1, share, rng);
    budget -= before - share;
    total += child->bytes;
    top.push_back(std::move(child));
  }
  std::sort(top.begin(), top.end(), [](const VizNodePtr& a, const VizNodePtr& b) { return a->bytes > b->bytes; });
  return VizNode::make({.name = "bench", .path = "/bench", .bytes = total, .depth = 0, .children = std::move(top)});
}

int64_t countNodes(const VizNodePtr& n) {
  int64_t c = 1;
  for (const auto& k : n->children()) c += countNodes(k);
  return c;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(40, std::atoi(argv[1])) : 400;
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication app(argc, argv);
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  QOpenGLContext context;
  context.setFormat(format);
  if (!context.create() || !context.makeCurrent(&surface)) {
    std::fprintf(stderr, "sandburst_frames: no OpenGL 3.3 core context\n");
    return 1;
  }

  auto device = std::make_shared<tw::GlGpuDevice>(tw::makeSceneShaderLibrary());
  std::printf("renderer: %s\n", device->tierText().c_str());
  std::printf("%9s %9s %10s %10s %10s %7s %9s %8s   %s\n", "nodes", "drawn", "build ms", "frame ms", "p95 ms",
              "fps", "grains", "governor", "update / encode / finish ms");

  tw::GpuTextureDescriptor target;
  target.width = 1200;
  target.height = 900;
  target.renderTarget = true;
  auto texture = device->makeTexture(target);

  tw::StageLayout stage;
  stage.viewSize = QSizeF(1200, 900);
  stage.drawableSize = QSizeF(1200, 900);
  stage.scale = 1;
  stage.square = tw::stageSquare(stage.viewSize);

  for (int64_t nodes : {10'000, 100'000, 1'000'000}) {
    const VizNodePtr root = makeTree(nodes);
    tw::SandburstRenderer renderer(device, nullptr, tw::VizGPUTier::metal3);
    const auto buildStart = std::chrono::steady_clock::now();
    renderer.setTree(root, root);
    renderer.resize(stage);
    renderer.update(1.f / 60, 0);
    const double buildMs = secondsSince(buildStart) * 1000;

    std::vector<double> costs;
    double updateMs = 0, encodeMs = 0, finishMs = 0;
    const int settledFrom = frames - frames / 4;
    float clock = 0;
    double dt = 1.0 / 60;
    for (int i = 0; i < frames; ++i) {
      const auto start = std::chrono::steady_clock::now();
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
      }
    }
    std::vector<double> settled(costs.end() - costs.size() / 4, costs.end());
    std::sort(settled.begin(), settled.end());
    double mean = 0;
    for (double c : settled) mean += c;
    mean /= double(settled.size());
    const double p95 = settled[size_t(double(settled.size() - 1) * 0.95)];
    const double n = frames - settledFrom;
    std::printf("%9lld %9lld %10.1f %10.2f %10.2f %7.1f %9lld %8.2f   %.2f / %.2f / %.2f\n",
                static_cast<long long>(nodes), static_cast<long long>(countNodes(root)), buildMs, mean, p95,
                1000 / mean, static_cast<long long>(renderer.ngrains()), renderer.governorFactor(), updateMs / n,
                encodeMs / n, finishMs / n);
  }
  context.doneCurrent();
  return 0;
}
