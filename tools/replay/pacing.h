// How kestrix-replay hands one frame to the engine: it tells from what the listeners
// heard during a call whether the frame got in, and feeds a frame refused as busy again.
#ifndef KESTRIX_TOOLS_REPLAY_PACING_H
#define KESTRIX_TOOLS_REPLAY_PACING_H

#include <functional>

#include "replay/report.h"

namespace KestrixReplay {

enum Pacing {
  WaitPacing,      // feed a frame refused as busy again, a bounded number of times
  RealtimePacing,  // frames at their source time, no retries
  FastPacing,      // no waiting at all
};

// What one handleImage call showed a host.
struct CallOutcome {
  int result = 0;           // handleImage's result
  bool motionTold = false;  // the motion listener was called during the call
  int stateAfter = 1;       // the state the state listener last heard
};

class Pacer {
 public:
  // `retries`: how often a refused frame is fed again (each after `wait`).
  Pacer(Pacing pacing, int retries, RunCounts& counts)
      : pacing(pacing), retries(retries), counts(counts) {}

  // Feeds the frame of timestamp `ts` through `call` (one handleImage call each time)
  // until the engine took it in, dropped it for a reason that a retry does not change
  // (too soon, idle, a failure), or the retries ran out. Counts into the RunCounts.
  // A call that does not reach the motion step, and is not too soon after the last
  // frame the engine took in, was refused because the tracker was busy; that can be
  // seen only once the engine has called the motion listener at all.
  void feed(unsigned long long ts, bool drain, const std::function<CallOutcome()>& call,
            const std::function<void()>& wait);

  // The pause after each frame: `pause`, and at least 10 ms when waiting is asked for
  // but the engine never told the motion listener (no way to see a refusal).
  double pauseAfterFrame(double pause) const;

 private:
  Pacing pacing;
  int retries;
  RunCounts& counts;
  unsigned long long lastTaken = 0;  // the engine's own starts at 0
};

}  // namespace KestrixReplay

#endif
