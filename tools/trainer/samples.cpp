/*
 * Reads annotation files and grey images from disk and turns them into what the trainer consumes:
 * equalised, bordered views for negatives and window-sized samples for positives. A view carries
 * its scale and border, so boxes go from frame to view with toView and back with toFrame. Callers
 * map a box into a view first and then give samplePositives its centre and side in that view's
 * pixels. Unreadable or malformed input throws, while randomness comes solely from the seed passed
 * in, so equal input gives equal samples.
 */
#include "samples.h"

#include <errno.h>
#include <math.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/frame_scaling.h"

namespace Kestrix {
namespace Training {

std::vector<LabelledBox> readBoxes(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<LabelledBox> boxes;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The header is skipped by position, without a look at its text. number also counts blank
    // lines, so the error below names the line as an editor shows it.
    if (number == 1 || line.empty()) continue;
    std::stringstream fields(line);
    std::string file, label, value;
    int corner[4];
    bool ok = (bool)std::getline(fields, file, ',') && (bool)std::getline(fields, label, ',');
    for (int i = 0; ok && i < 4; ++i) {
      ok = (bool)std::getline(fields, value, ',');
      if (ok) {
        char* end = nullptr;
        errno = 0;
        // With both corners strictly inside 2^30, the widest side is 2^31 - 2, which still fits an
        // int.
        const long long x = strtoll(value.c_str(), &end, 10);
        // Corners and the sides between them must fit an int.
        ok = end && *end == '\0' && !value.empty() && errno == 0 && x > -(1LL << 30) &&
             x < (1LL << 30);
        corner[i] = ok ? (int)x : 0;
      }
    }
    // ok is tested first because corner is only partly filled after a failed field. The max corner
    // is exclusive, so xmin = xmax = 10 is an empty box and is refused.
    if (!ok || corner[2] <= corner[0] || corner[3] <= corner[1])
      throw std::runtime_error(path + ":" + std::to_string(number) + ": malformed line");
    boxes.push_back({file, label,
                     cv::Rect(corner[0], corner[1], corner[2] - corner[0], corner[3] - corner[1])});
  }
  return boxes;
}

cv::Mat loadGrey(const std::string& path) {
  cv::Mat image = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (image.empty()) throw std::runtime_error("cannot read image " + path);
  return image;
}

std::vector<std::string> listImages(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Lower-casing lets ".PNG" match. The lambda takes unsigned char because tolower is undefined
    // for negative char values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return (char)tolower(c); });
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".pgm" ||
        ext == ".ppm" || ext == ".tif" || ext == ".tiff")
      files.push_back(entry.path().string());
  }
  // Directory iteration has no fixed order. Sorting keeps runs repeatable, since callers number
  // their samples, and so their seeds, in list order.
  std::sort(files.begin(), files.end());
  return files;
}

cv::Rect2d DetectionView::toView(const cv::Rect& r) const {
  // The border is added after scaling and only to the position: with scale 0.5 and border 8, x =
  // 100 becomes 58 and a width of 40 becomes 20.
  return cv::Rect2d(r.x * scale + border, r.y * scale + border, r.width * scale, r.height * scale);
}

cv::Rect DetectionView::toFrame(const cv::Rect& r) const {
  const double inv = 1.0 / scale;
  // The reverse of toView: at scale 0.5 and border 8, x = 58 gives 100 again. A rectangle that
  // starts in the border gets a negative position, as x = 5 gives -6.
  return cv::Rect((int)((r.x - border) * inv), (int)((r.y - border) * inv), (int)(r.width * inv),
                  (int)(r.height * inv));
}

std::vector<cv::Rect> faceRegions(const DetectionView& view, const std::vector<cv::Rect>& faces,
                                  double scale) {
  std::vector<cv::Rect> regions;
  const cv::Rect image(0, 0, view.image.cols, view.image.rows);
  for (const cv::Rect& face : faces) {
    const cv::Rect2d r = view.toView(face);
    const double side = scale * std::max(r.width, r.height);
    const double x = r.x + r.width / 2 - side / 2, y = r.y + r.height / 2 - side / 2;
    // Low edges round down and high edges round up, so the integer rectangle covers the whole
    // exact square.
    const cv::Rect square((int)floor(x), (int)floor(y), (int)ceil(x + side) - (int)floor(x),
                          (int)ceil(y + side) - (int)floor(y));
    const cv::Rect region = square & image;
    if (!region.empty()) regions.push_back(region);
  }
  return regions;
}

