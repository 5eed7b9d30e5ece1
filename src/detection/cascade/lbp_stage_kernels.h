#ifndef KESTRIX_DETECTION_CASCADE_LBP_STAGE_KERNELS_H
#define KESTRIX_DETECTION_CASCADE_LBP_STAGE_KERNELS_H

#include "detection/cascade/cascadedetect.h"
#include "platform/simd.h"

// One stage of an LBP stump cascade at several windows of a row at once. The windows lie
// step integral entries apart (1 or 2), the first one's integral entry at q. A feature's
// code comes from its 4 x 4 grid of integral corners (offsets from q, row by row): the
// nine block sums, modulo 2^32 as the integral wraps, and one bit per outer block that is
// at least the centre, clockwise from the top left (bit 7) to the middle left (bit 0).

namespace Kestrix {

// The stage's tables: the evaluator's 16 corner offsets per feature (a grid: the four of a
// row lie one block width apart), and per stump its feature, its category subset
// (subsetWords words) and its two leaves. The decisions also read the stage threshold
// and, per stump, what the rest of the stage can still add (Data::stumpBounds); the sums
// read neither.
struct LbpStage {
  const int* corners;
  const int* features;
  const int* subsets;
  int subsetWords;
  const float* leaves;
  int stumps;
  const CascadeClassifier::Data::StumpBound* bounds;
  double threshold;
};

// The code of the feature with corner offsets ofs at the window whose entry is q.
inline int lbpCode(const int* q, const int* ofs) {
  // Differences down each column of corners, then across: block (r, c) is
  // col[r][c] - col[r][c + 1].
  const unsigned c0 = static_cast<unsigned>(q[ofs[0]]), c1 = static_cast<unsigned>(q[ofs[1]]),
                 c2 = static_cast<unsigned>(q[ofs[2]]), c3 = static_cast<unsigned>(q[ofs[3]]),
                 c4 = static_cast<unsigned>(q[ofs[4]]), c5 = static_cast<unsigned>(q[ofs[5]]),
                 c6 = static_cast<unsigned>(q[ofs[6]]), c7 = static_cast<unsigned>(q[ofs[7]]),
                 c8 = static_cast<unsigned>(q[ofs[8]]), c9 = static_cast<unsigned>(q[ofs[9]]),
                 c10 = static_cast<unsigned>(q[ofs[10]]), c11 = static_cast<unsigned>(q[ofs[11]]),
                 c12 = static_cast<unsigned>(q[ofs[12]]), c13 = static_cast<unsigned>(q[ofs[13]]),
                 c14 = static_cast<unsigned>(q[ofs[14]]), c15 = static_cast<unsigned>(q[ofs[15]]);
  const unsigned t0 = c0 - c4, t1 = c1 - c5, t2 = c2 - c6, t3 = c3 - c7;
  const unsigned m0 = c4 - c8, m1 = c5 - c9, m2 = c6 - c10, m3 = c7 - c11;
  const unsigned b0 = c8 - c12, b1 = c9 - c13, b2 = c10 - c14, b3 = c11 - c15;
  const int centre = static_cast<int>(m1 - m2);
  unsigned code = static_cast<int>(t0 - t1) >= centre;
  code = code * 2 + (static_cast<int>(t1 - t2) >= centre);
  code = code * 2 + (static_cast<int>(t2 - t3) >= centre);
  code = code * 2 + (static_cast<int>(m2 - m3) >= centre);
  code = code * 2 + (static_cast<int>(b2 - b3) >= centre);
  code = code * 2 + (static_cast<int>(b1 - b2) >= centre);
  code = code * 2 + (static_cast<int>(b0 - b1) >= centre);
  code = code * 2 + (static_cast<int>(m0 - m1) >= centre);
  return static_cast<int>(code);
}

// Bit c of a node's category subset: word c / 32, bit c mod 32.
inline bool inSubset(const int* subset, int c) {
  return ((static_cast<unsigned>(subset[c >> 5]) >> (c & 31)) & 1u) != 0;
}

// Stump s's leaf for a code: the first when the code is in its subset.
inline float lbpLeaf(const LbpStage& stage, int s, int code) {
  const int* subset = stage.subsets + static_cast<long>(s) * stage.subsetWords;
  return stage.leaves[2 * s + (inSubset(subset, code) ? 0 : 1)];
}

// sums[i] = the stage sum of window i (at q + i * step), its stumps' leaves added in order
// to 0.0 as doubles: what the stump walk adds. The entry points run the build's twin on
// whole groups of four windows and the portable kernel on the rest.
void lbpStageSums(const int* q, int step, int n, const LbpStage& stage, double* sums);

// The portable kernel, the reference for the others.
void lbpStageSumsPortable(const int* q, int step, int n, const LbpStage& stage, double* sums);

// The same for n windows anywhere, window i's integral entry at entries[i].
void lbpStageSumsAt(const int* const* entries, int n, const LbpStage& stage, double* sums);
void lbpStageSumsAtPortable(const int* const* entries, int n, const LbpStage& stage, double* sums);

// passes[i] = whether window i (integral entry at entries[i], all in one integral image)
// passes the stage: its sum, added as the sums are, at or above the threshold, as the
// stump walk decides it. The bounds, which hold for every window (Data::stumpBounds), let
// the kernel stop a stage early. Four windows whose entries lie 1 or 2 apart, in order,
// load their corners as the row kernel does; others gather them.
void lbpStagePassesAt(const int* const* entries, int n, const LbpStage& stage, bool* passes);
void lbpStagePassesAtPortable(const int* const* entries, int n, const LbpStage& stage,
                              bool* passes);

// The vector twins, NEON in lbp_stage_kernels_neon.cpp and SSE2 in lbp_stage_kernels_sse2.cpp
// (a build has its own only): four windows at a time, n a multiple of 4, the row kernel
// for steps 1 and 2. The entry points above give them the whole groups of four.
void lbpStageSumsNeon(const int* q, int step, int n, const LbpStage& stage, double* sums);
void lbpStageSumsAtNeon(const int* const* entries, int n, const LbpStage& stage, double* sums);
void lbpStagePassesAtNeon(const int* const* entries, int n, const LbpStage& stage, bool* passes);
void lbpStageSumsSse2(const int* q, int step, int n, const LbpStage& stage, double* sums);
void lbpStageSumsAtSse2(const int* const* entries, int n, const LbpStage& stage, double* sums);
void lbpStagePassesAtSse2(const int* const* entries, int n, const LbpStage& stage, bool* passes);

typedef void (*LbpRowSumsKernel)(const int* q, int step, int n, const LbpStage& stage,
                                 double* sums);
typedef void (*LbpSumsAtKernel)(const int* const* entries, int n, const LbpStage& stage,
                                double* sums);
typedef void (*LbpPassesAtKernel)(const int* const* entries, int n, const LbpStage& stage,
                                  bool* passes);
constexpr SimdTwin<LbpRowSumsKernel> kLbpStageSumsTwin = {
    KESTRIX_SIMD_PICK(&lbpStageSumsNeon, &lbpStageSumsSse2), 4};
constexpr SimdTwin<LbpSumsAtKernel> kLbpStageSumsAtTwin = {
    KESTRIX_SIMD_PICK(&lbpStageSumsAtNeon, &lbpStageSumsAtSse2), 4};
constexpr SimdTwin<LbpPassesAtKernel> kLbpStagePassesAtTwin = {
    KESTRIX_SIMD_PICK(&lbpStagePassesAtNeon, &lbpStagePassesAtSse2), 4};

}  // namespace Kestrix

#endif
