// Path strings in the form the file system answers to.
//
// normalizedPath: runs of "/" become one and a trailing "/" goes ("/" stays
// "/"), so that text comparisons and prefix tests on a path that does not
// resolve see what a resolved one would give. Nothing else changes: "."
// and ".." are kept, links are not followed.
// canonicalPath: realpath(3) as a string; absent when the path or one of
// its parents does not exist or cannot be searched.
// lineSafePath: the path in a form that fits on one line of text, the way
// the mount table writes one: every control byte and every "\" becomes
// "\" and three octal digits, the rest stays as it is. pathFromLineSafe
// reads that form back; absent for text that is not in it (a control
// byte, a "\" without three octal digits, a value past 0377).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

std::string normalizedPath(std::string_view path);
std::optional<std::string> canonicalPath(const std::string& path);
std::string lineSafePath(std::string_view path);
std::optional<std::string> pathFromLineSafe(std::string_view text);

}  // namespace tw::platform
