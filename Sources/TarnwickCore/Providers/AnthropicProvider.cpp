/*
 * Translates a conversation into Messages API requests and the replies back into turns. complete()
 * builds the body with requestBody(), which passes each message through wireMessage(), sends it,
 * and hands body and status to parseTurn(). Nothing from a reply is kept in the provider, so the
 * caller must pass the whole history each time. Call arguments are JSON text in LLMToolCall but a
 * JSON value on the wire, so both directions convert them.
 */
#include "TarnwickCore/Providers/AnthropicProvider.hpp"

#include <utility>

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"

namespace tw {
namespace {

using nlohmann::json;

json wireMessage(const LLMMessage& message) {
  if (message.role == LLMRole::assistant) {
    json content = json::array();
    // A blank text is left out here rather than sent as an empty block; if no calls follow either,
    // the placeholder below fills the turn.
    if (message.text && !message.text->empty()) content.push_back({{"type", "text"}, {"text", *message.text}});
    for (const LLMToolCall& call : message.toolCalls) {
      content.push_back({{"type", "tool_use"},
                         {"id", call.id},
                         {"name", call.name},
                         {"input", wire::argumentsObject(call.arguments)}});
    }
    if (content.empty()) content.push_back({{"type", "text"}, {"text", emptyAssistantText}});
    return {{"role", "assistant"}, {"content", std::move(content)}};
  }
  // Results take precedence: a user message that carries both results and text sends the results
  // alone. They share one message because the service expects the answers to parallel calls
  // together, each matched to its call by tool_use_id.
  if (!message.toolResults.empty()) {
    json content = json::array();
    for (const LLMToolResult& result : message.toolResults) {
      content.push_back({{"type", "tool_result"}, {"tool_use_id", result.id}, {"content", result.content}});
    }
    return {{"role", "user"}, {"content", std::move(content)}};
  }
  return {{"role", "user"}, {"content", message.text.value_or("")}};
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> session,
                                     const std::string& origin)
    : apiKey_(std::move(apiKey)),
      model_(std::move(model)),
      session_(std::move(session)),
      url_(origin + "/v1/messages") {}

json AnthropicProvider::requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages, const std::string& model,
                                    int64_t maxTokens) {
  json wireTools = json::array();
  for (const ToolSpec& tool : tools) {
    wireTools.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.jsonSchema}});
  }
  json wireMessages = json::array();
  for (const LLMMessage& message : messages) wireMessages.push_back(wireMessage(message));
  return {{"model", model},
          {"max_tokens", maxTokens},
          {"system", system},
          {"tools", std::move(wireTools)},
          {"tool_choice", {{"type", "auto"}}},
          {"messages", std::move(wireMessages)}};
}

LLMTurn AnthropicProvider::complete(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages, std::stop_token stop) {
  HTTPRequest request;
  request.url = url_;
  request.headers = {{"x-api-key", apiKey_}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  // betaHeader and maxTokens are public and read on each call, so a change takes effect with the
  // next request.
  if (betaHeader) request.headers.emplace_back("anthropic-beta", *betaHeader);
  request.idleTimeout = std::chrono::seconds(600);
  request.body = wire::compact(requestBody(system, tools, messages, model_, maxTokens));
  const HTTPResponse response = session_->send(request, std::move(stop));
  return parseTurn(response.body, response.head.status);
}

LLMTurn AnthropicProvider::parseTurn(std::string_view data, int httpStatus) {
  // The body is parsed before the status is looked at, because the error's type and message come
  // from that same JSON.
  const json reply = wire::replyObject(data);
  if (httpStatus != 200) {
    const std::string* type = wire::errorText(reply, "type");
    const std::string* message = wire::errorText(reply, "message");
    throw LLMProviderError::http(httpStatus, (type ? *type : "unknown") + ": " + (message ? *message : "no message"));
  }
  const json* content = wire::objectArrayMember(reply, "content");
  if (!content) throw LLMProviderError::badResponse("response has no content array");

  LLMTurn turn;
  for (const json& block : *content) {
    const std::string* type = wire::textMember(block, "type");
    // Blocks without a text type, and below them blocks of an unhandled type, are skipped, so a
    // new kind of block does not fail the turn.
    if (!type) continue;
    if (*type == "text") {
      if (const std::string* text = wire::textMember(block, "text")) turn.text += *text;
    } else if (*type == "tool_use") {
      const std::string* id = wire::textMember(block, "id");
      const std::string* name = wire::textMember(block, "name");
      const json* input = wire::objectMember(block, "input");
      // One incomplete call rejects the whole reply, including text and calls already gathered, so
      // the caller never gets a turn with a call silently missing.
      if (!id || !name || !input) throw LLMProviderError::badResponse("malformed tool_use block");
      turn.toolCalls.push_back(LLMToolCall{*id, *name, wire::compact(*input)});
    }
  }
  if (const std::string* stopReason = wire::textMember(reply, "stop_reason")) turn.stopReason = *stopReason;
  // This runs after the stop reason is stored and the blocks are read, as it needs both. Text
  // alone with "max_tokens" throws; the same text with one tool call is returned, with
  // "max_tokens" left in stopReason.
  if (turn.stopReason == "max_tokens" && turn.toolCalls.empty()) {
    throw LLMProviderError::badResponse("response truncated at max_tokens \u2014 output may be incomplete");
  }
  return turn;
}

}  // namespace tw
