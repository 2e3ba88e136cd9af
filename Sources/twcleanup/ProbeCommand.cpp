// "probe": one small fixed request to the Anthropic Messages API with the
// user's key, its raw answer printed, to check a key and the connection.
#include <chrono>
#include <optional>
#include <string>

#include "TarnwickCore/Analysis/ClaudeClient.hpp"
#include "TarnwickCore/Providers/Endpoints.hpp"
#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/Credentials.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {
namespace {

// A made-up inventory of one line, 4 files of 2147483648 bytes (2 GiB) together, so the probe
// sends no names from the user's disk.
constexpr std::string_view kSampleText =
    "Disk inventory for scan root /Users/probe:\n"
    "/Users/probe/Downloads | ext=dmg | n=4 | 2147483648 | age=1-3yr | eg: a.dmg, b.dmg\n"
    "Propose cleanup groups.";

}  // namespace

int runProbe(Invocation& run) {
  std::optional<std::string> key = providerAPIKey(ProviderKind::anthropic);
  // Ends the run before a request is built or a client made.
  if (!key) refuse("no API key (env ANTHROPIC_API_KEY or the keyring)\n", kExitNoPermission);

  HTTPRequest request;
  request.url = Endpoints::fromEnvironment().anthropic + "/v1/messages";
  // The key is moved into the header; `key` must not be read after this.
  request.headers = {{"x-api-key", std::move(*key)},
                     {"anthropic-version", "2023-06-01"},
                     {"content-type", "application/json"}};
  request.body = wire::compact(ClaudeClient::requestBody(kSampleText, "claude-sonnet-5", 1024));
  request.idleTimeout = std::chrono::seconds(60);
  const HTTPResponse response = run.session()->send(request);

  // No status counts as failure here: a 401 that send() returns is printed, and the command still
  // ends with kExitOK. A script has to read this line, not the exit status.
  printLine("HTTP " + std::to_string(response.head.status));
  // Decoded lossily, so an answer that is not valid UTF-8 can still be shown.
  printLine(decodeUtf8Lossy(response.body));
  return kExitOK;
}

}  // namespace tw::cli
