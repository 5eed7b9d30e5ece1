// Where a detection pass spends its time: the classifier scan alone, the whole pass
// with the face worker, the hand-over's copy, and the engine end to end.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/imgcodecs/imgcodecs.hpp>
#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/gesture_listener.h>

#include "detection/cascade/cascadedetect.h"
#include "detection/detector_set.h"
#include "detection/detector_worker.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"
#include "models/embedded_models.h"

namespace {

using namespace Kestrix;

// A 320x240 camera frame with a face, or noise when the photo is not installed.
cv::Mat camera() {
  cv::Mat photo =
      cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty()) {
    photo.create(512, 512, CV_8UC1);
    cv::randu(photo, 0, 256);
  }
  return photo(cv::Rect(63, 0, 320, 240)).clone();
}

// The tracker thread's frame: scaled to 160x120, equalised.
Frame workingFrame(const cv::Mat& image) {
  FrameDownscaler downscaler;
  Frame frame(downscaler, 1, image, 0.5);
  frame.rotate(Rotate0, image.cols, image.rows);
  frame.equalize();
  return frame;
}

cv::Mat detectionImage(const Frame& frame) {
  cv::Mat padded;
  cv::copyMakeBorder(frame.getRoiImage(), padded, 8, 8, 8, 8, cv::BORDER_CONSTANT, cv::Scalar(0));
  return padded;
}

void ClassifierScan(benchmark::State& state) {
  const Frame frame = workingFrame(camera());
  const cv::Mat image = detectionImage(frame);
  const std::string text = descrambleModel(getFaceModel());
  cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  CascadeClassifier classifier;
  if (!classifier.read(storage.getFirstTopLevelNode())) state.SkipWithError("model");
  const int side = DetectorWorker::minimumWindow(Face, 160);
  std::vector<cv::Rect> objects, partial;
  for (auto _ : state)
    classifier.detectMultiScale(image, objects, partial, 0.75f, 1.2, 3, 0, cv::Size(side, side),
                                cv::Size());
  state.counters["faces"] = (double)objects.size();
}
BENCHMARK(ClassifierScan)->Unit(benchmark::kMicrosecond);

void DetectionPass(benchmark::State& state) {
  const Frame frame = workingFrame(camera());
  const cv::Mat image = detectionImage(frame);
  const Config config(320, 240);
  DetectorSet set;
  if (set.enable({Face}) != 0) state.SkipWithError("face worker");
  for (auto _ : state) set.detect(config, frame, image);
  state.counters["faces"] = (double)set.getResults().objects[Face].size();
}
BENCHMARK(DetectionPass)->Unit(benchmark::kMicrosecond);

// One kind's model (the argument is the kind) over the 176x136 detection image with that
// kind's parameters, as its worker runs it; open hands on the image only. The search's
// parallel loop runs on the image library's threads, so the times are wall times over
// every core (the CPU column counts this thread only): pin the process to one core
// (taskset -c 0) for what a search costs a single core.
void ModelScan(benchmark::State& state) {
  const ObjectType kind = (ObjectType)state.range(0);
  const Frame frame = workingFrame(camera());
  const cv::Mat image = detectionImage(frame);
  const std::string text = descrambleModel(getEmbeddedModel(objectKind(kind).model));
  cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  CascadeClassifier classifier;
  if (!storage.isOpened() || !classifier.read(storage.getFirstTopLevelNode())) {
    state.SkipWithError("model");
    return;
  }
  const int side = DetectorWorker::minimumWindow(kind, 160);
  const int neighbours = DetectorWorker::minNeighbors(kind);
  std::vector<cv::Rect> objects, partial;
  for (auto _ : state)
    classifier.detectMultiScale(image, objects, partial, 0.75f, 1.2, neighbours, 0,
                                cv::Size(side, side), cv::Size());
  state.counters["found"] = (double)objects.size();
}
BENCHMARK(ModelScan)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A whole pass with all four kinds enabled (five workers); pinned to one core, its time is
// the CPU cost of the pass.
void DetectionPassAllKinds(benchmark::State& state) {
  const Frame frame = workingFrame(camera());
  const cv::Mat image = detectionImage(frame);
  const Config config(320, 240);
  DetectorSet set;
  if (set.enable({OpenHand, Fist, Face, ThumbsUp}) != 0) state.SkipWithError("workers");
  for (auto _ : state) set.detect(config, frame, image);
}
BENCHMARK(DetectionPassAllKinds)->Unit(benchmark::kMicrosecond);

void HandOverCopy(benchmark::State& state) {
  const Frame frame = workingFrame(camera());
  for (auto _ : state) {
    Frame copy = frame;
    cv::Mat image = detectionImage(copy);
    benchmark::DoNotOptimize(image.data);
  }
}
BENCHMARK(HandOverCopy)->Unit(benchmark::kMicrosecond);

// Frames through handleImage at 640x480 with the face kind enabled, timestamps 33 units
// apart: processed frames and detection passes per second of wall time.
void EngineWithFaces(benchmark::State& state) {
  cv::Mat frame;
  cv::resize(camera(), frame, cv::Size(640, 480));
  Engine::Private engine(640, 480, 640);
  class Null : public GestureListener {
    void onGesture(Gesture*) override {}
  } listener;
  if (engine.registerGestureListener(Face, &listener) != 0) state.SkipWithError("face worker");
  unsigned long long t = 1000;
  for (auto _ : state) {
    engine.handleImage(t, frame.data, Rotate0);
    t += 33;
    while (!engine.getTrackerLoop().isIdling()) {
    }
  }
  std::map<std::string, uint32_t> counts = engine.getCounts();
  state.counters["frames/s"] =
      benchmark::Counter((double)counts["tracker_loop stop"], benchmark::Counter::kIsRate);
  state.counters["passes/s"] =
      benchmark::Counter((double)counts["detector stop"], benchmark::Counter::kIsRate);
}
BENCHMARK(EngineWithFaces)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
