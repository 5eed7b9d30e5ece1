#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/frame_rotation.h"
#include "detection/cascade/cascadedetect.h"
#include "detection/detector_set.h"
#include "detection/detector_worker.h"
#include "detection_test_support.h"
#include "models/model_scrambler.h"
#include "support/failing_thread_starter.h"
#include "support/gate.h"
#include "support/images.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::FakeSearch;
using testing::makeFrame;
using testing::withBorder;

class DetectorSetTest : public ::testing::Test {
 protected:
  DetectorSetTest() : config(160, 120), camera(testing::noiseImage(160, 120, 5) | cv::Scalar(1)) {
    makeSet(search.hooks());
  }
  ~DetectorSetTest() override { set.reset(); }

  // A new set on the given hooks (no kind enabled yet).
  void makeSet(const testing::DetectionHooks& hooks) {
    set.reset();
    backend = hooks;
    set.reset(new DetectorSet(backend, threads));
  }

  // One pass over a 160x120 frame at scale 1.
  void pass(const cv::Mat& image) {
    // Kept in a member so that a test can rebuild the bordered image the workers were given.
    frame = makeFrame(image, 1.0);
    set->detect(config, frame, withBorder(frame.getRoiImage(), 8));
  }
  void pass() { pass(camera); }

  Config config;
  cv::Mat camera;
  Frame frame;
  FakeSearch search;
  testing::DetectionHooks backend;
  testing::FailingThreadStarter threads;  // the set's workers start with it
  std::unique_ptr<DetectorSet> set;
};

// The percentage is cut off, not rounded: 5099 zeros of 10000 pixels are 50.99 percent and give
// 50. An image without pixels counts as fully black.
TEST(BlackLevel, WholePercentOfZeroPixels) {
  struct Case {
    int rows, cols, zeros;
    int level;
  } cases[] = {
      {10, 10, 50, 50}, {10, 10, 51, 51}, {100, 100, 5099, 50}, {7, 3, 0, 0}, {4, 4, 16, 100}};
  for (const Case& c : cases) {
    cv::Mat image(c.rows, c.cols, CV_8UC1, cv::Scalar(9));
    for (int i = 0; i < c.zeros; ++i) image.at<uint8_t>(i / c.cols, i % c.cols) = 0;
    EXPECT_EQ(c.level, DetectorSet::measureBlackLevel(image))
        << c.zeros << " of " << c.rows * c.cols;
  }
  // Rows are read with their stride.
  cv::Mat big(10, 20, CV_8UC1, cv::Scalar(0));
  // The view's 100 pixels are ones, with ten zeros beside each row. Reading 100 bytes in one run
  // would cover five full rows and count 50 zeros, a level of 50.
  big(cv::Rect(0, 0, 10, 10)).setTo(1);
  EXPECT_EQ(0, DetectorSet::measureBlackLevel(big(cv::Rect(0, 0, 10, 10))));
  EXPECT_EQ(100, DetectorSet::measureBlackLevel(cv::Mat()));
}

// A level of 50 still searches and 51 does not: 9600 and 9792 zeros of 19200 pixels. The recorded
// calls show whether a worker ran, and takeCalls empties the record between rounds.
TEST_F(DetectorSetTest, DetectionRunsUpToHalfTheImageBlack) {
  ASSERT_EQ(0, set->enable({Face}));
  for (int percent : {50, 51}) {
    cv::Mat image = camera.clone();
    const int zeros = (int)image.total() * percent / 100;
    for (int i = 0; i < zeros; ++i) image.at<uint8_t>(i / image.cols, i % image.cols) = 0;
    pass(image);
    EXPECT_EQ(percent, set->getBlackLevel());
    EXPECT_EQ(percent == 50, !search.takeCalls().empty()) << percent << "% black";
  }
  pass(cv::Mat(120, 160, CV_8UC1, cv::Scalar(0)));
  EXPECT_EQ(100, set->getBlackLevel());
  EXPECT_TRUE(search.takeCalls().empty());
  DetectionResults results = set->getResults();
  EXPECT_TRUE(results.objects.empty());
}

