#include "gestures/frame_detector_table.h"

#include <memory>

#include <kestrix/engine.h>

#include "core/result_codes.h"
#include "gestures/swipe_detector.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

int FrameDetectorTable::Entry::addRef(int gestureType) {
  ++refCount;
  if (detector) return kResultOk;
  if (gestureType != Engine::SwipeGesture) return kResultBadArgument;
  detector = new SwipeDetector();
  return kResultOk;
}

void FrameDetectorTable::Entry::release() {
  if (refCount > 0) --refCount;
}

FrameDetectorTable::~FrameDetectorTable() {
  for (std::map<int, Entry*>::iterator it = entries.begin(); it != entries.end(); ++it)
    delete it->second;
}

int FrameDetectorTable::acquire(int gestureType) {
  try {
    ScopedLock lock(&mutex, ScopedLock::Blocking);
    std::map<int, Entry*>::iterator it = entries.find(gestureType);
    if (it != entries.end()) return it->second->addRef(gestureType);
    std::unique_ptr<Entry> entry(new Entry());
    const int result = entry->addRef(gestureType);
    if (result != kResultOk) return result;
    entries.insert(std::make_pair(gestureType, entry.get()));
    entry.release();
    return kResultOk;
  } catch (...) {
    return kResultException;
  }
}

void FrameDetectorTable::release(int gestureType) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  std::map<int, Entry*>::iterator it = entries.find(gestureType);
  if (it != entries.end()) it->second->release();
}

// Needs no lock, since parameters is used only here and in process, both on the tracker thread.
void FrameDetectorTable::setParameters(const GestureParameters& pending) { parameters = pending; }

void FrameDetectorTable::process(const Frame& frame, FrameObjectInfo& info) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    for (std::map<int, Entry*>::iterator it = entries.begin(); it != entries.end(); ++it) {
      if (it->second->getRefCount() > 0)
        it->second->getDetector()->process(frame, info, parameters);
    }
  } catch (...) {
    // The rest of this frame's pass is skipped; the next frame runs every detector.
  }
}

int FrameDetectorTable::getRefCount(int gestureType) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  std::map<int, Entry*>::const_iterator it = entries.find(gestureType);
  return it == entries.end() ? -1 : it->second->getRefCount();
}

FrameDetector* FrameDetectorTable::getDetector(int gestureType) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  std::map<int, Entry*>::const_iterator it = entries.find(gestureType);
  return it == entries.end() ? nullptr : it->second->getDetector();
}

}  // namespace Kestrix
