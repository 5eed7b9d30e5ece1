/*
 * Recycles pixel buffers by reference count, with no call to give one back. The header acquire
 * returns raises the count, so the buffer stays busy until its last outside holder goes. prepare
 * and adopt add to the same list, up to capacity.
 */
#include "core/image_buffer_pool.h"

namespace Kestrix {

ImageBufferPool::ImageBufferPool(size_t capacity) : capacity(capacity) {
  buffers.reserve(capacity);
}

bool ImageBufferPool::isFree(const cv::Mat& buffer) {
  // Acquire pairs with the release of the last other holder, so its use of the pixels
  // is over before they are written again.
  return buffer.u != nullptr && __atomic_load_n(&buffer.u->refcount, __ATOMIC_ACQUIRE) == 1;
}

cv::Mat ImageBufferPool::acquire(const cv::Size& size) {
  for (size_t i = 0; i < buffers.size(); ++i)
    if (buffers[i].size() == size && isFree(buffers[i])) return buffers[i];
  if (buffers.size() < capacity) {
    buffers.push_back(cv::Mat(size, CV_8UC1));
    return buffers.back();
  }
  for (size_t i = 0; i < buffers.size(); ++i)
    if (isFree(buffers[i])) {
      // The slot is reused for the new size, so the pool does not grow.
      buffers[i].create(size, CV_8UC1);
      return buffers[i];
    }
  return cv::Mat(size, CV_8UC1);
}

void ImageBufferPool::prepare(const cv::Size& size, size_t count) {
  size_t have = 0;
  for (size_t i = 0; i < buffers.size(); ++i)
    if (buffers[i].size() == size) ++have;
  for (; have < count && buffers.size() < capacity; ++have)
    buffers.push_back(cv::Mat(size, CV_8UC1));
}

void ImageBufferPool::adopt(const cv::Mat& buffer) {
  if (buffers.size() >= capacity || buffer.type() != CV_8UC1 || !buffer.isContinuous() ||
      buffer.data != buffer.datastart)
    return;
  // A second header of one buffer in the list would keep its count at two or more, and isFree
  // could never succeed.
  for (size_t i = 0; i < buffers.size(); ++i)
    if (buffers[i].u == buffer.u) return;
  buffers.push_back(buffer);
}

}  // namespace Kestrix
