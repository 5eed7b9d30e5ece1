#ifndef KESTRIX_MOTION_H
#define KESTRIX_MOTION_H

#include <utility>
#include <vector>

#include <kestrix/export.h>
#include <kestrix/rectangle.h>

namespace Kestrix {

// Walks the areas of a Motion.
class KESTRIX_API AreaIterator {
 public:
  // A new heap iterator at the same position; the caller owns it.
  virtual AreaIterator* clone() const = 0;
  virtual ~AreaIterator();
  // Advances to the next area.
  virtual void increment() = 0;
  virtual const Rectangle<unsigned int>& getReference() const = 0;
  virtual const Rectangle<unsigned int>* getPointer() const = 0;
  // Whether both stand at the same position; false for null.
  virtual bool equals(const AreaIterator* other) const = 0;
};

// An iterator into a Motion's area vector.
class KESTRIX_API VectorAreaIterator : public AreaIterator {
 public:
  typedef std::vector<Rectangle<unsigned int> >::const_iterator Position;

  explicit VectorAreaIterator(const Position& position);
  ~VectorAreaIterator() override;
  AreaIterator* clone() const override;
  void increment() override;
  const Rectangle<unsigned int>& getReference() const override;
  const Rectangle<unsigned int>* getPointer() const override;
  // other must be null or a VectorAreaIterator.
  bool equals(const AreaIterator* other) const override;

 private:
  VectorAreaIterator(const VectorAreaIterator&) = delete;
  VectorAreaIterator& operator=(const VectorAreaIterator&) = delete;

  Position* position;
};

// Owns one AreaIterator; copies clone it. Use it like a forward iterator:
//   for (AreaIteratorHandle it = areas.first; it != areas.second; ++it) use(*it);
class KESTRIX_API AreaIteratorHandle {
 public:
  // Takes ownership of iterator (may be null).
  explicit AreaIteratorHandle(AreaIterator* iterator);
  AreaIteratorHandle(const AreaIteratorHandle& other);
  AreaIteratorHandle(AreaIteratorHandle&& other) noexcept;
  AreaIteratorHandle& operator=(const AreaIteratorHandle& other);
  AreaIteratorHandle& operator=(AreaIteratorHandle&& other) noexcept;
  ~AreaIteratorHandle();

  AreaIterator* get() const;
  AreaIteratorHandle& operator++();
  const Rectangle<unsigned int>& operator*() const;
  const Rectangle<unsigned int>* operator->() const;
  // Two handles are equal when their iterators stand at the same position (or both
  // are null).
  bool operator==(const AreaIteratorHandle& other) const;
  bool operator!=(const AreaIteratorHandle& other) const;

 private:
  AreaIterator* iterator;
};

// The moving areas of one frame, in pixels of the caller's frame as delivered (not
// turned by the rotation). A value type: copies have areas of their own.
class KESTRIX_API Motion {
 public:
  typedef std::pair<AreaIteratorHandle, AreaIteratorHandle> Areas;

  Motion();
  Motion(const Motion& other);
  ~Motion();
  Motion& operator=(const Motion& other);

  void reset();
  bool isEmpty() const;
  void addArea(const Rectangle<unsigned int>& area);
  // Begin and end of the areas in insertion order; the caller owns both. They stay
  // valid while this Motion lives and gets no area added.
  Areas getAreas() const;

 private:
  std::vector<Rectangle<unsigned int> >* areas;
};

}  // namespace Kestrix

#endif
