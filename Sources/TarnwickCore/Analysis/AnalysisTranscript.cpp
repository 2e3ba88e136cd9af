/*
 * Appends one JSON object per line to a descriptor that the constructor opens. A run feeds its
 * events to append(), which picks the kind from the variant's type, and ends with finish(); both
 * go through writeLine(), as does the constructor's opening line. A descriptor of -1 turns
 * writeLine() into a no-op, which is how a log without a file works. The override path is shared
 * by the whole process and has its own lock.
 */
#include "TarnwickCore/Analysis/AnalysisTranscript.hpp"

#include "Platform/WallClock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/DataFolder.hpp"
#include "Platform/PrivateFolders.hpp"
#include "Platform/WriteAll.hpp"

namespace tw {
namespace {

std::mutex overrideLock;
std::optional<std::string> overrideValue;

// The transcript's format writes "/" as "\/" (JSON either way); one form
// keeps lines of the app and the command-line tool comparable byte for byte.
std::string escapingSlashes(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  // JSON has slashes only inside strings, so rewriting the finished text leaves it valid: a/b
  // grows from 3 bytes to 4. In UTF-8 the byte of "/" is never part of a longer character.
  for (const char c : json) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void AnalysisTranscriptLog::setOverridePath(std::optional<std::string> path) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overrideValue = std::move(path);
}

// Returns a copy made under the lock, so a later setOverridePath() cannot change it under the
// caller.
std::optional<std::string> AnalysisTranscriptLog::overridePath() {
  std::lock_guard<std::mutex> guard(overrideLock);
  return overrideValue;
}

std::optional<std::string> AnalysisTranscriptLog::defaultPath() {
  if (std::optional<std::string> path = overridePath()) return path;
  const std::optional<std::string> folder = platform::currentUserDataFolder();
  if (!folder) return std::nullopt;
  return *folder + "/analysis-transcript.jsonl";
}

AnalysisTranscriptLog::AnalysisTranscriptLog(std::string_view scanRoot, std::string_view providerLabel) {
  if (const std::optional<std::string> path = defaultPath()) {
    (void)platform::makePrivateDataFolder(std::filesystem::path(*path).parent_path().string());
    // A fresh file rather than a truncated one: a run still writing the old
    // file cannot punch its lines into ours.
    ::unlink(path->c_str());
    // O_EXCL makes the open fail if the name was taken again after the unlink. Any failure leaves
    // fd_ at -1.
    fd_ = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  std::string text = "analyzeAgentic scanRoot=" + std::string(scanRoot);
  if (!providerLabel.empty()) text += " provider=" + std::string(providerLabel);
  writeLine("run", nullptr, text);
}

AnalysisTranscriptLog::~AnalysisTranscriptLog() {
  if (fd_ >= 0) ::close(fd_);
}

void AnalysisTranscriptLog::append(const AnalysisEvent& event) {
  if (const auto* user = std::get_if<UserTextEvent>(&event)) {
    writeLine("user", nullptr, user->text);
  } else if (const auto* assistant = std::get_if<AssistantTextEvent>(&event)) {
    writeLine("assistant", nullptr, assistant->text);
  } else if (const auto* call = std::get_if<ToolCallEvent>(&event)) {
    writeLine("tool_call", &call->name, call->args);
  } else if (const auto* result = std::get_if<ToolResultEvent>(&event)) {
    writeLine("tool_result", &result->name, result->content);
  } else if (const auto* proposal = std::get_if<ProposalEvent>(&event)) {
    writeLine("proposal", nullptr,
              "groups=" + std::to_string(proposal->groups) + " rejected=" + std::to_string(proposal->rejected));
  }
}

void AnalysisTranscriptLog::finish(std::string_view text) {
  writeLine("end", nullptr, text);
  // Resetting fd_ silences later append() calls and keeps the destructor from closing a number
  // that may by then belong to another file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void AnalysisTranscriptLog::writeLine(std::string_view kind, const std::string* name, std::string_view text) {
  if (fd_ < 0) return;
  // The ordered type keeps the keys as inserted; plain nlohmann::json would sort them.
  nlohmann::ordered_json line;
  line["at"] = platform::wallClockSeconds();
  line["kind"] = kind;
  if (name) line["name"] = *name;
  line["text"] = text;
  // With the replace handler, invalid UTF-8 becomes a replacement character; by default dump()
  // would throw. Indent -1 keeps the object on one line, and line feeds in the text are escaped.
  const std::string bytes =
      escapingSlashes(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) + "\n";
  platform::writeAll(fd_, bytes);
}

}  // namespace tw
