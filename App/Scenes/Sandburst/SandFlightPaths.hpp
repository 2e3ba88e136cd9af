// Where a flying grain is drawn at a moment of the effect clock, and where
// a grain thrown at the bin lands. Pure functions of the flight record.
//
// A grain's "draw n of seed s" is the n-th output of a Mulberry32 stream
// started at s, so per-grain randomness needs no stored state.
//
// The seat weight of a drawn flight (the fourth colour component) is above
// 0 while the grain still sits, or has only just left, in the sunburst:
// such vertices go to the seated run, the others to the flight run.
#pragma once

#include <cstdint>
#include <utility>

#include "App/Scenes/Sandburst/SandEffectRecords.hpp"
#include "App/Scenes/Sandburst/SandRecords.hpp"

namespace tw {

// Draw n (from 1) of the Mulberry32 stream seeded with s.
float sandDraw(uint32_t s, int n);

// (id x 0x9E3779B1, 32-bit wrap-around) xor salt: the seed of a per-node or
// per-counter stream.
uint32_t sandHashSeed(int64_t id, uint32_t salt);

// The landing slot of the i-th grain thrown at the bin: (lat in [-1, 1),
// lift in [0, 1]); a mound, high in the middle.
std::pair<float, float> sandBinSlot(int64_t i);

// The fractional part with the sign of `v`.
float sandSignedFraction(float v);

struct SandFlightEnv {
  float clk = 0;
  float dpr = 1;
  int64_t style = 0;  // 0 spiral, 1 accretion, 2 implosion
  SandCan can;
};

// A hole flight's position and size (before the common finish) at
// progress q in [0, 1].
struct SandFlightPose {
  float x = 0, y = 0, size = 0;
};
SandFlightPose sandHolePose(const PileFly& f, float q, float dpr, int64_t style);

// The vertex of a flight that has not arrived (progress below 1).
DynVertex sandFlightVertex(const PileFly& f, const SandFlightEnv& env);

// A departed hole flight turned back home from where it is now.
PileFly sandReturnFlight(const PileFly& h, const SandFlightEnv& env);

}  // namespace tw
