// A model's answer kept beside the snapshot it was made from, so that it can
// be inspected or used again without another model run: the file
// "analysis.json" in the snapshot's folder. Only the latest is kept; every
// save replaces the file whole, in one atomic step.
//
// The file is one JSON object, pretty-printed with sorted keys:
// "responseJSON" (the raw response body), "storedAt" (seconds since 1970)
// and, when known, "scanRoot" and "snapshotScanTime". Reading counts a
// missing or null optional as absent, ignores unknown keys and refuses a
// missing or null required key or a value of the wrong type. Nothing here
// compares the record with the snapshot at hand; a consumer that cares
// compares scanRoot and snapshotScanTime itself.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "TarnwickCore/Cleanup/DocumentLoadError.hpp"

namespace tw {

struct StoredAnalysis {
  std::string responseJSON;  // valid UTF-8: callers replace invalid sequences
  int64_t storedAt = 0;
  std::optional<std::string> scanRoot;
  std::optional<int64_t> snapshotScanTime;

  friend bool operator==(const StoredAnalysis&, const StoredAnalysis&) = default;
};

// Reading throws nlohmann::json::exception naming the key; writing throws
// it (type_error 316) for text that is not valid UTF-8.
nlohmann::json toJSON(const StoredAnalysis& analysis);
StoredAnalysis storedAnalysisFromJSON(const nlohmann::json& json);

// A load that failed. The text is the file's path, ": " and the cause.
using AnalysisStoreError = DocumentLoadError<struct AnalysisStoreFamily>;

class AnalysisStore final {
 public:
  AnalysisStore() = delete;

  // "analysis.json" in the folder of the snapshot file. A relative snapshot
  // path counts from the current directory, and the answer is absolute
  // (relative only when the current directory cannot be named).
  static std::string url(const std::string& forSnapshotPath);
  // Nothing when the file does not exist; throws AnalysisStoreError for any
  // other read failure or for bytes that are no stored analysis.
  static std::optional<StoredAnalysis> load(const std::string& forSnapshotPath);
  // Writes the file for its owner's eyes only (0600). Throws
  // std::system_error with the file system's error, or what toJSON throws;
  // the folder must exist, and on failure the old file stays as it was.
  static void save(const StoredAnalysis& analysis, const std::string& forSnapshotPath);
};

}  // namespace tw
