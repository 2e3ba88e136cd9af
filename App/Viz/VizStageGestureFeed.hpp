// VizStageGestureFeed: what the stage publishes about a press in progress
// for the map's overlays: the label following a dragged map element
// (stageDrag, while a drag runs) and the latest denial of a press on
// something that may not be deleted (denied; the map screen clears it
// after its placard). Each change is announced once; setting an absent
// drag state again announces nothing. Main thread only.
#pragma once

#include <QObject>
#include <optional>

#include "App/Viz/VizStageGestureTypes.hpp"

namespace tw {

class VizStageGestureFeed final : public QObject {
  Q_OBJECT

 public:
  explicit VizStageGestureFeed(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<VizDeniedState>& denied() const noexcept { return denied_; }
  void setDenied(std::optional<VizDeniedState> denied) {
    if (denied == denied_) return;
    denied_ = std::move(denied);
    emit deniedChanged();
  }

  const std::optional<VizDragState>& stageDrag() const noexcept { return stageDrag_; }
  void setStageDrag(std::optional<VizDragState> drag) {
    if (!drag && !stageDrag_) return;
    stageDrag_ = std::move(drag);
    emit stageDragChanged();
  }

 signals:
  void deniedChanged();
  void stageDragChanged();

 private:
  std::optional<VizDeniedState> denied_;
  std::optional<VizDragState> stageDrag_;
};

}  // namespace tw
