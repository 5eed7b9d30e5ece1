// How the replay tool tells from a host's view whether the engine took a frame in, and
// when it feeds a frame again, against scripted call outcomes.
#include <vector>

#include <gtest/gtest.h>

#include "replay/pacing.h"

namespace KestrixReplay {
namespace {

const CallOutcome kTaken{0, true, 1};
const CallOutcome kIdle{0, true, 0};      // motion step reached, then dropped as idle
const CallOutcome kNothing{0, false, 1};  // refused before the motion step
const CallOutcome kFailed{-6, false, 1};

struct Frame {
  unsigned long long ts;
  std::vector<CallOutcome> outcomes;  // one per call, in order; the last repeats
  bool drain = false;
};

struct Expected {
  long calls, retries, givenUp, periodLimited, motionStep, idleDropped, failures, drainCalls;
};

RunCounts replay(Pacing pacing, int retries, const std::vector<Frame>& frames, long* waits) {
  RunCounts counts;
  Pacer pacer(pacing, retries, counts);
  *waits = 0;
  for (const Frame& f : frames) {
    size_t next = 0;
    pacer.feed(
        f.ts, f.drain, [&] { return f.outcomes[std::min(next++, f.outcomes.size() - 1)]; },
        [&] { ++*waits; });
  }
  return counts;
}

TEST(ReplayPacing, FeedsAgainOnlyWhatWasRefusedAsBusy) {
  struct Case {
    const char* name;
    Pacing pacing;
    int retries;
    std::vector<Frame> frames;
    Expected expected;
  } cases[] = {
      {"taken at once",
       WaitPacing,
       5,
       {{2000, {kTaken}}, {2033, {kTaken}}},
       {2, 0, 0, 0, 2, 0, 0, 0}},
      {"busy twice, then taken",
       WaitPacing,
       5,
       {{2000, {kTaken}}, {2033, {kNothing, kNothing, kTaken}}},
       {4, 2, 0, 0, 2, 0, 0, 0}},
      {"busy past the bound",
       WaitPacing,
       3,
       {{2000, {kTaken}}, {2033, {kNothing}}},
       {5, 3, 1, 0, 1, 0, 0, 0}},
      // Before the engine ever told the motion listener a refusal cannot be seen.
      {"no motion step yet",
       WaitPacing,
       5,
       {{2000, {kNothing}}, {2033, {kNothing}}},
       {2, 0, 0, 0, 0, 0, 0, 0}},
      // At most 10 units after the frame taken in: the period limit, not worth a retry;
      // 11 units after it the frame would pass, so a refusal is the busy tracker.
      {"too soon",
       WaitPacing,
       5,
       {{2000, {kTaken}}, {2010, {kNothing}}, {2011, {kNothing, kTaken}}},
       {4, 1, 0, 1, 2, 0, 0, 0}},
      // An idle drop hands nothing on, so the period limit still counts from 2000.
      {"idle",
       WaitPacing,
       5,
       {{2000, {kTaken}}, {2005, {kIdle}}, {2008, {kNothing}}, {2012, {kNothing, kTaken}}},
       {5, 1, 0, 1, 3, 1, 0, 0}},
      {"failure", WaitPacing, 5, {{2000, {kTaken}}, {2033, {kFailed}}}, {2, 0, 0, 0, 1, 0, 1, 0}},
      {"realtime never retries",
       RealtimePacing,
       5,
       {{2000, {kTaken}}, {2033, {kNothing, kTaken}}},
       {2, 0, 1, 0, 1, 0, 0, 0}},
      {"fast never retries",
       FastPacing,
       5,
       {{2000, {kTaken}}, {2033, {kNothing, kTaken}}},
       {2, 0, 1, 0, 1, 0, 0, 0}},
      {"drain calls",
       WaitPacing,
       5,
       {{2000, {kTaken}}, {2033, {kNothing, kTaken}, true}},
       {3, 1, 0, 0, 2, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    long waits = 0;
    const RunCounts got = replay(c.pacing, c.retries, c.frames, &waits);
    const Expected& e = c.expected;
    EXPECT_EQ(got.calls, e.calls) << c.name;
    EXPECT_EQ(got.retries, e.retries) << c.name;
    EXPECT_EQ(waits, e.retries) << c.name;
    EXPECT_EQ(got.givenUp, e.givenUp) << c.name;
    EXPECT_EQ(got.periodLimited, e.periodLimited) << c.name;
    EXPECT_EQ(got.motionStep, e.motionStep) << c.name;
    EXPECT_EQ(got.idleDropped, e.idleDropped) << c.name;
    EXPECT_EQ(got.failures, e.failures) << c.name;
    EXPECT_EQ(got.drainCalls, e.drainCalls) << c.name;
  }
}

TEST(ReplayPacing, PausesWhileRefusalsCannotBeSeen) {
  RunCounts counts;
  Pacer wait(WaitPacing, 5, counts), fast(FastPacing, 5, counts);
  EXPECT_EQ(wait.pauseAfterFrame(0), 10.0);
  EXPECT_EQ(wait.pauseAfterFrame(25), 25.0);
  EXPECT_EQ(fast.pauseAfterFrame(0), 0.0);
  wait.feed(
      2000, false, [] { return kTaken; }, [] {});
  EXPECT_EQ(wait.pauseAfterFrame(0), 0.0);
  EXPECT_EQ(wait.pauseAfterFrame(3), 3.0);
}

}  // namespace
}  // namespace KestrixReplay
