// ServiceRegistry: the helper daemon's registration with the system, which
// on Linux is its systemd unit "com.fenmarrow.tarnwick.helperd.service"
// (installed by `make install`, started by systemd as root and started
// again whenever it exits).
//
// status() reads the unit file's state: "enabled" is enabled; "disabled",
// "masked" and every other state are not enabled; a unit systemd does not
// know, or a system bus that cannot be asked, is not installed.
// registerService() enables the unit and starts it, or restarts it when it
// runs, so a newly installed daemon takes over; unregisterService() stops
// and disables it. Changing a unit needs an administrator: the calls allow
// polkit to ask the user interactively.
//
// Failures are values, never exceptions. A registration error carries the
// D-Bus error's name and text and one of four kinds (classify):
//   churn          systemd is still settling a job of the unit (a start or
//                  stop under way conflicts with ours): worth trying again
//   declined       the user refused or dismissed the authorization
//   needsApproval  an authorization is needed and nobody could be asked
//                  (no authentication agent runs)
//   failed         anything else
//
// Every call blocks on the bus (bounded by the timeouts below), so none
// runs on the main thread. Safe from any thread.
#pragma once

#include <QDBusConnection>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class ServiceRegistry {
 public:
  enum class Status { notInstalled, notEnabled, enabled };

  struct Error {
    enum class Kind { churn, declined, needsApproval, failed };
    Kind kind = Kind::failed;
    std::string name;     // the D-Bus error name
    std::string message;  // its text, as the user would read it
  };

  static constexpr const char* kUnitName = "com.fenmarrow.tarnwick.helperd.service";

  virtual ~ServiceRegistry() = default;

  virtual Status status() = 0;
  // Nothing when the unit is enabled and its start (or restart) queued.
  virtual std::optional<Error> registerService() = 0;
  // Stops and disables the unit; failures are not reported.
  virtual void unregisterService() = 0;

  // The kind of a D-Bus error name.
  static Error::Kind classify(std::string_view errorName);
  // The status a unit file state names.
  static Status statusFor(std::string_view unitFileState);
};

// The registry of systemd's manager (org.freedesktop.systemd1) on the
// system bus, or on `bus` when given (tests hand in a private bus).
class SystemdServiceRegistry final : public ServiceRegistry {
 public:
  static constexpr const char* kService = "org.freedesktop.systemd1";
  static constexpr const char* kObjectPath = "/org/freedesktop/systemd1";
  static constexpr const char* kInterface = "org.freedesktop.systemd1.Manager";

  struct Options {
    std::optional<QDBusConnection> bus;
    std::string unit = kUnitName;
    // A state query answers at once; a change may wait for the user to
    // type a password.
    std::chrono::milliseconds queryTimeout{5000};
    std::chrono::milliseconds changeTimeout{120000};
  };

  SystemdServiceRegistry();
  explicit SystemdServiceRegistry(Options options);

  Status status() override;
  std::optional<Error> registerService() override;
  void unregisterService() override;

 private:
  const Options options_;
};

}  // namespace tw
