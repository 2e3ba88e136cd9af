// The stage view's input events, handed to its input handler (the stage
// coordinator) in view points.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "App/Stage/VizStageView.hpp"

namespace tw {

namespace {

// A wheel notch (120 units) is one pinch step.
constexpr double kWheelUnitsPerStep = 120;

}  // namespace

VizStageInputHandler& VizStageView::input() noexcept { return *coordinator_; }

void VizStageView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) {
    input().pointerDown(event->position());
  } else {
    QOpenGLWidget::mousePressEvent(event);
  }
}

void VizStageView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    input().pointerDragged(event->position());
  } else {
    input().pointerMoved(event->position());
  }
}

void VizStageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    input().pointerUp(event->position());
  } else {
    QOpenGLWidget::mouseReleaseEvent(event);
  }
}

void VizStageView::enterEvent(QEnterEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QOpenGLWidget::enterEvent(event);
}

void VizStageView::leaveEvent(QEvent* event) {
  input().pointerExited();
  QOpenGLWidget::leaveEvent(event);
}

void VizStageView::contextMenuEvent(QContextMenuEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (std::unique_ptr<QMenu> menu = input().contextMenu(QPointF(event->pos()))) {
    menu->exec(event->globalPos());
    // The menu had the pointer while it was open, and the stage hears of
    // no leave when the pointer ends up elsewhere: it is asked where the
    // pointer is now, or the hover of the right-clicked node would stay.
    const QPoint pointer = QCursor::pos();
    if (QApplication::widgetAt(pointer) == this) {
      input().pointerMoved(QPointF(mapFromGlobal(pointer)));
    } else {
      input().pointerExited();
    }
    return;
  }
  QOpenGLWidget::contextMenuEvent(event);
}

void VizStageView::pinch(double magnification, QPointF at) {
  for (const bool zoomIn : pinch_.add(magnification)) input().pinchStep(zoomIn, at);
}

void VizStageView::wheelEvent(QWheelEvent* event) {
  // Ctrl and the wheel (or a two-finger scroll) is the pinch of a mouse.
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QOpenGLWidget::wheelEvent(event);
    return;
  }
  if (event->phase() == Qt::ScrollBegin) pinch_.begin();
  pinch(event->angleDelta().y() / kWheelUnitsPerStep * VizPinchSteps::kStep, event->position());
  event->accept();
}

bool VizStageView::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::BeginNativeGesture) pinch_.begin();
    if (gesture->gestureType() == Qt::ZoomNativeGesture) pinch(gesture->value(), gesture->position());
    return true;
  }
  return QOpenGLWidget::event(event);
}

void VizStageView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    input().escapePressed();
    return;
  }
  if (event->key() == Qt::Key_Space) {
    input().spacePressed();
    return;
  }
  const QList<uint> letters = event->text().toLower().toUcs4();
  if (!(event->modifiers() & Qt::ControlModifier) && letters.size() == 1 && QChar::isLetter(letters[0])) {
    if (typed_.type(static_cast<char32_t>(letters[0]))) input().debugTyped();
    return;
  }
  QOpenGLWidget::keyPressEvent(event);
}

}  // namespace tw
