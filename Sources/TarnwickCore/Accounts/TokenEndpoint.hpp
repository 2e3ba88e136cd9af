// One POST of a form to an OAuth token endpoint, answered by a JSON object.
//
// postTokenForm sends `form` with "Content-Type: application/x-www-form-
// urlencoded" followed by `extraHeaders`, allowing the connection 60 s of
// silence. A status-200 reply whose body is a JSON object is the result.
// Anything else throws TokenEndpointError(status, text), status 0 when no
// HTTP status arrived:
//   status 200, not a JSON object,
//   or another 2xx status          "malformed token response" (the body of
//                                  a 2xx reply may hold tokens, so it never
//                                  goes into an error)
//   other status, body not UTF-8   "non-JSON response"
//   other status                   the body's first 200 bytes, cut before a
//                                  character, for the error's own words
// Transport failures, time-outs and cancellation through `stop` reach the
// caller as HTTPTransportError, unchanged. Neither the form nor any reply
// is logged.
#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

class TokenEndpointError final : public std::exception {
 public:
  TokenEndpointError(int status, std::string text) : status_(status), text_(std::move(text)) {}
  int status() const noexcept { return status_; }
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int status_;
  std::string text_;
};

inline constexpr size_t kTokenErrorTextLimit = 200;

nlohmann::json postTokenForm(const HTTPClient& session, const std::string& url, const std::string& form,
                             const HTTPHeaders& extraHeaders, std::stop_token stop);

}  // namespace tw
