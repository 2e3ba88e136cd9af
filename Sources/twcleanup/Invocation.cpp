/*
 * Takes the global flags off the command line and makes the HTTP client on demand, so a command
 * that never asks for it constructs none.
 */
#include "twcleanup/Invocation.hpp"

namespace tw::cli {

GlobalFlags GlobalFlags::take(ArgumentList& args) {
  GlobalFlags flags;
  flags.responseFile = args.takeValue("--response");
  flags.exportFile = args.takeValue("--export");
  flags.providerFlag = args.takeValue("--provider");
  flags.modelFlag = args.takeValue("--model");
  flags.baseURLFlag = args.takeValue("--base-url");
  flags.oauthFlag = args.takeBool("--oauth");
  return flags;
}

std::shared_ptr<const HTTPClient> Invocation::session() {
  // Ownership is shared, so a caller may keep the client beyond the Invocation.
  if (!session_) session_ = std::make_shared<HTTPClient>();
  return session_;
}

}  // namespace tw::cli
