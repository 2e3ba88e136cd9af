/*
 * Talks to a Chat Completions endpoint and turns its reply into an LLMTurn. complete() checks the
 * URL, sends the body from requestBody() and then takes one of two paths: a 200 event stream is
 * fed line by line to an accumulator, while any other reply is read whole and goes to parseTurn().
 * The conversation is passed in on each call and none of it is kept in the provider.
 */
#include "TarnwickCore/Providers/OpenAIProvider.hpp"

#include <utility>

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"
#include "TarnwickCore/Providers/SSETurnAccumulator.hpp"
#include "TarnwickCore/Providers/SignsOfLife.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"

namespace tw {
namespace {

using nlohmann::json;

constexpr std::string_view endpointPath = "/chat/completions";

// Appends one wire message, except that a message with tool results becomes one "tool" message per
// result: three results give three entries, each tied to its call by id. Any text beside the
// results is not sent.
void appendWireMessages(const LLMMessage& message, json& out) {
  if (message.role == LLMRole::assistant) {
    json wire = {{"role", "assistant"}};
    if (message.toolCalls.empty() && message.text.value_or("").empty()) {
      wire["content"] = emptyAssistantText;
    } else {
      // Reached when there are calls or some text. Absent text beside calls is sent as null, while
      // text that is present but empty stays an empty string.
      wire["content"] = message.text ? json(*message.text) : json(nullptr);
    }
    if (!message.toolCalls.empty()) {
      json calls = json::array();
      for (const LLMToolCall& call : message.toolCalls) {
        // The arguments travel as a JSON string, not as a nested object, so they are passed on
        // without being parsed.
        calls.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", decodeUtf8Lossy(call.arguments)}}}});
      }
      wire["tool_calls"] = std::move(calls);
    }
    out.push_back(std::move(wire));
  } else if (!message.toolResults.empty()) {
    for (const LLMToolResult& result : message.toolResults) {
      out.push_back({{"role", "tool"}, {"tool_call_id", result.id}, {"content", result.content}});
    }
  } else {
    out.push_back({{"role", "user"}, {"content", message.text.value_or("")}});
  }
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

OpenAIProvider::OpenAIProvider(std::string apiKey, std::string model, std::string_view baseURL,
                               std::shared_ptr<const HTTPClient> session)
    : apiKey_(std::move(apiKey)),
      model_(std::move(model)),
      baseURL_(normalizedBaseURL(baseURL)),
      session_(std::move(session)) {}

// Accepts a base URL with or without the endpoint path, since complete() appends it. Slashes go
// first so that the suffix can match, and again afterwards for those before it:
// "/v1//chat/completions/" loses its last slash, then the path, then the slash left behind, giving
// "/v1".
std::string OpenAIProvider::normalizedBaseURL(std::string_view baseURL) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!baseURL.empty() && blank(baseURL.front())) baseURL.remove_prefix(1);
  while (!baseURL.empty() && blank(baseURL.back())) baseURL.remove_suffix(1);
  while (endsWith(baseURL, "/")) baseURL.remove_suffix(1);
  if (endsWith(baseURL, endpointPath)) baseURL.remove_suffix(endpointPath.size());
  while (endsWith(baseURL, "/")) baseURL.remove_suffix(1);
  return std::string(baseURL);
}

json OpenAIProvider::requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                 const std::vector<LLMMessage>& messages, const std::string& model, int64_t maxTokens) {
  json wireMessages = json::array();
  wireMessages.push_back({{"role", "system"}, {"content", system}});
  for (const LLMMessage& message : messages) appendWireMessages(message, wireMessages);
  json wireTools = json::array();
  for (const ToolSpec& tool : tools) {
    wireTools.push_back(
        {{"type", "function"},
         {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.jsonSchema}}}});
  }
  json body = json::object();
  body["model"] = model;
  body["max_tokens"] = maxTokens;
  // Asks for a stream, though complete() also copes with a server that answers with one plain JSON
  // object.
  body["stream"] = true;
  body["messages"] = std::move(wireMessages);
  body["tools"] = std::move(wireTools);
  body["tool_choice"] = "auto";
  return body;
}

