/*
 * Builds one of two prompts, wraps it in a Messages API body and turns the reply into a
 * ProposalResponse. The static functions only build text and JSON and need no client.
 * proposeGroups() and drillDown() differ in their prompt alone and share call(), which reads
 * model, maxTokens and betaHeader at the moment it runs. Each request stands alone, so the
 * drill-down prompt has to restate the earlier group and the scan root.
 */
#include "TarnwickCore/Analysis/ClaudeClient.hpp"

#include <chrono>
#include <utility>

#include "TarnwickCore/Analysis/ProposalParsing.hpp"
#include "TarnwickCore/Analysis/ProposeGroupsSchema.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"

namespace tw {

// The path is appended to the origin as it stands, so an origin ending in a slash would give a
// double slash.
ClaudeClient::ClaudeClient(std::string apiKey, std::shared_ptr<const HTTPClient> session, std::string origin)
    : apiKey_(std::move(apiKey)), session_(std::move(session)), url_(std::move(origin) + "/v1/messages") {}

ProposalResponse ClaudeClient::proposeGroups(std::string_view inventory, std::string_view scanRoot,
                                             std::stop_token stop) const {
  return call(proposePromptText(inventory, scanRoot), std::move(stop));
}

ProposalResponse ClaudeClient::drillDown(std::string_view groupLabel, std::string_view fileListing,
                                         std::string_view scanRoot, std::stop_token stop) const {
  return call(drillDownPromptText(groupLabel, fileListing, scanRoot), std::move(stop));
}

std::string ClaudeClient::proposePromptText(std::string_view inventory, std::string_view scanRoot) {
  std::string text = "You are analyzing a disk-usage snapshot to propose cleanup groups a human will review. Scan root: ";
  text += scanRoot;
  // The model learns the row format only from this text, so it has to change together with the
  // rows handed in as the inventory.
  text +=
      ". Each inventory line is:\n"
      "<directory> | ext=<extension> | n=<file count> | <total bytes> | age=<bucket> [| eg: <example file names>]\n"
      "\n"
      "Propose groups of files/directories that are likely safe to move to Trash together. Rules:\n"
      "- Only propose paths within the scan root shown above.\n"
      "- Prefer fewer, larger, well-justified groups over many tiny ones.\n"
      "- safety_tier: \"safe\" (caches/logs), \"regenerable\" (build products, re-downloadable), \"check-first\" "
      "(user data that merely looks stale).\n"
      "- Set needs_detail=true when you'd want the full file listing of a directory before being confident.\n"
      "- Never propose system directories, application bundles, or anything that looks like documents, photos, "
      "mail, or source code.\n"
      "\n"
      "Inventory (";
  // size() counts bytes, as the wording of the line says: an "é" in UTF-8 counts as 2.
  text += std::to_string(inventory.size());
  text += " bytes):\n";
  text += inventory;
  return text;
}

std::string ClaudeClient::drillDownPromptText(std::string_view groupLabel, std::string_view fileListing,
                                              std::string_view scanRoot) {
  std::string text = "Earlier you proposed the cleanup group \"";
  text += groupLabel;
  text += "\" for scan root ";
  text += scanRoot;
  text +=
      " and asked for detail. Here is the full file listing (one path | bytes | age per line). Re-propose one or "
      "more refined groups covering only what is genuinely safe to trash; drop anything doubtful.\n\n";
  text += fileListing;
  return text;
}

nlohmann::json ClaudeClient::requestBody(std::string_view userText, std::string_view model, int64_t maxTokens) {
  using nlohmann::json;
  // A brace list made up of pairs that start with a string becomes an object, so json::array and
  // the inner json{} spell out where a one-element array is meant. Both tool entries use the same
  // toolName constant, since a forced choice must name a declared tool.
  return json{{"model", std::string(model)},
              {"max_tokens", maxTokens},
              {"tools", json::array({json{{"name", ProposeGroupsSchema::toolName},
                                          {"description", ProposeGroupsSchema::toolDescription},
                                          {"input_schema", ProposeGroupsSchema::inputSchema()}}})},
              {"tool_choice", {{"type", "tool"}, {"name", ProposeGroupsSchema::toolName}}},
              {"messages", json::array({json{{"role", "user"}, {"content", std::string(userText)}}})}};
}

ProposalResponse ClaudeClient::call(const std::string& userText, std::stop_token stop) const {
  HTTPRequest request;
  request.url = url_;
  request.headers = {{"x-api-key", apiKey_}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  if (betaHeader) request.headers.emplace_back("anthropic-beta", *betaHeader);
  // The body does not ask for streaming, so the connection can stay silent until the model has
  // finished its whole answer.
  request.idleTimeout = std::chrono::seconds(600);
  request.body = wire::compact(requestBody(userText, model, maxTokens));
  const HTTPResponse response = session_->send(request, std::move(stop));
  // The status is not checked here: the parser gets it together with the body, because a failed
  // reply carries its error type and message there.
  return ProposalParsing::parseProposal(response.body, response.head.status);
}

}  // namespace tw
