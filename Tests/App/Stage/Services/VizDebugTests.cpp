/*
 * Tests the model behind the tuning console: loading, storing, signalling, pushing to the stage
 * and the hot key. Construction reads seven tunables from the store, corrects them and writes the
 * result back. After that each setter stores its value, and with a bridge attached a write also
 * pushes the stage's share to the renderers. The key handling is checked twice, first as a plain
 * decision from event and state, then through the installed application filter.
 */
#include "App/Stage/Services/VizDebug.hpp"

#include "App/QtTestApp.hpp"
#include "Platform/Preferences.hpp"
#include "App/Stage/Services/TuningStageRig.hpp"
#include "Support/Scratch.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>

namespace tw {
namespace {

using platform::Preferences;
using testing::ScratchDir;

// Every call makes a new store, so no test sees another's values.
std::shared_ptr<Preferences> memoryStore() { return std::make_shared<Preferences>(""); }

// Counts the emissions of one signal.
struct Emissions {
  // The connection keeps a pointer to this counter and is not cut when the counter goes. Do not
  // copy or move a counter, and let the model send no more of that signal once it is gone.
  template <typename Signal>
  Emissions(VizDebug& debug, Signal signal) {
    QObject::connect(&debug, signal, [this] { ++count; });
  }
  int count = 0;
};

TEST(VizDebug, StartsFromDefaultsAndWritesThemBack) {
  auto store = memoryStore();
  VizDebug debug(store);
  EXPECT_FALSE(debug.isOpen());
  EXPECT_FALSE(debug.hideLabels() || debug.hideLedger() || debug.hideChrome());
  EXPECT_EQ(debug.grainQuota(), 1);
  EXPECT_TRUE(debug.governor());
  EXPECT_EQ(debug.morphScale(), 1);
  EXPECT_TRUE(debug.ringGaps());
  // This default is the float 0.12f written out as a double, and the boom speed below is 0.66f in
  // the same way. Narrowed again for the scene they give exactly those floats, as the next checks
  // show; a plain 0.12 would not equal the stored number.
  EXPECT_EQ(debug.touchRadius(), 0.11999999731779099);
  EXPECT_EQ(debug.boomSpeed(), 0.6600000262260437);
  EXPECT_EQ(static_cast<float>(debug.touchRadius()), 0.12f);
  EXPECT_EQ(static_cast<float>(debug.boomSpeed()), 0.66f);
  EXPECT_EQ(debug.holdSeconds(), 2);
  EXPECT_EQ(debug.bridge(), nullptr);

  EXPECT_EQ(store->number("vizTune.grainQuota"), 1);
  EXPECT_EQ(store->boolean("vizTune.governor"), true);
  EXPECT_EQ(store->number("vizTune.morphScale"), 1);
  EXPECT_EQ(store->boolean("vizTune.ringGaps"), true);
  EXPECT_EQ(store->number("vizTune.touchRadius"), 0.11999999731779099);
  EXPECT_EQ(store->number("vizTune.boomSpeed"), 0.6600000262260437);
  EXPECT_EQ(store->number("vizTune.holdSeconds"), 2);
  EXPECT_EQ(store->keys().size(), 7u);  // nothing else: the switches are never stored
}

TEST(VizDebug, ALaunchWritesTheFileOnceAndNotAtAllWhenItHoldsTheLoadedValues) {
  ScratchDir dir;
  const std::string path = dir / "defaults.json";
  const auto store = std::make_shared<Preferences>(path);
  // Gives the load something to correct besides the six missing keys, so the first launch has to
  // write.
  ASSERT_TRUE(store->setNumber("vizTune.morphScale", 50));  // clamped to 8 on load
  int replaced = 0;
  ino_t inode = 0;
  // A replaced file has a new inode, so a change of inode counts as one replacement. Writing into
  // the existing file would not be counted.
  const auto count = [&] {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_ino != inode) ++replaced;
    inode = st.st_ino;
  };
  // The first call compares with inode 0 and so counts the file that is already there; it is made
  // to record the real inode, and the count is set back to zero.
  count();
  replaced = 0;
  // Each key is heard once it is on disk; the file must have been
  // replaced once by then, whichever key comes first.
  store->addObserver([&](const std::string&) { count(); });
  { VizDebug first(store); }
  EXPECT_EQ(replaced, 1);
  // A fresh Preferences object reads the file itself, so this checks the disk and not the first
  // store's memory.
  EXPECT_EQ(Preferences(path).number("vizTune.morphScale"), 8);
  EXPECT_EQ(Preferences(path).keys().size(), 7u);

