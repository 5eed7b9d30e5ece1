/*
 * Carries the swipe settings from the caller to the swipe detector. The two shift bounds have no
 * setters of their own because they follow from the frame limits; the remaining setters store
 * their value unchecked, and the detector's steps handle unusual values where they use them.
 */
#ifndef KESTRIX_GESTURES_GESTURE_PARAMETERS_H
#define KESTRIX_GESTURES_GESTURE_PARAMETERS_H

#include <stdint.h>

namespace Kestrix {

// The swipe detector's settings. Shifts are in columns of its 32-column image; frame
// counts are processed frames.
class SwipeParameters {
 public:
  SwipeParameters();

  // Also set minShift (maxShift) = 32 / value. 0 is refused with -2 and changes nothing.
  int setMaxSwipeFrames(int value);
  // Keep this at or below maxSwipeFrames. With 8 here and a maximum of 4, maxShift is 4 but
  // minShift is 8, which leaves pathScore an empty window.
  int setMinSwipeFrames(int value);
  void setStillShift(int value) { stillShift = value; }
  void setCooldownFrames(int value) { cooldownFrames = value; }
  // At 50, a direction's path score must exceed the score for staying still.
  void setMotionSharePercent(int value) { motionSharePercent = value; }
  // Below 50 both directions can qualify at once; decide then takes the one it tests first.
  void setDirectionSharePercent(int value) { directionSharePercent = value; }
  void setMinScore(int value) { minScore = value; }
  void setAdaptiveLevel(bool value) { adaptiveLevel = value; }
  void setLevelHysteresis(int value) { levelHysteresis = value; }
  // Used in adaptive mode only.
  void setPeakLevelPercent(int value) { peakLevelPercent = value; }

  int getMaxSwipeFrames() const { return maxSwipeFrames; }
  int getMinSwipeFrames() const { return minSwipeFrames; }
  int getMinShift() const { return minShift; }
  int getMaxShift() const { return maxShift; }
  int getStillShift() const { return stillShift; }
  int getLevelHysteresis() const { return levelHysteresis; }
  int getCooldownFrames() const { return cooldownFrames; }
  int getMinScore() const { return minScore; }
  int getMotionSharePercent() const { return motionSharePercent; }
  int getDirectionSharePercent() const { return directionSharePercent; }
  int getPeakLevelPercent() const { return peakLevelPercent; }
  bool isAdaptiveLevel() const { return adaptiveLevel; }

 private:
  int32_t maxSwipeFrames;
  int32_t minSwipeFrames;
  int32_t minShift;
  int32_t maxShift;
  int32_t stillShift;
  int32_t levelHysteresis;
  int32_t cooldownFrames;
  int32_t minScore;
  int32_t motionSharePercent;
  int32_t directionSharePercent;
  int32_t peakLevelPercent;
  bool adaptiveLevel;
};

// The holder through which the gesture parameters travel.
class GestureParameters {
 public:
  SwipeParameters& getSwipeParameters() { return swipe; }
  const SwipeParameters& getSwipeParameters() const { return swipe; }

 private:
  SwipeParameters swipe;
};

}  // namespace Kestrix

#endif
