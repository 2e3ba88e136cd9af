// VizScanStep: the steps an in-process scan reaches after its walk, in the
// order it reaches them (the full build writes its snapshot beside the map
// instead, on the write queue), and the seam that hears each one: a test
// holds a scan between two steps there, to stop it at that point. A scan
// through the daemon reaches the last three: snapshotWritten once the
// daemon's done line names its file (before the app reads it back), then
// mapBuilt and pathIndexed as its tree is built from that file.
//
// vizScanStepReached() runs the hook on the thread that reached the step
// (the scan's own, or the write queue for a written snapshot). The hook is
// empty unless a test sets one. It may be replaced while a scan waits in
// it: that call runs on with the hook it began with, and whatever that
// hook holds lives until the call returns.
#pragma once

#include <functional>

namespace tw {

enum class VizScanStep { walked, snapshotWritten, mapBuilt, pathIndexed };

void setVizScanStepHook(std::function<void(VizScanStep step)> hook);
void vizScanStepReached(VizScanStep step);

}  // namespace tw
