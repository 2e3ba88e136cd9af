// writeAll: writes a whole buffer to a descriptor, going on after short
// writes and interruptions, so a line is never torn by a partial write.
//
// Answers 0 when every byte was written, else the errno of the failing
// write (EIO for a write that made no progress); what was written before
// the failure stays written. Never throws.
#pragma once

#include <string_view>

namespace tw::platform {

int writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace tw::platform
