/*
 * Turns a stream of frames into swipe entries. process shrinks each frame, keeps the last three,
 * reduces them to a motion profile per column, and lets decide score paths through the last five
 * profiles for movement either way and for standing still. The resulting vote joins the last four,
 * and applyMajority turns a change of their majority into at most one entry. Histories, level
 * tracker and cooldown carry over between calls, so frames must arrive in order.
 */
#include "gestures/swipe_detector.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <limits>

#include <opencv2/imgproc/imgproc.hpp>

#include <kestrix/gesture.h>

namespace Kestrix {

namespace {

// reduceFrame repeats this width as 32.0f when it computes the rows; change both together.
const int kColumns = 32;
const size_t kFrameHistory = 3;
const size_t kProfileHistory = 5;
const size_t kVoteHistory = 4;

// Brightens: steep at the dark end, flat towards 255.
const unsigned char kBrightening[256] = {
    0,   25,  39,  49,  57,  63,  69,  74,  78,  82,  86,  90,  93,  96,  99,  102, 104, 107, 109,
    111, 113, 115, 117, 119, 121, 123, 125, 126, 128, 130, 131, 133, 134, 136, 137, 138, 140, 141,
    142, 144, 145, 146, 147, 148, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162,
    163, 164, 165, 166, 166, 167, 168, 169, 170, 171, 171, 172, 173, 174, 175, 175, 176, 177, 178,
    178, 179, 180, 181, 181, 182, 183, 183, 184, 185, 185, 186, 187, 187, 188, 189, 189, 190, 191,
    191, 192, 192, 193, 194, 194, 195, 195, 196, 197, 197, 198, 198, 199, 199, 200, 200, 201, 202,
    202, 203, 203, 204, 204, 205, 205, 206, 206, 207, 207, 208, 208, 209, 209, 210, 210, 211, 211,
    212, 212, 212, 213, 213, 214, 214, 215, 215, 216, 216, 217, 217, 217, 218, 218, 219, 219, 220,
    220, 220, 221, 221, 222, 222, 223, 223, 223, 224, 224, 225, 225, 225, 226, 226, 227, 227, 227,
    228, 228, 228, 229, 229, 230, 230, 230, 231, 231, 231, 232, 232, 233, 233, 233, 234, 234, 234,
    235, 235, 235, 236, 236, 236, 237, 237, 238, 238, 238, 239, 239, 239, 240, 240, 240, 241, 241,
    241, 242, 242, 242, 243, 243, 243, 243, 244, 244, 244, 245, 245, 245, 246, 246, 246, 247, 247,
    247, 248, 248, 248, 248, 249, 249, 249, 250, 250, 250, 251, 251, 251, 251, 252, 252, 252, 253,
    253, 253, 253, 254, 254, 254, 255, 255, 255,
};

template <typename T>
void pushBounded(const T& value, std::vector<T>& history, size_t limit) {
  history.push_back(value);
  if (history.size() > limit) history.erase(history.begin());
}

}  // namespace

// A turn is recorded only after a move larger than the hysteresis. With hysteresis 500 and levels
// 1000, 2000, 1800, the step to 2000 sets rising, as 1000 < 1500; the drop to 1800 makes 2000 the
// last peak and moves peakLevel from 5000 to 3500. falling stays unset, as 2000 is not above 2300.
void LevelTracker::update(int level, int hysteresis) {
  // The hysteresis may be any int: compare in 64 bits.
  if (previous == -1) {
    lastPeak = lastTrough = level;
  } else if (level < previous) {
    if (rising) {
      lastPeak = previous;
      rising = false;
      peakLevel = (previous + peakLevel) / 2;
    }
    if (lastPeak > (int64_t)level + hysteresis) falling = true;
  } else if (level > previous) {
    if (falling) {
      lastTrough = previous;
      falling = false;
      baseline = (previous + baseline) / 2;
    }
    if (lastTrough < (int64_t)level - hysteresis) rising = true;
  }
  previous = level;
}

// With baseline 1500, peakLevel 5000, minScore 400 and peakFraction 0.5, a score of 2000 passes:
// 500 > 400 and 2000 > 1750.
bool LevelTracker::test(int score, bool adaptive, int minScore, float peakFraction) const {
  if (!adaptive) return score > minScore;
  return score - baseline > minScore && (float)score > peakFraction * (float)(peakLevel - baseline);
}

namespace swipe {

// The Mat wraps the constant array without copying it, so it must only ever be read.
cv::Mat lookupTable() { return cv::Mat(1, 256, CV_8UC1, const_cast<unsigned char*>(kBrightening)); }

void reduceFrame(const cv::Mat& image, cv::Mat& out, const cv::Mat& table) {
  if (image.empty()) {
    out.release();
    return;
  }
  // A 640 x 480 image gives 24 rows.
  const int rows = (int)floorf(0.5f + (32.0f / (float)image.cols) * (float)image.rows);
  cv::resize(image, out, cv::Size(kColumns, rows), 0, 0, cv::INTER_AREA);
  cv::LUT(out, table, out);
}

void pushFrame(const cv::Mat& image, std::vector<cv::Mat>& frames) {
  if (!image.empty()) pushBounded(image, frames, kFrameHistory);
}

void computeProfile(const cv::Mat& f0, const cv::Mat& f1, const cv::Mat& f2, cv::Mat& out) {
  out.release();
  if (f0.empty() || f1.empty() || f2.empty() || f0.size() != f1.size() || f1.size() != f2.size())
    return;
  cv::Mat a, b, c;
  // Differences of 8-bit pixels can be negative, hence the signed types. Pixel values 10, 50, 20
  // give a = -30, b = 40 and add 70 to their column; a steady change such as 10, 20, 30 adds 0.
  cv::subtract(f2, f1, a, cv::noArray(), CV_16S);
  cv::subtract(f1, f0, b, cv::noArray(), CV_16S);
  cv::subtract(a, b, c, cv::noArray(), CV_32S);
  out = cv::Mat::zeros(1, c.cols, CV_32S);
  int32_t* sums = out.ptr<int32_t>(0);
  for (int y = 0; y < c.rows; ++y) {
    const int32_t* row = c.ptr<int32_t>(y);
    for (int x = 0; x < c.cols; ++x) sums[x] += abs(row[x]);
  }
}

void pushProfile(const cv::Mat& profile, std::vector<cv::Mat>& profiles) {
  if (!profile.empty()) pushBounded(profile, profiles, kProfileHistory);
}

// A window wholly outside the profile runs no iteration and yields 0, so a path can start afresh
// at the edge.
int32_t windowMax(const cv::Mat& profile, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, profile.cols - 1);
  const int32_t* values = profile.ptr<int32_t>(0);
  int32_t best = 0;
  for (int i = first; i <= last; ++i) best = std::max(best, values[i]);
  return best;
}

int32_t pathScore(const std::vector<cv::Mat>& profiles, int lo, int hi) {
  if (profiles.empty()) return 0;
  cv::Mat acc = profiles[0].clone();
  // The shifts may be any int; beyond the profile's width they reach the same columns.
  lo = std::clamp(lo, -acc.cols, acc.cols);
  hi = std::clamp(hi, -acc.cols, acc.cols);
  for (size_t k = 1; k < profiles.size(); ++k) {
    const cv::Mat& p = profiles[k];
    cv::Mat next(1, acc.cols, CV_32S);
    const int32_t* pv = p.ptr<int32_t>(0);
    int32_t* nv = next.ptr<int32_t>(0);
    // Each column adds the best earlier path within reach. A peak of 10 at column 5, then one of
    // 10 at column 7, scores 20 with shifts -3 to -1, but 10 with shifts 1 to 3. acc must stay
    // unchanged during the loop, hence the separate next.
    for (int i = 0; i < acc.cols; ++i) nv[i] = pv[i] + windowMax(acc, i + lo, i + hi);
    acc = next;
  }
  return windowMax(acc, 0, acc.cols - 1);
}

SwipeDetector::Direction decide(const std::vector<cv::Mat>& profiles, LevelTracker& tracker,
                                SwipeParameters p) {
  if (profiles.empty()) return SwipeDetector::None;
  const int32_t a = pathScore(profiles, -p.getMaxShift(), -p.getMinShift());
  const int32_t b = pathScore(profiles, p.getMinShift(), p.getMaxShift());
  // -INT_MIN does not exist; -INT_MAX gives the same empty window.
  const int still = std::max(p.getStillShift(), -std::numeric_limits<int>::max());
  const int32_t s = pathScore(profiles, -still, still);
  // Runs before the returns below, so the tracker also follows frames that end in None.
  tracker.update((a + b) / 2, p.getLevelHysteresis());

  const float motion = (float)p.getMotionSharePercent() / 100.0f;
  // Keep the negated form: without any motion the shares are 0/0, which compares false and so
  // returns None.
  if (!((float)a / (float)(a + s) > motion || (float)b / (float)(b + s) > motion))
    return SwipeDetector::None;
  const float fraction = (float)p.getPeakLevelPercent() / 100.0f;
  const float share = (float)p.getDirectionSharePercent() / 100.0f;
  const bool adaptive = p.isAdaptiveLevel();
  if (tracker.test(a, adaptive, p.getMinScore(), fraction) && (float)a / (float)(a + b) > share)
    return SwipeDetector::TowardsHigherColumns;
  if (tracker.test(b, adaptive, p.getMinScore(), fraction) && (float)b / (float)(a + b) > share)
    return SwipeDetector::TowardsLowerColumns;
  return SwipeDetector::None;
}

void pushVote(SwipeDetector::Direction vote, std::vector<SwipeDetector::Direction>& votes) {
  pushBounded(vote, votes, kVoteHistory);
}

SwipeDetector::Direction majorityVote(const std::vector<SwipeDetector::Direction>& votes) {
  if (votes.empty()) return SwipeDetector::None;
  int sum = 0;
  for (size_t i = 0; i < votes.size(); ++i) sum += votes[i];
  // process passes four votes, so half is 2: votes 1, 1, 0, 0 decide, while 1, 1, -1, 0 do not.
  const int half = (int)votes.size() / 2;
  if (sum >= half) return SwipeDetector::TowardsLowerColumns;
  if (-sum >= half) return SwipeDetector::TowardsHigherColumns;
  return SwipeDetector::None;
}

}  // namespace swipe

