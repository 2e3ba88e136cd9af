// What the stage view keeps between input events: the pinch accumulator
// that turns magnification into whole drill steps, and the last letters
// typed on the stage, which spell the hidden "debug" word.
#pragma once

#include <string>
#include <vector>

namespace tw {

class VizPinchSteps final {
 public:
  static constexpr double kStep = 0.3;

  // A new gesture starts from nothing.
  void begin() noexcept { pending_ = 0; }
  // Adds one event's magnification; answers the whole steps it completes,
  // true for in and false for out. The rest waits for the next event.
  std::vector<bool> add(double magnification);
  double pending() const noexcept { return pending_; }

 private:
  double pending_ = 0;
};

class VizTypedWord final {
 public:
  static constexpr size_t kKeep = 5;
  static constexpr const char32_t* kWord = U"debug";

  // Takes one lower-case letter; answers true when the buffer then spells
  // the word (and is emptied).
  bool type(char32_t letter);
  const std::u32string& buffer() const noexcept { return buffer_; }

 private:
  std::u32string buffer_;
};

}  // namespace tw
