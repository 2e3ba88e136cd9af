/*
 * Holds committed frames in order and drops finished ones from the front only, so a frame still
 * running there keeps later ones counted even if they are done.
 */
#include "App/GPU/GpuCommandBuffer.hpp"

namespace tw {

void GpuFramesInFlight::dropCompleted() {
  while (!frames_.empty() && frames_.front()->isCompleted()) frames_.pop_front();
}

void GpuFramesInFlight::waitForSlot() {
  dropCompleted();
  while (static_cast<int>(frames_.size()) >= maxFrames_) {
    frames_.front()->waitUntilCompleted();
    frames_.pop_front();
  }
}

void GpuFramesInFlight::committed(std::shared_ptr<GpuCommandBuffer> commandBuffer) {
  if (commandBuffer) frames_.push_back(std::move(commandBuffer));
}

int GpuFramesInFlight::inFlight() {
  dropCompleted();
  return static_cast<int>(frames_.size());
}

}  // namespace tw
