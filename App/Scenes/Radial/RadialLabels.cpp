// The name pills of the radial scene: base pills once per build and plot,
// the hover pill once per build, plot and hovered orb.
#include "App/Scenes/Radial/RadialLabels.hpp"

#include <algorithm>
#include <cmath>

#include "App/Scenes/Radial/RadialRenderer.hpp"
#include "App/Stage/Services/VizCondenseCache.hpp"
#include "App/Stage/Services/VizLabelPlacement.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"
#include "TarnwickCore/Present/VisualizationSemantics.hpp"

namespace tw {

using radial::Laid;

namespace {

constexpr float kCell = 8;
constexpr float kHalfH = 17;
// Ring k lies 12k points beyond baseRadius, so 41 rings reach 480 points out. The hover pill's 12
// reach 132 before radPillFallback takes over.
constexpr int kBaseRings = 41;
constexpr int kHoverRings = 12;
constexpr size_t kMaxBasePills = 12;

// Ring 0 starts 3 points beyond the disc buildBaseLabels marks for the orb: dotR 20 gives a disc
// of 25.8 and a base of 28.8.
float baseRadius(const Laid& orb) { return orb.dotR * 1.14f + 6; }

}  // namespace

std::optional<PillCanvas> PillCanvas::make(const QRectF& bounds) {
  const float x = float(bounds.x()), y = float(bounds.y()), w = float(bounds.width()), h = float(bounds.height());
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  PillCanvas c;
  c.bounds = bounds;
  // Rounding up gives at least one cell each way, which the clamp in span() needs. The last column
  // or row may stick out past the bounds: a width of 100 gives 13 columns covering 104.
  c.cols = int64_t(std::ceil(w / kCell));
  c.rows = int64_t(std::ceil(h / kCell));
  c.ox = x;
  c.oy = y;
  c.busy.assign(size_t(c.cols * c.rows), false);
  return c;
}

PillCanvas::Span PillCanvas::span(float x0, float y0, float x1, float y1) const {
  // A coordinate outside the grid lands in a border cell, so a span is never empty. The far edge
  // is inclusive: 8 to 16 from origin 0 covers cells 1 and 2. Input must be finite, since
  // converting NaN or infinity to an integer is undefined.
  const auto cell = [](float v, float o, int64_t n) {
    return std::clamp<int64_t>(int64_t(std::trunc((v - o) / kCell)), 0, n - 1);
  };
  return Span{cell(x0, ox, cols), cell(x1, ox, cols), cell(y0, oy, rows), cell(y1, oy, rows)};
}

void PillCanvas::markRect(const QRectF& rect) {
  const Span s = span(float(rect.left()), float(rect.top()), float(rect.right()), float(rect.bottom()));
  for (int64_t r = s.cy0; r <= s.cy1; ++r)
    for (int64_t c = s.cx0; c <= s.cx1; ++c) mark(c, r);
}

void PillCanvas::markDisc(float x, float y, float k) {
  const Span s = span(x - k, y - k, x + k, y + k);
  for (int64_t r = s.cy0; r <= s.cy1; ++r) {
    for (int64_t c = s.cx0; c <= s.cx1; ++c) {
      const float left = ox + float(c) * kCell, top = oy + float(r) * kCell;
      // Clamping the centre into the cell gives the cell's nearest point. A disc at x = 10 with k
      // = 6 only touches a cell in its row that starts at 16, and 36 < 36 leaves that cell free.
      // The test also drops border cells that span() clamped in but the disc doesn't reach.
      const float nx = std::clamp(x, left, left + kCell), ny = std::clamp(y, top, top + kCell);
      const float dx = x - nx, dy = y - ny;
      if (dx * dx + dy * dy < k * k) mark(c, r);
    }
  }
}

bool PillCanvas::rectFree(const QRectF& rect) const {
  // This must come before span(), which would pull an outside rectangle back onto border cells
  // that may be free. Touching the border is allowed.
  if (rect.left() < bounds.left() || rect.top() < bounds.top() || rect.right() > bounds.right() ||
      rect.bottom() > bounds.bottom())
    return false;
  const Span s = span(float(rect.left()), float(rect.top()), float(rect.right()), float(rect.bottom()));
  for (int64_t r = s.cy0; r <= s.cy1; ++r)
    for (int64_t c = s.cx0; c <= s.cx1; ++c)
      if (isBusy(c, r)) return false;
  return true;
}

// Virtual nodes skip condensing, and two of their kinds carry the orb's count, as in "12 remaining
// files". A real node with a synthetic kind gets a fixed name in place of its own, and it is
// condensed like any other real name.
std::pair<std::string, std::string> pillText(const Laid& orb) {
  std::string sub = RankedRows::formatBytes(std::max<int64_t>(orb.size, 0));
  if (!orb.node) return {vizCondensedName(std::to_string(orb.cnt) + " remaining"), std::move(sub)};
  const VizNode& n = *orb.node;
  const std::optional<VizSyntheticKind> kind = n.syntheticKind;
  if (n.isVirtual) {
    if (!kind) return {n.name, std::move(sub)};
    switch (*kind) {
      case VizSyntheticKind::remainingFiles: return {std::to_string(orb.cnt) + " remaining files", std::move(sub)};
      case VizSyntheticKind::smallerFolders: return {std::to_string(orb.cnt) + " smaller folders", std::move(sub)};
      case VizSyntheticKind::unlistedSpace: return {"Unlisted space", std::move(sub)};
      case VizSyntheticKind::hiddenSpace: return {"System Data", std::move(sub)};
      case VizSyntheticKind::looseFiles:
        return {std::string(VisualizationSemantics::looseFilesName), std::move(sub)};
    }
  }
  std::string text = n.name;
  if (kind) {
    switch (*kind) {
      case VizSyntheticKind::looseFiles: text = VisualizationSemantics::looseFilesName; break;
      case VizSyntheticKind::remainingFiles: text = VisualizationSemantics::remainingFilesName; break;
      case VizSyntheticKind::smallerFolders: text = VisualizationSemantics::smallerFoldersName; break;
      case VizSyntheticKind::unlistedSpace: text = "Unlisted space"; break;
      case VizSyntheticKind::hiddenSpace: text = "System Data"; break;
    }
  }
  return {vizCondensedName(text), std::move(sub)};
}

QRectF radPillRect(QPointF centre, float hw) {
  return QRectF(centre.x() - double(hw), centre.y() - double(kHalfH), 2 * double(hw), 2 * double(kHalfH));
}

float radPillHalfWidth(const std::string& text, const std::string& sub) {
  return float(vizLabelHalfSize(text, sub).width());
}

std::optional<QPointF> radRingSearch(const PillCanvas& canvas, const Laid& orb, float hw, int rings) {
  const float base = baseRadius(orb);
  if (!std::isfinite(orb.x) || !std::isfinite(orb.y) || !std::isfinite(orb.a) || !std::isfinite(base))
    return std::nullopt;
  for (int k = 0; k < rings; ++k) {
    const float r = base + 12 * float(k);
    // The lowest bit is set to make the count odd: radius 28.8 gives 10, then 11 places. One lies
    // in the orb's own direction and the rest form equal pairs on either side.
    const int n = std::max(9, int(std::trunc(0.35f * r)) | 1);
    const float step = 6.283185f / float(n);
    for (int i = 0; i < n; ++i) {
      const float s = (i % 2 == 1) ? 1.f : -1.f;
      // i = 0, 1, 2, 3, 4 gives offsets of 0, +1, -1, +2, -2 steps.
      const float theta = orb.a + s * float((i + 1) / 2) * step;
      const float c = std::cos(theta), sn = std::sin(theta);
      // The added terms are the pill's own reach along theta, so no part of it comes closer than r
      // to the orb's centre. With hw 40 and r 28.8, a pill to the right is centred 68.8 away and
      // one straight below 45.8.
      const float rho = r + std::fabs(c) * hw + std::fabs(sn) * kHalfH;
      const QPointF centre(double(orb.x + rho * c), double(orb.y + rho * sn));
      if (canvas.rectFree(radPillRect(centre, hw))) return centre;
    }
  }
  return std::nullopt;
}

// Busy cells are ignored here, so the pill may cover orbs or base pills; labels() makes it with
// opaque set.
QPointF radPillFallback(const PillCanvas& canvas, const Laid& orb, float hw) {
  const float r = baseRadius(orb);
  const float c = std::cos(orb.a), s = std::sin(orb.a);
  const float rho = r + std::fabs(c) * hw + std::fabs(s) * kHalfH;
  double x = double(orb.x + rho * c), y = double(orb.y + rho * s);
  // The orb's geometry is not checked beforehand as in radRingSearch, so a non-finite coordinate
  // is replaced by the canvas centre.
  if (!std::isfinite(x)) x = canvas.bounds.center().x();
  if (!std::isfinite(y)) y = canvas.bounds.center().y();
  const QRectF& b = canvas.bounds;
  // std::clamp needs lo <= hi; a canvas narrower than the pill centres it.
  const auto fit = [](double v, double lo, double hi) { return lo <= hi ? std::clamp(v, lo, hi) : (lo + hi) / 2; };
  return QPointF(fit(x, b.left() + double(hw), b.right() - double(hw)),
                 fit(y, b.top() + double(kHalfH), b.bottom() - double(kHalfH)));
}

float radHubHitRadius(float H) {
  const double h = double(H);
  // H 60 gives 24.6, H 80 gives 31 and H 100 gives 35.
  return float(0.35 * h > 31 ? 0.35 * h : std::min(0.41 * h, 31.0));
}

int64_t radLabelId(const Laid& orb) {
  // Node ids are unique for the process; role 0 is the orb's own pill.
  uint64_t z = orb.node ? uint64_t(orb.node->id) * 2 + 0 : (uint64_t(radHash(orb.key)) << 1 | 1u) << 20;
  // The xor-shifts and odd multipliers are reversible, so different inputs stay different up to
  // the last shift, which drops the lowest bit to keep the result from going negative.
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return int64_t((z ^ (z >> 31)) >> 1);
}

namespace {

VizLabel makePill(const Laid& orb, QPointF centre, const std::string& text, const std::string& sub, float alpha,
                  bool opaque) {
  VizLabel l;
  l.id = radLabelId(orb);
  l.pos = centre;
  l.text = text;
  l.sub = sub;
  l.dim = orb.d >= 2;
  l.alpha = alpha;
  l.bordered = true;
  l.anchor = QPointF(double(orb.x), double(orb.y));
  l.leaderOpacity = 0.22f;
  l.leaderWidth = 1;
  l.opaque = opaque;
  l.dimMultiplier = 0.62f;
  l.node = orb.node;
  return l;
}

}  // namespace

std::optional<RadBaseLabels> RadialRenderer::buildBaseLabels(const QRectF& plot) const {
  // The canvas leaves out 4 points at the left, right and bottom and 46 at the top: a plot from y
  // 1 to 601 gives a canvas from 47 to 597.
  std::optional<PillCanvas> canvas =
      PillCanvas::make(QRectF(plot.left() + 4, plot.top() + 46, plot.width() - 8, plot.height() - 50));
  if (!canvas) return std::nullopt;
  const auto visible = [&](const Laid& l) { return !fxDie_.count(l.key) || fxVisible(l.key).has_value(); };

  // Orbs and hub are marked before any pill is placed, or an early pill could cover an orb that
  // comes later in the list.
  for (const Laid& l : laid_) {
    if (!visible(l) || !std::isfinite(l.x) || !std::isfinite(l.y)) continue;
    const float k = l.dotR * 1.14f + 3;
    if (std::isfinite(k) && k > 0) canvas->markDisc(l.x, l.y, k);
  }
  if (std::isfinite(C_[0]) && std::isfinite(C_[1])) {
    const float k = radHubHitRadius(hubRing1_) + 8;
    if (std::isfinite(k) && k > 0) canvas->markDisc(C_[0], C_[1], k);
  }

  std::vector<const Laid*> candidates;
  for (const Laid& l : laid_) {
    if (!visible(l)) continue;
    const bool bucket = l.node && l.node->isVirtual && l.d == 1;
    if (bucket || l.d < 2 || l.dotR >= 6.5f) candidates.push_back(&l);
  }
  // Larger orbs choose their places first. The stable sort keeps layout order among equal sizes,
  // so unchanged input gives the same pills.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Laid* a, const Laid* b) { return a->size > b->size; });

  RadBaseLabels out;
  for (const Laid* l : candidates) {
    // The limit counts placed pills, not candidates tried, so an orb with no free place leaves its
    // turn to a smaller one.
    if (out.pills.size() >= kMaxBasePills) break;
    const auto [text, sub] = pillText(*l);
    if (!std::isfinite(l->x) || !std::isfinite(l->y) || !std::isfinite(l->a) || !std::isfinite(baseRadius(*l)))
      continue;
    const float hw = radPillHalfWidth(text, sub);
    const std::optional<QPointF> at = radRingSearch(*canvas, *l, hw, kBaseRings);
    if (!at) continue;
    // Without this mark the next search could put its pill on top of this one.
    canvas->markRect(radPillRect(*at, hw));
    out.pills.push_back(makePill(*l, *at, text, sub, fxVisible(l->key).value_or(0), false));
  }
  out.canvas = std::move(*canvas);
  return out;
}

std::vector<VizLabel> RadialRenderer::labels() {
  if (!(P_ >= 1) || popPend_ || !(timeNow_ > popT_) || !layout_) return {};
  if (drag_ && dragFrozenPills_) return *dragFrozenPills_;
  const QRectF plot = radPlotRect(*layout_);
  // Pills carry alphas from fxVisible, which the stamps don't cover, so nothing is cached while
  // fx_ is set or orbs are dying.
  const bool cacheable = !fx_ && fxDie_.empty();

  std::optional<RadBaseLabels> built;
  const RadBaseLabels* base = nullptr;
  if (cacheable) {
    if (!(baseCache_ && baseStamp_.same(buildStamp_, plot, ""))) {
      baseCache_ = buildBaseLabels(plot);
      baseStamp_ = {buildStamp_, plot, ""};
    }
    base = baseCache_ ? &*baseCache_ : nullptr;
  } else {
    built = buildBaseLabels(plot);
    // Clearing both stamps makes the next cacheable call build its pills anew instead of reusing
    // those from before the effect.
    baseStamp_ = {};
    overlayStamp_ = {};
    base = built ? &*built : nullptr;
  }
  if (!base) return {};

  // The ledger's hovered node wins; hovKey_ counts only without one, and a key missing from
  // laidOf_ gives no hover pill.
  std::optional<Laid> hovered = ledgerLaid(ledgerHovered_.lock());
  if (!hovered && hovKey_) {
    const auto it = laidOf_.find(*hovKey_);
    if (it != laidOf_.end()) hovered = laid_[it->second];
  }
  if (!hovered) return base->pills;
  const std::optional<float> alpha = fxVisible(hovered->key);
  if (!alpha) return base->pills;
  const int64_t id = radLabelId(*hovered);
  for (const VizLabel& p : base->pills)
    if (p.id == id) return base->pills;
  if (cacheable && overlayStamp_.same(buildStamp_, plot, hovered->key)) return overlayCache_;

  const auto [text, sub] = pillText(*hovered);
  const float hw = radPillHalfWidth(text, sub);
  // The search reads the base canvas without marking it, and the pills are copied below, so the
  // cached base serves the next hovered orb unchanged.
  std::optional<QPointF> at = radRingSearch(base->canvas, *hovered, hw, kHoverRings);
  if (!at) at = radPillFallback(base->canvas, *hovered, hw);
  std::vector<VizLabel> out = base->pills;
  out.push_back(makePill(*hovered, *at, text, sub, *alpha, true));
  if (cacheable) {
    overlayCache_ = out;
    overlayStamp_ = {buildStamp_, plot, hovered->key};
  }
  return out;
}

}  // namespace tw
