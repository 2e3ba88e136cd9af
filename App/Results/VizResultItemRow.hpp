// VizResultItemRow: one item of an expanded group row in the results
// panel.
//
// Left to right: the tick box (link blue; a click toggles the item in the
// review model), the item's name (its last path component through the
// shared condense cache, led by as many of its folders as tell it apart
// from items of the same name in the group (shownNames); white at 85 %
// when ticked, at 40 % and struck through when not; cut in the middle; the
// full path as tooltip), then,
// while the pointer is over the row, "Quick Look" (the bridge's preview
// path) and "Show in File Manager" buttons, the age of its modification
// time and its size. The context menu offers "Open", "Show in File
// Manager", "Quick Look", "Get Info", "Copy Path" and "Exclude & Never
// Suggest Again" (its "&" shown as written: vizMenuText).
//
// The row keeps only its hover flag; the tick lives in the review model
// and the row re-reads it in refresh(). A click on the row that no button
// takes is left to the group row, which selects its group.
//
// The desktop actions (open with the default application, show in the
// file manager, the file manager's properties window) and the wall clock
// come from a VizResultRowEnvironment, so tests record them instead.
// Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

class QLabel;
class QMenu;

namespace tw {

class VizElidedText;
class VizPlanCheckbox;
class VizResultsButton;

struct VizResultRowEnvironment {
  using PathAction = std::function<void(const std::string& path)>;
  // Seconds since 1970, with fractions; the system's wall clock when empty.
  std::function<double()> now;
  PathAction open;               // the default application
  PathAction showInFileManager;  // vizShowInFileManager
  // FinderGetInfo::show; a folder's measured size comes along, as its own
  // entry says nothing of its contents.
  std::function<void(const std::string& path, std::optional<int64_t> measuredBytes)> getInfo;

  // Empty members filled with the app's own.
  VizResultRowEnvironment completed() const;
};

class VizResultItemRow final : public QWidget {
  Q_OBJECT

 public:
  VizResultItemRow(ResolvedItem item, CleanupGroup group, CleanupViewModel& vm, VizStageBridge* bridge,
                   VizResultRowEnvironment environment, QWidget* parent = nullptr);
  ~VizResultItemRow() override;

  // The names the rows of `items` show, in order: the last path component,
  // condensed; where several items share it, led by the fewest folders
  // above it ("a/b/name") that no other of them ends with.
  static std::vector<std::string> shownNames(const std::vector<ResolvedItem>& items);
  // Shows `name` in place of the last path component alone.
  void setShownName(const std::string& name);

  // The age shown for a modification time at `now` (seconds since 1970):
  // none for a missing time or one not above 0; "today" under a day (also
  // for a time in the future); "N d" under 60 days; "N mo" (30-day months)
  // under 365 days; else years with one decimal, "1.1 y".
  static std::optional<std::string> ageString(std::optional<int64_t> mtimeSec, double now);

  const ResolvedItem& item() const noexcept { return item_; }
  const CleanupGroup& group() const noexcept { return group_; }
  // False when the group's entry of the review model's `excluded` holds the
  // item's path.
  bool included() const;
  // Re-reads the tick (and takes the group's newer value).
  void refresh(const CleanupGroup& group);

  bool hovering() const noexcept { return hovering_; }
  void setHovering(bool hovering);

  // The context menu, its entries in order; the row runs it on a right
  // click.
  std::unique_ptr<QMenu> makeContextMenu();

  VizPlanCheckbox* checkbox() const noexcept { return checkbox_; }
  VizElidedText* nameText() const noexcept { return name_; }
  QLabel* ageLabel() const noexcept { return age_; }
  QLabel* sizeLabel() const noexcept { return size_; }
  // Made on the first hover; null before.
  VizResultsButton* quickLookButton() const noexcept { return quickLook_; }
  VizResultsButton* showInFinderButton() const noexcept { return showInFinder_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void quickLook();

  ResolvedItem item_;
  CleanupGroup group_;
  QPointer<CleanupViewModel> vm_;
  QPointer<VizStageBridge> bridge_;
  VizResultRowEnvironment env_;
  bool hovering_ = false;
  VizPlanCheckbox* checkbox_ = nullptr;
  VizElidedText* name_ = nullptr;
  QWidget* hoverButtons_ = nullptr;
  VizResultsButton* quickLook_ = nullptr;
  VizResultsButton* showInFinder_ = nullptr;
  QLabel* age_ = nullptr;
  QLabel* size_ = nullptr;
};

}  // namespace tw
