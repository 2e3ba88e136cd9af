/*
 * Checks the broker without any dialog, and then the backends that build and start the elevated
 * command. authorize() leaves a request pending, resolve() plays the person's choice, and the
 * completion receives an authorization or null. The fake backend notes the scopes it was asked
 * for, which shows when the system would have been bothered and when a kept grant was enough. The
 * backend tests compare argument vectors and run one real child process to see what reaches it.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/Platform/PrivilegeBroker.hpp"
#include "App/QtTestApp.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

// The system side played by the test: it grants (or refuses) what it is
// asked and remembers each question; it never runs anything.
class FakeAuthorizationBackend final : public AuthorizationBackend {
 public:
  Authorization createAuthorization(PrivilegeScope scope) override {
    // Noted before the refusal, so a refused question counts as asked too.
    asked.push_back(scope);
    if (refuse) return nullptr;
    return std::make_shared<const ElevatedAuthorization>(scope);
  }
  std::optional<ElevatedProcess> runElevated(const std::string&, const std::vector<std::string>&,
                                             const ElevatedAuthorization&) override {
    return std::nullopt;
  }

  // Read at the time of the question: set it before resolve(), which is what leads here.
  bool refuse = false;
  std::vector<PrivilegeScope> asked;
};

// What a caller of authorize() received.
struct Answer {
  // Needed beside auth because a null authorization is also a valid answer.
  bool done = false;
  Authorization auth;
};

// The completion holds a reference, so the Answer must outlive the request. A broker that is
// destroyed completes whoever still waits, and would write to it even then.
PrivilegeBroker::Completion into(Answer& answer) {
  return [&answer](Authorization auth) {
    answer.done = true;
    answer.auth = std::move(auth);
  };
}

class PrivilegeBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }

  // Shared with the broker, so a test can look at the questions asked after the broker has used
  // it. It is declared first because the broker is built from it.
  std::shared_ptr<FakeAuthorizationBackend> backend = std::make_shared<FakeAuthorizationBackend>();
  PrivilegeBroker broker{backend};
};

TEST_F(PrivilegeBrokerTest, EachScopeGivesAndKeepsWhatItSays) {
  struct Case {
    PrivilegeScope scope;
    bool refuse;
    bool authorized;  // the caller gets an authorization
    bool kept;        // and the broker keeps it
  };
  const std::vector<Case> cases{
      {PrivilegeScope::cancel, false, false, false},
      {PrivilegeScope::once, false, true, false},
      {PrivilegeScope::session, false, true, true},
      // The system refused: nothing even after a yes, nothing kept.
      {PrivilegeScope::once, true, false, false},
      {PrivilegeScope::session, true, false, false},
  };
  for (const Case& c : cases) {
    // Packs the case into one number for the failure message: the scope's value times ten, plus 1
    // when the system refuses. A scope of value 2 would show as 20 or 21.
    SCOPED_TRACE(static_cast<int>(c.scope) * 10 + c.refuse);
    Answer first, second;  // outlive the broker, which completes whoever still waits
    auto fake = std::make_shared<FakeAuthorizationBackend>();
    fake->refuse = c.refuse;
    PrivilegeBroker local(fake);
    local.authorize(QStringLiteral("why"), into(first));
    ASSERT_TRUE(local.pendingRequest());
    EXPECT_FALSE(first.done) << "the caller waits for the dialog";
    local.resolve(c.scope);
    EXPECT_FALSE(local.pendingRequest());
    ASSERT_TRUE(first.done);
    // Checked apart from the grant below, since This Once hands out an authorization without
    // keeping it.
    EXPECT_EQ(first.auth != nullptr, c.authorized);
    EXPECT_EQ(local.grant() != nullptr, c.kept);
    if (c.authorized) {
      EXPECT_EQ(first.auth->scope(), c.scope);
    }
    if (c.scope == PrivilegeScope::cancel) {
      EXPECT_TRUE(fake->asked.empty()) << "Not Now asks the system nothing";
    }

    // The next request: answered at once with the same authorization when
    // kept, else the dialog comes again.
    local.authorize(QStringLiteral("again"), into(second));
    if (c.kept) {
      // No resolve() came between: with a kept grant the completion runs inside authorize()
      // itself.
      EXPECT_TRUE(second.done);
      EXPECT_EQ(second.auth, first.auth);
      EXPECT_FALSE(local.pendingRequest());
      EXPECT_EQ(fake->asked.size(), 1u) << "a kept grant asks the system nothing more";
    } else {
      EXPECT_FALSE(second.done);
      ASSERT_TRUE(local.pendingRequest());
      EXPECT_EQ(local.pendingRequest()->reason, QStringLiteral("again"));
    }
  }
}

TEST_F(PrivilegeBrokerTest, ShowsTheReasonUnchangedUnderANewIdEachTime) {
  int changes = 0;
  QObject::connect(&broker, &PrivilegeBroker::pendingRequestChanged, [&] { ++changes; });
  const QString reason = QStringLiteral("Quillmoor needs administrator access to permanently remove 3 protected items.");
  Answer first, second;
  broker.authorize(reason, into(first));
  ASSERT_TRUE(broker.pendingRequest());
  EXPECT_EQ(broker.pendingRequest()->reason, reason);
  const QUuid firstId = broker.pendingRequest()->id;
  broker.resolve(PrivilegeScope::once);
  broker.authorize(reason, into(second));
  ASSERT_TRUE(broker.pendingRequest());
  EXPECT_NE(broker.pendingRequest()->id, firstId);
  // First request shown, first request resolved, second request shown: three signals. The
  // resolve() below comes after the count.
  EXPECT_EQ(changes, 3);
  // The fixture's broker outlives the locals of the test, so the second request is ended here
  // while its Answer still exists.
  broker.resolve(PrivilegeScope::cancel);
}

TEST_F(PrivilegeBrokerTest, ResolvingWithNothingPendingDoesNothing) {
  int changes = 0;
  QObject::connect(&broker, &PrivilegeBroker::pendingRequestChanged, [&] { ++changes; });
  // Session is the choice that could leave the most behind: a signal, a question to the backend
  // and a kept grant. The three checks below cover one each.
  broker.resolve(PrivilegeScope::session);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(backend->asked.empty());
  EXPECT_FALSE(broker.grant());
}

TEST_F(PrivilegeBrokerTest, ASecondRequestWaitsItsTurnAndNobodyIsLeftWaiting) {
  Answer first, second, third;
  broker.authorize(QStringLiteral("first"), into(first));
  broker.authorize(QStringLiteral("second"), into(second));
  ASSERT_TRUE(broker.pendingRequest());
  EXPECT_EQ(broker.pendingRequest()->reason, QStringLiteral("first")) << "the dialog on screen does not change";
  // Once keeps nothing, so the second request can't be served from a grant and moves up to be
  // shown instead.
  broker.resolve(PrivilegeScope::once);
  EXPECT_TRUE(first.done);
  EXPECT_FALSE(second.done);
  ASSERT_TRUE(broker.pendingRequest());
  EXPECT_EQ(broker.pendingRequest()->reason, QStringLiteral("second"));

  // A request waiting behind a kept grant gets it without a dialog.
  broker.authorize(QStringLiteral("third"), into(third));
  // Answers "second", the request now pending. "third" is still queued and gets the same
  // authorization, compared by address below.
  broker.resolve(PrivilegeScope::session);
  EXPECT_TRUE(second.done);
  EXPECT_TRUE(third.done);
  EXPECT_EQ(third.auth, second.auth);
  EXPECT_FALSE(broker.pendingRequest());

  // The broker's end completes whoever still waits.
  Answer orphan, queued;
  {
    // The inner block ends this broker while both Answers are alive. "a" is pending and "b" queued
    // behind it; both must be called back, with no authorization.
    PrivilegeBroker shortLived(std::make_shared<FakeAuthorizationBackend>());
    shortLived.authorize(QStringLiteral("a"), into(orphan));
    shortLived.authorize(QStringLiteral("b"), into(queued));
  }
  EXPECT_TRUE(orphan.done);
  EXPECT_TRUE(queued.done);
  EXPECT_FALSE(orphan.auth);
  EXPECT_FALSE(queued.auth);
}

TEST_F(PrivilegeBrokerTest, ForgettingARefusedGrantAsksAgain) {
  Answer first, second;
  broker.authorize(QStringLiteral("why"), into(first));
  broker.resolve(PrivilegeScope::session);
  ASSERT_EQ(broker.grant(), first.auth);
  // Another object with the same scope: forget() goes by identity, so a late report about some
  // other authorization can't drop the current grant.
  broker.forget(std::make_shared<const ElevatedAuthorization>(PrivilegeScope::session));
  EXPECT_EQ(broker.grant(), first.auth) << "only the kept authorization itself is forgotten";
  broker.forget(first.auth);
  EXPECT_FALSE(broker.grant());
  broker.authorize(QStringLiteral("why"), into(second));
  EXPECT_TRUE(broker.pendingRequest());
  // Ends the request before its Answer goes out of scope.
  broker.resolve(PrivilegeScope::cancel);
}

TEST_F(PrivilegeBrokerTest, AnAuthorizeFromAnotherThreadIsAnsweredOnTheMainThread) {
  Answer answer;
  QThread* answeredOn = nullptr;
  std::thread caller([&] {
    // Runs on the main thread, inside resolve(), so it can write these locals without a lock.
    broker.authorize(QStringLiteral("from a worker"), [&](Authorization auth) {
      answeredOn = QThread::currentThread();
      answer.done = true;
      answer.auth = std::move(auth);
    });
  });
  // After the join the call has surely been made, yet no events have run here. The request can
  // therefore not be pending until processEvents() below.
  caller.join();
  EXPECT_FALSE(broker.pendingRequest()) << "nothing is touched off the main thread";
  QCoreApplication::processEvents();
  ASSERT_TRUE(broker.pendingRequest());
  broker.resolve(PrivilegeScope::once);
  EXPECT_TRUE(answer.done);
  EXPECT_EQ(answeredOn, QCoreApplication::instance()->thread());
}

TEST(PrivilegeBackends, BuildTheArgumentVectorWithTheScopeFirstAndNoShell) {
  // A space, a command substitution and a semicolon: a shell would split or run these, so each
  // string must come out as one unchanged element. The scope stands right after the tool's path,
  // before the caller's arguments.
  const std::vector<std::string> args{"--scan-root", "/home/a b/$(id)", "--log-dir", "/x;y"};
  EXPECT_EQ(PolkitBackend::commandLine("/usr/bin/pkexec", "/usr/libexec/tarnwick/twremove", args,
                                       PrivilegeScope::once),
            (std::vector<std::string>{"/usr/bin/pkexec", "--disable-internal-agent", "/usr/libexec/tarnwick/twremove",
                                      "--once", "--scan-root", "/home/a b/$(id)", "--log-dir", "/x;y"}));
  EXPECT_EQ(PolkitBackend::commandLine("/usr/bin/pkexec", "/t", {}, PrivilegeScope::session),
            (std::vector<std::string>{"/usr/bin/pkexec", "--disable-internal-agent", "/t", "--session"}));
  EXPECT_EQ(DirectBackend::commandLine("/t", args, PrivilegeScope::session),
            (std::vector<std::string>{"/t", "--session", "--scan-root", "/home/a b/$(id)", "--log-dir", "/x;y"}));
  EXPECT_EQ(scopeArgument(PrivilegeScope::cancel), "");
}

TEST(PrivilegeBackends, HandTheArgumentsToTheProgramAsTheyAre) {
  // echo standing in for pkexec prints what it was given: a shell would
  // have run the command substitution and split the words.
  testing::ScratchDir scratch;
  // Exists only if something ran one of the touch commands in the arguments.
  const std::string trap = scratch / "ran";
  PolkitBackend backend("/bin/echo");
  const Authorization auth = backend.createAuthorization(PrivilegeScope::once);
  ASSERT_TRUE(auth);
  // The double space in "a  b" is a probe too: echo joins its arguments with single spaces, so two
  // survive only when the string arrives as one argument.
  auto process = backend.runElevated("/tool", {"$(touch " + trap + ")", "a  b", "; touch " + trap}, *auth);
  ASSERT_TRUE(process);
  process->input.reset();
  std::string output;
  char chunk[512];
  // Reads to the end of the output before waiting for the child. The other way round, a child that
  // filled the pipe would block on its write while the test waited for it to exit.
  for (ssize_t got; (got = ::read(process->output.get(), chunk, sizeof chunk)) > 0;) {
    output.append(chunk, static_cast<size_t>(got));
  }
  int status = 0;
  ::waitpid(process->pid, &status, 0);
  EXPECT_EQ(output, "--disable-internal-agent /tool --once $(touch " + trap + ") a  b ; touch " + trap + "\n");
  EXPECT_FALSE(testing::entryExists(trap));

  EXPECT_FALSE(PolkitBackend("/nonexistent/pkexec").createAuthorization(PrivilegeScope::once))
      << "no pkexec, no authorization";
  EXPECT_FALSE(backend.createAuthorization(PrivilegeScope::cancel));
  // This authorization is built by hand, past createAuthorization(), so runElevated() has to turn
  // the cancel scope down itself.
  EXPECT_FALSE(backend.runElevated("/tool", {}, ElevatedAuthorization(PrivilegeScope::cancel)));
}

}  // namespace
}  // namespace tw
