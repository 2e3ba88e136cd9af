/*
 * Picks the thread each time the returned function is called, not when it is made, so one wrapper
 * can serve callers on different threads.
 */
#include "App/Support/VizMainThread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

namespace tw {

std::function<void()> vizOnMainThread(std::function<void()> work) {
  return [work = std::move(work)] {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      work();
    } else {
      QMetaObject::invokeMethod(app, work, Qt::QueuedConnection);
    }
  };
}

}  // namespace tw
