// The model client of a signed-in xAI account: the Responses wire of
// OpenAIResponsesProvider, unchanged, on the xAI API's "/v1/responses".
//
// It differs only in what it sends: the bearer token alone (no account
// header), the conversation identifier as "x-grok-conv-id" (a random
// upper-case UUID made at construction, the same for every request of this
// client), no OpenAI-Beta, originator, session_id or User-Agent header, and
// the reasoning effort fixed at "medium". A second 401 fails with
// http(401, "xAI Grok session expired — please sign in again.").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TarnwickCore/Accounts/AccountTokenProviders.hpp"
#include "TarnwickCore/Accounts/ResponsesDebugDump.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw {

class GrokResponsesProvider final : public LLMProvider {
 public:
  static constexpr std::string_view sessionExpired = "xAI Grok session expired — please sign in again.";

  GrokResponsesProvider(std::string model, std::shared_ptr<XAITokenProviding> tokenProvider,
                        std::shared_ptr<const HTTPClient> session,
                        std::string responsesURL = XAIOAuthSettings::fromEnvironment().responsesURL(),
                        ResponsesDebugDump dump = {});

  LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                   const std::vector<LLMMessage>& messages, std::stop_token stop) override;

  const std::string& model() const noexcept { return model_; }
  const std::string& conversationId() const noexcept { return conversationId_; }

 private:
  std::string model_;
  std::shared_ptr<XAITokenProviding> tokenProvider_;
  std::shared_ptr<const HTTPClient> session_;
  std::string responsesURL_;
  ResponsesDebugDump dump_;
  std::string conversationId_;
};

}  // namespace tw
