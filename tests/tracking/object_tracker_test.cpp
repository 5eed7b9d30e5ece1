#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc/imgproc.hpp>

#include "tracker_test_support.h"
#include "tracking/object_tracker.h"
#include "tracking/synthetic_scene.h"

namespace Kestrix {
namespace {

using testing::box;
using testing::Found;

class ObjectTrackerTest : public ::testing::Test, public testing::TrackerFixture {};

// A single detection and a single track are always paired: the id stays.
TEST_F(ObjectTrackerTest, OneHandMovingKeepsItsId) {
  for (int i = 0; i < 10; ++i) {
    detect(100 + 100 * i, {{OpenHand, box(100 + 10 * i, 200, 40, 40)}});
    step(150 + 100 * i);
    const std::map<int, TrackedObject> tracks = tracker.getTracks();
    ASSERT_EQ(1u, tracks.size()) << i;
    EXPECT_EQ(0, tracks.begin()->first);
    EXPECT_EQ(box(100 + 10 * i, 200, 40, 40), tracks.begin()->second.detection.rect);
    EXPECT_EQ(1, tracker.getNextId());
  }
}

TEST_F(ObjectTrackerTest, TwoHandsKeepTheirIdsWhenTheListOrderSwaps) {
  detect(100, {{OpenHand, box(100, 200, 40, 40)}, {OpenHand, box(400, 200, 40, 40)}});
  for (int i = 1; i <= 5; ++i) {
    detect(100 + 100 * i,
           {{OpenHand, box(400 + 5 * i, 200, 40, 40)}, {OpenHand, box(100 + 5 * i, 200, 40, 40)}});
    EXPECT_EQ(box(100 + 5 * i, 200, 40, 40), trackOf(0).detection.rect) << i;
    EXPECT_EQ(box(400 + 5 * i, 200, 40, 40), trackOf(1).detection.rect) << i;
    EXPECT_EQ(2, tracker.getNextId());
  }
}

// Past the largest id the ids wrap to 0, skipping ids that are still live.
TEST_F(ObjectTrackerTest, IdsWrapToZeroAndSkipLiveOnes) {
  const int largest = std::numeric_limits<int>::max();
  detect(100, {{OpenHand, box(100, 200, 40, 40)}});
  ASSERT_TRUE(has(0));
  tracker.setNextId(largest);
  // The hand keeps track 0; the fist takes the largest id, the face wraps past 0.
  detect(200, {{OpenHand, box(100, 200, 40, 40)},
               {Fist, box(300, 200, 40, 40)},
               {Face, box(500, 200, 40, 40)}});
  const std::map<int, TrackedObject> tracks = tracker.getTracks();
  ASSERT_EQ(3u, tracks.size());
  EXPECT_EQ(OpenHand, trackOf(0).position.type);
  ASSERT_TRUE(has(largest));
  EXPECT_EQ(Fist, trackOf(largest).position.type);
  EXPECT_EQ(largest, trackOf(largest).position.id);
  ASSERT_TRUE(has(1));
  EXPECT_EQ(Face, trackOf(1).position.type);
  EXPECT_EQ(2, tracker.getNextId());
}

// Track 0 sits at (100, 240) with a 40-pixel detection; a second track far away turns the
// gate on for a single full detection. The next pass's rectangle lies `distance` to the
// right.
struct GateCase {
  const char* name;
  int source;
  bool secondTrack;
  int distance;
  bool matched;
};

class GateTest : public ObjectTrackerTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, PairsOnlyInsideTheGate) {
  const GateCase& c = GetParam();
  std::vector<Found> first = {{OpenHand, box(100, 240, 40, 40)}};
  if (c.secondTrack) first.push_back({OpenHand, box(560, 240, 40, 40)});
  detect(100, first);
  const int tracksBefore = tracker.getNextId();
  const cv::Rect rect = box(100 + c.distance, 240, 40, 40);
  if (c.source == kHistoryFullHit) {
    detect(200, {{OpenHand, rect}});
  } else {
    detect(200, {}, {{OpenHand, rect}});
  }
  const TrackedObject track = trackOf(0);
  if (c.matched) {
    EXPECT_EQ(rect, track.detection.rect);
    EXPECT_EQ(c.source, track.history[0]);
    EXPECT_EQ(tracksBefore, tracker.getNextId());
  } else {
    EXPECT_EQ(box(100, 240, 40, 40), track.detection.rect);
    EXPECT_EQ(kHistoryMiss, track.history[0]);
    // An unmatched full detection that overlaps no track starts one; a partial never does.
    EXPECT_EQ(tracksBefore + (c.source == kHistoryFullHit ? 1 : 0), tracker.getNextId());
  }
}

// Full detections: R = 3 x 20 = 60, so d = 59 passes and d = 60 does not. Partial
// objects: R = 20 even with a single track. One full detection and one track: no gate.
INSTANTIATE_TEST_SUITE_P(, GateTest,
                         ::testing::Values(GateCase{"full_59", 1, true, 59, true},
                                           GateCase{"full_60", 1, true, 60, false},
                                           GateCase{"partial_19", 2, false, 19, true},
                                           GateCase{"partial_20", 2, false, 20, false},
                                           GateCase{"ungated_500", 1, false, 500, true}),
                         [](const ::testing::TestParamInfo<GateCase>& info) {
                           return std::string(info.param.name);
                         });

// A fist detection at (400, 300), 160 wide (R = 240), between an open-hand track 10
// pixels away (cost 100 + 3 x 14400 = 43300) and a fist track `fistDistance` above it
// (cost d^2).
struct KindCase {
  const char* name;
  int fistDistance;
  int winner;
};

class KindCostTest : public ObjectTrackerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(KindCostTest, ADifferentCompatibleKindCostsThreeUnits) {
  const KindCase& c = GetParam();
  detect(100,
         {{OpenHand, box(410, 300, 160, 160)}, {Fist, box(400, 300 - c.fistDistance, 160, 160)}});
  ASSERT_EQ(2, tracker.getNextId());
  const cv::Rect fist = box(400, 300, 160, 160);
  detect(200, {{Fist, fist}});
  const int loser = 1 - c.winner;
  EXPECT_EQ(fist, trackOf(c.winner).detection.rect);
  EXPECT_EQ(kHistoryFullHit, trackOf(c.winner).history[0]);
  EXPECT_EQ(Fist, trackOf(c.winner).position.type);
  EXPECT_EQ(kHistoryMiss, trackOf(loser).history[0]);
  EXPECT_EQ(2, tracker.getNextId());
}

// 200^2 = 40000 < 43300 < 43681 = 209^2.
INSTANTIATE_TEST_SUITE_P(, KindCostTest,
                         ::testing::Values(KindCase{"fist_track_at_200", 200, 1},
                                           KindCase{"fist_track_at_209", 209, 0}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ObjectTrackerTest, AFaceIsNoCandidateForAHand) {
  detect(100, {{OpenHand, box(200, 200, 40, 40)}});
  // Gating is off (one detection, one track), but the kinds do not match.
  detect(200, {{Face, box(300, 200, 40, 40)}});
  EXPECT_EQ(kHistoryMiss, trackOf(0).history[0]);
  EXPECT_EQ(box(200, 200, 40, 40), trackOf(0).detection.rect);
  EXPECT_EQ(Face, trackOf(1).position.type);
  // A face over the hand's last detection starts nothing.
  detect(300, {{Face, box(300, 200, 40, 40)}, {Face, box(204, 204, 40, 40)}});
  EXPECT_EQ(2, tracker.getNextId());
}

// A track matched in every pass records only hits; once its detections stop it goes in
// the 11th pass without a hit, however often it was matched (and a track that was never
// matched goes in the 11th pass after the one that created it).
class AgeingTest : public ObjectTrackerTest, public ::testing::WithParamInterface<int> {};

TEST_P(AgeingTest, DroppedInThe11thPassWithoutAHit) {
  const int matchedPasses = GetParam();
  unsigned long long t = 100;
  detect(t, {{OpenHand, box(200, 200, 40, 40)}});
  for (int i = 0; i < matchedPasses; ++i) {
    t += 100;
    detect(t, {{OpenHand, box(200 + 5 * i, 200, 40, 40)}});
    step(t + 50);
    ASSERT_EQ(0, trackOf(0).missesSinceHit());
    ASSERT_EQ(kHistoryFullHit, trackOf(0).history[0]);
  }
  for (int miss = 1; miss <= 10; ++miss) {
    t += 100;
    detect(t, {});
    step(t + 50);
    ASSERT_TRUE(has(0)) << "miss " << miss;
    EXPECT_EQ(miss, trackOf(0).missesSinceHit());
  }
  detect(t + 100, {});
  EXPECT_FALSE(has(0));
  EXPECT_EQ(1, tracker.getNextId());
}

INSTANTIATE_TEST_SUITE_P(, AgeingTest, ::testing::Values(0, 1, 5));

// referenceX 100 at frame 500, referenceY 200; the matched detection is 50 x 50, so an
// error counts from 0.13 x 50 = 6.5 on.
struct LatencyCase {
  const char* name;
  int cx;
  int cy;
  int source;
  unsigned long long frame;
  int steps;
  int stepX;
  int stepY;
  int remainderX;
  int remainderY;
};

class LatencyTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LatencyTest, CorrectionOfAMatchedDetection) {
  const LatencyCase& c = GetParam();
  TrackedObject track(100, DetectionRecord{OpenHand, 1, box(100, 200, 50, 50)}, 0);
  track.referenceTimestamp = 500;
  track.referenceX = 100;
  track.referenceY = 200;
  track.updateFromDetection(DetectionRecord{OpenHand, c.source, box(c.cx, c.cy, 50, 50)});
  track.correctLatency(c.frame);
  EXPECT_EQ(c.steps, track.correctionStepsLeft);
  EXPECT_EQ(c.stepX, track.correctionStepX);
  EXPECT_EQ(c.stepY, track.correctionStepY);
  EXPECT_EQ(c.remainderX, track.remainderX);
  EXPECT_EQ(c.remainderY, track.remainderY);
}

INSTANTIATE_TEST_SUITE_P(
    , LatencyTest,
    ::testing::Values(LatencyCase{"ten_right", 110, 200, 1, 500, 8, 1, 0, 2, 0},
                      LatencyCase{"six_right", 106, 200, 1, 500, 0, 0, 0, 6, 0},
                      LatencyCase{"seven_right", 107, 200, 1, 500, 8, 0, 0, 7, 0},
                      LatencyCase{"ten_left", 90, 200, 1, 500, 8, -1, 0, -2, 0},
                      LatencyCase{"twenty_up", 104, 180, 1, 500, 8, 0, -2, 4, -4},
                      LatencyCase{"another_frame", 110, 200, 1, 400, 0, 0, 0, 0, 0},
                      LatencyCase{"partial_object", 110, 200, 2, 500, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

// The steps run one per tracking step and move the reference along; a later small error
// keeps the steps under way and only recomputes the remainders.
TEST_F(ObjectTrackerTest, LatencyCorrectionRunsOverEightSteps) {
  detect(100, {{OpenHand, box(100, 200, 50, 50)}});
  step(200, true);
  EXPECT_EQ(200u, trackOf(0).referenceTimestamp);
  EXPECT_EQ(100, trackOf(0).referenceX);
  detect(200, {{OpenHand, box(110, 200, 50, 50)}});
  TrackedObject track = trackOf(0);
  EXPECT_EQ(8, track.correctionStepsLeft);
  EXPECT_EQ(2, track.remainderX);
  EXPECT_EQ(100 + 8 + 2 - 25, track.measurementRect().x);
  for (int s = 1; s <= 3; ++s) {
    const FrameObjectInfo info = step(200 + 10 * s);
    EXPECT_EQ(100 + s, info.getPositions().at(0).centerX);
    EXPECT_EQ(100 + s, trackOf(0).referenceX);
  }
  // The fourth step marks frame 300, whose detection lies 2 pixels right of the mark.
  step(300, true);
  EXPECT_EQ(104, trackOf(0).referenceX);
  detect(300, {{OpenHand, box(106, 200, 50, 50)}});
  track = trackOf(0);
  EXPECT_EQ(4, track.correctionStepsLeft);
  EXPECT_EQ(1, track.correctionStepX);
  EXPECT_EQ(2 - 4, track.remainderX);
  EXPECT_EQ(104 + 4 - 2 - 25, track.measurementRect().x);
  for (int s = 5; s <= 9; ++s) step(300 + 10 * s);
  track = trackOf(0);
  EXPECT_EQ(108, track.position.centerX);
  EXPECT_EQ(200, track.position.centerY);
  EXPECT_EQ(0, track.correctionStepsLeft);
  // Unmarked steps keep the reference frame.
  EXPECT_EQ(300u, track.referenceTimestamp);
  EXPECT_EQ(108, track.referenceX);
}

TEST(TrackedObjectTest, SizeSmoothingSettlesAndPublishesOnlyLargeChanges) {
  TrackedObject track(0, DetectionRecord{OpenHand, 1, cv::Rect(0, 0, 100, 60)}, 0);
  track.smoothedWidth = 80.0f;
  track.position.width = 80;
  const float smoothed[] = {88.0f, 92.8f, 95.68f, 97.408f};
  const int published[] = {88, 93, 93, 97};
  for (int i = 0; i < 4; ++i) {
    track.smoothSize();
    EXPECT_FLOAT_EQ(smoothed[i], track.smoothedWidth) << i;
    EXPECT_EQ(published[i], track.position.width) << i;
  }
  for (int i = 0; i < 50; ++i) track.smoothSize();
  EXPECT_NEAR(100.0f, track.smoothedWidth, 0.01f);
  EXPECT_EQ(97, track.position.width);
  EXPECT_EQ(60, track.position.height);
}

// Published size 100 x 80: margin m = floor(0.5 + 8) = 8 in a 640 x 480 frame.
struct BorderCase {
  int x;
  int y;
  bool near;
};

class BorderTest : public ::testing::TestWithParam<BorderCase> {};

TEST_P(BorderTest, MarginOfEightPercent) {
  TrackedObject track(0, DetectionRecord{OpenHand, 1, box(GetParam().x, GetParam().y, 100, 80)}, 0);
  EXPECT_EQ(GetParam().near, track.isNearBorder(640, 480));
}

INSTANTIATE_TEST_SUITE_P(, BorderTest,
                         ::testing::Values(BorderCase{7, 240, true}, BorderCase{8, 240, false},
                                           BorderCase{631, 240, false}, BorderCase{632, 240, true},
                                           BorderCase{320, 7, true}, BorderCase{320, 8, false},
                                           BorderCase{320, 471, false},
                                           BorderCase{320, 472, true}));

TEST_F(ObjectTrackerTest, AStillTrackAtTheBorderGoesOnItsSecondStillStep) {
  detect(100, {{OpenHand, box(7, 240, 100, 80)}, {Face, box(8, 100, 100, 80)}});
  ASSERT_EQ(2, tracker.getNextId());
  step(200);
  EXPECT_TRUE(has(0));
  EXPECT_EQ(1, trackOf(0).stillFrames);
  const FrameObjectInfo info = step(300);
  EXPECT_FALSE(has(0));
  EXPECT_EQ(0u, info.getPositions().count(0));
  step(400);
  EXPECT_TRUE(has(1));
}

// Track 1 (a fist 120 pixels right of open hand 0) is pulled 80 pixels left by a latency
// correction of 8 steps of 10; at the 7th step (centre 250) its box [200, 300) holds hand
// 0's centre 200, and the newer track goes.
TEST_F(ObjectTrackerTest, TheNewerOfTwoOverlappingTracksGoes) {
  detect(100, {{OpenHand, box(200, 200, 100, 100)}, {Fist, box(320, 200, 100, 100)}});
  step(200, true);
  detect(200, {{OpenHand, box(200, 200, 100, 100)}, {Fist, box(240, 200, 100, 100)}});
  ASSERT_EQ(-10, trackOf(1).correctionStepX);
  for (int s = 1; s <= 6; ++s) {
    step(200 + 10 * s);
    ASSERT_TRUE(has(1)) << s;
    EXPECT_EQ(320 - 10 * s, trackOf(1).position.centerX);
  }
  const FrameObjectInfo info = step(270);
  EXPECT_FALSE(has(1));
  EXPECT_TRUE(has(0));
  EXPECT_EQ(1u, info.getPositions().size());
}

struct OverlapCase {
  ObjectType a;
  ObjectType b;
  int bx;
  bool overlaps;
};

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, CompatibleKindsWhoseBoxesOverlap) {
  const OverlapCase& c = GetParam();
  const TrackedObject a(0, DetectionRecord{c.a, 1, box(200, 200, 100, 100)}, 0);
  const TrackedObject b(0, DetectionRecord{c.b, 1, box(c.bx, 200, 100, 100)}, 1);
  EXPECT_EQ(c.overlaps, b.overlaps(a));
  EXPECT_EQ(c.overlaps, a.overlaps(b));
}

INSTANTIATE_TEST_SUITE_P(, OverlapTest,
                         ::testing::Values(OverlapCase{OpenHand, Fist, 240, true},
                                           OverlapCase{OpenHand, Face, 200, false},
                                           OverlapCase{Face, Face, 249, true},
                                           OverlapCase{Face, Face, 251, false},
                                           OverlapCase{ThumbsUp, Fist, 200, false}));

struct ZoomCase {
  int z;
  int zoom;
  int expected;
};

class ZoomTest : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomTest, DistanceValueSaturates) {
  TrackedObject track(0, DetectionRecord{Face, 1, box(200, 200, 100, 100)}, 0);
  track.position.z = GetParam().z;
  track.applyZoom(GetParam().zoom);
  EXPECT_EQ(GetParam().z, track.position.prevZ);
  EXPECT_EQ(GetParam().expected, track.position.z);
}

const int kMax = std::numeric_limits<int>::max();
const int kMin = std::numeric_limits<int>::min();

INSTANTIATE_TEST_SUITE_P(, ZoomTest,
                         ::testing::Values(ZoomCase{5, -11, -6}, ZoomCase{kMax - 5, kMax, kMax},
                                           ZoomCase{kMax, 1, kMax}, ZoomCase{kMin + 1, kMin, kMin},
                                           ZoomCase{kMin, kMax, -1}));

TEST_F(ObjectTrackerTest, WithoutTracksAStepPublishesNothing) {
  const FrameObjectInfo info = step(1234, true);
  EXPECT_EQ(1234u, info.getTimestamp());
  EXPECT_TRUE(info.getPositions().empty());
}

// New tracks are published by the next step with their detection's centre and size.
TEST_F(ObjectTrackerTest, StepsPublishEveryTrack) {
  detect(100, {{OpenHand, box(200, 200, 40, 60)}, {Face, box(400, 300, 80, 80)}});
  const FrameObjectInfo info = step(150);
  ASSERT_EQ(2u, info.getPositions().size());
  const ObjectPosition& hand = info.getPositions().at(0);
  EXPECT_EQ(OpenHand, hand.type);
  EXPECT_EQ(200, hand.centerX);
  EXPECT_EQ(200, hand.centerY);
  EXPECT_EQ(40, hand.width);
  EXPECT_EQ(60, hand.height);
  EXPECT_EQ(0, hand.z);
  EXPECT_EQ(0, hand.prevZ);
  EXPECT_EQ(Face, info.getPositions().at(1).type);
}

// A failed step (an empty image makes the motion estimator throw) leaves the tracker
// usable from another thread.
TEST_F(ObjectTrackerTest, AFailedStepReleasesTheMutex) {
  detect(100, {{OpenHand, box(200, 200, 40, 40)}});
  EXPECT_ANY_THROW(tracker.track(config, Frame(), false));
  std::promise<int> done;
  std::future<int> nextId = done.get_future();
  std::thread other([&] {
    tracker.onDetectionResults(testing::detections({{OpenHand, box(210, 200, 40, 40)}}),
                               frameOf(plain, 200));
    done.set_value(tracker.getNextId());
  });
  const bool finished = nextId.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!finished) {
    other.detach();
    FAIL() << "the tracker's mutex stayed locked";
  }
  other.join();
  EXPECT_EQ(1, nextId.get());
  EXPECT_EQ(box(210, 200, 40, 40), trackOf(0).detection.rect);
}

// Camera frames of a textured scene moving right by 8 pixels per frame (2 pixels of the
// working image): a scene drawn at working size and enlarged four times, so that the
// working image is an exact window of it.
class MovingScene {
 public:
  MovingScene() {
    const cv::Mat small = testing::texturedScene(400, 200, 17u);
    cv::resize(small, scene, cv::Size(), 4.0, 4.0, cv::INTER_NEAREST);
  }
  cv::Mat frame(int f) const {
    return scene(cv::Rect(4 * (100 - 2 * f), 4 * 40, 640, 480)).clone();
  }

