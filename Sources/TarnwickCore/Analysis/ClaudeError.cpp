/*
 * Builds the textual form once, in the constructor, so that what() can hand out a pointer without
 * allocating. The factories fill the values a case lacks with 0 or an empty text, which lets
 * equality compare all values whatever the case.
 */
#include "TarnwickCore/Analysis/ClaudeError.hpp"

#include <utility>

#include "TarnwickCore/Text/QuotedLiteral.hpp"

namespace tw {

ClaudeError::ClaudeError(Case kind, int64_t status, std::string text)
    : kind_(kind), status_(status), text_(std::move(text)) {
  switch (kind_) {
    case Case::http:
      form_ = "http(" + std::to_string(status_) + ", " + quotedLiteral(text_) + ")";
      break;
    case Case::badResponse:
      form_ = "badResponse(" + quotedLiteral(text_) + ")";
      break;
    case Case::noToolUse:
      form_ = "noToolUse";
      break;
  }
}

ClaudeError ClaudeError::http(int64_t status, std::string text) { return {Case::http, status, std::move(text)}; }

ClaudeError ClaudeError::badResponse(std::string text) { return {Case::badResponse, 0, std::move(text)}; }

ClaudeError ClaudeError::noToolUse() { return {Case::noToolUse, 0, {}}; }

}  // namespace tw