// Each enable needs its own disable: after two enables and one disable the count is 1 and Face
// still runs. A further disable at 0 must not take the count below it.
TEST_F(DetectorSetTest, CountsDecideWhichKindsRun) {
  ASSERT_EQ(0, set->enable({Face}));
  ASSERT_EQ(0, set->enable({Face}));
  EXPECT_EQ(2, set->getRefCount(Face));
  set->disable({Face});
  pass();
  ASSERT_EQ(1u, search.takeCalls().size());
  set->disable({Face});
  pass();
  EXPECT_TRUE(search.takeCalls().empty());
  set->disable({Face, (ObjectType)9});
  EXPECT_EQ(0, set->getRefCount(Face));
  EXPECT_EQ(1, set->getWorkerCount());  // stays, idle
}

TEST_F(DetectorSetTest, OpenHandsHaveAMirroredWorker) {
  // One worker searches the image as it is and one its mirror image. Both carry the same thread
  // name, so the count by name is 2.
  ASSERT_EQ(0, set->enable({OpenHand}));
  EXPECT_EQ(2, set->getWorkerCount());
  EXPECT_EQ(2, testing::countThreadsNamed("QRV_OpenHand"));
  ASSERT_EQ(0, set->enable({Fist, Face, ThumbsUp}));
  EXPECT_EQ(5, set->getWorkerCount());
  for (const char* name : {"QRV_Fist", "QRV_Face", "QRV_ThumbsUp"})
    EXPECT_EQ(1, testing::countThreadsNamed(name)) << name;

  pass();
  std::vector<FakeSearch::Call> calls = search.takeCalls();
  ASSERT_EQ(5u, calls.size());
  int mirrored = 0;
  for (const FakeSearch::Call& call : calls) {
    if (!call.mirrored) continue;
    ++mirrored;
    EXPECT_EQ(OpenHand, call.kind);
    cv::Mat flipped;
    // A horizontal flip undoes itself, so flipping the mirrored worker's image again must give the
    // pass's bordered image exactly.
    cv::flip(call.image, flipped, 1);
    EXPECT_EQ(0, cv::countNonZero(flipped != withBorder(frame.getRoiImage(), 8)));
  }
  EXPECT_EQ(1, mirrored);
}

// The searches of a pass share the processors equally, at least a thread each; a search
// alone may take them all.
TEST_F(DetectorSetTest, TheSearchesOfAPassShareTheProcessors) {
  const int processors = parallelPoolProcessors();
  const auto capsOfAPass = [&] {
    pass();
    std::vector<int> caps;
    for (const FakeSearch::Call& call : search.takeCalls()) caps.push_back(call.threadCap);
    return caps;
  };
  ASSERT_EQ(0, set->enable({Face}));
  std::vector<int> caps = capsOfAPass();
  ASSERT_EQ(1u, caps.size());
  EXPECT_GE(caps[0], processors);

  ASSERT_EQ(0, set->enable({OpenHand, Fist, ThumbsUp}));  // five searches
  caps = capsOfAPass();
  EXPECT_EQ(std::vector<int>(5, std::max(1, processors / 5)), caps);
  set->disable({Fist});
  caps = capsOfAPass();
  EXPECT_EQ(std::vector<int>(4, std::max(1, processors / 4)), caps);

  set->disable({OpenHand, ThumbsUp});
  caps = capsOfAPass();
  ASSERT_EQ(1u, caps.size());
  EXPECT_GE(caps[0], processors);
}

TEST_F(DetectorSetTest, AFailedEnableUndoesItsCounts) {
  ASSERT_EQ(0, set->enable({Face}));
  search.failModel(ThumbsUp, 1);
  // Fist rises to 1 and Face to 2 before ThumbsUp fails to get its model. The undo takes one off
  // each, which leaves Face at the count from the first enable.
  EXPECT_EQ(-1, set->enable({Fist, Face, ThumbsUp}));
  EXPECT_EQ(0, set->getRefCount(Fist));
  EXPECT_EQ(1, set->getRefCount(Face));
  EXPECT_EQ(0, set->getRefCount(ThumbsUp));
  EXPECT_EQ(2, set->getWorkerCount());  // fist's worker stays and idles
  EXPECT_EQ(0, testing::countThreadsNamed("QRV_ThumbsUp"));

  // A kind outside 0 to 3 raised no count, so the undo touches none for it.
  EXPECT_EQ(-2, set->enable({Fist, (ObjectType)7}));
  EXPECT_EQ(0, set->getRefCount(Fist));
  EXPECT_EQ(-2, set->enable({(ObjectType)-1}));

  // The failed kind starts afresh next time.
  EXPECT_EQ(0, set->enable({ThumbsUp}));
  EXPECT_EQ(1, testing::countThreadsNamed("QRV_ThumbsUp"));
}

