// File kinds: nine coarse categories of extensions, and the roll-up of a
// scan's files by extension. Pure functions; the tables are built once on
// first use and are safe to read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TarnwickCore/Scan/ScanModel.hpp"

namespace tw {

// One extension's totals. Its identity is `ext`.
struct TypeRollupRow {
  std::string ext;       // as stored in the file records
  std::string category;  // a category name, or "Other"
  int64_t count = 0;
  int64_t bytes = 0;     // sum of allocated bytes, held at the ends of int64_t

  const std::string& id() const { return ext; }
  friend bool operator==(const TypeRollupRow&, const TypeRollupRow&) = default;
};

class TypeRollup {
 public:
  // Category name -> its extensions (lower case, no dot), in ascending order
  // of the names.
  static const std::map<std::string, std::vector<std::string>>& categories();

  // Extension -> category name, built by walking `categories()` in order,
  // later entries overwriting earlier ones.
  static const std::unordered_map<std::string, std::string>& extToCategory();

  // The category of an extension given without its dot, after full Unicode
  // lower-casing; "Other" when the extension is not in any category.
  static std::string category(std::string_view forExt);

  // One row per distinct stored `ext` (case-sensitive: "JPG" and "jpg" are
  // two rows), largest total first; rows of equal size come in no set order.
  static std::vector<TypeRollupRow> rows(const std::vector<FileRecord>& files);
};

}  // namespace tw
