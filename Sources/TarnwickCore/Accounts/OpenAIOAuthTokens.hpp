// The record of one ChatGPT account sign-in, and its store.
//
// Dates are seconds since 1970-01-01 00:00:00 UTC with a fraction. The
// stored form is one compact JSON object whose keys are the field names
// ("accessToken", "refreshToken", "idToken", "accountId", "planType",
// "expiresAt", "obtainedAt"), texts as strings and dates as numbers;
// "planType" is left out when absent. decoded() requires every other key
// with its type, reads a missing or null "planType" as absent (another type
// fails), ignores keys it does not know and answers absent for anything
// else, text dates and non-JSON included.
//
// isExpired: true when now + leeway is at or after expiresAt.
// The store is the item "openai-oauth-tokens" of the given service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/Accounts/AccountTokenStore.hpp"

namespace tw {

struct OpenAIOAuthTokens {
  std::string accessToken;
  std::string refreshToken;
  std::string idToken;
  std::string accountId;
  std::optional<std::string> planType;
  double expiresAt = 0;
  double obtainedAt = 0;

  static constexpr std::string_view keychainAccount = "openai-oauth-tokens";

  bool isExpired(double now, double leeway) const noexcept { return now + leeway >= expiresAt; }

  std::string encoded() const;
  static std::optional<OpenAIOAuthTokens> decoded(std::string_view bytes);

  friend bool operator==(const OpenAIOAuthTokens&, const OpenAIOAuthTokens&) = default;
};

using OpenAIOAuthStore = AccountTokenStore<OpenAIOAuthTokens>;

}  // namespace tw
