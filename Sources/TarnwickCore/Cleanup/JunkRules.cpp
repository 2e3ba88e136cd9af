#include "TarnwickCore/Cleanup/JunkRules.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/DataFolder.hpp"
#include "TarnwickCore/Scan/SaturatingSum.hpp"
#include "TarnwickCore/Scan/ScanModel.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/TextOrder.hpp"

namespace tw::JunkRules {
namespace {

// The file search stops here per extension, so a Downloads folder with a
// huge number of installers costs one bounded query each.
constexpr int64_t kFileSearchLimit = 10000;

// The folders that hold user homes: "Users" on macOS, "home" elsewhere.
bool isUsersFolderName(std::string_view component) { return component == "Users" || component == "home"; }

// "/" and the non-empty components of the root up to and including the one
// after its first users folder; nothing when no component follows one.
std::optional<std::string> homeNamedBy(std::string_view scanRoot) {
  std::string prefix;
  bool nextIsHome = false;
  size_t start = 0;
  while (start < scanRoot.size()) {
    const size_t slash = std::min(scanRoot.find('/', start), scanRoot.size());
    const std::string_view component = scanRoot.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    prefix.append("/").append(component);
    if (nextIsHome) return prefix;
    nextIsHome = isUsersFolderName(component);
  }
  return std::nullopt;
}

bool isWithin(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

CleanupGroup ruleGroup(const JunkRule& rule, std::string label, std::vector<GroupSelector> selectors,
                       int64_t estBytes) {
  return CleanupGroup(std::move(label), rule.rationale, std::move(selectors), estBytes, rule.tier, false,
                      GroupSource::rule);
}

// One group claiming each row as a whole directory, or nothing for no rows.
std::optional<CleanupGroup> wholeDirGroup(const JunkRule& rule, std::string label, const std::vector<DirRow>& rows) {
  if (rows.empty()) return std::nullopt;
  std::vector<GroupSelector> selectors;
  int64_t bytes = 0;
  for (const DirRow& row : rows) {
    selectors.emplace_back(row.path, true);
    saturatingAccumulate(bytes, row.subtreeBytes);
  }
  return ruleGroup(rule, std::move(label), std::move(selectors), bytes);
}

std::vector<DirRow> withBytes(std::vector<DirRow> rows) {
  std::erase_if(rows, [](const DirRow& row) { return row.subtreeBytes <= 0; });
  return rows;
}

std::optional<CleanupGroup> evaluateHomeRule(SnapshotStore& store, const JunkRule& rule, const std::string& home,
                                             std::string label, int64_t now) {
  auto target = [&home](std::string_view relative) { return childPath(home, relative); };
  return std::visit(
      [&](const auto& kind) -> std::optional<CleanupGroup> {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, JunkRule::HomeDir>) {
          const std::optional<DirRow> row = store.dir(target(kind.path));
          if (!row || row->subtreeBytes < 1) return std::nullopt;
          return wholeDirGroup(rule, std::move(label), {*row});
        } else if constexpr (std::is_same_v<K, JunkRule::ChildDirsOfHome>) {
          return wholeDirGroup(rule, std::move(label), withBytes(store.childDirs(target(kind.path))));
        } else if constexpr (std::is_same_v<K, JunkRule::HomeFiles>) {
          std::vector<GroupSelector> selectors;
          int64_t bytes = 0;
          for (const std::string& ext : kind.exts) {
            GroupSelector selector(target(kind.rel), false, ext, kind.minAgeDays);
            const std::vector<MatchedFile> found = store.files(selector, now, kFileSearchLimit);
            if (found.empty()) continue;
            for (const MatchedFile& file : found) saturatingAccumulate(bytes, file.bytes);
            selectors.push_back(std::move(selector));
          }
          if (selectors.empty()) return std::nullopt;
          return ruleGroup(rule, std::move(label), std::move(selectors), bytes);
        } else {
          return std::nullopt;  // name rules are not per home
        }
      },
      rule.kind);
}

std::string relativeTarget(const JunkRule::Kind& kind) {
  if (const auto* homeDir = std::get_if<JunkRule::HomeDir>(&kind)) return homeDir->path;
  if (const auto* children = std::get_if<JunkRule::ChildDirsOfHome>(&kind)) return children->path;
  if (const auto* files = std::get_if<JunkRule::HomeFiles>(&kind)) return files->rel;
  return {};
}

}  // namespace

std::vector<std::string> deriveHomes(std::string_view scanRoot, SnapshotStore& store) {
  return deriveHomes(scanRoot, store, platform::knownHomes());
}

std::vector<std::string> deriveHomes(std::string_view scanRoot, SnapshotStore& store,
                                     const std::vector<std::string>& knownHomes) {
  std::vector<std::string> known;
  for (const std::string& home : knownHomes) {
    std::string trimmed(withoutTrailingSlashes(home));
    if (trimmed.size() > 1 && trimmed.front() == '/') known.push_back(std::move(trimmed));
  }
  // A root inside a home belongs to the innermost home around it: one the
  // machine knows, wherever it lies, or one named by a users folder.
  std::optional<std::string> enclosing = homeNamedBy(scanRoot);
  for (const std::string& home : known) {
    if (isWithin(scanRoot, home) && (!enclosing || home.size() > enclosing->size())) enclosing = home;
  }
  if (enclosing) return {std::move(*enclosing)};

  std::vector<std::string> usersFolders;
  if (isUsersFolderName(lastPathComponent(scanRoot))) {
    usersFolders = {std::string(scanRoot)};
  } else if (scanRoot == "/") {
    usersFolders = {"/Users", "/home"};
  } else {
    usersFolders = {std::string(scanRoot) + "/Users", std::string(scanRoot) + "/home"};
  }
  std::vector<DirRow> children;
  for (const std::string& folder : usersFolders) {
    for (DirRow& child : store.childDirs(folder)) {
      // "Shared" is no one's home; "lost+found" is the file system's own
      // where /home is a volume of its own.
      const std::string name = lastPathComponent(child.path);
      if (name != "Shared" && name != "lost+found") children.push_back(std::move(child));
    }
  }
  // Homes outside the users folders: /root, /var/home/<name>, a network
  // path, wherever $HOME points.
  for (const std::string& home : known) {
    if (!isWithin(home, scanRoot)) continue;
    if (std::any_of(children.begin(), children.end(), [&](const DirRow& row) { return row.path == home; })) continue;
    if (std::optional<DirRow> row = store.dir(home)) children.push_back(std::move(*row));
  }
  // All of them together stay largest first.
  std::stable_sort(children.begin(), children.end(),
                   [](const DirRow& a, const DirRow& b) { return a.subtreeBytes > b.subtreeBytes; });
  std::vector<std::string> homes;
  for (DirRow& child : children) homes.push_back(std::move(child.path));
  return homes;
}

std::vector<CleanupGroup> evaluate(SnapshotStore& store, std::string_view scanRoot,
                                   const std::vector<std::string>& homes, int64_t now,
                                   const std::vector<JunkRule>& rules) {
  std::vector<CleanupGroup> groups;
  for (const JunkRule& rule : rules) {
    if (const auto* named = std::get_if<JunkRule::DirNamed>(&rule.kind)) {
      std::vector<DirRow> rows = store.dirsNamed(named->name);
      std::erase_if(rows, [scanRoot](const DirRow& row) { return !isWithin(row.path, scanRoot); });
      if (auto group = wholeDirGroup(rule, rule.label, pruneNested(withBytes(std::move(rows))))) {
        groups.push_back(std::move(*group));
      }
      continue;
    }
    for (const std::string& home : homes) {
      if (!isWithin(childPath(home, relativeTarget(rule.kind)), scanRoot)) continue;
      std::string label = homes.size() == 1 ? rule.label : rule.label + " (" + lastPathComponent(home) + ")";
      if (auto group = evaluateHomeRule(store, rule, home, std::move(label), now)) groups.push_back(std::move(*group));
    }
  }
  return groups;
}

std::vector<DirRow> pruneNested(std::vector<DirRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DirRow& a, const DirRow& b) { return textLess(a.path, b.path); });
  auto nestedIn = [](const DirRow& row, const DirRow& outer) {
    return row.path.size() > outer.path.size() && row.path.starts_with(outer.path) &&
           row.path[outer.path.size()] == '/';
  };
  std::vector<DirRow> kept;
  for (DirRow& row : rows) {
    // Descendants follow their ancestor in path order, so the last kept row
    // is nearly always the one to test.
    if (!kept.empty() && nestedIn(row, kept.back())) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const DirRow& outer) { return nestedIn(row, outer); })) continue;
    kept.push_back(std::move(row));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const DirRow& a, const DirRow& b) { return a.subtreeBytes > b.subtreeBytes; });
  return kept;
}

}  // namespace tw::JunkRules
