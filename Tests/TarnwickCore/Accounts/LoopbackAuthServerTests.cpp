/*
 * Runs the loopback redirect server against real sockets on 127.0.0.1. bind yields a listener,
 * awaitCallback waits on it for a GET of the expected path, and the callback it returns holds the
 * browser's connection open until the caller answers. Many tests connect and send before the wait
 * starts; the kernel queues the connection and its bytes, so one thread can play both sides.
 * Helper threads appear where the client must act during the wait.
 */
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "LoopbackTestSockets.hpp"
#include "Support/BlockedThread.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Accounts/LoopbackAuthServer.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using tw::testing::BusyPort;
using tw::testing::RawClient;
using Clock = std::chrono::steady_clock;

// The dash takes three bytes in UTF-8, so a length counted in characters would show up as wrong.
// The pages must stay above the two replies, which are built from them during start-up in order of
// definition.
const LoopbackPages kPages{"signed in \xe2\x80\x94 close", "failed"};
const std::string kSuccessReply = LoopbackAuthServer::httpResponse(true, kPages.successMessage, kPages.failureMessage);
const std::string kFailureReply = LoopbackAuthServer::httpResponse(false, kPages.successMessage, kPages.failureMessage);

// Runs the body and returns the kind of the error it throws. Other exceptions pass through to the
// test framework. If nothing is thrown, ADD_FAILURE has already failed the test, so the value
// returned afterwards cannot hide it, even where portUnavailable is expected.
LoopbackAuthError::Kind failureKind(const std::function<void()>& body) {
  try {
    body();
  } catch (const LoopbackAuthError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no LoopbackAuthError";
  return LoopbackAuthError::Kind::portUnavailable;
}

TEST(LoopbackAuthServer, BindsTheFirstFreePortOfTheList) {
  const BusyPort taken;
  const BusyPort alsoTaken;
  const int free = tw::testing::freeLoopbackPort();
  {
    // The first port is held by another listener, so bind has to move on to the second. The inner
    // scope ends the listener's life before the port is probed again.
    const auto listener = LoopbackAuthServer::bind({taken.port(), free});
    EXPECT_EQ(listener->port(), free);
    EXPECT_FALSE(tw::testing::portIsFree(free));
  }
  EXPECT_TRUE(tw::testing::portIsFree(free)) << "released with its owner";
  EXPECT_EQ(failureKind([&] {
              LoopbackAuthServer::bind({taken.port(), alsoTaken.port()});
            }),
            LoopbackAuthError::Kind::portUnavailable);
  // Numbers outside the port range must be refused, not cut to 16 bits: 65536 would become 0,
  // which asks for any free port and would succeed.
  EXPECT_EQ(failureKind([] { LoopbackAuthServer::bind({-1, 65536}); }), LoopbackAuthError::Kind::portUnavailable);
  EXPECT_EQ(failureKind([] { LoopbackAuthServer::bind({}); }), LoopbackAuthError::Kind::portUnavailable);
  // Port 0 lets the kernel choose, and port() has to report the number chosen, not the 0 asked
  // for.
  EXPECT_GT(LoopbackAuthServer::bind({0})->port(), 0);
}

TEST(LoopbackAuthServer, TakesTheTargetFromAGetRequestLineOnly) {
  struct Case {
    std::string request;
    std::optional<std::string> target;
  };
  // Repeated spaces are skipped and the HTTP version may be missing. Bytes that are not UTF-8
  // matter only inside the target: in a later header they are ignored, in the target they void the
  // request. The method is matched with its case, so "get" is refused.
  const Case cases[] = {
      {"GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "/auth/callback?code=abc&state=xyz"},
      {"GET  /x  HTTP/1.1\r\n\r\n", "/x"},
      {"GET /x%20y HTTP/1.1", "/x%20y"},
      {"GET /x HTTP/1.1\r\nX-Cut: \xe2\x80", "/x"},
      {"GET /x HTTP/1.1\r\nX-Bad: \xff\r\n\r\n", "/x"},
      {"GET /x", "/x"},
      {"get /x HTTP/1.1\r\n\r\n", std::nullopt},
      {"POST /x HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET\r\n\r\n", std::nullopt},
      {"GET /\xff HTTP/1.1\r\n\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LoopbackAuthServer::requestTarget(c.request), c.target) << c.request;
}

// The success body is 12 bytes of opening tags, 19 of message and 14 of closing tags, 45 in all;
// counted in characters it would be 43. The failure body is 12 + 6 + 14 = 32.
TEST(LoopbackAuthServer, PagesCountTheirLengthInBytes) {
  EXPECT_EQ(kSuccessReply,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 45\r\n"
            "Connection: close\r\n\r\n<html><body>signed in \xe2\x80\x94 close</body></html>");
  EXPECT_EQ(kFailureReply.substr(kFailureReply.find("\r\n\r\n") + 4), "<html><body>failed</body></html>");
  EXPECT_NE(kFailureReply.find("Content-Length: 32\r\n"), std::string::npos);
}

TEST(LoopbackAuthServer, TheBrowserHearsTheOutcomeOnlyWhenTheCallerAnswers) {
  enum class Answer { success, failure, never };
  for (const Answer answer : {Answer::success, Answer::failure, Answer::never}) {
    const auto listener = LoopbackAuthServer::bind({0});
    RawClient browser(listener->port());
    browser.send("GET /auth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n");
    {
      // The inner scope matters for the row that never answers: there the callback's destruction
      // sends the failure page, and the browser reads it after the scope.
      LoopbackCallback callback = LoopbackAuthServer::awaitCallback(*listener, 10, "/auth/callback", kPages);
      EXPECT_EQ(callback.target(), "/auth/callback?code=abc&state=xyz");
      // The end of the stream would count as readable too, so this also shows that the connection
      // has not been closed.
      EXPECT_FALSE(browser.readable(100ms)) << "nothing is said before the caller knows the outcome";
      if (answer != Answer::never) {
        callback.answer(answer == Answer::success);
        // The second answer is the opposite of the first. Were it written, its page would follow
        // the first one and the comparison below would fail.
        callback.answer(answer != Answer::success);  // a second answer is never written
      }
    }
    EXPECT_EQ(browser.readToEnd(), answer == Answer::success ? kSuccessReply : kFailureReply);
  }
}

// Three connections that are not the callback are open or gone before the wait begins, and the
// real one arrives about 200 ms later from another thread. The wait must serve them side by side,
// answer the wrong path with a 404 and go on.
TEST(LoopbackAuthServer, SilentAndOtherConnectionsDoNotEndTheWait) {
  const auto listener = LoopbackAuthServer::bind({0});
  const int port = listener->port();
  RawClient speculative(port);  // connects and never says a word
  { RawClient gone(port); }     // connects and leaves at once
  RawClient icon(port);
  icon.send("GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto browser = std::async(std::launch::async, [port] {
    std::this_thread::sleep_for(200ms);
    RawClient client(port);
    client.send("GET /auth/callback?code=c&state=s HTTP/1.1\r\n\r\n");
    return client.readToEnd();
  });

  const auto started = Clock::now();
  LoopbackCallback callback = LoopbackAuthServer::awaitCallback(*listener, 30, "/auth/callback", kPages);
  // Served one after the other, the silent connection would have held the
  // real one up for its whole 10 s.
  EXPECT_LT(Clock::now() - started, 10s) << "a silent connection must not hold up the real one";
  EXPECT_EQ(callback.target(), "/auth/callback?code=c&state=s");
  callback.answer(true);
  // The client thread reads until its connection ends, so its result can be collected only after
  // the answer has been given.
  EXPECT_EQ(browser.get(), kSuccessReply);
  EXPECT_EQ(icon.readToEnd().substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(speculative.readToEnd(1000ms), "") << "closed without an answer once the wait ended";
}

TEST(LoopbackAuthServer, ReadsUntilTheBlankLineThePeersEndOrTheLimit) {
  struct Case {
    const char* name;
    std::string bytes;
    bool finish;  // the client then closes its sending side
    std::string target;
  };
  // The header of the second row is over 70000 bytes, past the 65536 limit, and its client never
  // closes its sending side. Only the limit can end that read.
  const Case cases[] = {
      {"no line end, then the peer's end", "GET /cb?one HTTP/1.1", true, "/cb?one"},
      {"64 KiB of header without a blank line", "GET /cb?two HTTP/1.1\r\nX-Long: " + std::string(70000, 'x'), false,
       "/cb?two"},
      {"a later header cut inside a character", "GET /cb?three HTTP/1.1\r\nX-Cut: \xe2\x80", true, "/cb?three"},
  };
  for (const Case& c : cases) {
    const auto listener = LoopbackAuthServer::bind({0});
    RawClient browser(listener->port());
    // The sending runs on its own thread because a long request may fill the socket buffers and
    // block until the server reads. The lambda borrows the browser and the case, so it has to
    // finish before either goes away.
    auto sending = std::async(std::launch::async, [&] {
      browser.send(c.bytes);
      if (c.finish) browser.finishSending();
    });
    LoopbackCallback callback = LoopbackAuthServer::awaitCallback(*listener, 10, "/cb", kPages);
    EXPECT_EQ(callback.target(), c.target) << c.name;
    sending.get();
  }
}

// A GET for another path only gets a 404 and the wait goes on, but a request without a usable GET
// target ends it. The connection still gets the failure page before the error reaches the caller.
TEST(LoopbackAuthServer, RequestsThatAreNoGetEndTheWaitWithTheFailurePage) {
  for (const std::string request :
       {"POST /cb HTTP/1.1\r\n\r\n", "get /cb HTTP/1.1\r\n\r\n", "GET\r\n\r\n", "GET /cb\xff HTTP/1.1\r\n\r\n"}) {
    const auto listener = LoopbackAuthServer::bind({0});
    RawClient browser(listener->port());
    browser.send(request);
    EXPECT_EQ(failureKind([&] { LoopbackAuthServer::awaitCallback(*listener, 10, "/cb", kPages); }),
              LoopbackAuthError::Kind::malformedCallback)
        << request;
    EXPECT_EQ(browser.readToEnd(), kFailureReply) << request;
  }
}

TEST(LoopbackAuthServer, TheTimeOutCountsWholeSeconds) {
  struct Case {
    double timeout;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  // Fractions are dropped and negative values count as zero: 0.9 and -3 return at once, and 1.9
  // waits one second. The last row's bounds of 950 and 1800 ms leave room for timer slack yet
  // exclude a wait of the full 1.9 s.
  const Case cases[] = {{0, 0ms, 500ms}, {0.9, 0ms, 500ms}, {-3, 0ms, 500ms}, {1.9, 950ms, 1800ms}};
  for (const Case& c : cases) {
    const auto listener = LoopbackAuthServer::bind({0});
    const auto started = Clock::now();
    EXPECT_EQ(failureKind([&] { LoopbackAuthServer::awaitCallback(*listener, c.timeout, "/cb", kPages); }),
              LoopbackAuthError::Kind::timeout)
        << c.timeout;
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, c.atLeast) << c.timeout;
    EXPECT_LT(waited, c.below) << c.timeout;
  }
}

TEST(LoopbackAuthServer, CancellingOrClosingWakesTheWaitAndFreesThePort) {
  // Each wakes the wait once it sleeps in its poll; the wait's own limit lies
  // far beyond.
  const double limit = 4 * std::chrono::duration<double>(testing::kWaitLimit).count();
  // The wait runs on the test's own thread. The helper threads watch this ID and act only once the
  // thread is blocked in poll, so the wake-up itself is tested and not a stop requested
  // beforehand.
  const pid_t waiter = testing::currentThreadID();
  const auto onceWaiting = [waiter] { return testing::waitUntilBlockedIn(waiter, {SYS_poll, SYS_ppoll}); };
  {
    const auto listener = LoopbackAuthServer::bind({0});
    std::stop_source stop;
    auto canceller = std::async(std::launch::async, [&] {
      const bool waiting = onceWaiting();
      stop.request_stop();
      return waiting;
    });
    const auto started = Clock::now();
    EXPECT_EQ(
        failureKind([&] { LoopbackAuthServer::awaitCallback(*listener, limit, "/cb", kPages, stop.get_token()); }),
        LoopbackAuthError::Kind::cancelled);
    EXPECT_LT(Clock::now() - started, testing::kWaitLimit * 2);
    EXPECT_TRUE(canceller.get()) << "the wait never slept";
  }
  const auto listener = LoopbackAuthServer::bind({0});
  const int port = listener->port();
  auto closer = std::async(std::launch::async, [&] {
    const bool waiting = onceWaiting();
    // Closing twice must be harmless. The wait ends with malformedCallback here, while a stop
    // request gives cancelled.
    listener->close();
    listener->close();
    return waiting;
  });
  const auto started = Clock::now();
  EXPECT_EQ(failureKind([&] { LoopbackAuthServer::awaitCallback(*listener, limit, "/cb", kPages); }),
            LoopbackAuthError::Kind::malformedCallback);
  EXPECT_LT(Clock::now() - started, testing::kWaitLimit * 2);
  EXPECT_TRUE(closer.get()) << "the wait never slept";
  // The listener object is still alive, so it is close() and not the destructor that has released
  // the port.
  EXPECT_TRUE(tw::testing::portIsFree(port));
  EXPECT_EQ(failureKind([&] { LoopbackAuthServer::awaitCallback(*listener, 60, "/cb", kPages); }),
            LoopbackAuthError::Kind::malformedCallback)
      << "a closed listener accepts nothing";
}

TEST(LoopbackAuthServer, AnsweringABrowserThatLeftRaisesNoSignal) {
  // The browser closes before the answer: the first write is refused with a
  // reset, and the next one fails with EPIPE, which without MSG_NOSIGNAL
  // raises SIGPIPE and ends this whole test program.
  const LoopbackPages bigPages{std::string(8 << 20, 'x'), "failed"};
  const auto listener = LoopbackAuthServer::bind({0});
  std::optional<RawClient> browser(std::in_place, listener->port());
  browser->send("GET /cb?code=c&state=s HTTP/1.1\r\n\r\n");
  LoopbackCallback callback = LoopbackAuthServer::awaitCallback(*listener, 10, "/cb", bigPages);
  // Destroying the client closes its socket; the short sleep lets the close reach the server's
  // side before the answer starts.
  browser.reset();
  std::this_thread::sleep_for(50ms);
  const auto started = Clock::now();
  callback.answer(true);
  EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace tw
