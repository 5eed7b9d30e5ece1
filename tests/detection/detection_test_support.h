#ifndef KESTRIX_TESTS_DETECTION_TEST_SUPPORT_H
#define KESTRIX_TESTS_DETECTION_TEST_SUPPORT_H

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include "core/config.h"
#include "core/frame.h"
#include "core/frame_scaling.h"
#include "detection/detection_backend.h"
#include "detection/detector_set.h"
#include "models/embedded_models.h"
#include "platform/parallel_pool.h"

namespace Kestrix {
namespace testing {

// A detection backend that runs the given functions where they are set: `model` in place
// of the embedded models, `searchWith` in place of a worker's classifier search (true when
// it did search), `onTriggered` inside a pass after a kind's workers were triggered (it
// may throw). Set them before any kind is enabled; the set keeps a reference, so the hooks
// outlive it.
struct DetectionHooks : DetectionBackend {
  std::function<EmbeddedModel(ObjectType kind)> model;
  std::function<void(ObjectType kind)> onTriggered;
  std::function<bool(ObjectType kind, bool mirrored, const cv::Mat& image,
                     std::vector<cv::Rect>& objects, std::vector<cv::Rect>& partialObjects)>
      searchWith;

  EmbeddedModel modelFor(ObjectType kind) const override {
    return model ? model(kind) : DetectionBackend::modelFor(kind);
  }
  bool search(ObjectType kind, bool mirrored, const cv::Mat& image, std::vector<cv::Rect>& objects,
              std::vector<cv::Rect>& partialObjects) const override {
    return searchWith && searchWith(kind, mirrored, image, objects, partialObjects);
  }
  void triggered(ObjectType kind) const override {
    if (onTriggered) onTriggered(kind);
  }
};

// A search that answers from a table instead of running a classifier, and records what
// it was asked. Every kind loads the embedded face model, which reads as a real one.
class FakeSearch {
 public:
  struct Answer {
    std::vector<cv::Rect> objects;
    std::vector<cv::Rect> partialObjects;
  };
  struct Call {
    ObjectType kind;
    bool mirrored;
    cv::Mat image;
    int threadCap;  // the search's cap on its parallel loops
  };

  DetectionHooks hooks() {
    DetectionHooks hooks;
    hooks.model = [this](ObjectType kind) {
      std::lock_guard<std::mutex> lock(mutex);
      if (failingModels.count(kind) && failingModels[kind]-- > 0) return EmbeddedModel{nullptr, 0};
      return getFaceModel();
    };
    hooks.searchWith = [this](ObjectType kind, bool mirrored, const cv::Mat& image,
                              std::vector<cv::Rect>& objects,
                              std::vector<cv::Rect>& partialObjects) {
      std::function<void(ObjectType, bool)> before;
      {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(Call{kind, mirrored, image, parallelThreadCap()});
        const Answer& answer = answers[std::make_pair(kind, mirrored)];
        objects = answer.objects;
        partialObjects = answer.partialObjects;
        before = beforeAnswer;
      }
      if (before) before(kind, mirrored);
      return true;
    };
    return hooks;
  }

  void answer(ObjectType kind, bool mirrored, const Answer& answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers[std::make_pair(kind, mirrored)] = answer;
  }
  // The next `times` model loads of the kind fail.
  void failModel(ObjectType kind, int times) {
    std::lock_guard<std::mutex> lock(mutex);
    failingModels[kind] = times;
  }
  // Runs on the worker's thread before it returns its answer (it may block or throw).
  void setBeforeAnswer(std::function<void(ObjectType, bool)> f) {
    std::lock_guard<std::mutex> lock(mutex);
    beforeAnswer = f;
  }
  std::vector<Call> takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Call> taken;
    taken.swap(calls);
    return taken;
  }

 private:
  std::mutex mutex;
  std::map<std::pair<ObjectType, bool>, Answer> answers;
  std::map<ObjectType, int> failingModels;
  std::function<void(ObjectType, bool)> beforeAnswer;
  std::vector<Call> calls;
};

// A turned, equalised frame as the tracker thread hands it over.
inline Frame makeFrame(const cv::Mat& camera, double scale, unsigned long long timestamp = 1) {
  FrameDownscaler downscaler;
  Frame frame(downscaler, timestamp, camera, scale);
  frame.rotate(Rotate0, camera.cols, camera.rows);
  return frame;
}

inline cv::Mat withBorder(const cv::Mat& image, int border) {
  cv::Mat padded;
  cv::copyMakeBorder(image, padded, border, border, border, border, cv::BORDER_CONSTANT,
                     cv::Scalar(0));
  return padded;
}

}  // namespace testing
}  // namespace Kestrix

#endif
