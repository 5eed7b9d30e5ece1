#include "engine/frame_steps.h"

namespace Kestrix {

FrameSteps::~FrameSteps() {}

void FrameSteps::tracked(const Frame&, FrameObjectInfo&) {}

void FrameSteps::handingOver() {}

FrameSteps& FrameSteps::plain() {
  // Never destroyed: an engine that outlives static destruction may still use it.
  static FrameSteps* const steps = new FrameSteps;
  return *steps;
}

}  // namespace Kestrix
