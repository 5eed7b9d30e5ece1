#ifndef KESTRIX_TOOLS_TRAINER_CASCADE_RUNNER_H
#define KESTRIX_TOOLS_TRAINER_CASCADE_RUNNER_H

#include <string>
#include <vector>

#include <opencv2/core/core.hpp>

#include "detection/cascade/cascadedetect.h"

namespace Kestrix {
namespace Training {

// The one place where the tools meet a cascade classifier: loads a model file and runs
// the multi-scale search with the engine's parameters, on the engine's own classifier.
class CascadeRunner {
 public:
  // False when the file does not open or the classifier rejects the model.
  bool load(const std::string& path);
  // Objects found in an 8-bit grey image, grouped with minNeighbors; no maximum size.
  std::vector<cv::Rect> detect(const cv::Mat& image, double scaleFactor, int minNeighbors,
                               cv::Size minSize);

 private:
  CascadeClassifier classifier;
};

}  // namespace Training
}  // namespace Kestrix

#endif
