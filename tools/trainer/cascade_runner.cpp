/*
 * Parses the first top-level node of a model file into the classifier member, then hands each
 * image to that classifier's multi-scale search, so load must have returned true before detect is
 * called.
 */
#include "cascade_runner.h"

namespace Kestrix {
namespace Training {

bool CascadeRunner::load(const std::string& path) {
  cv::FileStorage storage(path, cv::FileStorage::READ);
  if (!storage.isOpened()) return false;
  return classifier.read(storage.getFirstTopLevelNode()) && !classifier.empty();
}

std::vector<cv::Rect> CascadeRunner::detect(const cv::Mat& image, double scaleFactor,
                                            int minNeighbors, cv::Size minSize) {
  std::vector<cv::Rect> objects;
  classifier.detectMultiScale(image, objects, scaleFactor, minNeighbors, 0, minSize,
                              cv::Size(0, 0));
  return objects;
}

}  // namespace Training
}  // namespace Kestrix