SwipeDetector::SwipeDetector()
    : cooldown(0), lastVote(None), lastEmitted(None), lookupTable(swipe::lookupTable()) {}

int SwipeDetector::applyMajority(Direction m, int cooldownFrames) {
  int entry = -1;
  if (m != lastVote) {
    // The direction emitted last may repeat during the cooldown; the opposite one must wait until
    // it reaches 0.
    if (m != None && (m == lastEmitted || cooldown == 0)) {
      lastEmitted = m;
      // A negative setting would never count down to 0 and block the other direction.
      cooldown = std::max(cooldownFrames, 0);
      entry = m == TowardsLowerColumns ? Swipe::Left : Swipe::Right;
    }
    // Also set for a suppressed direction, which therefore is not emitted later while the majority
    // stays the same.
    lastVote = m;
  }
  // Only frames without a majority count down; a lasting swipe holds the cooldown.
  if (m == None && cooldown > 0) --cooldown;
  return entry;
}

void SwipeDetector::process(const Frame& frame, FrameObjectInfo& info,
                            const GestureParameters& parameters) {
  const SwipeParameters p = parameters.getSwipeParameters();
  // Must be a fresh Mat on each call: the history shares its pixels, and a reused buffer would
  // overwrite stored frames.
  cv::Mat small;
  swipe::reduceFrame(frame.getImage(), small, lookupTable);
  swipe::pushFrame(small, frames);
  if (frames.size() != kFrameHistory) return;

  cv::Mat profile;
  swipe::computeProfile(frames[0], frames[1], frames[2], profile);
  swipe::pushProfile(profile, profiles);
  const Direction v = swipe::decide(profiles, levelTracker, p);
  swipe::pushVote(v, votes);
  // Votes start with the third frame, so the sixth is the earliest that can produce an entry.
  const Direction m = votes.size() == kVoteHistory ? swipe::majorityVote(votes) : None;
  const int entry = applyMajority(m, p.getCooldownFrames());
  if (entry >= 0) info.addSwipeEntry(SwipeEntry(entry));
}

}  // namespace Kestrix