 private:
  cv::Mat scene;
};

// The track follows the measured motion from the estimator's fourth frame. After a gap
// without tracks the estimator's last frame is from before the gap: the first step after
// it measures nothing, the next one the shift between consecutive frames again.
TEST_F(ObjectTrackerTest, TracksFollowTheMotionAndAGapMeasuresNothing) {
  const MovingScene scene;
  detect(100, {{Face, box(320, 240, 400, 300)}});
  for (int f = 0; f < 6; ++f) {
    tracker.track(config, frameOf(scene.frame(f), 200 + f), false);
    // Frames 0 to 2 of a new block measure nothing.
    EXPECT_EQ(320 + 8 * std::max(0, f - 2), trackOf(0).position.centerX) << f;
    EXPECT_EQ(240, trackOf(0).position.centerY) << f;
  }
  for (int i = 0; i < 11; ++i) detect(300 + i, {});
  ASSERT_FALSE(has(0));
  for (int f = 6; f < 9; ++f) tracker.track(config, frameOf(scene.frame(f), 200 + f), false);
  detect(400, {{Face, box(320, 240, 400, 300)}});
  // Frame 9 lies 8 working pixels from frame 5, the estimator's last frame.
  tracker.track(config, frameOf(scene.frame(9), 209), false);
  EXPECT_EQ(320, trackOf(1).position.centerX);
  EXPECT_EQ(1, trackOf(1).stillFrames);
  tracker.track(config, frameOf(scene.frame(10), 210), false);
  EXPECT_EQ(328, trackOf(1).position.centerX);
  EXPECT_EQ(240, trackOf(1).position.centerY);
}

}  // namespace
}  // namespace Kestrix
