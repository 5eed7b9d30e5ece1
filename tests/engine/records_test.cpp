#include <gtest/gtest.h>

#include <cmath>

#include "core/config.h"
#include "core/frame.h"
#include "core/frame_rotation.h"
#include "core/frame_scaling.h"
#include "core/records.h"
#include "platform/scoped_lock.h"
#include "support/images.h"

namespace Kestrix {
namespace {

using testing::noiseImage;

// The long side is brought to 160 pixels whichever way the camera is held: 160 / 640 = 0.25 for
// both 640x480 and 480x640, and 160 / 1920 = 1 / 12. The short side follows by the same scale, 480
// * 0.25 = 120.
TEST(Config, ScaleComesFromTheLongSide) {
  struct Case {
    int width, height;
    double scale;
  } cases[] = {{640, 480, 0.25}, {480, 640, 0.25}, {160, 90, 1.0}, {1920, 1080, 1.0 / 12}};
  for (const Case& c : cases) {
    const Config config(c.width, c.height);
    EXPECT_DOUBLE_EQ(c.scale, config.getScale()) << c.width << "x" << c.height;
    EXPECT_DOUBLE_EQ(1.0 / c.scale, config.getInverseScale());
    EXPECT_FALSE(config.getUseRoi());
  }
  const Config config(640, 480);
  EXPECT_EQ(160, config.getDetectionWidth());
  EXPECT_EQ(120, config.getDetectionHeight());
  EXPECT_EQ(8, config.getDetectionBorder());
  EXPECT_EQ(160, config.getTrackingWidth());
  EXPECT_EQ(120, config.getTrackingHeight());
}

// A zero size is accepted: the floating-point division by a long side of 0 gives infinity, and its
// inverse is exactly 0.
TEST(Config, PlaceholderOfZeroSize) {
  const Config config(0, 0);
  EXPECT_TRUE(std::isinf(config.getScale()));
  EXPECT_EQ(0.0, config.getInverseScale());
}

TEST(Config, CopiesCarryTheRoiSwitch) {
  Config config(640, 480);
  EXPECT_EQ(0, config.setUseRoi(true));
  Config copy(config);
  EXPECT_TRUE(copy.getUseRoi());
  // Starts with another size, so the scale of 0.25 below shows that assignment replaces the sizes
  // too, not just the switch.
  Config assigned(10, 10);
  assigned = config;
  EXPECT_TRUE(assigned.getUseRoi());
  EXPECT_DOUBLE_EQ(0.25, assigned.getScale());
}

class FrameTest : public ::testing::Test {
 protected:
  // Used for the frames under test; expected region images come from a separate downscaler, so
  // that the two cannot share working buffers.
  FrameDownscaler downscaler;
};

// The scale of 1.0 needs no reduction, yet the pixels must still be copied, as the caller may
// reuse the camera buffer at once. Until a region is set, the region is the whole frame and both
// images are one buffer.
TEST_F(FrameTest, HoldsADeepCopyOfTheCameraImage) {
  cv::Mat camera = noiseImage(160, 120, 1);
  const cv::Mat original = camera.clone();
  Frame frame(downscaler, 42, camera, 1.0);
  camera.setTo(0);
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != original));
  EXPECT_EQ(frame.getImage().data, frame.getRoiImage().data);
  EXPECT_EQ(cv::Rect(0, 0, 160, 120), frame.getRoi().rect);
  EXPECT_EQ(42u, frame.getTimestamp());
}

TEST_F(FrameTest, WholeFrameAtTheFramesScaleKeepsTheSharedImage) {
  const cv::Mat camera = noiseImage(640, 480, 2);
  Frame frame(downscaler, 1, camera, 0.25);
  // Scales are compared with a tolerance: a difference of 5e-8 still counts as the frame's own
  // scale, so nothing is resampled.
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 640, 480), 0.25 + 5e-8}, camera);
  EXPECT_EQ(frame.getImage().data, frame.getRoiImage().data);
  EXPECT_EQ(cv::Rect(0, 0, 640, 480), frame.getRoi().rect);
}

