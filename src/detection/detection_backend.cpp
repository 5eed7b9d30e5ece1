#include "detection/detection_backend.h"

#include "core/object_kinds.h"

namespace Kestrix {

DetectionBackend::~DetectionBackend() {}

EmbeddedModel DetectionBackend::modelFor(ObjectType kind) const {
  return getEmbeddedModel(objectKind(kind).model);
}

bool DetectionBackend::search(ObjectType, bool, const cv::Mat&, std::vector<cv::Rect>&,
                              std::vector<cv::Rect>&) const {
  return false;
}

void DetectionBackend::triggered(ObjectType) const {}

const DetectionBackend& DetectionBackend::plain() {
  // Never destroyed: a worker of an engine that outlives static destruction may still use it.
  static const DetectionBackend* const backend = new DetectionBackend;
  return *backend;
}

}  // namespace Kestrix
