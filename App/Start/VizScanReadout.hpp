// VizScanReadout: the running scan's progress under the hero's title: the
// sand gauge, odometers for the percent done, the bytes scanned and the
// files counted, and a line naming the step after the walk.
//
// Every display frame (its timeline, paused while the window cannot be
// seen) the readout steps its progress pacer with what the flow model
// reports and the statistics of the previous scan of this root, writes the
// paced fraction into the hero's fraction tap, and sets the gauge to it.
// The digits refresh at most ten times a second, at the tenth-of-a-second
// boundaries of the clock (the frame's time times 10, truncated), so the
// odometers roll at most that often.
//
// The build's share of the bar, when no statistics give it, is 0.5 for a
// legacy administrator scan, 0.25 for a scan by the helper daemon and 0.15
// for a scan in the app's process. A legacy administrator scan reports no
// live counters: the pacer runs on time alone and the "Scanned" and
// "Files" odometers stay hidden until the scan finishes.
//
// The phase line: while the tree is built, the model's post-walk phase or
// "building the map…"; else, for a legacy administrator scan not yet
// finishing, "scanning as administrator…"; else none.
//
// Statistics: at creation, and whenever setSession() brings another root
// path, the pacer restarts, the statistics are cleared and a load starts
// (ScanStatsStore::loadOrDerive over the model's preferences and snapshot);
// an answer for a root that has since been replaced is dropped.
//
// Main thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Flow/VizScanSession.hpp"
#include "App/Widgets/VizFrameTimeline.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Scan/ScanStats.hpp"
#include "TarnwickCore/Scan/VizProgressPacer.hpp"

namespace tw {

class VizFlowModel;
class VizOdometerGroup;
class VizSandBar;
class VizScanFractionTap;

class VizScanReadout final : public QWidget {
  Q_OBJECT

 public:
  // What the readout reads of the flow model at every frame.
  class Feed {
   public:
    virtual ~Feed() = default;
    virtual ScanProgress progress() const = 0;
    virtual bool buildingTree() const = 0;
    virtual std::optional<std::string> postWalkPhase() const = 0;
    virtual std::optional<double> buildFraction() const = 0;
    virtual bool finishingScan() const = 0;
  };
  // The feed of a flow model; reads nothing once the model is gone.
  static std::shared_ptr<Feed> feedOf(VizFlowModel& model);

  // Starts loading the statistics of a root; `done` runs on the main thread.
  using StatsLoader =
      std::function<void(const std::string& path, std::function<void(std::optional<ScanStats>)> done)>;

  // The numbers the readout last showed.
  struct Sample {
    int64_t tick = -1;  // the clock's tenth of a second at the last refresh
    int percent = 0;
    int64_t bytes = 0;
    int64_t files = 0;
  };

  struct SplitBytes {
    QString number;
    QString unit;
  };

  static constexpr int kGaugeWidth = 427;

  VizScanReadout(VizFlowModel& model, VizScanSessionPtr session, std::shared_ptr<VizScanFractionTap> fractionTap,
                 QWidget* parent = nullptr, VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  VizScanReadout(std::shared_ptr<Feed> feed, VizScanSessionPtr session,
                 std::shared_ptr<VizScanFractionTap> fractionTap, StatsLoader loader, QWidget* parent = nullptr,
                 VizFrameTimeline::Clock clock = VizFrameTimeline::systemClock());
  ~VizScanReadout() override;

  // The running session; another root path restarts pacing and loading.
  void setSession(VizScanSessionPtr session);
  const VizScanSessionPtr& session() const noexcept { return session_; }

  // One frame at `now` (seconds): steps the pacer, feeds the tap and the
  // gauge, refreshes the digits when a new tenth began. Answers the paced
  // fraction. Painting calls it with the timeline's time.
  double frame(double now);

  const Sample& shown() const noexcept { return shown_; }
  const std::optional<ScanStats>& stats() const noexcept { return stats_; }
  double fraction() const noexcept { return pacer_.fraction(); }
  std::optional<QString> phaseLine() const;
  bool countsVisible() const;

  // Handed to the gauge, which then pours no sand; none (the default)
  // means motion is not reduced.
  void setReduceMotion(std::function<bool()> reduceMotion);

  VizSandBar& sandBar() const noexcept { return *bar_; }
  VizOdometerGroup& doneOdometer() const noexcept { return *done_; }
  VizOdometerGroup& scannedOdometer() const noexcept { return *scanned_; }
  VizOdometerGroup& filesOdometer() const noexcept { return *files_; }
  // The phase line as shown, empty when hidden.
  QString phaseLineText() const;

  // Truncated percent of a fraction, 0...100; 0 for a fraction that is not
  // finite.
  static int percent(double fraction);
  // RankedRows::formatBytes split at its space: ("12.3", "GB").
  static SplitBytes splitBytes(int64_t bytes);
  static double coldBuildShare(bool legacyElevated, bool daemon);

  VizFrameTimeline& timeline() noexcept { return *timeline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class PhaseLine;

  void build();
  void begin();
  const Sample& sample(double fraction, double now);

  std::shared_ptr<Feed> feed_;
  VizScanSessionPtr session_;
  std::shared_ptr<VizScanFractionTap> fractionTap_;
  StatsLoader loader_;
  std::optional<ScanStats> stats_;
  std::optional<std::string> statsPath_;
  VizProgressPacer pacer_;
  Sample shown_;
  VizFrameTimeline::Clock clock_;
  VizFrameTimeline* timeline_ = nullptr;  // child of this
  VizSandBar* bar_ = nullptr;
  VizOdometerGroup* done_ = nullptr;
  VizOdometerGroup* scanned_ = nullptr;
  VizOdometerGroup* files_ = nullptr;
  PhaseLine* phase_ = nullptr;
  int accessiblePercent_ = -1;
};

}  // namespace tw
