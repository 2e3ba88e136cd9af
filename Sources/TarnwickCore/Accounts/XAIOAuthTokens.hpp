// The record of one xAI account sign-in, and its store.
//
// Dates are seconds since 1970-01-01 00:00:00 UTC with a fraction. The
// stored form is one compact JSON object whose keys are the field names
// ("accessToken", "refreshToken", "idToken", "expiresAt", "obtainedAt"),
// texts as strings and dates as numbers; "idToken" is left out when absent.
// decoded() requires every other key with its type, reads a missing or
// null "idToken" as absent (another type fails), ignores keys it does not
// know and answers absent for anything else.
//
// The ID token is kept as received and never decoded.
// isExpired: true when now + leeway is at or after expiresAt.
// The store is the item "xai-oauth-tokens" of the given service, beside the
// ChatGPT record's item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TarnwickCore/Accounts/AccountTokenStore.hpp"

namespace tw {

struct XAIOAuthTokens {
  std::string accessToken;
  std::string refreshToken;
  std::optional<std::string> idToken;
  double expiresAt = 0;
  double obtainedAt = 0;

  static constexpr std::string_view keychainAccount = "xai-oauth-tokens";

  bool isExpired(double now, double leeway) const noexcept { return now + leeway >= expiresAt; }

  std::string encoded() const;
  static std::optional<XAIOAuthTokens> decoded(std::string_view bytes);

  friend bool operator==(const XAIOAuthTokens&, const XAIOAuthTokens&) = default;
};

using XAIOAuthStore = AccountTokenStore<XAIOAuthTokens>;

}  // namespace tw
