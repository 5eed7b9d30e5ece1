/*
 * Drives a DetectorLoop through its public calls with a fake search behind it and a listener that
 * records each delivery. A test offers a frame, the loop runs the pass on its own thread, and the
 * test polls the listener's count until the delivery shows up. A gate can hold a delivery open,
 * which lets a test act while a pass is certainly still in progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "detection/detector_loop.h"
#include "detection/detector_set.h"
#include "detection_test_support.h"
#include "support/gate.h"
#include "support/images.h"
#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

using testing::FakeSearch;
using testing::makeFrame;
using testing::waitFor;

class RecordingListener : public DetectionListener {
 public:
  void onDetectionResults(const DetectionResults& results, const Frame& frame) override {
    // Passed before the lock is taken, so a held delivery doesn't block a test that calls
    // passes().
    if (gate) gate->pass();
    std::lock_guard<std::mutex> lock(mutex);
    timestamps.push_back(frame.getTimestamp());
    // -1 means the results have no Face entry at all, which differs from 0, an entry without
    // rectangles.
    faces.push_back(results.objects.count(Face) ? (int)results.objects.at(Face).size() : -1);
    // Thrown only after recording, so a failing delivery still counts in passes(); clearing the
    // flag first limits the failure to one delivery.
    if (throwNext) {
      throwNext = false;
      throw std::runtime_error("listener");
    }
  }
  size_t passes() {
    std::lock_guard<std::mutex> lock(mutex);
    return timestamps.size();
  }

  testing::Gate* gate = nullptr;
  bool throwNext = false;
  std::mutex mutex;
  std::vector<unsigned long long> timestamps;
  std::vector<int> faces;
};

class DetectorLoopTest : public ::testing::Test {
 protected:
  DetectorLoopTest()
      : config(160, 120),
        camera(testing::noiseImage(160, 120, 8) | cv::Scalar(1)),
        backend(search.hooks()),
        loop(new DetectorLoop(listener, backend)) {}
  ~DetectorLoopTest() override { loop.reset(); }

  bool offer(unsigned long long t) {
    return loop->tryStartProcessing(config, makeFrame(camera, 1.0, t));
  }
  void offerAndWait(unsigned long long t) {
    const size_t before = listener.passes();
    ASSERT_TRUE(offer(t));
    // The count alone isn't enough: it rises inside the delivery, while the loop is still busy and
    // would refuse the next offer.
    ASSERT_TRUE(waitFor([&] { return listener.passes() == before + 1 && loop->isIdling(); }));
  }

  Config config;
  cv::Mat camera;
  FakeSearch search;
  RecordingListener listener;
  testing::DetectionHooks backend;
  // Declared last because it is built from the listener and the backend, which must outlive it.
  std::unique_ptr<DetectorLoop> loop;
};

TEST_F(DetectorLoopTest, WithoutKindsAPassStillMeasuresAndDelivers) {
  cv::Mat quarterBlack = camera.clone();
  // 30 of 120 rows are zero, hence the black level of 25 below.
  quarterBlack.rowRange(0, 30).setTo(0);
  ASSERT_TRUE(loop->tryStartProcessing(config, makeFrame(quarterBlack, 1.0, 7)));
  ASSERT_TRUE(waitFor([&] { return listener.passes() == 1; }));
  EXPECT_EQ(std::vector<unsigned long long>{7}, listener.timestamps);
  EXPECT_EQ(std::vector<int>{-1}, listener.faces);
  EXPECT_EQ(25, loop->getBlackLevel());
}

TEST_F(DetectorLoopTest, TheDetectionImageHasAZeroBorder) {
  ASSERT_EQ(0, loop->enableObjectTypes({Face}));
  const cv::Mat region = testing::noiseImage(70, 50, 2) | cv::Scalar(1);
  ASSERT_TRUE(loop->tryStartProcessing(config, makeFrame(region, 1.0, 3)));
  ASSERT_TRUE(waitFor([&] { return listener.passes() == 1; }));
  std::vector<FakeSearch::Call> calls = search.takeCalls();
  ASSERT_EQ(1u, calls.size());
  const cv::Mat& image = calls[0].image;
  ASSERT_EQ(cv::Size(70 + 16, 50 + 16), image.size());
  EXPECT_EQ(0, cv::countNonZero(image(cv::Rect(8, 8, 70, 50)) != region));
  EXPECT_EQ(70 * 50, cv::countNonZero(image));  // the border is all zeros
}

TEST_F(DetectorLoopTest, AnOfferDuringAPassIsRefused) {
  ASSERT_EQ(0, loop->enableObjectTypes({Face}));
  search.answer(Face, false, {{{20, 20, 30, 30}}, {}});
  testing::Gate gate;
  listener.gate = &gate;
  ASSERT_TRUE(offer(100));
  ASSERT_TRUE(gate.waitForArrivals(1));
  EXPECT_FALSE(offer(200));  // the pass and its delivery hold the loop
  EXPECT_FALSE(loop->isIdling());
  gate.open();
  ASSERT_TRUE(waitFor([&] { return listener.passes() == 1 && loop->isIdling(); }));
  EXPECT_EQ(std::vector<unsigned long long>{100}, listener.timestamps);
  EXPECT_EQ(std::vector<int>{1}, listener.faces);
  offerAndWait(300);
  EXPECT_EQ((std::vector<unsigned long long>{100, 300}), listener.timestamps);
  // The gate is local to the test and dies before the fixture, so the listener must not keep its
  // address.
  listener.gate = nullptr;
}

TEST_F(DetectorLoopTest, DieDuringAPassReturnsAfterItsDelivery) {
  testing::Gate gate;
  listener.gate = &gate;
  ASSERT_TRUE(offer(100));
  ASSERT_TRUE(gate.waitForArrivals(1));
  // Called on a second thread because die() waits for the held delivery; called here, it would
  // keep gate.open() from being reached.
  std::thread stopper([this] { loop->die(); });
  gate.open();
  stopper.join();
  EXPECT_EQ(1u, listener.passes());
  EXPECT_TRUE(waitFor([] { return ::Kestrix::testing::countThreadsNamed("QRV_Engine_D") == 0; }));
  listener.gate = nullptr;
}

TEST_F(DetectorLoopTest, AFailingDeliveryDoesNotStopTheLoop) {
  listener.throwNext = true;
  offerAndWait(100);
  offerAndWait(200);
  EXPECT_EQ((std::vector<unsigned long long>{100, 200}), listener.timestamps);
}

TEST_F(DetectorLoopTest, WaitingLoopStopsAtOnce) {
  EXPECT_EQ(1, ::Kestrix::testing::countThreadsNamed("QRV_Engine_D"));
  // Leaves the pointer empty, so the fixture's own reset does nothing afterwards.
  loop.reset();
  EXPECT_TRUE(waitFor([] { return ::Kestrix::testing::countThreadsNamed("QRV_Engine_D") == 0; }));
}

}  // namespace
}  // namespace Kestrix
