/*
 * Exercises the HTTP client over real connections: a scripted server answers where the reply
 * matters, and a listener that never replies takes its place where the wait or the raw request
 * bytes matter. Whole exchanges go through send; streamed ones go through start, then awaitHead,
 * then head and readLine. Transport failures arrive as HTTPTransportError, whose kind tells
 * failed, timedOut and cancelled apart. Tests of an early ending pair an idle limit of four times
 * kWaitLimit with an upper bound of one kWaitLimit, so a pass shows that something other than the
 * limit ended the wait.
 */
#include <gtest/gtest.h>

#include <future>

#include "StandInServer.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::Chunk;
using testing::SilentListener;
using testing::StandInServer;

// Fills the request by position, so the argument order must follow HTTPRequest's own. Tests that
// care about the limit override idleTimeout afterwards.
HTTPRequest post(const std::string& url, HTTPHeaders headers = {}, std::string body = "{}") {
  return HTTPRequest{url, std::move(headers), std::move(body), std::chrono::seconds(30)};
}

// A request whose idle limit lies far beyond any wait of the tests: what
// ends it early is what the test is about, never the limit.
HTTPRequest postWithoutIdleLimit(const std::string& url) {
  HTTPRequest request = post(url);
  // The cast truncates to whole seconds, which costs less than one second of a margin of three
  // whole kWaitLimits.
  request.idleTimeout = std::chrono::duration_cast<std::chrono::seconds>(4 * testing::kWaitLimit);
  return request;
}

TEST(HTTPClient, PostsTheBodyAndReadsStatusHeadersAndBody) {
  StandInServer server([](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    response.set_header("X-Reply", "yes");
    response.set_content("{\"ok\":true}", "application/json");
  });
  const HTTPClient client;
  const HTTPResponse response = client.send(post(server.origin() + "/v1/x?q=1", {{"x-one", "1"}}, "{\"a\":1}"));
  EXPECT_EQ(response.head.status, 201);
  EXPECT_EQ(response.head.header("x-reply"), "yes") << "names compare without letter case";
  EXPECT_EQ(response.head.header("CONTENT-TYPE"), "application/json");
  // A header that did not arrive gives an empty result, not an empty string.
  EXPECT_FALSE(response.head.header("x-missing"));
  EXPECT_EQ(response.body, "{\"ok\":true}");

  const auto requests = server.requests();
  // ASSERT, because requests[0] is read next and must exist.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/x?q=1");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].header("x-one"), "1");
}

// The listener never answers, so send has to run on its own thread and be ended by the stop token.
// The order matters: wait for the raw request first, then stop, then collect the exception.
// Stopping earlier could cancel the call before its bytes were out.
TEST(HTTPClient, SendsHeadersInTheGivenOrderEmptyValuesIncluded) {
  SilentListener silent;
  std::stop_source stop;
  auto call = std::async(std::launch::async, [&] {
    HTTPClient().send(post(silent.origin() + "/p", {{"x-b", "2"}, {"x-empty", ""}, {"x-a", "1"}}, "{\"k\":1}"),
                      stop.get_token());
  });
  const std::optional<std::string> raw = silent.awaitRequest(testing::kWaitLimit);
  stop.request_stop();
  EXPECT_THROW(call.get(), HTTPTransportError);
  ASSERT_TRUE(raw);
  // One search string spans the three headers, so it checks their order and that nothing comes
  // between them. The header with an empty value goes out as its name and a colon, with no blank
  // after it.
  EXPECT_NE(raw->find("\r\nx-b: 2\r\nx-empty:\r\nx-a: 1\r\n"), std::string::npos) << *raw;
  EXPECT_EQ(raw->find("Expect:"), std::string::npos) << "no wait for a 100 Continue";
  EXPECT_TRUE(raw->ends_with("\r\n\r\n{\"k\":1}"));
}

TEST(HTTPClient, ReadsAStreamedBodyLineByLine) {
  StandInServer server([](const httplib::Request&, httplib::Response& response) {
    testing::streamChunks(response, 200, "text/event-stream",
                          {{0ms, "first\r\nsec"}, {20ms, "ond\n\n"}, {20ms, "third"}});
  });
  const HTTPClient client;
  const auto transfer = client.start(post(server.origin() + "/s"));
  // The head is read only after awaitHead has reported that it arrived.
  ASSERT_TRUE(transfer->awaitHead());
  EXPECT_EQ(transfer->head().status, 200);
  std::vector<std::string> lines;
  while (const auto line = transfer->readLine()) lines.push_back(*line);
  // The chunks cut a line in the middle and mix both line endings: "first\r\nsec" and "ond\n\n"
  // give "first", "second" and an empty line. "third" has no line break and is still delivered
  // when the body ends.
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "", "third"}));
  EXPECT_FALSE(transfer->readLine()) << "the end stays the end";
}

