// vizKeyringQueue: the one thread every keyring call of the app runs on.
//
// A keyring call may take as long as the desktop's keyring takes to
// answer: a locked keyring first asks the user for its password, and one
// that hangs holds the caller until D-Bus gives up. None of that may hold
// the main thread, so the settings window and the flow model hand every
// read, write and removal to this queue, one at a time in the order they
// were handed over, and take the answer back on the main thread.
//
// vizKeyringCall(context, work, done) runs `work` on the keyring thread
// and then `done` on the main thread with what `work` answered (nothing
// for work that answers nothing), unless `context` has been destroyed
// meanwhile: then the answer is dropped. `work` must not throw; it must
// not reach anything `context` owns, since the context may be gone while
// it runs. Call from the main thread.
//
// Kept in this header (no source file of its own), so that the app's
// library keeps its batches of sources as they are.
#pragma once

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

#include "App/Support/VizMainThread.hpp"
#include "App/Support/VizSerialQueue.hpp"

namespace tw {

inline VizSerialQueue& vizKeyringQueue() {
  static VizSerialQueue* const queue = new VizSerialQueue("keyring");
  return *queue;
}

template <typename Work, typename Done>
void vizKeyringCall(QObject* context, Work work, Done done) {
  // Checked only on the main thread, where the context is destroyed.
  QPointer<QObject> alive(context);
  vizKeyringQueue().async([alive, work = std::move(work), done = std::move(done)]() mutable {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      vizOnMainThread([alive, done = std::move(done)]() mutable {
        if (alive) done();
      })();
    } else {
      auto answer = work();
      vizOnMainThread([alive, done = std::move(done), answer = std::move(answer)]() mutable {
        if (alive) done(std::move(answer));
      })();
    }
  });
}

}  // namespace tw
