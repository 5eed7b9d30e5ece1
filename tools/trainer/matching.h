#ifndef KESTRIX_TOOLS_TRAINER_MATCHING_H
#define KESTRIX_TOOLS_TRAINER_MATCHING_H

#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace Training {

// What a detection of one frame is, once matched against the frame's boxes.
enum DetectionKind {
  kHit = 0,          // matched to a counted box of the kind (IoU at least the minimum)
  kBackground = 1,   // on none of the boxes: a false positive on the background
  kOnSmallBox = 2,   // on a box of the kind too small to count, at most twice its size
  kOnOtherHand = 3,  // on a box of another label
  kMisplaced = 4,    // on a counted box of the kind without a hit's overlap
};

struct FrameMatch {
  std::vector<bool> found;  // per counted box
  std::vector<int> kinds;   // per detection, a DetectionKind
};

double iou(const cv::Rect& a, const cv::Rect& b);

// Greedy matching by IoU (the best pairs first, each box and detection used once), then
// every other detection classified in the order: on a small box (a window up to twice
// the larger of that box and minSide is not held against the model, which cannot search
// below its minimum window), misplaced on a counted box, on another hand, background.
// "On" is the detector set's overlap test: either rectangle holds the other's centre.
FrameMatch matchDetections(const std::vector<cv::Rect>& counted,
                           const std::vector<cv::Rect>& small,
                           const std::vector<cv::Rect>& others,
                           const std::vector<cv::Rect>& detections, double minIou,
                           double minSide);

}  // namespace Training
}  // namespace Kestrix

#endif
