// Whole-file reads and writes for tests that check what lies on disk.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

namespace tw::testing {

// Creates or truncates `path` (its folder must exist) to hold `content`.
void writeText(const std::string& path, const std::string& content);
// The whole content of `path`; empty when it cannot be read.
std::string readText(const std::string& path);
// True when something, even a dangling link, lies at `path`.
bool entryExists(const std::string& path);
// Writes each (path below `root`, content), making the folders on the way.
void plant(const std::string& root, std::initializer_list<std::pair<std::string, std::string>> files);

}  // namespace tw::testing
