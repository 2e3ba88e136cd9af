// VizResultsPanel: the list half of results mode in the ledger column.
//
// Top to bottom: the plan's heading ("CLEANUP PLAN", the rolling total of
// ticked bytes with " reclaimable", the analysis date when known), the
// tier filter chips ("all" and one per tier that has visible groups, with
// the counts of the whole plan; a chip that does not fit beside the others
// takes the next line), the "stage all" · "none" links (acting on
// the listed groups), and a scrolling list of the filtered groups
// (VizResultGroupRow), closed by two optional footers: the note on plan
// bytes the map cannot show (the session's unmappedBytes) and the
// rejected-proposals footer (VizRejectedFooter). An item exclusion that
// could not be saved raises the alert "Exclusion not saved"; dismissing it
// clears the review model's exclusionError.
//
// The panel keeps no state of its own: it reads the results session and
// its review model after each of their change signals, and every control
// writes back to them, so the clean strip, the map and the panel agree.
// The bar scale handed to the rows is the largest sum of ticked bytes
// among the listed groups (1 for an empty list). Rows are built in
// batches as the list scrolls towards their place, and kept once built;
// the footers follow the last row, so they appear once every row is.
//
// Main thread only; the session outlives the panel or takes it down.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Results/VizResultItemRow.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tw {

class CleanupViewModel;
class RollingNumberText;
class VizFlowLayout;
class VizRejectedFooter;
class VizResultGroupRow;
class VizResultsButton;
class VizResultsSession;

class VizResultsPanel final : public QWidget {
  Q_OBJECT

 public:
  // Rows built at a time as the list scrolls.
  static constexpr int kRowBatch = 24;

  // `session` must have its review model (vm()).
  VizResultsPanel(VizResultsSession& session, VizStageBridge* bridge, VizResultRowEnvironment environment = {},
                  QWidget* parent = nullptr);
  ~VizResultsPanel() override;

  static QString unmappedNote(int64_t bytes);
  static QString analyzedText(std::chrono::system_clock::time_point date);
  // The bar scale for the listed groups.
  static int64_t maxBytes(const std::vector<CleanupGroup>& listed, const CleanupViewModel& vm);

  // Re-reads session and review model.
  void refresh();
  // Builds at least `count` rows (all, when more); for callers that must
  // reach a row without scrolling.
  void buildRows(size_t count);

  RollingNumberText* totalText() const noexcept { return total_; }
  QLabel* dateLabel() const noexcept { return date_; }
  // The chips in order: "all", then one per tier with visible groups.
  const std::vector<VizResultsButton*>& chips() const noexcept { return chips_; }
  // The chip of `tier` (nullopt: "all"); null when not shown.
  VizResultsButton* chip(std::optional<SafetyTier> tier) const;
  bool chipActive(std::optional<SafetyTier> tier) const;
  VizResultsButton* stageAllLink() const noexcept { return stageAll_; }
  VizResultsButton* unstageAllLink() const noexcept { return unstageAll_; }
  // The rows built so far, in list order.
  const std::vector<VizResultGroupRow*>& groupRows() const noexcept { return rows_; }
  VizResultGroupRow* row(const std::string& groupId) const;
  // Shown only while the condition holds and every row is built.
  QLabel* unmappedLabel() const noexcept { return unmapped_; }
  VizRejectedFooter* rejectedFooter() const noexcept { return rejected_; }
  bool footerShown() const;
  QScrollArea* scrollArea() const noexcept { return scroll_; }
  // The open exclusion alert, null when none.
  QMessageBox* exclusionAlert() const noexcept { return alert_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ChipKey {
    std::optional<SafetyTier> tier;
    int count = 0;
    bool active = false;
    friend bool operator==(const ChipKey&, const ChipKey&) = default;
  };

  void refreshHeader();
  void refreshChips();
  void refreshRows();
  void refreshFooter();
  void refreshAlert();
  // Builds more rows while the list's end is near the visible part.
  void fillViewport();

  QPointer<VizResultsSession> session_;
  CleanupViewModel& vm_;
  QPointer<VizStageBridge> bridge_;
  VizResultRowEnvironment env_;

  RollingNumberText* total_ = nullptr;
  QLabel* date_ = nullptr;
  QWidget* chipsRow_ = nullptr;
  VizFlowLayout* chipsLayout_ = nullptr;
  std::vector<ChipKey> chipKeys_;
  std::vector<VizResultsButton*> chips_;
  VizResultsButton* stageAll_ = nullptr;
  VizResultsButton* unstageAll_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<VizResultGroupRow*> rows_;
  size_t wanted_ = kRowBatch;
  size_t listed_ = 0;  // groups in the current list
  QWidget* unmappedBox_ = nullptr;
  QLabel* unmapped_ = nullptr;
  QWidget* rejectedBox_ = nullptr;
  VizRejectedFooter* rejected_ = nullptr;
  QPointer<QMessageBox> alert_;
  bool refreshing_ = false;
  bool shown_ = false;  // refreshed once already
};

}  // namespace tw
