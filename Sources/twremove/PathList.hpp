// Reading the paths to remove from standard input: each path followed by
// a NUL byte (a last path without one counts too), so a list has no
// length limit of the command line and no name can split or join paths.
//
// The whole list is read before anything is removed: the app writes it
// all and then reads the answers, and a tool that answered while the app
// still wrote could leave both waiting on full pipes. The read is bounded
// in size (`maxBytes`) and in time: the tool gives up when no byte came
// for `idleTimeout`.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::twremove {

// Splits `bytes` at NUL bytes; a trailing piece without NUL is a path, an
// empty input has none.
std::vector<std::string> splitPathList(std::string_view bytes);

// Reads `fd` to its end; nothing (and `why` set) on a read error, a pause
// longer than `idleTimeout` or more than `maxBytes`.
std::optional<std::string> readAllInput(int fd, size_t maxBytes, std::chrono::milliseconds idleTimeout,
                                        std::string& why);

}  // namespace tw::twremove
