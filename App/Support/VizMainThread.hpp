// vizOnMainThread: wraps work that may be called on any thread (a
// renderer's animation completion, say) so that it runs on the thread of
// the application object: at once when called there, else queued to its
// event loop. Without an application object it runs where it is called.
#pragma once

#include <functional>

namespace tw {

std::function<void()> vizOnMainThread(std::function<void()> work);

}  // namespace tw
