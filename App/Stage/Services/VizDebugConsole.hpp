// The hidden tuning console: a dark panel floating over the top-left corner
// of the main window while VizDebug::isOpen() is true (the 0 key).
//
// From it a developer strips the map bare for screenshots, tunes the three
// scenes live (VizDebug's tunables and the scene settings the map screen's
// scene switcher also edits, under the same preference keys), switches the
// long-click delete gesture and the scan effect, and switches the map's
// frame-rate readout. Every change is stored at once; when a map screen is
// on screen (VizDebug::bridge() and its coordinator exist) scene settings
// also go to the stage coordinator. Without one they wait in the
// preferences for the next map screen, which applies them itself.
//
// The panel shows what is stored: it refreshes when the model or any of its
// preference keys change, whoever changed them. It can be dragged by its
// head; VizDebugConsoleHost makes a new one at every opening, so a panel
// dragged away opens at home again.
//
// Main thread only.
#pragma once

#include <QFrame>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QScrollArea;

namespace tw {

class VizConsoleRow;
struct VizConsoleRange;
class VizDebug;
class VizStageCoordinator;

class VizDebugConsoleView final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 380;
  // A drag of the head shorter than this leaves the panel where it is.
  static constexpr int kDragThreshold = 10;

  // Scene settings the console shares with the map screen's scene switcher.
  static constexpr const char* kGrainSizeKey = "sandGrainSize";
  static constexpr const char* kTouchSandKey = "sandTouch";
  static constexpr const char* kSprayKey = "sandSpray";
  static constexpr const char* kDragReturnKey = "sandDragReturn";
  static constexpr const char* kShedSizeKey = "sandShedSize";
  static constexpr const char* kTrashStyleKey = "sandTrashStyle";
  static constexpr const char* kOrbScaleKey = "radialOrbScale";
  static constexpr const char* kShrinkRingKey = "radialShrinkRing.on";
  static constexpr const char* kClearPctKey = "treemapClearPct";
  static constexpr const char* kRevealFramesKey = "treemapTransitionFrames";
  static constexpr const char* kLiquidGlassKey = "treemapLiquidGlass";
  static constexpr const char* kScanWormsKey = "VizScanEffectWorms";
  static constexpr const char* kLongClickDeleteKey = "tw.gesture.longClickDelete";

  static constexpr const char* kNoStageNote = "The fps readout needs a map on stage.";

  VizDebugConsoleView(VizDebug& debug, int maxHeight, QWidget* parent = nullptr);
  ~VizDebugConsoleView() override;

  // Where the panel sits before any drag, in its parent's coordinates.
  void setHome(QPoint home);
  QPoint offset() const noexcept { return offset_; }
  void setMaxHeight(int maxHeight);

  // The grain rule: stores the grain size (clamped to 0.1...20, 1 when not
  // finite) and the spray that goes with it, and pushes both.
  void applyGrain(double value);

  // Shows every row's stored value again.
  void refresh();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeHead();
  QWidget* makeSection(const QString& title, const std::vector<QWidget*>& rows);
  QWidget* makeFoot();
  QLabel* makeNote(const QString& text);
  template <typename Row, typename... Args>
  Row* addRow(Args&&... args);
  // A row over a stored scene setting that also goes to the stage.
  VizConsoleRow* sceneSlider(const char* caption, VizConsoleRange soft, VizConsoleRange hard, int digits,
                             const char* key, double fallback, void (VizStageCoordinator::*setter)(float));
  VizConsoleRow* sceneToggle(const char* caption, const char* key, bool fallback,
                             void (VizStageCoordinator::*setter)(bool));
  // Calls `call` on the stage coordinator when a map screen is on screen.
  void toStage(const std::function<void(VizStageCoordinator&)>& call);
  void watchBridge();

  double storedNumber(const char* key, double fallback) const;
  bool storedBool(const char* key, bool fallback) const;
  void storeNumber(const char* key, double value);
  void storeBool(const char* key, bool value);

  VizDebug& debug_;
  int maxHeight_;
  QPoint home_;
  QPoint offset_;
  QPoint offsetAtDragStart_;
  QPoint pressAt_;
  bool pressed_ = false;
  bool dragging_ = false;

  QWidget* head_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<VizConsoleRow*> rows_;
  QWidget* touchSize_ = nullptr;
  QWidget* spray_ = nullptr;
  VizConsoleRow* fpsRow_ = nullptr;
  QLabel* noStageNote_ = nullptr;
  QMetaObject::Connection bridgeConnection_;
  int storeObserver_ = 0;
};

// Keeps a VizDebugConsoleView over `window` exactly while the console is
// open: inset 16 points from the top-left corner, at most the window's
// height less 48 (but at least 180) tall, above the window's other content.
class VizDebugConsoleHost final : public QObject {
  Q_OBJECT

 public:
  VizDebugConsoleHost(VizDebug& debug, QWidget* window);
  ~VizDebugConsoleHost() override;

  // The open panel, or null.
  VizDebugConsoleView* panel() const noexcept { return panel_.data(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  int maxHeight() const;

  VizDebug& debug_;
  QPointer<QWidget> window_;
  QPointer<VizDebugConsoleView> panel_;
};

}  // namespace tw
