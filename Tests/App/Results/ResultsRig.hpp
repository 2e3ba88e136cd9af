// The results tests' rig: a scratch home (HOME and XDG_DATA_HOME point into
// it, so the Trash, the deletion log and the exclusions file are the
// scratch's), results files written with the core's writer, and a review
// model whose main thread is a ManualExecutor the test drains.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "App/Results/CleanupViewModel.hpp"
#include "App/Support/MainExecutor.hpp"
#include "Support/RootIdentity.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"
#include "TarnwickCore/Cleanup/CleanupResults.hpp"

namespace tw::testing {

class ScopedEnv final {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// Drains `main` until `done` answers true; false when it has not after a
// generous bound (work on other threads is waited for, never timed).
inline bool drainUntil(ManualExecutor& main, const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    main.drain();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Background work that runs only when the test says so.
class HeldBackground final {
 public:
  std::function<void(std::function<void()>)> runner() {
    return [this](std::function<void()> work) { held_.push_back(std::move(work)); };
  }
  size_t held() const { return held_.size(); }
  void runAll() {
    while (!held_.empty()) {
      auto work = std::move(held_.front());
      held_.pop_front();
      work();
    }
  }

 private:
  std::deque<std::function<void()>> held_;
};

inline std::function<void(std::function<void()>)> inlineBackground() {
  return [](std::function<void()> work) { work(); };
}

class ResultsRig {
 public:
  ResultsRig()
      : home_("HOME", scratch_ / "home"), data_("XDG_DATA_HOME", scratch_ / "home/.local/share"),
        main_(std::make_shared<ManualExecutor>()) {
    makeDirs(scratch_ / "home/.local/share/Tarnwick");
    makeDirs(root());
  }

  const ScratchDir& scratch() const { return scratch_; }
  // The scan root every plan is made for, inside the scratch.
  std::string root() const { return scratch_ / "root"; }
  std::string at(const std::string& relative) const { return root() + "/" + relative; }
  std::string dataFolder() const { return scratch_ / "home/.local/share/Tarnwick"; }
  std::string snapshotPath() const { return dataFolder() + "/snapshot.sqlite"; }
  std::string exclusionsPath() const { return dataFolder() + "/exclusions.json"; }
  ManualExecutor& main() { return *main_; }

  CleanupViewModel::Environment environment() {
    CleanupViewModel::Environment env;
    env.main = main_;
    env.background = inlineBackground();
    env.snapshotPath = snapshotPath();
    // As a map of the root made now measured it.
    env.scanRootIdentity = rootIdentityOf(root());
    return env;
  }

  // A document group of `items` (relative paths, bytes), files written
  // with that many bytes unless `write` is false.
  CleanupResults::Group group(const std::string& label, const std::vector<std::pair<std::string, int64_t>>& items,
                              const std::string& tier = "safe", bool write = true) const {
    CleanupResults::Group group;
    group.label = label;
    group.rationale = "because";
    group.safetyTier = tier;
    group.source = "rule";
    for (const auto& [relative, bytes] : items) {
      const std::string path = at(relative);
      if (write) {
        const size_t slash = path.rfind('/');
        makeDirs(path.substr(0, slash));
        writeFile(path, static_cast<size_t>(bytes));
      }
      group.items.push_back({path, bytes, false, std::nullopt});
    }
    return group;
  }

  std::string save(std::vector<CleanupResults::Group> groups, const std::string& name = "plan.json",
                   std::vector<CleanupResults::RejectedGroup> rejected = {}) const {
    CleanupResults document;
    document.scanRoot = root();
    document.analyzedAt = 1'700'000'000;
    document.groups = std::move(groups);
    document.rejected = std::move(rejected);
    const std::string path = scratch_ / name;
    CleanupResultsFile::save(document, path);
    return path;
  }

  // Opens `path` in `model` and drains until the open is over.
  void open(CleanupViewModel& model, const std::string& path) {
    model.openResults(path);
    ASSERT_TRUE(drainUntil(main(), [&] { return model.phase().kind != CleanupViewModel::Phase::Kind::working; }));
  }

  // The group of `model` with `label`.
  static CleanupGroup named(const CleanupViewModel& model, const std::string& label) {
    for (const CleanupGroup& group : model.groups()) {
      if (group.label == label) return group;
    }
    throw std::runtime_error("no group " + label);
  }

 private:
  ScratchDir scratch_;
  ScopedEnv home_;
  ScopedEnv data_;
  std::shared_ptr<ManualExecutor> main_;
};

inline std::vector<std::string> paths(const std::vector<ResolvedItem>& items) {
  std::vector<std::string> out;
  for (const ResolvedItem& item : items) out.push_back(item.path);
  return out;
}

}  // namespace tw::testing
