// Why an account sign-in or refresh failed; OpenAILoginError and
// XAILoginError are its two vendor types, so that callers can tell them
// apart, with the same six cases:
//
//   userDenied(text)              the authorization server sent the browser
//                                 back with "error": its description, else
//                                 its code
//   exchangeFailed(status, text)  a token request failed or its answer was
//                                 unusable; status is the HTTP status or 0,
//                                 text a short prefix of an error body or a
//                                 fixed text
//   portUnavailable               no loopback port could be bound
//   stateMismatch                 the redirect's state is not the one sent
//   malformedCallback             the redirect was unusable, the connection
//                                 failed, or the wait was cancelled
//   timeout                       no redirect arrived in time
//
// The errors carry no wording for the user: what() is the textual form,
// the case name followed for cases with values by the values in
// parentheses, texts as quoted literals: exchangeFailed(0, "failed to
// persist tokens to the keyring"). Two errors of one vendor type are equal
// when their cases and values are. No error text ever holds a token, a
// code or a verifier.
#pragma once

#include <exception>
#include <string>

namespace tw {

class AccountLoginError : public std::exception {
 public:
  enum class Kind { userDenied, exchangeFailed, portUnavailable, stateMismatch, malformedCallback, timeout };

  Kind kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }             // exchangeFailed
  const std::string& text() const noexcept { return text_; }  // userDenied, exchangeFailed
  const char* what() const noexcept override { return form_.c_str(); }

 protected:
  AccountLoginError(Kind kind, int status, std::string text);
  bool sameAs(const AccountLoginError& other) const noexcept {
    return kind_ == other.kind_ && status_ == other.status_ && text_ == other.text_;
  }

 private:
  Kind kind_;
  int status_;
  std::string text_;
  std::string form_;
};

// The factories of one vendor's error type.
template <class Self>
class AccountLoginErrorOf : public AccountLoginError {
 public:
  static Self userDenied(std::string description) { return Self(Kind::userDenied, 0, std::move(description)); }
  static Self exchangeFailed(int status, std::string text) {
    return Self(Kind::exchangeFailed, status, std::move(text));
  }
  static Self portUnavailable() { return Self(Kind::portUnavailable, 0, {}); }
  static Self stateMismatch() { return Self(Kind::stateMismatch, 0, {}); }
  static Self malformedCallback() { return Self(Kind::malformedCallback, 0, {}); }
  static Self timeout() { return Self(Kind::timeout, 0, {}); }

  friend bool operator==(const Self& a, const Self& b) noexcept { return a.sameAs(b); }

 protected:
  using AccountLoginError::AccountLoginError;
};

}  // namespace tw
