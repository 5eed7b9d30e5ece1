/*
 * Generates the candidate LBP, Haar and HOG features of a training window and prepares the
 * integral images they are evaluated on. Each pool holds one feature type, laid out in window
 * coordinates; the Haar and HOG pools can be cut to a seeded sample. An IntegralView is filled for
 * one image at a time and keeps a single row step, which turns window positions into offsets. The
 * functions at the end convert pool entries into the detector's own feature structures.
 */
#include "feature_pool.h"

#include <algorithm>
#include <numeric>
#include <random>

#include <opencv2/imgproc.hpp>

#include "detection/cascade/feature_evaluators.h"

namespace Kestrix {
namespace Training {

// makeHog numbers its components by kHogBins, and hogFeature hands those numbers to the detector's
// evaluator, so the two counts must agree.
static_assert(kHogBins == HOGEvaluator::BIN_NUM, "the detector's orientation bins");

FeaturePool FeaturePool::makeLbp(cv::Size window) {
  FeaturePool pool;
  pool.featureType = FeatureType::Lbp;
  pool.windowSize = window;
  // The rectangle is one cell of a 3 x 3 grid, so three times its size must fit. In a window 24
  // wide, w runs to 8, and at w 8 only x 0 is left.
  for (int w = 1; 3 * w <= window.width; ++w)
    for (int h = 1; 3 * h <= window.height; ++h)
      for (int y = 0; y + 3 * h <= window.height; ++y)
        for (int x = 0; x + 3 * w <= window.width; ++x) pool.lbp.push_back({cv::Rect(x, y, w, h)});
  return pool;
}

namespace {

HaarFeature makeHaar(bool tilted, cv::Rect r0, float w0, cv::Rect r1, float w1,
                     cv::Rect r2 = cv::Rect(), float w2 = 0.f) {
  HaarFeature f;
  f.tilted = tilted;
  f.rects[0] = r0;
  f.weights[0] = w0;
  f.rects[1] = r1;
  f.weights[1] = w1;
  f.rects[2] = r2;
  f.weights[2] = w2;
  return f;
}

// Upright families: a whole rectangle of weight -1 and its inner part(s) with the weight
// that balances the areas.
void addUpright(std::vector<HaarFeature>& out, cv::Size win) {
  for (int y = 0; y < win.height; ++y)
    for (int x = 0; x < win.width; ++x)
      for (int h = 1; y + h <= win.height; ++h)
        for (int w = 1; x + w <= win.width; ++w) {
          // The loops guarantee room for one w x h cell only; each family needs a multiple of it
          // and is tested separately.
          const bool fitX2 = x + 2 * w <= win.width, fitY2 = y + 2 * h <= win.height;
          const bool fitX3 = x + 3 * w <= win.width, fitY3 = y + 3 * h <= win.height;
          const bool fitX4 = x + 4 * w <= win.width, fitY4 = y + 4 * h <= win.height;
          if (fitX2)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, 2 * w, h), -1.f, cv::Rect(x + w, y, w, h), 2.f));
          if (fitY2)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, w, 2 * h), -1.f, cv::Rect(x, y + h, w, h), 2.f));
          if (fitX3)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, 3 * w, h), -1.f, cv::Rect(x + w, y, w, h), 3.f));
          if (fitY3)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, w, 3 * h), -1.f, cv::Rect(x, y + h, w, h), 3.f));
          if (fitX4)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, 4 * w, h), -1.f, cv::Rect(x + w, y, 2 * w, h), 2.f));
          if (fitY4)
            out.push_back(
                makeHaar(false, cv::Rect(x, y, w, 4 * h), -1.f, cv::Rect(x, y + h, w, 2 * h), 2.f));
          // The two diagonal cells cover 2wh of the 4wh, so weight 2 on each cancels the -1 of the
          // whole. In the 3 x 3 family below, one cell of nine needs weight 9.
          if (fitX2 && fitY2)
            out.push_back(makeHaar(false, cv::Rect(x, y, 2 * w, 2 * h), -1.f, cv::Rect(x, y, w, h),
                                   2.f, cv::Rect(x + w, y + h, w, h), 2.f));
          if (fitX3 && fitY3)
            out.push_back(makeHaar(false, cv::Rect(x, y, 3 * w, 3 * h), -1.f,
                                   cv::Rect(x + w, y + h, w, h), 9.f));
        }
}

