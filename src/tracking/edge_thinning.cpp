/*
 * Thins gradient ridges to narrow edges and then grows the strong ones into adjoining weak pixels.
 * suppressNonMaxima rewrites the whole label map and appends strong pixels to the edge list;
 * followHysteresis takes that list as both its seeds and its work queue, so it must run second, on
 * the same labels, list and count.
 */
#include <algorithm>

#include "tracking/edge_front_end.h"

namespace Kestrix {

namespace {
// The eight neighbours, direction q at q eighths of a turn.
const int kNeighbourX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int kNeighbourY[8] = {0, 1, 1, 1, 0, -1, -1, -1};
}  // namespace

void suppressNonMaxima(const GradientSample* gradient, int32_t* labels, EdgePoint* edgeList,
                       int* count, int width, int height, int highThreshold, int lowThreshold,
                       int minThreshold) {
  if (width <= 0 || height <= 0) return;
  std::fill(labels, labels + static_cast<long>(width) * height, static_cast<int32_t>(EdgeNone));
  // The two-pixel border stays EdgeNone, so neighbour reads here and in followHysteresis stay
  // inside the image.
  for (int y = 2; y < height - 2; ++y) {
    for (int x = 2; x < width - 2; ++x) {
      const long i = static_cast<long>(y) * width + x;
      const int m = gradient[i].magnitude;
      if (m < minThreshold) continue;
      // Adding half a sector rounds to the nearest eighth of a turn, and the mask wraps the last
      // half sector to 0: 62000 + 4096 = 66096, shifted to 8, masked to 0.
      const int q = ((positiveModulo(gradient[i].angle, 65536) + 4096) >> 13) & 7;
      const int m1 = gradient[i + kNeighbourY[q] * width + kNeighbourX[q]].magnitude;
      const int o = (q + 4) & 7;
      const int m2 = gradient[i + kNeighbourY[o] * width + kNeighbourX[o]].magnitude;
      if (!(m > m1 && m > m2)) continue;
      if (m >= highThreshold) {
        labels[i] = EdgeStrong;
        if (*count < kEdgeListCapacity) {
          edgeList[*count].x = x;
          edgeList[*count].y = y;
          ++*count;
        }
      } else if (m >= lowThreshold) {
        labels[i] = EdgeWeak;
      } else {
        labels[i] = EdgeFaint;
      }
    }
  }
}

void followHysteresis(int32_t* labels, EdgePoint* edgeList, int* count, int width) {
  for (int e = 0; e < *count && e < kEdgeListCapacity; ++e) {
    const int x = edgeList[e].x;
    const int y = edgeList[e].y;
    for (int q = 0; q < 8; ++q) {
      if (*count >= kEdgeListCapacity) return;
      const int nx = x + kNeighbourX[q];
      const int ny = y + kNeighbourY[q];
      int32_t& label = labels[static_cast<long>(ny) * width + nx];
      if (label == EdgeWeak) {
        // Relabelling before queueing lets each pixel enter the list once.
        label = EdgeLinked;
        edgeList[*count].x = nx;
        edgeList[*count].y = ny;
        ++*count;
      }
    }
  }
}

}  // namespace Kestrix
