/*
 * Totals a scan's files by extension and names the category of each extension. The reverse table
 * is derived from the category table on its first use, so adding or moving an extension means
 * editing that one table. rows() groups the files first, then looks up a category once per
 * distinct extension, and sorts last.
 */
#include "TarnwickCore/Present/TypeRollup.hpp"

#include <algorithm>

#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Text/TextCase.hpp"

namespace tw {

const std::map<std::string, std::vector<std::string>>& TypeRollup::categories() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"Installers", {"dmg", "pkg", "iso", "xip"}},
      {"Archives", {"zip", "tar", "gz", "tgz", "bz2", "7z", "rar"}},
      {"Video", {"mp4", "mov", "mkv", "avi", "webm", "m4v"}},
      {"Audio", {"mp3", "m4a", "wav", "flac", "aiff"}},
      {"Images", {"jpg", "jpeg", "png", "gif", "heic", "tiff", "webp", "cr2", "nef", "arw", "dng"}},
      {"Code artifacts", {"o", "a", "dylib", "jar", "class", "pyc", "whl", "node", "wasm"}},
      {"Documents", {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "key", "txt", "md"}},
      {"Disk images & VMs", {"raw", "qcow2", "vmdk", "vdi", "sparseimage", "sparsebundle"}},
      {"Logs & databases", {"log", "sqlite", "db", "journal"}},
  };
  return table;
}

const std::unordered_map<std::string, std::string>& TypeRollup::extToCategory() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> out;
    for (const auto& [name, exts] : categories()) {
      for (const auto& ext : exts) out[ext] = name;
    }
    return out;
  }();
  return table;
}

std::string TypeRollup::category(std::string_view forExt) {
  const auto& table = extToCategory();
  // Only the lookup key is lower-cased: "JPG" finds "jpg", but a table entry written with capitals
  // would never be found.
  auto it = table.find(lowercasedText(forExt));
  return it == table.end() ? std::string("Other") : it->second;
}

std::vector<TypeRollupRow> TypeRollup::rows(const std::vector<FileRecord>& files) {
  struct Totals {
    int64_t count = 0;
    int64_t bytes = 0;
  };
  std::unordered_map<std::string, Totals> groups;
  for (const auto& f : files) {
    Totals& t = groups[f.ext];
    t.count += 1;
    // A plain signed sum that overflowed would be undefined behaviour, so the byte total goes
    // through the saturating helper.
    saturatingAccumulate(t.bytes, f.bytes);
  }
  std::vector<TypeRollupRow> out;
  out.reserve(groups.size());
  for (const auto& [ext, t] : groups) out.push_back({ext, category(ext), t.count, t.bytes});
  // The comparison must stay strict: std::sort requires false for equal elements, so ">=" would be
  // undefined behaviour.
  std::sort(out.begin(), out.end(), [](const TypeRollupRow& a, const TypeRollupRow& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace tw
