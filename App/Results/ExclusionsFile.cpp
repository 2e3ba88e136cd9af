#include "App/Results/ExclusionsFile.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "App/Support/AppNotifications.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Support/VizMainThread.hpp"
#include "App/Support/VizSerialQueue.hpp"
#include "Platform/PrivateFolders.hpp"

namespace tw {

namespace {

// Made once and never destroyed, so an edit handed over during exit still
// finds its thread.
VizSerialQueue& writer() {
  static VizSerialQueue* const queue = new VizSerialQueue("tw.exclusions");
  return *queue;
}

ExclusionsFile::Outcome edit(const std::string& snapshotPath, const ExclusionsFile::Change& change) {
  ExclusionsFile::Outcome outcome;
  try {
    const ExclusionList old = ExclusionStore::load(snapshotPath);
    ExclusionList changed = old;
    if (change) change(changed);
    if (changed != old) {
      // Before the first scan nothing has made the data folder yet, and the
      // user may well set their rules first.
      (void)platform::makePrivateDataFolder(std::filesystem::path(snapshotPath).parent_path().string());
      ExclusionStore::save(changed, snapshotPath);
      outcome.changed = true;
    }
    outcome.list = std::move(changed);
  } catch (const std::exception& e) {
    outcome.failure = std::current_exception();
    outcome.error = e.what();
  } catch (...) {
    outcome.failure = std::current_exception();
    outcome.error = "unknown error";
  }
  return outcome;
}

}  // namespace

void ExclusionsFile::mutate(const std::string& snapshotPath, Change change, Done done,
                            std::shared_ptr<MainExecutor> main) {
  writer().async([snapshotPath, change = std::move(change), done = std::move(done), main = std::move(main)]() mutable {
    Outcome outcome = edit(snapshotPath, change);
    std::function<void()> deliver = [outcome = std::move(outcome), done = std::move(done)]() mutable {
      // Observers reload before the caller hears back, so both see the
      // same file.
      if (outcome.changed) AppNotifications::shared().post(AppNotifications::twExclusionsChanged);
      if (done) done(std::move(outcome));
    };
    if (main) {
      main->post(std::move(deliver));
    } else {
      vizOnMainThread(std::move(deliver))();
    }
  });
}

}  // namespace tw
