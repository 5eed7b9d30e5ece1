#include "engine/motion_listener_list.h"

#include <stdint.h>

#include <algorithm>

namespace Kestrix {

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

namespace {

// Appends one area per horizontal run of moving cells.
void appendMaskAreas(const cv::Mat_<bool>& mask, int frameWidth, int frameHeight, Motion& motion) {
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
}

// Clears notifying when the notification ends, also by an exception.
class NotifyingScope {
 public:
  explicit NotifyingScope(bool& flag) : flag(flag) { flag = true; }
  ~NotifyingScope() { flag = false; }
  NotifyingScope(const NotifyingScope&) = delete;
  NotifyingScope& operator=(const NotifyingScope&) = delete;

 private:
  bool& flag;
};

}  // namespace

void MotionListenerList::notifyMotionMask(const cv::Mat_<bool>& mask, int frameWidth,
                                          int frameHeight) {
  if (listeners.empty()) return;
  if (notifying) {
    Motion own;
    appendMaskAreas(mask, frameWidth, frameHeight, own);
    notify(own);
    return;
  }
  // Motion cannot reserve: grow it once to the most runs a mask of this size holds.
  const int most = mask.rows * ((mask.cols + 1) / 2);
  if (most > areaCapacity) {
    motion.reset();
    for (int i = 0; i < most; ++i) motion.addArea(Rectangle<unsigned int>());
    areaCapacity = most;
  }
  motion.reset();
  appendMaskAreas(mask, frameWidth, frameHeight, motion);
  NotifyingScope scope(notifying);
  notify(motion);
}

}  // namespace Kestrix
