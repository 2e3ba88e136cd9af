/*
 * Loads the tunables from the preferences at construction, then funnels each assignment through
 * writeDouble() or writeBool(), which set the field, signal a change, store the value and call
 * push(). push() reaches the stage coordinator through a weakly held bridge, so values set while
 * no screen is attached are delivered once attachBridge() links one. The open flag and the
 * screenshot switches go through writeSwitch(), which neither stores nor pushes. Key presses
 * travel from the event filter to handleKeyPress(), which acts on the verdict of keyVerdict().
 */
#include "App/Stage/Services/VizDebug.hpp"

#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "Platform/Preferences.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <cmath>
#include <utility>

namespace tw {

namespace {

// X11 key codes of the 0 key: main row (evdev 11 + 8) and keypad (KP_0).
constexpr quint32 kMainRowZeroScanCode = 19;
constexpr quint32 kKeypadZeroScanCode = 90;
// X11's Lock bit: Caps Lock counts as a modifier that keeps Escape away
// from the console.
constexpr quint32 kX11LockMask = 0x2;

// A missing or non-finite entry gives the fallback; anything else is clamped. With the morph
// scale's range of 0.1 to 8, a stored 20 loads as 8 and a stored 0.01 as 0.1.
double loadDouble(const platform::Preferences& store, const char* key, double fallback, double low, double high) {
  const std::optional<double> stored = store.number(key);
  if (!stored || !std::isfinite(*stored)) return fallback;
  const double v = std::max(*stored, low);
  return v >= high ? high : v;
}

bool loadBool(const platform::Preferences& store, const char* key) {
  const std::optional<nlohmann::json> stored = store.value(key);
  if (!stored) return true;
  if (stored->is_boolean()) return stored->get<bool>();
  // A number converts when it is exactly 0 or 1, as a stored flag would be.
  if (stored->is_number()) {
    const double n = stored->get<double>();
    if (n == 0 || n == 1) return n == 1;
  }
  // Whatever cannot be read as a flag counts as on, for example a string or the number 0.5.
  return true;
}

}  // namespace

VizDebugHotkeyFilter::VizDebugHotkeyFilter(VizDebug& debug, QObject* parent) : QObject(parent), debug_(&debug) {}

bool VizDebugHotkeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || debug_.isNull()) return QObject::eventFilter(watched, event);
  // Returning true stops the event here, so the focused widget never sees a key the console took.
  return debug_->handleKeyPress(static_cast<const QKeyEvent&>(*event), QApplication::focusWidget());
}

VizDebug& VizDebug::shared() {
  // Lives as long as the process, like the key filter that points at it.
  static VizDebug* instance = new VizDebug(platform::Preferences::standard());
  return *instance;
}

VizDebug::VizDebug(std::shared_ptr<platform::Preferences> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
  const platform::Preferences& s = *store_;
  // The fields are assigned directly, not through the setters, so loading emits no change signals
  // and pushes nothing.
  grainQuota_ = loadDouble(s, kGrainQuotaKey, 1, 0.05, 2);
  governor_ = loadBool(s, kGovernorKey);
  morphScale_ = loadDouble(s, kMorphScaleKey, 1, 0.1, 8);
  ringGaps_ = loadBool(s, kRingGapsKey);
  touchRadius_ = loadDouble(s, kTouchRadiusKey, kTouchRadiusDefault, 0.1, 8);
  boomSpeed_ = loadDouble(s, kBoomSpeedKey, kBoomSpeedDefault, 0.25, 3);
  holdSeconds_ = loadDouble(s, kHoldSecondsKey, 2, 0.5, 10);
  // Written back, so the stored values are the loaded ones from now on: in
  // one write, and none when they already are (every launch but the first
  // or one after a clamp), since this runs while the app starts.
  store_->setAll({{kGrainQuotaKey, grainQuota_},
                  {kGovernorKey, governor_},
                  {kMorphScaleKey, morphScale_},
                  {kRingGapsKey, ringGaps_},
                  {kTouchRadiusKey, touchRadius_},
                  {kBoomSpeedKey, boomSpeed_},
                  {kHoldSecondsKey, holdSeconds_}});
}

VizDebug::~VizDebug() {
  // The application-wide filter is a child of the application, not of this model, so it has to be
  // deleted here. The weak pointer is already null if the application destroyed it first.
  if (!monitor_.isNull()) delete monitor_.data();
}

void VizDebug::setOpen(bool open) { writeSwitch(isOpen_, open, &VizDebug::isOpenChanged); }
void VizDebug::setHideLabels(bool hide) { writeSwitch(hideLabels_, hide, &VizDebug::hideLabelsChanged); }
void VizDebug::setHideLedger(bool hide) { writeSwitch(hideLedger_, hide, &VizDebug::hideLedgerChanged); }
void VizDebug::setHideChrome(bool hide) { writeSwitch(hideChrome_, hide, &VizDebug::hideChromeChanged); }

// Each switch signals on its own and only if it changes: with the labels already hidden, going
// bare emits two signals, and stageIsBare() turns true only with the last switch.
void VizDebug::setStageBare(bool bare) {
  setHideLabels(bare);
  setHideLedger(bare);
  setHideChrome(bare);
}

void VizDebug::setGrainQuota(double value) {
  writeDouble(grainQuota_, value, kGrainQuotaKey, &VizDebug::grainQuotaChanged);
}
void VizDebug::setGovernor(bool on) { writeBool(governor_, on, kGovernorKey, &VizDebug::governorChanged); }
void VizDebug::setMorphScale(double value) {
  writeDouble(morphScale_, value, kMorphScaleKey, &VizDebug::morphScaleChanged);
}
void VizDebug::setRingGaps(bool on) { writeBool(ringGaps_, on, kRingGapsKey, &VizDebug::ringGapsChanged); }
void VizDebug::setTouchRadius(double value) {
  writeDouble(touchRadius_, value, kTouchRadiusKey, &VizDebug::touchRadiusChanged);
}
void VizDebug::setBoomSpeed(double value) {
  writeDouble(boomSpeed_, value, kBoomSpeedKey, &VizDebug::boomSpeedChanged);
}
void VizDebug::setHoldSeconds(double value) {
  writeDouble(holdSeconds_, value, kHoldSecondsKey, &VizDebug::holdSecondsChanged);
}

