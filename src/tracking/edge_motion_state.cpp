#include "tracking/edge_motion_state.h"

#include <stdexcept>

namespace Kestrix {

EdgeFrame::~EdgeFrame() { release(); }

void EdgeFrame::release() {
  delete[] labels;
  labels = nullptr;
  delete[] gradient;
  gradient = nullptr;
}

void EdgeFrame::allocate(int maxPixels) {
  release();
  gradient = new GradientSample[maxPixels]();
  labels = new int32_t[maxPixels]();
}

void destroyEdgeMotionState(EdgeMotionState* state) {
  if (!state) return;
  // The slots release their arrays here and set them to null, so the slots'
  // destructors, run by the delete below, find nothing left to free.
  state->frames[0].release();
  state->frames[1].release();
  delete[] state->smoothTemp;
  state->smoothTemp = nullptr;
  delete[] state->smoothed;
  state->smoothed = nullptr;
  delete state;
}

EdgeMotionState* createEdgeMotionState(int width, int height, int maxPixels) {
  if (width < 0 || height < 0 || maxPixels < 0 ||
      static_cast<long long>(width) * height > maxPixels) {
    throw std::invalid_argument("edge motion block: image larger than its pixel budget");
  }
  // Value-initialised: every array and counter of the block starts at zero.
  EdgeMotionState* state = new EdgeMotionState();
  try {
    state->width = width;
    state->height = height;
    state->frames[0].allocate(maxPixels);
    state->frames[1].allocate(maxPixels);
    state->smoothTemp = new uint16_t[maxPixels]();
    state->smoothed = new int32_t[maxPixels]();
  } catch (...) {
    destroyEdgeMotionState(state);
    throw;
  }
  state->imageScale = 1.0;
  state->highThreshold = kInitialHighThreshold;
  state->lowThreshold = kInitialLowThreshold;
  state->minThreshold = kInitialMinThreshold;
  return state;
}

}  // namespace Kestrix
