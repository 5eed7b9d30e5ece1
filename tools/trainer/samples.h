#ifndef KESTRIX_TOOLS_TRAINER_SAMPLES_H
#define KESTRIX_TOOLS_TRAINER_SAMPLES_H

#include <stdint.h>

#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace Training {

// One line of an annotation file "file,label,xmin,ymin,xmax,ymax" (corners in frame
// pixels, the max corner exclusive).
struct LabelledBox {
  std::string file;
  std::string label;
  cv::Rect rect;
};

// Reads an annotation file with its header line; throws std::runtime_error when the file
// cannot be read or a line is malformed.
std::vector<LabelledBox> readBoxes(const std::string& path);

// An 8-bit grey image from a file; throws std::runtime_error when it cannot be read.
cv::Mat loadGrey(const std::string& path);

// Image files (png, jpg, jpeg, bmp, pgm, ppm, tif, tiff) under a folder, recursively, in
// sorted path order.
std::vector<std::string> listImages(const std::string& folder);

// What the engine's detectors search for a camera frame: the frame scaled by the engine's
// downscaler so that its long side is longSide, histogram-equalised, with a zero border
// of `border` pixels.
struct DetectionView {
  cv::Mat image;
  double scale = 1.0;  // view pixels per frame pixel
  int border = 0;

  // A frame rectangle in view pixels (not rounded).
  cv::Rect2d toView(const cv::Rect& frameRect) const;
  // A rectangle found in the view back in frame pixels, as the engine maps it: the border
  // removed, then every value divided by the scale and truncated toward zero.
  cv::Rect toFrame(const cv::Rect& viewRect) const;
};
DetectionView makeDetectionView(const cv::Mat& frame, int longSide = 160, int border = 8);

// The parts of a view around faces found in its frame (frame pixels): squares of
// `scale` x the face's side, centred on the face, clipped to the view's image; a face
// whose square misses the image gives none.
std::vector<cv::Rect> faceRegions(const DetectionView& view, const std::vector<cv::Rect>& faces,
                                  double scale);

// Equalised image at a given long side (any size, up or down) with a zero border, for
// background photos.
cv::Mat makeBackgroundView(const cv::Mat& photo, int longSide, int border = 8);

struct AugmentParams {
  int variants = 1;          // samples per box, the unchanged one included
  double maxAngle = 0.0;     // degrees, uniform in [-maxAngle, maxAngle]
  double scaleJitter = 0.0;  // side times a factor in [1 / (1 + j), 1 + j], log-uniform
  double shiftJitter = 0.0;  // centre moved by up to this share of the side, each axis
  double aspectJitter = 0.0;  // width over height times a factor in [1 / (1 + j), 1 + j],
                              // log-uniform, the area kept (a hand seen at a slant)
  double gain = 0.0;         // contrast factor in [1 - gain, 1 + gain] around the mean
  double bias = 0.0;         // brightness offset in [-bias, bias] grey levels
  bool mirror = false;       // add the left-right mirror of every sample
};

// Window-sized samples of the region centred at `centre` with the window's shape and the
// area of a square of side `side` (the square itself for a square window; pixel-edge
// coordinates of `image`; zero outside the image), resampled bilinearly: the unchanged
// region first, then variants - 1 jittered copies drawn from the seed; each followed by
// its mirror when asked.
// A hand pointing `pointing` degrees clockwise from up is turned upright first.
void samplePositives(const cv::Mat& image, cv::Point2d centre, double side, cv::Size window,
                     const AugmentParams& augment, uint64_t seed, std::vector<cv::Mat>& out,
                     double pointing = 0.0);

}  // namespace Training
}  // namespace Kestrix

#endif
