#ifndef KESTRIX_ENGINE_H
#define KESTRIX_ENGINE_H

#include <kestrix/export.h>
#include <kestrix/rotate.h>

namespace Kestrix {

class GestureListener;
class MotionListener;
class StateListener;

// The gesture-recognition engine. Create one, init it with the frame size, register
// listeners, and pass every grey camera frame to handleImage. All callbacks arrive on
// the thread that calls handleImage (a new state listener is told the current state
// at once, on the registering thread).
//
// Result codes:
//    0  success
//   -1  a classifier model failed to load
//   -2  a bad argument: null pointer, bad size or stride, unknown parameter id,
//       gesture type not served, gesture listener not registered (unregistering a
//       state or motion listener that is not registered succeeds)
//   -3  not initialised, or init called a second time
//   -6  an exception was caught inside the engine
//
// Threads: handleImage is called from one host thread at a time; registering or
// unregistering state or motion listeners must not overlap a running handleImage.
// Gesture listeners may be registered and unregistered from any thread, also while
// handleImage runs. From inside a gesture listener's onGesture, handleImage,
// registerGestureListener and unregisterGestureListener of any engine, the one that
// delivers the gesture or another, return -2 and do nothing. (An engine delivers while
// holding the lock that gesture registration takes, so that a listener is never called
// once its unregisterGestureListener has returned; two engines calling into each other
// from their listeners on two threads would otherwise wait for each other forever.)
class KESTRIX_API Engine {
 public:
  // Gesture types for registerGestureListener.
  enum GestureType {
    OpenHandGesture = 0,
    FistGesture = 1,
    FaceGesture = 2,
    ThumbsUpGesture = 3,
    SwipeGesture = 6,
  };

  // Parameter ids for setParameter / getParameter (all take ints).
  //
  // The swipe detector (3000-3009) shrinks each frame to 32 columns; shifts are in those
  // columns (1/32 of the turned frame's width) per processed frame, counts are processed
  // frames. It follows the best path of image change that moves towards higher columns,
  // towards lower columns, or stays within SwipeStillShift columns, and votes for a
  // moving path only when its score beats the still path's. Real limits with the
  // defaults: content that moves SwipeStillShift columns a frame or less is a still path
  // and never swipes, whatever SwipeMaxFrames says; at SwipeStillShift + 1 columns only
  // narrow content can win (an object 5 columns wide ties with the still path and is
  // refused). So the slowest swipe accepted moves about 2 columns a frame (16 frames to
  // cross the image), reliably 3 (11 frames); the fastest moves 32 / SwipeMinFrames
  // columns (10, about 3 frames to cross). Once the majority of the last 4 votes turns
  // to a direction, one swipe is reported; a swipe needs at least 6 processed frames
  // after the detector starts.
  enum ParameterId {
    RegionOfInterest = 1002,  // 0 off, anything else on
    // Default 31. Sets the smallest shift of a moving path to 32 / value (1); the still
    // path bounds the real slowest swipe (see above). 0 refused.
    SwipeMaxFrames = 3000,
    // Default 3. Sets the largest shift of a moving path to 32 / value (10). 0 refused.
    SwipeMinFrames = 3001,
    // Default 1. A still path shifts by at most this many columns a frame either way;
    // a swipe must move faster than this.
    SwipeStillShift = 3002,
    // Default 0. After a swipe, one in the other direction is suppressed until this many
    // frames without a majority have passed; 0 or less: no suppression.
    SwipeCooldownFrames = 3003,
    // Default 50. A moving path's score must be more than this percentage of its score
    // plus the still path's.
    SwipeMotionSharePercent = 3004,
    // Default 52. The winning direction's score must be more than this percentage of
    // both directions' scores.
    SwipeDirectionSharePercent = 3005,
    // Default 1500. The winning score must exceed this (adaptive: its excess over the
    // tracked baseline must). Scores grow with the contrast, height and path length of
    // what moves: one column changing by full contrast over the whole height of a 4:3
    // frame adds 24 x 255 = 6120 to a path.
    SwipeMinScore = 3006,
    SwipeAdaptiveLevel = 3007,    // default 0 (fixed SwipeMinScore test); anything else on
    SwipeLevelHysteresis = 3008,  // default 300: hysteresis of the adaptive level's peaks
    // Default 70. Adaptive only: the score must be more than this percentage of the
    // tracked peak level minus the baseline.
    SwipePeakLevelPercent = 3009,
  };

  // The largest frame side init accepts, and the largest ratio of the long side to
  // the short side.
  static const int kMaxFrameSide = 16384;
  static const int kMaxAspectRatio = 16;

  Engine();
  ~Engine();

  // Frames of width x height 8-bit grey pixels, rows `stride` bytes apart (0 means
  // width). -2 for a size <= 0, a negative stride, a positive stride below width, a
  // side above kMaxFrameSide or a long side more than kMaxAspectRatio times the short
  // side; -3 when already initialised; -6 when the engine could not be built (for
  // example a thread could not be started). A failed init may be retried.
  int init(int width, int height, int stride);

  // One camera frame; the buffer is read during the call only. 0 also when the frame
  // is dropped (too soon after the last one, engine busy, scene idle); -2 for a null
  // image (even before init); -3 before init; -6 when the frame's work failed; -2
  // from inside a gesture listener.
  int handleImage(unsigned long long timestamp, unsigned char* image, Rotate rotation);

  int setParameter(int id, int value);
  int setParameter(int id, float value);  // -2: no parameter takes a float
  int getParameter(int id, int* value);
  int getParameter(int id, float* value);  // -2: no parameter takes a float

  // Percentage (0 to 100) of black pixels in the last searched detection image.
  int getBlackLevel();

  // Gesture types: GestureType. A type takes any number of listeners (the same one
  // twice gets each gesture twice). -2 for a null listener (even before init), a type
  // the engine does not serve, or from inside a gesture listener; -1 when the type's
  // object kind cannot be started; -6 on an internal failure. A refused registration
  // leaves nothing registered.
  int registerGestureListener(int gestureType, GestureListener* listener);
  // Removes one registration (the earliest). -2 for a null listener, a listener not
  // registered for the type, or from inside a gesture listener.
  int unregisterGestureListener(int gestureType, GestureListener* listener);
  // The new listener is told the current state at once. -2 for a null listener.
  int registerStateListener(StateListener* listener);
  // Removes the earliest registration; 0 also for a listener not registered. -2 for a
  // null listener.
  int unregisterStateListener(StateListener* listener);
  // A listener registered twice is told once per frame.
  int registerMotionListener(MotionListener& listener);
  // 0 also for a listener not registered.
  int unregisterMotionListener(MotionListener& listener);

  class Private;

 private:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Private* d;
};

}  // namespace Kestrix

#endif
