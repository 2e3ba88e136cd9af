// The daemon's only log: standard error, which systemd hands to the journal.
//
// Each line is "helperd: " + text + "\n", written with one write call so
// that lines from different threads never interleave. Failures to log are
// ignored.
#pragma once

#include <string_view>

namespace tw::helperd {

void log(std::string_view text) noexcept;

}  // namespace tw::helperd
