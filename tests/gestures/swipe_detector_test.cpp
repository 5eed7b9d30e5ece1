#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame.h"
#include "core/frame_scaling.h"
#include "gestures/frame_detector_table.h"
#include "gestures/swipe_detector.h"
#include "swipe_test_support.h"

namespace Kestrix {
namespace {

using testing::barSequence;

typedef SwipeDetector::Direction Direction;
const Direction kUp = SwipeDetector::TowardsHigherColumns;   // entry 0, Swipe::Right
const Direction kDown = SwipeDetector::TowardsLowerColumns;  // entry 1, Swipe::Left
const Direction kNone = SwipeDetector::None;

// One column of the bar's profile, all 24 reduced rows at 255: 24 * 255.
const int kUnit = 6120;

Frame workingFrame(const cv::Mat& image, unsigned long long timestamp = 0) {
  static FrameDownscaler downscaler;
  return Frame(downscaler, timestamp, image, 1.0);
}

// The swipe entries each frame of the sequence adds: "frame:value".
std::vector<std::string> entriesOf(FrameDetector& detector, const std::vector<cv::Mat>& frames,
                                   const GestureParameters& parameters = GestureParameters()) {
  std::vector<std::string> result;
  for (size_t k = 0; k < frames.size(); ++k) {
    FrameObjectInfo info;
    detector.process(workingFrame(frames[k]), info, parameters);
    for (const SwipeEntry& e : info.getSwipeEntries())
      result.push_back(std::to_string(k) + ":" + std::to_string(e.getDirection()));
  }
  return result;
}

cv::Mat profileOf(const std::vector<int>& values) {
  cv::Mat p(1, (int)values.size(), CV_32S);
  for (size_t i = 0; i < values.size(); ++i) p.at<int32_t>(0, (int)i) = values[i];
  return p;
}

// A 5-column bar moving 3 columns per frame after four frames at rest. Profiles (in
// units of one bar column): frames 2 and 3 are 0; frame 4 has 1 at 0-2 and 5-7; from
// frame 5 each is 1 over 11 columns with 2 in the middle, 3 columns further each frame.
// Frames 4 and 5 score A = B = S and vote 0; frame 6 scores A 5, B 4, S 4 and votes -1
// (5/9 above both shares); frame 7 A 7, B 4, S 5, -1. The majority of frames 4-7 is the
// first with a net two votes: one entry 0 (Right) at frame 7; every later frame votes
// -1 too (A = 2 per moving profile outruns B and S), so nothing more.
struct SequenceCase {
  const char* name;
  int shift;
  int steps;
  bool mirrored;
  bool horizontal;
  std::vector<std::string> expected;
  int width;
  int rest;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class SwipeSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SwipeSequenceTest, EntriesAtThePredictedFrames) {
  const SequenceCase& c = GetParam();
  SwipeDetector detector;
  EXPECT_EQ(c.expected, entriesOf(detector, barSequence(c.shift, c.steps, c.mirrored, c.horizontal,
                                                        c.width, c.rest)));
}

INSTANTIATE_TEST_SUITE_P(
    Bars, SwipeSequenceTest,
    ::testing::Values(
        SequenceCase{"three columns right", 3, 9, false, false, {"7:0"}, 5, 4},
        SequenceCase{"three columns left", 3, 9, true, false, {"7:1"}, 5, 4},
        // The bar overlaps itself: |f2 - 2 f1 + f0| is 1 over 4 columns, 0, 1 over 4.
        // A path drifting by one column a frame (the still path) stays on it as well
        // as the moving one, so S = A and the motion share is never above 50 %.
        SequenceCase{"two columns right", 2, 13, false, false, {}, 5, 4},
        SequenceCase{"two columns left", 2, 13, true, false, {}, 5, 4},
        // A bar 2 columns wide, moving from the first frame: 1, 1, 2, 2, 1, 1 over six
        // columns. Frame 3 ties (A = S = 4); frames 4 and 5 score A 6 and 8 against S 5
        // and 6 and B 3: the votes 0, 0, -1, -1 turn the majority at frame 5.
        SequenceCase{"narrow bar two columns right", 2, 14, false, false, {"5:0"}, 2, 0},
        // Moving one column a frame is itself a still path.
        SequenceCase{"one column right", 1, 27, false, false, {}, 5, 4},
        // Every column alike: A = B = S on every frame.
        SequenceCase{"horizontal bar moving down", 3, 6, false, true, {}, 5, 4}));

// minScore is a strict bound: frame 6 scores A = 5 units exactly.
TEST(SwipeDetectorTest, MinScoreIsAStrictBound) {
  struct Case {
    int minScore;
    std::vector<std::string> expected;
  } cases[] = {
      {5 * kUnit - 1, {"7:0"}},
      // Frame 6 votes 0; frames 7 and 8 (A = 7 and 9 units) vote -1: the majority of
      // frames 5-8 turns at frame 8.
      {5 * kUnit, {"8:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minScore);
    GestureParameters parameters;
    parameters.getSwipeParameters().setMinScore(c.minScore);
    SwipeDetector detector;
    EXPECT_EQ(c.expected, entriesOf(detector, barSequence(3, 9), parameters));
  }
}

TEST(SwipeDetectorTest, WarmUpFillsTheHistories) {
  SwipeDetector detector;
  const std::vector<cv::Mat> frames = barSequence(3, 9);
  std::vector<size_t> counts;
  for (size_t k = 0; k < 8; ++k) {
    FrameObjectInfo info;
    detector.process(workingFrame(frames[k]), info, GestureParameters());
    counts.push_back(detector.getFrameCount() * 100 + detector.getProfileCount() * 10 +
                     detector.getVotes().size());
  }
  EXPECT_EQ((std::vector<size_t>{100, 200, 311, 322, 333, 344, 354, 354}), counts);
}

TEST(SwipeDetectorTest, ReduceFrameSizesAndTable) {
  const cv::Mat table = swipe::lookupTable();
  EXPECT_EQ(25, table.at<uchar>(0, 1));
  EXPECT_EQ(104, table.at<uchar>(0, 16));
  EXPECT_EQ(169, table.at<uchar>(0, 64));
  EXPECT_EQ(255, table.at<uchar>(0, 255));
  const struct {
    int cols, rows, reducedRows;
  } sizes[] = {{160, 120, 24}, {120, 160, 43}, {160, 90, 18}};
  for (const auto& s : sizes) {
    cv::Mat out;
    swipe::reduceFrame(cv::Mat(s.rows, s.cols, CV_8UC1, cv::Scalar(16)), out, table);
    EXPECT_EQ(cv::Size(32, s.reducedRows), out.size());
    EXPECT_EQ(104, out.at<uchar>(0, 0));
  }
}

// The whole brightening table, sixteen entries a row: steep at the dark end, flat
// towards 255, never falling.
TEST(SwipeDetectorTest, BrighteningTable) {
  // clang-format off
  const int expected[256] = {
      0,  25,  39,  49,  57,  63,  69,  74,  78,  82,  86,  90,  93,  96,  99, 102,  // 0
    104, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 126, 128, 130, 131, 133,  // 16
    134, 136, 137, 138, 140, 141, 142, 144, 145, 146, 147, 148, 150, 151, 152, 153,  // 32
    154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 166, 167, 168,  // 48
    169, 170, 171, 171, 172, 173, 174, 175, 175, 176, 177, 178, 178, 179, 180, 181,  // 64
    181, 182, 183, 183, 184, 185, 185, 186, 187, 187, 188, 189, 189, 190, 191, 191,  // 80
    192, 192, 193, 194, 194, 195, 195, 196, 197, 197, 198, 198, 199, 199, 200, 200,  // 96
    201, 202, 202, 203, 203, 204, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209,  // 112
    209, 210, 210, 211, 211, 212, 212, 212, 213, 213, 214, 214, 215, 215, 216, 216,  // 128
    217, 217, 217, 218, 218, 219, 219, 220, 220, 220, 221, 221, 222, 222, 223, 223,  // 144
    223, 224, 224, 225, 225, 225, 226, 226, 227, 227, 227, 228, 228, 228, 229, 229,  // 160
    230, 230, 230, 231, 231, 231, 232, 232, 233, 233, 233, 234, 234, 234, 235, 235,  // 176
    235, 236, 236, 236, 237, 237, 238, 238, 238, 239, 239, 239, 240, 240, 240, 241,  // 192
    241, 241, 242, 242, 242, 243, 243, 243, 243, 244, 244, 244, 245, 245, 245, 246,  // 208
    246, 246, 247, 247, 247, 248, 248, 248, 248, 249, 249, 249, 250, 250, 250, 251,  // 224
    251, 251, 251, 252, 252, 252, 253, 253, 253, 253, 254, 254, 254, 255, 255, 255,  // 240
  };
  // clang-format on
  const cv::Mat table = swipe::lookupTable();
  ASSERT_EQ(cv::Size(256, 1), table.size());
  ASSERT_EQ(CV_8UC1, table.type());
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(expected[i], table.at<uchar>(0, i)) << "entry " << i;
    if (i > 0) {
      EXPECT_LE(table.at<uchar>(0, i - 1), table.at<uchar>(0, i)) << "entry " << i;
    }
  }
}

TEST(SwipeDetectorTest, ComputeProfileIsTheAbsoluteSecondDifference) {
  cv::Mat f0(2, 3, CV_8UC1, cv::Scalar(0)), f1(2, 3, CV_8UC1, cv::Scalar(255)), f2;
  f2 = f0.clone();
  f2.at<uchar>(1, 2) = 255;
  cv::Mat out;
  swipe::computeProfile(f0, f1, f2, out);
  // 0 - 510 + 0 twice per column, and 255 - 510 in the last column's second row.
  EXPECT_EQ(0, cv::countNonZero(out != profileOf({1020, 1020, 765})));
  swipe::computeProfile(f0, f1, cv::Mat(3, 2, CV_8UC1), out);
  EXPECT_TRUE(out.empty());
}

TEST(SwipeDetectorTest, PathScores) {
  const cv::Mat p = profileOf({5, 0, 0, 0});
  EXPECT_EQ(0, swipe::windowMax(p, 1, 3));
  EXPECT_EQ(5, swipe::windowMax(p, -4, 0));
  EXPECT_EQ(0, swipe::windowMax(p, 4, 9));
  // One profile: every score is its maximum.
  EXPECT_EQ(5, swipe::pathScore({p}, -10, -1));
  EXPECT_EQ(0, swipe::pathScore({}, -10, -1));
  // 5 at column 0, then 7 at column 2: towards higher columns only.
  const std::vector<cv::Mat> moving = {p, profileOf({0, 0, 7, 0})};
  EXPECT_EQ(12, swipe::pathScore(moving, -10, -1));
  EXPECT_EQ(7, swipe::pathScore(moving, 1, 10));
  EXPECT_EQ(7, swipe::pathScore(moving, -1, 1));
  LevelTracker tracker;
  EXPECT_EQ(kNone, swipe::decide({}, tracker, SwipeParameters()));
  const cv::Mat zero = profileOf({0, 0, 0, 0});
  EXPECT_EQ(kNone, swipe::decide({zero, zero}, tracker, SwipeParameters()));
  EXPECT_EQ(kNone, swipe::decide({profileOf({0, 0, 1600, 0})}, tracker, SwipeParameters()));
}

// The still shift is any int: a window reaching past the int range still covers every
// column, and one that is empty stays empty.
TEST(SwipeDetectorTest, PathScoresWithExtremeShifts) {
  const std::vector<cv::Mat> moving = {profileOf({5, 0, 0, 0}), profileOf({0, 0, 7, 0})};
  const int kMax = std::numeric_limits<int>::max();
  const int kMin = std::numeric_limits<int>::min();
  EXPECT_EQ(12, swipe::pathScore(moving, -kMax, kMax));
  EXPECT_EQ(12, swipe::pathScore(moving, kMin, kMax));
  EXPECT_EQ(7, swipe::pathScore(moving, kMax, kMin));
  // stillShift INT_MAX: the still score is the best path, 12, so nothing moves. INT_MIN:
  // a still path cannot step, its score is the newest profile's 7, and 12 wins.
  SwipeParameters p;
  p.setMinScore(0);
  LevelTracker tracker;
  p.setStillShift(kMax);
  EXPECT_EQ(kNone, swipe::decide(moving, tracker, p));
  p.setStillShift(kMin);
  EXPECT_EQ(kUp, swipe::decide(moving, tracker, p));
}

TEST(SwipeDetectorTest, MajorityVote) {
  const struct {
    std::vector<Direction> votes;
    Direction expected;
  } cases[] = {
      {{kUp, kUp, kNone, kNone}, kUp},       {{kDown, kUp, kDown, kNone}, kNone},
      {{kDown, kDown, kUp, kUp}, kNone},     {{kDown, kDown, kDown, kNone}, kDown},
      {{kNone, kNone, kNone, kNone}, kNone}, {{}, kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, swipe::majorityVote(c.votes));
  std::vector<Direction> kept;
  for (Direction d : {kUp, kDown, kDown, kNone, kUp}) swipe::pushVote(d, kept);
  EXPECT_EQ((std::vector<Direction>{kDown, kDown, kNone, kUp}), kept);
}

// Majority sequences and the entries they emit (-1: none).
TEST(SwipeDetectorTest, CooldownTable) {
  const struct {
    const char* name;
    int cooldownFrames;
    std::vector<Direction> majorities;
    std::vector<int> expected;
  } cases[] = {
      {"both turns", 0, {kNone, kDown, kDown, kNone, kUp}, {-1, 1, -1, -1, 0}},
      // The turn to -1 comes after one zero frame, with the cooldown at 4.
      {"turn suppressed", 5, {kNone, kDown, kDown, kNone, kUp, kUp}, {-1, 1, -1, -1, -1, -1}},
      {"straight turn", 0, {kDown, kUp}, {1, 0}},
      {"same direction again", 5, {kDown, kNone, kDown}, {1, -1, 1}},
      {"cooldown runs out", 2, {kDown, kNone, kNone, kUp}, {1, -1, -1, 0}},
      // A negative setting acts as no cooldown instead of blocking the other direction.
      {"negative cooldown",
       -3,
       {kDown, kUp, kNone, kDown, kNone, kNone, kUp},
       {1, 0, -1, 1, -1, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwipeDetector detector;
    std::vector<int> entries;
    for (Direction m : c.majorities) {
      entries.push_back(detector.applyMajority(m, c.cooldownFrames));
      EXPECT_GE(detector.getCooldown(), 0);
    }
    EXPECT_EQ(c.expected, entries);
  }
}

TEST(SwipeDetectorTest, LevelTracker) {
  LevelTracker tracker;
  struct Step {
    int level;
    bool falling, rising;
    int baseline, peakLevel, lastTrough, lastPeak;
  } steps[] = {
      {1000, false, false, 1500, 5000, 1000, 1000},
      {2000, false, true, 1500, 5000, 1000, 1000},  // 1000 < 2000 - 300
      {1500, true, false, 1500, 3500, 1000, 2000},  // peak 2000; 2000 > 1500 + 300
      {1000, true, false, 1500, 3500, 1000, 2000},
      {1000, true, false, 1500, 3500, 1000, 2000},   // equal: nothing
      {1200, false, false, 1250, 3500, 1000, 2000},  // trough 1000; 1000 < 1200 - 300 fails
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.level);
    tracker.update(s.level, 300);
    EXPECT_EQ(s.falling, tracker.isFalling());
    EXPECT_EQ(s.rising, tracker.isRising());
    EXPECT_EQ(s.baseline, tracker.getBaseline());
    EXPECT_EQ(s.peakLevel, tracker.getPeakLevel());
    EXPECT_EQ(s.lastTrough, tracker.getLastTrough());
    EXPECT_EQ(s.lastPeak, tracker.getLastPeak());
    EXPECT_EQ(s.level, tracker.getPrevious());
  }
  // Fixed mode: strictly above minScore. Adaptive (baseline 1250, peak level 3500):
  // strictly above minScore over the baseline, and the score itself strictly above
  // half of 3500 - 1250 = 1125.
  EXPECT_FALSE(tracker.test(1500, false, 1500, 0.5f));
  EXPECT_TRUE(tracker.test(1501, false, 1500, 0.5f));
  EXPECT_FALSE(tracker.test(1550, true, 300, 0.5f));
  EXPECT_TRUE(tracker.test(1551, true, 300, 0.5f));
  EXPECT_FALSE(tracker.test(1125, true, -1000, 0.5f));
  EXPECT_TRUE(tracker.test(1126, true, -1000, 0.5f));
}

// The hysteresis is any int: the comparisons hold as for exact integers.
TEST(SwipeDetectorTest, LevelTrackerWithExtremeHysteresis) {
  const int kMax = std::numeric_limits<int>::max();
  const int kMin = std::numeric_limits<int>::min();
  const struct {
    int hysteresis;
    bool falling, rising;
  } cases[] = {
      // No fall or rise is ever larger than INT_MAX.
      {kMax, false, false},
      // 1000 < 2000 + 2^31 arms rising; 2000 > 1500 - 2^31 then arms falling.
      {kMin, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hysteresis);
    LevelTracker tracker;
    for (int level : {1000, 2000, 1500}) tracker.update(level, c.hysteresis);
    EXPECT_EQ(c.falling, tracker.isFalling());
    EXPECT_EQ(c.rising, tracker.isRising());
    EXPECT_EQ(c.hysteresis == kMin ? 3500 : 5000, tracker.getPeakLevel());
  }
}

TEST(FrameDetectorTableTest, AcquireAndRelease) {
  FrameDetectorTable table;
  for (int type : {0, 4, -1}) {
    EXPECT_EQ(-2, table.acquire(type));
    EXPECT_EQ(-1, table.getRefCount(type));
  }
  EXPECT_EQ(0, table.acquire(6));
  FrameDetector* detector = table.getDetector(6);
  ASSERT_NE(nullptr, detector);
  EXPECT_EQ(0, table.acquire(6));
  EXPECT_EQ(2, table.getRefCount(6));
  EXPECT_EQ(detector, table.getDetector(6));
  for (int i = 0; i < 3; ++i) table.release(6);
  table.release(0);
  EXPECT_EQ(0, table.getRefCount(6));
  EXPECT_EQ(detector, table.getDetector(6));
  EXPECT_EQ(0, table.acquire(6));
  EXPECT_EQ(1, table.getRefCount(6));
  EXPECT_EQ(detector, table.getDetector(6));
}

// Feeds frames through the table; "frame:value" for every entry.
std::vector<std::string> processAll(FrameDetectorTable& table, const std::vector<cv::Mat>& frames,
                                    size_t first, size_t end) {
  std::vector<std::string> result;
  for (size_t k = first; k < end; ++k) {
    FrameObjectInfo info;
    table.process(workingFrame(frames[k]), info);
    for (const SwipeEntry& e : info.getSwipeEntries())
      result.push_back(std::to_string(k) + ":" + std::to_string(e.getDirection()));
  }
  return result;
}

TEST(FrameDetectorTableTest, PausedDetectorKeepsItsState) {
  FrameDetectorTable table;
  const std::vector<cv::Mat> frames = barSequence(3, 9);
  const std::vector<cv::Mat> others = barSequence(1, 3, true);
  EXPECT_TRUE(processAll(table, frames, 0, 3).empty());  // no entry yet: nothing runs
  ASSERT_EQ(0, table.acquire(6));
  EXPECT_TRUE(processAll(table, frames, 0, 6).empty());
  table.release(6);
  // Skipped while paused: these frames leave no trace in the detector.
  EXPECT_TRUE(processAll(table, others, 0, others.size()).empty());
  ASSERT_EQ(0, table.acquire(6));
  EXPECT_EQ(std::vector<std::string>{"7:0"}, processAll(table, frames, 6, frames.size()));
}

TEST(FrameDetectorTableTest, ParametersReachTheDetector) {
  FrameDetectorTable table;
  ASSERT_EQ(0, table.acquire(6));
  GestureParameters pending;
  pending.getSwipeParameters().setMinScore(5 * kUnit);
  table.setParameters(pending);
  const std::vector<cv::Mat> frames = barSequence(3, 9);
  EXPECT_EQ(std::vector<std::string>{"8:0"}, processAll(table, frames, 0, frames.size()));
}

// A detector that throws (the brightening table takes 8-bit images only) ends that
// frame's pass; the next frame runs it again.
TEST(FrameDetectorTableTest, FailingPassIsSkipped) {
  FrameDetectorTable table;
  ASSERT_EQ(0, table.acquire(6));
  const std::vector<cv::Mat> frames = barSequence(3, 9);
  EXPECT_TRUE(processAll(table, frames, 0, 7).empty());
  FrameObjectInfo info;
  EXPECT_NO_THROW(table.process(workingFrame(cv::Mat(120, 160, CV_16UC1, cv::Scalar(0))), info));
  EXPECT_TRUE(info.getSwipeEntries().empty());
  EXPECT_EQ(std::vector<std::string>{"7:0"}, processAll(table, frames, 7, frames.size()));
}

// Registrations on another thread while the tracker side runs its passes (a data race
// without the table's mutex; the sanitizer builds see it).
TEST(FrameDetectorTableTest, RegistrationsDuringPasses) {
  FrameDetectorTable table;
  ASSERT_EQ(0, table.acquire(6));
  std::atomic<bool> done(false);
  std::thread host([&] {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_EQ(0, table.acquire(6));
      EXPECT_EQ(-2, table.acquire(4 + i % 2));
      table.release(6);
    }
    done = true;
  });
  const std::vector<cv::Mat> frames = barSequence(3, 9);
  size_t k = 0;
  while (!done) {
    FrameObjectInfo info;
    table.process(workingFrame(frames[k++ % frames.size()]), info);
  }
  host.join();
  EXPECT_EQ(1, table.getRefCount(6));
  EXPECT_EQ(-1, table.getRefCount(4));
}

}  // namespace
}  // namespace Kestrix
