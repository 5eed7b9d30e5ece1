#ifndef KESTRIX_DETECTION_CASCADE_CASCADE_PYRAMID_H
#define KESTRIX_DETECTION_CASCADE_CASCADE_PYRAMID_H

#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"

namespace Kestrix {

// One level of the pyramid as planned from the image size and the window bounds.
struct LevelPlan {
  double factor;
  cv::Size scaledImageSize;
  cv::Size processingRectSize;
  int yStep;
  int stripCount;
  int stripSize;
};

// The levels a search scans, in order of growing factor.
std::vector<LevelPlan> planLevels(const CascadeClassifier& classifier, cv::Size imageSize,
                                  double scaleFactor, cv::Size minSize, cv::Size maxSize);

// Each level resized into the start of one buffer and scanned by its own parallel loop.
void searchLevelByLevel(CascadeClassifier& classifier, const cv::Mat& grey,
                        const std::vector<LevelPlan>& plans, std::vector<cv::Rect>& candidates,
                        std::vector<cv::Rect>& partialCandidates, float stageFraction,
                        std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                        bool outputRejectLevels);

// Every level resized into its place in one image, the evaluator prepared once for that
// image, and the strips of all levels scanned by one parallel loop, each planned strip cut
// in two. A window's sums lie inside its level's part of the image (and of its band), so
// they equal the sums of the level image alone.
void searchAllLevels(CascadeClassifier& classifier, const cv::Mat& grey,
                     const std::vector<LevelPlan>& plans, std::vector<cv::Rect>& candidates,
                     std::vector<cv::Rect>& partialCandidates, float stageFraction,
                     std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                     bool outputRejectLevels);

}  // namespace Kestrix

#endif
