#include "twcleanup/SignedInProvider.hpp"

#include <stdexcept>

namespace tw::cli {

std::unique_ptr<LLMProvider> makeSignedInOpenAIProvider(const std::string&, const OpenAIOAuthStore&,
                                                        std::shared_ptr<const HTTPClient>) {
  throw std::runtime_error("the ChatGPT account provider is not part of this build");
}

}  // namespace tw::cli
