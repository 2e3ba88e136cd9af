/*
 * Builds the floating tuning panel and opens, sizes and closes it in step with VizDebug. Rows
 * carry closures that read and write a VizDebug property, a preference key or the bridge's fps
 * flag; scene settings are also pushed to the live coordinator through toStage(). Rows do not talk
 * to each other: a change reaches the panel as a model signal or a store notification, and
 * refresh() then rereads the rows, sets visibility and refits the height. Rows and scroll content
 * must therefore exist before the constructor's final refresh(). The host makes one panel per
 * opening, so a drag offset lasts only as long as that panel.
 */
#include "App/Stage/Services/VizDebugConsole.hpp"

#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsoleRows.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Stage/VizStageCoordinator.hpp"
#include "Platform/Preferences.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Qt style sheets spell the :: of a namespaced class as --, so this selector matches
// tw::VizDebugConsoleView. It stops matching, and the background is lost, if the class is renamed
// or moved to another namespace.
constexpr const char* kPanelStyle =
    "tw--VizDebugConsoleView { background: rgba(23,23,36,247); border: 1px solid rgba(255,255,255,26);"
    " border-radius: 12px; }"
    "QScrollArea, QScrollArea > QWidget, #content, #content > QWidget { background: transparent; border: none; }"
    "QToolTip { color: rgb(220,222,230); background: rgb(40,40,54); border: none; }";

QColor greyBlue() { return QColor(115, 120, 140); }

QFont sized(QFont font, double points, QFont::Weight weight) {
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// QColor::name() yields #rrggbb without alpha, so a translucent colour passed here would be drawn
// opaque.
QLabel* styledLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name()));
  return label;
}

QFont monospaced(const QFont& base, double points, QFont::Weight weight) {
  QFont font = sized(base, points, weight);
  font.setFamily("monospace");
  font.setStyleHint(QFont::Monospace);
  return font;
}

// 0.110153 g^-1.8763, to three decimals: the spray that keeps the look of
// the sand when the grain size changes.
double sprayForGrain(double grain) {
  // Grain 1 gives 0.11, grain 2 gives 0.03, grain 0.1 gives 8.285, and at 20 the result rounds to
  // 0. Only the upper end is limited here; the caller keeps grain at 0.1 or more, because zero to
  // a negative power is infinite.
  return std::round(0.110153 * std::pow(std::min(grain, 20.0), -1.8763) * 1000) / 1000;
}

}  // namespace

