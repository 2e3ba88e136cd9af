// VizSelectionStrip: the selection's line at the end of the breadcrumbs.
//
//   nothing ticked   "select all" · "none"
//   something        "<n> selected · <size>"  [Trash]  "clear"
//
// n and the size count only the top-level ticked nodes: a node is left out
// when anything above it is ticked too, so a folder and a file inside it
// count once, at the folder's size. "select all" ticks, among the listed
// nodes only (not the rows of expanded folders), those the deletion gate
// would let go (VizLedgerOutline::deletable). "Trash" hands every ticked
// node to the stage's batch deletion, which keeps only what it may delete;
// without a stage nothing happens and the selection stays. "none" and
// "clear" untick everything.
//
// Text in the system font at 12.5 pt semibold, link blue (0.45, 0.62,
// 0.82); the count in lilac with monospaced digits; "Trash" in (1.0, 0.62,
// 0.55) on a capsule of white at 7 %. Main thread only.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <string>

#include "App/Stage/VizStageBridge.hpp"

class QAbstractButton;

namespace tw {

class RollingNumberText;

class VizSelectionStrip final : public QWidget {
  Q_OBJECT

 public:
  static QColor lilac() { return QColor::fromRgbF(0.79f, 0.75f, 1.0f); }
  static QColor linkBlue() { return QColor::fromRgbF(0.45f, 0.62f, 0.82f); }

  struct Tally {
    int count = 0;
    int64_t bytes = 0;
  };

  VizSelectionStrip(VizStageBridge& bridge, VizNodes kids, std::string scanRoot, QWidget* parent = nullptr);

  void setKids(VizNodes kids) { kids_ = std::move(kids); }
  const VizNodes& kids() const noexcept { return kids_; }

  static Tally tally(const VizStageBridge::CheckedNodes& checked);
  // "<n> selected · <size>".
  static std::string summary(const Tally& tally);
  // The kids "select all" ticks.
  static VizNodes selectable(const VizNodes& kids, const std::string& scanRoot);

  void selectAll();
  void clear();
  void trash();

  // The strip's controls by their titles ("select all", "none", "Trash",
  // "clear"); null when absent.
  QAbstractButton* button(const QString& title) const;
  QString summaryText() const;

 private:
  void refresh();

  VizStageBridge& bridge_;
  VizNodes kids_;
  const std::string scanRoot_;
  QWidget* idle_ = nullptr;    // nothing ticked
  QWidget* active_ = nullptr;  // something ticked
  RollingNumberText* summary_ = nullptr;
};

}  // namespace tw