TEST_F(DetectorSetTest, AFailedMirroredWorkerTakesTheNormalOneWithIt) {
  // The first load succeeds, the second (the mirrored worker's) fails.
  testing::DetectionHooks hooks = search.hooks();
  std::atomic<int> loads(0);
  hooks.model = [&loads](ObjectType) {
    return ++loads == 2 ? EmbeddedModel{nullptr, 0} : getFaceModel();
  };
  makeSet(hooks);
  EXPECT_EQ(-1, set->enable({OpenHand}));
  EXPECT_EQ(0, set->getWorkerCount());
  EXPECT_EQ(0, set->getRefCount(OpenHand));
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed("QRV_OpenHand") == 0; }));
  set.reset();
}

TEST_F(DetectorSetTest, UnusableModelsAndThreadsThatDoNotStart) {
  // Stored bytes that do not restore to a model text.
  static const uint8_t garbage[] = {0x13, 0x77, 0x21, 0x90, 0x01, 0x42};
  testing::DetectionHooks hooks = search.hooks();
  hooks.model = [](ObjectType kind) {
    return kind == Fist ? EmbeddedModel{garbage, sizeof garbage} : getFaceModel();
  };
  makeSet(hooks);
  const int result = set->enable({Fist});
  EXPECT_TRUE(result == -1 || result == -6) << result;
  EXPECT_EQ(0, testing::countThreadsNamed("QRV_Fist"));

  // A worker whose thread does not start: the kind stays off, and a later enable starts
  // it. A mirrored worker that does not start takes the started normal one with it.
  const struct {
    ObjectType kind;
    int startsBefore;  // that succeed before the failing one
    const char* thread;
    int workers;
  } cases[] = {
      {Face, 0, "QRV_Face", 1},
      {OpenHand, 0, "QRV_OpenHand", 2},
      {OpenHand, 1, "QRV_OpenHand", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.thread << " after " << c.startsBefore);
    makeSet(search.hooks());
    const int refused = threads.refused();
    threads.failStarts(c.startsBefore, 1);
    EXPECT_EQ(-6, set->enable({c.kind}));
    EXPECT_EQ(refused + 1, threads.refused());
    EXPECT_EQ(0, set->getRefCount(c.kind));
    EXPECT_EQ(0, set->getWorkerCount());
    EXPECT_TRUE(testing::waitFor([&] { return testing::countThreadsNamed(c.thread) == 0; }));
    EXPECT_EQ(0, set->enable({c.kind}));
    EXPECT_EQ(c.workers, set->getWorkerCount());
    EXPECT_EQ(c.workers, testing::countThreadsNamed(c.thread));
  }
}

// A model that reads but would be searched outside its window: the worker's start
// validates it and refuses it; the same text undamaged starts.
TEST_F(DetectorSetTest, AWorkerRefusesAModelThatDoesNotValidate) {
  const std::string face = descrambleModel(getFaceModel());
  ASSERT_FALSE(face.empty());
  const size_t rect = face.find("<rect>") + 6;
  std::string damaged = face;
  damaged.replace(rect, face.find("</rect>", rect) - rect, "0 0 300 5");  // feature 0
  CascadeClassifier reads;
  ASSERT_TRUE(reads.readFromText(damaged));
  ASSERT_FALSE(validateCascade(reads));

  static std::vector<uint8_t> storedDamaged, storedWhole;
  storedDamaged.clear();
  storedWhole.clear();
  for (char c : damaged) storedDamaged.push_back(scrambleModelByte(static_cast<uint8_t>(c)));
  for (char c : face) storedWhole.push_back(scrambleModelByte(static_cast<uint8_t>(c)));
  testing::DetectionHooks hooks = search.hooks();
  hooks.model = [](ObjectType kind) {
    const std::vector<uint8_t>& stored = kind == Fist ? storedDamaged : storedWhole;
    return EmbeddedModel{stored.data(), stored.size()};
  };
  makeSet(hooks);
  EXPECT_EQ(-1, set->enable({Fist}));
  EXPECT_EQ(0, set->getRefCount(Fist));
  EXPECT_EQ(0, testing::countThreadsNamed("QRV_Fist"));
  EXPECT_EQ(0, set->enable({Face}));
  EXPECT_EQ(1, testing::countThreadsNamed("QRV_Face"));
}

