// VizHeroGrain: the film grain laid over the hero disk's wedges and over the
// sand gauge.
//
// A 512 x 512 8-bit grey noise image in 2 x 2 pixel cells around mid-grey,
// with rare bright and dark specks. It comes from a fixed-seed xorshift
// generator, so every launch draws the same grain. Callers draw it at one
// point per pixel, without smoothing, usually in overlay blend mode so that
// only its deviation from mid-grey shows. Made once per process on first
// use; safe from any thread.
#pragma once

#include <QImage>

namespace tw {

class VizHeroGrain {
 public:
  static constexpr int kSide = 512;

  static const QImage& image();

 private:
  static QImage make();
};

}  // namespace tw
