// VizWindowTransition: the frame the map's window should get, and the one
// animation that takes the window there.
//
// The target keeps the height of the screen's available area V (without
// panels and docks) and is at most 1.6 times as wide, centred on the
// current frame's centre and then pushed fully into V; where it is larger
// than V on an axis it starts at V's edge. Coordinates are whole pixels,
// rounded half away from zero.
//
// Everything but geometry() runs on the main thread.
#pragma once

#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

#include "App/Flow/VizExpansion.hpp"

class QWidget;

namespace tw {

class VizWindowTransition final {
 public:
  VizWindowTransition() = delete;

  struct Geometry {
    QRect targetFrame;
    QSize sourceContentSize;  // current width; height less topInset, at least 0
    QSize targetContentSize;  // target width; V's height less topInset

    friend bool operator==(const Geometry&, const Geometry&) = default;
  };

  static constexpr double aspectLimit = 1.6;
  static constexpr int durationMilliseconds = 340;

  // Pure arithmetic on a frame, its screen's available area and the height
  // of the window's title bar.
  static Geometry geometry(const QRect& currentFrame, const QRect& visibleArea, int topInset);

  // The window to grow: the active window, else the first visible
  // top-level window; dialogs, tool windows and popups never qualify.
  static QWidget* stageWindow();

  // The growth of the stage window to show `root`; nothing without a
  // stage window or a screen.
  static std::optional<VizExpansion> expansion(VizNodePtr root);

  // Animates the stage window's frame to the target (0.34 s, ease in and
  // out), or sets it at once when motion is reduced, then calls
  // `completion` on a later turn of the event loop; at once without a
  // stage window.
  static void animateFallback(const VizExpansion& expansion, std::function<void()> completion);

  // Qt learns nothing of a desktop's reduce-motion setting; whoever knows
  // it sets it here. Off by default.
  static void setReduceMotion(bool reduce);
  static bool reduceMotion();
};

}  // namespace tw
