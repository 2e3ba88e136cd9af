/*
 * Keeps folder bookmarks as one JSON object under a single preference key, from normalised path to
 * bookmark data. Changes to single entries read the whole object, alter it and write it back.
 * Lookups for a path inside a granted folder go from grantCovering() through allPaths() and
 * covers() to resolve(), which also renews or drops entries, so a lookup can write. The mutex
 * guards only the choice of the Preferences object in use.
 */
#include "TarnwickCore/Scan/BookmarkStore.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "Platform/FolderBookmark.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw {
namespace {

std::mutex& defaultsLock() {
  static std::mutex lock;
  return lock;
}

// Hold defaultsLock() while using the returned reference. An empty slot stands for the standard
// preferences.
std::shared_ptr<platform::Preferences>& defaultsSlot() {
  static std::shared_ptr<platform::Preferences> slot;
  return slot;
}

const std::string& preferenceKeyText() {
  static const std::string key(BookmarkStore::preferenceKey);
  return key;
}

// The stored object of bookmarks; empty unless every value is a bookmark
// object.
nlohmann::json readGrants(const platform::Preferences& preferences) {
  auto stored = preferences.value(preferenceKeyText());
  if (!stored || !stored->is_object()) return nlohmann::json::object();
  for (const auto& item : stored->items()) {
    if (!item.value().is_object()) return nlohmann::json::object();
  }
  return std::move(*stored);
}

void writeGrants(platform::Preferences& preferences, const nlohmann::json& grants) {
  preferences.set(preferenceKeyText(), grants);
}

// Counts characters as a reader sees them: "e" followed by U+0301 is three bytes but counts as
// one. Text of ASCII bytes alone skips ICU and counts its bytes.
size_t characterCount(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text.size();
  }
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the count falls back to code points, which would give 2 for that same
  // pair.
  if (U_FAILURE(status)) return static_cast<size_t>(unicode.countChar32());
  it->setText(unicode);
  size_t count = 0;
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace

// The shared pointer is copied under the lock, so the caller's object stays alive even if
// setDefaults() replaces it right afterwards.
std::shared_ptr<platform::Preferences> BookmarkStore::defaults() {
  std::lock_guard<std::mutex> guard(defaultsLock());
  return defaultsSlot() ? defaultsSlot() : platform::Preferences::standard();
}

void BookmarkStore::setDefaults(std::shared_ptr<platform::Preferences> preferences) {
  std::lock_guard<std::mutex> guard(defaultsLock());
  defaultsSlot() = std::move(preferences);
}

// Gives the form used for keys and comparisons: "/.nofollow/Users/a/" becomes "/Users/a". Slashes
// are trimmed first, so "/.nofollow/" meets the exact test and becomes "/". The size condition
// keeps a lone "/" from becoming empty.
std::string BookmarkStore::normalize(std::string_view path) {
  std::string out(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out == "/.nofollow") return "/";
  // Ten characters are "/.nofollow" without the slash after it, which stays as the start of the
  // path.
  if (out.starts_with("/.nofollow/")) out.erase(0, 10);
  return out;
}

bool BookmarkStore::save(const std::string& folder) {
  const std::string key = normalize(folder);
  // Created before the table is read, so a failure leaves the stored grants untouched. On success
  // an earlier grant for the same key is replaced.
  auto data = platform::createBookmarkData(key);
  if (!data) return false;
  auto preferences = defaults();
  nlohmann::json grants = readGrants(*preferences);
  grants[key] = std::move(*data);
  return preferences->set(preferenceKeyText(), grants);
}

std::optional<std::string> BookmarkStore::resolve(std::string_view path) {
  const std::string key = normalize(path);
  auto preferences = defaults();
  nlohmann::json grants = readGrants(*preferences);
  const auto entry = grants.find(key);
  if (entry == grants.end()) return std::nullopt;
  const auto resolved = platform::resolveBookmarkData(*entry);
  if (!resolved) {
    // A bookmark that no longer resolves is dropped from the store, so later lookups do not try it
    // again.
    grants.erase(key);
    writeGrants(*preferences, grants);
    return std::nullopt;
  }
  if (resolved->isStale) {
    const bool started = platform::startAccessingSecurityScopedResource(resolved->path);
    if (auto fresh = platform::createBookmarkData(resolved->path)) {
      // The renewed bookmark stays under the key that was asked for, even when the resolved path
      // differs from it.
      grants[key] = std::move(*fresh);
      writeGrants(*preferences, grants);
    }
    // Stopped only if the start above succeeded, which keeps the two calls balanced.
    if (started) platform::stopAccessingSecurityScopedResource(resolved->path);
  }
  return resolved->path;
}

std::optional<std::string> BookmarkStore::grantCovering(std::string_view path) {
  const std::string target = normalize(path);
  // Roots come shortest first, so with grants for "/Users" and "/Users/a", a path below both tries
  // "/Users" first. The list is a copy, so resolve() may drop a dead entry while the loop goes on
  // to the next root. The answer is the folder granted, not the path asked for.
  for (const auto& root : allPaths()) {
    if (!covers(root, target)) continue;
    if (auto url = resolve(root)) return url;
  }
  return std::nullopt;
}

// Both arguments must be normalised. "/Users/al" covers "/Users/al/x" but not "/Users/alice",
// because the character after the root must be a slash. "/" needs its own case, since in "/Users"
// the character after it is "U". The size test keeps that index in range.
bool BookmarkStore::covers(std::string_view root, std::string_view path) noexcept {
  if (root == "/" || path == root) return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

void BookmarkStore::forget(std::string_view path) {
  auto preferences = defaults();
  nlohmann::json grants = readGrants(*preferences);
  grants.erase(normalize(path));
  writeGrants(*preferences, grants);
}

void BookmarkStore::forgetAll() { defaults()->remove(preferenceKeyText()); }

// Counts are computed once per path rather than in every comparison. Paths of equal length are
// ordered by textLess().
std::vector<std::string> BookmarkStore::allPaths() {
  std::vector<std::pair<size_t, std::string>> keyed;
  const nlohmann::json grants = readGrants(*defaults());
  for (const auto& item : grants.items()) keyed.emplace_back(characterCount(item.key()), item.key());
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return textLess(a.second, b.second);
  });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [length, path] : keyed) out.push_back(std::move(path));
  return out;
}

}  // namespace tw
