// VizAnalyzeError: why an analysis or duplicate run of the flow model gave
// no results file. It has no message of its own: what() is the case name,
// and callers word each case for the user; only `failed` carries a text,
// the one its feed row shows.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tw {

class VizAnalyzeError final : public std::exception {
 public:
  enum class Case { failed, noProvider, noConsent, noSnapshot, busy, cancelled };

  static VizAnalyzeError failed(std::string text) { return VizAnalyzeError(Case::failed, std::move(text)); }
  static VizAnalyzeError noProvider() { return VizAnalyzeError(Case::noProvider, {}); }
  static VizAnalyzeError noConsent() { return VizAnalyzeError(Case::noConsent, {}); }
  static VizAnalyzeError noSnapshot() { return VizAnalyzeError(Case::noSnapshot, {}); }
  static VizAnalyzeError busy() { return VizAnalyzeError(Case::busy, {}); }
  static VizAnalyzeError cancelled() { return VizAnalyzeError(Case::cancelled, {}); }

  Case kind() const noexcept { return kind_; }
  // The text of `failed`; empty for every other case.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override;

  friend bool operator==(const VizAnalyzeError& a, const VizAnalyzeError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  VizAnalyzeError(Case kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Case kind_;
  std::string text_;
};

// What a run hands its caller on the main thread: the results file it
// wrote, or why there is none. `writeError` is the file system's text when
// the run itself succeeded but its results file could not be written.
struct VizRunOutcome {
  std::optional<std::string> url;
  std::optional<VizAnalyzeError> error;
  std::optional<std::string> writeError;

  bool ok() const { return url.has_value(); }
};

using VizRunDone = std::function<void(VizRunOutcome)>;

}  // namespace tw
