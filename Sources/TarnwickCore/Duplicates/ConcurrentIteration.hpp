// Runs one body over a range of work items on about one thread per
// processor, the calling thread among them, and returns when every item is
// done. Items are handed out one at a time in ascending order, so a slow
// item holds up only its own thread.
//
// When a body throws, items not yet started are skipped and the first
// exception is rethrown on the calling thread once the others have
// stopped. Too few threads (a start that fails) means only less
// parallelism: the calling thread alone can do all the work.
#pragma once

#include <cstddef>
#include <functional>

namespace tw {

void concurrentPerform(size_t iterations, const std::function<void(size_t index)>& body);

}  // namespace tw
