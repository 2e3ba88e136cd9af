// The command line of one run, taken apart as the commands read it.
//
// ArgumentList holds the arguments without the program path. The command
// word and every recognised flag are removed as they are taken, so that
// what remains, in order, is the positional arguments:
//   takeValue(flag)  the first element equal to `flag` and the one after
//                    it are removed and that value returned; absent when
//                    the flag is not there. A flag that is last, or whose
//                    next element begins with "--", ends the run with
//                    "<flag> needs an argument" (status 64). A value
//                    beginning with a single "-" (a negative number) is a
//                    value.
//   takeBool(flag)   the first element equal to `flag` is removed; true
//                    when there was one.
// Only the first occurrence of a flag is taken: a repeat stays behind as a
// positional argument.
//
// parseDecimal() reads a signed 64-bit decimal: an optional "+" or "-" and
// digits only; empty text, any other character or an overflow gives
// nothing (callers then use their defaults, silently).
//
// standardizedPath() makes a typed path absolute against `currentDirectory`
// and removes "." and ".." components, empty components and a trailing
// "/" by their text; symbolic links are not resolved. ".." at the top
// stays at "/".
//
// followedPath() is the path a user typed for a snapshot to read, followed
// through its symbolic links: the resolved path when a link is on the way
// and the path resolves, otherwise the typed path unchanged. A typed path is
// the user's to name; the snapshot store itself never follows a link, and
// nothing is ever written through one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::cli {

class ArgumentList final {
 public:
  explicit ArgumentList(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  bool empty() const noexcept { return arguments_.empty(); }
  // Removes and returns the first element; absent when there is none.
  std::optional<std::string> takeFirst();
  std::optional<std::string> takeValue(std::string_view flag);
  bool takeBool(std::string_view flag);
  // takeValue() read as parseDecimal() reads it: absent also when the
  // value does not parse.
  std::optional<int64_t> takeNumber(std::string_view flag);
  // takeValue() as a standardizedPath().
  std::optional<std::string> takePath(std::string_view flag);
  // The positional argument at `index` of what remains.
  std::optional<std::string> positional(size_t index) const;

 private:
  std::vector<std::string> arguments_;
};

std::optional<int64_t> parseDecimal(std::string_view text) noexcept;

std::string standardizedPath(std::string_view typed, std::string_view currentDirectory);
// The process's current directory; "/" when it cannot be named.
std::string currentDirectory();
// standardizedPath() against the current directory.
std::string standardizedPath(std::string_view typed);
std::string followedPath(const std::string& typed);

}  // namespace tw::cli
