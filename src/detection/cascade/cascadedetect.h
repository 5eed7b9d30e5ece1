#ifndef KESTRIX_DETECTION_CASCADE_CASCADEDETECT_H
#define KESTRIX_DETECTION_CASCADE_CASCADEDETECT_H

#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {

// Computes feature values of a cascade model for one detection window. One evaluator
// per classifier; every run of the parallel strip body works on its own clone, which
// shares the integral images and the feature list.
class FeatureEvaluator {
 public:
  enum { HAAR = 0, LBP = 1, HOG = 2 };

  virtual ~FeatureEvaluator();

  virtual bool read(const cv::FileNode& node);
  virtual cv::Ptr<FeatureEvaluator> clone() const;
  virtual int getFeatureType() const;

  virtual bool setImage(const cv::Mat& image, cv::Size origWinSize);
  virtual bool setWindow(cv::Point pt);

  virtual double calcOrd(int featureIdx) const;
  virtual int calcCat(int featureIdx) const;

  // 0 Haar, 1 LBP, 2 HOG; an empty pointer for any other type.
  static cv::Ptr<FeatureEvaluator> create(int type);
};

// Boosted cascade of weak decision trees, searched over an image pyramid.
class CascadeClassifier {
 public:
  // The model as read: flat lists linked by counts.
  class Data {
   public:
    struct DTreeNode {
      int featureIdx;
      float threshold;  // ordered features only
      int left;         // > 0: node number in the tree; <= 0: negated leaf number
      int right;
    };

    struct DTree {
      int nodeCount;
    };

    struct Stage {
      int first;  // index of its first tree in classifiers
      int ntrees;
      float threshold;
    };

    // What the reader saw of each tree's lists; kept only for model validation.
    struct TreeShape {
      int valueCount;  // numbers in "internalNodes"
      int leafCount;   // numbers in "leafValues"
    };

    Data();

    // Words per category subset: (ncategories + 31) / 32, 0 for ordered models.
    int subsetSize() const {
      return ncategories > 0 ? static_cast<int>((static_cast<long long>(ncategories) + 31) / 32)
                             : 0;
    }

    // Reads the model's root node. Any model held before is discarded first.
    bool read(const cv::FileNode& node);
    // Fills stumpBounds, stumpFeatures and stumpThresholds from the lists (read calls it).
    void deriveStumpBounds();

    bool isStumpBased;
    int stageType;
    int featureType;
    int ncategories;
    cv::Size origWinSize;

    std::vector<Stage> stages;
    std::vector<DTree> classifiers;
    std::vector<DTreeNode> nodes;
    std::vector<float> leaves;
    std::vector<int> subsets;

    std::vector<TreeShape> treeShapes;

    // Every tree is one split into leaves 0 and 1, so the stump walk evaluates it as the
    // tree walk would (derived by read).
    bool oneNodeTrees;

    // For the stump walk's node k: what the rest of its stage can still add, at most
    // (atMost) and at least (atLeast), widened by a margin above the rounding of the sums.
    // A stage sum s after node k with s + atMost below the threshold cannot reach it;
    // with s + atLeast at or above it, cannot fall below it. Derived by read; empty when
    // the lists do not have the stump layout.
    struct StumpBound {
      double atMost;
      double atLeast;
    };
    std::vector<StumpBound> stumpBounds;
    // Each stump's feature and threshold, in the same layout (derived with stumpBounds).
    std::vector<int> stumpFeatures;
    std::vector<float> stumpThresholds;
  };

  CascadeClassifier();
  virtual ~CascadeClassifier();

  // True without a completely read model (also after a read that failed part-way).
  virtual bool empty() const;
  virtual bool read(const cv::FileNode& node);

  virtual void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                double scaleFactor = 1.1, int minNeighbors = 3, int flags = 0,
                                cv::Size minSize = cv::Size(), cv::Size maxSize = cv::Size());

  virtual void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                                double scaleFactor = 1.1, int minNeighbors = 3, int flags = 0,
                                cv::Size minSize = cv::Size(), cv::Size maxSize = cv::Size(),
                                bool outputRejectLevels = false);

  // The detectors' form: also returns the windows rejected only by a stage past
  // stageFraction of the stages.
  virtual void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                std::vector<cv::Rect>& partialObjects, float stageFraction,
                                double scaleFactor = 1.1, int minNeighbors = 3, int flags = 0,
                                cv::Size minSize = cv::Size(), cv::Size maxSize = cv::Size());

  virtual void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                                std::vector<cv::Rect>& partialObjects, float stageFraction,
                                std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                                double scaleFactor, int minNeighbors, int flags, cv::Size minSize,
                                cv::Size maxSize, bool outputRejectLevels);

  virtual cv::Size getOriginalWindowSize() const;

  // Scans one pyramid level; false when the evaluator refuses the level image.
  virtual bool detectSingleScale(const cv::Mat& image, int stripCount, cv::Size processingRectSize,
                                 int stripSize, int yStep, double factor,
                                 std::vector<cv::Rect>& candidates,
                                 std::vector<cv::Rect>& partialCandidates, float stageFraction,
                                 std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                                 bool outputRejectLevels);

  // All stages at one window: 1 accepted, 0 rejected by the first stage, -k rejected by
  // stage k; -1 also for a refused window, -2 for an unknown feature type.
  virtual int runAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt, double& weight);

  // runAt's result without the weight, which lets the stump walk stop a stage as soon as
  // its outcome is certain: the scan's form.
  int decideAt(cv::Ptr<FeatureEvaluator>& evaluator, cv::Point pt);

  bool isOldFormatCascade() const { return false; }
  int getFeatureType() const { return featureEvaluator->getFeatureType(); }

  // Opens a model text from memory and reads its first top-level node. Only the XML form
  // is read, and only after checkModelMarkup accepts it: OpenCV 4.6's file storage hangs
  // on some YAML texts and crashes on XML cut off inside a tag, and every model we build
  // is XML. False, with the classifier empty and *why (when given) naming the problem,
  // for a text the check refuses, that does not open, or that the reader refuses, and for
  // any exception other than OpenCV's; OpenCV's own (a parse error, the window assertion)
  // pass to the caller, the classifier left empty.
  bool readFromText(const std::string& text, std::string* why = nullptr);

  const cv::Ptr<FeatureEvaluator>& getFeatureEvaluator() const { return featureEvaluator; }

  Data data;

 protected:
  cv::Ptr<FeatureEvaluator> featureEvaluator;

 private:
  bool loaded;

  CascadeClassifier(const CascadeClassifier&) = delete;
  CascadeClassifier& operator=(const CascadeClassifier&) = delete;
};

// Checks a read model for what the reader and the walks take on trust: tree shapes, child
// and leaf numbers, feature numbers, category subsets, and features inside the window.
// On failure, *why (when given) names the first problem found.
bool validateCascade(const CascadeClassifier& classifier, std::string* why = nullptr);

}  // namespace Kestrix

#endif
