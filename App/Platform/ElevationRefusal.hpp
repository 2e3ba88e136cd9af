// ElevationRefusal: why a tool started through pkexec never ran, read from
// how pkexec ended and what it wrote on standard error.
//
// pkexec ends with 126 when the user dismissed the password prompt, and
// with 127 when it did not run the tool for any other reason, which it
// names on standard error: "Not authorized" (the administrator, a site
// rule or a wrong password said no), "No authentication agent found."
// (nobody could be asked), or its own error text (polkit cannot be
// reached, polkit knows no such action, ...). Our tools end with sysexits
// statuses, and a tool that ran has answered on its standard output; so
// 126 and 127 from a run that answered nothing are pkexec's.
//
// The texts here are what the user reads: a sentence for each kind
// (sentence()), with pkexec's own words for the kinds it does not name
// otherwise. Never throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct ElevationRefusal {
  enum class Kind {
    dismissed,      // 126: the password prompt was closed
    notAuthorized,  // 127 "Not authorized"
    noAgent,        // 127 "No authentication agent found."
    unavailable,    // 127 with any other text, or none
  };
  Kind kind = Kind::unavailable;
  // pkexec's own line for `unavailable` (empty when it wrote none).
  std::string detail;

  friend bool operator==(const ElevationRefusal&, const ElevationRefusal&) = default;

  // The refusal meant by a tool's exit `status` and its standard error
  // `errors`; nothing when it `answered` (it ran) or the status is not one
  // of pkexec's refusals.
  static std::optional<ElevationRefusal> fromExit(int status, bool answered, std::string_view errors);

  // "Administrator access was refused", "The administrator password prompt
  // was dismissed", "No authentication agent is running to ask for the
  // administrator password", "Administrator access couldn't be asked for:
  // <pkexec's words>" (without them when it wrote none); no full stop.
  std::string sentence() const;
  // The same, starting lower-case, to follow a dash or stand as a reason.
  std::string clause() const;
  // The kind's name for the flight log: "dismissed", "notAuthorized",
  // "noAgent", "unavailable".
  std::string_view logName() const;
};

}  // namespace tw