LLMTurn OpenAIProvider::complete(const std::string& system, const std::vector<ToolSpec>& tools,
                                 const std::vector<LLMMessage>& messages, std::stop_token stop) {
  const std::string url = baseURL_ + std::string(endpointPath);
  // Checked before the request is built, so a bad setting is reported as such and not as a
  // transport failure.
  if (!isHTTPURL(url)) throw LLMProviderError::badResponse("invalid base URL: " + baseURL_);

  HTTPRequest request;
  request.url = url;
  request.headers = {
      {"Authorization", "Bearer " + apiKey_}, {"content-type", "application/json"}, {"accept", "text/event-stream"}};
  request.idleTimeout = std::chrono::seconds(120);
  request.body = wire::compact(requestBody(system, tools, messages, model_, maxTokens));

  const std::unique_ptr<HTTPTransfer> transfer =
      openWithSignsOfLife(*session_, request, signsOfLifeTimeout, std::move(stop));
  const int status = transfer->head().status;
  const std::string contentType = transfer->head().header("Content-Type").value_or("");

  // A substring test, because the header often carries parameters, as in "text/event-stream;
  // charset=utf-8".
  if (status == 200 && contentType.find("text/event-stream") != std::string::npos) {
    SSETurnAccumulator accumulator;
    while (const std::optional<std::string> line = transfer->readLine()) {
      // Stops as soon as the accumulator reports the end, without waiting for the server to close
      // the connection; leaving the function then drops the transfer.
      if (accumulator.consume(decodeUtf8Lossy(*line))) break;
    }
    return accumulator.finish();
  }

  const std::string body = transfer->readToEnd();
  try {
    return parseTurn(body, status);
  } catch (const LLMProviderError& error) {
    // Only HTTP errors gain the URL, which helps to spot a wrong base URL; other kinds pass
    // through unchanged.
    if (error.kind() != LLMProviderError::Kind::http) throw;
    throw LLMProviderError::http(error.status(), error.message() + " (POST " + url + ")");
  }
}

LLMTurn OpenAIProvider::parseTurn(std::string_view data, int httpStatus) {
  const json reply = wire::replyObject(data);
  wire::requireSuccess(reply, httpStatus);
  // The pointers from here on refer into reply, so it must outlive them; what the turn keeps is
  // copied out. An empty "choices" leaves choice null and ends in the error below.
  const json* choices = wire::objectArrayMember(reply, "choices");
  const json* choice = choices && !choices->empty() ? &choices->front() : nullptr;
  const json* message = choice ? wire::objectMember(*choice, "message") : nullptr;
  if (!message) throw LLMProviderError::badResponse("response has no choices[0].message");

  LLMTurn turn;
  if (const std::string* content = wire::textMember(*message, "content")) turn.text = *content;
  if (const json* toolCalls = wire::objectArrayMember(*message, "tool_calls")) {
    for (const json& call : *toolCalls) {
      const std::string* id = wire::textMember(call, "id");
      const json* function = wire::objectMember(call, "function");
      const std::string* name = function ? wire::textMember(*function, "name") : nullptr;
      const std::string* arguments = function ? wire::textMember(*function, "arguments") : nullptr;
      // One incomplete call rejects the whole turn, so the caller never runs just part of what the
      // model asked for.
      if (!id || !name || !arguments) throw LLMProviderError::badResponse("malformed tool_call");
      turn.toolCalls.push_back(LLMToolCall{*id, *name, *arguments});
    }
  }
  // choice cannot be null here, because message was found through it.
  if (const std::string* finishReason = wire::textMember(*choice, "finish_reason")) turn.stopReason = *finishReason;
  return turn;
}

}  // namespace tw
