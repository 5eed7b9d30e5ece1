/*
 * Keeps a list of moving areas and lets callers walk it without seeing the vector behind it.
 * Motion owns the vector; getAreas wraps its two ends in VectorAreaIterator objects, each owned by
 * an AreaIteratorHandle. The handle behaves like a plain iterator value: copying clones, moving
 * takes over, and the calls go through the AreaIterator interface.
 */
#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>

namespace Kestrix {

AreaIterator::~AreaIterator() {}

VectorAreaIterator::VectorAreaIterator(const Position& start) : position(new Position(start)) {}

VectorAreaIterator::~VectorAreaIterator() { delete position; }

AreaIterator* VectorAreaIterator::clone() const { return new VectorAreaIterator(*position); }

void VectorAreaIterator::increment() { ++*position; }

const Rectangle<unsigned int>& VectorAreaIterator::getReference() const { return **position; }

const Rectangle<unsigned int>* VectorAreaIterator::getPointer() const { return &**position; }

// The cast is unchecked, so other must be a VectorAreaIterator, and both must walk the same vector
// for the comparison to mean anything.
bool VectorAreaIterator::equals(const AreaIterator* other) const {
  if (!other) return false;
  return *position == *static_cast<const VectorAreaIterator*>(other)->position;
}

// Takes ownership: the destructor deletes the iterator. Null is allowed and makes an empty handle,
// which must not be incremented or dereferenced.
AreaIteratorHandle::AreaIteratorHandle(AreaIterator* iterator) : iterator(iterator) {}

// Cloned rather than shared, so each handle advances on its own and deletes its own iterator.
AreaIteratorHandle::AreaIteratorHandle(const AreaIteratorHandle& other)
    : iterator(other.iterator ? other.iterator->clone() : nullptr) {}

AreaIteratorHandle::AreaIteratorHandle(AreaIteratorHandle&& other) noexcept
    : iterator(other.iterator) {
  other.iterator = nullptr;
}

AreaIteratorHandle& AreaIteratorHandle::operator=(const AreaIteratorHandle& other) {
  if (this == &other) return *this;
  // Cloned before the old iterator is deleted: if cloning throws, this handle is unchanged.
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
  // An empty handle equals only another empty one; equals is called only when both have an
  // iterator.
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
  // Copies the elements into this object's own vector. The pointers stay separate, so each
  // destructor deletes its own.
  if (this != &other) *areas = *other.areas;
  return *this;
}

void Motion::reset() { areas->clear(); }

bool Motion::isEmpty() const { return areas->empty(); }

void Motion::addArea(const Rectangle<unsigned int>& area) { areas->push_back(area); }

// The range refers to the live vector and copies no areas. Adding an area, a reset, an assignment
// or the end of this Motion can invalidate it. Without areas, begin equals end.
Motion::Areas Motion::getAreas() const {
  AreaIteratorHandle begin(new VectorAreaIterator(areas->begin()));
  AreaIteratorHandle end(new VectorAreaIterator(areas->end()));
  return Areas(std::move(begin), std::move(end));
}

MotionListener::~MotionListener() {}

}  // namespace Kestrix
