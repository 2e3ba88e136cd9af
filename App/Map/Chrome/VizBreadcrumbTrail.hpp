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
// level, so never more than five names.
//
// Names: an ancestor shows VizModel::displayName with its count, the
// current level VizModel::contextDisplayName with its count, both
// condensed through the shared condense cache; the uncondensed name is the
// tooltip. The trail keeps no state: it is rebuilt from the bridge's drill
// root whenever the bridge announces a new drill root or tree version.
//
// The trail takes ownership of the action row and trailing widgets.
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

#include "App/Tree/VizNode.hpp"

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

  VizBreadcrumbTrail(VizStageBridge& bridge, VizNodePtr rootNode, bool backPill, QWidget* actions = nullptr,
                     QWidget* trailing = nullptr, QWidget* parent = nullptr);
  ~VizBreadcrumbTrail() override;

  // From the scan root down to `drillRoot` (null: the root), skipping a
  // folder shown collapsed into its loose files; a drill root outside
  // `rootNode` ends the climb at its topmost ancestor.
  static VizNodes drillChain(const VizNodePtr& drillRoot, const VizNodePtr& rootNode);
  VizNodes drillChain() const;
  static std::vector<Segment> segments(const VizNodes& chain);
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

 private:
  void rebuild();
  void climb();

  VizStageBridge& bridge_;
  VizNodePtr rootNode_;
  bool backPill_;
  QHBoxLayout* row_ = nullptr;
  QWidget* capsule_ = nullptr;
  QHBoxLayout* capsuleRow_ = nullptr;
  QPointer<VizBackPill> pill_;
  std::vector<Segment> shown_;
};

}  // namespace tw
