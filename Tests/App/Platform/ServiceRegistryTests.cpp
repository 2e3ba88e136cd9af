#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "App/Platform/ServiceRegistry.hpp"
#include "App/PrivateBus.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Kind = ServiceRegistry::Error::Kind;
using Status = ServiceRegistry::Status;
using ::testing::ElementsAre;

// The system bus with systemd is not there for tests, so what the
// registry makes of systemd's answers is tried on names and states, and
// its calls against a stand-in manager on a private bus.
TEST(ServiceRegistry, ErrorNamesMapToWhatTheCallerDoesNext) {
  // A refusal (declined) is kept apart from a call that could succeed if the user were asked
  // (needsApproval), and job conflicts count as churn. NoSuchUnit is a plain failure here,
  // although status() reads the same name as notInstalled. An empty name is a failure too.
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"org.freedesktop.systemd1.TransactionIsDestructive", Kind::churn},
      {"org.freedesktop.systemd1.TransactionJobsConflicting", Kind::churn},
      {"org.freedesktop.systemd1.UnitBusy", Kind::churn},
      {"org.freedesktop.DBus.Error.AccessDenied", Kind::declined},
      {"org.freedesktop.DBus.Error.AuthFailed", Kind::declined},
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", Kind::needsApproval},
      {"org.freedesktop.systemd1.UnitMasked", Kind::failed},
      {"org.freedesktop.systemd1.NoSuchUnit", Kind::failed},
      {"org.freedesktop.DBus.Error.NoReply", Kind::failed},
      {"org.freedesktop.DBus.Error.ServiceUnknown", Kind::failed},
      {"", Kind::failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceRegistry::classify(c.name), c.kind) << c.name;
  }
}

TEST(ServiceRegistry, OnlyTheEnabledUnitFileStateIsEnabled) {
  // A masked, static or linked unit file exists, yet still counts as not enabled, and so does an
  // empty state.
  for (const char* state : {"disabled", "masked", "masked-runtime", "static", "linked", "indirect", "bad", ""}) {
    EXPECT_EQ(ServiceRegistry::statusFor(state), Status::notEnabled) << state;
  }
  EXPECT_EQ(ServiceRegistry::statusFor("enabled"), Status::enabled);
}

// Stands in for systemd's manager: records each call as "Member args…"
// with "(interactive)" when polkit may ask the user, and answers from a
// table by member (an error name, or a reply with the given arguments).
class ManagerStandIn final : public QDBusVirtualObject {
 public:
  struct Answer {
    QString errorName;  // empty: a reply
    QVariantList reply;
  };
  // lock_ covers calls_ alone, so change this table only while no registry call is in flight, as
  // the tests do.
  std::map<QString, Answer> answers;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::string call = message.member().toStdString();
    for (const QVariant& argument : message.arguments()) {
      // A plain QString also converts to QStringList, so the exact type is checked before brackets
      // are added. A list of one unit and two false flags is recorded as "EnableUnitFiles [unit]
      // false false".
      call += " " + (argument.canConvert<QStringList>() && argument.typeId() == QMetaType::QStringList
                         ? "[" + argument.toStringList().join(",").toStdString() + "]"
                         : argument.toString().toStdString());
    }
    if (message.isInteractiveAuthorizationAllowed()) call += " (interactive)";
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(call);
    }
    // A member without an entry gets an empty successful reply, so a test lists only the answers
    // that matter to it.
    const auto found = answers.find(message.member());
    if (found != answers.end() && !found->second.errorName.isEmpty()) {
      connection.send(message.createErrorReply(found->second.errorName, QStringLiteral("refused by the test")));
    } else {
      connection.send(message.createReply(found != answers.end() ? found->second.reply : QVariantList{}));
    }
    // Tells QtDBus that the message was dealt with and needs no further handling.
    return true;
  }
  // Returns a copy made under the lock, so the caller can look through it while more calls arrive.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

class ServiceRegistryOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    caller = bus.connect("tw-registry-caller");
    // Skipping leaves SetUp here, before owner is connected; the test body does not run, but
    // TearDown still does.
    if (!caller.isConnected()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    owner = bus.connect("tw-registry-manager");
    ASSERT_TRUE(owner.registerService(SystemdServiceRegistry::kService));
    ASSERT_TRUE(owner.registerVirtualObject(SystemdServiceRegistry::kObjectPath, &manager));
  }
  void TearDown() override {
    // After a skipped SetUp, owner is still the unconnected placeholder and has nothing to
    // unregister.
    if (owner.isConnected()) owner.unregisterObject(SystemdServiceRegistry::kObjectPath);
  }

  SystemdServiceRegistry registry() {
    SystemdServiceRegistry::Options options;
    options.bus = caller;
    options.queryTimeout = 5s;
    options.changeTimeout = 5s;
    return SystemdServiceRegistry(options);
  }

  // Runs `call` off the main thread, as the app does, while the stand-in
  // answers on this one.
  template <typename Call>
  auto offMain(Call call) {
    // The async policy forces a new thread. A deferred task would never report ready to the
    // zero-length waits below, and would then run on this thread, where nobody could answer its
    // calls.
    auto result = std::async(std::launch::async, std::move(call));
    // Polls with a zero wait so the event loop keeps turning between looks. The expectation is not
    // fatal: after 20 s without a result the test is marked failed, and get() still waits for the
    // call to end.
    EXPECT_TRUE(testing::pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 20s));
    return result.get();
  }

  testing::PrivateBus bus;
  // QDBusConnection has no default constructor; a name that was never opened gives a disconnected
  // placeholder until SetUp assigns the real one.
  QDBusConnection caller{QStringLiteral("tw-registry-none")};
  QDBusConnection owner{QStringLiteral("tw-registry-none")};
  // Declared last and so destroyed first; TearDown takes it off the bus before that.
  ManagerStandIn manager;
};