// A smaller region at the frame's own scale is cut out of the camera image: the working
// image would show other pixels than the region names.
TEST_F(FrameTest, PartOfTheFrameAtTheFramesScaleIsCutOut) {
  // The frame is 600 high so that a region of 480 rows fits below row 64, ending at 544. The
  // working image is then 160x150 and the region image 160x120.
  const cv::Mat camera = noiseImage(640, 600, 2);
  Frame frame(downscaler, 1, camera, 0.25);
  const cv::Mat image = frame.getImage().clone();
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 64, 640, 480), 0.25}, camera);
  EXPECT_NE(frame.getImage().data, frame.getRoiImage().data);
  FrameDownscaler reference;
  cv::Mat expected;
  reference.resize(camera(cv::Rect(0, 64, 640, 480)), expected, 0.25);
  ASSERT_EQ(cv::Size(160, 120), expected.size());
  EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != expected));
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != image));
}

// The region image, 320 * 0.5 by 240 * 0.5, has the same 160x120 size as the working image. OpenCV
// keeps an output buffer whose size and type already fit, so resizing into the shared one would
// overwrite the working image; the region needs a buffer of its own.
TEST_F(FrameTest, RoiWithAnotherScaleIsResampledFromTheCamera) {
  const cv::Mat camera = noiseImage(640, 480, 3);
  Frame frame(downscaler, 1, camera, 0.25);
  const cv::Mat image = frame.getImage().clone();
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 320, 240), 0.5}, camera);
  EXPECT_NE(frame.getImage().data, frame.getRoiImage().data);
  EXPECT_EQ(cv::Size(160, 120), frame.getRoiImage().size());
  FrameDownscaler reference;
  cv::Mat expected;
  reference.resize(camera(cv::Rect(0, 0, 320, 240)), expected, 0.5);
  EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != expected));
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != image)) << "the working image was written";
}

// A buffer of the resampled size receives the region; one of another size, or the working
// image's own, is not written.
TEST_F(FrameTest, RoiIsResampledIntoAGivenBufferOfItsSize) {
  const cv::Mat camera = noiseImage(640, 480, 5);
  FrameDownscaler reference;
  cv::Mat expected;
  reference.resize(camera(cv::Rect(0, 0, 320, 240)), expected, 0.5);
  struct Case {
    const char* name;
    cv::Size bufferSize;  // empty: the working image itself
    bool written;
  } cases[] = {{"resampled size", cv::Size(160, 120), true},
               {"another size", cv::Size(120, 160), false},
               {"the working image", cv::Size(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame frame(downscaler, 1, camera, 0.25);
    const cv::Mat image = frame.getImage().clone();
    const cv::Mat buffer =
        c.bufferSize.area() ? cv::Mat(c.bufferSize, CV_8UC1, cv::Scalar(7)) : frame.getImage();
    const cv::Mat before = buffer.clone();
    frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 320, 240), 0.5}, camera, buffer);
    EXPECT_EQ(c.written, frame.getRoiImage().data == buffer.data);
    EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != expected));
    EXPECT_EQ(0, cv::countNonZero(frame.getImage() != image)) << "the working image was written";
    if (!c.written) {
      EXPECT_EQ(0, cv::countNonZero(buffer != before)) << "the buffer was written";
    }
  }
}

// The same danger with equal square sizes: 320 * 0.5 and 160 * 1.0 are both 160. At scale 1.0 the
// region image must match the camera pixels exactly.
TEST_F(FrameTest, SquareRoiOfASquareFrameLeavesTheWorkingImage) {
  const cv::Mat camera = noiseImage(320, 320, 4);
  Frame frame(downscaler, 1, camera, 0.5);
  const cv::Mat image = frame.getImage().clone();
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 160, 160), 1.0}, camera);
  EXPECT_EQ(cv::Size(160, 160), frame.getRoiImage().size());
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != image));
  EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != camera(cv::Rect(0, 0, 160, 160))));
}

