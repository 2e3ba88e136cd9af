// Shortened display names for every label, readout and row of the map.
//
// Names of movie and episode files are cut to their titles by a set of
// regular expressions; labels are laid out in every frame, so each name is
// shortened once per process and the answer kept. Entries are only ever
// added: a deleted or re-scanned node's name stays, and the same name always
// maps to the same short form. Names that are not media releases are kept
// too, mapped to themselves.
//
// Main thread only: the cache has no lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tw {

class VizCondenseCache {
 public:
  using Shortener = std::function<std::string(std::string_view)>;

  // A cache over MediaName::condenseForDisplay.
  VizCondenseCache();
  // A cache over another shortening (tests count the calls through it).
  explicit VizCondenseCache(Shortener shorten);

  VizCondenseCache(const VizCondenseCache&) = delete;
  VizCondenseCache& operator=(const VizCondenseCache&) = delete;

  // The short form of `name`; the shortening runs only on the first request
  // for that name. The reference stays valid for the cache's lifetime.
  const std::string& condensed(std::string_view name);

  size_t size() const noexcept { return entries_.size(); }

 private:
  Shortener shorten_;
  std::unordered_map<std::string, std::string> entries_;
};

// The process's cache, made empty on first use and never cleared.
VizCondenseCache& vizCondenseCache();

// The one step every label producer shows a node's name through.
inline const std::string& vizCondensedName(std::string_view name) { return vizCondenseCache().condensed(name); }

}  // namespace tw
