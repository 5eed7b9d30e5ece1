#include "detection/cascade/parallel_loop.h"

#include "platform/parallel_pool.h"

namespace Kestrix {

void parallelLoop(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                  int unitsPerThread) {
  const int first = range.start;
  runParallel(range.end - first, cv::getNumThreads(), unitsPerThread,
              [&](int begin, int end) { body(cv::Range(first + begin, first + end)); });
}

void parallelLoop(const cv::Range& range, const cv::ParallelLoopBody& body, int unitsPerThread) {
  const auto runBody = [&](const cv::Range& part) { body(part); };
  parallelLoop(range, runBody, unitsPerThread);
}

}  // namespace Kestrix
