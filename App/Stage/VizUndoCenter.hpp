// VizUndoCenter: the app's one undo stack, shared by the map and the
// results review.
//
// A step is a name (the Edit menu's "Undo <name>"), a liveness test and
// the work undo runs. Steps have no redo: undoing one runs its work once
// and takes it off the stack. At most kMaxSteps steps are kept; pushing
// beyond that forgets the oldest. prune() drops every step whose liveness
// test answers false; clear() drops them all, as a new scan does. After
// every register, prune, clear and undo the name of the top step is
// published (topNameChanged, only when it changed).
//
// failureNote is the one place a background operation reports what went
// wrong after it was started; the main window shows it in an alert.
//
// The steps sit on a QUndoStack, so the app's menu can make its undo
// action from stack(). Main thread only.
#pragma once

#include <QObject>
#include <QUndoStack>
#include <functional>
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

  // The app's stack, made on first use.
  static VizUndoCenter& shared();

  explicit VizUndoCenter(QObject* parent = nullptr);
  ~VizUndoCenter() override;

  QUndoStack& stack() noexcept { return stack_; }

  void registerStep(VizUndoStep step);
  void prune();
  // Forgets every step without running any; an empty stack is left alone.
  void clear();
  // Runs the top step; false when the stack is empty.
  bool undo();

  int count() const { return stack_.index(); }
  // The name of the step undo would run, or nothing.
  const std::optional<std::string>& topName() const noexcept { return topName_; }

  const std::optional<std::string>& failureNote() const noexcept { return failureNote_; }
  void setFailureNote(std::optional<std::string> note);

 signals:
  void topNameChanged();
  void failureNoteChanged();

 private:
  void publish();

  QUndoStack stack_;
  std::optional<std::string> topName_;
  std::optional<std::string> failureNote_;
};

}  // namespace tw
