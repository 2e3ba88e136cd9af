/*
 * Asks systemd over the system bus for the state of one unit, and enables or disables it. A query
 * or change goes through callManager(), which blocks until a reply, an error or the timeout.
 * Errors keep their D-Bus name, and classify() sorts that name into a kind the caller can act on.
 * The unit, the bus and the timeouts come from the options given at construction.
 */
#include "App/Platform/ServiceRegistry.hpp"

#include <QDBusMessage>
#include <QStringList>
#include <QVariant>

#include <array>
#include <utility>

namespace tw {
namespace {

constexpr std::array<std::string_view, 3> kChurnErrors = {
    // A job of ours would replace or contradict one that is still running.
    "org.freedesktop.systemd1.TransactionIsDestructive",
    "org.freedesktop.systemd1.TransactionJobsConflicting",
    "org.freedesktop.systemd1.UnitBusy",
};
constexpr std::array<std::string_view, 2> kDeclinedErrors = {
    "org.freedesktop.DBus.Error.AccessDenied",
    "org.freedesktop.DBus.Error.AuthFailed",
};

template <size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

// Names are compared whole, so an unlisted or empty name ends as failed.
ServiceRegistry::Error::Kind ServiceRegistry::classify(std::string_view errorName) {
  if (among(kChurnErrors, errorName)) return Error::Kind::churn;
  if (among(kDeclinedErrors, errorName)) return Error::Kind::declined;
  if (errorName == "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") return Error::Kind::needsApproval;
  return Error::Kind::failed;
}

// Only the exact word counts: "enabled-runtime" or "static" gives notEnabled.
ServiceRegistry::Status ServiceRegistry::statusFor(std::string_view unitFileState) {
  return unitFileState == "enabled" ? Status::enabled : Status::notEnabled;
}

SystemdServiceRegistry::SystemdServiceRegistry() : SystemdServiceRegistry(Options{}) {}

SystemdServiceRegistry::SystemdServiceRegistry(Options options) : options_(std::move(options)) {}

namespace {

struct Call {
  QDBusMessage reply;
  // Anything but a method reply is a failure, including the error QtDBus makes up locally on a
  // timeout.
  bool failed() const { return reply.type() != QDBusMessage::ReplyMessage; }
  ServiceRegistry::Error error() const {
    const std::string name = reply.errorName().toStdString();
    std::string message = reply.errorMessage().toStdString();
    // The message is never empty: the error's text, else its name, else a fixed sentence.
    if (message.empty()) message = name.empty() ? "systemd did not answer" : name;
    return {ServiceRegistry::classify(name), name, message};
  }
};

// Blocks the calling thread for up to `timeout`. With `interactive` false, an action that needs a
// password prompt fails instead of showing one.
Call callManager(const QDBusConnection& bus, const char* member, const QVariantList& arguments, bool interactive,
                 std::chrono::milliseconds timeout) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      SystemdServiceRegistry::kService, SystemdServiceRegistry::kObjectPath, SystemdServiceRegistry::kInterface,
      member);
  message.setArguments(arguments);
  message.setInteractiveAuthorizationAllowed(interactive);
  return {bus.call(message, QDBus::Block, static_cast<int>(timeout.count()))};
}

}  // namespace

ServiceRegistry::Status SystemdServiceRegistry::status() {
  const QDBusConnection bus = options_.bus.value_or(QDBusConnection::systemBus());
  if (!bus.isConnected()) return Status::notInstalled;
  const Call call = callManager(bus, "GetUnitFileState", {QString::fromStdString(options_.unit)},
                                /*interactive=*/false, options_.queryTimeout);
  // Whatever keeps the question from being answered leaves the daemon out
  // of the app's plans, as a missing unit does.
  if (call.failed() || call.reply.arguments().isEmpty()) return Status::notInstalled;
  return statusFor(call.reply.arguments().first().toString().toStdString());
}

std::optional<ServiceRegistry::Error> SystemdServiceRegistry::registerService() {
  const QDBusConnection bus = options_.bus.value_or(QDBusConnection::systemBus());
  if (!bus.isConnected()) {
    return Error{Error::Kind::failed, "org.freedesktop.DBus.Error.NoServer", "The system bus is not available."};
  }
  const QString unit = QString::fromStdString(options_.unit);
  // A QStringList travels as a D-Bus string array, the type EnableUnitFiles takes; RestartUnit
  // takes the single name.
  const QStringList units{unit};
  // As the system's own tool does it: enable, reload so the manager sees
  // the new links, then (re)start so the installed executable runs.
  const struct {
    const char* member;
    QVariantList arguments;
  } steps[] = {
      {"EnableUnitFiles", {units, false, false}},
      {"Reload", {}},
      {"RestartUnit", {unit, QStringLiteral("replace")}},
  };
  // Stops at the first failure and undoes nothing: when Reload fails, the unit stays enabled but
  // is not restarted. Each step has its own timeout, so the whole can block for three times
  // changeTimeout.
  for (const auto& step : steps) {
    const Call call = callManager(bus, step.member, step.arguments, /*interactive=*/true, options_.changeTimeout);
    if (call.failed()) return call.error();
  }
  // Success means systemd accepted the restart job; RestartUnit replies before the job has
  // finished.
  return std::nullopt;
}

void SystemdServiceRegistry::unregisterService() {
  const QDBusConnection bus = options_.bus.value_or(QDBusConnection::systemBus());
  if (!bus.isConnected()) return;
  const QString unit = QString::fromStdString(options_.unit);
  // Disabling only removes links and leaves a running daemon alone, hence the separate stop. Both
  // replies are ignored, so the disable is tried even when the stop fails.
  callManager(bus, "StopUnit", {unit, QStringLiteral("replace")}, /*interactive=*/true, options_.changeTimeout);
  callManager(bus, "DisableUnitFiles", {QStringList{unit}, false}, /*interactive=*/true, options_.changeTimeout);
}

}  // namespace tw
