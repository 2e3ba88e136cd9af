// VizDebug: the model of the map's hidden tuning console.
//
// It holds whether the console is open (toggled by the 0 key), three
// screenshot switches that strip the map screen bare (never stored), seven
// renderer tunables kept in the preferences under "vizTune." keys, and a
// weak link to the stage bridge of the map screen on screen, through which
// tunables reach the stage coordinator.
//
// Every assignment of a tunable, whatever its value, stores it and pushes
// the stage's share of the tunables to the attached stage; its change
// signal is emitted only when the value changed. Assignments do not clamp:
// loading clamps (and writes the clamped value back, so after the first
// launch every key holds a value inside its range), and the console's
// controls clamp before they write. holdSeconds is never pushed; the stage
// reads it when a hold starts.
//
// The app uses the one instance shared() over the user's preferences; tests
// make their own over a store of their own.
//
// Main thread only.
#pragma once

#include "App/Stage/VizStageTypes.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

class QKeyEvent;
class QWidget;

namespace tw {

namespace platform {
class Preferences;
}

class VizStageBridge;
class VizDebug;

// Key-press filter that hands every key press to VizDebug::handleKeyPress
// and swallows what it takes. installHotkey() puts one on the application;
// a window may also install one on itself. Passes everything once the model
// is gone.
class VizDebugHotkeyFilter final : public QObject {
 public:
  explicit VizDebugHotkeyFilter(VizDebug& debug, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<VizDebug> debug_;
};

class VizDebug final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kGrainQuotaKey = "vizTune.grainQuota";
  static constexpr const char* kGovernorKey = "vizTune.governor";
  static constexpr const char* kMorphScaleKey = "vizTune.morphScale";
  static constexpr const char* kRingGapsKey = "vizTune.ringGaps";
  static constexpr const char* kTouchRadiusKey = "vizTune.touchRadius";
  static constexpr const char* kBoomSpeedKey = "vizTune.boomSpeed";
  static constexpr const char* kHoldSecondsKey = "vizTune.holdSeconds";

  // The stage takes single-precision values; these two defaults are the
  // single-precision 0.12 and 0.66 widened, so they narrow back exactly.
  static constexpr double kTouchRadiusDefault = static_cast<double>(0.12f);
  static constexpr double kBoomSpeedDefault = static_cast<double>(0.66f);

  // What the 0 key and Escape do to the console.
  enum class KeyVerdict { pass, close, toggle };

  // The process's model over platform::Preferences::standard(), made on
  // first use.
  static VizDebug& shared();

  // A model over `store`: loads, clamps and writes back the tunables.
  explicit VizDebug(std::shared_ptr<platform::Preferences> store, QObject* parent = nullptr);
  ~VizDebug() override;

  const std::shared_ptr<platform::Preferences>& store() const noexcept { return store_; }

  bool isOpen() const noexcept { return isOpen_; }
  void setOpen(bool open);
  void toggleOpen() { setOpen(!isOpen_); }

  // ---- Screenshot switches ----------------------------------------------------
  bool hideLabels() const noexcept { return hideLabels_; }
  void setHideLabels(bool hide);
  bool hideLedger() const noexcept { return hideLedger_; }
  void setHideLedger(bool hide);
  bool hideChrome() const noexcept { return hideChrome_; }
  void setHideChrome(bool hide);
  // All three switches are on.
  bool stageIsBare() const noexcept { return hideLabels_ && hideLedger_ && hideChrome_; }
  void setStageBare(bool bare);

  // ---- Tunables -------------------------------------------------------------------
  double grainQuota() const noexcept { return grainQuota_; }
  void setGrainQuota(double value);
  bool governor() const noexcept { return governor_; }
  void setGovernor(bool on);
  double morphScale() const noexcept { return morphScale_; }
  void setMorphScale(double value);
  bool ringGaps() const noexcept { return ringGaps_; }
  void setRingGaps(bool on);
  double touchRadius() const noexcept { return touchRadius_; }
  void setTouchRadius(double value);
  double boomSpeed() const noexcept { return boomSpeed_; }
  void setBoomSpeed(double value);
  double holdSeconds() const noexcept { return holdSeconds_; }
  void setHoldSeconds(double value);

  // The sand scene's four tunables, narrowed for the stage.
  VizDebugTuning tuning() const noexcept;
  // Back to the shipping values, through the setters (each stores and
  // pushes). Screenshot switches and scene settings stay.
  void resetTunables();

  // ---- The stage ----------------------------------------------------------------
  VizStageBridge* bridge() const noexcept;
  // The map screen coming on screen: announces, links its bridge and pushes.
  void attachBridge(VizStageBridge* bridge);
  // The map screen leaving: unlinks (announcing) only when `bridge` is the
  // linked one, so a newer screen's link survives an older one's leaving.
  void detachBridge(VizStageBridge* bridge);
  // Sends tuning, touch radius and cascade speed to the coordinator of
  // `bridge`, or of the linked bridge when none is given; does nothing
  // without a bridge or coordinator.
  void push(VizStageBridge* bridge = nullptr);

  // ---- The hot key ----------------------------------------------------------------
  // Installs the application-wide key filter once; the 0 key (main row or
  // keypad, Shift allowed, not with Control, Alt or Meta) toggles the
  // console, Escape without modifiers closes an open one. Keys typed into
  // an editable text widget are never taken.
  void installHotkey();
  bool hotkeyInstalled() const noexcept { return !monitor_.isNull(); }
  // What a key press does, given whether the console is open and whether
  // an editable text widget has the focus.
  static KeyVerdict keyVerdict(const QKeyEvent& event, bool isOpen, bool editingText);
  // Whether `focus` is a text widget being edited.
  static bool isEditingText(const QWidget* focus);
  // Applies the verdict for one key press; true when it was taken.
  bool handleKeyPress(const QKeyEvent& event, const QWidget* focus);

 signals:
  void isOpenChanged();
  void hideLabelsChanged();
  void hideLedgerChanged();
  void hideChromeChanged();
  void grainQuotaChanged();
  void governorChanged();
  void morphScaleChanged();
  void ringGapsChanged();
  void touchRadiusChanged();
  void boomSpeedChanged();
  void holdSecondsChanged();
  // The linked bridge changed (attached or detached; announced also when
  // the same bridge attaches again).
  void bridgeChanged();

 private:
  void writeDouble(double& field, double value, const char* key, void (VizDebug::*changed)());
  void writeBool(bool& field, bool value, const char* key, void (VizDebug::*changed)());
  void writeSwitch(bool& field, bool value, void (VizDebug::*changed)());

  std::shared_ptr<platform::Preferences> store_;
  bool isOpen_ = false;
  bool hideLabels_ = false;
  bool hideLedger_ = false;
  bool hideChrome_ = false;
  double grainQuota_ = 1;
  bool governor_ = true;
  double morphScale_ = 1;
  bool ringGaps_ = true;
  double touchRadius_ = kTouchRadiusDefault;
  double boomSpeed_ = kBoomSpeedDefault;
  double holdSeconds_ = 2;
  QPointer<VizStageBridge> bridge_;
  QPointer<QObject> monitor_;
};

}  // namespace tw
