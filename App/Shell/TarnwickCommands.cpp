/*
 * Fills the given menu bar and wires its entries to hooks, to a stored preference, or to command
 * views that follow the shared menu state. All of it is set up in the constructor, and the bar
 * owns the resulting object. The long-click toggle keeps its truth in the preference store: a
 * click writes and then reads back, while outside changes come in through an observer that the
 * destructor removes.
 */
#include "App/Shell/TarnwickCommands.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "App/Platform/DesktopOpen.hpp"
#include "App/Shell/VizCommandViews.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Stage/VizRendererFactories.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Stage/VizUndoCenterMenuItem.hpp"
#include "App/Support/AppLinks.hpp"
#include "Platform/Preferences.hpp"

namespace tw {

TarnwickCommands::TarnwickCommands(QMenuBar& bar, VizMenuState& state, VizUndoCenter& undo,
                                   std::shared_ptr<platform::Preferences> preferences, Hooks hooks)
    : QObject(&bar), preferences_(std::move(preferences)), hooks_(std::move(hooks)) {
  QMenu* file = bar.addMenu(QStringLiteral("File"));
  // No pointer is kept, because the command view makes the menu its QObject parent and is deleted
  // with it.
  new VizFileCommands(*file, state);
  file->addSeparator();
  QAction* quit = file->addAction(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, [this] {
    if (hooks_.quit) {
      hooks_.quit();
    } else {
      // Each window still receives a close event here and may refuse it.
      QApplication::closeAllWindows();
    }
  });

  QMenu* edit = bar.addMenu(QStringLiteral("Edit"));
  // The undo item names the step it would undo ("Undo Move to Trash") and
  // leaves a focused text field's own typing to the field.
  edit->addAction(new VizUndoMenuItem(undo, edit));
  edit->addSeparator();
  new VizEditCommands(*edit, state);
  edit->addSeparator();
  QAction* settings = edit->addAction(QStringLiteral("Settings\u2026"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  // Decided once: hooks_ is not changed after construction, so the item stays enabled or disabled
  // for good.
  settings->setEnabled(static_cast<bool>(hooks_.openSettings));
  connect(settings, &QAction::triggered, this, [this] {
    if (hooks_.openSettings) hooks_.openSettings();
  });
  longClickDelete_ = edit->addAction(QStringLiteral("Long-Click to Delete"));
  longClickDelete_->setCheckable(true);
  connect(longClickDelete_, &QAction::triggered, this, [this](bool on) {
    if (preferences_) preferences_->setBoolean(VizDebugConsoleView::kLongClickDeleteKey, on);
    // Qt has already flipped the check by now. Without a store, a click turns it on and this read
    // turns it off again.
    readLongClickDelete();
  });
  observer_ = vizWatchPreference(preferences_, VizDebugConsoleView::kLongClickDeleteKey, this,
                                 [this] { readLongClickDelete(); });
  readLongClickDelete();

  QMenu* view = bar.addMenu(QStringLiteral("View"));
  std::function<bool(VizSceneID)> canShow = hooks_.canShow;
  if (!canShow) canShow = [](VizSceneID scene) { return VizRendererFactories::shared().has(scene); };
  new VizViewCommands(*view, state, preferences_, std::move(canShow));

  QMenu* go = bar.addMenu(QStringLiteral("Go"));
  new VizGoCommands(*go, state);

  QMenu* help = bar.addMenu(QStringLiteral("Help"));
  QAction* privacy = help->addAction(QStringLiteral("Quillmoor Privacy Policy"));
  connect(privacy, &QAction::triggered, this, [this] {
    if (hooks_.openUrl) {
      hooks_.openUrl(AppLinks::privacyPolicy());
    } else {
      vizOpenUrl(AppLinks::privacyPolicy());
    }
  });
}

TarnwickCommands::~TarnwickCommands() {
  if (preferences_ && observer_) preferences_->removeObserver(observer_);
}

void TarnwickCommands::readLongClickDelete() {
  // setChecked() does not emit triggered(), so following the store never writes back to it. A
  // missing store or an unset key reads as off.
  longClickDelete_->setChecked(preferences_ &&
                               preferences_->boolean(VizDebugConsoleView::kLongClickDeleteKey).value_or(false));
}

}  // namespace tw
