#ifndef KESTRIX_DETECTION_CASCADE_CASCADE_STRIP_SCAN_H
#define KESTRIX_DETECTION_CASCADE_CASCADE_STRIP_SCAN_H

#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/core/core.hpp>
#include <opencv2/core/utility.hpp>

#include "detection/cascade/cascadedetect.h"

namespace Kestrix {

// Nearest integer, halfway cases to the even neighbour (saturated: a huge scale factor
// makes huge window sizes before the pyramid stops).
inline int roundEven(double value) {
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lrint(value));
}

// Where one level's windows go: the four lists (rejectLevels and levelWeights null
// outside reject-levels mode) and the mutex that guards them.
struct LevelLists {
  std::vector<cv::Rect>* objects;
  std::vector<cv::Rect>* partialObjects;
  std::vector<int>* rejectLevels;
  std::vector<double>* levelWeights;
  cv::Mutex* mtx;
};

// One level's scan: the range of window origins, the strips, the scale, and where the
// level image lies in the image the evaluator was prepared for.
struct LevelScan {
  cv::Size processingRectSize;
  int stripSize;
  int yStep;
  double factor;
  cv::Point origin;
};

// Work per thread of the strip scan: a pool thread is woken for each so many strips
// (about 300 windows each) beyond the caller's own share; less work than that costs more
// to hand over than it saves.
constexpr int kStripsPerThread = 4;

// Scans the strips [start, end) of one level with the given evaluator.
void scanStrips(CascadeClassifier& classifier, cv::Ptr<FeatureEvaluator>& evaluator,
                const LevelScan& level, int start, int end, float stageFraction,
                const LevelLists& lists);

}  // namespace Kestrix

#endif
