// The feed of an analysis or duplicate run: its rows, and the paths the
// run looked at, which the map lights up.
#pragma once

#include <QUuid>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tw {

struct AnalyzeChatRow {
  enum class Kind { toolCall, toolResult, user, assistant, summary, failure };

  QUuid id = QUuid::createUuid();
  Kind kind = Kind::assistant;
  std::string toolName;  // the tool of a toolCall or toolResult row
  std::string text;

  friend bool operator==(const AnalyzeChatRow&, const AnalyzeChatRow&) = default;
};

struct VizAnalyzeFocus {
  std::string tool;
  std::optional<std::string> path;
  std::string verb;
  int64_t seq = 0;
  std::chrono::system_clock::time_point at;

  friend bool operator==(const VizAnalyzeFocus&, const VizAnalyzeFocus&) = default;
};

}  // namespace tw
