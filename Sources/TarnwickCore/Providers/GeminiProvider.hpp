// The client of the Gemini generateContent API.
//
// Each complete() is one POST to
//   <origin>/v1beta/models/<model>:generateContent
// where the model identifier is percent-encoded as one path segment (every
// byte but letters, digits, "-", ".", "_" and "~"), so an identifier from
// settings or the command line can never add path segments, a query or a
// fragment. Headers, in order: "x-goog-api-key" (the key), "content-type"
// ("application/json"); a 600-second idle time-out; no retry. The body
// (requestBody) carries "system_instruction" {"parts":[{"text":system}]},
// "contents" (one per LLMMessage, never merged) and "tools" [{
// "function_declarations": [{name, description, parameters}] }] (always,
// the list maybe empty):
//   assistant  role "model"; a text part when the text is not empty, then a
//              functionCall part {name, args} per call (args {} when the
//              arguments are no JSON object); a turn with neither gets the
//              text part emptyAssistantText, which the service requires
//   user with results  role "user"; a functionResponse part {name,
//              response {"result": content}} per result (ids do not travel)
//   user       role "user"; one text part (the text, "" when absent)
//
// parseTurn() reads the reply: a body that is no JSON object is badResponse
// with its first 200 bytes (whatever the status); a status other than 200 is
// http(status, error.message or "no message"); then candidates[0].content
// .parts gives, part by part, text (a text member wins) and calls (a
// functionCall with a text name; args an object or {}), each call's id
// being "call_" and the part's index; the first candidate's "finishReason"
// is the stop reason. Messages:
//   "response has no candidates[0].content.parts",
//   "functionCall missing name", "functionCall args not serializable".
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Providers/HTTPClient.hpp"
#include "TarnwickCore/Providers/LLMProvider.hpp"

namespace tw {

class GeminiProvider final : public LLMProvider {
 public:
  // `origin` is the Gemini API's origin (Endpoints::gemini).
  GeminiProvider(std::string apiKey, std::string model, std::shared_ptr<const HTTPClient> session,
                 const std::string& origin);

  LLMTurn complete(const std::string& system, const std::vector<ToolSpec>& tools,
                   const std::vector<LLMMessage>& messages, std::stop_token stop) override;

  static nlohmann::json requestBody(const std::string& system, const std::vector<ToolSpec>& tools,
                                    const std::vector<LLMMessage>& messages);
  static LLMTurn parseTurn(std::string_view data, int httpStatus);

  const std::string& model() const noexcept { return model_; }
  const std::string& generateURL() const noexcept { return url_; }

 private:
  std::string apiKey_;
  std::string model_;
  std::shared_ptr<const HTTPClient> session_;
  std::string url_;
};

// `text` percent-encoded as one URL path segment: every byte except ASCII
// letters, digits, "-", ".", "_" and "~" becomes "%" and two upper-case
// hexadecimal digits.
std::string percentEncodedPathSegment(std::string_view text);

}  // namespace tw
