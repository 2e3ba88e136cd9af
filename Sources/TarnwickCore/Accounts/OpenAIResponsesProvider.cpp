/*
 * Sends a conversation to the ChatGPT backend's Responses endpoint and turns the reply into one
 * LLMTurn. complete builds the body and hands exchange a closure that fetches a token and posts;
 * exchange may call it a second time after a 401. parseTurn works on the finished body:
 * StreamReader folds the events into one object holding output or an error, and turn reads the
 * text and tool calls from that output. A body that yields neither is read as a single JSON
 * object.
 */
#include "TarnwickCore/Accounts/OpenAIResponsesProvider.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Scan/BulkDirectoryReader.hpp"
#include "TarnwickCore/Providers/ProviderWire.hpp"
#include "TarnwickCore/Text/RandomUUID.hpp"

namespace tw {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds requestTimeout{600};

// Returns a view into the caller's text; parseSSE copies it into the reader at once.
std::string_view trimmedBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Serves both directions: assistant history in a request, and a message rebuilt from stream
// deltas, which turn can then read like an item from the server.
json outputTextMessage(const std::string& text) {
  return {{"type", "message"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
}

// The state of one event-stream read.
struct StreamReader {
  // Name from the latest "event:" line of the current block; data without a name is not acted on.
  std::optional<std::string> event;
  // One entry for each "data:" line of the current block.
  std::vector<std::string> data;
  // The "response" object of the last response.completed event.
  std::optional<json> completed;
  // Finished output items in order of arrival. Starts as an explicit array, since a default json
  // value is null.
  json items = json::array();
  // Set once a finished message item has arrived; result then leaves out deltas, which would
  // otherwise repeat its text.
  bool messageSeen = false;
  // Text pieces of the whole stream, joined without a separator.
  std::string deltas;
  std::optional<json> error;

  // Ends one event block. It runs at each blank line and again at the end of the input, so a last
  // block without a blank line after it still counts.
  void flush() {
    if (!data.empty()) {
      std::string joined;
      for (size_t i = 0; i < data.size(); ++i) joined += (i ? "\n" : "") + data[i];
      // "[DONE]" is an end marker rather than JSON, so it is skipped before parsing.
      if (joined != "[DONE]" && event) act(*event, wire::parseObject(joined));
    }
    // Cleared even when nothing was acted on; otherwise the name of a block without data would
    // carry over to the next block.
    event.reset();
    data.clear();
  }

  void act(const std::string& name, const std::optional<json>& payload) {
    // Data that gave no object is dropped and the stream goes on.
    if (!payload) return;
    if (name == "response.completed") {
      if (const json* response = wire::objectMember(*payload, "response")) completed = *response;
    } else if (name == "response.output_item.done") {
      if (const json* item = wire::objectMember(*payload, "item")) {
        items.push_back(*item);
        const std::string* type = wire::textMember(*item, "type");
        if (type && *type == "message") messageSeen = true;
      }
    } else if (name == "response.output_text.delta") {
      if (const std::string* delta = wire::textMember(*payload, "delta")) deltas += *delta;
    } else if (name == "response.failed" || name == "error") {
      // The details may sit in an "error" member or be the payload itself; storing either here
      // lets parseTurn look in one place.
      const json* inner = wire::objectMember(*payload, "error");
      error = inner ? *inner : *payload;
    }
  }

  std::optional<json> result() const {
    // A completed response with output wins over everything else, even an error event seen in the
    // same stream.
    if (completed && !completed->empty()) {
      const json* output = wire::objectArrayMember(*completed, "output");
      if (output && !output->empty()) return completed;
    }
    if (error) return json{{"error", *error}};
    // With nothing collected, completed is passed on as it is, absent or without output, and
    // parseTurn goes on to read the whole body.
    if (items.empty() && deltas.empty()) return completed;
    json output = items;
    // A function_call item and the deltas "Hel" and "lo", with no finished message, give that item
    // followed by a message "Hello".
    if (!deltas.empty() && !messageSeen) output.push_back(outputTextMessage(deltas));
    return json{{"output", std::move(output)}};
  }
};

}  // namespace

std::string upperCaseUUID() {
  std::string uuid = randomUUIDString();
  // Goes through unsigned char because toupper is undefined for negative values; digits and
  // hyphens stay as they are.
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
  return uuid;
}

// sessionId_ is drawn once here, so all requests of one provider carry the same session_id.
OpenAIResponsesProvider::OpenAIResponsesProvider(std::string model, std::shared_ptr<OpenAITokenProviding> tokenProvider,
                                                 AIReasoningEffort reasoningEffort,
                                                 std::shared_ptr<const HTTPClient> session, std::string responsesURL,
                                                 ResponsesDebugDump dump)
    : model_(std::move(model)),
      tokenProvider_(std::move(tokenProvider)),
      reasoningEffort_(reasoningEffort),
      session_(std::move(session)),
      responsesURL_(std::move(responsesURL)),
      dump_(std::move(dump)),
      sessionId_(upperCaseUUID()) {}

LLMTurn OpenAIResponsesProvider::complete(const std::string& system, const std::vector<ToolSpec>& tools,
                                          const std::vector<LLMMessage>& messages, std::stop_token stop) {
  const std::string body = wire::compact(requestBody(system, tools, messages, model_, rawValue(reasoningEffort_)));
  // The body is built outside and the token fetched inside, so a second attempt sends the same
  // bytes with new credentials. Capturing by reference works because exchange makes its calls
  // before complete returns.
  const auto post = [&](bool forceRefresh) {
    const OpenAIAccountToken token = tokenProvider_->accessToken(forceRefresh, stop);
    return send(*session_, responsesURL_,
                {{"Authorization", "Bearer " + token.token},
                 {"chatgpt-account-id", token.accountId},
                 {"OpenAI-Beta", "responses=experimental"},
                 {"originator", "codex_cli_rs"},
                 {"session_id", sessionId_},
                 {"Content-Type", "application/json"},
                 {"Accept", "text/event-stream"},
                 {"User-Agent", "Quillmoor (codex_cli_rs)"}},
                body, stop);
  };
  return exchange(post, dump_, model_, sessionExpired);
}

LLMTurn OpenAIResponsesProvider::exchange(const Post& post, const ResponsesDebugDump& dump, const std::string& model,
                                          std::string_view sessionExpiredText) {
  auto [reply, status] = post(false);
  // Recorded before the status is judged, so refused replies are dumped as well.
  dump.record(reply, status, model);
  // Only a 401 leads to a second attempt, and only to one. If that also ends in 401, the caller's
  // text replaces the server's message; a 500 on either attempt goes to parseTurn.
  if (status == 401) {
    std::tie(reply, status) = post(true);
    dump.record(reply, status, model);
    if (status == 401) throw LLMProviderError::http(401, std::string(sessionExpiredText));
  }
  return parseTurn(reply, status);
}

// Hands back any HTTP status as plain data; judging it is left to exchange and parseTurn.
std::pair<std::string, int> OpenAIResponsesProvider::send(const HTTPClient& session, const std::string& url,
                                                          HTTPHeaders headers, const std::string& body,
                                                          std::stop_token stop) {
  HTTPRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.body = body;
  request.idleTimeout = requestTimeout;
  HTTPResponse response = session.send(request, stop);
  return {std::move(response.body), response.head.status};
}

json OpenAIResponsesProvider::requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                          const std::vector<LLMMessage>& messages, const std::string& model,
                                          std::string_view reasoningEffort) {
  json input = json::array();
  for (const LLMMessage& message : messages) {
    // One message can give several items or none: an assistant message without text and calls adds
    // nothing.
    for (json& item : inputItems(message)) input.push_back(std::move(item));
  }
  // An explicit array, so that a request without tools sends [] rather than null.
  json toolList = json::array();
  for (const ToolSpec& spec : tools) {
    toolList.push_back({{"type", "function"},
                        {"name", spec.name},
                        {"description", spec.description},
                        {"parameters", spec.jsonSchema},
                        {"strict", false}});
  }
  // "store" is false and no earlier response is referred to, so input has to carry the whole
  // conversation each time.
  return {{"model", model},
          {"instructions", system},
          {"input", std::move(input)},
          {"tools", std::move(toolList)},
          {"tool_choice", "auto"},
          {"parallel_tool_calls", true},
          {"store", false},
          {"stream", true},
          {"reasoning", {{"effort", std::string(reasoningEffort)}}},
          {"include", json::array()}};
}

// The call ids must go out unchanged: call_id is what ties a function_call_output to its
// function_call.
std::vector<json> OpenAIResponsesProvider::inputItems(const LLMMessage& message) {
  std::vector<json> items;
  if (message.role == LLMRole::assistant) {
    if (message.text && !message.text->empty()) items.push_back(outputTextMessage(*message.text));
    for (const LLMToolCall& call : message.toolCalls) {
      // Arguments go out as text; the writer replaces bytes that are not UTF-8.
      items.push_back(
          {{"type", "function_call"}, {"call_id", call.id}, {"name", call.name}, {"arguments", call.arguments}});
    }
    return items;
  }
  // Tool results take up the whole message; text beside them is not sent.
  if (!message.toolResults.empty()) {
    for (const LLMToolResult& result : message.toolResults) {
      items.push_back({{"type", "function_call_output"}, {"call_id", result.id}, {"output", result.content}});
    }
    return items;
  }
  // Missing text becomes an empty string, so a user message still gives exactly one item.
  items.push_back({{"type", "message"},
                   {"role", "user"},
                   {"content", json::array({{{"type", "input_text"}, {"text", message.text.value_or("")}}})}});
  return items;
}

LLMTurn OpenAIResponsesProvider::parseTurn(std::string_view data, int httpStatus) {
  if (httpStatus != 200) {
    // An error body may not be JSON at all; without a message to quote, the start of the body is
    // used.
    const std::optional<json> reply = wire::parseObject(data);
    const std::string* message = reply ? wire::errorText(*reply, "message") : nullptr;
    throw LLMProviderError::http(httpStatus, message ? *message : wire::bodyPrefix(data));
  }
  if (const std::optional<json> streamed = parseSSE(data)) {
    if (const json* error = wire::objectMember(*streamed, "error")) {
      const std::string* message = wire::textMember(*error, "message");
      throw LLMProviderError::badResponse(message ? *message : "response.failed");
    }
    if (const json* output = wire::objectArrayMember(*streamed, "output")) return turn(*output, "stop");
  }
  // A plain JSON reply has no "event:" lines, so parseSSE finds nothing in it and the body is read
  // again as one object.
  const json whole = parseJSONBody(data);
  if (const json* output = wire::objectArrayMember(whole, "output")) return turn(*output, "stop");
  throw LLMProviderError::badResponse("response has no output[]");
}

std::optional<json> OpenAIResponsesProvider::parseSSE(std::string_view data) {
  StreamReader reader;
  // Must outlive the loop: remaining and line are views into this string.
  const std::string decoded = decodeUtf8Lossy(data);
  std::string_view remaining = decoded;
  while (true) {
    const size_t end = remaining.find('\n');
    // On the last line end is npos and substr takes the rest; the line is handled before the
    // break, so a missing final newline loses nothing.
    std::string_view line = remaining.substr(0, end);
    // Drops the "\r" of a CRLF ending; left in place, it would keep a blank line from ending its
    // block.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      reader.flush();
    } else if (line.starts_with("event:")) {
      // "event: error" gives the name "error". Lines with other prefixes, such as "id:" or a ":"
      // comment, match no branch and are ignored.
      reader.event = std::string(trimmedBlanks(line.substr(6)));
    } else if (line.starts_with("data:")) {
      reader.data.emplace_back(trimmedBlanks(line.substr(5)));
    }
    if (end == std::string_view::npos) break;
    remaining.remove_prefix(end + 1);
  }
  reader.flush();
  return reader.result();
}

