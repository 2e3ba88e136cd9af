/*
 * Keeps a menu action in step with the undo stack and decides, when it is triggered, which undo
 * runs. A changed top name reaches sync(), which rewrites the text and the enabled state; a
 * trigger reaches performUndo(), which tries the focused text widget before the stack.
 */
#include "App/Stage/VizUndoCenterMenuItem.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "App/Stage/VizUndoCenter.hpp"

namespace tw {

namespace {

// Undoes the typing of the focused text field; false when there is no
// such field or it has nothing to undo.
bool undoFocusedText() {
  QWidget* focus = QApplication::focusWidget();
  // A null focus widget casts to null here and below, so it falls through to false.
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    if (line->isReadOnly() || !line->isUndoAvailable()) return false;
    line->undo();
    return true;
  }
  if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    if (text->isReadOnly() || !text->document()->isUndoAvailable()) return false;
    text->undo();
    return true;
  }
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    if (plain->isReadOnly() || !plain->document()->isUndoAvailable()) return false;
    plain->undo();
    return true;
  }
  return false;
}

}  // namespace

VizUndoMenuItem::VizUndoMenuItem(VizUndoCenter& center, QObject* parent) : QAction(parent), center_(center) {
  setShortcut(QKeySequence::Undo);
  connect(&center_, &VizUndoCenter::topNameChanged, this, &VizUndoMenuItem::sync);
  connect(this, &QAction::triggered, this, [this] { performUndo(center_); });
  // The signal reports only later changes, so the name already on top is read once here.
  sync();
}

void VizUndoMenuItem::performUndo(VizUndoCenter& center) {
  if (undoFocusedText()) return;
  center.undo();
}

void VizUndoMenuItem::sync() {
  const std::optional<std::string>& name = center_.topName();
  setText(name ? QStringLiteral("Undo ") + QString::fromStdString(*name) : QStringLiteral("Undo"));
  setEnabled(name.has_value());
}

}  // namespace tw