VizDebugConsoleView::VizDebugConsoleView(VizDebug& debug, int maxHeight, QWidget* parent)
    : QFrame(parent), debug_(debug), maxHeight_(maxHeight) {
  setObjectName("VizDebugConsole");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(kPanelStyle);
  setFixedWidth(kWidth);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(23, 23, 36));
  dark.setColor(QPalette::WindowText, QColor(220, 222, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 44));
  dark.setColor(QPalette::Text, QColor(220, 222, 230));
  dark.setColor(QPalette::Button, QColor(40, 40, 54));
  dark.setColor(QPalette::ButtonText, QColor(220, 222, 230));
  setPalette(dark);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(48);
  shadow->setOffset(0, 10);
  shadow->setColor(QColor(0, 0, 0, 140));
  setGraphicsEffect(shadow);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  head_ = makeHead();
  outer->addWidget(head_);

  scroll_ = new QScrollArea(this);
  // Lets the content follow the viewport's width, which is what makes the notes wrap instead of
  // running out sideways.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll_);
  content->setObjectName("content");
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(14, 14, 14, 14);
  stack->setSpacing(16);

  // ---- SCREENSHOTS
  VizDebug& d = debug_;
  // The order in each of these lists is the order on screen. Since d is a reference, [&d] binds to
  // the VizDebug object itself and not to a local of this constructor, so that object must outlive
  // the panel. The three hide flags are negated in both directions: LABELS "on" means hideLabels()
  // is false.
  std::vector<QWidget*> screenshots = {
      addRow<VizConsoleToggleRow>("BARE STAGE", [&d] { return d.stageIsBare(); },
                                  [&d](bool on) { d.setStageBare(on); }),
      addRow<VizConsoleToggleRow>("LABELS", [&d] { return !d.hideLabels(); },
                                  [&d](bool on) { d.setHideLabels(!on); }),
      addRow<VizConsoleToggleRow>("LEDGER", [&d] { return !d.hideLedger(); },
                                  [&d](bool on) { d.setHideLedger(!on); }),
      addRow<VizConsoleToggleRow>("CHROME", [&d] { return !d.hideChrome(); },
                                  [&d](bool on) { d.setHideChrome(!on); }),
      makeNote("Hides the name pills, the etched folder name and the readouts (labels), the whole right-hand "
               "column (ledger), and the scene switcher, Back pill and banners (chrome). All three come back on "
               "relaunch."),
  };

  // ---- SAND
  auto number = [this](const char* key, double fallback) {
    // The closure keeps the key as a bare pointer, so callers must pass strings that live as long
    // as the row, as the static key constants do.
    return [this, key, fallback] { return storedNumber(key, fallback); };
  };
  auto storeTo = [this](const char* key) { return [this, key](double value) { storeNumber(key, value); }; };
  // The first range is what the slider spans, the second what a typed number may reach: the slider
  // stops at 0.6, while 3 can still be typed. This row and the spray row are kept in members
  // because refresh() hides them when touch sand is off.
  touchSize_ = addRow<VizConsoleSliderRow>(
      "TOUCH SIZE", VizConsoleRange{0.1, 0.6}, VizConsoleRange{0.1, 8}, 2, [&d] { return d.touchRadius(); },
      [&d](double v) { d.setTouchRadius(v); }, nullptr);
  spray_ = sceneSlider("SPRAY", {0, 0.3}, {0, 20}, 3, kSprayKey, 0.11, &VizStageCoordinator::setSprayAmount);
  std::vector<QWidget*> sand = {
      addRow<VizConsoleSliderRow>("GRAIN COUNT", VizConsoleRange{0.1, 2}, VizConsoleRange{0.05, 2}, 2,
                                  [&d] { return d.grainQuota(); }, [&d](double v) { d.setGrainQuota(v); }, nullptr),
      addRow<VizConsoleSliderRow>("GRAIN", VizConsoleRange{0.88, 2}, VizConsoleRange{0.1, 20}, 2,
                                  number(kGrainSizeKey, 1.0), storeTo(kGrainSizeKey),
                                  [this](double v) { applyGrain(v); }),
      addRow<VizConsoleToggleRow>("GOVERNOR", [&d] { return d.governor(); }, [&d](bool on) { d.setGovernor(on); }),
      addRow<VizConsoleToggleRow>("RING GAPS", [&d] { return d.ringGaps(); }, [&d](bool on) { d.setRingGaps(on); }),
      sceneToggle("TOUCH SAND", kTouchSandKey, true, &VizStageCoordinator::setTouchSand),
      touchSize_,
      spray_,
      sceneSlider("RETURN", {0.1, 2}, {0.02, 30}, 2, kDragReturnKey, 0.5, &VizStageCoordinator::setDragReturn),
      sceneSlider("GRIT", {0.5, 3}, {0.05, 20}, 2, kShedSizeKey, 1.6, &VizStageCoordinator::setShedSize),
      addRow<VizConsoleSliderRow>("MORPH", VizConsoleRange{0.25, 4}, VizConsoleRange{0.1, 8}, 2,
                                  [&d] { return d.morphScale(); }, [&d](double v) { d.setMorphScale(v); }, nullptr),
      addRow<VizConsolePillRow>(
          "LONG CLICK DELETION EFFECT", QStringList{"spiral", "accretion", "implosion"},
          [this] { return static_cast<int>(debug_.store()->integer(kTrashStyleKey).value_or(0)); },
          [this](int index) {
            // The pill's index is both the stored integer and the value sent to the stage, so
            // reordering the labels would change what existing preferences mean. Append new styles
            // at the end.
            debug_.store()->setInteger(kTrashStyleKey, index);
            toStage([index](VizStageCoordinator& c) { c.setTrashStyle(index); });
          }),
  };

  // ---- PLANETS
  std::vector<QWidget*> planets = {
      sceneSlider("ORB SIZE", {1, 2.5}, {1, 2.5}, 2, kOrbScaleKey, 1.0, &VizStageCoordinator::setOrbScale),
      addRow<VizConsoleSliderRow>("CASCADE SPEED", VizConsoleRange{0.25, 3}, VizConsoleRange{0.25, 3}, 2,
                                  [&d] { return d.boomSpeed(); }, [&d](double v) { d.setBoomSpeed(v); }, nullptr),
      sceneToggle("SHRINK RING", kShrinkRingKey, true, &VizStageCoordinator::setShrinkRing),
  };

  // ---- TREEMAP
  std::vector<QWidget*> treemap = {
      addRow<VizConsoleBareSliderRow>("TRANSPARENCY", VizConsoleRange{35, 95}, number(kClearPctKey, 70),
                                      storeTo(kClearPctKey), [this](double v) {
                                        // The preference holds a percentage and the stage gets a
                                        // fraction: 70 is stored as 70 and sent as 0.7.
                                        toStage([v](VizStageCoordinator& c) { c.setGlassAmount(float(v / 100)); });
                                      }),
      addRow<VizConsoleBareSliderRow>(
          "REVEAL SPEED", VizConsoleRange{1, 30}, number(kRevealFramesKey, 12), storeTo(kRevealFramesKey),
          [this](double v) {
            // Whole frames for the stage; the stored value keeps the fraction.
            toStage([v](VizStageCoordinator& c) { c.setRevealFrames(static_cast<float>(std::round(v))); });
          }),
      sceneToggle("GLASS REFLECTIONS", kLiquidGlassKey, true, &VizStageCoordinator::setLiquidGlass),
  };

  // ---- GESTURES & SCAN
  std::vector<QWidget*> gestures = {
      // The stage reads the key at every press.
      sceneToggle("LONG-CLICK DELETE", kLongClickDeleteKey, false, nullptr),
      addRow<VizConsoleSliderRow>("HOLD SECONDS", VizConsoleRange{0.5, 6}, VizConsoleRange{0.5, 10}, 2,
                                  [&d] { return d.holdSeconds(); }, [&d](double v) { d.setHoldSeconds(v); },
                                  nullptr),
      addRow<VizConsolePillRow>(
          "SCAN EFFECT", QStringList{"searchlights", "sandworms"},
          [this] { return storedBool(kScanWormsKey, false) ? 1 : 0; },
          [this](int index) { storeBool(kScanWormsKey, index == 1); }),
  };

  // ---- DIAGNOSTICS
  fpsRow_ = addRow<VizConsoleToggleRow>(
      "FPS READOUT", [&d] { return d.bridge() && d.bridge()->showFps(); },
      [&d](bool on) {
        // The bridge is looked up at each click instead of being captured, since it can be
        // replaced or go away while the panel is open.
        if (VizStageBridge* bridge = d.bridge()) bridge->setShowFps(on);
      });
  noStageNote_ = makeNote(kNoStageNote);

  // makeSection() moves the rows out of the panel and into the section, so from here on the
  // section widgets own them. The pointers in rows_ stay valid, because the sections live as long
  // as the panel does.
  stack->addWidget(makeSection("SCREENSHOTS", screenshots));
  stack->addWidget(makeSection("SAND", sand));
  stack->addWidget(makeSection("PLANETS", planets));
  stack->addWidget(makeSection("TREEMAP", treemap));
  stack->addWidget(makeSection("GESTURES & SCAN", gestures));
  stack->addWidget(makeSection("DIAGNOSTICS", {fpsRow_, noStageNote_}));
  stack->addWidget(makeFoot());
  stack->addStretch(1);
  // The scroll area takes ownership of the content. Until this call scroll_->widget() is null, and
  // setMaxHeight() would return without sizing anything.
  scroll_->setWidget(content);
  outer->addWidget(scroll_);

  // Whoever changes a value (this panel, the scene switcher, a menu
  // command, a key typed on the stage), the panel shows it.
  for (auto signal : {&VizDebug::hideLabelsChanged, &VizDebug::hideLedgerChanged, &VizDebug::hideChromeChanged,
                      &VizDebug::grainQuotaChanged, &VizDebug::governorChanged, &VizDebug::morphScaleChanged,
                      &VizDebug::ringGapsChanged, &VizDebug::touchRadiusChanged, &VizDebug::boomSpeedChanged,
                      &VizDebug::holdSecondsChanged}) {
    // The braced list compiles only while its signals share one member pointer type. A signal with
    // a different signature needs its own connect call.
    connect(&debug_, signal, this, &VizDebugConsoleView::refresh);
  }
  // The new bridge has to be watched before the refresh, otherwise its later fps changes would not
  // reach the panel.
  connect(&debug_, &VizDebug::bridgeChanged, this, [this] {
    watchBridge();
    refresh();
  });
  // The key is ignored, so a change to any preference rereads all rows. The callback holds a bare
  // this, which is why the id is kept for the destructor to remove it.
  storeObserver_ = debug_.store()->addObserver([this](const std::string&) {
    // Direct on this thread; queued from any other writer.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::AutoConnection);
  });
  watchBridge();
  refresh();
}

