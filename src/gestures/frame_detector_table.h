#ifndef KESTRIX_GESTURES_FRAME_DETECTOR_TABLE_H
#define KESTRIX_GESTURES_FRAME_DETECTOR_TABLE_H

#include <map>

#include "core/frame.h"
#include "core/records.h"
#include "gestures/frame_detector.h"
#include "gestures/gesture_parameters.h"
#include "platform/mutex.h"

namespace Kestrix {

// The frame detectors the registered gesture listeners need, created on demand and
// counted per gesture type, with the tracker thread's working copy of the parameters.
// acquire and release (host threads) and process (tracker thread) exclude each other
// through the table's mutex. Lock order: the tracker loop's mutex, then the table's,
// then a result's swipe-entry mutex.
class FrameDetectorTable {
 public:
  class Entry {
   public:
    Entry() : refCount(0), detector(nullptr) {}
    ~Entry() { delete detector; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // One more listener; creates the detector of the type when there is none yet.
    // 0, or -2 when the type has no frame detector.
    int addRef(int gestureType);
    // One listener less, never below 0; the detector is kept.
    void release();
    int getRefCount() const { return refCount; }
    FrameDetector* getDetector() const { return detector; }

   private:
    int refCount;
    FrameDetector* detector;
  };

  FrameDetectorTable() {}
  ~FrameDetectorTable();
  FrameDetectorTable(const FrameDetectorTable&) = delete;
  FrameDetectorTable& operator=(const FrameDetectorTable&) = delete;

  // A listener of the type needs its frame detector: 0, -2 when the type has none (no
  // entry is left then), -6 when an exception was caught.
  int acquire(int gestureType);
  // A listener of the type is gone. Types without an entry are ignored.
  void release(int gestureType);
  // Copies the pending parameters into the working copy. Tracker thread only.
  void setParameters(const GestureParameters& pending);
  // Runs the detectors that have listeners, in ascending gesture type. An exception of
  // a detector ends this frame's pass. Tracker thread only.
  void process(const Frame& frame, FrameObjectInfo& info);

  // For tests: the type's listener count (-1 without an entry) and its detector.
  int getRefCount(int gestureType);
  FrameDetector* getDetector(int gestureType);

 private:
  std::map<int, Entry*> entries;
  GestureParameters parameters;
  Mutex mutex;
};

}  // namespace Kestrix

#endif