void VizDebug::writeSwitch(bool& field, bool value, void (VizDebug::*changed)()) {
  if (field == value) return;
  field = value;
  emit(this->*changed)();
}

void VizDebug::writeDouble(double& field, double value, const char* key, void (VizDebug::*changed)()) {
  // NaN compares unequal even to itself, so assigning NaN twice signals twice.
  const bool differs = !(field == value);
  // Set before the signal, so a slot that reads the getter sees the new value.
  field = value;
  if (differs) emit(this->*changed)();
  // JSON has no NaN or infinity; such a value stays in memory only and the
  // next launch falls back to the default.
  if (std::isfinite(value)) store_->setNumber(key, value);
  push();
}

void VizDebug::writeBool(bool& field, bool value, const char* key, void (VizDebug::*changed)()) {
  const bool differs = field != value;
  field = value;
  if (differs) emit(this->*changed)();
  store_->setBoolean(key, value);
  push();
}

VizDebugTuning VizDebug::tuning() const noexcept {
  // Touch radius and boom speed are not part of this record; push() hands them to the coordinator
  // in calls of their own.
  return VizDebugTuning{static_cast<float>(grainQuota_), governor_, static_cast<float>(morphScale_), ringGaps_};
}

void VizDebug::resetTunables() {
  setGrainQuota(1);
  setGovernor(true);
  setMorphScale(1);
  setRingGaps(true);
  setTouchRadius(kTouchRadiusDefault);
  setBoomSpeed(kBoomSpeedDefault);
  setHoldSeconds(2);
}

VizStageBridge* VizDebug::bridge() const noexcept { return bridge_.data(); }

void VizDebug::attachBridge(VizStageBridge* bridge) {
  // Linked before the signal, so slots that ask for bridge() already get the new one.
  bridge_ = bridge;
  emit bridgeChanged();
  push(bridge);
}

void VizDebug::detachBridge(VizStageBridge* bridge) {
  if (bridge_.data() != bridge) return;
  bridge_ = nullptr;
  emit bridgeChanged();
}

void VizDebug::push(VizStageBridge* bridge) {
  // Held weakly, so if one of the calls below destroys the bridge, the target turns null and the
  // remaining calls are skipped.
  QPointer<VizStageBridge> target = bridge ? bridge : bridge_.data();
  if (target.isNull()) return;
  // The coordinator is looked up before each call: a setter may end the
  // stage it reaches.
  if (auto* stage = target ? target->coordinator() : nullptr) stage->setDebugTuning(tuning());
  if (auto* stage = target ? target->coordinator() : nullptr) stage->setSandSize(static_cast<float>(touchRadius_));
  if (auto* stage = target ? target->coordinator() : nullptr) stage->setBoomSpeed(static_cast<float>(boomSpeed_));
}

void VizDebug::installHotkey() {
  if (!monitor_.isNull()) return;
  // Without an application object nothing is installed and monitor_ stays null, so a later call
  // can still succeed.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  auto* filter = new VizDebugHotkeyFilter(*this, app);
  app->installEventFilter(filter);
  monitor_ = filter;
}

// Read-only text widgets do not count as editing, so the hot keys still work while one has the
// focus. Spin boxes are tested too because they hold the focus themselves instead of their inner
// line edit.
bool VizDebug::isEditingText(const QWidget* focus) {
  if (!focus) return false;
  if (auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* text = qobject_cast<const QTextEdit*>(focus)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
  return false;
}

VizDebug::KeyVerdict VizDebug::keyVerdict(const QKeyEvent& event, bool isOpen, bool editingText) {
  if (editingText) return KeyVerdict::pass;
  // Keypad keys arrive with KeypadModifier set; dropping it keeps it from counting as a held
  // modifier in the checks below.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  // Native modifier bits are platform specific, so the Lock bit is only looked at under X11.
  const bool capsLock =
      QGuiApplication::platformName() == QLatin1String("xcb") && (event.nativeModifiers() & kX11LockMask) != 0;

  if (event.key() == Qt::Key_Escape) {
    return isOpen && mods == Qt::NoModifier && !capsLock ? KeyVerdict::close : KeyVerdict::pass;
  }
  // The key value depends on layout and Shift: Shift+0 on a US keyboard reports a closing
  // parenthesis, and the unshifted key on a French one types a letter. The scan codes still
  // recognise the physical key in both cases.
  const bool zeroKey = event.key() == Qt::Key_0 || event.nativeScanCode() == kMainRowZeroScanCode ||
                       event.nativeScanCode() == kKeypadZeroScanCode;
  if (!zeroKey) return KeyVerdict::pass;
  // Shift is allowed: it only changes what the main-row key types.
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return KeyVerdict::pass;
  return KeyVerdict::toggle;
}

// The verdict is taken from the state before the press, so an Escape that reaches a closed console
// is passed on to the focused widget rather than swallowed.
bool VizDebug::handleKeyPress(const QKeyEvent& event, const QWidget* focus) {
  switch (keyVerdict(event, isOpen_, isEditingText(focus))) {
    case KeyVerdict::pass: return false;
    case KeyVerdict::close: setOpen(false); return true;
    case KeyVerdict::toggle: toggleOpen(); return true;
  }
  return false;
}

}  // namespace tw