// The store knows nothing of QObject lifetimes, so its observer must be removed by hand; otherwise
// the next preference change would call into a deleted panel. Child widgets are deleted by Qt
// afterwards.
VizDebugConsoleView::~VizDebugConsoleView() {
  debug_.store()->removeObserver(storeObserver_);
  disconnect(bridgeConnection_);
}

template <typename Row, typename... Args>
Row* VizDebugConsoleView::addRow(Args&&... args) {
  // Appends the panel as the last constructor argument, so a row type used here must take its
  // parent last. rows_ does not own the rows; it is only the list that refresh() walks.
  auto* row = new Row(std::forward<Args>(args)..., this);
  rows_.push_back(row);
  return row;
}

// Chains three closures: read from the store with a fallback, store the accepted value, then push
// it to the stage as a float. The setter must not be null here, unlike in sceneToggle(). The inner
// [&] capture is sound because toStage() runs the call before it returns.
VizConsoleRow* VizDebugConsoleView::sceneSlider(const char* caption, VizConsoleRange soft, VizConsoleRange hard,
                                                int digits, const char* key, double fallback,
                                                void (VizStageCoordinator::*setter)(float)) {
  return addRow<VizConsoleSliderRow>(
      caption, soft, hard, digits, [this, key, fallback] { return storedNumber(key, fallback); },
      [this, key](double v) { storeNumber(key, v); },
      [this, setter](double v) { toStage([&](VizStageCoordinator& c) { (c.*setter)(static_cast<float>(v)); }); });
}

