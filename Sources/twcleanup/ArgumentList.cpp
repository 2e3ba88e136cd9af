/*
 * Reads a command line by taking it apart: each take removes what it returns from one shared
 * vector, so a caller takes its flags first and reads positionals from what is left. Number and
 * path flags go through takeValue, then through parseDecimal or standardizedPath. The two-argument
 * standardizedPath works on text alone, while followedPath asks the file system and compares the
 * answer with the textual form.
 */
#include "twcleanup/ArgumentList.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {

std::optional<std::string> ArgumentList::takeFirst() {
  if (arguments_.empty()) return std::nullopt;
  std::string first = std::move(arguments_.front());
  arguments_.erase(arguments_.begin());
  return first;
}

std::optional<std::string> ArgumentList::takeValue(std::string_view flag) {
  const auto at = std::find(arguments_.begin(), arguments_.end(), flag);
  if (at == arguments_.end()) return std::nullopt;
  const auto value = at + 1;
  // Refusing here keeps a forgotten value from swallowing the next flag: "--min-bytes --no-cache"
  // ends the run, while "--min-bytes -5" gives "-5".
  if (value == arguments_.end() || value->starts_with("--")) {
    refuse(std::string(flag) + " needs an argument\n", kExitUsage);
  }
  std::string taken = std::move(*value);
  arguments_.erase(at, value + 1);
  return taken;
}

bool ArgumentList::takeBool(std::string_view flag) {
  const auto at = std::find(arguments_.begin(), arguments_.end(), flag);
  if (at == arguments_.end()) return false;
  arguments_.erase(at);
  return true;
}

// A value that does not parse is still removed, and the caller sees the same absence as for a
// missing flag.
std::optional<int64_t> ArgumentList::takeNumber(std::string_view flag) {
  const std::optional<std::string> typed = takeValue(flag);
  return typed ? parseDecimal(*typed) : std::nullopt;
}

std::optional<std::string> ArgumentList::takePath(std::string_view flag) {
  const std::optional<std::string> typed = takeValue(flag);
  return typed ? std::optional<std::string>(standardizedPath(*typed)) : std::nullopt;
}

std::optional<std::string> ArgumentList::positional(size_t index) const {
  if (index >= arguments_.size()) return std::nullopt;
  return arguments_[index];
}

std::optional<int64_t> parseDecimal(std::string_view text) noexcept {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds INT64_MIN.
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. With value at
    // -922337203685477580 the digit 8 passes and reaches INT64_MIN; for 9 the limit is
    // -922337203685477579, so it is refused.
    if (value < (INT64_MIN + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus counts as an
  // overflow.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

std::string standardizedPath(std::string_view typed, std::string_view currentDirectory) {
  std::string joined;
  if (!typed.starts_with('/')) {
    joined = currentDirectory;
    joined += '/';
  }
  joined += typed;

  // The views point into joined, which must stay unchanged until the path is built. Against
  // "/home/u", the typed "../a/./b/" drops u, keeps home, a and b, and gives "/home/a/b".
  std::vector<std::string_view> components;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  if (components.empty()) return "/";
  std::string path;
  for (const std::string_view component : components) {
    path += '/';
    path += component;
  }
  return path;
}

namespace {

// getcwd and realpath, given a null buffer, return memory from malloc, which delete must not
// release.
struct Free {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

std::string currentDirectory() {
  const std::unique_ptr<char, Free> cwd(::getcwd(nullptr, 0));
  return cwd ? std::string(cwd.get()) : std::string("/");
}

std::string standardizedPath(std::string_view typed) { return standardizedPath(typed, currentDirectory()); }

std::string followedPath(const std::string& typed) {
  const std::unique_ptr<char, Free> resolved(::realpath(typed.c_str(), nullptr));
  if (resolved == nullptr) return typed;
  // Only a link on the way changes what the path names; "." and ".." do
  // not, and the typed form stays in the messages then.
  const std::string followed(resolved.get());
  return followed == standardizedPath(typed) ? typed : followed;
}

}  // namespace tw::cli
