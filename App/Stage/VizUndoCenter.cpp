#include "App/Stage/VizUndoCenter.hpp"

#include <QPointer>
#include <QUndoCommand>
#include <utility>
#include <vector>

namespace tw {

namespace {

bool isLive(const VizUndoStep& step) { return !step.isLive || step.isLive(); }

}  // namespace

class VizUndoStepCommand final : public QUndoCommand {
 public:
  VizUndoStepCommand(VizUndoCenter& center, std::shared_ptr<VizUndoStep> step)
      : QUndoCommand(QString::fromStdString(step->name)), center_(center), step_(std::move(step)) {}

  const std::shared_ptr<VizUndoStep>& step() const { return step_; }

  // The work is already done when a step is registered; there is no redo.
  void redo() override {}

  void undo() override {
    // Obsolete during undo makes the stack delete the command: a step
    // runs once and cannot be redone.
    setObsolete(true);
    if (!center_.taking_) center_.stackUndid(step_);
  }

 private:
  VizUndoCenter& center_;
  std::shared_ptr<VizUndoStep> step_;
};

VizUndoCenter& VizUndoCenter::shared() {
  static VizUndoCenter* center = new VizUndoCenter();
  return *center;
}

VizUndoCenter::VizUndoCenter(QObject* parent) : QObject(parent) {
  stack_.setUndoLimit(kMaxSteps);
  // Whoever moves the stack directly still gets the name published.
  connect(&stack_, &QUndoStack::indexChanged, this, [this] {
    if (!taking_) publish();
  });
}

VizUndoCenter::~VizUndoCenter() = default;

void VizUndoCenter::registerStep(VizUndoStep step) {
  stack_.push(new VizUndoStepCommand(*this, std::make_shared<VizUndoStep>(std::move(step))));
  publish();
}

void VizUndoCenter::prune() {
  std::vector<std::shared_ptr<VizUndoStep>> live;
  bool dropped = false;
  for (int i = 0; i < stack_.index(); ++i) {
    const auto* command = static_cast<const VizUndoStepCommand*>(stack_.command(i));
    const std::shared_ptr<VizUndoStep>& step = command->step();
    if (isLive(*step)) {
      live.push_back(step);
    } else {
      dropped = true;
    }
  }
  if (!dropped) return;
  // QUndoStack cannot remove a command from the middle: rebuild it from
  // the survivors, oldest first.
  taking_ = true;
  stack_.clear();
  for (auto& step : live) stack_.push(new VizUndoStepCommand(*this, std::move(step)));
  taking_ = false;
  publish();
}

void VizUndoCenter::clear() {
  if (stack_.count() == 0) return;
  taking_ = true;
  stack_.clear();
  taking_ = false;
  publish();
}

std::shared_ptr<VizUndoStep> VizUndoCenter::takeTop() {
  if (!stack_.canUndo()) return nullptr;
  const auto* top = static_cast<const VizUndoStepCommand*>(stack_.command(stack_.index() - 1));
  std::shared_ptr<VizUndoStep> step = top->step();
  taking_ = true;
  stack_.undo();
  taking_ = false;
  return step;
}

bool VizUndoCenter::undo() {
  std::shared_ptr<VizUndoStep> kept;
  while (std::shared_ptr<VizUndoStep> step = takeTop()) {
    if (isLive(*step)) {
      kept = std::move(step);
      break;
    }
  }
  publish();
  if (!kept) return false;
  if (kept->undo) kept->undo();
  return true;
}

void VizUndoCenter::stackUndid(const std::shared_ptr<VizUndoStep>& step) {
  if (isLive(*step)) {
    if (step->undo) step->undo();
    return;
  }
  // A dead step: it is gone once the stack returns; the next live one is
  // undone from the event loop, where the stack may be used again.
  QMetaObject::invokeMethod(this, [self = QPointer<VizUndoCenter>(this)] {
    if (self) self->undo();
  }, Qt::QueuedConnection);
}

void VizUndoCenter::setFailureNote(std::optional<std::string> note, std::string title) {
  if (note == failureNote_ && title == failureTitle_) return;
  failureNote_ = std::move(note);
  failureTitle_ = std::move(title);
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