VizConsoleRow* VizDebugConsoleView::sceneToggle(const char* caption, const char* key, bool fallback,
                                                void (VizStageCoordinator::*setter)(bool)) {
  return addRow<VizConsoleToggleRow>(
      caption, [this, key, fallback] { return storedBool(key, fallback); },
      [this, key, setter](bool on) {
        storeBool(key, on);
        // A null setter means the setting is only stored, as for LONG-CLICK DELETE.
        if (setter) toStage([&](VizStageCoordinator& c) { (c.*setter)(on); });
      });
}

QLabel* VizDebugConsoleView::makeNote(const QString& text) {
  QLabel* note = styledLabel(text, sized(font(), 10, QFont::Normal), greyBlue(), this);
  note->setWordWrap(true);
  return note;
}

// Builds the title bar that doubles as the drag handle. The panel filters the head's events, so a
// press on the bare head or its labels can start a drag, while the close button handles its own
// presses.
QWidget* VizDebugConsoleView::makeHead() {
  auto* head = new QWidget(this);
  // The #head selector depends on this name; it keeps the tint and rounded corners off the labels
  // and the button inside.
  head->setObjectName("head");
  head->setAttribute(Qt::WA_StyledBackground);
  head->setStyleSheet(
      "#head { background: rgba(255,255,255,13); border-top-left-radius: 12px; border-top-right-radius: 12px; }");
  auto* row = new QHBoxLayout(head);
  row->setContentsMargins(14, 9, 8, 9);
  row->setSpacing(8);
  row->addWidget(styledLabel("0", monospaced(font(), 13, QFont::Bold), QColor(140, 128, 230), head));
  row->addWidget(styledLabel("DEBUG CONSOLE", sized(font(), 11, QFont::DemiBold), QColor(207, 199, 255), head));
  row->addStretch(1);
  auto* close = new QPushButton(QString::fromUtf8("\u2715"), head);
  close->setObjectName("close");
  close->setFlat(true);
  // Without focus, a click on the button leaves the keyboard focus where it was.
  close->setFocusPolicy(Qt::NoFocus);
  close->setToolTip("Close (0)");
  close->setFont(sized(font(), 9, QFont::Bold));
  close->setStyleSheet("QPushButton { color: rgb(153,161,181); border: none; padding: 5px; background: transparent; }");
  // Only the model is changed here. The host hears isOpenChanged and removes the panel, so closing
  // by button and closing by key take the same path.
  connect(close, &QPushButton::clicked, this, [this] { debug_.setOpen(false); });
  row->addWidget(close);
  head->installEventFilter(this);
  return head;
}