// The turn of a shared image: a quarter turn of a non-square image gives it a new buffer;
// the region image is not turned a second time but shares the turned one, for every turn.
TEST_F(FrameTest, RotateTurnsBothImagesOnce) {
  for (int rotation = 0; rotation < 5; ++rotation) {
    const cv::Mat camera = noiseImage(640, 480, 5);
    Frame frame(downscaler, 1, camera, 0.25);
    // Cloned because rotateImage works in place and would otherwise turn the frame's own buffer,
    // which the frame then turns again.
    cv::Mat expected = frame.getImage().clone();
    rotateImage(expected, (Rotate)rotation);
    frame.rotate((Rotate)rotation, 640, 480);
    EXPECT_TRUE(frame.isRotated());
    EXPECT_EQ(0, cv::countNonZero(frame.getImage() != expected)) << "rotation " << rotation;
    EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != expected)) << "rotation " << rotation;
    EXPECT_EQ(frame.getImage().data, frame.getRoiImage().data) << "rotation " << rotation;
    EXPECT_EQ(frame.getImage().size(), frame.getRoiImage().size()) << "rotation " << rotation;
    // The region is kept in camera pixels, not working pixels, so it turns within 640x480.
    EXPECT_EQ(rotateRect(cv::Rect(0, 0, 640, 480), cv::Size(640, 480), (Rotate)rotation, true),
              frame.getRoi().rect);
  }
}

// With separate buffers each image needs its own turn, and they must stay separate afterwards.
TEST_F(FrameTest, RotateTurnsAResampledRoiImage) {
  const cv::Mat camera = noiseImage(640, 480, 6);
  Frame frame(downscaler, 1, camera, 0.25);
  frame.setRoi(downscaler, RoiSpec{cv::Rect(40, 20, 320, 240), 0.5}, camera);
  cv::Mat expected = frame.getRoiImage().clone();
  rotateImage(expected, Rotate90);
  cv::Mat expectedImage = frame.getImage().clone();
  rotateImage(expectedImage, Rotate90);
  frame.rotate(Rotate90, 640, 480);
  EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != expected));
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != expectedImage));
  EXPECT_NE(frame.getImage().data, frame.getRoiImage().data);
  // The new left edge is the camera height less the old bottom edge, 480 - (20 + 240) = 220; the
  // old left edge 40 becomes the top, and width and height change places.
  EXPECT_EQ(cv::Rect(480 - 20 - 240, 40, 240, 320), frame.getRoi().rect);
}

// After the first turn, a second turn and a new region are both ignored without an error. A region
// therefore has to be set before the frame is turned.
TEST_F(FrameTest, NothingChangesAfterTheTurn) {
  const cv::Mat camera = noiseImage(640, 480, 7);
  Frame frame(downscaler, 1, camera, 0.25);
  frame.rotate(Rotate90, 640, 480);
  const cv::Mat image = frame.getImage().clone();
  const cv::Rect roi = frame.getRoi().rect;
  frame.rotate(Rotate90, 640, 480);
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 320, 240), 0.5}, camera);
  EXPECT_EQ(0, cv::countNonZero(frame.getImage() != image));
  EXPECT_EQ(roi, frame.getRoi().rect);
  EXPECT_EQ(0, cv::countNonZero(frame.getRoiImage() != image));
}

// Copying a frame copies image headers, not pixels, so a write through one copy shows in the
// other. The copy without a region points its region image at the working image and has an empty
// rectangle, but keeps the frame's scale of 0.25 and its timestamp.
TEST_F(FrameTest, CopiesShareBuffersAndCopyWithoutRoiDropsTheRegion) {
  const cv::Mat camera = noiseImage(640, 480, 8);
  Frame frame(downscaler, 9, camera, 0.25);
  frame.setRoi(downscaler, RoiSpec{cv::Rect(0, 0, 320, 240), 0.5}, camera);
  Frame copy;
  copy = frame;
  EXPECT_EQ(frame.getImage().data, copy.getImage().data);
  EXPECT_EQ(frame.getRoiImage().data, copy.getRoiImage().data);

  const Frame bare = frame.copyWithoutRoi();
  EXPECT_EQ(frame.getImage().data, bare.getImage().data);
  EXPECT_EQ(frame.getImage().data, bare.getRoiImage().data);
  EXPECT_EQ(cv::Rect(0, 0, 0, 0), bare.getRoi().rect);
  EXPECT_DOUBLE_EQ(0.25, bare.getRoi().scale);
  EXPECT_EQ(9u, bare.getTimestamp());
}

