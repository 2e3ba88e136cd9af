// The client of every endpoint that speaks the OpenAI Chat Completions
// protocol with an API key: the OpenAI API, the xAI API and an endpoint the
// user configures.
//
// The base URL is normalised once (normalizedBaseURL): blanks trimmed,
// trailing "/" removed, then one trailing "/chat/completions" and the "/"
// before it, so a pasted full endpoint address and a bare base work alike.
// Each complete() is one POST to <base>/chat/completions with the headers,
// in this order, "Authorization" ("Bearer " and the key), "content-type"
// ("application/json") and "accept" ("text/event-stream"), a 120-second idle
// time-out, always asking for a stream. A base whose endpoint is no http or
// https URL fails with badResponse("invalid base URL: " + base). The
// request is opened with the signs-of-life race (signsOfLifeTimeout, 10 s
// unless changed); a status-200 event stream is read line by line through
// SSETurnAccumulator until "[DONE]" or its end, any other answer is read
// whole through parseTurn(), whose http errors gain " (POST <url>)".
//
// requestBody carries "model", "max_tokens", "stream": true, "tools" (type
// function with name, description, parameters; [] when none),
// "tool_choice": "auto" and "messages": a system message (sent even when
// empty), then per LLMMessage:
//   assistant  content = the text, null when absent; "tool_calls" (id, type
//              function, name, arguments as text with U+FFFD for bad bytes)
//              only when there are calls; a turn with neither text nor calls
//              sends emptyAssistantText, since content may be missing only
//              beside tool calls
//   user with results  one "tool" message (tool_call_id, content) per result
//   user       content = the text, "" when absent
//
// parseTurn() (whole bodies): no JSON object is badResponse with the first
// 200 bytes, whatever the status; another status than 200 is http(status,
// error.message or "no message"); then choices[0].message gives the text
// ("content" when text) and the calls ("tool_calls", each with a text id,
// and a function with text name and arguments, else "malformed tool_call");
// choices[0].finish_reason is the stop reason. "response has no
// choices[0].message" when there is none.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw {

class OpenAIProvider final : public LLMProvider {
 public:
  OpenAIProvider(std::string apiKey, std::string model, std::string_view baseURL,
                 std::shared_ptr<const HTTPClient> session);

  LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                   const std::vector<LLMMessage>& messages, std::stop_token stop) override;

  static nlohmann::json requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages, const std::string& model,
                                    int64_t maxTokens);
  static LLMTurn parseTurn(std::string_view data, int httpStatus);
  static std::string normalizedBaseURL(std::string_view baseURL);

  const std::string& model() const noexcept { return model_; }
  const std::string& baseURL() const noexcept { return baseURL_; }

  int64_t maxTokens = 16384;
  double signsOfLifeTimeout = 10.0;

 private:
  std::string apiKey_;
  std::string model_;
  std::string baseURL_;
  std::shared_ptr<const HTTPClient> session_;
};

}  // namespace tw
