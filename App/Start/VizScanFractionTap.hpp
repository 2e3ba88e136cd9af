// VizScanFractionTap: the scan's paced progress, handed from the readout to
// the hero's sand without going through any widget's state.
//
// The hero column owns one (through a shared_ptr) and gives it to both the
// scan readout, which writes `value` each time it samples the pacer, and the
// sandstorm, which reads it while drawing a frame. The progress changes every
// display frame; carrying it as a plain field keeps those writes from
// scheduling repaints or layout of whoever holds the tap. `value` is 0...1
// and starts at 0. Main thread only.
#pragma once

namespace tw {

class VizScanFractionTap final {
 public:
  VizScanFractionTap() = default;

  // Shared by reference: a copy would silently stop seeing the writer.
  VizScanFractionTap(const VizScanFractionTap&) = delete;
  VizScanFractionTap& operator=(const VizScanFractionTap&) = delete;

  double value = 0;
};

}  // namespace tw
