#include "App/Support/VizEventLoopExecutor.hpp"

#include <QMetaObject>
#include <QObject>

namespace tw {

VizEventLoopExecutor::VizEventLoopExecutor() : receiver_(new QObject()) {}

VizEventLoopExecutor::~VizEventLoopExecutor() {
  // The last holder may be a background thread; the receiver is deleted by
  // its own thread's loop, after the work already posted to it.
  receiver_->deleteLater();
}

void VizEventLoopExecutor::post(std::function<void()> work) {
  QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

}  // namespace tw