// The list is thinned in place and its order decides: (5, 0) and (2, 2) meet the kept (0, 0), and
// (104, 104) lies inside (100, 100). With a second list, rectangles that meet one of its entries
// go as well, such as (99, 99) against (100, 100).
TEST(OverlapRemoval, EarlierRectanglesWin) {
  std::vector<cv::Rect> rects = {
      {0, 0, 10, 10}, {5, 0, 10, 10}, {100, 100, 10, 10}, {2, 2, 10, 10}, {104, 104, 4, 4}};
  DetectorSet::removeOverlaps(rects);
  EXPECT_EQ((std::vector<cv::Rect>{{0, 0, 10, 10}, {100, 100, 10, 10}}), rects);

  std::vector<cv::Rect> partial = {{1, 1, 10, 10}, {50, 50, 10, 10}, {99, 99, 12, 12}};
  DetectorSet::removeOverlaps(partial, {{0, 0, 10, 10}, {100, 100, 10, 10}});
  EXPECT_EQ((std::vector<cv::Rect>{{50, 50, 10, 10}}), partial);
}

TEST_F(DetectorSetTest, OverlapsAreRemovedWithinAKindOnly) {
  ASSERT_EQ(0, set->enable({OpenHand, Fist, Face}));
  search.answer(OpenHand, false, {{{20, 20, 40, 40}}, {}});
  // (136 - 60) in the mirrored image is x = 20 again once unmirrored.
  search.answer(OpenHand, true, {{{176 - 62, 22, 40, 40}}, {}});
  search.answer(Fist, false, {{{20, 20, 40, 40}}, {{90, 60, 30, 30}}});
  // The second list holds the partial detections. (92, 62) goes because it meets Face's own whole
  // detection at (90, 60); (20, 20) stays although a hand and a fist lie there.
  search.answer(Face, false, {{{90, 60, 30, 30}}, {{92, 62, 30, 30}, {20, 20, 40, 40}}});
  pass();
  DetectionResults results = set->getResults();
  // Without the border the two hands lie at (12, 12) and (14, 14), so they overlap and one is
  // kept.
  ASSERT_EQ(1u, results.objects[OpenHand].size());  // whichever worker reported first
  EXPECT_EQ(1u, results.objects[Fist].size());      // same place as the open hand: kept
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(82, 52, 30, 30)}, results.partialObjects[Fist]);
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(12, 12, 40, 40)}, results.partialObjects[Face]);
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(82, 52, 30, 30)}, results.objects[Face]);
}

TEST_F(DetectorSetTest, APassWithoutKindsReturnsEmptyResults) {
  pass();
  DetectionResults results = set->getResults();
  EXPECT_TRUE(results.objects.empty());
  EXPECT_TRUE(results.partialObjects.empty());
  EXPECT_TRUE(search.takeCalls().empty());
}

TEST_F(DetectorSetTest, APassWaitsForEveryTriggeredWorker) {
  ASSERT_EQ(0, set->enable({Fist, Face}));
  search.answer(Fist, false, {{{30, 30, 30, 30}}, {}});
  search.answer(Face, false, {{{90, 60, 30, 30}}, {}});
  testing::Gate gate;
  // Runs in the worker before it answers, so the face worker is held while the fist worker can
  // report.
  search.setBeforeAnswer([&gate](ObjectType kind, bool) {
    if (kind == Face) gate.pass();
  });
  std::atomic<bool> returned(false);
  std::thread passThread([&] {
    pass();
    returned = true;
  });
  ASSERT_TRUE(gate.waitForArrivals(1));
  EXPECT_FALSE(returned);
  gate.open();
  passThread.join();
  DetectionResults results = set->getResults();
  EXPECT_EQ(1u, results.objects[Fist].size());
  EXPECT_EQ(1u, results.objects[Face].size());
}

