// VizBreadcrumbTrail: the navigation chrome at the head of the ledger
// column. It shows where the map is drilled: the path from the scan root
// to the stage's drill root, each ancestor as a VizCrumbButton that drills
// the stage there, the current level as emphasised text, and (when allowed
// and not at the root) a back pill that climbs one level, as Escape on the
// stage does. Above the path sits the caller's action row; after it, at
// the far end of the row, the caller's trailing view.
//
//   row 1   the actions, at their natural size
//   row 2   [back pill] ( root › … › a › b › current )  <space>  [trailing]
//
// Deep paths are cut: with five or more ancestors the capsule shows the
// root, "…", the two ancestors above the current level and the current
// level, so never more than five names. A trail on screen whose capsule
// cannot hold those names at their least (a letter each side of their
// cut) beside the back pill cuts more of the middle: the root and the
// levels nearest the current one go last, and the current level keeps up
// to half the room before any crumb goes.
//
// The trailing view stands at the far end of the crumbs' row while the row
// holds both; else on a line of its own below them, at the far end. The
// action row takes the whole width, its chips wrapping as they need.
//
// Names: an ancestor shows VizModel::displayName with its count, the
// current level VizModel::contextDisplayName with its count, both
// condensed through the shared condense cache; the uncondensed name is the
// tooltip. The trail keeps no state: it is rebuilt from the bridge's drill
// root whenever the bridge announces a new drill root or tree version.
//
// Motion: whenever the chain's length changes, the capsule eases out over
// 0.22 s from its old width to its new one, its segments standing at their
// new places (growing, it uncovers them; shrinking, its tail closes in
// behind them). The back pill comes and goes over the same time, sliding
// out from under the leading edge as its slot opens, and fading. With
// reduce motion the trail changes at once; frames are asked for only while
// something moves.
//
// The trail takes ownership of the action row and trailing widgets.
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

#include "App/Tree/VizNode.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "App/Widgets/VizHoverFade.hpp"

class QHBoxLayout;

namespace tw {

class VizBackPill;
class VizStageBridge;

class VizBreadcrumbTrail final : public QWidget {
  Q_OBJECT

 public:
  struct Segment {
    enum class Kind { ancestor, current, ellipsis };
    Kind kind = Kind::ellipsis;
    VizNodePtr node;  // null for the ellipsis

    friend bool operator==(const Segment&, const Segment&) = default;
  };

  // Ancestor count from which the middle of the path is cut.
  static constexpr size_t kCutFrom = 5;
  // The most ancestors named once the middle is cut: the root and the two
  // levels above the current one.
  static constexpr size_t kMostNamed = 3;
  // No limit but the cut above.
  static constexpr size_t kAllNamed = static_cast<size_t>(-1);

  static constexpr double kMoveSeconds = 0.22;

  // `clock` times the motion.
  VizBreadcrumbTrail(VizStageBridge& bridge, VizNodePtr rootNode, bool backPill, QWidget* actions = nullptr,
                     QWidget* trailing = nullptr, QWidget* parent = nullptr,
                     VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizBreadcrumbTrail() override;

  // Read at every change; ReduceMotion::current() until set.
  void setReduceMotion(std::function<bool()> reduceMotion);
  bool moving() const;
  // Puts what moves where the clock's present has it; every frame does,
  // and a test that moved its clock.
  void step();
  // The capsule's width as drawn now, and the room the back pill's slot
  // takes (the pill and its spacing; 0 while it is closed).
  double capsuleWidth() const;
  int pillRoom() const;

  // From the scan root down to `drillRoot` (null: the root), skipping a
  // folder shown collapsed into its loose files; a drill root outside
  // `rootNode` ends the climb at its topmost ancestor.
  static VizNodes drillChain(const VizNodePtr& drillRoot, const VizNodePtr& rootNode);
  VizNodes drillChain() const;
  // The segments of `chain` naming at most `named` ancestors (never more
  // than kMostNamed once the middle is cut).
  static std::vector<Segment> segments(const VizNodes& chain, size_t named = kAllNamed);
  // The uncondensed names of an ancestor crumb and of the current level.
  static std::string ancestorName(const VizNode& node);
  static std::string currentName(const VizNode& node);

  // The ledger passes false while the treemap shows its own back pill.
  void setBackPill(bool backPill);
  bool backPillAllowed() const noexcept { return backPill_; }

  // ---- What is shown (for tests and the ledger) ----------------------------
  // The back pill when shown, else null.
  VizBackPill* backPill() const;
  // The capsule's texts in order, separators left out ("…" for the cut).
  QStringList shownTexts() const;
  const std::vector<Segment>& shownSegments() const noexcept { return shown_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  // Names as many ancestors as the room holds (see above).
  void fit();
  // The width the capsule may take: the trail's less the back pill's.
  int capsuleRoom() const;
  void climb();
  void dropLeavingPill();

  VizStageBridge& bridge_;
  VizNodePtr rootNode_;
  bool backPill_;
  VizFrameTimeline* timeline_;  // child of this
  VizHoverFade move_;           // 0 to 1 over one move of the capsule
  VizHoverFade pillIn_;         // the back pill's presence
  double fromWidth_ = 0;
  double toWidth_ = 0;
  size_t chainLength_ = 0;
  QLayout* row_ = nullptr;
  size_t named_ = kAllNamed;
  bool fitting_ = false;
  QWidget* pillSlot_ = nullptr;
  QWidget* capsule_ = nullptr;
  QHBoxLayout* capsuleRow_ = nullptr;
  QPointer<VizBackPill> pill_;
  QPointer<VizBackPill> leavingPill_;
  std::vector<Segment> shown_;
};

}  // namespace tw
