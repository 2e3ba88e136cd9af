/*
 * Puts files on disk for tests and reads them back byte for byte. Planting a tree goes through the
 * same write, so a failure there throws as well and leaves the files written before it in place.
 */
#include "Support/FileText.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::testing {

void writeText(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  // Tested after the close because buffered bytes may only reach the file then; a failed open is
  // caught here too.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool entryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void plant(const std::string& root, std::initializer_list<std::pair<std::string, std::string>> files) {
  for (const auto& [relative, content] : files) {
    const std::filesystem::path path = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(path.parent_path());
    writeText(path.string(), content);
  }
}

}  // namespace tw::testing
