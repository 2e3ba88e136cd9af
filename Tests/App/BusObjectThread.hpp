// A stand-in service's object on a D-Bus connection, heard on a thread of
// its own: calls reach it there, never on the test's main thread, which
// may be the one waiting for the answer (a keyring call blocked on it).
//
// The object is registered at `path` (with `option`), the connection
// takes the bus name `service`, and the object moves to the thread; it is
// owned here and deleted on its thread when this goes, after the name and
// the path are given up. Make it after the QApplication.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <utility>

namespace tw::testing {

class BusObjectThread final {
 public:
  BusObjectThread(QDBusConnection connection, QString path, QString service, QDBusVirtualObject* object,
                  QDBusConnection::VirtualObjectRegisterOption option = QDBusConnection::SingleNode)
      : connection_(std::move(connection)), path_(std::move(path)), service_(std::move(service)), object_(object) {
    // Registered first: the registration gives the object a child, which
    // moves with it.
    connection_.registerVirtualObject(path_, object_, option);
    thread_.start();
    object_->moveToThread(&thread_);
    registered_ = connection_.registerService(service_);
  }
  ~BusObjectThread() {
    connection_.unregisterObject(path_, QDBusConnection::UnregisterTree);
    connection_.unregisterService(service_);
    QMetaObject::invokeMethod(object_, [object = object_] { delete object; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  BusObjectThread(const BusObjectThread&) = delete;
  BusObjectThread& operator=(const BusObjectThread&) = delete;

  // Whether the connection took the service's name on the bus.
  bool registered() const { return registered_; }

 private:
  QDBusConnection connection_;
  QString path_;
  QString service_;
  QDBusVirtualObject* object_;  // lives on thread_
  QThread thread_;
  bool registered_ = false;
};

}  // namespace tw::testing
