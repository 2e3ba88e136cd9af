// The client of the Anthropic Messages API.
//
// Each complete() is one POST to <origin>/v1/messages with the headers, in
// this order, "x-api-key" (the key), "anthropic-version" ("2023-06-01"),
// "content-type" ("application/json") and, when set, "anthropic-beta"; a
// 600-second idle time-out; no retry. The body (requestBody) carries
// "model", "max_tokens", "system" (always), "tools" (name, description,
// input_schema; [] when none), "tool_choice" {"type":"auto"} and one wire
// message per LLMMessage, never merged:
//   assistant  content blocks: a text block when the text is not empty, then
//              one tool_use block per call (input {} when the arguments are
//              no JSON object); a turn with neither gets the text block
//              emptyAssistantText, because the service refuses empty content
//   user with results  one tool_result block per result
//   user       the text as a plain string ("" when absent)
//
// parseTurn() reads the reply: a body that is no JSON object is badResponse
// with its first 200 bytes (whatever the status); a status other than 200 is
// http(status, "<error.type>: <error.message>") with "unknown" and "no
// message" standing in; then the "content" blocks give the text (text
// blocks joined without separator) and the calls (tool_use blocks, each
// needing a text id, a text name and an object input); "stop_reason" is the
// stop reason. A reply cut at "max_tokens" without a tool call is refused
// as truncated. Messages:
//   "response has no content array", "malformed tool_use block",
//   "response truncated at max_tokens — output may be incomplete".
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw {

class AnthropicProvider final : public LLMProvider {
 public:
  // `origin` is the Messages API's origin (Endpoints::anthropic).
  AnthropicProvider(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> session,
                    const std::string& origin);

  LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                   const std::vector<LLMMessage>& messages, std::stop_token stop) override;

  static nlohmann::json requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages, const std::string& model,
                                    int64_t maxTokens);
  static LLMTurn parseTurn(std::string_view data, int httpStatus);

  const std::string& model() const noexcept { return model_; }
  const std::string& messagesURL() const noexcept { return url_; }

  std::optional<std::string> betaHeader;
  int64_t maxTokens = 16384;

 private:
  std::string apiKey_;
  std::string model_;
  std::shared_ptr<const HTTPClient> session_;
  std::string url_;
};

}  // namespace tw