// A tilted rectangle (x, y, w, h) has its top corner at (x, y); its w side runs down to
// the right, its h side down to the left. It fits when x - h >= 0, x + w <= W and
// y + w + h <= H.
bool tiltedFits(const cv::Rect& r, cv::Size win) {
  return r.x - r.height >= 0 && r.x + r.width <= win.width &&
         r.y + r.width + r.height <= win.height;
}

void addTilted(std::vector<HaarFeature>& out, cv::Size win) {
  for (int y = 0; y < win.height; ++y)
    for (int x = 0; x < win.width; ++x)
      for (int h = 1; x - h >= 0; ++h)
        for (int w = 1; x + w <= win.width; ++w) {
          // Testing the whole rectangle is enough, as the part lies inside it.
          auto add = [&](cv::Rect whole, cv::Rect part, float weight) {
            if (tiltedFits(whole, win)) out.push_back(makeHaar(true, whole, -1.f, part, weight));
          };
          // A step along the w side moves the corner by (+w, +w), one along the h side by (-h,
          // +h). The centre cell of the 3 x 3 family takes one of each: (x + w - h, y + w + h).
          add(cv::Rect(x, y, 2 * w, h), cv::Rect(x + w, y + w, w, h), 2.f);
          add(cv::Rect(x, y, w, 2 * h), cv::Rect(x - h, y + h, w, h), 2.f);
          add(cv::Rect(x, y, 3 * w, h), cv::Rect(x + w, y + w, w, h), 3.f);
          add(cv::Rect(x, y, w, 3 * h), cv::Rect(x - h, y + h, w, h), 3.f);
          add(cv::Rect(x, y, 4 * w, h), cv::Rect(x + w, y + w, 2 * w, h), 2.f);
          add(cv::Rect(x, y, w, 4 * h), cv::Rect(x - h, y + h, w, 2 * h), 2.f);
          add(cv::Rect(x, y, 3 * w, 3 * h), cv::Rect(x + w - h, y + w + h, w, h), 9.f);
        }
}

// A seeded choice of at most maxFeatures of all, kept in generation order.
template <class Feature>
std::vector<Feature> seededChoice(std::vector<Feature> all, int maxFeatures, uint64_t seed) {
  // A limit of 0 or less means no limit. Past this line there are at least two features, so size()
  // - 1 below cannot wrap.
  if (maxFeatures <= 0 || (int)all.size() <= maxFeatures) return all;
  std::vector<int> order(all.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937_64 rng(seed);
  // Shuffles the indices from the end. The way uniform_int_distribution draws differs between
  // standard libraries, so one seed can choose other features on another platform.
  for (size_t i = order.size() - 1; i > 0; --i) {
    std::uniform_int_distribution<size_t> pick(0, i);
    std::swap(order[i], order[pick(rng)]);
  }
  order.resize(maxFeatures);
  std::sort(order.begin(), order.end());
  std::vector<Feature> chosen;
  for (int i : order) chosen.push_back(all[i]);
  return chosen;
}

}  // namespace

FeaturePool FeaturePool::makeHaar(cv::Size window, bool tilted, int maxFeatures, uint64_t seed) {
  FeaturePool pool;
  pool.featureType = FeatureType::Haar;
  pool.windowSize = window;
  std::vector<HaarFeature> all;
  // The sample is drawn by index, so changing the order in which features are generated changes
  // what a seed selects.
  addUpright(all, window);
  if (tilted) addTilted(all, window);
  pool.haar = seededChoice(std::move(all), maxFeatures, seed);
  return pool;
}

