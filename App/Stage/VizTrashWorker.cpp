/*
 * Runs each move to the Trash or put-back on a detached thread and posts the outcome to the
 * application's event loop. The threads own their arguments by move, so nothing of the caller's is
 * borrowed once the call returns. Batches started close together may overlap, and their results
 * can arrive in either order. The note functions only build text and share no state with the
 * threads.
 */
#include "App/Stage/VizTrashWorker.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <thread>
#include <utility>

#include "TarnwickCore/Text/PathComponents.hpp"
#include "TarnwickCore/Text/CountText.hpp"

namespace tw {

namespace {

template <typename Result, typename Done>
void deliverOnMain(Result result, Done done) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object there is no loop to post to: the result is dropped and done
  // never runs.
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [result = std::move(result), done = std::move(done)]() mutable { done(std::move(result)); },
      Qt::QueuedConnection);
}

}  // namespace

std::string VizTrashWorker::logDirectory() { return TrashService::defaultLogDirectory().value_or(std::string()); }

void VizTrashWorker::trash(std::string scanRoot, std::vector<std::string> paths, TrashDone done) {
  std::thread([scanRoot = std::move(scanRoot), paths = std::move(paths), done = std::move(done)]() mutable {
    TrashService service(scanRoot, logDirectory());
    deliverOnMain(service.trash(paths), std::move(done));
  }).detach();
}

void VizTrashWorker::putBack(std::string scanRoot, std::vector<TrashPutBack> items, PutBackDone done) {
  std::thread([scanRoot = std::move(scanRoot), items = std::move(items), done = std::move(done)]() mutable {
    TrashService service(scanRoot, logDirectory());
    deliverOnMain(service.putBack(items), std::move(done));
  }).detach();
}

std::optional<std::string> vizTrashFailureNote(const TrashBatchResult& result, int stuck) {
  if (stuck < 1) return std::nullopt;
  std::string note = countText(stuck, "item", "items");
  // The count comes from the caller, not from these lists. A permission refusal outranks other
  // failures: with both lists filled, only the cleanup plan is mentioned.
  if (!result.permissionDenied.empty()) {
    note +=
        " couldn't be moved to the Trash — root-owned items need the cleanup plan, which can erase them with "
        "administrator rights.";
  } else if (!result.failed.empty()) {
    const TrashFailure& first = result.failed.front();
    note += " couldn't be moved to the Trash: " + lastPathComponent(first.path) + " — " + first.reason;
  } else {
    note += " couldn't be moved to the Trash.";
  }
  return note;
}

std::optional<std::string> vizPutBackFailureNote(const TrashPutBackResult& result) {
  if (result.failed.empty()) return std::nullopt;
  const size_t count = result.failed.size();
  const TrashFailure& first = result.failed.front();
  std::string note = countText(static_cast<int64_t>(count), "item", "items") + " couldn't be put back: " + lastPathComponent(first.path) +
                     " — " + first.reason;
  // Three failures name the first and add "(and 2 more)".
  if (count != 1) note += " (and " + std::to_string(count - 1) + " more)";
  return note;
}

}  // namespace tw
