// Cross-check against OpenCV's own cascade classifier on every model OpenCV ships in the
// file-storage format: reader counts, raw windows and grouped detections.
//
// Documented differences of OpenCV 4.6 that the comparisons remove:
//  - it also scans window origins on the last column and row of a level (x = procW,
//    y = procH), clipping those rectangles to the image;
//  - its Haar path refuses windows whose standard deviation (over the normalisation
//    rectangle) is about 10 grey levels or less.
// Found here, two more:
//  - a refused low-contrast window is no first-stage rejection for OpenCV, so it does not
//    skip the next origin as our scan does after evaluating it: the rest of that row is
//    visited in another pattern (haarcascade_eye_tree_eyeglasses, cut to two stages, on
//    astronaut.png at 120 x 120: origin (70, 6) has a deviation of 6.9, and OpenCV then
//    reports (72, 6), which our scan skips). The comparisons leave out each row from its
//    first low-contrast origin on (lowContrastStarts).
//  - OpenCV 4.6 builds its pyramid levels with cv::INTER_LINEAR_EXACT, while our levels
//    are bilinear (cv::INTER_LINEAR). The two resizes differ by one grey level in roughly
//    one pixel in ten, which moves a few windows on every level but the first;
//    ResizeDifference below shows the case. The full-search comparison therefore requires
//    equality on the levels whose two resized images agree, and every level of our
//    pyramid is compared on identical level images by scanning it at factor 1 in both
//    classifiers.
// OpenCV 4.6's reject-levels output differs as well (it reports accepted windows only);
// the system never uses that mode, so it is not compared.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#include <opencv2/objdetect/objdetect.hpp>

#include "cascade_test_support.h"
#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/feature_evaluators.h"
#include "support/photos.h"

