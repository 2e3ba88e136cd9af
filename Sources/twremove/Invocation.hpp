// What twremove is told: its command line and the user it acts for.
//
// Command line, every part required in this order except the two options:
//   twremove --once|--session --scan-root ROOT [--root-identity ID]
//            [--log-dir DIR]
// The first argument only lets polkit pick its action; both mean the same
// here. ROOT and DIR are absolute paths; ID is the mapped root's device
// and inode in ScanRootIdentity's text form ("2049:131073"), which a run
// through pkexec must have to act at all (main.cpp). Anything else is a
// usage error.
//
// The user: pkexec names the user who asked in PKEXEC_UID. Its text must be
// a plain decimal user id (digits only, no sign, no leading zero, below
// 2^32 - 1) with an entry in the password database; anything else is
// refused, so a forged or garbled value never selects whose folder the log
// goes to. Without PKEXEC_UID the tool acts for its real user.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw::twremove {

struct ToolArguments {
  std::string scanRoot;
  std::optional<ScanRootIdentity> rootIdentity;
  std::optional<std::string> logDirectory;
};

// Nothing (and `why` set) on a usage error. `args` excludes the program name.
std::optional<ToolArguments> parseToolArguments(const std::vector<std::string>& args, std::string& why);

struct Invoker {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;  // may be empty
};

// A plain decimal user id as described above; nothing otherwise.
std::optional<uid_t> parseUserID(std::string_view text);

// `pkexecUID`: the value of PKEXEC_UID, null when unset. Nothing (and `why`
// set) when the value is refused or the database has no such user.
std::optional<Invoker> invokerFrom(const char* pkexecUID, uid_t realUID, std::string& why);

}  // namespace tw::twremove
