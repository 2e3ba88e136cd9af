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
// lineSafeText: the same form for a text that is read on a line of its
// own (a line of a log, a line of a list on screen), where also the C1
// controls (U+0080 to U+009F) and the Unicode line and paragraph
// separators (U+2028, U+2029) break the line or what shows it: their bytes
// too become "\" and three octal digits. pathFromLineSafe reads it back.
// folderAndName: `path` parted at its last "/": the folder it lies in ("/"
// for a name at the root, "." for a path without a "/") and its last
// component. joinedPath is the reverse: `name` in `folder`, one "/" between
// them, also when `folder` is "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tw::platform {

std::string normalizedPath(std::string_view path);
std::optional<std::string> canonicalPath(const std::string& path);
std::string lineSafePath(std::string_view path);
std::string lineSafeText(std::string_view text);
std::optional<std::string> pathFromLineSafe(std::string_view text);
std::pair<std::string, std::string> folderAndName(std::string_view path);
std::string joinedPath(std::string_view folder, std::string_view name);

}  // namespace tw::platform
