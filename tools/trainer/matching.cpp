/*
 * Scores one frame's detections against its labelled boxes. Overlapping pairs are first matched
 * greedily by IoU; each detection left over then gets the first kind that applies, falling back to
 * the background kind it started with. The result's vectors run parallel to counted and
 * detections.
 */
#include "matching.h"

#include <math.h>

#include <algorithm>
#include <tuple>

#include "core/records.h"

namespace Kestrix {
namespace Training {

double iou(const cv::Rect& a, const cv::Rect& b) {
  const double inter = (double)(a & b).area();
  const double uni = (double)a.area() + (double)b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

FrameMatch matchDetections(const std::vector<cv::Rect>& counted,
                           const std::vector<cv::Rect>& small,
                           const std::vector<cv::Rect>& others,
                           const std::vector<cv::Rect>& detections, double minIou,
                           double minSide) {
  FrameMatch m;
  m.found.assign(counted.size(), false);
  m.kinds.assign(detections.size(), kBackground);
  std::vector<std::tuple<double, int, int>> pairs;
  for (size_t b = 0; b < counted.size(); ++b)
    for (size_t d = 0; d < detections.size(); ++d) {
      const double v = iou(counted[b], detections[d]);
      // The negated IoU makes an ascending sort put the best pair first; ties go to the lower box
      // index, then the lower detection index.
      if (v >= minIou) pairs.emplace_back(-v, (int)b, (int)d);
    }
  std::sort(pairs.begin(), pairs.end());
  for (const auto& p : pairs) {
    const int b = std::get<1>(p), d = std::get<2>(p);
    if (m.found[b] || m.kinds[d] == kHit) continue;
    m.found[b] = true;
    m.kinds[d] = kHit;
  }
  for (size_t d = 0; d < detections.size(); ++d) {
    if (m.kinds[d] == kHit) continue;
    const cv::Rect& r = detections[d];
    // Sizes are compared as sides of equal-area squares. With a 10 x 10 small box and minSide 24,
    // detections up to side 48 qualify.
    const double side = sqrt((double)r.area());
    for (const auto& s : small)
      if (rectsOverlap(s, r) && side <= 2.0 * std::max(sqrt((double)s.area()), minSide))
        m.kinds[d] = kOnSmallBox;
    if (m.kinds[d] != kBackground) continue;
    for (const auto& c : counted)
      if (rectsOverlap(c, r)) m.kinds[d] = kMisplaced;
    if (m.kinds[d] != kBackground) continue;
    for (const auto& o : others)
      if (rectsOverlap(o, r)) m.kinds[d] = kOnOtherHand;
  }
  return m;
}

}  // namespace Training
}  // namespace Kestrix