QWidget* VizDebugConsoleView::makeSection(const QString& title, const std::vector<QWidget*>& rows) {
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(9);
  QFont titleFont = sized(font(), 9.5, QFont::Bold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  column->addWidget(styledLabel(title, titleFont, greyBlue(), section));
  for (QWidget* row : rows) {
    row->setParent(section);
    column->addWidget(row);
  }
  return section;
}

QWidget* VizDebugConsoleView::makeFoot() {
  auto* foot = new QWidget(this);
  auto* row = new QHBoxLayout(foot);
  row->setContentsMargins(0, 2, 0, 0);
  row->setSpacing(8);
  auto* reset = new QPushButton("Reset tuning", foot);
  reset->setObjectName("Reset tuning");
  reset->setFocusPolicy(Qt::NoFocus);
  reset->setToolTip("The console's own knobs back to the shipping look");
  reset->setFont(sized(font(), 11, QFont::DemiBold));
  reset->setStyleSheet(
      "QPushButton { color: rgb(153,161,181); background: rgba(255,255,255,13); border: none;"
      " border-radius: 11px; padding: 5px 9px; }");
  // No row is updated here: the rows follow through the change signals and the store observer
  // connected in the constructor.
  connect(reset, &QPushButton::clicked, this, [this] { debug_.resetTunables(); });
  row->addWidget(reset);
  row->addStretch(1);
  row->addWidget(styledLabel("0 closes", monospaced(font(), 10, QFont::Normal), greyBlue(), foot));
  return foot;
}

// Drops the old connection first, so that a replaced bridge stops refreshing the panel and
// repeated calls do not stack up connections. Disconnecting the empty handle on the first call
// does nothing.
void VizDebugConsoleView::watchBridge() {
  disconnect(bridgeConnection_);
  if (VizStageBridge* bridge = debug_.bridge()) {
    bridgeConnection_ = connect(bridge, &VizStageBridge::showFpsChanged, this, &VizDebugConsoleView::refresh);
  }
}

// Runs the call at most once and before returning, so callers may capture locals by reference.
// Without a bridge or coordinator it does nothing; callers store the value separately, so the
// setting is not lost.
void VizDebugConsoleView::toStage(const std::function<void(VizStageCoordinator&)>& call) {
  VizStageBridge* bridge = debug_.bridge();
  if (!bridge) return;
  if (VizStageCoordinator* stage = bridge->coordinator()) call(*stage);
}

// The fallback is only returned, not written: showing the panel leaves an unset key unset.
double VizDebugConsoleView::storedNumber(const char* key, double fallback) const {
  return debug_.store()->number(key).value_or(fallback);
}

bool VizDebugConsoleView::storedBool(const char* key, bool fallback) const {
  return debug_.store()->boolean(key).value_or(fallback);
}

void VizDebugConsoleView::storeNumber(const char* key, double value) { debug_.store()->setNumber(key, value); }

void VizDebugConsoleView::storeBool(const char* key, bool value) { debug_.store()->setBoolean(key, value); }

// The grain goes first, then the spray derived from it, which replaces any spray set by hand. For
// example, 2 stores and sends grain 2 and spray 0.03, while 50 is limited to 20. From the GRAIN
// row this runs after the row has stored the value; storing it again here also covers direct
// callers.
void VizDebugConsoleView::applyGrain(double value) {
  // The finite test has to come before the clamp, because std::clamp passes NaN through unchanged.
  const double grain = std::isfinite(value) ? std::clamp(value, 0.1, 20.0) : 1.0;
  storeNumber(kGrainSizeKey, grain);
  toStage([grain](VizStageCoordinator& c) { c.setGrainSize(static_cast<float>(grain)); });
  storeNumber(kSprayKey, sprayForGrain(grain));
  if (debug_.bridge()) {
    const double spray = storedNumber(kSprayKey, 0.11);
    toStage([spray](VizStageCoordinator& c) { c.setSprayAmount(static_cast<float>(spray)); });
  }
}

// Rereads the values first, then decides which rows show, and measures last, since hidden rows
// change the height the content wants. Rows only read here, so a refresh set off by a store change
// does not write back and loop.
void VizDebugConsoleView::refresh() {
  for (VizConsoleRow* row : rows_) row->refresh();
  const bool touch = storedBool(kTouchSandKey, true);
  touchSize_->setVisible(touch);
  spray_->setVisible(touch);
  // Exactly one of the fps row and the note is shown, depending on the bridge alone.
  const bool staged = debug_.bridge() != nullptr;
  fpsRow_->setVisible(staged);
  noStageNote_->setVisible(!staged);
  setMaxHeight(maxHeight_);
}

// A drag survives a new home: with home (16, 16) and an offset of (30, 0) the panel sits at (46,
// 16).
void VizDebugConsoleView::setHome(QPoint home) {
  home_ = home;
  move(home_ + offset_);
}

// Fits the scroll area to its content, up to the limit. With maxHeight 600 and content 900 tall it
// becomes 564 and scrolls; with content 200 it stays 200. A maxHeight of 140 still allows 120, so
// the area keeps a usable size.
void VizDebugConsoleView::setMaxHeight(int maxHeight) {
  maxHeight_ = maxHeight;
  QWidget* content = scroll_->widget();
  if (!content) return;
  // Notes wrap, so the content's height depends on the panel's width.
  QLayout* layout = content->layout();
  const int width = kWidth - 2 * frameWidth();
  const int wanted = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                            : content->sizeHint().height();
  scroll_->setFixedHeight(std::min(wanted, std::max(maxHeight_ - 36, 120)));
  // No parent layout manages the panel, so it has to resize itself to the head plus the new scroll
  // height.
  adjustSize();
}

// Turns left-button drags on the head into moves of the panel. A press arms pressed_, enough
// travel sets dragging_, and the release stores the result; handled events return true and go no
// further.
bool VizDebugConsoleView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != head_) return QFrame::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      pressed_ = true;
      dragging_ = false;
      // Global coordinates are needed because the head moves with the panel, so local positions
      // would shift during the drag.
      pressAt_ = mouse->globalPosition().toPoint();
      return true;
    }
    case QEvent::MouseMove: {
      if (!pressed_) break;
      const QPoint travel = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - pressAt_;
      // Travel of (6, 7) is about 9.2 and is ignored; (8, 6) is 10 and starts the drag. Once
      // dragging, the threshold no longer applies, so the panel can be brought back to where it
      // started.
      if (!dragging_ && std::hypot(travel.x(), travel.y()) < kDragThreshold) return true;
      dragging_ = true;
      // Travel is measured from the press, not from the last move, so it is added to the offset
      // left by the previous drag: (30, 0) plus travel (20, 5) gives (50, 5).
      offset_ = offsetAtDragStart_ + travel;
      move(home_ + offset_);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!pressed_) break;
      // Makes this offset the base for the next drag; a plain click leaves it as it was.
      if (dragging_) offsetAtDragStart_ = offset_;
      pressed_ = false;
      dragging_ = false;
      return true;
    default:
      break;
  }
  return QFrame::eventFilter(watched, event);
}

