/*
 * Both classes carry unfinished input from one call to the next and answer once it completes
 * something.
 */
#include "App/Stage/VizStageViewGestures.hpp"

namespace tw {

std::vector<bool> VizPinchSteps::add(double magnification) {
  pending_ += magnification;
  std::vector<bool> steps;
  while (pending_ <= -kStep) {
    pending_ += kStep;
    steps.push_back(false);
  }
  // With kStep 0.3, a pending 0.7 gives two true steps and leaves about 0.1.
  while (pending_ >= kStep) {
    pending_ -= kStep;
    steps.push_back(true);
  }
  return steps;
}

bool VizTypedWord::type(char32_t letter) {
  buffer_.push_back(letter);
  if (buffer_.size() > kKeep) buffer_.erase(0, buffer_.size() - kKeep);
  if (buffer_ != kWord) return false;
  buffer_.clear();
  return true;
}

}  // namespace tw
