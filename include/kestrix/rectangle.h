#ifndef KESTRIX_RECTANGLE_H
#define KESTRIX_RECTANGLE_H

namespace Kestrix {

// An area in pixels; right and bottom are inclusive.
template <typename T>
struct Rectangle {
  T left;
  T top;
  T right;
  T bottom;
};

template <typename T>
inline bool operator==(const Rectangle<T>& a, const Rectangle<T>& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

template <typename T>
inline bool operator!=(const Rectangle<T>& a, const Rectangle<T>& b) {
  return !(a == b);
}

}  // namespace Kestrix

#endif