  { VizDebug next(store); }
  EXPECT_EQ(replaced, 1) << "the next launch finds every value stored as loaded";
}

TEST(VizDebug, LoadingClampsOrFallsBackAndWritesTheResult) {
  struct Case {
    const char* key;
    nlohmann::json stored;
    double expected;  // booleans as 0 / 1
  };
  // Numbers out of range go to the nearer bound: 5 becomes 2, 0.01 becomes 0.05. Text, null and
  // infinity are not clamped but replaced by the default, so an infinite holdSeconds gives 2. A
  // number is accepted for a boolean, with 0 as false and 7 as true, while the text "no" falls
  // back to true.
  const Case cases[] = {
      {"vizTune.grainQuota", 5, 2},
      {"vizTune.grainQuota", 0.01, 0.05},
      {"vizTune.grainQuota", 0.5, 0.5},
      {"vizTune.morphScale", 8, 8},
      {"vizTune.touchRadius", -3, 0.1},
      {"vizTune.boomSpeed", 3.5, 3},
      {"vizTune.holdSeconds", "three", 2},
      {"vizTune.holdSeconds", std::numeric_limits<double>::infinity(), 2},
      {"vizTune.holdSeconds", nullptr, 2},
      {"vizTune.governor", false, 0},
      {"vizTune.governor", "no", 1},
      {"vizTune.ringGaps", 0, 0},
      {"vizTune.ringGaps", 7, 1},
  };
  for (const Case& c : cases) {
    // A new store for each case, since loading writes all the tunables back and would carry values
    // into the next one.
    auto store = memoryStore();
    store->set(c.key, c.stored);
    VizDebug debug(store);
    const std::string key = c.key;
    double loaded = 0;
    if (key == "vizTune.grainQuota") loaded = debug.grainQuota();
    if (key == "vizTune.morphScale") loaded = debug.morphScale();
    if (key == "vizTune.touchRadius") loaded = debug.touchRadius();
    if (key == "vizTune.boomSpeed") loaded = debug.boomSpeed();
    if (key == "vizTune.holdSeconds") loaded = debug.holdSeconds();
    if (key == "vizTune.governor") loaded = debug.governor();
    if (key == "vizTune.ringGaps") loaded = debug.ringGaps();
    EXPECT_EQ(loaded, c.expected) << c.key << " = " << c.stored.dump();
    const auto written = store->value(c.key);
    ASSERT_TRUE(written) << c.key;
    // The corrected value must be written as well as used. Booleans are turned into 0 or 1 to fit
    // the table's one column of doubles.
    EXPECT_EQ(written->is_boolean() ? double(written->get<bool>()) : written->get<double>(), c.expected) << c.key;
  }
}

TEST(VizDebug, WritesStoreUnclampedAndSignalOnlyChanges) {
  testing::ensureQtApp();
  auto store = memoryStore();
  VizDebug debug(store);
  Emissions quota(debug, &VizDebug::grainQuotaChanged);
  debug.setGrainQuota(5);  // the model does not clamp; the console's rows do
  // The same value again, so the signal count must stay at 1.
  debug.setGrainQuota(5);
  EXPECT_EQ(quota.count, 1);
  EXPECT_EQ(store->number("vizTune.grainQuota"), 5);
  debug.setGovernor(false);
  EXPECT_EQ(store->boolean("vizTune.governor"), false);
  EXPECT_EQ(debug.tuning(), (VizDebugTuning{5, false, 1, true}));

  Emissions labels(debug, &VizDebug::hideLabelsChanged);
  // Setting the stage bare goes through the three switches, so the labels signal is sent once.
  debug.setStageBare(true);
  EXPECT_TRUE(debug.stageIsBare());
  EXPECT_EQ(labels.count, 1);
  debug.setHideLedger(false);
  EXPECT_FALSE(debug.stageIsBare());
  // The screenshot switches live in memory alone; a new launch must not start with parts hidden.
  EXPECT_FALSE(store->value("hideLabels"));

  debug.setHoldSeconds(7);
  debug.setTouchRadius(3);
  // Governor, quota, hold time and touch radius have all been changed by now, and one call has to
  // bring them back, in the model and in the store.
  debug.resetTunables();
  EXPECT_EQ(debug.tuning(), VizDebugTuning{});
  EXPECT_EQ(store->number("vizTune.touchRadius"), 0.11999999731779099);
  EXPECT_EQ(store->number("vizTune.boomSpeed"), 0.6600000262260437);
  EXPECT_EQ(store->number("vizTune.holdSeconds"), 2);
  EXPECT_TRUE(debug.hideLabels());  // screenshot switches stay
}

TEST(VizDebug, PushesTheStageShareThroughTheLinkedBridge) {
  testing::ensureQtApp();
  testing::TuningStage stage;
  VizDebug debug(memoryStore());
  // Set before any bridge is attached, so that attaching has values other than the defaults to
  // deliver.
  debug.setMorphScale(2.5);
  debug.setTouchRadius(0.3);
  // No map screen yet: stored, nothing sent.
  EXPECT_TRUE(stage.sand().calls.empty());

  Emissions linked(debug, &VizDebug::bridgeChanged);
  debug.attachBridge(stage.bridge.get());
  EXPECT_EQ(linked.count, 1);
  // Attaching pushes at once, without waiting for the next write. The morph scale of 2.5 set
  // earlier arrives inside the tuning, the touch radius through a setter of its own.
  EXPECT_EQ(stage.sand().calls["setDebugTuning"], 1);
  EXPECT_EQ(stage.sand().tuning, (VizDebugTuning{1, true, 2.5f, true}));
  EXPECT_EQ(stage.sand().last["setSandSize"], 0.3f);
  EXPECT_EQ(stage.radial().last["setBoomSpeed"], 0.66f);
  EXPECT_EQ(stage.treemap().calls["setDebugTuning"], 1);  // tuning reaches every renderer

  // Every write pushes all three (the stage passes on a tuning only when it
  // changed), holdSeconds included though it is never sent.
  stage.clear();
  debug.setRingGaps(false);
  EXPECT_FALSE(stage.sand().tuning.ringGaps);
  // Only the ring gaps changed, yet the sand size and boom speed are sent again too.
  EXPECT_EQ(stage.sand().calls["setSandSize"], 1);
  EXPECT_EQ(stage.radial().calls["setBoomSpeed"], 1);
  debug.setHoldSeconds(4);
  // The records were not cleared since the ring gaps write, so this is its push plus the one for
  // holdSeconds.
  EXPECT_EQ(stage.sand().calls["setSandSize"], 2);
  stage.clear();
  debug.resetTunables();
  // The reset writes the seven tunables one by one and each write pushes, which gives seven calls.
  // A change that batches the reset will alter this number.
  EXPECT_EQ(stage.sand().calls["setSandSize"], 7);
  EXPECT_EQ(stage.sand().last["setSandSize"], 0.12f);
  EXPECT_EQ(stage.sand().tuning, VizDebugTuning{});

  // A newer map screen's link survives an older one's leaving.
  testing::TuningStage newer;
  debug.attachBridge(newer.bridge.get());
  // Detaching takes effect just for the bridge that is linked at the time, so screens may come and
  // go in any order.
  debug.detachBridge(stage.bridge.get());
  EXPECT_EQ(debug.bridge(), newer.bridge.get());
  debug.detachBridge(newer.bridge.get());
  EXPECT_EQ(debug.bridge(), nullptr);
  // One for the first attach, one for the newer bridge and one for its detach. The ignored detach
  // in between sends no signal.
  EXPECT_EQ(linked.count, 3);

  // A bridge whose stage is gone takes pushes without effect.
  debug.attachBridge(newer.bridge.get());
  // The bridge outlives its stage and then reports no coordinator. The renderers are gone as well,
  // so the rig's accessors must not be used from here on.
  newer.stage.reset();
  EXPECT_EQ(newer.bridge->coordinator(), nullptr);
  debug.setGrainQuota(0.5);
  debug.push();
  EXPECT_EQ(debug.grainQuota(), 0.5);
}

// Native modifiers are passed apart from Qt's because Qt's own set has no caps lock; the case for
// it below can be told from a plain escape by this argument alone.
QKeyEvent key(int code, Qt::KeyboardModifiers mods = Qt::NoModifier, quint32 scanCode = 0, quint32 nativeMods = 0,
              const QString& text = {}) {
  return QKeyEvent(QEvent::KeyPress, code, mods, scanCode, 0, nativeMods, text);
}

TEST(VizDebug, HotKeyTogglesOnZeroAndEscapeClosesOnlyAnOpenConsole) {
  testing::ensureQtApp();
  using V = VizDebug::KeyVerdict;
  struct Case {
    const char* what;
    QKeyEvent event;
    bool open;
    bool editing;
    V verdict;
  };
  // The zero is recognised by more than its Qt key: with shift it arrives as a parenthesis and on
  // the keypad as Insert, and both still toggle. Control, alt or meta makes it someone else's
  // shortcut. Escape is stricter, for it closes only an open console and any modifier, caps lock
  // included, lets it pass. While text is being edited both keys pass.
  const Case cases[] = {
      {"0", key(Qt::Key_0, {}, 19, 0, "0"), false, false, V::toggle},
      {"0 while open", key(Qt::Key_0, {}, 19, 0, "0"), true, false, V::toggle},
      {"shift 0 types ')'", key(Qt::Key_ParenRight, Qt::ShiftModifier, 19, 0x1, ")"), false, false, V::toggle},
      {"keypad 0", key(Qt::Key_0, Qt::KeypadModifier, 90, 0x10, "0"), false, false, V::toggle},
      {"keypad 0 without num lock", key(Qt::Key_Insert, Qt::KeypadModifier, 90), true, false, V::toggle},
      {"control 0", key(Qt::Key_0, Qt::ControlModifier, 19), false, false, V::pass},
      {"alt 0", key(Qt::Key_0, Qt::AltModifier, 19), true, false, V::pass},
      {"meta 0", key(Qt::Key_0, Qt::MetaModifier, 19), false, false, V::pass},
      {"control keypad 0", key(Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier, 90), false, false, V::pass},
      {"0 in a text field", key(Qt::Key_0, {}, 19, 0, "0"), false, true, V::pass},
      {"escape while open", key(Qt::Key_Escape, {}, 9), true, false, V::close},
      {"escape while closed", key(Qt::Key_Escape, {}, 9), false, false, V::pass},
      {"shift escape", key(Qt::Key_Escape, Qt::ShiftModifier, 9, 0x1), true, false, V::pass},
      {"escape with caps lock", key(Qt::Key_Escape, {}, 9, 0x2), true, false, V::pass},
      {"escape in a text field", key(Qt::Key_Escape, {}, 9), true, true, V::pass},
      {"1", key(Qt::Key_1, {}, 10, 0, "1"), true, false, V::pass},
  };
  for (const Case& c : cases) EXPECT_EQ(VizDebug::keyVerdict(c.event, c.open, c.editing), c.verdict) << c.what;

  QLineEdit field;
  QLineEdit readOnly;
  // A read-only field takes no typing, so the hot key may work while it has the focus.
  readOnly.setReadOnly(true);
  QWidget plain;
  EXPECT_TRUE(VizDebug::isEditingText(&field));
  EXPECT_FALSE(VizDebug::isEditingText(&readOnly));
  EXPECT_FALSE(VizDebug::isEditingText(&plain));
  EXPECT_FALSE(VizDebug::isEditingText(nullptr));
}

TEST(VizDebug, InstalledHotKeyTakesZeroFromTheAppOnce) {
  testing::ensureQtApp();
  VizDebug debug(memoryStore());
  debug.installHotkey();
  // The second call must add nothing. With two filters one key press would toggle twice and leave
  // the console closed.
  debug.installHotkey();
  EXPECT_TRUE(debug.hotkeyInstalled());

  QWidget window;
  QKeyEvent zero = key(Qt::Key_0, {}, 19, 0, "0");
  QApplication::sendEvent(&window, &zero);
  EXPECT_TRUE(debug.isOpen());  // one filter: toggled once, not twice
  QKeyEvent escape = key(Qt::Key_Escape, {}, 9);
  QApplication::sendEvent(&window, &escape);
  EXPECT_FALSE(debug.isOpen());
  // With the console closed, a second escape must not open it again.
  QApplication::sendEvent(&window, &escape);
  EXPECT_FALSE(debug.isOpen());

  // Typing into a field goes to the field.
  QLineEdit field;
  QKeyEvent typed = key(Qt::Key_0, {}, 19, 0, "0");
  // False means that the key was not taken and goes on to the field.
  EXPECT_FALSE(debug.handleKeyPress(typed, &field));
  EXPECT_FALSE(debug.isOpen());
  // The last argument marks the event as an auto-repeat. Two of them open the console and close it
  // again, and both count as taken.
  QKeyEvent autoRepeat(QEvent::KeyPress, Qt::Key_0, Qt::NoModifier, 19, 0, 0, "0", true);
  EXPECT_TRUE(debug.handleKeyPress(autoRepeat, &window));
  EXPECT_TRUE(debug.handleKeyPress(autoRepeat, &window));
  EXPECT_FALSE(debug.isOpen());  // every repeat toggles again
}

}  // namespace
}  // namespace tw
