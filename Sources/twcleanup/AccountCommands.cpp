// "login openai" and "logout openai": the ChatGPT account sign-in that
// "analyze --provider openai --oauth" uses instead of an API key, kept in
// the user's keyring under the program's service.
#include <optional>
#include <string>

#include "TarnwickCore/Accounts/KeychainStore.hpp"
#include "TarnwickCore/Accounts/OpenAILoginService.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {
namespace {

constexpr double kSignInTimeoutSeconds = 300;

OpenAILoginService loginService(Invocation& run) {
  const std::optional<std::string> word = run.args.positional(0);
  if (word != "openai") {
    refuse("only 'openai' is supported for " + run.command + " (got: " + word.value_or("(none)") + ")\n",
           kExitUsage);
  }
  return OpenAILoginService(OpenAIOAuthStore(std::string(KeychainStore::defaultService)), run.session());
}

}  // namespace

int runLogin(Invocation& run) {
  const OpenAIOAuthTokens tokens = loginService(run).signIn(kSignInTimeoutSeconds);
  printLine("Signed in to ChatGPT (plan: " + tokens.planType.value_or("unknown") + ", account: " + tokens.accountId +
            ")");
  return kExitOK;
}

int runLogout(Invocation& run) {
  loginService(run).signOut();
  printLine("Signed out.");
  return kExitOK;
}

}  // namespace tw::cli
