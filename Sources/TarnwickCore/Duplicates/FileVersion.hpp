// Which version of a file's content a digest belongs to, told without
// reading the file: device, inode, size, and the modification and
// status-change times to the nanosecond.
//
// The modification time alone does not do: a file rewritten with the same
// size within one second, or by a tool that sets the old time back, keeps
// it. The status-change time moves with every write, truncation or time
// change and no call can set it back, so a file whose times both match to
// the nanosecond has not been written since.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "Platform/BulkAttributes.hpp"

namespace tw {

struct FileVersion {
  uint32_t dev = 0;  // the 32-bit device id, as the scan records it
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  int64_t ctimeNsec = 0;

  static FileVersion of(const struct stat& st) noexcept {
    return FileVersion{platform::deviceId32(static_cast<uint64_t>(st.st_dev)),
                       static_cast<uint64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec),
                       static_cast<int64_t>(st.st_mtim.tv_nsec),
                       static_cast<int64_t>(st.st_ctim.tv_sec),
                       static_cast<int64_t>(st.st_ctim.tv_nsec)};
  }

  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

}  // namespace tw
