// The scan's Haar row walk (factors and first stage at every window of a run in the row
// kernels, the later stages on the windows still in) against runAt and decideAt window by
// window: OpenCV's stump Haar models on photos, noise and flat or nearly flat images. The
// scan that files the walk's results is checked in the row walk tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc/imgproc.hpp>

#include "cascade_test_support.h"
#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "detection/cascade/haar_row_walk.h"
#include "model_text.h"
#include "support/photos.h"

namespace Kestrix {
namespace {

using testing::fileExists;
using testing::ModelText;
using testing::StageText;
using testing::stump;

struct Picture {
  std::string name;
  cv::Mat image;
};

// Flat and nearly flat pictures (one grey; one grey with a few pixels a level off; a faint
// ramp; faint noise), full-range noise, and the photos as they are and equalised (the camera
// photo's sky is nearly flat, its lower half busy).
std::vector<Picture> pictures() {
  const cv::Size size(150, 110);
  std::vector<Picture> out;
  out.push_back({"grey", cv::Mat(size, CV_8U, cv::Scalar(128))});
  cv::Mat specks(size, CV_8U, cv::Scalar(90));
  for (int k = 0; k < 40; ++k) specks.at<uchar>((k * 37) % size.height, (k * 53) % size.width) = 91;
  out.push_back({"specks", specks});
  cv::Mat ramp(size, CV_8U);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(60 + x / 40);
  out.push_back({"ramp", ramp});
  cv::RNG rng(7);
  cv::Mat faint(size, CV_8U);
  rng.fill(faint, cv::RNG::UNIFORM, 200, 203);
  out.push_back({"faint", faint});
  cv::Mat noise(size, CV_8U);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.5);
  out.push_back({"noise", noise});
  for (const char* file : {"astronaut.png", "camera.png", "coffee.png"}) {
    const cv::Mat photo = testing::loadPhoto(file);
    if (photo.empty()) continue;
    cv::Mat small, equalised;
    cv::resize(photo, small, size, 0, 0, cv::INTER_AREA);
    cv::equalizeHist(small, equalised);
    out.push_back({file, small});
    out.push_back({std::string(file) + " equalised", equalised});
  }
  return out;
}

// runAt at every origin of the scan's pattern (the origin after a first-stage rejection
// skipped), with decideAt's result checked against it.
std::map<std::pair<int, int>, int> windowByWindow(CascadeClassifier& classifier, cv::Size area,
                                                  int step) {
  std::map<std::pair<int, int>, int> results;
  cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
  for (int y = 0; y < area.height; y += step)
    for (int x = 0; x < area.width; x += step) {
      double weight = 0;
      const int result = classifier.runAt(evaluator, cv::Point(x, y), weight);
      EXPECT_EQ(classifier.decideAt(evaluator, cv::Point(x, y)), result) << "at " << x << ", " << y;
      results[{x, y}] = result;
      if (result == 0) x += step;
    }
  return results;
}

class HaarRowWalkTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string path = std::string(KESTRIX_OPENCV_DATA_DIR) + "/haarcascades/" + GetParam();
    if (!fileExists(path)) GTEST_SKIP() << path << " is not installed";
    cv::FileStorage storage(path, cv::FileStorage::READ);
    ASSERT_TRUE(classifier.read(storage.getFirstTopLevelNode()));
  }

  CascadeClassifier classifier;
};

