/*
 * Turns a subtree into wedges in two passes: a recursive walk divides each node's sweep among its
 * shown children, then the deepest level reached fixes the ring bands and the recorded nodes
 * become cells with radii. The grain functions work from the finished cells: one turns a wedge's
 * area into a diameter and a count, another searches for the diameter at which those counts add up
 * to a budget.
 */
#include "App/Scenes/Sandburst/SandLayout.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Scenes/ScenePolarPage.hpp"
#include "App/Tree/VizModel.hpp"
#include "TarnwickCore/Present/RingLayout.hpp"

namespace tw {
namespace {

constexpr float kRootA0 = 1.425f;
constexpr float kRootSpan = 5.13318f;
constexpr float kFullTurn = 6.283185f;
constexpr int kMaxShownDepth = 7;  // children of deeper nodes are not shown

// Carries no radii, since the bands depend on the deepest node and are known only after the walk.
struct Projected {
  VizNodePtr node;
  int d = 0;
  float a0 = 0, a1 = 0;
  VizColorStyle style;
};

class Recursion {
 public:
  Recursion(const SandLayoutInputs& in, SandLayout& out, std::vector<Projected>& projected)
      : in_(in), out_(out), projected_(projected) {}

  void visit(const VizNodePtr& node, int depth, float a0, float a1) {
    // Entered before the early returns below, so a visited node that shows nothing still has an
    // empty entry.
    VizNodes& entry = out_.displayedChildren[node->id];
    entry.clear();
    if (depth > 0) {
      projected_.push_back({node, depth, a0, a1, in_.style ? in_.style(*node) : VizColorStyle{}});
      // A node at depth 8 still gets its wedge but is not opened. The drill root, at depth 0,
      // skips this test and is opened even when it is a collection.
      if (sceneIsCollection(*node) || VizModel::collapsedLooseCollection(*node) || depth > kMaxShownDepth) return;
    }
    if (node->children().empty()) return;
    std::vector<float> angles;
    VizNodes shown = page(node, a1 - a0, angles);
    if (shown.empty()) return;
    out_.displayedChildren[node->id] = shown;
    float start = a0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const float end = start + angles[i];
      visit(shown[i], depth + 1, start, end);
      start = end;
    }
  }

 private:
  VizNodes page(const VizNodePtr& node, float span, std::vector<float>& angles) {
    ScenePolarPage p = scenePolarPage(node, span, in_.buckets, in_.dragExclude);
    angles = std::move(p.angles);
    return std::move(p.shown);
  }

  const SandLayoutInputs& in_;
  SandLayout& out_;
  std::vector<Projected>& projected_;
};

}  // namespace

SandMetrics sandStageMetrics(const StageLayout& stage) {
  SandMetrics m;
  m.dpr = float(stage.scale);
  m.W = float(stage.drawableSize.width());
  m.H = float(stage.drawableSize.height());
  // The square is scaled to pixels here; the drawable size above is used as it comes.
  m.Cx = float(stage.square.center().x() * double(m.dpr));
  m.Cy = float(stage.square.center().y() * double(m.dpr));
  m.ROUT = float(stage.square.height() * double(m.dpr) * 0.5);
  m.R0 = m.ROUT * 0.28735632f;
  return m;
}

