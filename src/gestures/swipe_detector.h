#ifndef KESTRIX_GESTURES_SWIPE_DETECTOR_H
#define KESTRIX_GESTURES_SWIPE_DETECTOR_H

#include <stdint.h>

#include <vector>

#include <opencv2/core/core.hpp>

#include "gestures/frame_detector.h"
#include "gestures/gesture_parameters.h"

namespace Kestrix {

// Follows the level of the path scores: a running baseline of its troughs and a
// running level of its peaks.
class LevelTracker {
 public:
  LevelTracker()
      : falling(false),
        rising(false),
        baseline(1500),
        peakLevel(5000),
        lastTrough(-1),
        lastPeak(-1),
        previous(-1) {}

  void update(int level, int hysteresis);
  // Fixed mode: score > minScore. Adaptive: score - baseline > minScore and
  // score > peakFraction * (peakLevel - baseline).
  bool test(int score, bool adaptive, int minScore, float peakFraction) const;

  bool isFalling() const { return falling; }
  bool isRising() const { return rising; }
  int getBaseline() const { return baseline; }
  int getPeakLevel() const { return peakLevel; }
  int getLastTrough() const { return lastTrough; }
  int getLastPeak() const { return lastPeak; }
  int getPrevious() const { return previous; }

 private:
  bool falling;
  bool rising;
  int32_t baseline;
  int32_t peakLevel;
  int32_t lastTrough;
  int32_t lastPeak;
  int32_t previous;
};

// Recognises horizontal swipes of the whole view from column profiles of the temporal
// second difference of consecutive frames shrunk to 32 columns. Counts frames, never time.
class SwipeDetector : public FrameDetector {
 public:
  // -1: the content moves towards increasing column; +1: towards decreasing column.
  enum Direction { TowardsHigherColumns = -1, None = 0, TowardsLowerColumns = 1 };

  SwipeDetector();
  void process(const Frame& frame, FrameObjectInfo& info,
               const GestureParameters& parameters) override;
  ~SwipeDetector() override {}

  // Steps of one frame after its majority vote m: the swipe entry value to add
  // (Swipe::Right for -1, Swipe::Left for +1), or -1 for none; updates the cooldown and the last
  // votes. A negative cooldownFrames counts as 0.
  int applyMajority(Direction m, int cooldownFrames);

  const LevelTracker& getLevelTracker() const { return levelTracker; }
  int getCooldown() const { return cooldown; }
  size_t getFrameCount() const { return frames.size(); }
  size_t getProfileCount() const { return profiles.size(); }
  const std::vector<Direction>& getVotes() const { return votes; }

 private:
  LevelTracker levelTracker;
  int32_t cooldown;
  Direction lastVote;
  Direction lastEmitted;
  cv::Mat lookupTable;
  std::vector<Direction> votes;
  std::vector<cv::Mat> frames;
  std::vector<cv::Mat> profiles;
};

// The detector's steps, each on its arguments only.
namespace swipe {

// The brightening table, 1 x 256, 8-bit; shares the program's constant data.
cv::Mat lookupTable();
// Shrinks to 32 columns (rows in proportion, rounded) and brightens through the table.
void reduceFrame(const cv::Mat& image, cv::Mat& out, const cv::Mat& table);
// Append unless empty; keep the newest 3 (5), oldest first.
void pushFrame(const cv::Mat& image, std::vector<cv::Mat>& frames);
// Per column, the sum over rows of |f2 - 2 f1 + f0|; empty when a frame is empty or the
// sizes differ.
void computeProfile(const cv::Mat& f0, const cv::Mat& f1, const cv::Mat& f2, cv::Mat& out);
void pushProfile(const cv::Mat& profile, std::vector<cv::Mat>& profiles);
// Largest value of columns first..last (clamped to the profile), at least 0.
int32_t windowMax(const cv::Mat& profile, int first, int last);
// Best path through the profiles, oldest to newest, stepping from column j to column i
// with j - i in [lo, hi].
int32_t pathScore(const std::vector<cv::Mat>& profiles, int lo, int hi);
SwipeDetector::Direction decide(const std::vector<cv::Mat>& profiles, LevelTracker& tracker,
                                SwipeParameters p);
// Append; keep the newest 4.
void pushVote(SwipeDetector::Direction vote, std::vector<SwipeDetector::Direction>& votes);
// +1 when the sum is at least half the count, -1 when minus the sum is, otherwise 0.
SwipeDetector::Direction majorityVote(const std::vector<SwipeDetector::Direction>& votes);

}  // namespace swipe

}  // namespace Kestrix

#endif