namespace Kestrix {
namespace {

using testing::describe;
using testing::fileExists;
using testing::intersectionOverUnion;
using testing::keyOf;
using testing::readFileText;
using testing::RectKey;
using testing::sortedKeys;

// Both classifiers run their strips on the calling thread here: OpenCV's classifier hands
// its results back through its thread pool's join, which race checkers cannot see. The
// parallel strip scan itself is tested in the classifier tests.
class OneThread : public ::testing::Environment {
 public:
  void SetUp() override { cv::setNumThreads(1); }
};
::testing::Environment* const kOneThread = ::testing::AddGlobalTestEnvironment(new OneThread);

const std::string kOpenCvDataDir = KESTRIX_OPENCV_DATA_DIR;

struct ModelFacts {
  const char* file;
  bool newFormat;
  const char* featureType;
  int width, height;
  bool stump;
  int ncategories, stages, trees, nodes, leaves, features, tilted;
};

// Counted from the XML files with an independent parser.
const ModelFacts kModels[] = {
    {"haarcascade_eye.xml", true, "HAAR", 20, 20, false, 0, 24, 1066, 1066, 2132, 1066, 0},
    {"haarcascade_eye_tree_eyeglasses.xml", true, "HAAR", 20, 20, false, 0, 30, 851, 2553, 3404,
     2553, 577},
    {"haarcascade_frontalcatface.xml", true, "HAAR", 24, 24, true, 0, 20, 1275, 1275, 2550, 1056,
     0},
    {"haarcascade_frontalcatface_extended.xml", true, "HAAR", 24, 24, true, 0, 20, 1184, 1184, 2368,
     997, 274},
    {"haarcascade_frontalface_alt.xml", true, "HAAR", 20, 20, false, 0, 22, 2135, 2135, 4270, 2135,
     0},
    {"haarcascade_frontalface_alt2.xml", true, "HAAR", 20, 20, false, 0, 20, 1047, 2094, 3141, 2094,
     0},
    {"haarcascade_frontalface_alt_tree.xml", true, "HAAR", 20, 20, false, 0, 47, 8468, 8468, 16936,
     8468, 0},
    {"haarcascade_frontalface_default.xml", true, "HAAR", 24, 24, false, 0, 25, 2913, 2913, 5826,
     2913, 0},
    {"haarcascade_fullbody.xml", true, "HAAR", 14, 28, false, 0, 30, 1464, 1464, 2928, 1464, 201},
    {"haarcascade_lefteye_2splits.xml", true, "HAAR", 20, 20, false, 0, 20, 366, 732, 1098, 732,
     185},
    {"haarcascade_licence_plate_rus_16stages.xml", false, "", 0, 0, false, 0, 0, 0, 0, 0, 0, 0},
    {"haarcascade_lowerbody.xml", true, "HAAR", 19, 23, false, 0, 27, 1221, 1221, 2442, 1221, 110},
    {"haarcascade_profileface.xml", true, "HAAR", 20, 20, false, 0, 26, 2609, 2609, 5218, 2609, 0},
    {"haarcascade_righteye_2splits.xml", true, "HAAR", 20, 20, false, 0, 20, 368, 736, 1104, 736,
     186},
    {"haarcascade_russian_plate_number.xml", true, "HAAR", 60, 20, true, 0, 20, 212, 212, 424, 208,
     7},
    {"haarcascade_smile.xml", true, "HAAR", 36, 18, false, 0, 20, 569, 569, 1138, 569, 117},
    {"haarcascade_upperbody.xml", true, "HAAR", 22, 18, false, 0, 30, 2423, 2423, 4846, 2423, 474},
    {"lbpcascade_frontalcatface.xml", true, "LBP", 24, 24, true, 256, 20, 419, 419, 838, 353, 0},
    {"lbpcascade_frontalface.xml", true, "LBP", 24, 24, true, 256, 20, 139, 139, 278, 136, 0},
    {"lbpcascade_frontalface_improved.xml", true, "LBP", 45, 45, true, 256, 19, 149, 149, 298, 142,
     0},
    {"lbpcascade_profileface.xml", true, "LBP", 20, 34, true, 256, 16, 130, 130, 260, 129, 0},
    {"lbpcascade_silverware.xml", true, "LBP", 12, 80, true, 256, 16, 130, 130, 260, 130, 0},
};

std::string modelPath(const std::string& file) {
  const bool lbp = file.compare(0, 3, "lbp") == 0;
  return kOpenCvDataDir + (lbp ? "/lbpcascades/" : "/haarcascades/") + file;
}

// Whether a photo can be read here (installed, and the build decodes images).
bool havePhoto(const std::string& file) { return !::Kestrix::testing::loadPhoto(file).empty(); }

int roundEven(double v) { return static_cast<int>(std::lrint(v)); }

// The photos, shrunk so that the whole cross-check stays fast.
cv::Mat loadPhoto(const std::string& file, int width) {
  static std::map<std::string, cv::Mat> photos;
  cv::Mat& grey = photos[file];
  if (grey.empty()) grey = ::Kestrix::testing::loadPhoto(file);
  if (grey.empty()) return grey;
  cv::Mat small;
  cv::resize(grey, small, cv::Size(width, grey.rows * width / grey.cols), 0, 0, cv::INTER_AREA);
  return small;
}

// Square blocks of 0 and 255: most pyramid levels of it come out the same from both
// resize methods, so the full searches can be compared level for level.
cv::Mat blockImage() {
  cv::Mat base(10, 12, CV_8U);
  cv::RNG rng(5);
  rng.fill(base, cv::RNG::UNIFORM, 0, 2);
  base *= 255;
  cv::Mat image;
  cv::resize(base, image, cv::Size(base.cols * 12, base.rows * 12), 0, 0, cv::INTER_NEAREST);
  return image;
}

// Low-contrast texture: many windows with a small standard deviation.
cv::Mat faintNoise() {
  cv::Mat noise(96, 128, CV_8U);
  cv::RNG rng(11);
  rng.fill(noise, cv::RNG::NORMAL, 128, 6);
  cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
  return noise;
}

// Copies a file-storage node into a writer, keeping only the first maxStages entries of
// "stages". With few stages, many windows pass, which makes the window comparison reach
// deep into the features and trees.
void copyNode(cv::FileStorage& out, const std::string& name, const cv::FileNode& node,
              int maxStages) {
  if (!name.empty()) out << name;
  if (node.isMap()) {
    out << "{";
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
      const cv::FileNode child = *it;
      copyNode(out, child.name(), child, maxStages);
    }
    out << "}";
  } else if (node.isSeq()) {
    out << "[";
    const int limit = name == "stages" ? maxStages : -1;
    int count = 0;
    for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it, ++count) {
      if (limit >= 0 && count >= limit) break;
      copyNode(out, std::string(), *it, maxStages);
    }
    out << "]";
  } else if (node.isInt()) {
    out << static_cast<int>(node);
  } else if (node.isReal()) {
    out << static_cast<double>(node);
  } else if (node.isString()) {
    out << node.string();
  }
}