FeaturePool FeaturePool::makeHog(cv::Size window, int maxFeatures, uint64_t seed) {
  FeaturePool pool;
  pool.featureType = FeatureType::Hog;
  pool.windowSize = window;
  std::vector<HogFeature> all;
  // The rectangle is one cell of a 2 x 2 block, hence the factor 2 in the bounds and the 4 *
  // kHogBins components per block. Cells start at 3 pixels, and blocks move in steps of 2.
  for (int h = 3; 2 * h <= window.height; ++h)
    for (int w = 3; 2 * w <= window.width; ++w) {
      // Neither side may exceed twice the other: 3 x 6 is kept, 3 x 7 skipped.
      if (w > 2 * h || h > 2 * w) continue;
      for (int y = 0; y + 2 * h <= window.height; y += 2)
        for (int x = 0; x + 2 * w <= window.width; x += 2)
          for (int c = 0; c < 4 * kHogBins; ++c) all.push_back({cv::Rect(x, y, w, h), c});
    }
  pool.hog = seededChoice(std::move(all), maxFeatures, seed);
  return pool;
}

bool FeaturePool::hasTilted() const {
  for (const auto& f : haar)
    if (f.tilted) return true;
  return false;
}

void IntegralView::setImage(const cv::Mat& image, bool haar, bool tilted) {
  CV_Assert(image.type() == CV_8UC1);
  if (haar && tilted)
    cv::integral(image, sum, sqsum, tiltedSum, CV_32S, CV_64F);
  else if (haar)
    cv::integral(image, sum, sqsum, CV_32S, CV_64F);
  else
    cv::integral(image, sum, CV_32S);
  // Offsets are built from one row step, counted in elements, not bytes. An integral image has one
  // more column than its source, so an image 24 wide gives a step of 25.
  CV_Assert(sum.isContinuous());
  rowStep = (int)sum.step1();
}

void IntegralView::setHogImage(const cv::Mat& image) {
  CV_Assert(image.type() == CV_8UC1);
  const int rows = image.rows + 1, cols = image.cols + 1;
  // Replacing the old headers first makes create allocate fresh memory for every bin.
  hogBins.assign(kHogBins, cv::Mat());
  for (cv::Mat& bin : hogBins) bin.create(rows, cols, CV_32F);
  hogMagnitude.create(rows, cols, CV_32F);
  HOGEvaluator().integralHistogram(image, hogBins, hogMagnitude, kHogBins);
  for (const cv::Mat& bin : hogBins) CV_Assert(bin.isContinuous() && bin.step1() == (size_t)cols);
  CV_Assert(hogMagnitude.isContinuous() && hogMagnitude.step1() == (size_t)cols);
  // Replaces the step set by setImage; offsets must be built from the step of the latest call.
  rowStep = cols;
}

HOGEvaluator::Feature hogFeature(const HogFeature& f) {
  HOGEvaluator::Feature feature;
  feature.set(f.cell.x, f.cell.y, f.cell.width, f.cell.height, f.component);
  return feature;
}

// Needs a preceding setImage with haar set, since only that fills the squared sums.
HaarNorm IntegralView::normCorners(cv::Size window) const {
  return haarNormCorners(sumData(), sqsumData(), rowStep, haarNormRect(window));
}

// step must be the row step of the integral images the result is used on. A feature of two
// rectangles passes its third as empty with weight 0.
HaarRects haarRects(const HaarFeature& f, int step) {
  HaarRects entry;
  entry.tilted = f.tilted ? 1 : 0;
  for (int i = 0; i < HaarRects::RECT_NUM; ++i)
    setHaarRect(entry, i, f.rects[i], f.weights[i], step);
  return entry;
}

}  // namespace Training
}  // namespace Kestrix
