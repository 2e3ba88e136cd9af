/*
 * Turns menu choices into posted commands and keeps the items in step with VizMenuState. The base
 * class holds a list of actions with the functions that read their state; either change signal
 * runs the whole list again through refresh(). Subclasses fill their menu in the constructor,
 * through item() or through follow() for actions they make themselves. The scan effect choices
 * stand outside that list: they follow a preference and are updated by readScanWorms().
 */
#include "App/Shell/VizCommandViews.hpp"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>

#include "App/Stage/Services/VizDebugConsole.hpp"
#include "Platform/Preferences.hpp"

namespace tw {
namespace {

using Screen = VizMenuState::Screen;

bool onStage(const VizMenuState& s) { return s.stage().onStage; }
bool canDrillOut(const VizMenuState& s) { return s.stage().canDrillOut; }

}  // namespace

// The caller keeps the returned token and passes it to removeObserver() when the receiver goes
// away. The weak pointer covers only calls that arrive after that.
int vizWatchPreference(const std::shared_ptr<platform::Preferences>& preferences, const char* key, QObject* receiver,
                       std::function<void()> reread) {
  if (!preferences) return 0;
  QPointer<QObject> alive(receiver);
  return preferences->addObserver(
      [alive, wanted = std::string(key), reread = std::move(reread)](const std::string& changed) {
        // The observer is told of changes to other keys too, so it filters by name.
        if (changed != wanted) return;
        // Queuing on the application object moves the reread to the main thread, whichever thread
        // made the change, and lets the writer finish first. The function is copied into the call,
        // since the observer may fire again before the queue is worked off.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, reread] {
              // Tested when the call runs, not when it is queued, because the receiver can be
              // destroyed in between.
              if (alive) reread();
            },
            Qt::QueuedConnection);
      });
}

// ---- VizCommandView ---------------------------------------------------------------------

VizCommandView::VizCommandView(QMenu& menu, VizMenuState& state) : QObject(&menu), menu_(menu), state_(state) {
  // Both signals lead to a full refresh, since one item may read both halves of the state, as
  // "Stop Scan" does.
  connect(&state_, &VizMenuState::flowChanged, this, &VizCommandView::refresh);
  connect(&state_, &VizMenuState::stageChanged, this, &VizCommandView::refresh);
}

VizCommandView::~VizCommandView() = default;

QAction* VizCommandView::item(const QString& title, const QKeySequence& shortcut, VizMenuCommand command,
                              std::function<bool(const VizMenuState&)> enabled,
                              std::function<QString(const VizMenuState&)> titled) {
  QAction* action = menu_.addAction(title);
  action->setShortcut(shortcut);
  connect(action, &QAction::triggered, this, [command] { vizPostMenuCommand(command); });
  return follow(action, std::move(enabled), nullptr, std::move(titled));
}

// `enabled` must not be empty, because refresh() calls it without a test; the other functions are
// optional. The refresh at the end gives the new item its proper state at once instead of at the
// next signal, and evaluates the items added earlier again as well.
QAction* VizCommandView::follow(QAction* action, std::function<bool(const VizMenuState&)> enabled,
                                std::function<bool(const VizMenuState&)> checked,
                                std::function<QString(const VizMenuState&)> title) {
  action->setCheckable(static_cast<bool>(checked));
  items_.push_back(Item{action, std::move(enabled), std::move(checked), std::move(title), nullptr});
  refresh();
  return action;
}

void VizCommandView::refresh() {
  for (const Item& item : items_) {
    // The pointer turns null when the action is deleted elsewhere; its entry stays in the list and
    // is skipped.
    if (!item.action) continue;
    item.action->setEnabled(item.enabled(state_));
    // setChecked() emits toggled() but not triggered(), so a refresh cannot post a command.
    if (item.checked) item.action->setChecked(item.checked(state_));
    if (item.title) item.action->setText(item.title(state_));
    if (item.tooltip) item.action->setToolTip(item.tooltip(state_));
  }
}

// The action must have gone through follow() first: with no matching entry, the tooltip is
// dropped.
void VizCommandView::explain(QAction* action, std::function<QString(const VizMenuState&)> tooltip) {
  for (Item& item : items_) {
    if (item.action == action) item.tooltip = std::move(tooltip);
  }
  menu_.setToolTipsVisible(true);
  refresh();
}

