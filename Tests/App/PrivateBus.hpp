// A D-Bus bus of the test's own, empty until something registers on it: a
// dbus-daemon listening in a scratch folder, stopped with the object. Tests
// whose code talks to a desktop or system service put a stand-in for that
// service on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

extern char** environ;

namespace tw::testing {

class PrivateBus final {
 public:
  PrivateBus() {
    address_ = "unix:path=" + (scratch_ / "bus");
    std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, args.data(), environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      ::waitpid(daemon_, &status, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's D-Bus address, for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // A new connection to the bus under the local name `name`; unconnected
  // when the daemon did not come up within the tests' wait limit.
  QDBusConnection connect(const QString& name) {
    names_.push_back(name);
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(address_), name);
      if (connection.isConnected() || daemon_ <= 0 || std::chrono::steady_clock::now() > end) return connection;
      QDBusConnection::disconnectFromBus(name);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  ScratchDir scratch_;
  std::string address_;
  pid_t daemon_ = -1;
  std::vector<QString> names_;
};

}  // namespace tw::testing
