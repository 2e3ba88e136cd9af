/*
 * Turns twremove's argument list and the PKEXEC_UID text into checked values, or refuses them with
 * a reason. Arguments are read left to right with one index, and whatever it has not passed at the
 * end is an error. The user id is parsed strictly, then looked up in the password database, which
 * supplies the ids and home handed back.
 */
#include "twremove/Invocation.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tw::twremove {

std::optional<ToolArguments> parseToolArguments(const std::vector<std::string>& args, std::string& why) {
  if (args.empty() || (args[0] != "--once" && args[0] != "--session")) {
    why = "the first argument must be --once or --session";
    return std::nullopt;
  }
  if (args.size() < 3 || args[1] != "--scan-root") {
    why = "missing --scan-root";
    return std::nullopt;
  }
  ToolArguments parsed;
  parsed.scanRoot = args[2];
  size_t next = 3;
  // An option counts only with a value after it: for --once --scan-root /srv --root-identity, 3 +
  // 1 < 4 is false, next stays 3 and the length check below refuses the command line.
  if (next + 1 < args.size() && args[next] == "--root-identity") {
    parsed.rootIdentity = parseScanRootIdentity(args[next + 1]);
    if (!parsed.rootIdentity) {
      why = "the root identity must be <device>:<inode>";
      return std::nullopt;
    }
    next += 2;
  }
  if (next + 1 < args.size() && args[next] == "--log-dir") {
    parsed.logDirectory = args[next + 1];
    next += 2;
  }
  if (next != args.size()) {
    why = "unexpected arguments after the scan root";
    return std::nullopt;
  }
  if (parsed.scanRoot.empty() || parsed.scanRoot.front() != '/') {
    why = "the scan root must be an absolute path";
    return std::nullopt;
  }
  if (parsed.logDirectory && (parsed.logDirectory->empty() || parsed.logDirectory->front() != '/')) {
    why = "the log folder must be an absolute path";
    return std::nullopt;
  }
  return parsed;
}

std::optional<uid_t> parseUserID(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  // At most ten digits keep value below 10^10, so 64 bits cannot overflow before the range test,
  // which passes 4294967294 and refuses 4294967295.
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // (uid_t)-1 means "no user" to the system calls that take one.
  if (value >= UINT32_MAX) return std::nullopt;
  return static_cast<uid_t>(value);
}

std::optional<Invoker> invokerFrom(const char* pkexecUID, uid_t realUID, std::string& why) {
  uid_t uid = realUID;
  if (pkexecUID != nullptr) {
    const std::optional<uid_t> parsed = parseUserID(pkexecUID);
    if (!parsed) {
      why = "PKEXEC_UID is not a user id";
      return std::nullopt;
    }
    uid = *parsed;
  }
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A missing entry comes back as 0 with found null, so both results are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    why = "no such user: " + std::to_string(uid);
    return std::nullopt;
  }
  Invoker invoker;
  invoker.uid = found->pw_uid;
  invoker.gid = found->pw_gid;
  // pw_dir points into buffer; the assignment copies the text before buffer is freed.
  if (found->pw_dir != nullptr) invoker.home = found->pw_dir;
  return invoker;
}

}  // namespace tw::twremove
