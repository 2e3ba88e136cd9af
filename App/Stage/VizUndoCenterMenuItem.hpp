// VizUndoMenuItem: the Edit menu's "Undo" item over the app's undo stack.
//
// It reads "Undo" while the stack is empty (and is then disabled), else
// "Undo <name of the newest step>", with the standard undo shortcut.
// Triggering it first gives a focused text field its own undo, when it has
// typing to undo, and touches the stack only otherwise: Ctrl+Z in a field
// must never throw away a Trash move. Main thread only.
#pragma once

#include <QAction>

namespace tw {

class VizUndoCenter;

class VizUndoMenuItem final : public QAction {
  Q_OBJECT

 public:
  explicit VizUndoMenuItem(VizUndoCenter& center, QObject* parent = nullptr);

  // The item's action: the focused text field's undo when it can undo,
  // else center.undo().
  static void performUndo(VizUndoCenter& center);

 private:
  void sync();

  VizUndoCenter& center_;
};

}  // namespace tw
