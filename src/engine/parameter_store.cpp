#include "engine/parameter_store.h"

#include <kestrix/engine.h>

#include "core/result_codes.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

namespace {
// Relies on the swipe ids being contiguous. An id added inside the range passes this check, so it
// needs a case in both switches: without one, set reports success with no effect and get leaves
// *value unwritten.
bool isSwipeParameter(int id) {
  return id >= Engine::SwipeMaxFrames && id <= Engine::SwipePeakLevelPercent;
}
}  // namespace

int ParameterStore::set(int id, int value) {
  if (id == Engine::RegionOfInterest) return config.setUseRoi(value != 0);
  if (!isSwipeParameter(id)) return kResultBadArgument;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  SwipeParameters& swipe = pending.getSwipeParameters();
  switch (id) {
    case Engine::SwipeMaxFrames: return swipe.setMaxSwipeFrames(value);
    case Engine::SwipeMinFrames: return swipe.setMinSwipeFrames(value);
    case Engine::SwipeStillShift: swipe.setStillShift(value); break;
    case Engine::SwipeCooldownFrames: swipe.setCooldownFrames(value); break;
    case Engine::SwipeMotionSharePercent: swipe.setMotionSharePercent(value); break;
    case Engine::SwipeDirectionSharePercent: swipe.setDirectionSharePercent(value); break;
    case Engine::SwipeMinScore: swipe.setMinScore(value); break;
    case Engine::SwipeAdaptiveLevel: swipe.setAdaptiveLevel(value != 0); break;
    case Engine::SwipeLevelHysteresis: swipe.setLevelHysteresis(value); break;
    case Engine::SwipePeakLevelPercent: swipe.setPeakLevelPercent(value); break;
  }
  return kResultOk;
}

int ParameterStore::get(int id, int* value) const {
  if (id == Engine::RegionOfInterest) {
    *value = config.getUseRoi() ? 1 : 0;
    return kResultOk;
  }
  if (!isSwipeParameter(id)) return kResultBadArgument;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  const SwipeParameters& swipe = pending.getSwipeParameters();
  switch (id) {
    case Engine::SwipeMaxFrames: *value = swipe.getMaxSwipeFrames(); break;
    case Engine::SwipeMinFrames: *value = swipe.getMinSwipeFrames(); break;
    case Engine::SwipeStillShift: *value = swipe.getStillShift(); break;
    case Engine::SwipeCooldownFrames: *value = swipe.getCooldownFrames(); break;
    case Engine::SwipeMotionSharePercent: *value = swipe.getMotionSharePercent(); break;
    case Engine::SwipeDirectionSharePercent: *value = swipe.getDirectionSharePercent(); break;
    case Engine::SwipeMinScore: *value = swipe.getMinScore(); break;
    case Engine::SwipeAdaptiveLevel: *value = swipe.isAdaptiveLevel() ? 1 : 0; break;
    case Engine::SwipeLevelHysteresis: *value = swipe.getLevelHysteresis(); break;
    case Engine::SwipePeakLevelPercent: *value = swipe.getPeakLevelPercent(); break;
  }
  return kResultOk;
}

GestureParameters ParameterStore::copyGestureParameters() const {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return pending;
}

}  // namespace Kestrix
