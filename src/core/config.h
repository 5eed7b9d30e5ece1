#ifndef KESTRIX_CORE_CONFIG_H
#define KESTRIX_CORE_CONFIG_H

#include <atomic>

namespace Kestrix {

// The engine's configuration, copied whole into each thread hand-over.
class Config {
 public:
  Config(int width, int height);
  Config(const Config& other);
  Config& operator=(const Config& other);

  bool getUseRoi() const { return useRoi.load(std::memory_order_relaxed); }
  int setUseRoi(bool value) {
    useRoi.store(value, std::memory_order_relaxed);
    return 0;
  }
  int getDetectionWidth() const { return detectionWidth; }
  int getDetectionHeight() const { return detectionHeight; }
  int getDetectionBorder() const { return detectionBorder; }
  int getTrackingWidth() const { return trackingWidth; }
  int getTrackingHeight() const { return trackingHeight; }
  double getScale() const { return scale; }
  double getInverseScale() const { return inverseScale; }

 private:
  // Written by a host thread (parameter 1002) while other threads read it.
  std::atomic<bool> useRoi;
  int width;
  int height;
  int detectionWidth;
  int detectionHeight;
  int detectionBorder;
  int trackingWidth;
  int trackingHeight;
  double scale;
  double inverseScale;
};

}  // namespace Kestrix

#endif
