#include "detection/roi_planner.h"

#include <string.h>

#include "core/frame_rotation.h"

namespace Kestrix {

RoiPlanner::RoiPlanner(int frameWidth, int frameHeight, int detectionWidth, int detectionHeight)
    : frameWidth(frameWidth),
      frameHeight(frameHeight),
      detectionWidth(detectionWidth),
      detectionHeight(detectionHeight),
      area(0, 0, 0, 0),
      wholeMask(false) {}

// Each limit belongs to the next step: 79 gives 240, 80 gives 320. From 480 up the answer is 1280,
// even for a wider area.
int RoiPlanner::standardWidth(int w) {
  if (w < 80) return 240;
  if (w < 240) return 320;
  if (w < 320) return 480;
  if (w < 480) return 640;
  return 1280;
}

void RoiPlanner::setObjectArea(int centerX, int centerY, int width, int height) {
  area = cv::Rect(centerX - width / 2, centerY - height / 2, width, height);
  wholeMask = false;
}

void RoiPlanner::setMotionArea(const cv::Mat_<bool>& motionMask, Rotate rotation) {
  const cv::Size frameSize(frameWidth, frameHeight);
  const int rows = motionMask.rows;
  const int cols = motionMask.cols;
  if (rows <= 0 || cols <= 0) {
    area = rotateRect(cv::Rect(0, 0, frameWidth, frameHeight), frameSize, rotation, true);
    wholeMask = true;
    return;
  }
  visited.create(rows, cols, CV_8UC1);
  for (int r = 0; r < rows; ++r) memset(visited.ptr<uint8_t>(r), 0, cols);
  stack.reserve((size_t)rows * cols);
  cv::Rect best(0, 0, cols, rows);
  int bestArea = -1;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* cells = motionMask.ptr<uint8_t>(r);
    for (int c = 0; c < cols; ++c) {
      if (!cells[c] || visited.at<uint8_t>(r, c)) continue;
      // Flood fill with an explicit stack: the blob can be as large as the mask.
      int left = c, right = c, top = r, bottom = r;
      visited.at<uint8_t>(r, c) = 1;
      stack.clear();
      stack.push_back(r * cols + c);
      while (!stack.empty()) {
        const int cell = stack.back();
        stack.pop_back();
        const int y = cell / cols;
        const int x = cell % cols;
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < top) top = y;
        if (y > bottom) bottom = y;
        const int neighbours[4][2] = {{y - 1, x}, {y, x - 1}, {y, x + 1}, {y + 1, x}};
        for (const auto& n : neighbours) {
          if (n[0] < 0 || n[0] >= rows || n[1] < 0 || n[1] >= cols) continue;
          if (!motionMask(n[0], n[1]) || visited.at<uint8_t>(n[0], n[1])) continue;
          visited.at<uint8_t>(n[0], n[1]) = 1;
          stack.push_back(n[0] * cols + n[1]);
        }
      }
      const cv::Rect box(left, top, right - left + 1, bottom - top + 1);
      if (box.area() > bestArea) {
        best = box;
        bestArea = box.area();
      }
    }
  }
  const int sx = frameWidth / cols;
  const int sy = frameHeight / rows;
  const cv::Rect camera(sx * best.x, sy * best.y, sx * best.width, sy * best.height);
  area = rotateRect(camera, frameSize, rotation, true);
  wholeMask = best == cv::Rect(0, 0, cols, rows);
}

RoiSpec RoiPlanner::getRoi(Rotate rotation) const {
  cv::Rect region(0, 0, frameWidth, frameHeight);
  if (area.width != 0 && !wholeMask) {
    const bool quarter = rotation == Rotate90 || rotation == Rotate270;
    const cv::Size turned =
        quarter ? cv::Size(frameHeight, frameWidth) : cv::Size(frameWidth, frameHeight);
    const cv::Rect a = rotateRect(area, turned, rotation, false);
    if (a.width > 0) {
      const int w = standardWidth(a.width);
      // Square regions: the detection width's scale then applies to both axes alike.
      const int h = w;
      if (w <= frameWidth && h <= frameHeight) {
        int x = a.x - (w - a.width) / 2;
        int y = a.y - (h - a.height) / 2;
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        if (x + w > frameWidth) x = frameWidth - w;
        if (y + h > frameHeight) y = frameHeight - h;
        region = cv::Rect(x, y, w, h);
      }
    }
  }
  RoiSpec spec;
  spec.rect = region;
  spec.scale = (double)detectionWidth / (double)region.width;
  return spec;
}

}  // namespace Kestrix