// A kind enabled while a pass waits for its workers starts its worker at once, but that
// worker was not triggered and stays out of the pass.
TEST_F(DetectorSetTest, AKindEnabledDuringAPassJoinsTheNextOne) {
  ASSERT_EQ(0, set->enable({Face}));
  search.answer(Face, false, {{{90, 60, 30, 30}}, {}});
  search.answer(Fist, false, {{{30, 30, 30, 30}}, {}});
  testing::Gate gate;
  search.setBeforeAnswer([&gate](ObjectType kind, bool) {
    if (kind == Face) gate.pass();
  });
  std::thread passThread([this] { pass(); });
  ASSERT_TRUE(gate.waitForArrivals(1));
  // enable must not wait for the running pass: the gate opens only after this call, so waiting
  // would hang the test.
  EXPECT_EQ(0, set->enable({Fist}));
  gate.open();
  passThread.join();
  DetectionResults results = set->getResults();
  EXPECT_EQ(1u, results.objects[Face].size());
  // Uses count because [] would insert an empty list and hide whether Fist had an entry.
  EXPECT_EQ(0u, results.objects.count(Fist));
  pass();
  results = set->getResults();
  EXPECT_EQ(1u, results.objects[Fist].size());
}

// The exception is thrown in the worker. It must still report, or the pass would keep waiting for
// it, and it must survive to answer the next pass.
TEST_F(DetectorSetTest, AFailingWorkerStillReports) {
  ASSERT_EQ(0, set->enable({Fist, Face}));
  search.answer(Face, false, {{{90, 60, 30, 30}}, {}});
  std::atomic<bool> fail(true);
  search.setBeforeAnswer([&fail](ObjectType kind, bool) {
    if (kind == Fist && fail) throw std::runtime_error("search");
  });
  search.answer(Fist, false, {{{30, 30, 30, 30}}, {}});
  pass();
  DetectionResults results = set->getResults();
  EXPECT_TRUE(results.objects[Fist].empty());
  EXPECT_EQ(1u, results.objects[Face].size());
  fail = false;
  pass();
  results = set->getResults();
  EXPECT_EQ(1u, results.objects[Fist].size());
}

// A pass that fails after waking a worker still waits for that worker's report: the
// worker reads the pass's images, and its report belongs to this pass.
TEST_F(DetectorSetTest, APassFailingAfterATriggerWaitsForTheTriggeredWorker) {
  search.answer(Fist, false, {{{30, 30, 30, 30}}, {}});
  search.answer(Face, false, {{{90, 60, 30, 30}}, {}});
  testing::Gate gate;
  search.setBeforeAnswer([&gate](ObjectType kind, bool) {
    if (kind == Fist) gate.pass();
  });
  std::atomic<bool> failing(true);
  testing::DetectionHooks hooks = search.hooks();
  hooks.onTriggered = [&failing](ObjectType kind) {
    if (kind == Fist && failing) throw std::runtime_error("pass");
  };
  makeSet(hooks);
  ASSERT_EQ(0, set->enable({Fist, Face}));

  std::atomic<bool> returned(false);
  std::thread passThread([&] {
    pass();
    returned = true;
  });
  ASSERT_TRUE(gate.waitForArrivals(1));
  EXPECT_FALSE(returned);
  gate.open();
  passThread.join();
  DetectionResults results = set->getResults();
  EXPECT_EQ(1u, results.objects[Fist].size());
  EXPECT_EQ(0u, results.objects.count(Face));  // the pass ended before the face worker
  std::vector<testing::FakeSearch::Call> calls = search.takeCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(Fist, calls[0].kind);

  // The next pass runs whole.
  failing = false;
  pass();
  results = set->getResults();
  EXPECT_EQ(1u, results.objects[Fist].size());
  EXPECT_EQ(1u, results.objects[Face].size());
}

// From the detection image to the caller's frame: unmirror, remove the border, undo the
// region's scale and offset.
TEST_F(DetectorSetTest, RectanglesAreMappedToTheCallersFrame) {
  ASSERT_EQ(0, set->enable({OpenHand, Face}));
  // The whole detection becomes (10, 20, 40, 40) without the border, (20, 40, 80, 80) after
  // division by 0.5, and (120, 90, 80, 80) with the region's corner added. The partial one starts
  // at x = -5 without the border, becomes -10 and ends at 90.
  search.answer(Face, false, {{{18, 28, 40, 40}}, {{3, 8, 20, 20}}});
  search.answer(OpenHand, true, {{{10, 30, 40, 40}}, {{10, 60, 40, 40}}});

  // A 640x480 camera with the region (100, 50, 320, 240) resampled at 0.5.
  const cv::Mat big = testing::noiseImage(640, 480, 3) | cv::Scalar(1);
  FrameDownscaler downscaler;
  Frame roiFrame(downscaler, 1, big, 0.25);
  roiFrame.setRoi(downscaler, RoiSpec{cv::Rect(100, 50, 320, 240), 0.5}, big);
  roiFrame.rotate(Rotate0, 640, 480);
  const Config bigConfig(640, 480);
  set->detect(bigConfig, roiFrame, withBorder(roiFrame.getRoiImage(), 8));
  DetectionResults results = set->getResults();
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(120, 90, 80, 80)}, results.objects[Face]);
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(90, 50, 40, 40)}, results.partialObjects[Face]);
  // Mirrored: 176 - (10 + 40) = 126 in the detection image, 118 without the border.
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(100 + 236, 50 + 44, 80, 80)}, results.objects[OpenHand]);

  // Without a region the mapping only undoes the working scale; rectangles reach
  // outside the frame where the scan covered the border.
  search.answer(Face, false, {{{3, 8, 20, 20}}, {}});
  pass();
  EXPECT_EQ(std::vector<cv::Rect>{cv::Rect(-5, 0, 20, 20)}, set->getResults().objects[Face]);
}