json OpenAIResponsesProvider::parseJSONBody(std::string_view data) { return wire::replyObject(data); }

LLMTurn OpenAIResponsesProvider::turn(const json& output, const std::string& stopFallback) {
  LLMTurn result;
  for (const json& item : output) {
    const std::string* type = wire::textMember(item, "type");
    // Items without a type, or of a type not handled below, are passed over rather than failing
    // the turn.
    if (!type) continue;
    if (*type == "message") {
      const json* content = wire::objectArrayMember(item, "content");
      if (!content) continue;
      for (const json& part : *content) {
        const std::string* partType = wire::textMember(part, "type");
        const std::string* text = wire::textMember(part, "text");
        // Parts and messages are joined in order with nothing between them.
        if (partType && *partType == "output_text" && text) result.text += *text;
      }
    } else if (*type == "function_call") {
      const std::string* id = wire::textMember(item, "call_id");
      const std::string* name = wire::textMember(item, "name");
      const std::string* arguments = wire::textMember(item, "arguments");
      // A call is kept only with all three texts. The arguments stay unparsed, so broken JSON in
      // them does not fail here.
      if (id && name && arguments) result.toolCalls.push_back({*id, *name, *arguments});
    }
  }
  // Looks at the calls that were kept: text beside a call still gives "tool_calls", while a turn
  // whose only call was dropped gives the fallback.
  result.stopReason = result.toolCalls.empty() ? stopFallback : "tool_calls";
  return result;
}

}  // namespace tw
