// The single-shot road to a cleanup proposal: one request to the Anthropic
// Messages API carrying the whole inventory in one user message, with the
// model forced to answer through one propose_groups call. No conversation,
// no investigation tools, no retry.
//
// requestBody() is exactly five members, no system prompt:
//   "model", "max_tokens",
//   "tools"        [{name "propose_groups", description, input_schema}]
//   "tool_choice"  {"type": "tool", "name": "propose_groups"}
//   "messages"     [{"role": "user", "content": <user text, a plain string>}]
//
// proposePromptText() is the fixed instructions ending in the line
// "Inventory (<UTF-8 byte length of the inventory> bytes):", then a line
// feed and the inventory text unchanged. drillDownPromptText() asks again
// about one group from its full file listing.
//
// proposeGroups() and drillDown() send their prompt with call(): one POST
// to <origin>/v1/messages with "x-api-key", "anthropic-version"
// ("2023-06-01"), "content-type" ("application/json") and, only when
// betaHeader is set, "anthropic-beta"; a 600-second idle time-out. The
// reply goes to ProposalParsing::parseProposal() with its status (0 when
// no status line came): ClaudeError passes through, and so do transport
// failures (HTTPTransportError).
//
// model, maxTokens and betaHeader may be changed between calls, never
// during one; the client has no lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "TarnwickCore/Analysis/ProposalResponse.hpp"
#include "TarnwickCore/Providers/Endpoints.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

class ClaudeClient final {
 public:
  // `origin` is the Messages API's origin (Endpoints::anthropic).
  ClaudeClient(std::string apiKey, std::shared_ptr<const HTTPClient> session,
               std::string origin = Endpoints::fromEnvironment().anthropic);

  ProposalResponse proposeGroups(std::string_view inventory, std::string_view scanRoot,
                                 std::stop_token stop = {}) const;
  ProposalResponse drillDown(std::string_view groupLabel, std::string_view fileListing, std::string_view scanRoot,
                             std::stop_token stop = {}) const;

  static std::string proposePromptText(std::string_view inventory, std::string_view scanRoot);
  static std::string drillDownPromptText(std::string_view groupLabel, std::string_view fileListing,
                                         std::string_view scanRoot);
  static nlohmann::json requestBody(std::string_view userText, std::string_view model, int64_t maxTokens);

  const std::string& messagesURL() const noexcept { return url_; }

  std::string model = "claude-sonnet-5";
  int64_t maxTokens = 16384;
  std::optional<std::string> betaHeader;

 private:
  ProposalResponse call(const std::string& userText, std::stop_token stop) const;

  std::string apiKey_;
  std::shared_ptr<const HTTPClient> session_;
  std::string url_;
};

}  // namespace tw
