// Sends a request and waits for its response headers, but no longer than
// `limitSeconds`: an endpoint that takes the connection and stays silent,
// or a base URL that leads nowhere, fails with LLMProviderError::timedOut
// (carrying the limit) instead of waiting for the request's own idle
// time-out. The limit covers only the wait for the headers; once they are
// in, the body may take as long as the model needs.
//
// A transfer that fails before its headers (refused connection, unknown
// host, cancellation) fails at once with its HTTPTransportError, unchanged.
// On every failure the transfer has been abandoned before this returns.
//
// A negative or NaN limit counts as 0; an infinite one (or one beyond a
// century) as none.
#pragma once

#include <memory>
#include <stop_token>

#include "TarnwickCore/Providers/HTTPClient.hpp"

namespace tw {

std::unique_ptr<HTTPTransfer> openWithSignsOfLife(const HTTPClient& session, const HTTPRequest& request,
                                                  double limitSeconds, std::stop_token stop);

}  // namespace tw
