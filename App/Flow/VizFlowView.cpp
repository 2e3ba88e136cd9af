/*
 * Turns the flow model's phase into one child screen and keeps the menu commands and the undo
 * alert in step with it. Each phase change arrives in showPhase, which decides whether a new
 * screen is due; replaceScreen then swaps it in and records its kind in shown_, which later calls
 * are judged by. Showing the view starts the menu commands and queues the start-up scan; hiding it
 * stops the commands. The undo centre's note drives the alert by a separate signal, and dismissing
 * the alert clears the note.
 */
#include "App/Flow/VizFlowView.hpp"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPalette>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "App/Flow/VizCardPlacement.hpp"
#include "App/Flow/VizExpansionShell.hpp"
#include "App/Flow/VizFlowMenuCommands.hpp"
#include "App/Flow/VizFlowModel.hpp"
#include "App/Flow/VizMetalUnsupportedView.hpp"
#include "App/GPU/GlContextProbe.hpp"
#include "App/Stage/Services/VizDebug.hpp"
#include "App/Stage/Services/VizDebugConsole.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {
namespace {

// Light text on black, for the view and every dialog it parents.
QPalette darkPalette(QPalette palette) {
  const QColor text(220, 223, 230);
  const QColor dim(128, 132, 142);
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, QColor(22, 24, 30));
  palette.setColor(QPalette::AlternateBase, QColor(30, 33, 40));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(38, 41, 50));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::ToolTipBase, QColor(38, 41, 50));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, dim);
  palette.setColor(QPalette::Highlight, QColor(10, 133, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(64, 156, 255));
  // setColor without a group writes every group, so the dimmed Disabled colours have to come after
  // the general ones or they would be overwritten.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, dim);
  }
  return palette;
}

}  // namespace

VizFlowView::VizFlowView(VizUndoCenter& undo, VizDebug& debug, Screens screens, Options options, QWidget* parent)
    : QWidget(parent),
      undo_(undo),
      debug_(debug),
      screens_(std::move(screens)),
      arguments_(std::move(options.arguments)) {
  setPalette(darkPalette(palette()));
  setAutoFillBackground(true);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  model_ = new VizFlowModel(std::move(options.environment), this);
  if (options.prepareModel) options.prepareModel(*model_);
  if (options.gpuUsable) {
    gpuUsable_ = options.gpuUsable();
  } else {
    gpuUsable_ = glCoreContextAvailable();
  }
  menuCommands_ = new VizFlowMenuCommands(*model_, this);
  console_ = new VizDebugConsoleHost(debug_, this);
  // No screen exists yet at this point: screen() is null until the showPhase call below.
  if (screens_.brokerDialogHost) screens_.brokerDialogHost(*this, *model_);

  connect(model_, &VizFlowModel::phaseChanged, this, &VizFlowView::showPhase);
  connect(&undo_, &VizUndoCenter::failureNoteChanged, this, &VizFlowView::syncUndoAlert);
  // Nothing was connected while the model was being made and prepared, so both handlers run once
  // by hand to pick up the state as it stands.
  showPhase();
  syncUndoAlert();
}

VizFlowView::~VizFlowView() {
  // QWidget's own destructor runs too late to reach this class's hideEvent, so a view destroyed
  // while shown balances appeared() here.
  if (appeared_) menuCommands_->disappeared();
  // The screens and the alert read the model: they go first.
  delete alert_.data();
  delete screen_.data();
  // Deleting a child takes it off its parent's list, so QWidget's destructor does not delete the
  // model a second time.
  delete model_;
}

VizCardPlacement* VizFlowView::cardPlacement() const { return placement_.data(); }

QMessageBox* VizFlowView::undoAlert() const { return alert_.data(); }

std::optional<std::string> VizFlowView::vizScanPath(const QStringList& arguments, const QString& workingFolder) {
  const qsizetype at = arguments.indexOf(QStringLiteral("--viz-scan"));
  // With {"app", "--viz-scan"} the flag is at 1 and 1 + 1 >= 2, so there is no folder to read and
  // the result is empty.
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  const QString folder = arguments.at(at + 1);
  if (folder.startsWith(QLatin1Char('/'))) return folder.toStdString();
  // A relative root would be judged against no folder at all by the
  // deletion gate, and every cleanup of its map refused.
  const QString base = workingFolder.isEmpty() ? QDir::currentPath() : workingFolder;
  // cleanPath works on the text alone and resolves no symbolic links: "../data/./x" from "/home/u"
  // becomes "/home/data/x".
  return QDir::cleanPath(base + QLatin1Char('/') + folder).toStdString();
}

void VizFlowView::runStartupTask() {
  const std::optional<std::string> path = vizScanPath(arguments_ ? *arguments_ : QCoreApplication::arguments());
  // The task runs from the event loop after the view is shown, so the phase is tested now: a scan
  // already under way is not replaced.
  if (!path || model_->phase().kind() != VizPhase::Kind::choose) return;
  // The hook needs a live start screen to work on. With the unsupported notice up, shown_ is not
  // chooser and the model scans directly.
  if (screens_.startupScan && shown_ == Shown::chooser && screen_) {
    screens_.startupScan(*screen_, *path);
    return;
  }
  model_->startScan(*path, lastPathComponent(*path), std::nullopt, /*lean=*/false, /*silent=*/false);
}

void VizFlowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, as when a minimised window is restored. With
  // appeared_, they keep the set-up below to once per appearance.
  if (event->spontaneous() || appeared_) return;
  appeared_ = true;
  debug_.installHotkey();
  menuCommands_->appeared();
  // Qt marks the widget visible before it sends this event, so a note that was held back by the
  // isVisible() test gets its alert now.
  syncUndoAlert();
  // The zero timer lets the show finish before a scan can change screens; with this as its
  // context, it does not fire once the view is gone.
  QTimer::singleShot(0, this, &VizFlowView::runStartupTask);
}

void VizFlowView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A minimised window is still there; only a closed one disappears.
  if (event->spontaneous() || !appeared_) return;
  appeared_ = false;
  menuCommands_->disappeared();
}

void VizFlowView::showPhase() {
  if (!gpuUsable_) {
    if (shown_ != Shown::notice) replaceScreen(new VizMetalUnsupportedView(this), Shown::notice);
    return;
  }
  const VizPhase& phase = model_->phase();
  switch (phase.kind()) {
    case VizPhase::Kind::choose:
    case VizPhase::Kind::scanning: {
      const bool choosing = phase.kind() == VizPhase::Kind::choose;
      // One chooser serves both choosing and scanning, so going from one to the other does not
      // rebuild it or lose what it holds.
      if (shown_ != Shown::chooser) {
        QWidget* chooser = screens_.chooser ? screens_.chooser(*model_, this) : new QWidget(this);
        replaceScreen(chooser, Shown::chooser);
        placement_ = new VizCardPlacement(chooser);
      } else if (choosing && !choosing_) {
        // Back from a scan: the card is placed afresh.
        delete placement_.data();
        placement_ = new VizCardPlacement(screen_.data());
      }
      // Remembered so that the next call can tell a return from a scan from a repeated choose:
      // choose to scanning sets it false, and scanning to choose then finds it false and renews
      // the placement.
      choosing_ = choosing;
      if (!choosing && screens_.prepareMap) screens_.prepareMap();
      break;
    }
    case VizPhase::Kind::expanding:
      if (screens_.prepareMap) screens_.prepareMap();
      // There is no guard here as there is for the map: each phaseChanged while expanding makes a
      // new shell. The phase must carry an expansion, since it is dereferenced.
      replaceScreen(new VizExpansionShell(*phase.expansion(), this), Shown::shell);
      break;
    case VizPhase::Kind::viz: {
      const VizNodePtr root = phase.root();
      // A repeated signal for the same root must leave the live map alone, or it would lose its
      // state.
      if (shown_ == Shown::map && root == mapRoot_) break;
      QWidget* map = screens_.map ? screens_.map(root, *model_, this) : new QWidget(this);
      map->setMinimumSize(kMapMinimumWidth, kMapMinimumHeight);
      // replaceScreen clears mapRoot_ for every kind but map, so the value set here survives the
      // swap.
      mapRoot_ = root;
      replaceScreen(map, Shown::map);
      break;
    }
  }
}

void VizFlowView::replaceScreen(QWidget* screen, Shown kind) {
  if (QWidget* old = screen_.data()) {
    layout_->removeWidget(old);
    old->hide();
    // The phase may have been changed from a handler of this very screen, so it is hidden at once
    // but deleted only when control is back in the event loop.
    old->deleteLater();
  }
  if (kind != Shown::map) mapRoot_ = nullptr;
  screen_ = screen;
  shown_ = kind;
  // The start screen keeps its own size; in a window the user made larger
  // it stays in the middle rather than at the top left.
  layout_->addWidget(screen, 0, kind == Shown::chooser ? Qt::AlignHCenter : Qt::Alignment());
  screen->show();
  if (kind == Shown::map) screen->setFocus();
  // The console stays above whatever screen came.
  if (VizDebugConsoleView* panel = console_->panel()) panel->raise();
}

void VizFlowView::syncUndoAlert() {
  const std::optional<std::string>& note = undo_.failureNote();
  if (!note) {
    // done() emits finished, so the handler connected below runs here too and empties alert_.
    if (QMessageBox* open = alert_.data()) open->done(QMessageBox::Ok);
    return;
  }
  const QString title = QString::fromStdString(undo_.failureTitle());
  if (QMessageBox* open = alert_.data()) {
    open->setWindowTitle(title);
    open->setText(title);
    open->setInformativeText(QString::fromStdString(*note));
    return;
  }
  // A note left before the window is up waits for it.
  if (!isVisible()) return;
  auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
  alert->setInformativeText(QString::fromStdString(*note));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  // "OK", Escape and closing the window all end here.
  connect(alert, &QDialog::finished, this, [this] {
    // Emptied before the note is cleared: if that brings failureNoteChanged back into
    // syncUndoAlert, it must find no alert left to close.
    alert_ = nullptr;
    undo_.setFailureNote(std::nullopt);
  });
  alert_ = alert;
  // open() returns at once, unlike exec(), so no nested event loop runs inside a signal handler or
  // the show event.
  alert->open();
}

}  // namespace tw
