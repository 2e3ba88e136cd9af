// VizResultGroupRow: one group of the listed plan in the results panel.
//
// The line: the staging checkbox (the tier colour; toggles the group's
// staging in the session), the tier dot, the label, the app-usage badge
// when the plan holds usage evidence with a time, the number of items
// (ticked or not), the ticked bytes (rolling) and the expand chevron.
// Under it a 3-point bar compares the ticked bytes with `maxBytes`, the
// panel's largest listed group. Expanded, the row adds the rationale, one
// line per usage evidence, notices about items the plan left out, "All"
// and "None" links and one VizResultItemRow per item.
//
// The label takes up to two lines, cut in the middle past them, with its
// whole text as tooltip while cut; among labels that share a beginning
// the cut falls in that beginning (setTellingFrom). Where the label would
// keep less than kLeastLabelWidth beside the badge, count and bytes (a
// narrow column), those figures take a line of their own under it.
//
// Selection, expansion and staging live in the session, ticks in the
// review model: the panel calls refresh() after every change of either,
// and the row re-reads them; it keeps only its hover flag. A left click
// anywhere in the row that no button takes selects the group. The chevron
// turns with an ease-out of 0.15 s; the expanded part appears and goes at
// once.
//
// Main thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Results/VizResultItemRow.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "TarnwickCore/Cleanup/CleanupModel.hpp"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tw {

class CleanupViewModel;
class RollingNumberText;
class VizDot;
class VizElidedText;
class VizPlanCheckbox;
class VizResultsButton;
class VizResultsSession;

class VizResultGroupRow final : public QWidget {
  Q_OBJECT

 public:
  struct UsageBadge {
    std::string text;
    std::string help;
    friend bool operator==(const UsageBadge&, const UsageBadge&) = default;
  };

  static constexpr double kExpandSeconds = 0.15;
  static constexpr int kLeastLabelWidth = 130;

  VizResultGroupRow(CleanupGroup group, VizResultsSession& session, CleanupViewModel& vm, VizStageBridge* bridge,
                    int64_t maxBytes, VizResultRowEnvironment environment = {}, QWidget* parent = nullptr);
  ~VizResultGroupRow() override;

  // The badge of the evidence with the latest sign (its last sign, else
  // its floor; the first among equals) at `now` (whole seconds since
  // 1970): its compact age, with "+" when only the floor is known; the
  // help lists every evidence's summary. None without such an evidence.
  static std::optional<UsageBadge> usageBadge(const CleanupGroup& group, int64_t now);
  // The bar's filled share: ticked ÷ max(maxBytes, 1), at most 1.
  static double barFraction(int64_t tickedBytes, int64_t maxBytes);
  static QString stagingTooltip(SafetyTier tier);
  // "3 matched item(s) are protected by the system and were left out".
  static QString guardNotice(int64_t count);
  // "2 item(s) hidden by your exclusion rules".
  static QString rulesNotice(int64_t count);

  const CleanupGroup& group() const noexcept { return group_; }
  // Re-reads session and review model; the group value may be newer.
  void refresh(const CleanupGroup& group, int64_t maxBytes);
  // Where the label starts to differ from those that share its beginning
  // (VizElidedText::tellingStarts); -1 for none.
  void setTellingFrom(qsizetype index);
  // Whether the figures stand on a line of their own under the label.
  bool stacked() const;

  bool selected() const;
  bool expanded() const;
  bool staged() const;
  int64_t maxBytes() const noexcept { return maxBytes_; }
  double shownBarFraction() const noexcept { return barFraction_; }
  bool hovering() const noexcept { return hovering_; }
  void setHovering(bool hovering);
  const std::optional<UsageBadge>& badge() const noexcept { return badge_; }

  VizPlanCheckbox* checkbox() const noexcept { return checkbox_; }
  VizElidedText* labelText() const noexcept { return label_; }
  QLabel* countLabel() const noexcept { return count_; }
  RollingNumberText* bytesText() const noexcept { return bytes_; }
  QAbstractButton* chevron() const;
  // Null while collapsed.
  QWidget* expandedBody() const noexcept { return body_; }
  VizResultsButton* allLink() const noexcept { return allLink_; }
  VizResultsButton* noneLink() const noexcept { return noneLink_; }
  // The notice lines shown in the expanded part, in order.
  std::vector<QString> noticeTexts() const;
  std::vector<QString> evidenceTexts() const;
  std::vector<VizResultItemRow*> itemRows() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Chevron;
  class Bar;
  class Badge;

  void buildBody();
  void placeFigures();
  void refreshBody();
  void refreshItems();

  CleanupGroup group_;
  QPointer<VizResultsSession> session_;
  CleanupViewModel& vm_;
  QPointer<VizStageBridge> bridge_;
  VizResultRowEnvironment env_;
  int64_t maxBytes_ = 1;
  double barFraction_ = 0;
  bool hovering_ = false;
  bool shown_ = false;  // refreshed once already
  std::optional<UsageBadge> badge_;

  VizPlanCheckbox* checkbox_ = nullptr;
  VizDot* dot_ = nullptr;
  VizElidedText* label_ = nullptr;
  Badge* badgeView_ = nullptr;
  QLabel* count_ = nullptr;
  RollingNumberText* bytes_ = nullptr;
  Chevron* chevron_ = nullptr;
  Bar* bar_ = nullptr;
  QVBoxLayout* stack_ = nullptr;
  QHBoxLayout* line_ = nullptr;
  QWidget* figures_ = nullptr;
  QVBoxLayout* figuresBox_ = nullptr;  // on the line, where the figures stand beside the label
  QHBoxLayout* under_ = nullptr;       // the figures' own line under it

  QWidget* body_ = nullptr;
  QLabel* rationale_ = nullptr;
  QWidget* evidence_ = nullptr;
  std::vector<AppUsageEvidence> evidenceShown_;
  QLabel* guardNotice_ = nullptr;
  QLabel* rulesNotice_ = nullptr;
  VizResultsButton* allLink_ = nullptr;
  VizResultsButton* noneLink_ = nullptr;
  QWidget* items_ = nullptr;
  QVBoxLayout* itemsLayout_ = nullptr;
  std::vector<VizResultItemRow*> itemRows_;
};

}  // namespace tw
