// Throwing a tile away: the hold that charges it and bursts it into flakes,
// and the drag that lifts it off the map to the Trash (a drop bursts it
// where it was let go, a release elsewhere flies it home).
//
// Every burst's completion is called exactly once: by the frame step when
// the burst has run, at once when the node is not on screen, by a timer
// when frames stopped, and, when a second burst starts while the first is
// still flying, right before the second, so the stage always learns that
// the first node may go.
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "App/GPU/GpuDevice.hpp"
#include "App/Scenes/Mulberry32.hpp"
#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Scenes/Treemap/TreemapEasing.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

using treemap::smooth01;

std::array<float, 3> rgb(const VizRGB& c) { return {c.r, c.g, c.b}; }

QRectF ghostRect(const TMDragCtx& d) {
  const double w = d.srcSize.width(), h = d.srcSize.height();
  return QRectF(d.cursor.x() - d.anchor.x() * w, d.cursor.y() - d.anchor.y() * h, w, h);
}

}  // namespace

double TreemapRenderer::mediaNow() const {
  if (mediaClock_) return mediaClock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TreemapRenderer::setDelayedTask(DelayedTask schedule) { delayedTask_ = std::move(schedule); }

std::optional<TMFxCtx> TreemapRenderer::makeFx(const VizNodePtr& node) {
  if (!node) return std::nullopt;
  const std::optional<QRectF> r = screenRect(node);
  if (!r) return std::nullopt;
  const float s = scale();
  TMFxCtx fx;
  fx.node = node;
  fx.rectDev = {float(r->x()) * s, float(r->y()) * s, float(r->width()) * s, float(r->height()) * s};
  fx.col = rgb(tileStyle(*node).fill);
  fx.seed = node->id;
  return fx;
}

void TreemapRenderer::buildFlakes(TMFxCtx& fx, std::optional<float> spread) {
  if (fx.flakeBuf) return;
  const float sp = spread ? *spread : float(VizDebug::shared().holdSeconds());
  const float s = scale();
  const auto [x, y, w, h] = fx.rectDev;
  const int64_t cols = std::clamp<int64_t>(std::lround(w / (1.75f * s)), 8, 300);
  const int64_t rows = std::clamp<int64_t>(std::lround(h / (1.75f * s)), 6, 220);
  const float cw = w / float(cols), ch = h / float(rows);
  const float size = std::max(cw, ch) * 1.2f;
  const float wmax = std::max(w, 1.f);
  // Flakes near the left edge leave at once; the front then crosses the
  // tile in `sp` seconds.
  const float lead = 18 * s * sp / wmax + 0.03f;
  Mulberry32 random(uint32_t(uint64_t(fx.seed) * 131u) + 7u);
  std::vector<TMFlake> flakes(size_t(rows * cols));
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      float u[7];
      for (float& each : u) each = random.next();
      const float px = x + (float(j) + 0.2f + 0.6f * u[0]) * cw;
      const float py = y + (float(i) + 0.2f + 0.6f * u[1]) * ch;
      TMFlake& f = flakes[size_t(i * cols + j)];
      f.pds[0] = px;
      f.pds[1] = py;
      f.pds[2] = std::max(0.f, (px - x) / wmax * sp - lead + kFlakeJitter * u[2]);
      f.pds[3] = (0.6f + 0.5f * u[3]) * size;
      f.ms[0] = u[4];
      f.ms[1] = u[5];
      f.ms[2] = u[6];
      f.ms[3] = 0;
    }
  }
  fx.flakeCount = rows * cols;
  // Without a buffer the effect still shows its cover.
  fx.flakeBuf = device_->makeBuffer(flakes.data(), flakes.size() * sizeof(TMFlake));
}

// ---- Hold to delete --------------------------------------------------------------------

void TreemapRenderer::delCharge(const VizNodePtr& node, float k) {
  if (k < 0) {
    if (!charge_) return;
    rev_ = std::move(charge_);
    charge_.reset();
    revK0_ = std::clamp(rev_->k, 0.f, 1.f);
    revT_ = 0;
    return;
  }
  if (!charge_ || charge_->node != node) {
    std::optional<TMFxCtx> fx = makeFx(node);
    if (!fx) return;
    buildFlakes(*fx);
    charge_ = std::move(fx);
    rev_.reset();
  }
  charge_->k = std::clamp(k, 0.f, 1.f);
}

void TreemapRenderer::releaseFire() {
  if (!fire_) return;
  TMFxCtx fx = std::move(*fire_);
  fire_.reset();
  fx.released = true;
  gooPending_ = true;
  lastFired_ = fx.node;
  // Taken out of the record before the call: it can run only once, and the
  // stage may hand over a new tree from inside it.
  std::function<void()> completion = std::move(fx.completion);
  if (completion) completion();
}

bool TreemapRenderer::flushStrandedFire() {
  if (!fire_ || !fire_->completion) return false;
  if (mediaNow() - fire_->wall < kFireRelease) return false;
  releaseFire();
  return true;
}

