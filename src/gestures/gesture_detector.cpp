#include "gestures/gesture_detector.h"

#include <kestrix/gesture.h>

namespace Kestrix {

void GestureDetector::detectInto(const FrameObjectInfo& info, GestureBatch& batch) {
  GestureList made(detect(info));
  batch.reserve(batch.size() + made.size());
  const std::vector<Gesture*> gestures = made.release();
  for (size_t i = 0; i < gestures.size(); ++i) batch.adopt(gestures[i]);
}

GestureList::~GestureList() {
  for (size_t i = 0; i < gestures.size(); ++i) delete gestures[i];
}

void GestureList::add(Gesture* gesture) {
  try {
    gestures.push_back(gesture);
  } catch (...) {
    delete gesture;
    throw;
  }
}

void GestureList::destroyAt(size_t i) {
  delete gestures[i];
  // The slot stays, so indexes hold, and the destructor's delete of null does nothing.
  gestures[i] = nullptr;
}

std::vector<Gesture*> GestureList::release() {
  std::vector<Gesture*> result;
  result.swap(gestures);
  return result;
}

void GestureBatch::adopt(Gesture* gesture) {
  try {
    items.push_back(Item{gesture, false});
  } catch (...) {
    delete gesture;
    throw;
  }
}

void GestureBatch::reserve(size_t count) { items.reserve(count); }

void* GestureBatch::takeSlot() {
  if (items.size() == items.capacity()) items.reserve(std::max<size_t>(8, 2 * items.capacity()));
  if (usedSlots == slots.size()) {
    std::unique_ptr<Slot> slot(new Slot);
    slots.push_back(std::move(slot));
  }
  return slots[usedSlots++]->bytes;
}

void GestureBatch::end(const Item& item) {
  if (!item.gesture) return;
  if (item.inSlot)
    item.gesture->~Gesture();
  else
    delete item.gesture;
}

void GestureBatch::destroyAt(size_t i) {
  end(items[i]);
  items[i].gesture = nullptr;
}

void GestureBatch::clear() {
  for (size_t i = 0; i < items.size(); ++i) end(items[i]);
  items.clear();
  usedSlots = 0;
}

}  // namespace Kestrix