std::string truncatedModel(const std::string& path, int maxStages) {
  cv::FileStorage in(path, cv::FileStorage::READ);
  cv::FileStorage out(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  const cv::FileNode root = in.getFirstTopLevelNode();
  copyNode(out, "cascade", root, maxStages);
  return out.releaseAndGetString();
}

std::vector<RectKey> difference(const std::set<RectKey>& a, const std::set<RectKey>& b) {
  std::vector<RectKey> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

struct Level {
  double factor;
  cv::Size windowSize;
  cv::Size scaledSize;
};

// The levels of a search with minSize 0 and no maxSize, as the classifier computes them.
std::vector<Level> pyramidLevels(cv::Size imageSize, cv::Size win, double scaleFactor) {
  std::vector<Level> levels;
  for (double factor = 1.0;; factor *= scaleFactor) {
    Level level;
    level.factor = factor;
    level.windowSize = cv::Size(roundEven(win.width * factor), roundEven(win.height * factor));
    level.scaledSize =
        cv::Size(roundEven(imageSize.width / factor), roundEven(imageSize.height / factor));
    if (level.scaledSize.width - win.width <= 0 || level.scaledSize.height - win.height <= 0) break;
    if (level.windowSize.width > imageSize.width || level.windowSize.height > imageSize.height)
      break;
    levels.push_back(level);
  }
  return levels;
}

// Standard deviation over the Haar normalisation rectangle of the window at (x, y).
double normStdDev(const cv::Mat& level, int x, int y, cv::Size win) {
  cv::Scalar mean, stddev;
  cv::meanStdDev(level(cv::Rect(x + 1, y + 1, win.width - 2, win.height - 2)), mean, stddev);
  return stddev[0];
}

// OpenCV refuses a Haar window of small standard deviation (over the normalisation
// rectangle) outright: it reports no window there, and as a refusal is not a first-stage
// rejection, it does not skip the next origin either, so the rest of that row is visited
// in a different pattern. For each row of origins (level coordinates), this gives the
// first origin on the step grid from which the two scans may differ (INT_MAX: none).
std::vector<int> lowContrastStarts(const cv::Mat& level, cv::Size win, int step) {
  cv::Mat sum, sqsum;
  cv::integral(level, sum, sqsum, CV_64F, CV_64F);
  const cv::Rect norm(1, 1, win.width - 2, win.height - 2);
  const double area = norm.area();
  std::vector<int> starts(level.rows, INT_MAX);
  for (int y = 0; y + win.height <= level.rows; y += step) {
    for (int x = 0; x + win.width <= level.cols; x += step) {
      const int x0 = x + norm.x, y0 = y + norm.y, x1 = x0 + norm.width, y1 = y0 + norm.height;
      const double s = sum.at<double>(y0, x0) - sum.at<double>(y0, x1) - sum.at<double>(y1, x0) +
                       sum.at<double>(y1, x1);
      const double q = sqsum.at<double>(y0, x0) - sqsum.at<double>(y0, x1) -
                       sqsum.at<double>(y1, x0) + sqsum.at<double>(y1, x1);
      const double variance = q / area - (s / area) * (s / area);
      if (variance < 10.001 * 10.001) {
        starts[y] = x;
        break;
      }
    }
  }
  return starts;
}

class PeerModel : public ::testing::TestWithParam<ModelFacts> {
 protected:
  void SetUp() override {
    path = modelPath(GetParam().file);
    if (!fileExists(path)) GTEST_SKIP() << "model not installed: " << path;
    ASSERT_TRUE(peer.load(path)) << path;
    ourRead = ours.readFromText(readFileText(path));
  }

  // Both classifiers on the model cut down to its first stages.
  void loadTruncated(int maxStages) {
    const std::string text = truncatedModel(path, maxStages);
    cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ASSERT_TRUE(peer.read(storage.getFirstTopLevelNode()));
    ASSERT_TRUE(ours.readFromText(text));
    ASSERT_EQ(ours.data.stages.size(), static_cast<size_t>(maxStages));
  }

  // Windows found by a scan at factor 1 (one level, the image itself), with the documented
  // OpenCV differences removed: origins on the last column or row, and for Haar models,
  // windows of small standard deviation.
  std::set<RectKey> scanAtFactorOne(const cv::Mat& level, bool useOurs) {
    const cv::Size win = ours.getOriginalWindowSize();
    std::vector<cv::Rect> found;
    if (useOurs)
      ours.detectMultiScale(level, found, 1.2, 0, 0, win, win);
    else
      peer.detectMultiScale(level, found, 1.2, 0, 0, win, win);
    std::set<RectKey> kept;
    const int procW = level.cols - win.width, procH = level.rows - win.height;
    const bool haar = GetParam().featureType == std::string("HAAR");
    const std::vector<int> lowStarts = haar ? lowContrastStarts(level, win, 2) : std::vector<int>();
    for (const cv::Rect& r : found) {
      if (r.x >= procW || r.y >= procH) continue;
      if (haar && r.x >= lowStarts[r.y]) continue;
      kept.insert(keyOf(r));
    }
    return kept;
  }

  std::string path;
  cv::CascadeClassifier peer;
  CascadeClassifier ours;
  bool ourRead = false;
};

TEST_P(PeerModel, ReaderCountsAndFlags) {
  const ModelFacts& facts = GetParam();
  if (!facts.newFormat) {
    // OpenCV 4.6 still loads the old format (converting it), so it is not empty there.
    EXPECT_FALSE(peer.empty());
    EXPECT_FALSE(ourRead) << "the old format must not read";
    EXPECT_TRUE(ours.empty());
    return;
  }
  ASSERT_TRUE(ourRead);
  EXPECT_FALSE(ours.empty());
  const CascadeClassifier::Data& data = ours.data;
  EXPECT_EQ(data.origWinSize, cv::Size(facts.width, facts.height));
  EXPECT_EQ(data.origWinSize, peer.getOriginalWindowSize());
  const int type = std::string(facts.featureType) == "HAAR" ? 0 : 1;
  EXPECT_EQ(data.featureType, type);
  EXPECT_EQ(ours.getFeatureType(), peer.getFeatureType());
  EXPECT_EQ(data.isStumpBased, facts.stump);
  EXPECT_EQ(data.ncategories, facts.ncategories);
  EXPECT_EQ(data.stages.size(), static_cast<size_t>(facts.stages));
  EXPECT_EQ(data.classifiers.size(), static_cast<size_t>(facts.trees));
  EXPECT_EQ(data.nodes.size(), static_cast<size_t>(facts.nodes));
  EXPECT_EQ(data.leaves.size(), static_cast<size_t>(facts.leaves));
  EXPECT_EQ(data.subsets.size(), static_cast<size_t>(facts.ncategories > 0 ? facts.nodes * 8 : 0));

  const cv::Ptr<FeatureEvaluator>& evaluator = ours.getFeatureEvaluator();
  ASSERT_FALSE(evaluator.empty());
  if (type == FeatureEvaluator::HAAR) {
    const HaarEvaluator& haar = static_cast<const HaarEvaluator&>(*evaluator);
    ASSERT_EQ(haar.getFeatures().size(), static_cast<size_t>(facts.features));
    int tilted = 0;
    for (const HaarEvaluator::Feature& f : haar.getFeatures()) tilted += f.tilted ? 1 : 0;
    EXPECT_EQ(tilted, facts.tilted);
    EXPECT_EQ(haar.hasTilted(), facts.tilted > 0);
  } else {
    const LBPEvaluator& lbp = static_cast<const LBPEvaluator&>(*evaluator);
    EXPECT_EQ(lbp.getFeatures().size(), static_cast<size_t>(facts.features));
  }

  std::string why;
  EXPECT_TRUE(validateCascade(ours, &why)) << why;
}

// Every level image of our pyramid, scanned at factor 1 by both classifiers, gives the same
// windows; at the levels scanned with step 2 (factor up to 2) our search's own windows are
// those windows carried back to the image.
TEST_P(PeerModel, RawWindowsOnEveryLevelImage) {
  if (!GetParam().newFormat) {
    EXPECT_FALSE(ourRead);  // nothing to search with: ReaderCountsAndFlags covers it
    return;
  }
  ASSERT_TRUE(ourRead);
  std::vector<cv::Mat> images;
  images.push_back(loadPhoto("astronaut.png", 120));
  images.push_back(loadPhoto("chelsea.png", 120));
  images.push_back(faintNoise());
  const cv::Size win = ours.getOriginalWindowSize();
  const int stageCount = GetParam().stages;
  // The whole model, then cut to half and to two of its stages.
  const int cuts[3] = {stageCount, stageCount / 2, 2};
  size_t compared = 0;
  for (int cut : cuts) {
    if (cut != stageCount) loadTruncated(cut);
    for (size_t i = 0; i < images.size(); ++i) {
      const cv::Mat& image = images[i];
      if (image.empty()) continue;
      std::vector<cv::Rect> search;
      ours.detectMultiScale(image, search, 1.2, 0, 0, cv::Size(), cv::Size());
      std::map<int, std::vector<cv::Rect> > byWidth;
      for (const cv::Rect& r : search) byWidth[r.width].push_back(r);

      for (const Level& level : pyramidLevels(image.size(), win, 1.2)) {
        cv::Mat levelImage;
        cv::resize(image, levelImage, level.scaledSize, 0, 0, cv::INTER_LINEAR);
        const std::set<RectKey> ourScan = scanAtFactorOne(levelImage, true);
        const std::set<RectKey> peerScan = scanAtFactorOne(levelImage, false);
        EXPECT_TRUE(ourScan == peerScan)
            << cut << " stages, image " << i << ", factor " << level.factor
            << "\nonly ours: " << describe(difference(ourScan, peerScan))
            << "\nonly OpenCV: " << describe(difference(peerScan, ourScan));
        compared += peerScan.size();

        if (level.factor > 2.0) continue;
        std::vector<RectKey> expected;
        const int procW = level.scaledSize.width - win.width;
        const int procH = level.scaledSize.height - win.height;
        std::vector<cv::Rect> levelScan;
        ours.detectMultiScale(levelImage, levelScan, 1.2, 0, 0, win, win);
        for (const cv::Rect& r : levelScan) {
          if (r.x >= procW || r.y >= procH) continue;
          expected.push_back(RectKey(roundEven(r.x * level.factor), roundEven(r.y * level.factor),
                                     level.windowSize.width, level.windowSize.height));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sortedKeys(byWidth[level.windowSize.width]), expected)
            << cut << " stages, image " << i << ", factor " << level.factor;
      }
    }
  }
  RecordProperty("peerWindows", static_cast<int>(compared));
}

// The full searches on the same image and parameters: equal on every level whose two
// resized level images agree (always the first).
TEST_P(PeerModel, RawWindowsOfTheWholeSearch) {
  if (!GetParam().newFormat) {
    EXPECT_FALSE(ourRead);  // nothing to search with: ReaderCountsAndFlags covers it
    return;
  }
  ASSERT_TRUE(ourRead);
  std::vector<cv::Mat> images;
  images.push_back(loadPhoto("astronaut.png", 128));
  images.push_back(blockImage());
  const cv::Size win = ours.getOriginalWindowSize();
  const bool haar = GetParam().featureType == std::string("HAAR");
  size_t compared = 0;
  for (int cut : {GetParam().stages, 2}) {
    if (cut != GetParam().stages) loadTruncated(cut);
    for (size_t i = 0; i < images.size(); ++i) {
      const cv::Mat& image = images[i];
      if (image.empty()) continue;
      std::vector<cv::Rect> ourRects, peerRects;
      ours.detectMultiScale(image, ourRects, 1.2, 0, 0, cv::Size(), cv::Size());
      peer.detectMultiScale(image, peerRects, 1.2, 0, 0, cv::Size(), cv::Size());

      for (const Level& level : pyramidLevels(image.size(), win, 1.2)) {
        cv::Mat ourLevel, peerLevel;
        cv::resize(image, ourLevel, level.scaledSize, 0, 0, cv::INTER_LINEAR);
        cv::resize(image, peerLevel, level.scaledSize, 0, 0, cv::INTER_LINEAR_EXACT);
        if (cv::norm(ourLevel, peerLevel, cv::NORM_INF) != 0) continue;

        const int procW = level.scaledSize.width - win.width;
        const int procH = level.scaledSize.height - win.height;
        const int lastX = roundEven(procW * level.factor), lastY = roundEven(procH * level.factor);
        const std::vector<int> lowStarts =
            haar ? lowContrastStarts(ourLevel, win, level.factor > 2.0 ? 1 : 2)
                 : std::vector<int>();
        auto keep = [&](const cv::Rect& r, bool fromPeer) {
          if (r.width != level.windowSize.width) return false;
          if (fromPeer && (r.x >= lastX || r.y >= lastY)) return false;
          if (haar) {
            // Back to level coordinates: an origin's image coordinate is it times the factor,
            // rounded, which the factor (at least 1) undoes.
            const int lx = roundEven(r.x / level.factor), ly = roundEven(r.y / level.factor);
            if (lx >= lowStarts[ly]) return false;
          }
          return true;
        };
        std::vector<cv::Rect> a, b;
        for (const cv::Rect& r : ourRects)
          if (keep(r, false)) a.push_back(r);
        for (const cv::Rect& r : peerRects)
          if (keep(r, true)) b.push_back(r);
        EXPECT_EQ(sortedKeys(a), sortedKeys(b))
            << cut << " stages, image " << i << ", factor " << level.factor
            << "\nours: " << describe(sortedKeys(a)) << "\nOpenCV: " << describe(sortedKeys(b));
        compared += b.size();
      }
    }
  }
  RecordProperty("peerWindows", static_cast<int>(compared));
}

std::string modelName(const ::testing::TestParamInfo<ModelFacts>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.size() - 4);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Installed, PeerModel, ::testing::ValuesIn(kModels), modelName);

// OpenCV 4.6 resizes its levels exactly (cv::INTER_LINEAR_EXACT): its own windows at the
// second level of this search are those of a factor-1 scan of the exactly resized level,
// ours those of the bilinear one, and the two level images give different windows.
TEST(ResizeDifference, OpenCvLevelsAreResizedExactly) {
  const std::string path = modelPath("haarcascade_eye.xml");
  if (!fileExists(path) || !havePhoto("astronaut.png")) GTEST_SKIP() << "data absent";
  cv::CascadeClassifier peer(path);
  CascadeClassifier ours;
  ASSERT_TRUE(ours.readFromText(readFileText(path)));
  const cv::Mat image = loadPhoto("astronaut.png", 300);
  const cv::Size win = ours.getOriginalWindowSize();
  const double factor = 1.2;
  const cv::Size windowSize(roundEven(win.width * factor), roundEven(win.height * factor));
  const cv::Size levelSize(roundEven(image.cols / factor), roundEven(image.rows / factor));

  auto levelWindows = [&](int interpolation, bool useOurs) {
    cv::Mat level;
    cv::resize(image, level, levelSize, 0, 0, interpolation);
    std::vector<cv::Rect> found;
    if (useOurs)
      ours.detectMultiScale(level, found, 1.2, 0, 0, win, win);
    else
      peer.detectMultiScale(level, found, 1.2, 0, 0, win, win);
    std::vector<cv::Rect> mapped;
    for (const cv::Rect& r : found)
      if (r.x < levelSize.width - win.width && r.y < levelSize.height - win.height)
        mapped.push_back(cv::Rect(roundEven(r.x * factor), roundEven(r.y * factor),
                                  windowSize.width, windowSize.height));
    return sortedKeys(mapped);
  };
  auto searchWindows = [&](bool useOurs) {
    std::vector<cv::Rect> found, kept;
    if (useOurs)
      ours.detectMultiScale(image, found, 1.2, 0, 0, windowSize, windowSize);
    else
      peer.detectMultiScale(image, found, 1.2, 0, 0, windowSize, windowSize);
    const int lastX = roundEven((levelSize.width - win.width) * factor);
    const int lastY = roundEven((levelSize.height - win.height) * factor);
    for (const cv::Rect& r : found)
      if (r.x < lastX && r.y < lastY) kept.push_back(r);
    return sortedKeys(kept);
  };

  const std::vector<RectKey> exactLevel = levelWindows(cv::INTER_LINEAR_EXACT, false);
  const std::vector<RectKey> bilinearLevel = levelWindows(cv::INTER_LINEAR, false);
  EXPECT_EQ(searchWindows(false), exactLevel);
  EXPECT_EQ(searchWindows(true), bilinearLevel);
  EXPECT_EQ(levelWindows(cv::INTER_LINEAR, true), bilinearLevel);
  EXPECT_NE(exactLevel, bilinearLevel) << "the case no longer shows the difference";
}

// OpenCV refuses the low-contrast origin (70, 6) and goes on to (72, 6), which it accepts;
// our scan evaluates (70, 6), whose first stage rejects it, and skips (72, 6).
TEST(LowContrastDifference, RefusedWindowSkipsNothing) {
  const std::string path = modelPath("haarcascade_eye_tree_eyeglasses.xml");
  if (!fileExists(path) || !havePhoto("astronaut.png")) GTEST_SKIP() << "data absent";
  const std::string text = truncatedModel(path, 2);
  cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  cv::CascadeClassifier peer;
  ASSERT_TRUE(peer.read(storage.getFirstTopLevelNode()));
  CascadeClassifier ours;
  ASSERT_TRUE(ours.readFromText(text));
  const cv::Mat image = loadPhoto("astronaut.png", 120);
  const cv::Size win = ours.getOriginalWindowSize();
  EXPECT_LT(normStdDev(image, 70, 6, win), 10.0);
  EXPECT_GT(normStdDev(image, 72, 6, win), 10.0);

  std::vector<cv::Rect> peerRects, ourRects;
  peer.detectMultiScale(image, peerRects, 1.2, 0, 0, win, win);
  ours.detectMultiScale(image, ourRects, 1.2, 0, 0, win, win);
  const cv::Rect at72(72, 6, win.width, win.height);
  EXPECT_NE(std::find(peerRects.begin(), peerRects.end(), at72), peerRects.end());
  EXPECT_EQ(std::find(ourRects.begin(), ourRects.end(), at72), ourRects.end());
  // Evaluated on its own, (72, 6) passes our two stages too.
  ASSERT_TRUE(ours.getFeatureEvaluator()->setImage(image, win));
  cv::Ptr<FeatureEvaluator> evaluator = ours.getFeatureEvaluator()->clone();
  double weight = 0;
  EXPECT_EQ(ours.runAt(evaluator, cv::Point(70, 6), weight), 0);
  EXPECT_EQ(ours.runAt(evaluator, cv::Point(72, 6), weight), 1);
}

// Grouped detections on real photos match OpenCV's by overlap.
struct PhotoCase {
  const char* model;
  const char* photo;  // empty: the synthetic face mosaic
  int width;
  int minNeighbors;
  bool found;  // OpenCV finds the object (its cat models find nothing on chelsea.png)
};

const PhotoCase kPhotoCases[] = {
    {"haarcascade_frontalface_default.xml", "astronaut.png", 256, 3, true},
    {"haarcascade_frontalface_alt.xml", "astronaut.png", 256, 3, true},
    {"haarcascade_frontalface_alt2.xml", "astronaut.png", 256, 3, true},
    {"haarcascade_frontalface_alt_tree.xml", "astronaut.png", 256, 1, true},
    {"haarcascade_eye.xml", "astronaut.png", 256, 3, true},
    {"lbpcascade_frontalface.xml", "astronaut.png", 256, 3, true},
    {"lbpcascade_frontalface_improved.xml", "astronaut.png", 300, 3, true},
    {"haarcascade_frontalcatface.xml", "chelsea.png", 300, 3, false},
    {"haarcascade_frontalcatface_extended.xml", "chelsea.png", 300, 3, false},
    {"lbpcascade_frontalcatface.xml", "chelsea.png", 300, 3, false},
    {"haarcascade_frontalface_default.xml", "", 0, 3, true},
    {"haarcascade_frontalface_alt2.xml", "", 0, 3, true},
    {"lbpcascade_frontalface.xml", "", 0, 3, true},
};

// The astronaut's face at three sizes, one of them mirrored, on faint noise.
cv::Mat faceMosaic() {
  const cv::Mat photo = loadPhoto("astronaut.png", 512);
  cv::Mat mosaic(200, 320, CV_8U);
  cv::RNG rng(3);
  rng.fill(mosaic, cv::RNG::NORMAL, 110, 20);
  const cv::Mat face = photo(cv::Rect(150, 40, 130, 150));
  const int sizes[3] = {50, 75, 110};
  const int xs[3] = {10, 80, 190};
  for (int i = 0; i < 3; ++i) {
    cv::Mat scaled;
    cv::resize(face, scaled, cv::Size(sizes[i], sizes[i] * 150 / 130), 0, 0, cv::INTER_AREA);
    if (i == 1) cv::flip(scaled, scaled, 1);
    scaled.copyTo(mosaic(cv::Rect(xs[i], 20, scaled.cols, scaled.rows)));
  }
  return mosaic;
}

class PeerPhoto : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PeerPhoto, GroupedDetectionsMatchByOverlap) {
  const PhotoCase& c = GetParam();
  const std::string path = modelPath(c.model);
  if (!fileExists(path)) GTEST_SKIP() << "model not installed: " << path;
  const std::string photo = *c.photo ? c.photo : "astronaut.png";
  if (!havePhoto(photo)) GTEST_SKIP() << "photo not available: " << photo;
  cv::CascadeClassifier peer(path);
  CascadeClassifier ours;
  ASSERT_TRUE(ours.readFromText(readFileText(path)));
  const cv::Mat image = *c.photo ? loadPhoto(c.photo, c.width) : faceMosaic();