// Every row of every picture, cut into runs of many lengths (the window after a first-stage
// rejection skipped across runs, as the scan does): each window's result is runAt's, and
// the windows the scan skips are not run.
TEST_P(HaarRowWalkTest, RunsGiveRunAtsResults) {
  const cv::Size window = classifier.getOriginalWindowSize();
  const int stages = static_cast<int>(classifier.data.stages.size());
  const int lengths[] = {HaarRowWalk::kRun, 1, 2, 3, 5, 8, 13, 4, 37, 6, 7};
  int deepest = 0, flatRun = 0;
  for (const Picture& picture : pictures()) {
    const cv::Size area(picture.image.cols - window.width, picture.image.rows - window.height);
    for (const int step : {1, 2}) {
      ASSERT_TRUE(classifier.getFeatureEvaluator()->setImage(picture.image, window));
      const std::map<std::pair<int, int>, int> expected = windowByWindow(classifier, area, step);
      cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
      HaarRowWalk walk(classifier, evaluator);
      ASSERT_TRUE(walk.ready());
      int cut = 0;
      for (int y = 0; y < area.height; y += step) {
        bool skip = false;
        for (int x = 0; x < area.width;) {
          const int n = std::min(lengths[cut++ % 11], (area.width - x + step - 1) / step);
          ASSERT_TRUE(walk.run(cv::Point(x, y), step, n, skip));
          for (int i = 0; i < n; ++i) {
            const cv::Point at(x + i * step, y);
            const auto found = expected.find({at.x, at.y});
            const int result = found == expected.end() ? HaarRowWalk::kNotRun : found->second;
            ASSERT_EQ(walk.results[i], result)
                << picture.name << ", step " << step << ", at " << at << ", run of " << n;
            if (result == HaarRowWalk::kNotRun) continue;
            deepest = std::max(deepest, result == 1 ? stages : -result);
            evaluator->setWindow(at);
            flatRun += static_cast<const HaarEvaluator&>(*evaluator).getVarianceNormFactor() == 1.0;
          }
          skip = walk.results[n - 1] == 0;
          x += n * step;
        }
      }
    }
  }
  // Deep stages ran, and so did windows without contrast (factor 1).
  EXPECT_GE(deepest, std::min(stages, 6));
  EXPECT_GT(flatRun, 0);
}

INSTANTIATE_TEST_SUITE_P(OpenCvHaarModels, HaarRowWalkTest,
                         ::testing::Values("haarcascade_frontalface_default.xml",
                                           "haarcascade_frontalcatface_extended.xml",
                                           "haarcascade_eye.xml",
                                           "haarcascade_russian_plate_number.xml"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(12, info.param.size() - 16);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A 4 x 4 model of one stage, its stump's feature weighted as given.
ModelText weightedModel(const std::string& weight, const std::string& maxDepth = "1") {
  ModelText m;
  m.maxDepth = maxDepth;
  m.features = {"{ rects: [ [0,0,2,2,-1.], [0,0,1,1," + weight + "] ] }"};
  m.stages = {StageText{"0.", {stump(0, "0.")}}};
  return m;
}

// The walk takes stump models (also of one-node trees) whose weights suit its vector
// kernels; the scan runs every other model window by window.
TEST(HaarRowWalkModels, WhichModelsTheWalkTakes) {
  const struct {
    const char* name;
    ModelText model;
    bool ready;
  } cases[] = {
      {"stumps", weightedModel("4."), true},
      {"one-node trees of a depth-2 model", weightedModel("4.", "2"), true},
      {"a weight whose products can be subnormal", weightedModel("1e-35"), false},
  };
  for (const auto& c : cases) {
    CascadeClassifier classifier;
    ASSERT_TRUE(classifier.readFromText(c.model.str())) << c.name;
    cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
    EXPECT_EQ(HaarRowWalk(classifier, evaluator).ready(), c.ready) << c.name;
  }
  const std::string tree =
      std::string(KESTRIX_OPENCV_DATA_DIR) + "/haarcascades/haarcascade_frontalface_alt2.xml";
  if (fileExists(tree)) {
    CascadeClassifier classifier;
    cv::FileStorage storage(tree, cv::FileStorage::READ);
    ASSERT_TRUE(classifier.read(storage.getFirstTopLevelNode()));
    cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
    EXPECT_FALSE(HaarRowWalk(classifier, evaluator).ready()) << "a model of trees";
  }
}

// A run reaching past the prepared image is refused whole, as the window-by-window scan
// refuses its windows.
TEST(HaarRowWalkModels, RunPastTheImageIsRefused) {
  CascadeClassifier classifier;
  ASSERT_TRUE(classifier.readFromText(weightedModel("4.").str()));
  ASSERT_TRUE(classifier.getFeatureEvaluator()->setImage(cv::Mat(6, 10, CV_8U, cv::Scalar(3)),
                                                         cv::Size(4, 4)));
  cv::Ptr<FeatureEvaluator> evaluator = classifier.getFeatureEvaluator()->clone();
  HaarRowWalk walk(classifier, evaluator);
  ASSERT_TRUE(walk.ready());
  EXPECT_TRUE(walk.run(cv::Point(0, 2), 1, 7, false));  // origins 0 to 6 fit
  EXPECT_FALSE(walk.run(cv::Point(0, 2), 1, 8, false));
  EXPECT_FALSE(walk.run(cv::Point(1, 3), 2, 2, false));
  EXPECT_TRUE(walk.run(cv::Point(0, 0), 2, 0, false));
}

}  // namespace
}  // namespace Kestrix
