// VizHiddenSpaceRemedy: the small floating panel that explains what the
// scan could not measure and offers the way to measure more. The map
// screen shows it while the stage bridge's remedyBytes is set: the bytes
// of the inert "System Data" node the user clicked, or 0 when the ledger's
// unreadable-folders line was clicked.
//
// Top to bottom, 460 pt wide, padded 24 pt, on a dark rounded panel:
//   title         "System Data · <size>", or "What Quillmoor couldn't
//                 measure" without an amount
//   explanation   what that space is, or why refused folders have no size
//   breakdown     with an amount only, once loaded in the background:
//                 what the hidden bytes are made of, and the purgeable
//                 bytes (dimmed) when the volume has any
//   folders       the refused folders and the scan as administrator that
//                 reads them; while folders were refused and the root was
//                 not scanned as administrator
//   accounts      "Include other user accounts", unless scanned as
//                 administrator
//   "Done"        closes the panel; Return does the same
//
// On Linux no privacy switch keeps a user out of their own folders: a
// folder is refused because this user may not read it, and only a scan
// as administrator reads it. The texts say so where the desktop original
// would name a privacy grant or its own system. Both remedy buttons close
// the panel before they act; they are disabled while no administrator
// scan can be started (no action given).
//
// The breakdown is computed once per panel on a worker thread and handed
// back to the main thread; a panel closed before it arrives drops it.
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TarnwickCore/Scan/VolumeAccounting.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tw {

class VizHiddenSpaceRemedy final : public QWidget {
  Q_OBJECT

 public:
  using Breakdown = VolumeAccounting::HiddenBreakdown;
  // Runs on a worker thread.
  using BreakdownLoader = std::function<Breakdown(const std::string& rootPath, int64_t hiddenBytes)>;

  struct Inputs {
    int64_t bytes = 0;
    std::string rootPath;
    std::vector<std::string> unreadable;
    int64_t unreadableCount = 0;
    bool scannedAsAdministrator = false;
    std::function<void()> dismiss;
    // The rescan as administrator; empty while none can be started.
    std::function<void()> includeOtherAccounts;
    // VolumeAccounting::hiddenBreakdown when empty.
    BreakdownLoader loadBreakdown;
  };

  static constexpr int kWidth = 460;

  explicit VizHiddenSpaceRemedy(Inputs inputs, QWidget* parent = nullptr);
  ~VizHiddenSpaceRemedy() override;

  // ---- Texts ---------------------------------------------------------------------
  static QString title(int64_t bytes);
  static QString explanation(int64_t bytes);
  // The first line of the breakdown.
  static QString compositionLabel(const Breakdown& breakdown);
  static QString purgeableLabel();
  // The refused-folders sentence: the count, the last components of the
  // first three paths.
  static QString foldersDetail(int64_t count, const std::vector<std::string>& unreadable);

  // ---- What is shown (for tests) ----------------------------------------------------
  const std::optional<Breakdown>& breakdown() const noexcept { return breakdown_; }
  // The breakdown box's lines, label and value, with whether it is dimmed.
  struct Line {
    QString label;
    QString value;
    bool dimmed = false;
  };
  std::vector<Line> breakdownLines() const;
  bool showsFoldersBlock() const;
  bool showsAccountsBlock() const;
  QString titleText() const;
  QString explanationText() const;
  QPushButton* doneButton() const noexcept { return done_; }
  QPushButton* foldersButton() const noexcept { return foldersButton_; }
  QPushButton* accountsButton() const noexcept { return accountsButton_; }

  // As tall as its wrapped texts need at its fixed width.
  QSize sizeHint() const override;

  // Shown from the worker's result; public for the loader's hand-back.
  void setBreakdown(Breakdown breakdown);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* remedy(const QString& title, const QString& detail, const QString& button, QPushButton*& made,
                  std::function<void()> action);
  void startLoading();
  void close(const std::function<void()>& then);

  Inputs in_;
  std::optional<Breakdown> breakdown_;
  std::vector<Line> lines_;
  QVBoxLayout* layout_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* explanation_ = nullptr;
  QWidget* box_ = nullptr;
  QVBoxLayout* boxLayout_ = nullptr;
  QWidget* foldersBlock_ = nullptr;
  QWidget* accountsBlock_ = nullptr;
  QPushButton* foldersButton_ = nullptr;
  QPushButton* accountsButton_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace tw
