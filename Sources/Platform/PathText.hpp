// Path strings in the form the file system answers to.
//
// normalizedPath: runs of "/" become one and a trailing "/" goes ("/" stays
// "/"), so that text comparisons and prefix tests on a path that does not
// resolve see what a resolved one would give. Nothing else changes: "."
// and ".." are kept, links are not followed.
// canonicalPath: realpath(3) as a string; absent when the path or one of
// its parents does not exist or cannot be searched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

std::string normalizedPath(std::string_view path);
std::optional<std::string> canonicalPath(const std::string& path);

}  // namespace tw::platform
