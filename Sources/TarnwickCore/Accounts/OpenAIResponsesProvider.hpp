// The model client of a signed-in ChatGPT account: the Responses protocol
// on the ChatGPT backend's "/backend-api/codex/responses".
//
// complete() takes the token from the token provider, posts one request
// (the whole conversation; nothing is kept between calls), reads the whole
// event stream and builds one turn. A 401 is answered by exactly one
// forced refresh and one repeat; a second 401 fails with http(401, "OpenAI
// ChatGPT session expired — please sign in again."). Every reply goes to
// the debug dump. Token-provider and transport errors pass through
// unchanged; the request may sit idle up to 600 s.
//
// The static members are the Responses wire, which the xAI account client
// speaks unchanged:
//   requestBody  exactly model, instructions, input, tools (function tools,
//                "strict": false), tool_choice "auto", parallel_tool_calls
//                true, store false, stream true, reasoning {"effort": e}
//                and include []
//   inputItems   one message's items: assistant text as an output_text
//                message (when not empty), its calls as function_call items;
//                a user message with tool results as function_call_output
//                items only; any other user message as one input_text
//                message ("" when it has no text)
//   parseTurn    status 200: the event stream's response (an "error" object
//                fails badResponse with its "message", else
//                "response.failed"), else the body as one JSON object with
//                an "output" list ("response has no output[]"); other
//                statuses: http(status, the error message or the body's
//                first 200 bytes)
//   parseSSE     the response a stream assembles: the completed response
//                when it has output; an error event's error; else the
//                output items done, with the text deltas as one message
//                when no message item came; absent when nothing usable
//   turn         text of output_text parts, function calls with call_id,
//                name and arguments; stop "tool_calls" when any call, else
//                the fallback
//
// The session identifier is a random upper-case UUID made at construction
// and sent with every request of this client.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Accounts/AccountTokenProviders.hpp"
#include "TarnwickCore/Accounts/ResponsesDebugDump.hpp"
#include "TarnwickCore/Providers/AIReasoningEffort.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw {

class OpenAIResponsesProvider final : public LLMProvider {
 public:
  static constexpr std::string_view sessionExpired = "OpenAI ChatGPT session expired — please sign in again.";

  OpenAIResponsesProvider(std::string model, std::shared_ptr<OpenAITokenProviding> tokenProvider,
                          AIReasoningEffort reasoningEffort, std::shared_ptr<const HTTPClient> session,
                          std::string responsesURL = OpenAIOAuthSettings::fromEnvironment().responsesURL(),
                          ResponsesDebugDump dump = {});

  LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                   const std::vector<LLMMessage>& messages, std::stop_token stop) override;

  const std::string& model() const noexcept { return model_; }
  const std::string& sessionId() const noexcept { return sessionId_; }

  static nlohmann::json requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages, const std::string& model,
                                    std::string_view reasoningEffort);
  static std::vector<nlohmann::json> inputItems(const LLMMessage& message);
  static LLMTurn parseTurn(std::string_view data, int httpStatus);
  static std::optional<nlohmann::json> parseSSE(std::string_view data);
  static nlohmann::json parseJSONBody(std::string_view data);
  static LLMTurn turn(const nlohmann::json& output, const std::string& stopFallback);

  // Posts `body` with the headers `headersFor` makes of the token that
  // accessToken(forceRefresh) gives, dumps every reply, repeats once with a
  // forced refresh after a 401 and fails with http(401, sessionExpiredText)
  // after a second one.
  using Post = std::function<std::pair<std::string, int>(bool forceRefresh)>;
  static LLMTurn exchange(const Post& post, const ResponsesDebugDump& dump, const std::string& model,
                          std::string_view sessionExpiredText);
  static std::pair<std::string, int> send(const HTTPClient& session, const std::string& url, HTTPHeaders headers,
                                          const std::string& body, std::stop_token stop);

 private:
  std::string model_;
  std::shared_ptr<OpenAITokenProviding> tokenProvider_;
  AIReasoningEffort reasoningEffort_;
  std::shared_ptr<const HTTPClient> session_;
  std::string responsesURL_;
  ResponsesDebugDump dump_;
  std::string sessionId_;
};

// A new random UUID in upper-case hexadecimal, the form both backends echo.
std::string upperCaseUUID();

}  // namespace tw
