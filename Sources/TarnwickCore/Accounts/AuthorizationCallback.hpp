// Reading the redirect that brings the browser back from an authorization
// server: the request target of the callback request (path and query, as
// received, escapes intact).
//
// The query's items are read in order into a map: "name=value" sets the
// name (a later item of the same name wins), an item without "=" removes
// its name. Names and values are percent-decoded; "+" stays "+". Then:
//   "error" present            userDenied, with "error_description" when
//                              present, else the "error" value (even "")
//   "code" and "state" both
//   present and non-empty      authorized
//   otherwise                  malformed
// A target that is no URL reference (a space, a control or non-ASCII
// byte, a character a URL never holds unescaped, a broken escape or an
// escape that decodes to invalid UTF-8) is malformed. The path is not
// read here; callbackPath() gives it to whoever routes requests.
//
// Pure; never throws except std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct AuthorizationCallback {
  enum class Kind { authorized, userDenied, malformed };

  Kind kind = Kind::malformed;
  std::string code;         // authorized
  std::string state;        // authorized
  std::string description;  // userDenied

  static AuthorizationCallback read(std::string_view requestTarget);
};

// The target's path: everything before the first "?" or "#".
std::string_view callbackPath(std::string_view requestTarget) noexcept;

}  // namespace tw
