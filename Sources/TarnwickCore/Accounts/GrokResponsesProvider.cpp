/*
 * Runs a Grok turn on the request builder, sender and exchange logic of OpenAIResponsesProvider,
 * supplying its own headers and token source. The conversation identifier is made once in the
 * constructor, so every request of one client object carries the same value, and a new client
 * starts another.
 */
#include "TarnwickCore/Accounts/GrokResponsesProvider.hpp"

#include "TarnwickCore/Accounts/OpenAIResponsesProvider.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"

namespace tw {

GrokResponsesProvider::GrokResponsesProvider(std::string model, std::shared_ptr<XAITokenProviding> tokenProvider,
                                             std::shared_ptr<const HTTPClient> session, std::string responsesURL,
                                             ResponsesDebugDump dump)
    : model_(std::move(model)),
      tokenProvider_(std::move(tokenProvider)),
      session_(std::move(session)),
      responsesURL_(std::move(responsesURL)),
      dump_(std::move(dump)),
      conversationId_(upperCaseUUID()) {}

LLMTurn GrokResponsesProvider::complete(const std::string& system, const std::vector<ToolSpec>& tools,
                                        const std::vector<LLMMessage>& messages, std::stop_token stop) {
  // The effort is fixed: the account's models take no other.
  const std::string body =
      wire::compact(OpenAIResponsesProvider::requestBody(system, tools, messages, model_, "medium"));
  // The body is serialized once outside, while the token is fetched inside on each call, so a
  // repeated post sends the same bytes with a newly obtained token. Errors from accessToken leave
  // through this lambda before anything is sent.
  const auto post = [&](bool forceRefresh) {
    return OpenAIResponsesProvider::send(*session_, responsesURL_,
                                         {{"Authorization", "Bearer " + tokenProvider_->accessToken(forceRefresh, stop)},
                                          {"x-grok-conv-id", conversationId_},
                                          {"Content-Type", "application/json"},
                                          {"Accept", "text/event-stream"}},
                                         body, stop);
  };
  return OpenAIResponsesProvider::exchange(post, dump_, model_, sessionExpired);
}

}  // namespace tw