  std::vector<cv::Rect> ourRects, peerRects;
  ours.detectMultiScale(image, ourRects, 1.1, c.minNeighbors, 0, cv::Size(), cv::Size());
  peer.detectMultiScale(image, peerRects, 1.1, c.minNeighbors, 0, cv::Size(), cv::Size());
  EXPECT_EQ(!peerRects.empty(), c.found) << "the photo should show the object";
  if (!*c.photo) {
    EXPECT_GE(peerRects.size(), 2u) << "the mosaic shows several faces";
  }
  EXPECT_EQ(ourRects.size(), peerRects.size()) << "ours: " << describe(sortedKeys(ourRects))
                                               << "\nOpenCV: " << describe(sortedKeys(peerRects));
  for (const cv::Rect& p : peerRects) {
    double best = 0;
    for (const cv::Rect& o : ourRects) best = std::max(best, intersectionOverUnion(p, o));
    EXPECT_GE(best, 0.5) << "OpenCV's " << p << " has no match";
  }
  for (const cv::Rect& o : ourRects) {
    double best = 0;
    for (const cv::Rect& p : peerRects) best = std::max(best, intersectionOverUnion(p, o));
    EXPECT_GE(best, 0.5) << "our " << o << " has no match";
  }
}

std::string photoCaseName(const ::testing::TestParamInfo<PhotoCase>& info) {
  std::string name =
      std::string(info.param.model) + "_" + (*info.param.photo ? info.param.photo : "mosaic");
  std::string out;
  for (char c : name)
    if (c == '.')
      out += '_';
    else if (isalnum(static_cast<unsigned char>(c)) || c == '_')
      out += c;
  return out;
}

INSTANTIATE_TEST_SUITE_P(Photos, PeerPhoto, ::testing::ValuesIn(kPhotoCases), photoCaseName);

}  // namespace
}  // namespace Kestrix