TEST_F(FrameTest, EqualizeSpreadsTheHistogramOfBothImages) {
  cv::Mat camera(120, 160, CV_8UC1);
  // Eight grey levels from 100 to 107, 15 rows each. Equalising stretches this narrow band, so the
  // brightest must reach 255 and the darkest fall below 100.
  for (int r = 0; r < camera.rows; ++r) camera.row(r).setTo(100 + r % 8);
  Frame frame(downscaler, 1, camera, 1.0);
  frame.equalize();
  double minValue, maxValue;
  cv::minMaxLoc(frame.getImage(), &minValue, &maxValue);
  EXPECT_EQ(255.0, maxValue);
  EXPECT_LT(minValue, 100.0);
}

// Half of 5 is 2 and half of 7 is 3, giving (12, 23). For -3 the division gives -1, where a right
// shift would typically give -2.
TEST(Geometry, RectCenterTruncatesTowardsZero) {
  int x, y;
  getRectCenter(x, y, cv::Rect(10, 20, 5, 7));
  EXPECT_EQ(12, x);
  EXPECT_EQ(23, y);
  getRectCenter(x, y, cv::Rect(0, 0, -3, -3));
  EXPECT_EQ(-1, x);
  EXPECT_EQ(-1, y);
}

// An open hand and a fist match each other in either order; the other unequal pairs listed do not
// match.
TEST(Geometry, CompatibleTypes) {
  struct Case {
    ObjectType a, b;
    bool compatible;
  } cases[] = {{OpenHand, Fist, true},  {Fist, OpenHand, true},     {OpenHand, Face, false},
               {Face, ThumbsUp, false}, {ThumbsUp, ThumbsUp, true}, {Fist, ThumbsUp, false}};
  for (const Case& c : cases)
    EXPECT_EQ(c.compatible, isCompatibleType(c.a, c.b)) << c.a << "," << c.b;
}

// In the third case a's centre (10, 5) lies just outside b, whose right edge is exclusive, but b's
// centre (5, 5) lies in a. For touching edges the centres (5, 5) and (15, 5) each lie only in
// their own rectangle.
TEST(Geometry, OverlapByCentreContainment) {
  struct Case {
    cv::Rect a, b;
    bool overlap;
  } cases[] = {
      {{0, 0, 10, 10}, {4, 4, 100, 100}, true},
      {{0, 0, 10, 10}, {5, 0, 10, 10}, true},    // a's centre (5, 5) lies in b
      {{5, 0, 10, 10}, {0, 0, 10, 10}, true},    // symmetric through the second test
      {{0, 0, 10, 10}, {10, 0, 10, 10}, false},  // touching edges
      {{0, 0, 4, 4}, {50, 50, 4, 4}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.overlap, rectsOverlap(c.a, c.b)) << c.a << " " << c.b;
}

TEST(FrameObjectInfo, CopiesHaveTheirOwnEntriesAndMutex) {
  std::map<int, ObjectPosition> positions;
  positions.emplace(3, ObjectPosition(3, 1, 10, 20, 30, 11, 21, 31, 40, 50));
  FrameObjectInfo info(77, positions);
  info.addSwipeEntry(SwipeEntry(1));

  FrameObjectInfo copy(info);
  EXPECT_EQ(77u, copy.getTimestamp());
  ASSERT_EQ(1u, copy.getPositions().size());
  EXPECT_EQ(40, copy.getPositions().at(3).width);
  ASSERT_EQ(1u, copy.getSwipeEntries().size());

  // Added to the copy only: the original must stay at one entry, so the two cannot share a list.
  copy.addSwipeEntry(SwipeEntry(0));
  EXPECT_EQ(2u, copy.getSwipeEntries().size());
  EXPECT_EQ(1u, info.getSwipeEntries().size());

  FrameObjectInfo assigned;
  assigned = copy;
  // Assigning an object to itself must neither lose its entries, as clearing before copying would,
  // nor hang on its own mutex. The entries also keep their order, direction 1 before 0.
  assigned = assigned;
  EXPECT_EQ(77u, assigned.getTimestamp());
  ASSERT_EQ(2u, assigned.getSwipeEntries().size());
  EXPECT_EQ(1, assigned.getSwipeEntries()[0].getDirection());
  EXPECT_EQ(0, assigned.getSwipeEntries()[1].getDirection());
}

}  // namespace
}  // namespace Kestrix
