// The built-in rule table. Targets are macOS home layouts; on other systems
// they simply find nothing, apart from the name rule and the cross-platform
// tool caches.
#include <utility>

#include "TarnwickCore/Cleanup/JunkRules.hpp"

namespace tw::JunkRules {
namespace {

using Kind = JunkRule::Kind;

// Takes the tier and kind before the rationale so that the long text comes last in each table
// entry, while JunkRule declares the rationale third. The braces fill the members by position, so
// a field added or moved in JunkRule must be matched here; swapping two of the strings would still
// compile.
JunkRule rule(std::string id, std::string label, SafetyTier tier, Kind kind, std::string rationale) {
  return JunkRule{std::move(id), std::move(label), std::move(rationale), tier, std::move(kind)};
}

// The path is joined to each home in turn, so one entry can give several groups. With homes
// "/Users/a" and "/Users/b", the entry for ".m2/repository" looks up "/Users/a/.m2/repository" and
// "/Users/b/.m2/repository", and gives a group only where that directory holds at least 1 byte.
Kind homeDir(std::string path) { return JunkRule::HomeDir{std::move(path)}; }
// Gives one group per home with a selector for each child directory that holds bytes. The parent
// itself is not claimed, so files lying directly in it are neither selected nor counted. If
// ".cache" holds a directory of 50 bytes, an empty directory and a loose file of 7 bytes, the
// group has one selector and 50 bytes.
Kind childDirsOfHome(std::string path) { return JunkRule::ChildDirsOfHome{std::move(path)}; }
// The home list plays no part here, so this kind still works when no home was found. Matches
// nested in another match are pruned before the sum: a node_modules of 100 bytes that holds
// another of 30 gives one selector and 100 bytes, not 130.
Kind dirNamed(std::string name) { return JunkRule::DirNamed{std::move(name)}; }

// These short names keep the table readable. The tier is copied onto the group as it is and has no
// influence on what a rule finds. This one marks per-app caches and logs.
constexpr SafetyTier safe = SafetyTier::safe;
// Marks data that a developer tool or a game client builds or downloads again when it is next
// needed.
constexpr SafetyTier regenerable = SafetyTier::regenerable;
// Marks places where deletion can cost something that does not come back by itself, such as
// backups, containers, simulator data or a long download.
constexpr SafetyTier checkFirst = SafetyTier::checkFirst;

// Entries may overlap, and the groups do not correct for it. If a tool's folder in ".cache" holds
// 500 bytes, 200 of them in a node_modules folder, "node-modules" reports 200 and "xdg-cache"
// reports 500, although only 500 bytes exist. Adding up the estimates of all groups can therefore
// exceed what is on disk.
std::vector<JunkRule> buildTable() {
  // A HomeDir holds a single path, so the two install folders need a rule each and share this
  // text. A home that has both gets two groups.
  const std::string condaRationale =
      "Downloaded package tarballs/extracts; conda re-fetches on demand (`conda clean` equivalent).";
  // Lookups are case-sensitive, so the spelling of each path matters, as in "discord" beside
  // "Slack". The installer entry builds its HomeFiles in place; its age of 60 days and its
  // extensions are repeated in the rationale, so both must change together. Each extension becomes
  // its own selector within one group: 10 bytes of dmg and 5 of pkg, with no iso or xip, give two
  // selectors and 15 bytes.
  return {
      rule("xcode-derived", "Xcode DerivedData", regenerable, homeDir("Library/Developer/Xcode/DerivedData"),
           "Build intermediates; Xcode regenerates them on the next build."),
      rule("xcode-device-support", "Xcode device support", regenerable,
           homeDir("Library/Developer/Xcode/iOS DeviceSupport"),
           "Debug symbols for old device OS versions; re-downloaded when a device connects."),
      rule("coresim-caches", "Simulator caches", regenerable, homeDir("Library/Developer/CoreSimulator/Caches"),
           "CoreSimulator caches; regenerated on demand."),
      rule("node-modules", "node_modules folders", regenerable, dirNamed("node_modules"),
           "Package installs; `npm install` recreates them per project."),
      rule("user-caches", "App caches (~/Library/Caches)", safe, childDirsOfHome("Library/Caches"),
           "Per-app caches; apps rebuild them as needed."),
      rule("user-logs", "App logs (~/Library/Logs)", safe, childDirsOfHome("Library/Logs"),
           "Diagnostic logs; safe unless actively debugging an app."),
      rule("npm-cache", "npm cache", regenerable, homeDir(".npm/_cacache"),
           "Download cache; npm re-fetches packages on demand."),
      rule("cargo-cache", "Cargo registry cache", regenerable, homeDir(".cargo/registry/cache"),
           "Crate download cache; cargo re-fetches on demand."),
      rule("docker-vm", "Docker VM disk", checkFirst, homeDir("Library/Containers/com.docker.docker/Data/vms"),
           "Docker Desktop's virtual disk; deleting removes ALL containers and images."),
      rule("old-installers", "Old installers in Downloads", checkFirst,
           JunkRule::HomeFiles{"Downloads", {"dmg", "pkg", "iso", "xip"}, 60},
           "Installer images older than 60 days; anything they installed is already installed. Only formats "
           "that exist to install something (dmg/pkg/iso/xip) \u2014 a .zip is a data archive, not an installer."),
      rule("xcode-archives", "Xcode archives", checkFirst, homeDir("Library/Developer/Xcode/Archives"),
           "Archived builds with debug symbols; keep only if you still need to symbolicate crash logs from "
           "shipped versions."),
      rule("xcode-watchos-support", "Xcode watchOS device support", regenerable,
           homeDir("Library/Developer/Xcode/watchOS DeviceSupport"),
           "Debug symbols for old watchOS versions; re-downloaded when a watch connects."),
      rule("xcode-tvos-support", "Xcode tvOS device support", regenerable,
           homeDir("Library/Developer/Xcode/tvOS DeviceSupport"),
           "Debug symbols for old tvOS versions; re-downloaded when a device connects."),
      rule("xcode-previews", "Xcode Previews caches", regenerable, homeDir("Library/Developer/Xcode/UserData/Previews"),
           "SwiftUI preview simulators and build state; rebuilt when previews are next used."),
      rule("coresim-devices", "Simulator devices", checkFirst,
           childDirsOfHome("Library/Developer/CoreSimulator/Devices"),
           "Every simulator device incl. its installed apps and data; recreate devices in Xcode when needed."),
      rule("ios-backups", "iPhone/iPad backups", checkFirst, homeDir("Library/Application Support/MobileSync/Backup"),
           "Local device backups from Finder/iTunes sync; deleting removes restore points \u2014 check ages first."),
      rule("xdg-cache", "Tool caches (~/.cache)", regenerable, childDirsOfHome(".cache"),
           "XDG cache dirs (pip, huggingface, ...); tools rebuild or re-download on demand."),
      rule("gradle-cache", "Gradle caches", regenerable, homeDir(".gradle/caches"),
           "Dependency and build caches; Gradle re-downloads on the next build."),
      rule("maven-repo", "Maven local repository", regenerable, homeDir(".m2/repository"),
           "Downloaded artifacts; Maven re-fetches from the registry on demand."),
      rule("go-mod-cache", "Go module cache", regenerable, homeDir("go/pkg/mod"),
           "Downloaded Go modules; `go build` re-fetches what a project needs."),
      rule("conda-pkgs-miniconda", "Conda package cache (miniconda3)", regenerable, homeDir("miniconda3/pkgs"),
           condaRationale),
      rule("conda-pkgs-anaconda", "Conda package cache (anaconda3)", regenerable, homeDir("anaconda3/pkgs"),
           condaRationale),
      rule("pnpm-store", "pnpm store", regenerable, homeDir("Library/pnpm/store"),
           "Content-addressed package store; pnpm re-downloads on demand."),
      rule("cocoapods-repos", "CocoaPods spec repos", regenerable, homeDir(".cocoapods/repos"),
           "Cloned podspec repositories; `pod install` re-clones what it needs."),
      rule("ollama-models", "Ollama models", checkFirst, homeDir(".ollama/models"),
           "Downloaded LLM weights, often tens of GB; re-pullable with `ollama pull` but slow \u2014 check which you "
           "still use."),
      rule("steam-shadercache", "Steam shader cache", regenerable,
           homeDir("Library/Application Support/Steam/steamapps/shadercache"),
           "Precompiled GPU shaders per game; rebuilt automatically while playing."),
      rule("slack-cache", "Slack cache", safe, homeDir("Library/Application Support/Slack/Cache"),
           "Chromium cache inside Slack's app data; rebuilt as you use Slack."),
      rule("slack-sw-cache", "Slack service-worker cache", safe,
           homeDir("Library/Application Support/Slack/Service Worker/CacheStorage"),
           "Cached web resources; Slack re-fetches them on next launch."),
      rule("discord-cache", "Discord cache", safe, homeDir("Library/Application Support/discord/Cache"),
           "Chromium cache inside Discord's app data; rebuilt in use."),
      rule("spotify-cache", "Spotify song cache", safe, homeDir("Library/Application Support/Spotify/PersistentCache"),
           "Streamed-audio cache; Spotify re-streams and re-caches as you listen."),
      rule("teams-cache", "Microsoft Teams cache", safe, homeDir("Library/Application Support/Microsoft/Teams/Cache"),
           "Chromium cache inside Teams' app data; rebuilt in use."),
      rule("vscode-cache", "VS Code cache", safe, homeDir("Library/Application Support/Code/Cache"),
           "Editor cache; VS Code rebuilds it on next launch."),
      rule("vscode-cacheddata", "VS Code cached data", safe, homeDir("Library/Application Support/Code/CachedData"),
           "V8 code caches per workbench version; rebuilt on next launch."),
      rule("chrome-code-cache", "Chrome code cache", safe,
           homeDir("Library/Application Support/Google/Chrome/Default/Code Cache"),
           "V8 code cache for the default profile; Chrome rebuilds it while browsing."),
  };
}

}  // namespace

// Returns a reference to the one shared table, so callers can hand it to evaluate() without a copy
// and keep it for as long as the program runs normally.
const std::vector<JunkRule>& defaultRules() {
  // Being local to the function, the table is ready even for a caller that runs during the
  // start-up of another source file. If building it throws, the next call tries again.
  static const std::vector<JunkRule> table = buildTable();
  return table;
}

}  // namespace tw::JunkRules
