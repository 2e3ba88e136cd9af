/*
 * Posts one form and judges the reply by its status first: only a 200 is parsed, and only a status
 * outside 2xx lets body text into the exception.
 */
#include "TarnwickCore/Accounts/TokenEndpoint.hpp"

#include "TarnwickCore/Accounts/OAuthEncoding.hpp"

namespace tw {

nlohmann::json postTokenForm(const HTTPClient& session, const std::string& url, const std::string& form,
                             const HTTPHeaders& extraHeaders, std::stop_token stop) {
  HTTPRequest request;
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.insert(request.headers.end(), extraHeaders.begin(), extraHeaders.end());
  request.body = form;
  request.idleTimeout = std::chrono::seconds(60);
  const HTTPResponse response = session.send(request, stop);

  const int status = response.head.status;
  if (status == 200) {
    // The false argument turns a parse failure into a discarded value instead of an exception, so
    // broken JSON and a valid non-object such as [] both fall through to the 2xx throw.
    nlohmann::json object = nlohmann::json::parse(response.body, nullptr, false);
    if (object.is_object()) return object;
  }
  // A successful-looking reply may carry tokens: its body never becomes
  // error text.
  if (status >= 200 && status <= 299) throw TokenEndpointError(status, "malformed token response");
  if (!OAuthEncoding::isValidUTF8(response.body)) throw TokenEndpointError(status, "non-JSON response");
  throw TokenEndpointError(status, OAuthEncoding::utf8Prefix(response.body, kTokenErrorTextLimit));
}

}  // namespace tw
