// The tool's two output channels.
//
// Results (reports, plans, summary lines, confirmations) go to standard
// output, one line per printLine(), each ended by a line feed; the stream
// is buffered and flushed when the process ends. Everything else (usage,
// refusals, errors, progress, live analysis events) goes to standard
// error through writeStandardError(): one unbuffered write of the message's
// bytes, safe from any thread, messages carrying their own line feeds.
//
// refuse() writes its message and ends the command with `status`.
// Nothing here ever prints a credential: callers never pass one.
#pragma once

#include <string>
#include <string_view>

namespace tw::cli {

void printLine(std::string_view line);
void writeStandardError(std::string_view message) noexcept;
[[noreturn]] void refuse(std::string_view message, int status);

// Seconds with one decimal, as "%.1f" writes them.
std::string oneDecimal(double seconds);

}  // namespace tw::cli
