// VizHelperScanFailure: what the app says of a scan through the root
// daemon that ended without a map. The flight log keeps the daemon's own
// words (or what the client saw instead); the note the user reads gets a
// short reason in plain words, which the flow model puts into the note of
// the scan that runs without the daemon, or of the administrator's scan
// that left the window as it was.
//
// Reasons, by the daemon's error text (HelperClient::ScanFailure):
//   "bad root"                      it can't open that folder
//   "no home for peer uid N"        it finds no home folder for your account
//   "snapshot dir is not the peer's: ..."
//                                   your data folder belongs to another account
//   "snapshot dir escapes peer home" (an older daemon's)
//                                   your data folder lies outside your home folder
//   "snapshot write failed: ...",   it couldn't save its map in your data folder,
//   "snapshot rename failed ..."    with the cause in parentheses where the text
//                                   names one the save failure has words for
//                                   (VizSaveFailure::reason: an errno=N, or the
//                                   system's or SQLite's words for a full disk,
//                                   a refused permission, a read-only disk, a
//                                   busy lock, a file or folder in the way)
//   "scan failed: ..."              its walk failed
//   "encode failed"                 it couldn't send its result
//   any other                       it answered with an error
// and by what the client saw: a scan the daemon reported cancelled "it
// stopped the scan", a done line naming an unexpected file "it named a map
// file this app doesn't read", no answer "it stopped answering"; a
// snapshot the app could not read back "its map couldn't be read back".
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

#include "TarnwickCore/HelperLink/HelperClient.hpp"

namespace tw {

struct VizHelperScanFailure {
  static constexpr const char* unreadable = "its map couldn't be read back";

  // The short reason of a scan that ended in nothing (`failure` as the
  // client tells it; nothing: it told nothing).
  static std::string reason(const std::optional<HelperClient::ScanFailure>& failure);
  // The flight log's words: daemon="<its error text>", or
  // client="<what it saw>" (escaped as quoted literals: the text comes
  // from another program and may hold any character).
  static std::string logWords(const std::optional<HelperClient::ScanFailure>& failure);
};

}  // namespace tw
