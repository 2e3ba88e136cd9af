// VizSceneOptions: the eleven scene settings the scene switcher edits,
// kept in the app's preferences under the same keys and with the same
// defaults as the tuning console, and pushed to the stage.
//
// Every setter stores its value and pushes it at once through the bridge's
// coordinator; without a coordinator the push is skipped and the value
// waits in the preferences. pushStored() sends everything stored (the map
// screen's switcher calls it each time it comes on screen), clamping on the
// way out as the stage needs and writing back the clamped orb scale and
// clear percentage. Every push is also reported to `observer` when one is
// set, so the pushes can be followed without a stage.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "App/Stage/VizStageTypes.hpp"

namespace tw {

namespace platform {
class Preferences;
}

class VizStageBridge;
class VizStageCoordinator;

// One value on its way to the stage: Floats are narrowed, Bools are 0 or 1,
// the trash style is an index.
struct VizScenePush {
  enum class Op {
    grainSize,
    sprayAmount,
    touchSand,
    dragReturn,
    shedSize,
    trashStyle,
    orbScale,
    shrinkRing,
    glassAmount,
    revealFrames,
    liquidGlass
  };
  Op op;
  double value;

  bool operator==(const VizScenePush&) const = default;
  // Calls the coordinator's setter for `op`.
  void applyTo(VizStageCoordinator& coordinator) const;
};

class VizSceneOptions {
 public:
  static constexpr double kGrainDefault = 1.0;
  static constexpr bool kTouchDefault = true;
  static constexpr double kSprayDefault = 0.11;
  static constexpr double kReturnDefault = 0.5;
  static constexpr double kShedDefault = 1.6;
  static constexpr int kTrashStyleDefault = 0;
  static constexpr double kOrbScaleDefault = 1.0;
  static constexpr bool kShrinkRingDefault = true;
  static constexpr double kClearPctDefault = 70;
  static constexpr double kRevealFramesDefault = 12;
  static constexpr bool kLiquidDefault = true;

  // The hold-to-delete animations, by index.
  static const char* const kTrashStyles[3];

  VizSceneOptions(std::shared_ptr<platform::Preferences> store, std::weak_ptr<VizStageBridge> bridge);

  std::function<void(const VizScenePush&)> observer;

  // ---- Stored values (the defaults when missing) ----------------------------------
  double grainSize() const;
  bool touchSand() const;
  double spray() const;
  double dragReturn() const;
  double shedSize() const;
  int trashStyle() const;
  double orbScale() const;
  bool shrinkRing() const;
  double clearPct() const;
  double revealFrames() const;
  bool liquidGlass() const;

  // ---- Store, then push -------------------------------------------------------------
  // The grain size (1 when not finite, else 0.1...20) and the spray that
  // keeps the sand's look at that size: 0.110153 g^-1.8763 to 3 decimals.
  void setGrain(double value);
  void setTouchSand(bool on);
  void setSpray(double value);
  void setDragReturn(double value);
  void setShedSize(double value);
  void setTrashStyle(int index);
  void setOrbScale(double value);
  void setShrinkRing(bool on);
  // Stored as a percentage, pushed as a fraction.
  void setClearPct(double value);
  // Stored as given, pushed rounded half away from zero.
  void setRevealFrames(double value);
  void setLiquidGlass(bool on);

  void pushStored();

  static double sprayForGrain(double grain);

 private:
  double number(const char* key, double fallback) const;
  bool flag(const char* key, bool fallback) const;
  void push(VizScenePush::Op op, double value);
  // Stores `clamped` under `key` unless it is what is stored already.
  void writeBack(const char* key, double stored, double clamped);

  std::shared_ptr<platform::Preferences> store_;
  std::weak_ptr<VizStageBridge> bridge_;
};

}  // namespace tw
