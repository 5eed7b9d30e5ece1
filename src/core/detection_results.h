#ifndef KESTRIX_CORE_DETECTION_RESULTS_H
#define KESTRIX_CORE_DETECTION_RESULTS_H

#include <map>
#include <vector>

#include <opencv2/core/core.hpp>

#include "core/records.h"

namespace Kestrix {

// One detection pass: per object kind, the grouped windows every stage accepted and the
// grouped windows rejected only late, in pixels of the caller's frame after its rotation.
struct DetectionResults {
  std::map<ObjectType, std::vector<cv::Rect>> objects;
  std::map<ObjectType, std::vector<cv::Rect>> partialObjects;

  void clear() {
    objects.clear();
    partialObjects.clear();
  }
};

}  // namespace Kestrix

#endif