// A search that finds the bright square of the image, as a classifier would find an
// object: the bounding box of the pixels of 128 and more.
testing::DetectionHooks findBrightSquare(FakeSearch& fake) {
  testing::DetectionHooks hooks = fake.hooks();
  hooks.searchWith = [](ObjectType, bool, const cv::Mat& image, std::vector<cv::Rect>& objects,
                        std::vector<cv::Rect>& partialObjects) {
    const cv::Mat bright = image >= 128;
    objects.assign(1, cv::boundingRect(bright));
    partialObjects.clear();
    return true;
  };
  return hooks;
}

// A detection found through a region lands where it lands without one, in turned camera
// pixels, under every rotation; also for a region at the frame's own scale that is not
// the whole frame (a 640x600 camera, scale 0.25 for both).
TEST_F(DetectorSetTest, DetectionThroughARegionKeepsItsPosition) {
  makeSet(findBrightSquare(search));
  ASSERT_EQ(0, set->enable({Face}));
  struct Case {
    cv::Size camera;
    bool useRegion;
    RoiSpec region;
  } cases[] = {
      {{640, 480}, false, {}},
      {{640, 480}, true, {cv::Rect(160, 64, 320, 320), 0.5}},
      {{640, 480}, true, {cv::Rect(254, 127, 240, 240), 160.0 / 240.0}},
      {{640, 600}, true, {cv::Rect(0, 64, 640, 480), 0.25}},
  };
  const cv::Rect square(320, 160, 72, 72);
  for (const Case& c : cases) {
    cv::Mat camera(c.camera, CV_8UC1, cv::Scalar(50));
    camera(square).setTo(250);
    const Config cameraConfig(c.camera.width, c.camera.height);
    for (int rotation = 0; rotation < 4; ++rotation) {
      FrameDownscaler downscaler;
      Frame frame(downscaler, 1, camera, cameraConfig.getScale());
      if (c.useRegion) frame.setRoi(downscaler, c.region, camera);
      frame.rotate((Rotate)rotation, camera.cols, camera.rows);
      set->detect(cameraConfig, frame, withBorder(frame.getRoiImage(), 8));
      const std::vector<cv::Rect> found = set->getResults().objects[Face];
      ASSERT_EQ(1u, found.size());
      EXPECT_EQ(rotateRect(square, c.camera, (Rotate)rotation, true), found[0])
          << c.camera << " region " << c.region.rect << " rotation " << rotation;
    }
  }
}

// Both functions are called without a worker, so no thread or model is needed. Open hands have the
// largest minimum window, 40 of 160 columns, and need one neighbour fewer than the other kinds.
TEST(DetectorWorker, SearchParametersPerKind) {
  EXPECT_EQ(40, DetectorWorker::minimumWindow(OpenHand, 160));
  EXPECT_EQ(26, DetectorWorker::minimumWindow(Fist, 160));
  EXPECT_EQ(22, DetectorWorker::minimumWindow(Face, 160));
  EXPECT_EQ(22, DetectorWorker::minimumWindow(ThumbsUp, 160));
  EXPECT_EQ(2, DetectorWorker::minNeighbors(OpenHand));
  for (ObjectType kind : {Fist, Face, ThumbsUp}) EXPECT_EQ(3, DetectorWorker::minNeighbors(kind));
}

}  // namespace
}  // namespace Kestrix
