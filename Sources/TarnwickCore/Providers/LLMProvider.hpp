// The one operation every language-model client offers.
//
// complete() sends the system prompt, every offered tool and the whole
// conversation so far in one exchange with the model service and returns
// the model's one reply. Clients keep no history: the caller sends the whole
// conversation each time. The model may call any offered tool or none; a
// turn with calls asks the caller to run them and answer with one
// tool-result message, a turn without calls is a prose answer.
//
// The call blocks the calling thread until the reply is read to its end;
// callers that want it in the background run it on a thread of their own
// and cancel it through `stop`. It throws LLMProviderError for what the
// client detects itself and HTTPTransportError, unchanged, for a transport
// failure, a time-out of the request or cancellation.
//
// A client's settings are fixed before its first call, so one client may
// serve consecutive calls; one call at a time.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "TarnwickCore/Providers/Conversation.hpp"
#include "TarnwickCore/Providers/ToolSpec.hpp"

namespace tw {

class LLMProvider {
 public:
  virtual ~LLMProvider() = default;

  virtual LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                           const std::vector<LLMMessage>& messages, std::stop_token stop) = 0;
};

}  // namespace tw
