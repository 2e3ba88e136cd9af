// VizChooserHero: the left-hand block of the start screen: the chosen
// volume as a hero disk (VizHeroDisk) beside a text column under the
// wordmark.
//
// At rest the column names the volume, shows its kind and space ("startup
// disk · 12.4/64.0 GB available"), offers "Scan <name>" as the window's
// default button and "Open last map" while the disk shows a last map (of
// the volume or of a folder on it, held in memory or stored in the
// snapshot), which opens that map without scanning again (the flow model's
// openLastMap), then the chooser's destinations and a caption
// about the last map ("Pictures — last mapped 2 hr. ago · 3.1 GB in 1,204
// files"), wrapped at whole words where the column is too narrow for it.
// While the caption is shown its date phrase is kept current: it is
// written again when the phrase would change (each second for the first
// minute, then at each whole minute, then each hour).
//
// While a scan runs the column shows the scan's name, the readout
// (VizScanReadout) and the cancel row, and the disk shows the sand; the
// readout and the sand share one VizScanFractionTap, which the hero owns and
// zeroes when a scan begins. The footer sits at the bottom of the column.
//
// The disk is as tall as the column wants to be, never under 440 points;
// a change of size eases out over 0.25 s (at once with reduced motion).
//
// Loading the last map (load()), for the volume's path P:
//  1. the flow model's finished tree of exactly P, as it is;
//  2. else the newest finished tree of a folder the volume covers, as one
//     slice of the volume's used bytes beside a muted rest;
//  3. else the stored snapshot: of P itself, else of a folder on it.
// Then the wedges are placed, the map counts as landed when the scan is in
// its finishing interval (a load never un-lands it), and the caption's
// date (the snapshot's scan time of the shown root) and statistics
// (ScanStatsStore) follow. Snapshot and statistics reads run off the main
// thread through `background`; their answers come back on the main thread.
//
// Loads overlap: the hero loads when shown, when the model's finished tree
// of P changes, when a scan begins finishing, and when setVolume() shows
// another volume. Every load takes the next generation; an answer from a
// load that a newer one has overtaken is dropped, so a slow read of one
// volume's snapshot never lands under another volume's name.
//
// Main thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Flow/VizScanSession.hpp"
#include "App/Start/VizHeroRings.hpp"
#include "App/Start/VolumeChoice.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"

class QLabel;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

namespace tw {

class VizCapsuleButton;
class VizCancelScanRow;
class VizFlowModel;
class VizHeroDisk;
class VizHeroPrimaryButton;
class VizNode;
class VizScanFractionTap;
class VizScanReadout;

class VizChooserHero final : public QWidget {
  Q_OBJECT

 public:
  // Runs `work` off the main thread.
  using Background = std::function<void(std::function<void()> work)>;

  struct Options {
    Background background;  // empty: a thread of utility priority
    std::string home;       // the folder named "Home"; empty: the user's
    // Motion kept down; empty: the desktop's setting.
    std::function<bool()> reduceMotion;
    // The clock of the caption's date phrase; empty: the wall clock.
    std::function<QDateTime()> now;
  };

  static constexpr int kMinimumDisk = 440;
  static constexpr int kGap = 30;

  // `destinations` and `footer` become the hero's children; either may be
  // null.
  VizChooserHero(VizFlowModel& model, VolumeChoice volume, std::function<void()> scan, QWidget* destinations,
                 QWidget* footer, Options options = {}, QWidget* parent = nullptr);
  ~VizChooserHero() override;

  // Shows another volume, with its own scan action, and loads its map.
  void setVolume(VolumeChoice volume, std::function<void()> scan);
  const VolumeChoice& volume() const noexcept { return volume_; }

  // Starts a load (see above); its answers arrive later.
  void load();
  uint64_t loadGeneration() const noexcept { return generation_; }

  const std::vector<VizHeroWedge>& wedges() const noexcept { return wedges_; }
  const std::optional<QDateTime>& mappedAt() const noexcept { return mappedAt_; }
  const std::optional<ScanStats>& lastScan() const noexcept { return lastScan_; }
  const std::optional<std::string>& partialName() const noexcept { return partialName_; }
  bool landed() const noexcept { return landed_; }
  // The used share of the volume, 0...1.
  double fraction() const;
  std::optional<QString> lastMapCaption() const;
  const std::shared_ptr<VizScanFractionTap>& scanFraction() const noexcept { return scanFraction_; }

  VizHeroDisk& disk() const noexcept { return *disk_; }
  VizHeroPrimaryButton* scanButton() const { return scanButton_; }
  // "Open last map" while offered, else null.
  VizCapsuleButton* openLastMapButton() const { return openLast_; }
  // While a scan runs, else null.
  VizScanReadout* readout() const { return readout_; }
  VizCancelScanRow* cancelRow() const { return cancelRow_; }
  QString titleText() const;
  QString detailText() const;
  QString captionText() const;  // empty while hidden

  // "Home" for `home`, else the path's last component.
  static std::string mapName(const std::string& path, const std::string& home);
  // How long the date phrase of a map made `age` ago stays as it is.
  static std::chrono::milliseconds captionStaysFor(std::chrono::milliseconds age);
  // The caption of a map: "<partial> — " before the date and statistics
  // parts ("last mapped <phrase>", "<bytes> in <files> files"), joined by
  // " · "; nothing without either part.
  static std::optional<QString> caption(const std::optional<QDateTime>& mappedAt,
                                        const std::optional<ScanStats>& lastScan,
                                        const std::optional<std::string>& partialName, const QDateTime& now);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct TreeAnswer;

  VizScanSessionPtr session() const;
  const VizNode* cachedID() const;
  // The root of the newest finished tree the model holds of a folder on
  // this volume (the volume itself included).
  const VizNode* heldFolderTree() const;
  void showPhase();
  void refreshResting();
  void measureColumn();
  void fitButtons();
  void placeTree(uint64_t generation, const std::string& volumePath, std::optional<TreeAnswer> answer);
  void readCaption(uint64_t generation, const std::string& mapRoot);
  void showCaption();

  QPointer<VizFlowModel> model_;
  VolumeChoice volume_;
  std::function<void()> scan_;
  Options options_;
  std::shared_ptr<VizScanFractionTap> scanFraction_;

  std::vector<VizHeroWedge> wedges_;
  std::optional<QDateTime> mappedAt_;
  std::optional<ScanStats> lastScan_;
  std::optional<std::string> partialName_;
  bool landed_ = false;
  int columnHeight_ = 0;
  uint64_t generation_ = 0;
  const VizNode* shownCachedID_ = nullptr;
  const VizNode* shownFolderTree_ = nullptr;  // heldFolderTree() when the map was loaded
  std::optional<std::string> shownMapRoot_;  // the root of the map on the disk
  std::optional<std::string> offeredRoot_;   // what "Open last map" opens
  VizScanSessionPtr shownSession_;

  VizHeroDisk* disk_ = nullptr;
  QVariantAnimation* diskGrowth_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* stateSlot_ = nullptr;
  QWidget* resting_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QWidget* buttonRow_ = nullptr;
  VizHeroPrimaryButton* scanButton_ = nullptr;
  VizCapsuleButton* openLast_ = nullptr;
  QLabel* caption_ = nullptr;
  QTimer* captionClock_ = nullptr;
  QWidget* scanning_ = nullptr;
  QLabel* scanTitle_ = nullptr;
  VizScanReadout* readout_ = nullptr;
  VizCancelScanRow* cancelRow_ = nullptr;
};

}  // namespace tw
