// Writes a whole buffer to a descriptor, going on after short writes and
// interruptions. The diagnostics use it for lines that must not be torn.
#pragma once

#include <string_view>

namespace tw {

// False when a write fails; what was written stays written.
bool vizWriteAll(int fd, std::string_view bytes) noexcept;

}  // namespace tw