TEST(HTTPClient, DoesNotFollowRedirects) {
  StandInServer server([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/start") response.set_redirect("/elsewhere", 307);
  });
  const HTTPResponse response = HTTPClient().send(post(server.origin() + "/start"));
  EXPECT_EQ(response.head.status, 307);
  // The count proves it: a followed redirect would have recorded a second request, for /elsewhere.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HTTPClient, FailsAtOnceOnARefusedConnection) {
  const auto started = std::chrono::steady_clock::now();
  try {
    HTTPClient().send(
        postWithoutIdleLimit("http://127.0.0.1:" + std::to_string(testing::refusedLoopbackPort()) + "/v1"));
    // FAIL records the failure and returns from the test instead of throwing, so the catch below
    // sees only what the client threw.
    FAIL() << "no error";
  } catch (const HTTPTransportError& error) {
    EXPECT_EQ(error.kind(), HTTPTransportError::Kind::failed);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kWaitLimit) << "waited for the idle limit";
}

TEST(HTTPClient, AnIdleConnectionTimesOut) {
  SilentListener silent;
  HTTPRequest request = post(silent.origin() + "/v1");
  // Here the limit is meant to run out, so it is cut from the 30 s of post to keep the test short.
  request.idleTimeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  try {
    HTTPClient().send(request);
    FAIL() << "no error";
  } catch (const HTTPTransportError& error) {
    EXPECT_EQ(error.kind(), HTTPTransportError::Kind::timedOut) << error.what();
  }
  // The lower bound rules out an error that came for some other reason before the limit had
  // passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kWaitLimit);
}

TEST(HTTPClient, AStopRequestFromAnotherThreadEndsTheWaitAtOnce) {
  SilentListener silent;
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    HTTPClient().send(postWithoutIdleLimit(silent.origin() + "/v1"), stop.get_token());
  });
  // Stopping only after the request has arrived makes sure that the client is waiting for a reply
  // by then, not still connecting.
  ASSERT_TRUE(silent.awaitRequest(testing::kWaitLimit)) << "the request went out";
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  try {
    waiting.get();
    FAIL() << "no error";
  } catch (const HTTPTransportError& error) {
    EXPECT_EQ(error.kind(), HTTPTransportError::Kind::cancelled);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testing::kWaitLimit) << "waited for the idle limit";

  // A token stopped before the call must end it too, although no new stop request arrives while
  // send runs.
  std::stop_source already;
  already.request_stop();
  EXPECT_THROW(HTTPClient().send(post(silent.origin() + "/v1"), already.get_token()), HTTPTransportError);
}

TEST(HTTPClient, AwaitingTheHeadCanStopAtADeadlineAndGoOn) {
  SilentListener silent;
  // The client is a temporary that is gone after this statement, so the transfer has to work
  // without it.
  const auto transfer = HTTPClient().start(postWithoutIdleLimit(silent.origin() + "/v1"));
  const auto started = std::chrono::steady_clock::now();
  // A passed deadline is reported as false, not thrown, and leaves the transfer usable for the
  // next awaitHead.
  EXPECT_FALSE(transfer->awaitHead(started + 150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kWaitLimit) << "waited for the idle limit";
  EXPECT_FALSE(transfer->awaitHead(std::chrono::steady_clock::now())) << "a past deadline answers at once";
}

TEST(HTTPClient, RefusesHeaderValuesWithLineBreaksWithoutNamingThem) {
  const HTTPClient client;
  // The break sits in the middle as CR LF, at the end as a lone LF and at the start as a lone CR.
  // On the wire a break ends the header, so the rest of the value would be read as a further
  // header.
  for (const std::string value : {"key\r\nX-Injected: 1", "key\n", "\rkey"}) {
    try {
      client.send(post("http://127.0.0.1:1/v1", {{"x-api-key", value}}));
      FAIL() << "sent";
    } catch (const HTTPTransportError& error) {
      // The message has to name the header so that the user can find it, but must leave out the
      // value, which may be a key.
      EXPECT_EQ(std::string(error.what()).find("key\r"), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("x-api-key"), std::string::npos);
    }
  }
}

TEST(HTTPClient, AcceptsOnlyAbsoluteHTTPURLs) {
  // The scheme is compared without letter case and must be http or https, a host must follow it,
  // and a blank inside the host is refused. A path that looks right does not make up for a wrong
  // or missing scheme.
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://api.example.com/v1/chat/completions", true},
      {"http://127.0.0.1:8080/chat/completions", true},
      {"HTTPS://api.example.com/v1", true},
      {"/chat/completions", false},
      {"api.example.com/v1/chat/completions", false},
      {"file:///etc/passwd/chat/completions", false},
      {"ftp://example.com/chat/completions", false},
      {"http://exa mple.com/chat/completions", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHTTPURL(c.url), c.accepted) << c.url;
}

}  // namespace
}  // namespace tw
