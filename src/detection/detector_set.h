#ifndef KESTRIX_DETECTION_DETECTOR_SET_H
#define KESTRIX_DETECTION_DETECTOR_SET_H

#include <stdint.h>

#include <memory>
#include <vector>

#include <opencv2/core/core.hpp>

#include "core/config.h"
#include "core/detection_results.h"
#include "core/frame.h"
#include "core/records.h"
#include "detection/detection_backend.h"
#include "detection/detector_worker.h"
#include "models/embedded_models.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace Kestrix {

// The detector workers of the four object kinds, and one detection pass at a time.
class DetectorSet {
 public:
  // The workers take their models and searches from backend and are started with
  // threads; both outlive the set.
  explicit DetectorSet(const DetectionBackend& backend = DetectionBackend::plain(),
                       ThreadStarter& threads = ThreadStarter::plain());
  // Stops, joins and deletes every worker; no pass may run.
  ~DetectorSet();
  DetectorSet(const DetectorSet&) = delete;
  DetectorSet& operator=(const DetectorSet&) = delete;

  // Raises the kinds' counts and starts their workers on first use: 0, or the first
  // failure (-1 a model did not load, -2 a kind outside 0 to 3, -6 an exception or a
  // thread that did not start), after which the counts this call raised are lowered.
  int enable(const std::vector<ObjectType>& kinds);
  // Lowers the kinds' counts, not below 0; workers stay and idle.
  void disable(const std::vector<ObjectType>& kinds);
  int getBlackLevel();

  // One pass: black level, the workers of the held kinds, overlap removal. Returns when
  // every triggered worker has reported.
  void detect(const Config& config, const Frame& frame, const cv::Mat& detectionImage);
  DetectionResults getResults();

  // For the workers.
  void report(ObjectType kind, const std::vector<cv::Rect>& objects,
              const std::vector<cv::Rect>& partialObjects);
  const Config* getConfig() const { return config; }
  const cv::Mat& getImage() const { return image; }
  // Threads each search of this pass may take: its share of the processors.
  int getSearchThreads() const { return searchThreads; }
  const cv::Mat& getMirroredImage() const { return mirroredImage; }
  const Frame& getFrame() const { return frame; }
  EmbeddedModel modelFor(ObjectType kind) const;
  bool search(ObjectType kind, bool mirrored, const cv::Mat& image, std::vector<cv::Rect>& objects,
              std::vector<cv::Rect>& partialObjects) const;

  // For tests.
  int getRefCount(ObjectType kind);
  int getWorkerCount();

  // Percentage of zero pixels, truncated; 100 for an empty image.
  static int measureBlackLevel(const cv::Mat& image);
  // Removes every rectangle that overlaps an earlier one.
  static void removeOverlaps(std::vector<cv::Rect>& rects);
  // Removes every partial rectangle that overlaps a full one.
  static void removeOverlaps(std::vector<cv::Rect>& partialObjects,
                             const std::vector<cv::Rect>& objects);

 private:
  struct Slot {
    int32_t refCount = 0;
    std::unique_ptr<DetectorWorker> worker;
    std::unique_ptr<DetectorWorker> mirroredWorker;
  };

  const Config* config;
  Slot slots[kObjectTypeCount];
  DetectionResults results;
  Frame frame;
  cv::Mat image;
  cv::Mat mirroredImage;
  int32_t pending;
  int searchThreads;
  Mutex mutex;
  Condition condition;
  int32_t blackLevel;
  const DetectionBackend& backend;
  ThreadStarter& threads;
};

}  // namespace Kestrix

#endif
