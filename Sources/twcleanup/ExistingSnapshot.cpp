#include "twcleanup/ExistingSnapshot.hpp"

#include <sys/stat.h>

#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {

ExistingSnapshot ExistingSnapshot::open(const ArgumentList& args, std::string_view missingEnding, bool readOnly) {
  ExistingSnapshot snapshot;
  const std::optional<std::string> typed = args.positional(0);
  snapshot.path = typed.value_or(SnapshotStore::defaultPath());
  struct stat st {};
  if (::stat(snapshot.path.c_str(), &st) != 0) {
    refuse("no snapshot at " + snapshot.path + std::string(missingEnding), kExitNoInput);
  }
  // What lies beside the snapshot (exclusions, the stored analysis) is then
  // beside the file the link leads to.
  if (typed) snapshot.path = followedPath(snapshot.path);
  snapshot.store = std::make_unique<SnapshotStore>(snapshot.path, readOnly);
  std::optional<std::string> scanRoot = snapshot.store->metaValue("scan_root");
  if (!scanRoot) refuse("snapshot has no scan_root\n", kExitDataError);
  snapshot.scanRoot = std::move(*scanRoot);
  return snapshot;
}

}  // namespace tw::cli
