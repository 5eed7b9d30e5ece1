#include <string>

#include <gtest/gtest.h>

#include "core/frame_rotation.h"
#include "detection/roi_planner.h"

namespace Kestrix {
namespace {

const Rotate kRotations[] = {Rotate0, Rotate90, Rotate180, Rotate270};

cv::Mat_<bool> emptyMask(int rows = 22) { return cv::Mat_<bool>(rows, 30, false); }

TEST(RoiPlanner, WholeFrameBeforeAnyArea) {
  const RoiPlanner planner(640, 480, 160, 120);
  const RoiSpec roi = planner.getRoi(Rotate0);
  EXPECT_EQ(cv::Rect(0, 0, 640, 480), roi.rect);
  EXPECT_DOUBLE_EQ(0.25, roi.scale);
  EXPECT_DOUBLE_EQ(160.0 / 480.0, RoiPlanner(480, 640, 160, 120).getRoi(Rotate90).scale);
}

TEST(RoiPlanner, StandardWidths) {
  const int cases[][2] = {{1, 240},   {79, 240},  {80, 320},  {239, 320},  {240, 480},
                          {319, 480}, {320, 640}, {479, 640}, {480, 1280}, {5000, 1280}};
  for (const auto& c : cases) EXPECT_EQ(c[1], RoiPlanner::standardWidth(c[0])) << c[0];
}

TEST(RoiPlanner, ObjectAreaFromCentreAndSize) {
  RoiPlanner planner(640, 480, 160, 120);
  planner.setObjectArea(200, 150, 61, 41);
  EXPECT_EQ(cv::Rect(170, 130, 61, 41), planner.getArea());
}

// Square regions of the standard width, centred on the area and pushed into the frame;
// one higher or wider than the frame falls back to the whole frame.
TEST(RoiPlanner, PlacementInTheFrame) {
  struct Case {
    cv::Rect area;
    cv::Rect region;
  } cases[] = {
      {{100, 200, 60, 40}, {10, 100, 240, 240}},   // x 100 - 90, y 200 - 100
      {{50, 10, 60, 40}, {0, 0, 240, 240}},        // -40 and -90 become 0
      {{600, 400, 60, 40}, {400, 240, 240, 240}},  // 510 + 240 > 640, 300 + 240 > 480
      {{200, 100, 200, 100}, {140, 0, 320, 320}},  // y 100 - 110 < 0
      {{200, 100, 300, 100}, {110, 0, 480, 480}},  // W = 480 fills the height
      {{100, 100, 400, 100}, {0, 0, 640, 480}},    // W = 640: 640 x 640 is too high
      {{0, 0, 480, 100}, {0, 0, 640, 480}},        // 1280 > 640
  };
  for (const Case& c : cases) {
    RoiPlanner planner(640, 480, 160, 120);
    planner.setObjectArea(c.area.x + c.area.width / 2, c.area.y + c.area.height / 2, c.area.width,
                          c.area.height);
    const RoiSpec roi = planner.getRoi(Rotate0);
    EXPECT_EQ(c.region, roi.rect) << c.area;
    EXPECT_DOUBLE_EQ(160.0 / c.region.width, roi.scale) << c.area;
  }
}

// The motion area is the bounding box of the largest blob in cells, scaled by
// sx = 640 / 30 = 21 and sy = 480 / 22 = 21.
TEST(RoiPlanner, MotionAreaIsTheLargestBlob) {
  RoiPlanner planner(640, 480, 160, 120);
  planner.setMotionArea(emptyMask(), Rotate0);
  EXPECT_EQ(cv::Rect(0, 0, 630, 462), planner.getArea());

  // Boxes 3 x 2 and 2 x 3: the first in scan order wins the tie. Diagonal neighbours do
  // not join blobs.
  cv::Mat_<bool> mask = emptyMask();
  mask(cv::Rect(20, 2, 3, 2)).setTo(true);
  mask(cv::Rect(4, 10, 2, 3)).setTo(true);
  mask(14, 14) = mask(15, 15) = true;
  planner.setMotionArea(mask, Rotate0);
  EXPECT_EQ(cv::Rect(420, 42, 63, 42), planner.getArea());

  // An L-shaped blob's box is larger than its cell count suggests.
  mask(cv::Rect(0, 17, 1, 5)).setTo(true);
  mask(cv::Rect(0, 21, 5, 1)).setTo(true);
  planner.setMotionArea(mask, Rotate0);
  EXPECT_EQ(cv::Rect(0, 17 * 21, 5 * 21, 5 * 21), planner.getArea());
}

// A blob as large as a tall mask: the fill takes no stack depth of its own.
TEST(RoiPlanner, LargeBlobAndEmptyMask) {
  RoiPlanner tall(100, 1600, 160, 120);
  cv::Mat_<bool> mask(480, 30, false);
  for (int r = 0; r < 480; ++r) mask(r, (r / 30) % 2 ? 29 - r % 30 : r % 30) = true;
  for (int r = 0; r < 480; r += 2) mask.row(r).setTo(true);
  tall.setMotionArea(mask, Rotate0);
  EXPECT_EQ(cv::Rect(0, 0, 3 * 30, 3 * 480), tall.getArea());

  // No cells at all: the whole frame, turned.
  RoiPlanner planner(640, 480, 160, 120);
  planner.setMotionArea(cv::Mat_<bool>(), Rotate90);
  EXPECT_EQ(cv::Rect(0, 0, 480, 640), planner.getArea());
  EXPECT_EQ(cv::Rect(0, 0, 640, 480), planner.getRoi(Rotate90).rect);
}

// Cameras whose short side reaches the largest standard width: a whole-mask motion area
// (nothing moves, or a blob spans the mask) searches the whole frame, not a central
// square; a blob in a corner gets its region there, and a tracked object its own.
TEST(RoiPlanner, LargeCameraSearchesTheWholeFrameWhileMotionIsEverywhereOrNowhere) {
  struct Case {
    int width, height;
  } cameras[] = {{4000, 3000}, {3000, 4000}, {1920, 1280}, {1280, 1280}};
  for (const Case& c : cameras) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const cv::Rect frame(0, 0, c.width, c.height);
    const int rows = (int)(30.0f / ((float)c.width / (float)c.height));
    for (Rotate rotation : kRotations) {
      RoiPlanner planner(c.width, c.height, 160, 120);
      planner.setMotionArea(emptyMask(rows), rotation);
      EXPECT_EQ(frame, planner.getRoi(rotation).rect) << "still, rotation " << rotation;
      EXPECT_DOUBLE_EQ(160.0 / c.width, planner.getRoi(rotation).scale);

      cv::Mat_<bool> everywhere(rows, 30, true);
      planner.setMotionArea(everywhere, rotation);
      EXPECT_EQ(frame, planner.getRoi(rotation).rect) << "moving, rotation " << rotation;
      // A ring spans the mask as well.
      everywhere(cv::Rect(1, 1, 28, rows - 2)).setTo(false);
      planner.setMotionArea(everywhere, rotation);
      EXPECT_EQ(frame, planner.getRoi(rotation).rect) << "ring, rotation " << rotation;

      // A blob in the bottom right corner: a 240 or 320 square there.
      cv::Mat_<bool> corner = emptyMask(rows);
      corner(rows - 1, 29) = true;
      planner.setMotionArea(corner, rotation);
      const RoiSpec roi = planner.getRoi(rotation);
      EXPECT_EQ(c.width, roi.rect.x + roi.rect.width) << "corner, rotation " << rotation;
      EXPECT_EQ(c.height, roi.rect.y + roi.rect.height) << "corner, rotation " << rotation;
      EXPECT_GT(c.width, roi.rect.width);

      // After the whole mask, a tracked object plans around itself again.
      planner.setMotionArea(emptyMask(rows), rotation);
      planner.setObjectArea(100, 100, 60, 60);
      EXPECT_EQ(240, planner.getRoi(rotation).rect.width) << "object, rotation " << rotation;
    }
  }
}

// The same camera rectangle reached as a tracked object (turned coordinates) or as a
// motion blob (camera orientation) gives the same camera region under every rotation.
TEST(RoiPlanner, RegionsUnderEveryRotation) {
  const cv::Size camera(640, 480);
  for (Rotate rotation : kRotations) {
    // Tracked: the camera rectangle (350, 270, 100, 60), turned. W = 320:
    // x = 350 - 110 = 240, y = 270 - 130 = 140.
    const cv::Rect object = rotateRect(cv::Rect(350, 270, 100, 60), camera, rotation, true);
    RoiPlanner planner(640, 480, 160, 120);
    planner.setObjectArea(object.x + object.width / 2, object.y + object.height / 2, object.width,
                          object.height);
    RoiSpec roi = planner.getRoi(rotation);
    EXPECT_EQ(cv::Rect(240, 140, 320, 320), roi.rect) << "object, rotation " << rotation;
    EXPECT_DOUBLE_EQ(0.5, roi.scale);

    // Motion: cells 9..11 x 6..8 are (189, 126, 63, 63); W = 240: x = 189 - 88,
    // y = 126 - 88.
    cv::Mat_<bool> mask = emptyMask();
    mask(cv::Rect(9, 6, 3, 3)).setTo(true);
    planner.setMotionArea(mask, rotation);
    EXPECT_EQ(rotateRect(cv::Rect(189, 126, 63, 63), camera, rotation, true), planner.getArea());
    roi = planner.getRoi(rotation);
    EXPECT_EQ(cv::Rect(101, 38, 240, 240), roi.rect) << "motion, rotation " << rotation;
    EXPECT_DOUBLE_EQ(160.0 / 240.0, roi.scale);

    // Nothing moves: the whole mask, 630 wide, needs W = 1280: the whole frame.
    planner.setMotionArea(emptyMask(), rotation);
    roi = planner.getRoi(rotation);
    EXPECT_EQ(cv::Rect(0, 0, 640, 480), roi.rect) << "still, rotation " << rotation;
    EXPECT_DOUBLE_EQ(0.25, roi.scale);
  }
}

}  // namespace
}  // namespace Kestrix
