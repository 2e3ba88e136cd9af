/*
 * Converts an analysis to and from JSON and keeps it in a file beside its snapshot. load() and
 * save() both take the path from url(), so they meet at the same file as long as the snapshot path
 * and the current directory are the same.
 */
#include "TarnwickCore/Cleanup/StoredAnalysis.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

#include "Platform/AtomicFile.hpp"
#include "TarnwickCore/Cleanup/JSONValues.hpp"

namespace tw {
namespace {

constexpr std::string_view kFileName = "analysis.json";

// The current directory, or nothing when it cannot be named (removed, or
// beyond reach of the path buffer).
std::optional<std::string> currentDirectory() {
  // With a null buffer getcwd allocates one of the needed size by malloc, so it must be released
  // with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

}  // namespace

nlohmann::json toJSON(const StoredAnalysis& analysis) {
  nlohmann::json out{{"responseJSON", analysis.responseJSON}, {"storedAt", analysis.storedAt}};
  // An absent optional leaves its key out instead of writing null.
  if (analysis.scanRoot) out["scanRoot"] = *analysis.scanRoot;
  if (analysis.snapshotScanTime) out["snapshotScanTime"] = *analysis.snapshotScanTime;
  return out;
}

StoredAnalysis storedAnalysisFromJSON(const nlohmann::json& object) {
  return StoredAnalysis{json::requiredString(object, "responseJSON"), json::requiredInteger(object, "storedAt"),
                        json::optionalString(object, "scanRoot"), json::optionalInteger(object, "snapshotScanTime")};
}

std::string AnalysisStore::url(const std::string& forSnapshotPath) {
  std::string path = forSnapshotPath;
  if (path.empty() || path.front() != '/') {
    if (const std::optional<std::string> cwd = currentDirectory()) {
      path = path.empty() ? *cwd : *cwd + "/" + path;
    }
  }
  // The last component is what follows the last "/" once trailing ones are
  // dropped; the folder keeps its own "/" so that "/snapshot" gives "/".
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Starts at the last byte kept, so trailing slashes are not found: for "/a/b/" end is 4, the
  // slash at 2 is found and the folder is "/a/".
  const size_t slash = path.rfind('/', end - (end > 0 ? 1 : 0));
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return folder + std::string(kFileName);
}

std::optional<StoredAnalysis> AnalysisStore::load(const std::string& forSnapshotPath) {
  const std::string path = url(forSnapshotPath);
  std::string content;
  if (const int err = platform::readWholeFile(path, content); err != 0) {
    // Having no saved analysis is an ordinary answer; any other error, such as a refused
    // permission, must not pass for it.
    if (err == ENOENT) return std::nullopt;
    throw AnalysisStoreError::unreadable(path + ": " + std::generic_category().message(err));
  }
  try {
    return storedAnalysisFromJSON(nlohmann::json::parse(content));
  } catch (const nlohmann::json::exception& e) {
    throw AnalysisStoreError::corrupt(path + ": " + e.what());
  }
}

void AnalysisStore::save(const StoredAnalysis& analysis, const std::string& forSnapshotPath) {
  const std::string path = url(forSnapshotPath);
  // The text is complete before the file is touched, so a throw from dump on invalid UTF-8 leaves
  // the old file alone.
  const std::string bytes = toJSON(analysis).dump(2) + "\n";
  if (const int err = platform::writeFileAtomically(path, bytes); err != 0) {
    throw std::system_error(err, std::generic_category(), path);
  }
}

}  // namespace tw
