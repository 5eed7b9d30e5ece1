#ifndef KESTRIX_TOOLS_TRAINER_COMPOSITE_H
#define KESTRIX_TOOLS_TRAINER_COMPOSITE_H

#include <stdint.h>

#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace Training {

// A hand cut out of its plain background: grey pixels, a soft mask (CV_32F, 0 to 1) and
// the box of the mask.
struct CutOut {
  cv::Mat image;
  cv::Mat alpha;
  cv::Rect box;
  bool whole = false;  // the whole crop, box given, edges feathered
};

// Cuts the hand out of a crop on a light plain background, vignetted or not: the part
// darker than the background's fitted brightness (Otsu threshold), cleaned, its largest
// component with the holes in it filled. False when no plausible hand is found: under 5 %
// or over 85 % of the crop, or too thin to be a hand (an outline, a hand without its palm).
bool cutOutOnLight(const cv::Mat& crop, CutOut& out);

// As cutOutOnLight, for a crop whose plain background may also be darker than the hand
// (the rim of the crop darker than its middle): the mask is then cut from the inverted
// crop, the pixels kept as they are.
bool cutOutOnPlain(const cv::Mat& crop, CutOut& out);

// The whole crop as the cut-out, its edges feathered, for crops of hands on any background:
// the box is the centred rectangle of 1 / margin of the crop's sides.
CutOut cutOutWhole(const cv::Mat& crop, double margin);

struct CompositeParams {
  cv::Size frame = cv::Size(320, 240);
  double minHeight = 0.3;  // hand box height, share of the frame height
  double maxHeight = 0.7;
  double maxAngle = 10;  // degrees
  double gain = 0.3;     // hand contrast factor in [1 - gain, 1 + gain]
  double bias = 40;      // hand brightness offset in [-bias, bias]
  double maxBlur = 1.2;  // Gaussian sigma of the whole frame, uniform in [0, maxBlur]
  double maxNoise = 4;   // Gaussian noise sigma, uniform in [0, maxNoise]
  double aspectJitter = 0;  // hand width over height times a factor in [1 / (1 + j), 1 + j],
                            // log-uniform, the area kept
  bool mirror = false;   // mirror half of the hands
};

// A frame of params.frame size: a random part of the photo with the cut-out pasted at a
// random size, angle, place and tone, then blurred and noised; `box` gets the hand's box
// in the frame. Everything is drawn from the seed.
cv::Mat composeFrame(const cv::Mat& photo, const CutOut& cut, const CompositeParams& params,
                     uint64_t seed, cv::Rect& box);

// Cut-outs from every image under the folders; with wholeMargin above 0 each crop is taken
// whole (cutOutWhole), otherwise cut out of its light background, or with anyPlain out of
// a light or dark one (cutOutOnPlain).
std::vector<CutOut> loadCutOuts(const std::vector<std::string>& folders, double wholeMargin,
                                int* rejected = nullptr, bool anyPlain = false);

}  // namespace Training
}  // namespace Kestrix

#endif