// ---- File ---------------------------------------------------------------------------------

VizFileCommands::VizFileCommands(QMenu& file, VizMenuState& state) : VizCommandView(file, state) {
  item(QStringLiteral("New Scan"), QKeySequence(Qt::CTRL | Qt::Key_N), VizMenuCommand::newScan,
       [](const VizMenuState& s) { return s.flow().screen == Screen::viz; });
  item(QStringLiteral("Scan Folder\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O), VizMenuCommand::scanFolder,
       [](const VizMenuState& s) {
         return s.flow().screen != Screen::scanning && s.flow().screen != Screen::transitioning;
       });
  item(QStringLiteral("Rescan"), QKeySequence(Qt::CTRL | Qt::Key_R), VizMenuCommand::rescan,
       [](const VizMenuState& s) { return s.flow().canRescan; });
  file.addSeparator();
  // Both need the shown map saved: when it could not be, they say why.
  const auto unsaved = [](const VizMenuState& s) { return QString::fromStdString(s.stage().unsaved); };
  explain(item(QStringLiteral("AI Analysis"), QKeySequence(), VizMenuCommand::analyze,
               [](const VizMenuState& s) { return s.stage().canAnalyze; }),
          unsaved);
  explain(item(QStringLiteral("Find Duplicates"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D),
               VizMenuCommand::findDuplicates, [](const VizMenuState& s) { return s.stage().canFindDuplicates; }),
          unsaved);
  // One item serves both kinds of work. During an analysis it reads "Stop Analysis" on whichever
  // screen is shown; otherwise it reads "Stop Scan" and is enabled only on the scanning screen.
  item(
      QStringLiteral("Stop Scan"), QKeySequence(Qt::CTRL | Qt::Key_Period), VizMenuCommand::stop,
      [](const VizMenuState& s) { return s.flow().screen == Screen::scanning || s.stage().analyzing; },
      [](const VizMenuState& s) {
        return s.stage().analyzing ? QStringLiteral("Stop Analysis") : QStringLiteral("Stop Scan");
      });
  file.addSeparator();
  item(QStringLiteral("Show in File Manager"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_R),
       VizMenuCommand::showInFinder, onStage);
  item(QStringLiteral("Quick Look"), QKeySequence(Qt::CTRL | Qt::Key_Y), VizMenuCommand::quickLook, onStage);
  item(QStringLiteral("Get Info"), QKeySequence(Qt::CTRL | Qt::Key_I), VizMenuCommand::getInfo, onStage);
  item(QStringLiteral("Move to Trash"), QKeySequence(Qt::CTRL | Qt::Key_Delete), VizMenuCommand::moveToTrash,
       [](const VizMenuState& s) { return s.stage().canDelete; });
}

// ---- Edit ---------------------------------------------------------------------------------

VizEditCommands::VizEditCommands(QMenu& edit, VizMenuState& state) : VizCommandView(edit, state) {
  item(QStringLiteral("Copy Path"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C), VizMenuCommand::copyPath, onStage);
}

// ---- View ---------------------------------------------------------------------------------

VizViewCommands::VizViewCommands(QMenu& view, VizMenuState& state, std::shared_ptr<platform::Preferences> preferences,
                                 std::function<bool(VizSceneID)> canShow)
    : VizCommandView(view, state), preferences_(std::move(preferences)), canShow_(std::move(canShow)) {
  sceneItem(QStringLiteral("Sandburst"), VizSceneID::sandburst, VizMenuCommand::showSandburst, QStringLiteral("1"));
  sceneItem(QStringLiteral("Treemap"), VizSceneID::treemap, VizMenuCommand::showTreemap, QStringLiteral("2"));
  sceneItem(QStringLiteral("Planets"), VizSceneID::radial, VizMenuCommand::showRadial, QStringLiteral("3"));
  view.addSeparator();

  QMenu* effect = view.addMenu(QStringLiteral("Scan Effect"));
  auto* group = new QActionGroup(effect);
  group->setExclusive(true);
  searchlights_ = effect->addAction(QStringLiteral("Searchlights"));
  sandworms_ = effect->addAction(QStringLiteral("Sandworms"));
  for (QAction* choice : {searchlights_, sandworms_}) {
    choice->setCheckable(true);
    group->addAction(choice);
    // `worms` is fixed per action when connecting: false for Searchlights, true for Sandworms.
    connect(choice, &QAction::triggered, this, [this, worms = choice == sandworms_] {
      if (preferences_) preferences_->setBoolean(VizDebugConsoleView::kScanWormsKey, worms);
      // Reading back keeps the marks true to the store; without one, choosing Sandworms falls back
      // to Searchlights.
      readScanWorms();
    });
  }
  // The reread touches both actions, so they have to exist before it is registered and run.
  observer_ = vizWatchPreference(preferences_, VizDebugConsoleView::kScanWormsKey, this, [this] { readScanWorms(); });
  readScanWorms();
  view.addSeparator();

  panelItem(
      QStringLiteral("Cleanup Plan"), [](const VizMenuState& s) { return s.stage().planOpen; },
      [](const VizMenuState& s) { return s.stage().canOpenPlan; }, VizMenuCommand::cleanupPlan);
  panelItem(
      QStringLiteral("Analysis Transcript"), [](const VizMenuState& s) { return s.stage().transcriptOpen; },
      [](const VizMenuState& s) { return s.stage().hasTranscript; }, VizMenuCommand::transcript);
}

VizViewCommands::~VizViewCommands() {
  if (preferences_ && observer_) preferences_->removeObserver(observer_);
}

// Qt flips a checkable action before triggered() arrives, so the handler first restores the mark
// from the state. With Treemap shown, choosing Treemap unchecks it, refresh() checks it again and
// nothing is posted. Choosing Planets loses its early mark, posts showRadial, and gains the mark
// once the state reports that scene.
QAction* VizViewCommands::sceneItem(const QString& title, VizSceneID scene, VizMenuCommand command,
                                    const QString& key) {
  QAction* action = menu_.addAction(title);
  action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key));
  connect(action, &QAction::triggered, this, [this, scene, command] {
    const bool turnsOn = state_.stage().scene != scene;
    // The check follows the state, not the click.
    refresh();
    if (turnsOn) vizPostMenuCommand(command);
  });
  // An empty canShow_ counts every scene as drawable, leaving onStage as the only condition.
  return follow(
      action, [this, scene](const VizMenuState& s) { return s.stage().onStage && (!canShow_ || canShow_(scene)); },
      [scene](const VizMenuState& s) { return s.stage().scene == scene; });
}

