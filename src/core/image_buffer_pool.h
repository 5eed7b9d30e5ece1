#ifndef KESTRIX_CORE_IMAGE_BUFFER_POOL_H
#define KESTRIX_CORE_IMAGE_BUFFER_POOL_H

#include <stddef.h>

#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {

// 8-bit grey pixel buffers for images that leave the owner's thread inside frames. A
// buffer is handed out again once every other holder has released it (its reference
// count is back to the pool's own), so a steady stream allocates nothing. Used by one
// thread; the other holders may release on any thread.
class ImageBufferPool {
 public:
  explicit ImageBufferPool(size_t capacity);
  ImageBufferPool(const ImageBufferPool&) = delete;
  ImageBufferPool& operator=(const ImageBufferPool&) = delete;

  // A continuous buffer of size that nobody else holds, its pixels undefined: a free
  // pooled one of that size, else a new one kept in the pool while there is room, else
  // a free pooled one of another size made over, else one outside the pool.
  cv::Mat acquire(const cv::Size& size);
  // Makes buffers of size, while there is room, until the pool holds count of them; so
  // that a known number of holders never makes acquire allocate.
  void prepare(const cv::Size& size, size_t count);
  // Keeps a continuous 8-bit grey buffer made elsewhere, while there is room, to hand out
  // once its other holders have let go.
  void adopt(const cv::Mat& buffer);

  size_t size() const { return buffers.size(); }

 private:
  static bool isFree(const cv::Mat& buffer);

  size_t capacity;
  std::vector<cv::Mat> buffers;
};

}  // namespace Kestrix

#endif
