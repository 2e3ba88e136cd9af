// VizRGB: one colour inside the visualisation, as the GPU layer takes it.
//
// Gamma-encoded sRGB components, normally 0...1, held as three floats so
// that a colour can be copied into vertex and fragment records unchanged.
// Arithmetic that leaves the range (a brightened tint) is allowed; whoever
// needs a displayable colour clamps.
#pragma once

namespace tw {

struct VizRGB {
  float r = 0;
  float g = 0;
  float b = 0;

  friend bool operator==(const VizRGB&, const VizRGB&) = default;
};

}  // namespace tw
