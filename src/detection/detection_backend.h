#ifndef KESTRIX_DETECTION_DETECTION_BACKEND_H
#define KESTRIX_DETECTION_DETECTION_BACKEND_H

#include <vector>

#include <opencv2/core/core.hpp>

#include "core/records.h"
#include "models/embedded_models.h"

namespace Kestrix {

// Where a detector set's workers get their models and searches; given to the set when it
// is built. The plain one, which the engine uses, gives the embedded models and leaves
// every search to the worker's own classifier.
class DetectionBackend {
 public:
  virtual ~DetectionBackend();

  // The kind's model, scrambled as embedded.
  virtual EmbeddedModel modelFor(ObjectType kind) const;
  // A search in place of the worker's classifier, on the worker's thread: true when it
  // searched and filled objects and partialObjects.
  virtual bool search(ObjectType kind, bool mirrored, const cv::Mat& image,
                      std::vector<cv::Rect>& objects, std::vector<cv::Rect>& partialObjects) const;
  // Runs inside a pass, under the set's mutex, after the kind's workers were triggered.
  virtual void triggered(ObjectType kind) const;

  // The plain backend, shared by every set that is given none.
  static const DetectionBackend& plain();
};

}  // namespace Kestrix

#endif
