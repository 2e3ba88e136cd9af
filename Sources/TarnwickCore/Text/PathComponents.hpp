// Path-string helpers shared by the snapshot readers and the cleanup model.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The last component of a path: trailing "/" are ignored, a path of only
// "/" gives "/", a path without "/" is its own last component, and the
// empty path gives the empty text. "/a/b" -> "b", "/a/b/" -> "b".
std::string lastPathComponent(std::string_view path);

// `path` without trailing "/", so that joining never doubles a slash; "/"
// itself stays "/". "/a/b//" -> "/a/b".
std::string_view withoutTrailingSlashes(std::string_view path);

}  // namespace tw
