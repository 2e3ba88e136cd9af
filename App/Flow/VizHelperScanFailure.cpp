/*
 * Words the end of a failed daemon scan twice: briefly for the user and in full for the log.
 * reason() chooses by failure kind and hands a refusal's text to refusalReason, which recognises
 * the daemon's messages and, for a map that could not be saved, has errorNamedIn look for the
 * cause. logWords() branches on the same kinds but keeps the text itself, quoted. No state is kept
 * between calls.
 */
#include "App/Flow/VizHelperScanFailure.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "App/Flow/VizSaveFailure.hpp"
#include "TarnwickCore/Text/QuotedLiteral.hpp"

namespace tw {
namespace {

using ScanFailureKind = HelperClient::ScanFailure::Kind;

// The errno a save failure's text names, where it names one: "errno=N",
// or the words the system or SQLite use for it.
std::optional<int> errorNamedIn(std::string_view text) {
  // An explicit number is tried first, being exact; the wordings below are only searched when it
  // is missing or unreadable.
  if (const size_t at = text.find("errno="); at != std::string_view::npos) {
    int error = 0;
    const char* first = text.data() + at + 6;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), error);
    // from_chars stops at the first character that is no digit, so "errno=13)" gives 13. "errno=x"
    // or a number too large for int fails the test and falls through to the words.
    if (ec == std::errc() && end != first) return error;
  }
  struct Words {
    std::string_view words;
    int error;
  };
  static const Words known[] = {
      {"database or disk is full", ENOSPC},
      {"attempt to write a readonly database", EACCES},
      {"busy for more than", EWOULDBLOCK},
  };
  for (const Words& each : known) {
    if (text.find(each.words) != std::string_view::npos) return each.error;
  }
  // strerror supplies this system's own wording, so none is spelled out here; the first error in
  // the list whose words occur in the text wins.
  for (const int error : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EEXIST, EISDIR}) {
    if (text.find(std::strerror(error)) != std::string_view::npos) return error;
  }
  return std::nullopt;
}

std::string refusalReason(std::string_view text) {
  // Messages that are complete in themselves are compared whole; those that go on with details,
  // such as a uid or a cause, are matched by their beginning.
  if (text == "bad root") return "it can't open that folder";
  if (text.starts_with("no home for peer uid")) return "it finds no home folder for your account";
  if (text.starts_with("snapshot dir is not the peer's")) return "your data folder belongs to another account";
  // An older daemon's refusal of a data folder outside the home.
  if (text == "snapshot dir escapes peer home") return "your data folder lies outside your home folder";
  if (text.starts_with("snapshot write failed") || text.starts_with("snapshot rename failed")) {
    std::string reason = "it couldn't save its map in your data folder";
    if (const std::optional<int> error = errorNamedIn(text)) reason += " (" + VizSaveFailure::reason(*error) + ")";
    return reason;
  }
  if (text.starts_with("scan failed")) return "its walk failed";
  if (text == "encode failed") return "it couldn't send its result";
  return "it answered with an error";
}

}  // namespace

std::string VizHelperScanFailure::reason(const std::optional<HelperClient::ScanFailure>& failure) {
  if (!failure) return "it stopped answering";
  switch (failure->kind) {
    case ScanFailureKind::refused:
      return refusalReason(failure->text);
    case ScanFailureKind::cancelled:
      return "it stopped the scan";
    case ScanFailureKind::unexpectedSnapshot:
      return "it named a map file this app doesn't read";
    case ScanFailureKind::lost:
      break;
  }
  // A lost scan ends here with the same words as one that left no failure at all.
  return "it stopped answering";
}

std::string VizHelperScanFailure::logWords(const std::optional<HelperClient::ScanFailure>& failure) {
  if (!failure) return "client=" + quotedLiteral("no word of why");
  switch (failure->kind) {
    // The prefix tells whose words follow: daemon= marks text the daemon sent with a refusal,
    // client= what this side noted.
    case ScanFailureKind::refused:
      return "daemon=" + quotedLiteral(failure->text);
    case ScanFailureKind::cancelled:
      return "client=" + quotedLiteral("the daemon reported the scan cancelled");
    case ScanFailureKind::unexpectedSnapshot:
      return "client=" + quotedLiteral("the done line named an unexpected file: " + failure->text);
    case ScanFailureKind::lost:
      break;
  }
  return "client=" + quotedLiteral(failure->text);
}

}  // namespace tw
