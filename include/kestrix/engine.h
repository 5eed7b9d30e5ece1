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
//       gesture type not served, listener not registered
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
  enum ParameterId {
    RegionOfInterest = 1002,      // 0 off, anything else on
    SwipeMaxFrames = 3000,        // 0 refused
    SwipeMinFrames = 3001,        // 0 refused
    SwipeStillShift = 3002,
    SwipeCooldownFrames = 3003,
    SwipeMotionSharePercent = 3004,
    SwipeDirectionSharePercent = 3005,
    SwipeMinScore = 3006,
    SwipeAdaptiveLevel = 3007,    // 0 off, anything else on
    SwipeLevelHysteresis = 3008,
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
  int registerStateListener(StateListener* listener);
  int unregisterStateListener(StateListener* listener);
  int registerMotionListener(MotionListener& listener);
  int unregisterMotionListener(MotionListener& listener);

  class Private;

 private:
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Private* d;
};

}  // namespace Kestrix

#endif
