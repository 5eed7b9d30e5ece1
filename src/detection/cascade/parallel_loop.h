#ifndef KESTRIX_DETECTION_CASCADE_PARALLEL_LOOP_H
#define KESTRIX_DETECTION_CASCADE_PARALLEL_LOOP_H

#include <functional>

#include <opencv2/core/utility.hpp>

namespace Kestrix {

// The classifier's parallel loops: body over range on the calling thread and the library's
// own pool threads (runParallel), a pool thread for each unitsPerThread indices beyond the
// caller's share. The host's setting of the image library's threads is honoured (1 runs
// every loop serially on the calling thread); the image library's own pool is not used.
void parallelLoop(const cv::Range& range, const cv::ParallelLoopBody& body, int unitsPerThread);
void parallelLoop(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                  int unitsPerThread);

}  // namespace Kestrix

#endif
