/*
 * Builds VizNode trees bottom-up from scanned folders and answers naming questions about finished
 * nodes. Both recursions finish a folder's sub-folders first, because a node takes its children
 * when it is made and its reclaimable share comes from theirs; the forced flag travels the other
 * way, from a folder to its contents. The eager path groups file records by folder beforehand, so
 * a folder finds its own with one lookup, while the lazy path leaves an empty loose-files node for
 * the file source. The naming helpers share one test for a collapsed collection, so labels and
 * upward navigation agree.
 */
#include "App/Tree/VizModel.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "App/Tree/VizSnapshotFileSource.hpp"
#include "TarnwickCore/Present/VisualizationSemantics.hpp"
#include "TarnwickCore/Text/CountText.hpp"
#include "TarnwickCore/Text/PathComponents.hpp"

namespace tw {

namespace {

// Grouping reports to the meter in batches of this size, not once per record; the remainder
// follows after the loop.
constexpr int64_t kMeterFileBatch = 65536;
constexpr int64_t kProgressFolderBatch = 16384;

using FilesByDir = std::unordered_map<const DirNode*, std::vector<const FileRecord*>>;

// Matched exactly and case-sensitively on a folder's own name.
bool isReclaimableName(std::string_view name) {
  static constexpr std::array<std::string_view, 5> names = {"Caches", "tmp", "Logs", "DerivedData",
                                                           "node_modules"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Weights each child's fraction by its bytes. In a folder of 1000 bytes, a child of 300 at 1.0 and
// one of 200 at 0.5 give (300 + 100) / 1000 = 0.4. Dividing by the folder's total, not the
// children's sum, lets bytes no child accounts for count as not reclaimable. An empty folder gives
// 0 instead of dividing by zero.
float reclaimableShare(const VizNodes& children, int64_t subtreeBytes) {
  if (subtreeBytes <= 0) return 0;
  double weighted = 0;
  for (const auto& child : children) weighted += static_cast<double>(child->bytes) * child->reclaimable;
  return static_cast<float>(std::min(1.0, weighted / static_cast<double>(subtreeBytes)));
}

// Takes the size from the scan's subtree total, not from the children, so sub-folders left out for
// having no bytes do not matter here.
VizNodePtr makeFolder(const DirNode& dir, const std::string& name, int depth, bool forced, VizNodes children) {
  const float reclaimable = forced ? 1.0f : reclaimableShare(children, dir.subtreeBytes);
  return VizNode::make({.name = name,
                        .path = dir.path,
                        .bytes = dir.subtreeBytes,
                        .isFile = false,
                        .reclaimable = reclaimable,
                        .depth = depth,
                        .children = std::move(children)});
}

// Carries the folder's own path, so a path alone does not tell the two nodes apart; syntheticKind
// does. It is marked as a file although it has children, which keeps it from passing as a real
// folder. Its fraction is 1 or 0, since its files have no folder names of their own to judge by.
VizNodePtr makeLooseFiles(const DirNode& dir, int folderDepth, bool forced, VizNodes files) {
  return VizNode::make({.name = std::string(vizStoredName(VizSyntheticKind::looseFiles)),
                        .path = dir.path,
                        .bytes = dir.ownFileBytes,
                        .isFile = true,
                        .reclaimable = forced ? 1.0f : 0.0f,
                        .depth = folderDepth + 1,
                        .syntheticKind = VizSyntheticKind::looseFiles,
                        .children = std::move(files)});
}

// The eager recursion. The name is tested at the root too, so a scan that starts at a folder
// called "Caches" is reclaimable as a whole. Once forced is true it stays true for everything
// below.
VizNodePtr build(const DirNode& dir, const std::string& name, int depth, bool forcedReclaimable,
                 const FilesByDir& files, BuildMeter* meter) {
  const bool forced = forcedReclaimable || isReclaimableName(name);
  VizNodes children;
  for (const auto& child : dir.childDirs) {
    if (child->subtreeBytes >= 1) children.push_back(build(*child, child->name, depth + 1, forced, files, meter));
  }
  static const std::vector<const FileRecord*> noRecords;
  auto found = files.find(&dir);
  const auto& records = found == files.end() ? noRecords : found->second;
  // The extra 1 stands for the folder itself, so folders without files move the meter as well.
  if (meter) meter->advance(static_cast<int64_t>(records.size()) + 1);
  // Sorted before the loose-files node is appended, which therefore stays last even when it is the
  // largest child.
  vizSortInChildOrder(children);

  // The names here are views into the scan's records; folderFileNodes() copies them, so the
  // finished tree does not point back into the scan.
  std::vector<VizListedFile> listed;
  listed.reserve(records.size());
  for (const FileRecord* record : records) listed.push_back({record->name, record->bytes});
  auto fileNodes = VizModel::folderFileNodes(dir.path, listed, dir.ownFileBytes, forced, depth + 2);
  // A folder whose own bytes are 0 gets no loose-files node. With own bytes but no record there is
  // still one, holding just the unlisted-space node.
  if (dir.ownFileBytes > 0 && !fileNodes.empty()) {
    children.push_back(makeLooseFiles(dir, depth, forced, std::move(fileNodes)));
  }
  return makeFolder(dir, name, depth, forced, std::move(children));
}

bool isCollapsedCollectionOfParent(const VizNode& node) {
  if (node.syntheticKind != VizSyntheticKind::looseFiles) return false;
  auto parent = node.parent();
  return parent && VizModel::collapsedLooseCollection(*parent).get() == &node;
}

std::string_view collectionNoun(const VizNode& node) {
  const bool folders = node.syntheticKind == VizSyntheticKind::smallerFolders;
  return countNoun(node.collectionItemCount(), folders ? "folder" : "file", folders ? "folders" : "files");
}

bool isCollection(const VizNode& node) {
  return node.syntheticKind == VizSyntheticKind::looseFiles || node.syntheticKind == VizSyntheticKind::remainingFiles ||
         node.syntheticKind == VizSyntheticKind::smallerFolders;
}

}  // namespace

// Returns null for a scan without a root. The grouping map holds pointers into result.files, so
// `result` must stay unchanged until the build returns.
VizNodePtr VizModel::buildTree(const ScanResult& result, int64_t hiddenBytes, BuildMeter* meter) {
  if (!result.root) return nullptr;
  // Records stay in scan order here; folderFileNodes() sorts stably, so
  // equal files keep that order.
  FilesByDir files;
  files.reserve(16384);
  int64_t taken = 0;
  for (const auto& record : result.files) {
    // Records without bytes or without a folder are dropped here and do not count towards the
    // meter.
    if (record.bytes <= 0 || !record.dirNode) continue;
    files[record.dirNode.get()].push_back(&record);
    ++taken;
    if (meter && taken % kMeterFileBatch == 0) meter->advance(kMeterFileBatch);
  }
  if (meter) meter->advance(taken % kMeterFileBatch);
  auto root = build(*result.root, rootName(result.root->path), 0, false, files, meter);
  appendHiddenSpace(root, hiddenBytes);
  return root;
}

// The lazy recursion, with the same order of steps as build() but no file records: the loose-files
// node gets its size from the folder's own bytes and its children later. With a null source it
// stays without children.
VizNodePtr VizModel::buildDirectory(const DirNode& dir, const std::string& name, int depth, bool forcedReclaimable,
                                    const std::shared_ptr<VizSnapshotFileSource>& source, int64_t& built,
                                    const std::function<void(int64_t)>& progress) {
  const bool forced = forcedReclaimable || isReclaimableName(name);
  VizNodes children;
  for (const auto& child : dir.childDirs) {
    if (child->subtreeBytes >= 1) {
      children.push_back(buildDirectory(*child, child->name, depth + 1, forced, source, built, progress));
    }
  }
  vizSortInChildOrder(children);
  if (dir.ownFileBytes > 0) {
    auto loose = makeLooseFiles(dir, depth, forced, {});
    if (source) {
      // The count is at least 1 because VizNode::installLazyChildren() ignores a count of 0, while
      // own bytes without any counted file still yield an unlisted-space node.
      source->install(loose, dir.path, forced, depth + 2, dir.ownFileBytes, std::max<int64_t>(1, dir.ownFileCount));
    }
    children.push_back(std::move(loose));
  }
  // Counted after the sub-folders, so the root comes last and the call at depth 0 reports the full
  // total. A tree of exactly 16384 folders reports that number twice.
  ++built;
  if (progress && built % kProgressFolderBatch == 0) progress(built);
  auto folder = makeFolder(dir, name, depth, forced, std::move(children));
  if (depth == 0 && progress) progress(built);
  return folder;
}

// With files of 200, 0 and 700 bytes and 1000 accounted, the result is 700, 200 and an
// unlisted-space node of 100. When the files add up to the accounted bytes or more, no such node
// is made, so its size is never 0 or negative.
VizNodes VizModel::folderFileNodes(std::string_view folderPath, const std::vector<VizListedFile>& files,
                                   int64_t accountedBytes, bool forcedReclaimable, int depth) {
  const float reclaimable = forcedReclaimable ? 1.0f : 0.0f;
  VizNodes nodes;
  nodes.reserve(files.size() + 1);
  int64_t listed = 0;
  for (const auto& file : files) {
    if (file.bytes < 1) continue;
    listed += file.bytes;
    nodes.push_back(VizNode::make({.name = std::string(file.name),
                                   .path = childPath(folderPath, file.name),
                                   .bytes = file.bytes,
                                   .isFile = true,
                                   .reclaimable = reclaimable,
                                   .depth = depth}));
  }
  if (listed < accountedBytes) {
    nodes.push_back(VizNode::make({.name = std::string(vizStoredName(VizSyntheticKind::unlistedSpace)),
                                   .path = std::string(folderPath),
                                   .bytes = accountedBytes - listed,
                                   .isFile = true,
                                   .reclaimable = reclaimable,
                                   .depth = depth,
                                   .syntheticKind = VizSyntheticKind::unlistedSpace}));
  }
  vizSortInChildOrder(nodes);
  return nodes;
}

std::string VizModel::rootName(std::string_view rootPath) {
  return rootPath == "/" ? std::string("/") : lastPathComponent(rootPath);
}

void VizModel::appendHiddenSpace(const VizNodePtr& root, int64_t hiddenBytes) {
  if (!root || hiddenBytes < 1) return;
  // Read before insertChild(), which adds the hidden bytes to the root. A root of 800 bytes at 0.5
  // that gains 200 hidden bytes ends at 800 * 0.5 / 1000 = 0.4.
  const int64_t before = root->bytes;
  root->insertChild(VizNode::make({.name = std::string(vizStoredName(VizSyntheticKind::hiddenSpace)),
                                   .path = root->path,
                                   .bytes = hiddenBytes,
                                   .isFile = true,
                                   .depth = 1,
                                   .isInert = true,
                                   .syntheticKind = VizSyntheticKind::hiddenSpace}),
                    static_cast<std::ptrdiff_t>(root->children().size()));
  if (root->bytes > 0 && before > 0) {
    root->reclaimable = static_cast<float>(
        std::min(1.0, static_cast<double>(before) * root->reclaimable / static_cast<double>(root->bytes)));
  }
}

// Real nodes return early with their own name. The count comes from the node's stored statistics,
// not its children, so a lazy collection shows it before its files are loaded.
std::string VizModel::displayName(const VizNode& node, bool includeCount) {
  if (!node.syntheticKind) return node.name;
  std::string name;
  switch (*node.syntheticKind) {
    case VizSyntheticKind::looseFiles:
      name = VisualizationSemantics::looseFilesName;
      break;
    case VizSyntheticKind::remainingFiles:
      name = VisualizationSemantics::remainingFilesName;
      break;
    case VizSyntheticKind::smallerFolders:
      name = VisualizationSemantics::smallerFoldersName;
      break;
    // Unlisted and hidden space are not collections, so they return at once and never get a count.
    case VizSyntheticKind::unlistedSpace:
      return "Unlisted space";
    case VizSyntheticKind::hiddenSpace:
      return "System Data";
  }
  if (includeCount && node.collectionItemCount() > 0) {
    name += " · " + std::to_string(node.collectionItemCount()) + " ";
    name += collectionNoun(node);
  }
  return name;
}

std::string VizModel::contextDisplayName(const VizNode& node, bool includeCount) {
  if (isCollapsedCollectionOfParent(node)) {
    // parent() is not null here: the test above has just found the node among its parent's
    // children.
    return VisualizationSemantics::collapsedContextName(node.parent()->name, displayName(node, includeCount));
  }
  return displayName(node, includeCount);
}

// Translates the children into roles, one per child and in the same order, so that the index the
// shared rule returns also fits children(). An index outside that range counts as no collapse.
VizNodePtr VizModel::collapsedLooseCollection(const VizNode& node) {
  std::vector<VisualizationChildRole> roles;
  roles.reserve(node.children().size());
  for (const auto& child : node.children()) {
    if (!child->syntheticKind) {
      roles.push_back(child->isFile ? VisualizationChildRole::realFile : VisualizationChildRole::realFolder);
    } else if (child->syntheticKind == VizSyntheticKind::looseFiles) {
      roles.push_back(VisualizationChildRole::looseFilesCollection);
    } else {
      roles.push_back(VisualizationChildRole::otherSynthetic);
    }
  }
  const bool isRealFolder = !node.isFile && !node.syntheticKind;
  auto index = VisualizationSemantics::collapsedLooseFilesIndex(isRealFolder, roles);
  if (!index || *index < 0 || static_cast<size_t>(*index) >= node.children().size()) return nullptr;
  return node.children()[static_cast<size_t>(*index)];
}

// Gives nothing for real nodes, for unlisted or hidden space, and for collections without items,
// so the extremes always describe at least one item.
std::optional<VizCollectionSummary> VizModel::collectionSummary(const VizNode& node) {
  if (!isCollection(node) || node.collectionItemCount() <= 0) return std::nullopt;
  return VizCollectionSummary{node.collectionItemCount(), std::string(collectionNoun(node)), node.collectionLargest(),
                              node.collectionSmallest()};
}

// For a folder /a/b drawn as its loose files, going up from that collection leads to /a; stopping
// at /a/b would show the same collection again.
VizNodePtr VizModel::visualParent(const VizNode& node) {
  auto parent = node.parent();
  if (parent && isCollapsedCollectionOfParent(node)) return parent->parent();
  return parent;
}

}  // namespace tw
