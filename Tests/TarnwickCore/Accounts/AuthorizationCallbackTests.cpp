/*
 * Checks how a redirect target turns into an authorization callback, first through the shared
 * reader and then through each service's parseCallback. The reader sorts a target into authorized,
 * denied or malformed, and only the fields that belong to that kind are compared. The services
 * report the same outcomes as a variant of code and state or their own login error. The last test
 * pins the errors' text and equality, on which the variant comparisons rest.
 */
#include <gtest/gtest.h>

#include <string>

#include "TarnwickCore/Accounts/AuthorizationCallback.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "TarnwickCore/Accounts/XAILoginService.hpp"

namespace tw {
namespace {

using Kind = AuthorizationCallback::Kind;

// An error item outweighs a code and state in the same query, and its description falls back to
// the error's own value. The last of repeated items counts even when it has no value, so
// "state=first&state" ends up without a state and is malformed.
TEST(AuthorizationCallback, ReadsCodeStateAndDenialsFromTheQuery) {
  struct Case {
    std::string target;
    Kind kind;
    std::string first;   // code, or the denial's description
    std::string second;  // state
  };
  // Percent escapes are decoded but a plus sign stays a plus: "a%2Fb%20c" reads as "a/b c", while
  // "s+t" is unchanged. Malformed rows leave the expected texts empty because the loop never
  // compares them.
  const Case cases[] = {
      {"/auth/callback?code=abc&state=xyz", Kind::authorized, "abc", "xyz"},
      {"/somewhere/else?state=xyz&code=abc", Kind::authorized, "abc", "xyz"},
      {"/cb?code=a%2Fb%20c&state=s+t", Kind::authorized, "a/b c", "s+t"},
      {"/cb?code=c&state=first&state=last", Kind::authorized, "c", "last"},
      {"/cb?code=c&state=s#fragment", Kind::authorized, "c", "s"},
      {"/cb?&code=c&&state=s&", Kind::authorized, "c", "s"},
      {"/cb?error=access_denied&error_description=User%20cancelled", Kind::userDenied, "User cancelled"},
      {"/cb?error=access_denied", Kind::userDenied, "access_denied"},
      {"/cb?error=", Kind::userDenied, ""},
      {"/cb?code=c&state=s&error=server_error", Kind::userDenied, "server_error"},
      {"/cb?code=&state=s", Kind::malformed},
      {"/cb?code=c&state=", Kind::malformed},
      {"/cb?code=c", Kind::malformed},
      {"/cb?code=c&state=first&state", Kind::malformed},
      {"/cb", Kind::malformed},
      {"/cb?code=c%zz&state=s", Kind::malformed},
      {"/cb?code=c%FF&state=s", Kind::malformed},
      {"/cb?code=c d&state=s", Kind::malformed},
      {"/cb?code=c\x01&state=s", Kind::malformed},
      {"/cb?code=c&state=s#a#b", Kind::malformed},
  };
  for (const Case& c : cases) {
    const AuthorizationCallback callback = AuthorizationCallback::read(c.target);
    EXPECT_EQ(callback.kind, c.kind) << c.target;
    if (c.kind == Kind::authorized) {
      EXPECT_EQ(callback.code, c.first) << c.target;
      EXPECT_EQ(callback.state, c.second) << c.target;
    }
    if (c.kind == Kind::userDenied) {
      EXPECT_EQ(callback.description, c.first) << c.target;
    }
  }
  // The path ends at the first "?" or "#", whichever the target has.
  EXPECT_EQ(callbackPath("/auth/callback?code=1"), "/auth/callback");
  EXPECT_EQ(callbackPath("/callback#x"), "/callback");
  EXPECT_EQ(callbackPath("/favicon.ico"), "/favicon.ico");
}

TEST(AuthorizationCallback, EachServiceAnswersWithItsOwnError) {
  using OpenAIResult = std::variant<CodeAndState, OpenAILoginError>;
  using XAIResult = std::variant<CodeAndState, XAILoginError>;
  EXPECT_EQ(OpenAILoginService::parseCallback("/auth/callback?code=c1&state=s1"),
            OpenAIResult(CodeAndState{"c1", "s1"}));
  // The path "/x" is no callback path, yet the denial is still read: parseCallback looks at the
  // query alone.
  EXPECT_EQ(OpenAILoginService::parseCallback("/x?error=e&error_description=User%20cancelled"),
            OpenAIResult(OpenAILoginError::userDenied("User cancelled")));
  EXPECT_EQ(XAILoginService::parseCallback("/callback?code=c1"), XAIResult(XAILoginError::malformedCallback()));
  EXPECT_EQ(XAILoginService::parseCallback("/callback?error=access_denied"),
            XAIResult(XAILoginError::userDenied("access_denied")));
}

TEST(AccountLoginError, TextualFormsAndEquality) {
  // Quotes inside the message are escaped, so the quoted argument keeps clear ends.
  EXPECT_STREQ(OpenAILoginError::userDenied("User \"x\"").what(), "userDenied(\"User \\\"x\\\"\")");
  EXPECT_STREQ(XAILoginError::exchangeFailed(0, "failed to persist tokens to the keyring").what(),
               "exchangeFailed(0, \"failed to persist tokens to the keyring\")");
  EXPECT_STREQ(OpenAILoginError::portUnavailable().what(), "portUnavailable");
  EXPECT_STREQ(XAILoginError::stateMismatch().what(), "stateMismatch");
  EXPECT_STREQ(XAILoginError::malformedCallback().what(), "malformedCallback");
  EXPECT_STREQ(OpenAILoginError::timeout().what(), "timeout");
  EXPECT_EQ(OpenAILoginError::exchangeFailed(400, "x"), OpenAILoginError::exchangeFailed(400, "x"));
  EXPECT_NE(OpenAILoginError::exchangeFailed(400, "x"), OpenAILoginError::exchangeFailed(401, "x"));
  // An empty message does not make two kinds equal.
  EXPECT_NE(OpenAILoginError::userDenied(""), OpenAILoginError::malformedCallback());
}

}  // namespace
}  // namespace tw
