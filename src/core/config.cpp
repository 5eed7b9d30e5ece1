/*
 * Derives the engine's working sizes from the frame size and copies them member by member, because
 * the atomic flag rules out compiler-generated copies.
 */
#include "core/config.h"

namespace Kestrix {

// The longer side maps to 160: 640x480 gives scale 0.25 and inverse 4. inverseScale reads scale,
// so scale must stay declared first.
Config::Config(int width, int height)
    : useRoi(false),
      width(width),
      height(height),
      detectionWidth(160),
      detectionHeight(120),
      detectionBorder(8),
      trackingWidth(160),
      trackingHeight(120),
      scale(160.0 / (double)(width < height ? height : width)),
      inverseScale(1.0 / scale) {}

// A new field must be added here and in operator=.
Config::Config(const Config& other)
    : useRoi(other.getUseRoi()),
      width(other.width),
      height(other.height),
      detectionWidth(other.detectionWidth),
      detectionHeight(other.detectionHeight),
      detectionBorder(other.detectionBorder),
      trackingWidth(other.trackingWidth),
      trackingHeight(other.trackingHeight),
      scale(other.scale),
      inverseScale(other.inverseScale) {}

// Only useRoi is atomic; no other thread may use the target meanwhile.
Config& Config::operator=(const Config& other) {
  useRoi.store(other.getUseRoi(), std::memory_order_relaxed);
  width = other.width;
  height = other.height;
  detectionWidth = other.detectionWidth;
  detectionHeight = other.detectionHeight;
  detectionBorder = other.detectionBorder;
  trackingWidth = other.trackingWidth;
  trackingHeight = other.trackingHeight;
  scale = other.scale;
  inverseScale = other.inverseScale;
  return *this;
}

}  // namespace Kestrix
