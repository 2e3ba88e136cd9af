#include "App/Stage/VizUndoCenter.hpp"

#include <QUndoCommand>
#include <memory>
#include <utility>
#include <vector>

namespace tw {

namespace {

class StepCommand final : public QUndoCommand {
 public:
  explicit StepCommand(std::shared_ptr<VizUndoStep> step)
      : QUndoCommand(QString::fromStdString(step->name)), step_(std::move(step)) {}

  const std::shared_ptr<VizUndoStep>& step() const { return step_; }

  // The work is already done when a step is registered; there is no redo.
  void redo() override {}

  void undo() override {
    // Obsolete during undo makes the stack delete the command: a step
    // runs once and cannot be redone.
    setObsolete(true);
    if (step_->undo) step_->undo();
  }

 private:
  std::shared_ptr<VizUndoStep> step_;
};

}  // namespace

VizUndoCenter& VizUndoCenter::shared() {
  static VizUndoCenter* center = new VizUndoCenter();
  return *center;
}

VizUndoCenter::VizUndoCenter(QObject* parent) : QObject(parent) { stack_.setUndoLimit(kMaxSteps); }

VizUndoCenter::~VizUndoCenter() = default;

void VizUndoCenter::registerStep(VizUndoStep step) {
  stack_.push(new StepCommand(std::make_shared<VizUndoStep>(std::move(step))));
  publish();
}

void VizUndoCenter::prune() {
  std::vector<std::shared_ptr<VizUndoStep>> live;
  bool dropped = false;
  for (int i = 0; i < stack_.index(); ++i) {
    const auto* command = static_cast<const StepCommand*>(stack_.command(i));
    const std::shared_ptr<VizUndoStep>& step = command->step();
    if (!step->isLive || step->isLive()) {
      live.push_back(step);
    } else {
      dropped = true;
    }
  }
  if (dropped) {
    // QUndoStack cannot remove a command from the middle: rebuild it from
    // the survivors, oldest first.
    stack_.clear();
    for (auto& step : live) stack_.push(new StepCommand(std::move(step)));
  }
  publish();
}

void VizUndoCenter::clear() {
  if (stack_.count() == 0) return;
  stack_.clear();
  publish();
}

bool VizUndoCenter::undo() {
  if (!stack_.canUndo()) return false;
  stack_.undo();
  publish();
  return true;
}

void VizUndoCenter::setFailureNote(std::optional<std::string> note) {
  if (note == failureNote_) return;
  failureNote_ = std::move(note);
  emit failureNoteChanged();
}

void VizUndoCenter::publish() {
  std::optional<std::string> top;
  if (stack_.canUndo()) top = stack_.undoText().toStdString();
  if (top == topName_) return;
  topName_ = std::move(top);
  emit topNameChanged();
}

}  // namespace tw
