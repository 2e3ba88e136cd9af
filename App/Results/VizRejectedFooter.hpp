// VizRejectedFooter: the line that closes the results panel's group list
// when the plan carries proposals the analysis's safety checks turned
// down: "<n> proposal(s) rejected by safety checks" behind a chevron, in
// slate (onto two lines where the column is too narrow for one), opening
// (at once, without animation) into one entry per proposal, in order: its
// label (10.5 pt semibold, white at 70 %) over its reason (10 pt, slate,
// wrapped), indented 12 pt. Two proposals with the same label are two
// entries.
//
// `open` is the footer's own state: closed when it is made, toggled only
// by its button. setRejected() replaces the list and keeps `open`.
// Main thread only.
#pragma once

#include <QWidget>

#include <vector>

#include "TarnwickCore/Cleanup/CleanupPlan.hpp"

class QVBoxLayout;

namespace tw {

class VizResultsButton;

class VizRejectedFooter final : public QWidget {
  Q_OBJECT

 public:
  explicit VizRejectedFooter(std::vector<RejectedProposal> rejected, QWidget* parent = nullptr);

  static QString title(size_t count);

  const std::vector<RejectedProposal>& rejected() const noexcept { return rejected_; }
  void setRejected(std::vector<RejectedProposal> rejected);

  bool isOpen() const noexcept { return open_; }
  // As a click on the line.
  void toggle();

  VizResultsButton* button() const noexcept { return button_; }
  // The shown entries (none while closed).
  QWidget* entries() const noexcept { return entries_; }

 private:
  void rebuildEntries();

  std::vector<RejectedProposal> rejected_;
  bool open_ = false;
  VizResultsButton* button_ = nullptr;
  QWidget* entries_ = nullptr;
  QVBoxLayout* entriesLayout_ = nullptr;
};

}  // namespace tw
