#include "engine/motion_listener_list.h"

#include <stdint.h>

#include <algorithm>

namespace Kestrix {

// Motion and its iterators.

AreaIterator::~AreaIterator() {}

VectorAreaIterator::VectorAreaIterator(const Position& start) : position(new Position(start)) {}

VectorAreaIterator::~VectorAreaIterator() { delete position; }

AreaIterator* VectorAreaIterator::clone() const { return new VectorAreaIterator(*position); }

void VectorAreaIterator::increment() { ++*position; }

const Rectangle<unsigned int>& VectorAreaIterator::getReference() const { return **position; }

const Rectangle<unsigned int>* VectorAreaIterator::getPointer() const { return &**position; }

bool VectorAreaIterator::equals(const AreaIterator* other) const {
  if (!other) return false;
  return *position == *static_cast<const VectorAreaIterator*>(other)->position;
}

AreaIteratorHandle::AreaIteratorHandle(AreaIterator* iterator) : iterator(iterator) {}

AreaIteratorHandle::AreaIteratorHandle(const AreaIteratorHandle& other)
    : iterator(other.iterator ? other.iterator->clone() : nullptr) {}

AreaIteratorHandle::AreaIteratorHandle(AreaIteratorHandle&& other) noexcept
    : iterator(other.iterator) {
  other.iterator = nullptr;
}

AreaIteratorHandle& AreaIteratorHandle::operator=(const AreaIteratorHandle& other) {
  if (this == &other) return *this;
  AreaIterator* copy = other.iterator ? other.iterator->clone() : nullptr;
  delete iterator;
  iterator = copy;
  return *this;
}

AreaIteratorHandle& AreaIteratorHandle::operator=(AreaIteratorHandle&& other) noexcept {
  if (this == &other) return *this;
  delete iterator;
  iterator = other.iterator;
  other.iterator = nullptr;
  return *this;
}

AreaIteratorHandle::~AreaIteratorHandle() { delete iterator; }

AreaIterator* AreaIteratorHandle::get() const { return iterator; }

AreaIteratorHandle& AreaIteratorHandle::operator++() {
  iterator->increment();
  return *this;
}

const Rectangle<unsigned int>& AreaIteratorHandle::operator*() const {
  return iterator->getReference();
}

const Rectangle<unsigned int>* AreaIteratorHandle::operator->() const {
  return iterator->getPointer();
}

bool AreaIteratorHandle::operator==(const AreaIteratorHandle& other) const {
  if (!iterator || !other.iterator) return iterator == other.iterator;
  return iterator->equals(other.iterator);
}

bool AreaIteratorHandle::operator!=(const AreaIteratorHandle& other) const {
  return !(*this == other);
}

Motion::Motion() : areas(new std::vector<Rectangle<unsigned int> >()) {}

Motion::Motion(const Motion& other)
    : areas(new std::vector<Rectangle<unsigned int> >(*other.areas)) {}

Motion::~Motion() { delete areas; }

Motion& Motion::operator=(const Motion& other) {
  if (this != &other) *areas = *other.areas;
  return *this;
}

void Motion::reset() { areas->clear(); }

bool Motion::isEmpty() const { return areas->empty(); }

void Motion::addArea(const Rectangle<unsigned int>& area) { areas->push_back(area); }

Motion::Areas Motion::getAreas() const {
  AreaIteratorHandle begin(new VectorAreaIterator(areas->begin()));
  AreaIteratorHandle end(new VectorAreaIterator(areas->end()));
  return Areas(std::move(begin), std::move(end));
}

MotionListener::~MotionListener() {}

// The listener list.

void MotionListenerList::add(MotionListener* listener) {
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
}

void MotionListenerList::remove(MotionListener* listener) {
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void MotionListenerList::notify(const Motion& motion) {
  for (size_t i = 0; i < listeners.size(); ++i) listeners[i]->onMotion(motion);
}

void MotionListenerList::notifyMotionMask(const cv::Mat_<bool>& mask, int frameWidth,
                                          int frameHeight) {
  if (listeners.empty()) return;
  Motion motion;
  const int rows = mask.rows;
  const int columns = mask.cols;
  // 64-bit products: the quotients fit the frame, the products need not fit 32 bits.
  const int64_t w = frameWidth;
  const int64_t h = frameHeight;
  for (int r = 0; r < rows; ++r) {
    const uchar* cells = mask.ptr<uchar>(r);
    const int64_t top = (h * r) / rows;
    // A frame lower than the mask would give bottom < top.
    const int64_t bottom = std::max(top, (h * (r + 1)) / rows - 1);
    int c = 0;
    while (c < columns) {
      if (!cells[c]) {
        ++c;
        continue;
      }
      int n = 1;
      while (c + n < columns && cells[c + n]) ++n;
      const int64_t left = (w * c) / columns;
      // A frame narrower than the mask would give right < left.
      const int64_t right = std::max(left, (w * (c + n)) / columns - 1);
      Rectangle<unsigned int> area;
      area.left = static_cast<unsigned int>(left);
      area.top = static_cast<unsigned int>(top);
      area.right = static_cast<unsigned int>(right);
      area.bottom = static_cast<unsigned int>(bottom);
      motion.addArea(area);
      c += n;
    }
  }
  notify(motion);
}

}  // namespace Kestrix
