// VizCollectorStrip: the clean strip at the top of the ledger column in
// results mode. What it shows follows the session's clean state:
//
//   idle, confirming   the staged total (rolling), "<n> item(s) staged" or
//                      "nothing staged — tick groups in the plan", and the
//                      clean button ("Delete only Safe files", or
//                      "Reclaim — keep every file" when every staged group
//                      re-clones duplicates); with nothing staged the
//                      button is dimmed to 35 % and does nothing. While
//                      confirming the card is up over the map.
//   countdown          "cleaning in 4.3 s" in red (never below 0.0),
//                      redrawn every 0.05 s, and "Cancel"
//   running            a spinner, "cleaning <group>…" and the hint about
//                      administrator prompts
//   done               a green check (an amber warning when something
//                      failed, was refused or went unrecorded), what the
//                      run did with the bytes: "<bytes> freed" for what is
//                      gone for good, "<bytes> moved to Trash" with "empty
//                      the Trash to reclaim the space" for what went to the
//                      Trash; then, when they apply, the refusal ("Administrator
//                      access was refused — 1 protected item was not
//                      removed"), the failure count, the protected items
//                      "Not Now" left in place, those a map without its
//                      root's identity left ("1 protected item left in
//                      place — it can be removed after a fresh scan") with
//                      "Rescan", which scans the map's root again, the
//                      deletion log that could not be written; and "done"
//                      back to idle
//
// Each content is a row that gives way in a narrow column: where the row
// cannot hold its texts at their natural width beside its buttons (the
// clean button, Cancel, Rescan and done), the buttons take a line of their
// own below, under the texts; a text the column still cannot hold wraps
// (the totals and the hints too, never cut).
//
// The countdown only shows time: the clean starts from the session's own
// timer. When the state becomes done with failures, the alert "Some items
// couldn't be cleaned" lists them (failureSummary); it is view state, so a
// strip made later does not show it again. The strip moves the session
// from idle (or done) to confirming and from done back to idle; it reads
// the session and its review model after each of their change signals.
// Main thread only.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "App/Results/VizResultsSession.hpp"

class QLabel;

namespace tw {

class CleanupViewModel;
class RollingNumberText;
class VizCapsuleControl;

class VizCollectorStrip final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCountdownRedrawMs = 50;
  static constexpr size_t kListedFailures = 6;

  // The strip's red, shared with its countdown: sRGB (0.85, 0.38, 0.36).
  static QColor red();

  static QString trashTooltip();
  static QString recloneTooltip();
  static QString failureSummary(const std::vector<VizResultsSession::CleanFailure>& failures);
  // The done content's texts.
  static QString doneHeadline(const VizResultsSession::CleanState& state);
  static QString refusalText(const VizResultsSession::CleanReport& report);
  static QString failedText(size_t failures);
  static QString declinedText(int64_t items);
  static QString rescanText(int64_t items);
  static QString logText(const std::string& why);
  // "cleaning in %.1f s" of max(0, seconds).
  static QString countdownText(double seconds);

  // `session` must have its review model (vm()).
  explicit VizCollectorStrip(VizResultsSession& session, QWidget* parent = nullptr);
  ~VizCollectorStrip() override;

  // The staged groups among the review model's visible groups, in its order.
  std::vector<CleanupGroup> stagedVisibleGroups() const;
  // Some staged visible group exists and each re-clones duplicates.
  bool recloneOnly() const;

  // Which content shows.
  enum class Content { idle, countdown, running, done };
  Content content() const noexcept { return content_; }

  bool failuresShown() const noexcept { return failuresShown_; }
  // The open failure alert, null when none.
  QMessageBox* failureAlert() const noexcept { return alert_; }

  RollingNumberText* stagedTotal() const noexcept { return total_; }
  QLabel* stagedLine() const noexcept { return stagedLine_; }
  VizCapsuleControl* cleanButton() const noexcept { return cleanButton_; }
  QLabel* countdownLabel() const noexcept { return countdown_; }
  VizCapsuleControl* cancelButton() const noexcept { return cancelButton_; }
  QLabel* runningLabel() const noexcept { return running_; }
  QLabel* freedLabel() const noexcept { return freed_; }
  QLabel* trashHintLabel() const noexcept { return trashHint_; }
  QLabel* refusalLabel() const noexcept { return refusal_; }
  QLabel* failedLabel() const noexcept { return failed_; }
  QLabel* declinedLabel() const noexcept { return declined_; }
  QLabel* rescanLabel() const noexcept { return rescan_; }
  VizCapsuleControl* rescanButton() const noexcept { return rescanButton_; }
  QLabel* logLabel() const noexcept { return log_; }
  // Whether the done content leads with the warning instead of the check.
  bool warns() const;
  VizCapsuleControl* doneButton() const noexcept { return doneButton_; }
  bool countdownTicking() const { return ticker_.isActive(); }

  // Re-reads session and review model.
  void refresh();
  // Redraws the countdown from the session's clock (the ticker's step).
  void tick();

 private:
  void cleanStateChanged();
  void showFailures();
  void clean();

  QPointer<VizResultsSession> session_;
  CleanupViewModel& vm_;
  VizResultsSession::CleanState lastState_;
  Content content_ = Content::idle;
  bool failuresShown_ = false;
  bool shown_ = false;  // refreshed once already
  QPointer<QMessageBox> alert_;
  QTimer ticker_;

  QWidget* idle_ = nullptr;
  RollingNumberText* total_ = nullptr;
  QLabel* stagedLine_ = nullptr;
  VizCapsuleControl* cleanButton_ = nullptr;
  QWidget* countdownBox_ = nullptr;
  QLabel* countdown_ = nullptr;
  VizCapsuleControl* cancelButton_ = nullptr;
  QWidget* runningBox_ = nullptr;
  QLabel* running_ = nullptr;
  QWidget* doneBox_ = nullptr;
  QWidget* check_ = nullptr;
  QWidget* warning_ = nullptr;
  QLabel* freed_ = nullptr;
  QLabel* trashHint_ = nullptr;
  QLabel* refusal_ = nullptr;
  QLabel* failed_ = nullptr;
  QLabel* declined_ = nullptr;
  QLabel* rescan_ = nullptr;
  VizCapsuleControl* rescanButton_ = nullptr;
  QLabel* log_ = nullptr;
  VizCapsuleControl* doneButton_ = nullptr;
};

}  // namespace tw
