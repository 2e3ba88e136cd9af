/*
 * Translates a conversation into Gemini generateContent requests and the replies back into turns.
 * complete() sends the body that requestBody() assembles from wireContent(), then parseTurn()
 * reads the first candidate. Calls and results are sent by name and without ids, so parseTurn()
 * makes up an id for each call to let the caller pair its results. The model is part of the URL,
 * which is built once in the constructor.
 */
#include "TarnwickCore/Providers/GeminiProvider.hpp"

#include <utility>

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"

namespace tw {
namespace {

using nlohmann::json;

json wireContent(const LLMMessage& message) {
  if (message.role == LLMRole::assistant) {
    json parts = json::array();
    if (message.text && !message.text->empty()) parts.push_back({{"text", *message.text}});
    for (const LLMToolCall& call : message.toolCalls) {
      parts.push_back({{"functionCall", {{"name", call.name}, {"args", wire::argumentsObject(call.arguments)}}}});
    }
    if (parts.empty()) parts.push_back({{"text", emptyAssistantText}});
    return {{"role", "model"}, {"parts", std::move(parts)}};
  }
  if (!message.toolResults.empty()) {
    json parts = json::array();
    for (const LLMToolResult& result : message.toolResults) {
      // The result text is wrapped in an object under "result", because the service takes
      // "response" as an object, not a bare string.
      parts.push_back({{"functionResponse", {{"name", result.name}, {"response", {{"result", result.content}}}}}});
    }
    return {{"role", "user"}, {"parts", std::move(parts)}};
  }
  // json::array is spelled out so that the braces inside yield a list holding one object instead
  // of leaving the shape to the library's deduction.
  return {{"role", "user"}, {"parts", json::array({{{"text", message.text.value_or("")}}})}};
}

}  // namespace

// Keeps the model name within one path segment by escaping each byte outside the unreserved set.
// "a/b" becomes "a%2Fb": the slash is 0x2F, whose high half gives '2' and low half 'F'. Text
// beyond ASCII is escaped byte by byte.
std::string percentEncodedPathSegment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift below would index
    // outside hex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0xF];
    }
  }
  return encoded;
}

// The URL is built from the member model_, since the parameter has already been moved from; model_
// must therefore be initialised before url_.
GeminiProvider::GeminiProvider(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> session,
                               const std::string& origin)
    : apiKey_(std::move(apiKey)),
      model_(std::move(model)),
      session_(std::move(session)),
      url_(origin + "/v1beta/models/" + percentEncodedPathSegment(model_) + ":generateContent") {}

json GeminiProvider::requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                 const std::vector<LLMMessage>& messages) {
  json declarations = json::array();
  for (const ToolSpec& tool : tools) {
    declarations.push_back({{"name", tool.name}, {"description", tool.description}, {"parameters", tool.jsonSchema}});
  }
  json contents = json::array();
  for (const LLMMessage& message : messages) contents.push_back(wireContent(message));
  json body = json::object();
  body["system_instruction"] = {{"parts", json::array({{{"text", system}}})}};
  body["contents"] = std::move(contents);
  body["tools"] = json::array({{{"function_declarations", std::move(declarations)}}});
  return body;
}

LLMTurn GeminiProvider::complete(const std::string& system, const std::vector<ToolSpec>& tools,
                                 const std::vector<LLMMessage>& messages, std::stop_token stop) {
  HTTPRequest request;
  request.url = url_;
  request.headers = {{"x-goog-api-key", apiKey_}, {"content-type", "application/json"}};
  request.idleTimeout = std::chrono::seconds(600);
  request.body = wire::compact(requestBody(system, tools, messages));
  const HTTPResponse response = session_->send(request, std::move(stop));
  return parseTurn(response.body, response.head.status);
}

LLMTurn GeminiProvider::parseTurn(std::string_view data, int httpStatus) {
  const json reply = wire::replyObject(data);
  wire::requireSuccess(reply, httpStatus);
  const json* candidates = wire::objectArrayMember(reply, "candidates");
  // Each step passes null on, so a missing link anywhere in the chain ends in the single error
  // below. The emptiness test matters because front() on an empty array is undefined.
  const json* first = candidates && !candidates->empty() ? &candidates->front() : nullptr;
  const json* content = first ? wire::objectMember(*first, "content") : nullptr;
  const json* parts = content ? wire::objectArrayMember(*content, "parts") : nullptr;
  if (!parts) throw LLMProviderError::badResponse("response has no candidates[0].content.parts");

  LLMTurn turn;
  size_t index = 0;
  for (const json& part : *parts) {
    // A part with text is taken as text even if it also has a functionCall; a part with neither is
    // skipped but still counted.
    if (const std::string* text = wire::textMember(part, "text")) {
      turn.text += *text;
    } else if (const json* functionCall = wire::objectMember(part, "functionCall")) {
      const std::string* name = wire::textMember(*functionCall, "name");
      if (!name) throw LLMProviderError::badResponse("functionCall missing name");
      const json* args = wire::objectMember(*functionCall, "args");
      std::string arguments;
      try {
        // dump() throws on strings that are not valid UTF-8, and the catch turns that into the
        // provider's own error. A call without an args object gets "{}".
        arguments = args ? args->dump() : "{}";
      } catch (const json::exception&) {
        throw LLMProviderError::badResponse("functionCall args not serializable");
      }
      // The number is the part's position, not a count of calls: text followed by two calls gives
      // "call_1" and "call_2". It restarts with each reply, so ids are unique within a turn but
      // can recur across a conversation.
      turn.toolCalls.push_back(LLMToolCall{"call_" + std::to_string(index), *name, std::move(arguments)});
    }
    ++index;
  }
  // first cannot be null here, because parts was reached through it.
  if (const std::string* finishReason = wire::textMember(*first, "finishReason")) turn.stopReason = *finishReason;
  return turn;
}

}  // namespace tw
