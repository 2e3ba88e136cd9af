// The identity a walk records of its root (ScanRootIdentity), read afresh
// with stat: what a map of the folder at `path` would have measured.
// Nothing when the folder cannot be looked at.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/BulkAttributes.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw::testing {

inline std::optional<ScanRootIdentity> rootIdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ScanRootIdentity{platform::deviceId32(static_cast<uint64_t>(info.st_dev)), static_cast<uint64_t>(info.st_ino)};
}

}  // namespace tw::testing