SandLayout sandLayout(const VizNodePtr& node, const SandLayoutInputs& in, std::vector<SandRing>* radii) {
  SandLayout out;
  std::vector<SandRing> rings{{0, 0}};
  if (!node) {
    if (radii) *radii = rings;
    return out;
  }
  const bool atScanRoot = in.scanRoot && node.get() == in.scanRoot;
  out.A0 = atScanRoot ? kRootA0 : 0.f;
  out.SPAN = atScanRoot ? kRootSpan : kFullTurn;

  std::vector<Projected> projected;
  Recursion(in, out, projected).visit(node, 0, out.A0, out.A0 + out.SPAN);

  int maxDepth = 0;
  for (const auto& p : projected) maxDepth = std::max(maxDepth, p.d);
  for (const auto& band : AdaptiveRingLayout::bands(maxDepth, in.metrics.R0, in.metrics.ROUT, 0.82))
    rings.push_back({float(band.innerRadius), float(band.outerRadius)});

  for (const auto& p : projected) {
    // Index 0 holds the centre's (0, 0) entry, so a depth indexes its own ring directly.
    if (size_t(p.d) >= rings.size()) continue;  // the band function refused
    SandCell cell;
    cell.node = p.node;
    cell.id = p.node->id;
    cell.d = p.d;
    cell.a0 = p.a0;
    cell.a1 = p.a1;
    cell.ri = rings[size_t(p.d)].ri;
    cell.ro = rings[size_t(p.d)].ro;
    // Only the cell's inner edge moves, not the ring table. A ring from 100 to 120 at dpr 2 gives
    // min(5.6, 5) = 5, so the cell starts at 105.
    if (in.ringGaps) cell.ri += std::min((cell.ro - cell.ri) * 0.28f, 2.5f * in.metrics.dpr);
    cell.style = p.style;
    cell.reclaim = p.node->reclaimable;
    out.cells.push_back(std::move(cell));
  }
  if (radii) *radii = std::move(rings);
  return out;
}

float sandCellArea(const SandCell& cell) { return (cell.a1 - cell.a0) * (cell.ro * cell.ro - cell.ri * cell.ri) / 2; }

SandCellGrain sandCellGrain(const SandCell& cell, float D, float dpr, float grainK) {
  const float fit = std::min({(cell.ri + cell.ro) / 2 * (cell.a1 - cell.a0) * 0.8f, (cell.ro - cell.ri) * 0.8f,
                              30 * dpr, 60.f});
  // Keeps a sliver's grains visible although they overflow it; taking the lower bound as a minimum
  // with this one keeps the clamp's range valid.
  const float upper = std::max(1.2f * dpr, fit);
  const float lower = grainK < 1 ? std::min(upper, 0.55f * dpr * grainK) : std::min(upper, 0.55f * dpr);
  SandCellGrain g;
  g.diameter = std::clamp(D, lower, upper);
  const double disc = std::numbers::pi / 4 * double(g.diameter) * double(g.diameter);
  // An area of 1000 with diameter 2 gives 600 / 3.14 = 191 grains.
  g.count = std::max<int64_t>(3, sandRound(double(sandCellArea(cell)) * 0.6 / disc));
  return g;
}

int64_t sandGrainBudget(float grainQuota, float governorFactor) {
  // A quota of 0.01 at factor 1 counts as 0.05 and gives 15,000; at factor 0.1 the result would be
  // 1,500, so 2,000 is returned.
  return std::max<int64_t>(2000, sandRound(double(std::max(grainQuota, 0.05f)) * 300000.0 * double(governorFactor)));
}

float sandReferenceDiameter(const std::vector<SandCell>& cells, int64_t budget, float dpr, float grainK) {
  double area = 0;
  for (const auto& c : cells) area += double(sandCellArea(c));
  // The count rule solved for D, exact only while no cell's clamp or minimum of 3 applies; the
  // loop corrects for those. The budget must be positive.
  float D = float(std::sqrt(2.4 * area / (std::numbers::pi * double(budget))));
  for (int i = 0; i < 12; ++i) {
    int64_t count = 0;
    for (const auto& c : cells) count += sandCellGrain(c, D, dpr, grainK).count;
    if (count == 0) break;
    // Counts fall with the square of D, hence the root: four times too many grains asks for twice
    // the diameter, limited to 1.6 per step.
    float k = float(std::sqrt(double(count) / double(budget)));
    if (std::fabs(k - 1) < 0.003f) break;
    D *= std::clamp(k, 0.62f, 1.6f);
  }
  D = std::min(D, 9 * dpr);
  D = std::max(D, 0.55f * dpr) * grainK;
  D = std::min(D, 40 * dpr);
  return std::max(D, 0.08f * dpr);
}

}  // namespace tw
