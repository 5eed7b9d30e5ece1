#ifndef KESTRIX_ROTATE_H
#define KESTRIX_ROTATE_H

namespace Kestrix {

// How a frame is turned before the engine looks at it. Any other value leaves the
// frame unturned (the type holds any int).
enum Rotate : int {
  Rotate0 = 0,    // unturned
  Rotate90 = 1,   // a quarter turn clockwise
  Rotate180 = 2,  // a half turn
  Rotate270 = 3,  // a quarter turn counter-clockwise
};

}  // namespace Kestrix

#endif
