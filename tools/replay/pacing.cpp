#include "replay/pacing.h"

#include <algorithm>

namespace KestrixReplay {

void Pacer::feed(unsigned long long ts, bool drain, const std::function<CallOutcome()>& call,
                 const std::function<void()>& wait) {
  for (int attempt = 0;; ++attempt) {
    const CallOutcome outcome = call();
    ++counts.calls;
    if (drain) ++counts.drainCalls;
    if (outcome.result != 0) {
      ++counts.failures;
      return;
    }
    if (outcome.motionTold) {
      counts.motionSeen = true;
      ++counts.motionStep;
      if (outcome.stateAfter == 0)
        ++counts.idleDropped;  // dropped after the motion step: not handed on
      else
        lastTaken = ts;
      return;
    }
    // The period limit: at most 10 units after the last frame handed on.
    if (ts - lastTaken <= 10) {
      ++counts.periodLimited;
      return;
    }
    if (!counts.motionSeen) return;  // taken or dropped: cannot be told
    if (pacing != WaitPacing || attempt >= retries) {
      ++counts.givenUp;
      return;
    }
    ++counts.retries;
    wait();
  }
}

double Pacer::pauseAfterFrame(double pause) const {
  if (pacing == WaitPacing && !counts.motionSeen) return std::max(pause, 10.0);
  return pause;
}

}  // namespace KestrixReplay
