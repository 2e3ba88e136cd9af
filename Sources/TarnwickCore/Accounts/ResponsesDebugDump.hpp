// The raw-reply log of the account-sign-in Responses clients, for chasing
// what the backend really sent.
//
// It is on when the preference "tw.debug.responses" is true, when the
// variable TARNWICK_DEBUG_RESPONSES is set (to anything, even empty), or
// when the user's own marker exists at /tmp/tarnwick-debug (a file or a
// folder owned by this user; a link, or an entry someone else planted,
// switches nothing on). Each reply is appended to /tmp/tarnwick-responses.log
// as "\n===== response model=<m> status=<s> bytes=<n> =====\n" and the body
// exactly as received. Requests, headers and tokens are never written.
//
// The log sits in a folder every user can write to, and its entries name
// the user's files, so it is only ever opened without following a link,
// created 0600, and used only when it is a regular file of this user with
// no second name; anything else is left alone and nothing is written. Every
// failure is silent: the dump never changes the outcome of a call. Entries
// of concurrent calls may interleave.
#pragma once

#include <string>
#include <string_view>

namespace tw {

struct ResponsesDebugDump {
  std::string markerPath = "/tmp/tarnwick-debug";
  std::string logPath = "/tmp/tarnwick-responses.log";

  // Writes the entry when the dump is switched on.
  void record(std::string_view body, int status, std::string_view model) const;

  bool switchedOn() const;
  // True when `path` is a file or folder of this user, not a link.
  static bool ownMarkerExists(const std::string& path);
  // Appends one entry to the log at `path`; false when the file was refused
  // or could not be written.
  static bool append(const std::string& path, std::string_view body, int status, std::string_view model);
};

}  // namespace tw
