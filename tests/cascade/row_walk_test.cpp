// The scan's row walk (whole rows of windows, stage by stage, in the row kernel) against
// runAt window by window, with the shipped LBP models.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include "detection/cascade/cascadedetect.h"
#include "support/photos.h"

namespace Kestrix {
namespace {

// Blocks of random brightness over a gradient, blurred, with noise, equalised: windows
// that get past the first stages of every model.
cv::Mat scene(int width, int height, int seed) {
  cv::RNG rng(seed);
  cv::Mat image(height, width, CV_8U);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.at<uchar>(y, x) = cv::saturate_cast<uchar>(x + y / 2);
  for (int k = 0; k < width * height / 150; ++k) {
    const cv::Point p(rng.uniform(0, width), rng.uniform(0, height));
    const cv::Size s(rng.uniform(2, 20), rng.uniform(2, 20));
    cv::rectangle(image, cv::Rect(p, s), cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
  }
  cv::GaussianBlur(image, image, cv::Size(3, 3), 0.8);
  cv::Mat noise(height, width, CV_8U);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
  image += noise;
  cv::equalizeHist(image, image);
  return image;
}

std::vector<std::tuple<int, int, int, int>> sorted(const std::vector<cv::Rect>& rects) {
  std::vector<std::tuple<int, int, int, int>> out;
  for (const cv::Rect& r : rects) out.emplace_back(r.x, r.y, r.width, r.height);
  std::sort(out.begin(), out.end());
  return out;
}

class RowWalk : public ::testing::TestWithParam<std::string> {};

// For every stage s, the windows the scan accepts and those it reports as rejected past
// stage s: together they give each window's result, which must be runAt's. Runs of more
// than one row buffer (128 windows) are included.
TEST_P(RowWalk, ScanGivesRunAtsResultForEveryWindow) {
  cv::FileStorage storage(GetParam(), cv::FileStorage::READ);
  if (!storage.isOpened()) GTEST_SKIP() << GetParam() << " is not installed";
  CascadeClassifier classifier;
  ASSERT_TRUE(classifier.read(storage.getFirstTopLevelNode()));
  const cv::Size window = classifier.getOriginalWindowSize();
  const int stages = static_cast<int>(classifier.data.stages.size());

  std::vector<cv::Mat> images = {scene(120, 90, 1), scene(300, 40, 2), scene(64, 64, 3)};
  const cv::Mat photo = testing::loadPhoto("astronaut.png");
  if (!photo.empty()) {
    cv::Mat small;
    cv::resize(photo(cv::Rect(63, 0, 320, 240)), small, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    cv::equalizeHist(small, small);
    images.push_back(small);
  }
  int deepest = 0;
  for (const cv::Mat& image : images) {
    const cv::Size area(image.cols - window.width, image.rows - window.height);
    for (const int step : {1, 2}) {
      // runAt window by window, the window after a first-stage reject skipped.
      ASSERT_TRUE(classifier.getFeatureEvaluator()->setImage(image, window));
      std::map<std::pair<int, int>, int> results;
      cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
      for (int y = 0; y < area.height; y += step)
        for (int x = 0; x < area.width; x += step) {
          double weight = 0;
          const int result = classifier.runAt(evaluator, cv::Point(x, y), weight);
          results[{x, y}] = result;
          deepest = std::max(deepest, result == 1 ? stages : -result);
          if (result == 0) x += step;
        }
      const int stripCount = 3;
      const int stripSize = ((area.height + stripCount - 1) / stripCount + step - 1) / step * step;
      for (int s = 0; s <= stages; ++s) {
        const float fraction = (static_cast<float>(s) + 0.5f) / static_cast<float>(stages);
        std::vector<cv::Rect> objects, partial, expectedObjects, expectedPartial;
        std::vector<int> levels;
        std::vector<double> weights;
        ASSERT_TRUE(classifier.detectSingleScale(image, stripCount, area, stripSize, step, 1.0,
                                                 objects, partial, fraction, levels, weights,
                                                 false));
        for (const auto& entry : results) {
          const cv::Rect rect(entry.first.first, entry.first.second, window.width, window.height);
          if (entry.second > 0) expectedObjects.push_back(rect);
          if (entry.second < -s) expectedPartial.push_back(rect);
        }
        ASSERT_EQ(sorted(objects), sorted(expectedObjects))
            << image.size() << ", step " << step << ", stage " << s;
        ASSERT_EQ(sorted(partial), sorted(expectedPartial))
            << image.size() << ", step " << step << ", stage " << s;
      }
    }
  }
  // The scenes reach well into the cascade, so the later stages' paths ran too.
  EXPECT_GE(deepest, 4);
}

// A whole search as the detectors run it, on photos (grey, long side 160, equalised, the
// 8-pixel zero border), against the same model without the stump bounds, which the scan
// then runs window by window: the raw windows, the partial ones and the grouped objects
// are the same, in the same order. One thread, so that the order is the scan's.
TEST_P(RowWalk, SearchFindsWhatTheWindowByWindowSearchFinds) {
  cv::FileStorage storage(GetParam(), cv::FileStorage::READ);
  if (!storage.isOpened()) GTEST_SKIP() << GetParam() << " is not installed";
  CascadeClassifier classifier, windowByWindow;
  ASSERT_TRUE(classifier.read(storage.getFirstTopLevelNode()));
  ASSERT_TRUE(windowByWindow.read(storage.getFirstTopLevelNode()));
  // Without the stump tables neither row walk takes the model.
  windowByWindow.data.stumpBounds.clear();
  windowByWindow.data.stumpThresholds.clear();

  std::vector<cv::Mat> images = {scene(176, 136, 4)};
  for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png"}) {
    const cv::Mat photo = testing::loadPhoto(name);
    if (photo.empty()) continue;
    cv::Mat small, padded;
    const double scale = 160.0 / std::max(photo.cols, photo.rows);
    cv::resize(photo, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::equalizeHist(small, small);
    cv::copyMakeBorder(small, padded, 8, 8, 8, 8, cv::BORDER_CONSTANT, cv::Scalar(0));
    images.push_back(padded);
  }
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  int found = 0;
  for (const cv::Mat& image : images)
    for (const int neighbours : {0, 3}) {
      std::vector<cv::Rect> objects[2], partial[2];
      classifier.detectMultiScale(image, objects[0], partial[0], 0.5f, 1.1, neighbours, 0,
                                  cv::Size(20, 20), cv::Size());
      windowByWindow.detectMultiScale(image, objects[1], partial[1], 0.5f, 1.1, neighbours, 0,
                                      cv::Size(20, 20), cv::Size());
      EXPECT_EQ(objects[0], objects[1]) << image.size() << ", " << neighbours << " neighbours";
      EXPECT_EQ(partial[0], partial[1]) << image.size() << ", " << neighbours << " neighbours";
      found += static_cast<int>(objects[0].size() + partial[0].size());
    }
  cv::setNumThreads(threads);
  EXPECT_GT(found, 0);
}

INSTANTIATE_TEST_SUITE_P(ShippedModels, RowWalk,
                         ::testing::Values(std::string(KESTRIX_MODELS_DIR) + "/open_hand.xml",
                                           std::string(KESTRIX_MODELS_DIR) + "/fist.xml",
                                           std::string(KESTRIX_MODELS_DIR) + "/thumbs_up.xml",
                                           std::string(KESTRIX_OPENCV_DATA_DIR) +
                                               "/lbpcascades/lbpcascade_frontalface.xml"));

// The Haar row walk, filed by the same scan.
INSTANTIATE_TEST_SUITE_P(HaarModels, RowWalk,
                         ::testing::Values(std::string(KESTRIX_OPENCV_DATA_DIR) +
                                           "/haarcascades/haarcascade_frontalface_default.xml"));

}  // namespace
}  // namespace Kestrix
