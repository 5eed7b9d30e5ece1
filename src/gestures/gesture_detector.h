#ifndef KESTRIX_GESTURES_GESTURE_DETECTOR_H
#define KESTRIX_GESTURES_GESTURE_DETECTOR_H

#include <stddef.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <kestrix/gesture.h>

#include "core/records.h"

namespace Kestrix {

class GestureBatch;

// Turns tracker results into the gestures of one gesture type.
class GestureDetector {
 public:
  virtual ~GestureDetector() {}
  // Appends the object kinds that must be detected for this detector.
  virtual void appendObjectTypes(std::vector<ObjectType>& types) = 0;
  // New heap gestures for one result; the caller owns them. On an exception nothing
  // is leaked and the detector's state is as before the call.
  virtual std::vector<Gesture*> detect(const FrameObjectInfo& info) = 0;
  // The gestures of detect, in the same order, appended to batch (whose storage is
  // reused from call to call). On an exception the detector's state is as before the
  // call; batch may hold some of the gestures. This form adds detect's heap gestures.
  virtual void detectInto(const FrameObjectInfo& info, GestureBatch& batch);
};

// Owns a list of gestures until they are released.
class GestureList {
 public:
  GestureList() {}
  explicit GestureList(std::vector<Gesture*>&& gestures) : gestures(std::move(gestures)) {}
  ~GestureList();
  GestureList(const GestureList&) = delete;
  GestureList& operator=(const GestureList&) = delete;

  // Takes ownership of gesture; deletes it if it cannot be stored.
  void add(Gesture* gesture);
  size_t size() const { return gestures.size(); }
  Gesture* operator[](size_t i) const { return gestures[i]; }
  // Deletes the gesture at i now.
  void destroyAt(size_t i);
  // Hands every gesture to the caller.
  std::vector<Gesture*> release();

 private:
  std::vector<Gesture*> gestures;
};

// The gestures of one pass, built in storage that is kept from pass to pass: once the
// batch has held as many gestures as a pass makes, building them allocates nothing.
// Heap gestures may be added as well. Owns every gesture it holds. Used by one thread.
class GestureBatch {
 public:
  GestureBatch() : usedSlots(0) {}
  ~GestureBatch() { clear(); }
  GestureBatch(const GestureBatch&) = delete;
  GestureBatch& operator=(const GestureBatch&) = delete;

  // Builds a G (one of the event classes) in the batch's storage.
  template <class G, class... Args>
  G* emplace(Args&&... args) {
    static_assert(sizeof(G) <= sizeof(Slot) && alignof(G) <= alignof(Slot),
                  "a gesture class larger than the slots");
    void* slot = takeSlot();
    G* gesture = new (slot) G(std::forward<Args>(args)...);
    items.push_back(Item{gesture, true});  // room made by takeSlot
    return gesture;
  }
  // Takes a heap gesture; deletes it if it cannot be kept.
  void adopt(Gesture* gesture);
  // Room for count gestures in all, so that adopting them cannot fail.
  void reserve(size_t count);

  size_t size() const { return items.size(); }
  Gesture* operator[](size_t i) const { return items[i].gesture; }
  // Ends the gesture at i now; its slot is used again after clear.
  void destroyAt(size_t i);
  // Ends every gesture left; keeps the storage.
  void clear();

 private:
  static constexpr size_t kSlotSize =
      std::max({sizeof(OpenHandPresence), sizeof(FistPresence), sizeof(FacePresence),
                sizeof(ThumbsUpPresence), sizeof(Swipe)});
  static constexpr size_t kSlotAlignment =
      std::max({alignof(OpenHandPresence), alignof(FistPresence), alignof(FacePresence),
                alignof(ThumbsUpPresence), alignof(Swipe)});
  struct Slot {
    alignas(kSlotAlignment) unsigned char bytes[kSlotSize];
  };
  struct Item {
    Gesture* gesture;
    bool inSlot;
  };

  // A free slot, with room for its item; throws (changing nothing) when it cannot grow.
  void* takeSlot();
  static void end(const Item& item);

  std::vector<std::unique_ptr<Slot>> slots;
  size_t usedSlots;
  std::vector<Item> items;
};

}  // namespace Kestrix

#endif
