#include "composite.h"

#include <math.h>

#include <algorithm>
#include <random>

#include <opencv2/imgproc.hpp>

#include "samples.h"

namespace Kestrix {
namespace Training {

namespace {

// The light background's own brightness under the hand: a cubic surface fitted to the
// pixels at or above it. The hand is darker, so each round drops the pixels well below the
// last fit (the hand and its shadows) and fits again; the crops' vignette then goes.
cv::Mat backgroundSurface(const cv::Mat& smooth) {
  const int w = smooth.cols, h = smooth.rows, terms = 10;
  std::vector<double> basis((size_t)w * h * terms);
  for (int y = 0, i = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++i) {
      const double u = 2.0 * x / std::max(1, w - 1) - 1, v = 2.0 * y / std::max(1, h - 1) - 1;
      const double t[terms] = {1, u, v, u * u, u * v, v * v, u * u * u, u * u * v, u * v * v, v * v * v};
      std::copy(t, t + terms, &basis[(size_t)i * terms]);
    }
  cv::Mat fit(h, w, CV_64F, cv::Scalar(0));
  std::vector<uint8_t> keep((size_t)w * h, 1);
  for (int round = 0; round < 8; ++round) {
    cv::Matx<double, terms, terms> normal = cv::Matx<double, terms, terms>::zeros();
    cv::Matx<double, terms, 1> rhs = cv::Matx<double, terms, 1>::zeros();
    int kept = 0;
    for (int i = 0; i < w * h; ++i) {
      if (!keep[i]) continue;
      const double* t = &basis[(size_t)i * terms];
      const double g = smooth.data[i];
      for (int a = 0; a < terms; ++a) {
        rhs(a) += t[a] * g;
        for (int b = 0; b < terms; ++b) normal(a, b) += t[a] * t[b];
      }
      ++kept;
    }
    if (kept < 3 * terms) break;
    cv::Matx<double, terms, 1> c;
    cv::solve(normal, rhs, c, cv::DECOMP_SVD);
    double spread = 0;
    for (int i = 0; i < w * h; ++i) {
      const double* t = &basis[(size_t)i * terms];
      double f = 0;
      for (int a = 0; a < terms; ++a) f += t[a] * c(a);
      ((double*)fit.data)[i] = f;
      if (keep[i]) spread += (smooth.data[i] - f) * (smooth.data[i] - f);
    }
    const double limit = std::max(4.0, 1.5 * sqrt(spread / kept));
    for (int i = 0; i < w * h; ++i) keep[i] = smooth.data[i] - ((double*)fit.data)[i] > -limit;
  }
  return fit;
}

}  // namespace

bool cutOutOnLight(const cv::Mat& crop, CutOut& out) {
  CV_Assert(crop.type() == CV_8UC1);
  if (crop.cols < 8 || crop.rows < 8) return false;
  cv::Mat smooth, mask;
  cv::GaussianBlur(crop, smooth, cv::Size(3, 3), 0);
  // Brightness against the background's own, 200 for the background.
  const cv::Mat surface = backgroundSurface(smooth);
  cv::Mat flat(crop.size(), CV_8UC1);
  for (int i = 0; i < (int)crop.total(); ++i)
    flat.data[i] =
        cv::saturate_cast<uint8_t>(200.0 * smooth.data[i] / std::max(1.0, ((double*)surface.data)[i]));
  cv::threshold(flat, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
  cv::Mat labels, stats, centroids;
  int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
  int best = 0, bestArea = 0;
  for (int i = 1; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > bestArea) {
      bestArea = stats.at<int>(i, cv::CC_STAT_AREA);
      best = i;
    }
  if (best == 0) return false;
  mask = labels == best;
  // Bright parts of the palm: background that does not reach the top, left or right edge
  // is inside the hand (the wrist leaves the crop at the bottom).
  n = cv::connectedComponentsWithStats(mask == 0, labels, stats, centroids, 4);
  for (int i = 1; i < n; ++i) {
    const int left = stats.at<int>(i, cv::CC_STAT_LEFT), top = stats.at<int>(i, cv::CC_STAT_TOP);
    if (left > 0 && top > 0 && left + stats.at<int>(i, cv::CC_STAT_WIDTH) < crop.cols)
      mask.setTo(255, labels == i);
  }
  const double share = (double)cv::countNonZero(mask) / crop.total();
  if (share < 0.05 || share > 0.85) return false;
  // A hand is solid: a thin outline or a hand with the palm missing is no cut-out. The
  // depth is measured with the bottom edge counted as inside.
  cv::Mat padded, depth;
  cv::copyMakeBorder(mask, padded, 0, 1, 0, 0, cv::BORDER_REPLICATE);
  cv::distanceTransform(padded, depth, cv::DIST_L2, 3);
  if (cv::mean(depth, padded)[0] < 0.055 * std::min(crop.cols, crop.rows)) return false;
  out.box = cv::boundingRect(mask);
  mask.convertTo(out.alpha, CV_32F, 1.0 / 255);
  cv::GaussianBlur(out.alpha, out.alpha, cv::Size(3, 3), 0);
  out.image = crop.clone();
  out.whole = false;
  return true;
}

bool cutOutOnPlain(const cv::Mat& crop, CutOut& out) {
  CV_Assert(crop.type() == CV_8UC1);
  if (crop.cols < 8 || crop.rows < 8) return false;
  const int rim = std::max(1, std::min(crop.cols, crop.rows) / 16);
  cv::Mat inner(crop.size(), CV_8UC1, cv::Scalar(0));
  inner(cv::Rect(rim, rim, crop.cols - 2 * rim, crop.rows - 2 * rim)).setTo(255);
  const cv::Rect middle(crop.cols / 4, crop.rows / 4, crop.cols / 2, crop.rows / 2);
  if (cv::mean(crop, inner == 0)[0] >= cv::mean(crop(middle))[0]) return cutOutOnLight(crop, out);
  if (!cutOutOnLight(255 - crop, out)) return false;
  out.image = crop.clone();
  return true;
}

CutOut cutOutWhole(const cv::Mat& crop, double margin) {
  CV_Assert(crop.type() == CV_8UC1);
  CutOut out;
  out.image = crop.clone();
  const int w = (int)lround(crop.cols / margin), h = (int)lround(crop.rows / margin);
  out.box = cv::Rect((crop.cols - w) / 2, (crop.rows - h) / 2, w, h);
  out.whole = true;
  out.alpha = cv::Mat(crop.size(), CV_32F, cv::Scalar(0));
  const int f = std::max(1, std::min(crop.cols - w, crop.rows - h) / 4);
  out.alpha(cv::Rect(f, f, crop.cols - 2 * f, crop.rows - 2 * f)).setTo(1.0);
  cv::GaussianBlur(out.alpha, out.alpha, cv::Size(2 * f + 1, 2 * f + 1), 0);
  return out;
}

cv::Mat composeFrame(const cv::Mat& photo, const CutOut& cut, const CompositeParams& p,
                     uint64_t seed, cv::Rect& box) {
  CV_Assert(photo.type() == CV_8UC1 && cut.image.type() == CV_8UC1);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const cv::Size fs = p.frame;

  // A part of the photo with the frame's aspect, 40 % to all of the largest such part.
  const double aspect = (double)fs.width / fs.height;
  double w = std::min((double)photo.cols, photo.rows * aspect);
  w *= 0.4 + 0.6 * unit(rng);
  const double h = w / aspect;
  const double x0 = unit(rng) * (photo.cols - w), y0 = unit(rng) * (photo.rows - h);
  cv::Mat frame;
  const double k = fs.width / w;
  if (k < 1) {
    const cv::Rect part((int)x0, (int)y0, std::max(1, (int)w), std::max(1, (int)h));
    cv::resize(photo(part & cv::Rect(0, 0, photo.cols, photo.rows)), frame, fs, 0, 0,
               cv::INTER_AREA);
  } else {
    const cv::Matx23d toFrame(k, 0, -x0 * k, 0, k, -y0 * k);
    cv::warpAffine(photo, frame, toFrame, fs, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  }
  frame.convertTo(frame, CV_32F);

  // The hand: scaled to its height, turned about its box centre, maybe mirrored.
  const double height = (p.minHeight + (p.maxHeight - p.minHeight) * unit(rng)) * fs.height;
  const double s = height / cut.box.height;
  const double angle = (2 * unit(rng) - 1) * p.maxAngle * CV_PI / 180;
  const bool mirror = p.mirror && unit(rng) < 0.5;
  const double gain = 1 + (2 * unit(rng) - 1) * p.gain, bias = (2 * unit(rng) - 1) * p.bias;
  const double blur = unit(rng) * p.maxBlur, noise = unit(rng) * p.maxNoise;
  // Drawn only when asked, so frames composed without it stay as they were.
  const double stretch =
      p.aspectJitter > 0 ? exp(0.5 * log1p(p.aspectJitter) * (2 * unit(rng) - 1)) : 1.0;
  const double sx = s * stretch, sy = s / stretch;
  const double bw = cut.box.width * sx, bh = cut.box.height * sy;
  const double cx = bw / 2 + unit(rng) * std::max(0.0, fs.width - bw);
  const double cy = bh / 2 + unit(rng) * std::max(0.0, fs.height - bh);
  const double mx = cut.box.x + cut.box.width / 2.0, my = cut.box.y + cut.box.height / 2.0;
  const double c = cos(angle), sn = sin(angle), m = mirror ? -1 : 1;
  // Frame point = R * S * M * (source point - box centre) + (cx, cy), S = diag(sx, sy).
  cv::Matx23d place(m * c * sx, -sn * sy, 0, m * sn * sx, c * sy, 0);
  place(0, 2) = cx - (place(0, 0) * mx + place(0, 1) * my);
  place(1, 2) = cy - (place(1, 0) * mx + place(1, 1) * my);
  cv::Mat hand, alpha;
  cut.image.convertTo(hand, CV_32F, gain, bias);
  cv::warpAffine(hand, hand, place, fs, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpAffine(cut.alpha, alpha, place, fs, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  frame = frame.mul(1.0 - alpha) + hand.mul(alpha);
  if (blur > 0.3) cv::GaussianBlur(frame, frame, cv::Size(0, 0), blur);
  if (noise > 0.5) {
    cv::Mat grain(fs, CV_32F);
    cv::RNG r(seed | 1);
    r.fill(grain, cv::RNG::NORMAL, 0, noise);
    frame += grain;
  }
  cv::Mat out;
  frame.convertTo(out, CV_8U);
  // The box: the cut-out's box corners through the placement, their bounding rectangle
  // (for a masked cut-out the mask's own extent after placement).
  if (cut.whole) {
    std::vector<cv::Point2f> corners;
    for (int k = 0; k < 4; ++k) {
      const double px = cut.box.x + (k & 1 ? cut.box.width : 0),
                   py = cut.box.y + (k & 2 ? cut.box.height : 0);
      corners.emplace_back((float)(place(0, 0) * px + place(0, 1) * py + place(0, 2)),
                           (float)(place(1, 0) * px + place(1, 1) * py + place(1, 2)));
    }
    box = cv::boundingRect(corners) & cv::Rect(0, 0, fs.width, fs.height);
  } else {
    cv::Mat inside = alpha > 0.5;
    box = cv::boundingRect(inside);
  }
  return out;
}

std::vector<CutOut> loadCutOuts(const std::vector<std::string>& folders, double wholeMargin,
                                int* rejected, bool anyPlain) {
  std::vector<CutOut> cuts;
  int bad = 0;
  for (const std::string& folder : folders)
    for (const std::string& file : listImages(folder)) {
      const cv::Mat crop = loadGrey(file);
      CutOut cut;
      if (wholeMargin > 0)
        cuts.push_back(cutOutWhole(crop, wholeMargin));
      else if (anyPlain ? cutOutOnPlain(crop, cut) : cutOutOnLight(crop, cut))
        cuts.push_back(cut);
      else
        ++bad;
    }
  if (rejected) *rejected = bad;
  return cuts;
}

}  // namespace Training
}  // namespace Kestrix
