#include "App/Platform/ReduceMotion.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "App/Platform/CommandOutput.hpp"
#include "Platform/DataFolder.hpp"
#include "Platform/FileDescriptor.hpp"

namespace tw {
namespace {

constexpr size_t kConfigLimit = 1024 * 1024;

std::mutex stateLock;
std::optional<ReduceMotion::Desktop> chosenDesktop;  // guarded by stateLock
std::optional<bool> kept;                            // guarded by stateLock
bool reading = false;                                // guarded by stateLock: a read of current() runs
// guarded by stateLock: counts setDesktop() calls, so that a read of the
// desktop that was replaced meanwhile keeps nothing.
uint64_t desktopGeneration = 0;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A KConfig name without its trailing option marks: "Key[$i]" -> "Key".
std::string_view withoutMarks(std::string_view name) {
  while (name.ends_with("]")) {
    const size_t open = name.rfind("[$");
    if (open == std::string_view::npos) break;
    name = trimmed(name.substr(0, open));
  }
  return name;
}

// The whole of a small text file; nothing when it is missing, cannot be
// read without waiting (a folder, a pipe) or holds more than kConfigLimit.
// A link is followed: configuration files are often linked from elsewhere.
std::optional<std::string> fileText(const std::string& path) {
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;  // a folder reads as EISDIR
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kConfigLimit) return std::nullopt;
  }
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The kdeglobals files that apply, in the order KConfig lays them over one
// another: the system's, least important first, then the user's.
std::optional<std::string> kdeGlobalsText() {
  std::vector<std::string> systemDirs = split(variable("XDG_CONFIG_DIRS"), ':');
  if (systemDirs.empty()) systemDirs = {"/etc/xdg"};
  // The user's folder follows the same rule as every other home lookup.
  const std::string userDir = platform::xdgBaseFolder("XDG_CONFIG_HOME", ".config").value_or("");
  std::vector<std::string> files;
  for (auto dir = systemDirs.rbegin(); dir != systemDirs.rend(); ++dir) files.push_back(*dir + "/kdeglobals");
  if (!userDir.empty()) files.push_back(userDir + "/kdeglobals");

  std::optional<std::string> text;
  for (const std::string& file : files) {
    if (std::optional<std::string> part = fileText(file)) text = text.value_or("") + *part + "\n";
  }
  return text;
}

bool namesKde(const std::string& currentDesktop) {
  for (std::string name : split(currentDesktop, ':')) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "kde") return true;
  }
  return false;
}

}  // namespace

ReduceMotion::Desktop ReduceMotion::systemDesktop() {
  Desktop desktop;
  desktop.currentDesktop = variable("XDG_CURRENT_DESKTOP");
  desktop.gnomeAnimations = [] {
    return commandOutput({"gsettings", "get", "org.gnome.desktop.interface", "enable-animations"}, kCommandTimeout);
  };
  desktop.kdeGlobals = kdeGlobalsText;
  return desktop;
}

std::optional<bool> ReduceMotion::fromGnome(std::string_view printed) {
  const std::string_view value = trimmed(printed);
  if (value == "false") return true;
  if (value == "true") return false;
  return std::nullopt;
}

std::optional<bool> ReduceMotion::fromKdeGlobals(std::string_view text) {
  std::optional<bool> reduce;
  bool inKde = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // "[KDE]" and "[KDE][$i]" are the group; "[KDE][Sub]" is another.
      inKde = withoutMarks(line) == "[KDE]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inKde || equals == std::string_view::npos) continue;
    if (withoutMarks(trimmed(line.substr(0, equals))) != "AnimationDurationFactor") continue;
    // from_chars ignores the locale, which may write decimals with a comma.
    const std::string_view value = trimmed(line.substr(equals + 1));
    double factor = 1;
    const auto [parsedEnd, error] = std::from_chars(value.data(), value.data() + value.size(), factor);
    if (value.empty() || error != std::errc() || parsedEnd != value.data() + value.size()) continue;
    reduce = factor == 0;
  }
  return reduce;
}

bool ReduceMotion::choose(const Desktop& desktop) {
  const auto gnome = [&]() -> std::optional<bool> {
    if (!desktop.gnomeAnimations) return std::nullopt;
    const std::optional<std::string> printed = desktop.gnomeAnimations();
    return printed ? fromGnome(*printed) : std::nullopt;
  };
  const auto kde = [&]() -> std::optional<bool> {
    if (!desktop.kdeGlobals) return std::nullopt;
    const std::optional<std::string> text = desktop.kdeGlobals();
    return text ? fromKdeGlobals(*text) : std::nullopt;
  };
  if (namesKde(desktop.currentDesktop)) {
    if (const std::optional<bool> answer = kde()) return *answer;
    return gnome().value_or(false);
  }
  if (const std::optional<bool> answer = gnome()) return *answer;
  return kde().value_or(false);
}

bool ReduceMotion::current() {
  {
    std::lock_guard<std::mutex> guard(stateLock);
    if (kept) return *kept;
    QCoreApplication* app = QCoreApplication::instance();
    const bool onMain = app != nullptr && QThread::currentThread() == app->thread();
    if (onMain) {
      if (!reading) {
        reading = true;
        std::thread([] {
          refresh();
          std::lock_guard<std::mutex> done(stateLock);
          reading = false;
        }).detach();
      }
      return false;
    }
  }
  return refresh();
}

bool ReduceMotion::refresh() {
  std::optional<Desktop> desktop;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    desktop = chosenDesktop;
    generation = desktopGeneration;
  }
  const bool reduce = choose(desktop ? *desktop : systemDesktop());
  std::lock_guard<std::mutex> guard(stateLock);
  if (generation == desktopGeneration) kept = reduce;
  return reduce;
}

void ReduceMotion::setDesktop(std::optional<Desktop> desktop) {
  std::lock_guard<std::mutex> guard(stateLock);
  chosenDesktop = std::move(desktop);
  ++desktopGeneration;
  kept.reset();
}

}  // namespace tw