QAction* VizViewCommands::panelItem(const QString& title, std::function<bool(const VizMenuState&)> showing,
                                    std::function<bool(const VizMenuState&)> enabled, VizMenuCommand command) {
  QAction* action = menu_.addAction(title);
  connect(action, &QAction::triggered, this, [this, command] {
    // Takes back Qt's own toggle before posting, so the mark changes only when the state says the
    // panel opened or closed. Unlike a scene item, this one posts on every choice, which lets the
    // same command close an open panel.
    refresh();
    vizPostMenuCommand(command);
  });
  return follow(action, std::move(enabled), std::move(showing));
}

// Leaves exactly one of the two checked. A missing store or an unset key counts as false, which
// makes Searchlights the default.
void VizViewCommands::readScanWorms() {
  const bool worms = preferences_ && preferences_->boolean(VizDebugConsoleView::kScanWormsKey).value_or(false);
  sandworms_->setChecked(worms);
  searchlights_->setChecked(!worms);
}

// ---- Go -----------------------------------------------------------------------------------

VizGoCommands::VizGoCommands(QMenu& go, VizMenuState& state) : VizCommandView(go, state) {
  // Back, Enclosing Folder and Top Level share one condition but post separate commands, so the
  // handler can tell them apart.
  item(QStringLiteral("Back"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), VizMenuCommand::back, canDrillOut);
  item(QStringLiteral("Enclosing Folder"), QKeySequence(Qt::CTRL | Qt::Key_Up), VizMenuCommand::enclosingFolder,
       canDrillOut);
  item(QStringLiteral("Zoom In"), QKeySequence(Qt::CTRL | Qt::Key_Down), VizMenuCommand::zoomIn,
       [](const VizMenuState& s) { return s.stage().canZoomIn; });
  go.addSeparator();
  item(QStringLiteral("Top Level"), QKeySequence(), VizMenuCommand::topLevel, canDrillOut);
}

}  // namespace tw
