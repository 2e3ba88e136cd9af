// Path-string helpers shared by the snapshot readers.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The last component of a path: trailing "/" are ignored, a path of only
// "/" gives "/", a path without "/" is its own last component, and the
// empty path gives the empty text. "/a/b" -> "b", "/a/b/" -> "b".
std::string lastPathComponent(std::string_view path);

}  // namespace tw
