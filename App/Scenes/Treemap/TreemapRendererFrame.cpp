// The frame step and the sheet state machine.
#include <algorithm>
#include <cmath>

#include "App/Scenes/Treemap/TreemapRenderer.hpp"
#include "App/Stage/Services/SpotlightFX.hpp"
#include "App/Stage/Services/VizDebug.hpp"

namespace tw {
namespace {

// openable() turns these three kinds away even when they have children. For the other synthetic
// kinds the child count decides.
bool isCollectionNode(const VizNode& node) {
  return node.syntheticKind && (*node.syntheticKind == VizSyntheticKind::looseFiles ||
                                *node.syntheticKind == VizSyntheticKind::remainingFiles ||
                                *node.syntheticKind == VizSyntheticKind::smallerFolders);
}

}  // namespace

void TreemapRenderer::update(float dt, float time) {
  time_ = time;
  // prePass() and encodeScene() both test this flag, so whichever comes first prepares the frame
  // and the other reuses it.
  framePrepared_ = false;

  if (transOn_) {
    const float D = transFast_ ? kDragMorph : gooOn_ ? kGooMorph : kBaseMorph;
    trans_ = std::min(trans_ + dt / D, 1.f);
    if (trans_ >= 1) {
      transOn_ = false;
      treemapSettle(uni_);
      ++settles_;
      gooOn_ = false;
      transFast_ = false;
    }
  }
  if (drag_) drag_->lift = std::min(1.f, drag_->lift + dt / kLiftDur);
  if (ret_) {
    ret_->t += dt;
    if (ret_->t >= kRetDur) ret_.reset();
  }
  if (poof_) {
    poofT_ += dt;
    if (poofT_ >= kPoofLife) poof_.reset();
  }

  reconcile(dt);

  if (rev_) {
    revT_ += dt;
    const float H = float(VizDebug::shared().holdSeconds());
    // encodeEffects() and buildLabels() use the same duration, so the cover and the pills have run
    // back by the time the effect is dropped. The 0.05 floor keeps their divisions off zero when
    // revK0_ is 0.
    if (revT_ >= std::max(revK0_ * H / kRevSpeed, 0.05f) || charge_ || fire_ || transOn_) rev_.reset();
  }
  if (fire_) {
    // A negative tt means no frame has stepped this fire yet. The first one sets the clock to 0
    // without adding dt, so -1 becomes 0, then 0.016 after a 16 ms frame.
    fire_->tt = fire_->tt < 0 ? 0 : fire_->tt + dt;
    if (!fire_->released && fire_->tt >= kFireRelease) releaseFire();
  }
  stepSpotlights(dt, time);
}

bool TreemapRenderer::isQuiet() {
  if (transOn_ || charge_ || rev_ || fire_ || poof_ || drag_ || ret_) return false;
  // The latch counting down, the pointer's exit not yet taken, a sheet
  // opening or closing.
  if (exitPending_ || awayT_ > 0 || !ghost_.empty()) return false;
  for (const TMSheetPtr& sheet : chain_) {
    if (sheet->op != sheet->tgt) return false;
  }
  if (!spotNodes_.empty()) return false;
  return spot_->isStill();
}

// barren_ remembers nodes whose sheet came out without cells; without that test a resting pointer
// would have the same empty sheet built again and again.
bool TreemapRenderer::openable(const TMCell& cell) const {
  return !isCollectionNode(*cell.node) && !cell.node->children().empty() && !barren_.count(cell.node->id);
}

void TreemapRenderer::reconcile(float dt) {
  if (transOn_) {
    if (!chain_.empty() || !ghost_.empty()) closeAll();
    return;
  }
  // The exit waits for the latch to run out. Until then cursorPt_ is kept but not hit-tested
  // below.
  if (exitPending_ && !latch_) {
    cursorPt_.reset();
    hoveredNode_.reset();
    exitPending_ = false;
  }

  std::optional<TMCell> hit = ledgerTopCell(ledgerHovered_.lock());
  if (!hit && !exitPending_ && cursorPt_) {
    for (const TMCell& c : cur_)
      if (treemapContains(c.rect, *cursorPt_)) {
        hit = c;
        break;
      }
  }
  std::optional<TMCell> candidate;
  if (hit && openable(*hit)) candidate = hit;

  if (latch_ && barren_.count(latch_->node->id)) {
    latch_.reset();
    awayT_ = 0;
  }
  if (candidate) {
    if (!latch_ || latch_->node != candidate->node) awayT_ = 0;
    latch_ = candidate;
  } else if (latch_) {
    awayT_ += dt;
    if (awayT_ >= (hit ? kGrace : kAway)) {
      latch_.reset();
      awayT_ = 0;
    }
  }

  std::vector<TMCell> want;
  if (latch_) want.push_back(*latch_);
  // Sheets that match want keep their progress. Going from chain [A] to want [B], i stays 0, A
  // becomes a ghost and B is built. With want empty, A stays in chain_ and closes there, so
  // latching it again reopens it from where it stood.
  size_t i = 0;
  while (i < chain_.size() && i < want.size() && chain_[i]->node == want[i].node) ++i;
  if (i < want.size()) {
    if (i < chain_.size()) {
      ghost_.assign(chain_.begin() + std::ptrdiff_t(i), chain_.end());
      for (const TMSheetPtr& g : ghost_) g->tgt = 0;
      chain_.resize(i);
    }
    for (size_t k = i; k < want.size(); ++k) chain_.push_back(mkLevel(want[k], int64_t(k)));
  }

  // A new sheet without cells gets target 0 at op 0 and is popped further down in this same call;
  // the next call drops its latch through barren_.
  for (size_t k = 0; k < chain_.size(); ++k) chain_[k]->tgt = k < want.size() && !chain_[k]->cells.empty() ? 1 : 0;
  for (const TMSheetPtr& s : chain_) {
    // Opening advances per call and closing by elapsed time: with revealFrames_ at 20 a call adds
    // 0.05. The clamp lands op exactly on tgt, which isQuiet() and settled() compare for equality.
    if (s->tgt > s->op)
      s->op = std::min(s->op + 1 / std::max(revealFrames_, 1.f), s->tgt);
    else
      s->op = std::max(s->op - dt / kClose, s->tgt);
  }
  while (!chain_.empty() && chain_.back()->tgt <= 0 && chain_.back()->op <= 0.0005f) chain_.pop_back();
  if (!ghost_.empty()) {
    TMSheet& g = *ghost_.front();
    g.op = std::max(0.f, g.op - dt / kClose);
    if (g.op <= 0.0005f) ghost_.clear();
  }
}

TMSheetPtr TreemapRenderer::mkLevel(const TMCell& cell, int64_t level) {
  for (auto g = ghost_.begin(); g != ghost_.end(); ++g) {
    if ((*g)->node == cell.node && (*g)->lv == level) {
      TMSheetPtr back = *g;
      ghost_.erase(g);
      back->rect = cell.rect;
      back->tgt = 1;
      return back;
    }
  }
  const QRectF& r = cell.rect;
  // The opening wipe grows from this point. Clamping keeps it inside the sheet: a cursor at x 50
  // and a rect from 100 to 300 give 100.
  QPointF origin = r.center();
  if (cursorPt_)
    origin = QPointF(std::clamp(cursorPt_->x(), r.left(), r.right()), std::clamp(cursorPt_->y(), r.top(), r.bottom()));
  auto sheet = std::make_shared<TMSheet>();
  sheet->node = cell.node;
  sheet->rect = r;
  sheet->lv = level;
  sheet->op = 0;
  sheet->tgt = 1;
  sheet->cells = childCells(cell.node, r);
  sheet->origin = origin;
  sheet->serial = ++sheetSerial_;
  if (sheet->cells.empty()) barren_.insert(cell.node->id);
  return sheet;
}

void TreemapRenderer::closeAll() {
  chain_.clear();
  ghost_.clear();
  latch_.reset();
  awayT_ = 0;
  barren_.clear();
}

}  // namespace tw
