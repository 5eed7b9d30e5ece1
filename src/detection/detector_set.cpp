#include "detection/detector_set.h"

#include <algorithm>
#include <memory>

#include "core/result_codes.h"
#include "platform/parallel_pool.h"
#include "platform/scoped_lock.h"

namespace Kestrix {

DetectorSet::DetectorSet(const DetectionBackend& backend, ThreadStarter& threads)
    : config(nullptr),
      pending(0),
      searchThreads(1),
      blackLevel(0),
      backend(backend),
      threads(threads) {}

DetectorSet::~DetectorSet() {
  // Kinds in descending order, the normal worker before the mirrored one. The workers
  // are joined without the set's mutex.
  for (int kind = kObjectTypeCount - 1; kind >= 0; --kind) {
    // reset() stops and joins the thread. A worker still in a search must get through report(),
    // which takes the mutex, so holding it here would block both sides.
    slots[kind].worker.reset();
    slots[kind].mirroredWorker.reset();
    slots[kind].refCount = 0;
  }
}

int DetectorSet::enable(const std::vector<ObjectType>& kinds) {
  // Workers that failed are deleted after the mutex is released: one of them may still
  // have a run to report.
  std::vector<std::unique_ptr<DetectorWorker>> discarded;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  std::vector<int> raised;
  int result = kResultOk;
  try {
    for (ObjectType kind : kinds) {
      if (!isObjectType(kind)) {
        result = kResultBadArgument;
        break;
      }
      Slot& slot = slots[kind];
      ++slot.refCount;
      raised.push_back(kind);
      if (!slot.worker) {
        std::unique_ptr<DetectorWorker> worker(new DetectorWorker(*this, kind, false, threads));
        result = worker->start();
        if (result != kResultOk) {
          discarded.push_back(std::move(worker));
          break;
        }
        slot.worker = std::move(worker);
      }
      if (objectKind(kind).mirroredSearch && !slot.mirroredWorker) {
        std::unique_ptr<DetectorWorker> worker(new DetectorWorker(*this, kind, true, threads));
        result = worker->start();
        if (result != kResultOk) {
          discarded.push_back(std::move(worker));
          discarded.push_back(std::move(slot.worker));
          break;
        }
        slot.mirroredWorker = std::move(worker);
      }
    }
  } catch (...) {
    result = kResultException;
  }
  if (result != kResultOk) {
    for (std::vector<int>::reverse_iterator it = raised.rbegin(); it != raised.rend(); ++it)
      if (slots[*it].refCount > 0) --slots[*it].refCount;
  }
  return result;
}

void DetectorSet::disable(const std::vector<ObjectType>& kinds) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  for (ObjectType kind : kinds)
    if (isObjectType(kind) && slots[kind].refCount > 0) --slots[kind].refCount;
}

int DetectorSet::getBlackLevel() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return blackLevel;
}

// Reads one byte per column, so the image must be 8-bit with a single channel.
int DetectorSet::measureBlackLevel(const cv::Mat& roiImage) {
  if (roiImage.empty()) return 100;
  long zeros = 0;
  for (int r = 0; r < roiImage.rows; ++r) {
    const uint8_t* row = roiImage.ptr<uint8_t>(r);
    for (int c = 0; c < roiImage.cols; ++c) zeros += row[c] == 0;
  }
  // 509 zeros in 1000 pixels give 50, which detect() still accepts; 510 give 51, which it does
  // not.
  return (int)((100 * zeros) / ((long)roiImage.rows * roiImage.cols));
}

void DetectorSet::detect(const Config& passConfig, const Frame& passFrame,
                         const cv::Mat& detectionImage) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    results.clear();
    frame = passFrame;
    image = detectionImage;
    config = &passConfig;
    pending = 0;
    blackLevel = measureBlackLevel(frame.getRoiImage());
    if (blackLevel <= 50 && !image.empty()) {
      cv::flip(image, mirroredImage, 1);
      // The searches run side by side, each on an equal share of the processors: the
      // first to start would take most of them.
      int searches = 0;
      for (const Slot& slot : slots)
        if (slot.refCount > 0)
          searches += (slot.worker != nullptr) + (slot.mirroredWorker != nullptr);
      searchThreads = std::max(1, parallelPoolProcessors() / std::max(searches, 1));
      for (int kind = 0; kind < kObjectTypeCount; ++kind) {
        if (slots[kind].refCount <= 0) continue;
        if (slots[kind].worker && slots[kind].worker->trigger()) ++pending;
        if (slots[kind].mirroredWorker && slots[kind].mirroredWorker->trigger()) ++pending;
        backend.triggered(static_cast<ObjectType>(kind));
      }
    }
  } catch (...) {
    // The pass ends here; the workers already woken still report below.
  }
  // Every triggered worker reads this pass's images and reports once: wait for all.
  while (pending != 0) lock.wait(&condition);
  try {
    for (auto& entry : results.objects) removeOverlaps(entry.second);
    for (auto& entry : results.partialObjects) removeOverlaps(entry.second);
    for (auto& entry : results.objects) {
      std::map<ObjectType, std::vector<cv::Rect>>::iterator partial =
          results.partialObjects.find(entry.first);
      if (partial != results.partialObjects.end()) removeOverlaps(partial->second, entry.second);
    }
  } catch (...) {
    // Overlap removal only erases: on failure the pass keeps its results as found.
  }
}

DetectionResults DetectorSet::getResults() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return results;
}

void DetectorSet::report(ObjectType kind, const std::vector<cv::Rect>& objects,
                         const std::vector<cv::Rect>& partialObjects) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  try {
    std::vector<cv::Rect>& full = results.objects[kind];
    full.insert(full.end(), objects.begin(), objects.end());
    std::vector<cv::Rect>& partial = results.partialObjects[kind];
    partial.insert(partial.end(), partialObjects.begin(), partialObjects.end());
  } catch (...) {
    // The report still counts, or the pass would wait for ever.
  }
  --pending;
  condition.signal();
}

// The earlier rectangle wins, and an erased one displaces nothing: if A overlaps B and B overlaps
// C, but A does not overlap C, then A and C stay.
void DetectorSet::removeOverlaps(std::vector<cv::Rect>& rects) {
  for (size_t i = 0; i < rects.size(); ++i)
    for (size_t j = i + 1; j < rects.size();) {
      if (rectsOverlap(rects[i], rects[j]))
        rects.erase(rects.begin() + j);
      else
        ++j;
    }
}

void DetectorSet::removeOverlaps(std::vector<cv::Rect>& partialObjects,
                                 const std::vector<cv::Rect>& objects) {
  for (const cv::Rect& o : objects)
    for (size_t p = 0; p < partialObjects.size();) {
      if (rectsOverlap(partialObjects[p], o))
        partialObjects.erase(partialObjects.begin() + p);
      else
        ++p;
    }
}

EmbeddedModel DetectorSet::modelFor(ObjectType kind) const { return backend.modelFor(kind); }

bool DetectorSet::search(ObjectType kind, bool mirrored, const cv::Mat& searchImage,
                         std::vector<cv::Rect>& objects,
                         std::vector<cv::Rect>& partialObjects) const {
  return backend.search(kind, mirrored, searchImage, objects, partialObjects);
}

int DetectorSet::getRefCount(ObjectType kind) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return isObjectType(kind) ? slots[kind].refCount : 0;
}

int DetectorSet::getWorkerCount() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  int count = 0;
  for (const Slot& slot : slots)
    count += (slot.worker != nullptr) + (slot.mirroredWorker != nullptr);
  return count;
}

}  // namespace Kestrix
