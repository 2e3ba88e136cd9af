// A small conversation in the three message shapes the clients are built
// for, and a catcher of provider errors, shared by the provider tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TarnwickCore/Providers/Conversation.hpp"
#include "TarnwickCore/Providers/LLMProviderError.hpp"
#include "TarnwickCore/Providers/ToolSpec.hpp"

namespace tw::testing {

inline std::vector<ToolSpec> fixtureTools() {
  return {
      ToolSpec("dirs", "Biggest directories.", {{"type", "object"}, {"properties", {{"under", {{"type", "string"}}}}}}),
      ToolSpec("stat", "One path.", {{"type", "object"}, {"properties", nlohmann::json::object()}})};
}

inline LLMMessage userText(std::optional<std::string> text) {
  return LLMMessage{LLMRole::user, std::move(text), {}, {}};
}

inline LLMMessage assistantTurn(std::optional<std::string> text, std::vector<LLMToolCall> calls) {
  return LLMMessage{LLMRole::assistant, std::move(text), std::move(calls), {}};
}

inline LLMMessage toolResults(std::vector<LLMToolResult> results) {
  return LLMMessage{LLMRole::user, std::nullopt, {}, std::move(results)};
}

// user text, assistant prose with two calls, their results, assistant with
// neither text nor calls, user message without text.
inline std::vector<LLMMessage> fixtureConversation() {
  return {userText("Scan root: /"),
          assistantTurn("Looking.", {{"c1", "dirs", R"({"under":"/Users"})"}, {"c2", "stat", "[1,2]"}}),
          toolResults({{"c1", "dirs", "/Users | 10"}, {"c2", "stat", "error: x"}}), assistantTurn(std::nullopt, {}),
          userText(std::nullopt)};
}

// The LLMProviderError that `body` throws; a test failure (and a marker
// error) when it throws none.
inline LLMProviderError thrownProviderError(const std::function<void()>& body) {
  try {
    body();
  } catch (const LLMProviderError& error) {
    return error;
  }
  ADD_FAILURE() << "no LLMProviderError";
  return LLMProviderError::badResponse("<none thrown>");
}

}  // namespace tw::testing
