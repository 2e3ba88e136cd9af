/*
 * Loads and saves the exclusions kept for one snapshot, with both directions deriving the file's
 * path through url() so that they meet on the same file. A load tells three outcomes apart: no
 * file gives the seeded list, any other read error is unreadable, and a parse or shape error is
 * corrupt.
 */
#include "TarnwickCore/Cleanup/ExclusionList.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Platform/AtomicFile.hpp"
#include "TarnwickCore/Cleanup/JSONValues.hpp"

namespace tw {
namespace {

// One item that is not a string rejects the whole document; order and duplicates are kept.
// Failures use the JSON library's exception type so that the single catch in load() turns them
// into corrupt.
std::vector<std::string> stringArray(const nlohmann::json& object, const char* key) {
  const nlohmann::json& array = json::required(object, key);
  if (!array.is_array()) {
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an array", &array);
  }
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const nlohmann::json& item : array) out.push_back(json::asString(item, key));
  return out;
}

}  // namespace

// Stands in for a missing file only: a stored empty "nameWords" array loads as no words, so a
// removed "lite" stays removed.
ExclusionList ExclusionList::seeded() { return ExclusionList{{"lite"}, {}}; }

std::string ExclusionStore::url(const std::string& forSnapshotPath) {
  // For "/a/b.snap" the slash is at 2, and keeping 3 characters gives "/a/exclusions.json".
  const size_t slash = forSnapshotPath.rfind('/');
  if (slash == std::string::npos) return "exclusions.json";
  return forSnapshotPath.substr(0, slash + 1) + "exclusions.json";
}

ExclusionList ExclusionStore::load(const std::string& forSnapshotPath) {
  const std::string path = url(forSnapshotPath);
  std::string content;
  if (const int err = platform::readWholeFile(path, content); err != 0) {
    if (err == ENOENT) return ExclusionList::seeded();
    throw ExclusionStoreError::unreadable(path + ": " + std::strerror(err));
  }
  try {
    const nlohmann::json document = nlohmann::json::parse(content);
    return ExclusionList{stringArray(document, "nameWords"), stringArray(document, "pinnedPaths")};
  } catch (const nlohmann::json::exception& e) {
    throw ExclusionStoreError::corrupt(path + ": " + e.what());
  }
}

void ExclusionStore::save(const ExclusionList& list, const std::string& forSnapshotPath) {
  const nlohmann::json document{{"nameWords", list.nameWords}, {"pinnedPaths", list.pinnedPaths}};
  const std::string path = url(forSnapshotPath);
  if (const int err = platform::writeFileAtomically(path, document.dump(2) + "\n"); err != 0) {
    throw std::system_error(err, std::generic_category(), path);
  }
}

}  // namespace tw