// ---- Host -------------------------------------------------------------------------

VizDebugConsoleHost::VizDebugConsoleHost(VizDebug& debug, QWidget* window)
    : QObject(window), debug_(debug), window_(window) {
  connect(&debug_, &VizDebug::isOpenChanged, this, &VizDebugConsoleHost::sync);
  if (window) window->installEventFilter(this);
  // Covers a console that is already open when the host is made, for which no signal will come.
  sync();
}

// The window may already have deleted the panel as its child; the QPointer is then null and the
// delete does nothing.
VizDebugConsoleHost::~VizDebugConsoleHost() { delete panel_.data(); }

// A window 800 tall gives 752; one 200 tall, or none at all, gives 180.
int VizDebugConsoleHost::maxHeight() const { return std::max(window_ ? window_->height() - 48 : 0, 180); }

// Compares the model with what exists and acts only on a difference, so repeated calls are
// harmless.
void VizDebugConsoleHost::sync() {
  if (!window_) return;
  if (debug_.isOpen() && panel_.isNull()) {
    panel_ = new VizDebugConsoleView(debug_, maxHeight(), window_);
    panel_->setHome(QPoint(16, 16));
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    panel_->show();
    panel_->raise();
  } else if (!debug_.isOpen() && !panel_.isNull()) {
    // The close button that asked for this may still be on the stack.
    VizDebugConsoleView* closing = panel_.data();
    // Cleared before the deferred delete, so panel() is null at once and reopening before the
    // event loop runs makes a fresh panel.
    panel_ = nullptr;
    closing->hide();
    closing->deleteLater();
  }
}

// Only observes the resize; the event is passed on, so the window still handles it.
bool VizDebugConsoleHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize && !panel_.isNull()) {
    panel_->setMaxHeight(maxHeight());
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tw
