/*
 * Renders an error's textual form once, in the constructor, so that what() only hands out a
 * pointer into a stored string and can stay noexcept.
 */
#include "TarnwickCore/Accounts/AccountLoginError.hpp"

#include "TarnwickCore/Text/QuotedLiteral.hpp"

namespace tw {
namespace {

std::string formOf(AccountLoginError::Kind kind, int status, const std::string& text) {
  using Kind = AccountLoginError::Kind;
  switch (kind) {
    case Kind::userDenied:
      return "userDenied(" + quotedLiteral(text) + ")";
    case Kind::exchangeFailed:
      return "exchangeFailed(" + std::to_string(status) + ", " + quotedLiteral(text) + ")";
    case Kind::portUnavailable:
      return "portUnavailable";
    case Kind::stateMismatch:
      return "stateMismatch";
    case Kind::malformedCallback:
      return "malformedCallback";
    case Kind::timeout:
      return "timeout";
  }
  return "malformedCallback";
}

}  // namespace

// formOf reads the members, not the parameters, because text has already been moved from; this
// relies on form_ being declared after kind_, status_ and text_.
AccountLoginError::AccountLoginError(Kind kind, int status, std::string text)
    : kind_(kind), status_(status), text_(std::move(text)), form_(formOf(kind_, status_, text_)) {}

}  // namespace tw