TEST_F(ServiceRegistryOnABus, TheStatusIsTheUnitFileStateAndAnUnknownUnitIsNotInstalled) {
  struct Case {
    ManagerStandIn::Answer answer;
    Status status;
  };
  const Case cases[] = {
      {{{}, {QStringLiteral("enabled")}}, Status::enabled},
      {{{}, {QStringLiteral("disabled")}}, Status::notEnabled},
      {{{}, {QStringLiteral("masked")}}, Status::notEnabled},
      {{QStringLiteral("org.freedesktop.DBus.Error.FileNotFound"), {}}, Status::notInstalled},
      {{QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), {}}, Status::notInstalled},
  };
  for (const Case& c : cases) {
    manager.answers[QStringLiteral("GetUnitFileState")] = c.answer;
    SystemdServiceRegistry subject = registry();
    EXPECT_EQ(offMain([&] { return subject.status(); }), c.status);
  }
  // The recorded text has no "(interactive)" at its end, so a status query cannot bring up a
  // password prompt.
  EXPECT_EQ(manager.calls().back(), "GetUnitFileState com.fenmarrow.tarnwick.helperd.service")
      << "asking needs no authorization";

  // This registry is called directly on the test's thread: its connection was never opened, so
  // there is no reply to pump for.
  SystemdServiceRegistry::Options nowhere;
  nowhere.bus = QDBusConnection(QStringLiteral("tw-registry-never-connected"));
  SystemdServiceRegistry unreachable(nowhere);
  EXPECT_EQ(unreachable.status(), Status::notInstalled) << "no system bus: the daemon is left out";
}

TEST_F(ServiceRegistryOnABus, RegisteringEnablesReloadsAndRestartsWithInteractiveAuthorization) {
  SystemdServiceRegistry subject = registry();
  EXPECT_EQ(offMain([&] { return subject.registerService(); }), std::nullopt);
  offMain([&] {
    subject.unregisterService();
    return 0;
  });
  // No answers are set, so each step succeeds. The first three calls come from registering and the
  // last two from unregistering, which stops the unit before disabling it. The first false flag of
  // EnableUnitFiles and the one of DisableUnitFiles is systemd's "runtime", so the change outlasts
  // a reboot.
  EXPECT_THAT(manager.calls(),
              ElementsAre("EnableUnitFiles [com.fenmarrow.tarnwick.helperd.service] false false (interactive)",
                          "Reload (interactive)",
                          "RestartUnit com.fenmarrow.tarnwick.helperd.service replace (interactive)",
                          "StopUnit com.fenmarrow.tarnwick.helperd.service replace (interactive)",
                          "DisableUnitFiles [com.fenmarrow.tarnwick.helperd.service] false (interactive)"));
}

TEST_F(ServiceRegistryOnABus, ARefusedStepEndsTheRegistrationWithItsKindAndText) {
  struct Case {
    const char* member;
    const char* error;
    Kind kind;
    size_t calls;
  };
  // The count is the refused step's place in the order enable, reload, restart: a refused Reload
  // leaves 2 calls and a refused RestartUnit 3.
  const Case cases[] = {
      {"EnableUnitFiles", "org.freedesktop.DBus.Error.AccessDenied", Kind::declined, 1},
      {"EnableUnitFiles", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", Kind::needsApproval, 1},
      {"RestartUnit", "org.freedesktop.systemd1.TransactionIsDestructive", Kind::churn, 3},
      {"Reload", "org.freedesktop.DBus.Error.NoMemory", Kind::failed, 2},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + std::string(" ") + c.error);
    // Drops the refusal of the case before, which would otherwise end this registration too early.
    manager.answers.clear();
    manager.answers[QString::fromUtf8(c.member)] = {QString::fromUtf8(c.error), {}};
    SystemdServiceRegistry subject = registry();
    const std::optional<ServiceRegistry::Error> error = offMain([&] { return subject.registerService(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    EXPECT_EQ(error->name, c.error);
    EXPECT_EQ(error->message, "refused by the test");
    EXPECT_EQ(manager.calls().size() - before, c.calls) << "no step after the refused one";
    before = manager.calls().size();
  }
}

}  // namespace
}  // namespace tw