DetectionView makeDetectionView(const cv::Mat& frame, int longSide, int border) {
  CV_Assert(frame.type() == CV_8UC1);
  DetectionView view;
  view.scale = (double)longSide / (double)std::max(frame.cols, frame.rows);
  view.border = border;
  FrameDownscaler downscaler;
  cv::Mat scaled;
  scaleImage(downscaler, frame, scaled, view.scale);
  // Equalising comes before the border is added; otherwise the zero pixels of the border would
  // enter the histogram and shift the grey levels of the picture.
  cv::equalizeHist(scaled, scaled);
  cv::copyMakeBorder(scaled, view.image, border, border, border, border, cv::BORDER_CONSTANT,
                     cv::Scalar(0));
  return view;
}

cv::Mat makeBackgroundView(const cv::Mat& photo, int longSide, int border) {
  CV_Assert(photo.type() == CV_8UC1);
  const double scale = (double)longSide / (double)std::max(photo.cols, photo.rows);
  cv::Mat scaled, out;
  // Area averaging avoids aliasing when the photo shrinks; when it grows, linear interpolation
  // gives smooth values between pixels.
  cv::resize(photo, scaled, cv::Size(), scale, scale,
             scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::equalizeHist(scaled, scaled);
  cv::copyMakeBorder(scaled, out, border, border, border, border, cv::BORDER_CONSTANT,
                     cv::Scalar(0));
  return out;
}

void samplePositives(const cv::Mat& image, cv::Point2d centre, double side, cv::Size window,
                     const AugmentParams& augment, uint64_t seed, std::vector<cv::Mat>& out,
                     double pointing) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Variant 0 draws nothing from rng and stays unjittered. The later ones draw in a fixed order,
  // even for a jitter of 0, so reordering these draws would change the samples of a given seed.
  for (int v = 0; v < std::max(1, augment.variants); ++v) {
    double angle = pointing * CV_PI / 180.0, scale = 1, dx = 0, dy = 0, gain = 1, bias = 0;
    double stretch = 1;
    if (v > 0) {
      angle += augment.maxAngle * unit(rng) * CV_PI / 180.0;
      // Symmetric in the logarithm: a jitter of 0.25 gives 0.8 at the lowest draw and 1.25 at the
      // highest.
      scale = exp(log1p(augment.scaleJitter) * unit(rng));
      dx = augment.shiftJitter * side * unit(rng);
      dy = augment.shiftJitter * side * unit(rng);
      gain = 1.0 + augment.gain * unit(rng);
      bias = augment.bias * unit(rng);
      // Drawn last and only when asked, so runs without it keep their samples.
      if (augment.aspectJitter > 0) stretch = exp(0.5 * log1p(augment.aspectJitter) * unit(rng));
    }
    // Sample pixel (u, v) has its centre at (u + 0.5, v + 0.5); it maps onto a rectangle of
    // the window's shape and the area of a square of the side, turned by angle around its
    // centre (one scale for both axes, so a taller window sees a taller region); a stretch
    // makes the region narrower and taller in the hand's own frame, or the reverse.
    const double s = side * scale;
    // A 20 x 45 window has the root area 30, so side 60 gives 2 image pixels per sample pixel and
    // a region of 40 x 90, whose area is 60 squared. A stretch of 1.1 divides kx and multiplies ky
    // by 1.1, so width over height changes by 1.21, hence the 0.5 in the draw above.
    const double kx = s / sqrt((double)window.width * window.height) / stretch,
                 ky = kx * stretch * stretch;
    const double c = cos(angle), sn = sin(angle);
    const double cx = centre.x + dx, cy = centre.y + dy;
    cv::Matx23d map(c * kx, -sn * ky, 0, sn * kx, c * ky, 0);
    const double u0 = -0.5 * window.width + 0.5, v0 = -0.5 * window.height + 0.5;
    // u0 and v0 are the offset of the first sample pixel's centre from the window's centre, -11.5
    // for 24 pixels. The final -0.5 goes from pixel-edge coordinates to those of warpAffine, where
    // whole numbers are pixel centres.
    map(0, 2) = cx + c * kx * u0 - sn * ky * v0 - 0.5;
    map(1, 2) = cy + sn * kx * u0 + c * ky * v0 - 0.5;
    cv::Mat sample;
    cv::warpAffine(image, sample, map, window, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    if (v > 0 && (gain != 1.0 || bias != 0.0)) {
      const double mean = cv::mean(sample)[0];
      // Contrast turns around the sample's own mean: with mean 100, gain 1.2 and no bias, 100
      // stays 100 and 150 becomes 160. convertTo clamps the result to 0..255.
      sample.convertTo(sample, CV_8U, gain, bias + mean * (1.0 - gain));
    }
    out.push_back(sample);
    if (augment.mirror) {
      cv::Mat mirrored;
      // Mirroring comes after the jitter, so a sample and its mirror share the same draws. Both
      // are appended to out, which is not cleared here.
      cv::flip(sample, mirrored, 1);
      out.push_back(mirrored);
    }
  }
}

}  // namespace Training
}  // namespace Kestrix
