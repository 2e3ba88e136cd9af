// VizUndoCenter: the app's one undo stack, shared by the map and the
// results review.
//
// A step is a name (the Edit menu's "Undo <name>"), a liveness test and
// the work undo runs. Steps have no redo: undoing one runs its work once
// and takes it off the stack. At most kMaxSteps steps are kept; pushing
// beyond that forgets the oldest. prune() drops every step whose liveness
// test answers false; clear() drops them all, as a new scan does. undo()
// discards dead steps from the top until it finds a live one, publishes
// the name of the step now on top and only then runs the one it took, so
// the menu already names the next step while that work runs. After every
// register, prune, clear and undo the name of the top step is published
// (topNameChanged, only when it changed).
//
// failureNote is the one place a background operation reports what went
// wrong after it was started; the main window shows it in an alert titled
// failureTitle, which says what failed (an undo, unless the reporter says
// otherwise).
//
// The steps sit on a QUndoStack, so an undo action made from stack()
// keeps working: it runs the top step at once when it is live and
// otherwise hands over to undo() on the next turn of the event loop (the
// stack cannot be re-entered while it undoes). VizUndoMenuItem
// (VizUndoCenterMenuItem.hpp) is the menu's own item. Main thread only.
#pragma once

#include <QObject>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

struct VizUndoStep {
  std::string name;
  std::function<bool()> isLive;  // empty counts as always live
  std::function<void()> undo;
};

class VizUndoCenter final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxSteps = 64;
  static constexpr const char* kUndoFailureTitle = "Couldn't undo everything";

  // The app's stack, made on first use.
  static VizUndoCenter& shared();

  explicit VizUndoCenter(QObject* parent = nullptr);
  ~VizUndoCenter() override;

  QUndoStack& stack() noexcept { return stack_; }

  void registerStep(VizUndoStep step);
  void prune();
  // Forgets every step without running any; an empty stack is left alone.
  void clear();
  // Runs the newest live step, discarding the dead ones above it; false
  // when no live step was left (the stack is then empty).
  bool undo();

  int count() const { return stack_.index(); }
  // The name of the newest step, or nothing.
  const std::optional<std::string>& topName() const noexcept { return topName_; }

  const std::optional<std::string>& failureNote() const noexcept { return failureNote_; }
  const std::string& failureTitle() const noexcept { return failureTitle_; }
  void setFailureNote(std::optional<std::string> note, std::string title = kUndoFailureTitle);

 signals:
  void topNameChanged();
  void failureNoteChanged();

 private:
  friend class VizUndoStepCommand;

  // Takes the top step off the stack without running it.
  std::shared_ptr<VizUndoStep> takeTop();
  // A stack-driven undo reached `step` (see above).
  void stackUndid(const std::shared_ptr<VizUndoStep>& step);
  void publish();

  QUndoStack stack_;
  std::optional<std::string> topName_;
  std::optional<std::string> failureNote_;
  std::string failureTitle_ = kUndoFailureTitle;
  bool taking_ = false;  // takeTop() or a rebuild is moving commands
};

}  // namespace tw
