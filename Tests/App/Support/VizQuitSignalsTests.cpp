#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QtTest/QTest>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "App/QtTestApp.hpp"
#include "App/Support/VizQuitSignals.hpp"
#include "Support/WaitLimit.hpp"

namespace tw {
namespace {

// A logout sends SIGTERM, then SIGHUP, whose default action would end the
// process on the spot: each reaches the quit instead, on the main thread's
// event loop, once per signal, wherever it landed, and the process lives on
// to quit as its Quit command does. With the object gone, what was in force
// before is back. Two signals pending at once reach a thread lowest number
// first, whatever order they were sent in, so only which quits came, and how
// many of each, is compared.
TEST(VizQuitSignals, TermAndHangUpQuitThroughTheEventLoopOncePerSignal) {
  testing::ensureQtApp();
  const struct {
    const char* name;
    std::vector<int> sent;
  } cases[] = {
      {"a SIGTERM", {SIGTERM}},
      {"a SIGHUP", {SIGHUP}},
      {"a logout's SIGTERM, then SIGHUP", {SIGTERM, SIGHUP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct sigaction before[2] = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before[0]), 0);
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before[1]), 0);
    std::vector<int> quits;
    bool allOnTheMainThread = true;
    {
      VizQuitSignals quitSignals([&](int signal) {
        quits.push_back(signal);
        allOnTheMainThread = allOnTheMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
      });
      // Sent to the process from another thread, as a session sends it.
      std::thread([&c] {
        for (int signal : c.sent) ::kill(::getpid(), signal);
      }).join();
      EXPECT_TRUE(QTest::qWaitFor([&] { return quits.size() >= c.sent.size(); }, testing::kWaitLimitMs))
          << "no quit";
      std::vector<int> sent = c.sent;
      std::sort(sent.begin(), sent.end());
      std::sort(quits.begin(), quits.end());
      EXPECT_EQ(quits, sent);
      EXPECT_TRUE(allOnTheMainThread);
    }
    struct sigaction after[2] = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after[0]), 0);
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after[1]), 0);
    EXPECT_EQ(after[0].sa_handler, before[0].sa_handler);
    EXPECT_EQ(after[1].sa_handler, before[1].sa_handler);
  }
}

}  // namespace
}  // namespace tw