void TreemapRenderer::delFire(const VizNodePtr& node, std::function<void()> completion) {
  flushStrandedFire();
  // A burst still flying is finished before the next one takes its place;
  // replacing it would drop its completion and the stage would never move
  // its node to the Trash.
  if (fire_) releaseFire();

  std::optional<TMFxCtx> fx;
  if (charge_ && node && charge_->node == node) {
    fx = std::move(charge_);
  } else {
    fx = makeFx(node);
  }
  if (!fx) {
    if (completion) completion();
    return;
  }
  charge_.reset();
  rev_.reset();
  fx->k = 1;
  fx->completion = std::move(completion);
  fx->tt = -1;
  fx->wall = mediaNow();
  buildFlakes(*fx);
  fire_ = std::move(fx);

  // Frames may stop (a hidden window) before the burst ends; this still
  // completes it.
  std::weak_ptr<bool> alive = alive_;
  std::function<void()> check = [this, alive] {
    if (alive.lock()) flushStrandedFire();
  };
  if (delayedTask_) {
    delayedTask_(kStrandedCheck, std::move(check));
  } else if (QCoreApplication* app = QCoreApplication::instance()) {
    QTimer::singleShot(int(kStrandedCheck * 1000), app, std::move(check));
  }
}

// ---- Drag to the Trash -------------------------------------------------------------------

void TreemapRenderer::dragBegan(const VizNodePtr& node, QPointF at) {
  if (!node) return;
  std::optional<QRectF> r;
  for (const TMCell& c : liveCells())
    if (c.node == node) {
      r = c.rect;
      break;
    }
  if (!r) r = screenRect(node);
  if (!r) r = treemapPlotRect(layout_);

  if (charge_ && charge_->node == node) charge_.reset();
  if (rev_ && rev_->node == node) rev_.reset();
  ret_.reset();

  TMDragCtx d;
  d.node = node;
  d.col = rgb(tileStyle(*node).fill);
  d.srcSize = r->size();
  d.cursor = at;
  d.lift = 0;
  const auto fraction = [](double offset, double size) {
    return std::clamp(size > 1 ? offset / size : offset, 0.08, 0.92);
  };
  d.anchor = QPointF(fraction(at.x() - r->x(), r->width()), fraction(at.y() - r->y(), r->height()));
  drag_ = std::move(d);
  dragExclude_ = node;

  // The other tiles close the gap quickly.
  std::vector<TMCell> from = liveCells();
  std::erase_if(from, [&](const TMCell& c) { return c.node == node; });
  std::vector<TMCell> next = topCells();
  uni_ = treemapBuildUnion(from, next, std::nullopt, true, treemapPlotRect(layout_));
  cur_ = std::move(next);
  ++buildStamp_;

  closeAll();
  cursorPt_.reset();
  hoveredNode_.reset();
  exitPending_ = false;

  trans_ = 0;
  transOn_ = true;
  gooOn_ = false;
  transFast_ = true;
  gooPending_ = false;
}

void TreemapRenderer::dragMoved(const VizNodePtr& /*node*/, QPointF at) {
  if (drag_) drag_->cursor = at;
}

std::optional<TMDragCtx> TreemapRenderer::endDrag() {
  std::optional<TMDragCtx> d = std::move(drag_);
  drag_.reset();
  dragExclude_.reset();
  return d;
}

void TreemapRenderer::dragCancelled(const VizNodePtr& /*node*/, QPointF /*at*/) {
  const std::optional<TMDragCtx> ended = endDrag();
  if (!ended) return;
  const TMDragCtx& d = *ended;

  std::vector<TMCell> next = topCells();
  uni_ = treemapBuildUnion(liveCells(), next, std::nullopt, true, treemapPlotRect(layout_));
  cur_ = std::move(next);
  ++buildStamp_;
  trans_ = 0;
  transOn_ = true;
  transFast_ = true;

  for (const TMCell& c : cur_) {
    if (c.node != d.node) continue;
    TMReturnCtx r;
    r.node = d.node;
    r.col = d.col;
    r.from = ghostRect(d);
    r.to = c.rect;
    r.lift0 = smooth01(d.lift);
    r.t = 0;
    ret_ = std::move(r);
    break;
  }
}

void TreemapRenderer::dragCommitted(const VizNodePtr& /*node*/, QPointF /*at*/) {
  const std::optional<TMDragCtx> ended = endDrag();
  if (!ended) return;
  const TMDragCtx& d = *ended;
  // The tile bursts where it was let go; the stage removes the node and the
  // map closes over it with the next tree.
  const QRectF r = ghostRect(d);
  const float s = scale();
  TMFxCtx fx;
  fx.node = d.node;
  fx.rectDev = {float(r.x()) * s, float(r.y()) * s, float(r.width()) * s, float(r.height()) * s};
  fx.col = d.col;
  fx.seed = d.node->id;
  fx.k = 1;
  fx.tt = -1;
  fx.wall = 0;
  buildFlakes(fx, kPoofSpread);
  poof_ = std::move(fx);
  poofT_ = 0;
}

std::optional<TreemapRenderer::Ghost> TreemapRenderer::ghostState() const {
  if (drag_) return Ghost{ghostRect(*drag_), smooth01(drag_->lift), drag_->col, drag_->node};
  if (ret_) {
    const float p = std::clamp(ret_->t / kRetDur, 0.f, 1.f);
    const float e = 1 - (1 - p) * (1 - p) * (1 - p);
    const QRectF& f = ret_->from;
    const QRectF& t = ret_->to;
    const QRectF rect(f.x() + (t.x() - f.x()) * e, f.y() + (t.y() - f.y()) * e,
                      f.width() + (t.width() - f.width()) * e, f.height() + (t.height() - f.height()) * e);
    return Ghost{rect, (1 - e) * ret_->lift0, ret_->col, ret_->node};
  }
  return std::nullopt;
}

}  // namespace tw
