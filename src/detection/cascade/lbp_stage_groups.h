#ifndef KESTRIX_DETECTION_CASCADE_LBP_STAGE_GROUPS_H
#define KESTRIX_DETECTION_CASCADE_LBP_STAGE_GROUPS_H

#include <cstddef>

#include "detection/cascade/lbp_stage_kernels.h"

// What the four-lane kernels share: how four windows load their corners, and how a list of
// windows is decided four at a time.

namespace Kestrix {

// f(windows) for the four windows at e: Row<1> or Row<2> (the first window's entry, then
// the feature's offsets) when their entries lie 1 or 2 apart in order, Any (the entries)
// otherwise.
template <template <int> class Row, class Any, class F>
inline int withFourWindows(const int* const* e, F f) {
  const std::ptrdiff_t d = e[1] - e[0];
  if (d == 1 && e[2] - e[1] == 1 && e[3] - e[2] == 1) {
    Row<1> w = {e[0], nullptr};
    return f(w);
  }
  if (d == 2 && e[2] - e[1] == 2 && e[3] - e[2] == 2) {
    Row<2> w = {e[0], nullptr};
    return f(w);
  }
  Any w;
  w.e = e;
  return f(w);
}

// passes for n windows, decide4(e) giving the outcomes of the four windows at e (bit j for
// window j). Three left over run with the last one again in the fourth lane; one or two
// in the portable kernel.
template <class Decide4>
inline void passesInFours(const int* const* entries, int n, const LbpStage& stage, bool* passes,
                          Decide4 decide4) {
  const auto store = [](int bits, int count, bool* out) {
    for (int j = 0; j < count; ++j) out[j] = ((bits >> j) & 1) != 0;
  };
  int i = 0;
  for (; i + 4 <= n; i += 4) store(decide4(entries + i), 4, passes + i);
  if (n - i == 3) {
    const int* const e[4] = {entries[i], entries[i + 1], entries[i + 2], entries[i + 2]};
    store(decide4(e), 3, passes + i);
  } else {
    lbpStagePassesAtPortable(entries + i, n - i, stage, passes + i);
  }
}

}  // namespace Kestrix

#endif
