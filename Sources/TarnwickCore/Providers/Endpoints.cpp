/*
 * Starts from the default origins and lets environment variables replace them one at a time.
 */
#include "TarnwickCore/Providers/Endpoints.hpp"

#include <cstdlib>

namespace tw {
namespace {

void applyOverride(std::string& origin, const char* variable) {
  const char* value = std::getenv(variable);
  // Unset and empty both keep the default, so a blank variable cannot erase an origin.
  if (value == nullptr || *value == '\0') return;
  origin = value;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
}

}  // namespace

Endpoints Endpoints::fromEnvironment() {
  Endpoints endpoints;
  applyOverride(endpoints.anthropic, "TARNWICK_ENDPOINT_ANTHROPIC");
  applyOverride(endpoints.gemini, "TARNWICK_ENDPOINT_GEMINI");
  applyOverride(endpoints.openai, "TARNWICK_ENDPOINT_OPENAI");
  applyOverride(endpoints.xai, "TARNWICK_ENDPOINT_XAI");
  return endpoints;
}

}  // namespace tw
