#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/FileText.hpp"
#include "helperd/DaemonFixture.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using HelperDaemonRequests = DevDaemonTest;

const std::string kHelloReply = R"({"ok":true,"version":11})";

// The daemon answers a new connection: it is not stuck on an old one.
void expectServesNext(const std::string& socketPath) {
  DaemonConnection next(socketPath);
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.send({{"cmd", "hello"}}));
  EXPECT_EQ(next.readLine(kWaitLimit), kHelloReply);
}

TEST_F(HelperDaemonRequests, FourHellosPerConnection) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  {
    DaemonConnection connection(socketPath());
    // Sent in one piece: the daemon reads exactly one line per request.
    ASSERT_TRUE(connection.sendRaw("{\"cmd\":\"hello\"}\n{\"cmd\":\"hello\"}\n{\"cmd\":\"hello\"}\n"
                                   "{\"cmd\":\"hello\"}\n{\"cmd\":\"hello\"}\n"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(connection.readLine(), kHelloReply) << "hello " << i + 1;
    EXPECT_TRUE(connection.closedWithoutReply()) << "answered a fifth hello";
  }
  {
    DaemonConnection connection(socketPath());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(connection.send({{"cmd", "hello"}}));
      EXPECT_EQ(connection.readLine(), kHelloReply);
    }
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", "relative"}}));
    EXPECT_EQ(connection.readLine(), R"({"err":"bad root"})");
    EXPECT_TRUE(connection.closedWithoutReply());
  }
  EXPECT_TRUE(daemon->logLinesAfterStart().empty());
}

TEST_F(HelperDaemonRequests, ARequestItCannotReadClosesTheConnectionWithoutReply) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  const std::string cases[] = {
      "{}\n",
      "[]\n",
      "not json\n",
      "{\"cmd\":5}\n",
      "{\"cmd\":null}\n",
      "\n",
      "{\"cmd\":\"hel\xFF\"}\n",              // not UTF-8
      "{\"cmd\":\"scan\"}\n",                 // no root
      "{\"cmd\":\"scan\",\"root\":[\"/\"]}\n",  // a root that is no string
      std::string(70000, 'x') + "\n",         // cut at 65,536 bytes: no JSON
      "{\"cmd\":\"hello\"",                    // the stream ends inside the line
  };
  for (const std::string& request : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    {
      DaemonConnection connection(socketPath());
      ASSERT_TRUE(connection.sendRaw(request));
      connection.shutdownWrite();
      EXPECT_TRUE(connection.closedWithoutReply());
    }
    expectServesNext(socketPath());
  }
  EXPECT_TRUE(daemon->logLinesAfterStart().empty()) << daemon->log();
}

TEST_F(HelperDaemonRequests, AnUnknownCommandIsAnsweredOnce) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  DaemonConnection connection(socketPath());
  // Both lines go in one write: the daemon may answer the first and close
  // before a second write could reach it.
  ASSERT_TRUE(connection.sendRaw("{\"cmd\":\"bogus\"}\n{\"cmd\":\"hello\"}\n"));
  EXPECT_EQ(connection.readLine(), R"({"err":"unknown cmd"})");
  EXPECT_TRUE(connection.closedWithoutReply());
}

TEST_F(HelperDaemonRequests, ExitAnswersAndEndsWithStatusZero) {
  auto daemon = start();
  ASSERT_TRUE(daemon);
  DaemonConnection connection(socketPath());
  ASSERT_TRUE(connection.send({{"cmd", "exit"}}));
  EXPECT_EQ(connection.readLine(), R"({"ok":true})");
  EXPECT_EQ(daemon->waitForExit(kWaitLimit), 0);
  EXPECT_EQ(daemon->logLinesAfterStart(), std::vector<std::string>{"helperd: exit requested (update handoff)"});
  // Its socket goes with it; the next daemon makes its own.
  EXPECT_FALSE(entryExists(socketPath()));
}

TEST_F(HelperDaemonRequests, BadRootsAreRefusedWithoutALogLine) {
  const std::string folder = scratch / "tree";
  makeDirs(folder + "/a..b");
  writeText(folder + "/file", "x");
  ASSERT_EQ(::symlink(folder.c_str(), (scratch / "link").c_str()), 0);
  // Nested folders (a name may have at most 255 bytes) up to 1023 bytes.
  std::string longest = folder;
  while (longest.size() + 201 <= 1023) longest += "/" + std::string(200, 'd');
  longest += "/" + std::string(1023 - longest.size() - 1, 'e');
  ASSERT_EQ(longest.size(), 1023u);
  makeDirs(longest);
  const std::string tooLong = longest + "/f";
  makeDirs(tooLong);

  auto daemon = start();
  ASSERT_TRUE(daemon);
  const std::string refused[] = {
      "",          "relative/path", "tree",           folder + "/../tree", folder + "/a..b",
      folder + "/file", folder + "/missing", tooLong,
  };
  for (const std::string& root : refused) {
    SCOPED_TRACE(root);
    DaemonConnection connection(socketPath());
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", root}}));
    EXPECT_EQ(connection.readUntilClosed(), (std::vector<json>{json{{"err", "bad root"}}}));
  }
  EXPECT_TRUE(daemon->logLinesAfterStart().empty()) << daemon->log();

  // A link to a folder is a folder; so is a path of exactly 1023 bytes.
  for (const std::string& root : {scratch / "link", longest}) {
    SCOPED_TRACE(root);
    DaemonConnection connection(socketPath());
    ASSERT_TRUE(connection.send({{"cmd", "scan"}, {"root", root}}));
    const auto lines = connection.readUntilClosed();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().contains("done")) << lines.back();
  }
}

}  // namespace
}  // namespace tw::testing
