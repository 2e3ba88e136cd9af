/*
 * Reads and writes the scene settings in the preferences and forwards them to the stage
 * coordinator. A setter stores its value and then hands an operation and a number to push(), which
 * reports it to the observer and applies it if the bridge still has a coordinator. Getters read
 * the store afresh and fall back to the defaults, so nothing is cached here and edits made
 * elsewhere are seen at the next read. pushStored() replays the whole set, limiting some values on
 * the way.
 */
#include "App/Map/Chrome/VizSceneOptions.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "Platform/Preferences.hpp"

namespace tw {

namespace {

using Keys = VizDebugConsoleView;
using Op = VizScenePush::Op;

float narrow(double value) { return static_cast<float>(value); }

// Stored NaN reads as `nanAs`, everything else is clamped to low...high.
double clampStored(double value, double low, double high, double nanAs) {
  // std::clamp would hand NaN back unchanged, because its comparisons with NaN are false.
  // Infinities need no such case: they end up at low or high.
  if (std::isnan(value)) return nanAs;
  return std::clamp(value, low, high);
}

}  // namespace

const char* const VizSceneOptions::kTrashStyles[3] = {"spiral", "accretion", "implosion"};

void VizScenePush::applyTo(VizStageCoordinator& c) const {
  switch (op) {
    case Op::grainSize: c.setGrainSize(narrow(value)); break;
    case Op::sprayAmount: c.setSprayAmount(narrow(value)); break;
    case Op::touchSand: c.setTouchSand(value != 0); break;
    case Op::dragReturn: c.setDragReturn(narrow(value)); break;
    case Op::shedSize: c.setShedSize(narrow(value)); break;
    // The number carries an index here, so it is cast to an integer instead of being narrowed to
    // float like the sizes and amounts.
    case Op::trashStyle: c.setTrashStyle(static_cast<int64_t>(value)); break;
    case Op::orbScale: c.setOrbScale(narrow(value)); break;
    case Op::shrinkRing: c.setShrinkRing(value != 0); break;
    case Op::glassAmount: c.setGlassAmount(narrow(value)); break;
    case Op::revealFrames: c.setRevealFrames(narrow(value)); break;
    case Op::liquidGlass: c.setLiquidGlass(value != 0); break;
  }
}

VizSceneOptions::VizSceneOptions(std::shared_ptr<platform::Preferences> store, std::weak_ptr<VizStageBridge> bridge)
    : store_(std::move(store)), bridge_(std::move(bridge)) {}

double VizSceneOptions::number(const char* key, double fallback) const {
  return store_->number(key).value_or(fallback);
}

bool VizSceneOptions::flag(const char* key, bool fallback) const { return store_->boolean(key).value_or(fallback); }

double VizSceneOptions::grainSize() const { return number(Keys::kGrainSizeKey, kGrainDefault); }
bool VizSceneOptions::touchSand() const { return flag(Keys::kTouchSandKey, kTouchDefault); }
double VizSceneOptions::spray() const { return number(Keys::kSprayKey, kSprayDefault); }
double VizSceneOptions::dragReturn() const { return number(Keys::kDragReturnKey, kReturnDefault); }
double VizSceneOptions::shedSize() const { return number(Keys::kShedSizeKey, kShedDefault); }
int VizSceneOptions::trashStyle() const {
  return static_cast<int>(store_->integer(Keys::kTrashStyleKey).value_or(kTrashStyleDefault));
}
double VizSceneOptions::orbScale() const { return number(Keys::kOrbScaleKey, kOrbScaleDefault); }
bool VizSceneOptions::shrinkRing() const { return flag(Keys::kShrinkRingKey, kShrinkRingDefault); }
double VizSceneOptions::clearPct() const { return number(Keys::kClearPctKey, kClearPctDefault); }
double VizSceneOptions::revealFrames() const { return number(Keys::kRevealFramesKey, kRevealFramesDefault); }
bool VizSceneOptions::liquidGlass() const { return flag(Keys::kLiquidGlassKey, kLiquidDefault); }

void VizSceneOptions::push(Op op, double value) {
  const VizScenePush push{op, value};
  // The observer runs before the bridge is looked at, so it hears of a push even when no stage is
  // there to take it.
  if (observer) observer(push);
  // The locked pointer keeps the bridge alive until the coordinator's setter has returned.
  const std::shared_ptr<VizStageBridge> bridge = bridge_.lock();
  if (VizStageCoordinator* coordinator = bridge ? bridge->coordinator() : nullptr) push.applyTo(*coordinator);
}

double VizSceneOptions::sprayForGrain(double grain) {
  // Multiplying by 1000, rounding and dividing keeps three decimals. Grain 1 gives 0.110153,
  // stored as 0.11, which equals kSprayDefault; grain 2 gives about 0.030; grain 0.1 gives about
  // 8.285. The grain must be above zero, which setGrain() ensures by its lower limit of 0.1.
  return std::round(0.110153 * std::pow(std::min(grain, 20.0), -1.8763) * 1000) / 1000;
}

void VizSceneOptions::setGrain(double value) {
  const double grain = std::isfinite(value) ? std::min(std::max(value, 0.1), 20.0) : 1.0;
  store_->setNumber(Keys::kGrainSizeKey, grain);
  push(Op::grainSize, narrow(grain));
  // A new grain size replaces any spray chosen before.
  store_->setNumber(Keys::kSprayKey, sprayForGrain(grain));
  push(Op::sprayAmount, narrow(spray()));
}

void VizSceneOptions::setTouchSand(bool on) {
  store_->setBoolean(Keys::kTouchSandKey, on);
  push(Op::touchSand, on);
}

void VizSceneOptions::setSpray(double value) {
  store_->setNumber(Keys::kSprayKey, value);
  push(Op::sprayAmount, narrow(value));
}

void VizSceneOptions::setDragReturn(double value) {
  store_->setNumber(Keys::kDragReturnKey, value);
  push(Op::dragReturn, narrow(value));
}

void VizSceneOptions::setShedSize(double value) {
  store_->setNumber(Keys::kShedSizeKey, value);
  push(Op::shedSize, narrow(value));
}

void VizSceneOptions::setTrashStyle(int index) {
  store_->setInteger(Keys::kTrashStyleKey, index);
  push(Op::trashStyle, index);
}

void VizSceneOptions::setOrbScale(double value) {
  store_->setNumber(Keys::kOrbScaleKey, value);
  push(Op::orbScale, narrow(value));
}

void VizSceneOptions::setShrinkRing(bool on) {
  store_->setBoolean(Keys::kShrinkRingKey, on);
  push(Op::shrinkRing, on);
}

void VizSceneOptions::setClearPct(double value) {
  store_->setNumber(Keys::kClearPctKey, value);
  // The store keeps the percentage and the stage gets the fraction: 70 is stored as 70 and pushed
  // as 0.7.
  push(Op::glassAmount, narrow(value / 100));
}

void VizSceneOptions::setRevealFrames(double value) {
  store_->setNumber(Keys::kRevealFramesKey, value);
  push(Op::revealFrames, narrow(std::round(value)));
}

void VizSceneOptions::setLiquidGlass(bool on) {
  store_->setBoolean(Keys::kLiquidGlassKey, on);
  push(Op::liquidGlass, on);
}

void VizSceneOptions::writeBack(const char* key, double stored, double clamped) {
  // The second test matters for a missing key: the getter then returns the default, which can
  // equal the clamped value, and the default is written so that the key exists afterwards. Writing
  // the test as !(stored == clamped) also makes a stored NaN count as different.
  if (!(stored == clamped) || !store_->number(key)) store_->setNumber(key, clamped);
}

void VizSceneOptions::pushStored() {
  const double grain = grainSize();
  // Grain and spray are limited just for the push and their stored values stay as they are. A
  // grain stored as 50 goes out as 20 and still reads 50 afterwards. A spray that is not finite
  // goes out as 1.0, not as kSprayDefault.
  push(Op::grainSize, narrow(std::isfinite(grain) ? std::min(std::max(grain, 0.1), 20.0) : 1.0));
  const double sprayed = spray();
  push(Op::sprayAmount, narrow(std::isfinite(sprayed) ? std::min(std::max(sprayed, 0.0), 20.0) : 1.0));
  push(Op::touchSand, touchSand());
  push(Op::dragReturn, narrow(dragReturn()));
  push(Op::shedSize, narrow(shedSize()));
  push(Op::trashStyle, trashStyle());

  // The write comes before the push because the push reads the value from the store again. A clear
  // percentage stored as 20 is first rewritten to 35 and then pushed as 0.35; the other order
  // would send 0.2.
  writeBack(Keys::kOrbScaleKey, orbScale(), clampStored(orbScale(), 1, 2.5, 1));
  push(Op::orbScale, narrow(orbScale()));
  push(Op::shrinkRing, shrinkRing());
  writeBack(Keys::kClearPctKey, clearPct(), clampStored(clearPct(), 35, 95, 35));
  push(Op::glassAmount, narrow(clearPct() / 100));
  push(Op::revealFrames, narrow(std::round(revealFrames())));
  push(Op::liquidGlass, liquidGlass());
}

}  // namespace tw
