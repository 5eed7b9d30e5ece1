#include <gtest/gtest.h>

#include <opencv2/imgproc/imgproc.hpp>

#include "core/frame_rotation.h"
#include "support/images.h"

namespace Kestrix {
namespace {

// The turns as formulas: output (r, c) of an input with H rows and W columns.
uint8_t turnedPixel(const cv::Mat& in, int rotation, int r, int c) {
  const int H = in.rows, W = in.cols;
  switch (rotation) {
    // For H = 2, output (0, 0) reads input (1, 0): the left column, bottom up, becomes the top
    // row.
    case 1: return in.at<uint8_t>(H - 1 - c, r);
    case 2: return in.at<uint8_t>(H - 1 - r, W - 1 - c);
    case 3: return in.at<uint8_t>(c, W - 1 - r);
    default: return in.at<uint8_t>(r, c);
  }
}

TEST(RotateImage, FollowsTheTurnFormulas) {
  // 5 and -1 match no case in turnedPixel, so they must leave the image unchanged.
  for (int rotation : {0, 1, 2, 3, 5, -1}) {
    for (cv::Size size :
         {cv::Size(4, 2), cv::Size(160, 120), cv::Size(7, 7), cv::Size(1, 9), cv::Size(160, 90),
          cv::Size(90, 160), cv::Size(8, 16), cv::Size(21, 13), cv::Size(161, 97)}) {
      const cv::Mat input =
          testing::noiseImage(size.width, size.height, rotation + 10 * size.width);
      // The turn may reuse the buffer, so the reference pixels need their own copy.
      cv::Mat image = input.clone();
      rotateImage(image, (Rotate)rotation);
      const bool quarter = rotation == 1 || rotation == 3;
      // Must stop the test on a mismatch, since the loops below index the input by the output's
      // size.
      ASSERT_EQ(quarter ? cv::Size(size.height, size.width) : size, image.size());
      for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
          ASSERT_EQ(turnedPixel(input, rotation, r, c), image.at<uint8_t>(r, c))
              << "rotation " << rotation << " size " << size << " at " << r << "," << c;
    }
  }
}

// Quarter turns through a given buffer of the turned size follow the same formulas. A
// non-square image then takes that buffer over; a square one stays in its own buffer, and
// the given one holds the turned pixels as well.
TEST(RotateImage, QuarterTurnsThroughAGivenBuffer) {
  for (int rotation : {1, 3}) {
    for (cv::Size size : {cv::Size(7, 7), cv::Size(16, 16), cv::Size(50, 50), cv::Size(160, 160),
                          cv::Size(161, 161), cv::Size(160, 120), cv::Size(21, 13)}) {
      SCOPED_TRACE(::testing::Message() << "rotation " << rotation << " size " << size);
      const cv::Mat input = testing::noiseImage(size.width, size.height, rotation + size.width);
      cv::Mat image = input.clone();
      const uint8_t* own = image.data;
      const cv::Mat into(size.width, size.height, CV_8UC1, cv::Scalar(0));
      rotateImage(image, (Rotate)rotation, into);
      ASSERT_EQ(cv::Size(size.height, size.width), image.size());
      EXPECT_EQ(size.width == size.height ? own : into.data, image.data);
      EXPECT_EQ(0, cv::countNonZero(into != image));
      for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
          ASSERT_EQ(turnedPixel(input, rotation, r, c), image.at<uint8_t>(r, c)) << r << "," << c;
    }
  }
}

TEST(RotateImage, FirstRowOfASmallImage) {
  // 2 rows, 4 columns.
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The clone owns writable pixels, so the turn cannot write into the const array.
  cv::Mat clockwise = cv::Mat(2, 4, CV_8UC1, (void*)data).clone();
  rotateImage(clockwise, Rotate90);
  ASSERT_EQ(cv::Size(2, 4), clockwise.size());
  EXPECT_EQ(5, clockwise.at<uint8_t>(0, 0));  // first column, from the bottom up
  EXPECT_EQ(1, clockwise.at<uint8_t>(0, 1));
  cv::Mat counter = cv::Mat(2, 4, CV_8UC1, (void*)data).clone();
  rotateImage(counter, Rotate270);
  EXPECT_EQ(4, counter.at<uint8_t>(0, 0));  // last column, from the top down
  EXPECT_EQ(8, counter.at<uint8_t>(0, 1));
}

TEST(RotateImage, QuarterTurnOfANonSquareImageLeavesOtherHoldersUnturned) {
  cv::Mat image = testing::noiseImage(160, 120, 3);
  // Copies only the header, so both share one buffer until the turn gives image a new one.
  const cv::Mat sharer = image;
  const cv::Mat original = image.clone();
  rotateImage(image, Rotate90);
  EXPECT_NE(image.data, sharer.data);
  EXPECT_EQ(0, cv::countNonZero(sharer != original));

  cv::Mat square = testing::noiseImage(50, 50, 4);
  // A square keeps its dimensions, so its turns are expected to stay in the same buffer.
  const uint8_t* data = square.data;
  rotateImage(square, Rotate90);
  EXPECT_EQ(data, square.data);
  rotateImage(square, Rotate180);
  EXPECT_EQ(data, square.data);
}

TEST(RotateRect, KnownValues) {
  // x = 480 - 50 - 30 = 400 and y = 100, with width and height swapped.
  EXPECT_EQ(cv::Rect(400, 100, 30, 40),
            rotateRect(cv::Rect(100, 50, 40, 30), cv::Size(640, 480), Rotate90, true));
  // The way back takes the turned size, 480x640.
  EXPECT_EQ(cv::Rect(100, 50, 40, 30),
            rotateRect(cv::Rect(400, 100, 30, 40), cv::Size(480, 640), Rotate90, false));
  for (int rotation : {0, 7})
    for (bool inverse : {false, true})
      EXPECT_EQ(cv::Rect(100, 50, 40, 30), rotateRect(cv::Rect(100, 50, 40, 30), cv::Size(640, 480),
                                                      (Rotate)rotation, inverse));
}

// A rectangle drawn into a camera image and turned with the image lands where rotateRect
// says, and rotateRect back gives the rectangle again.
TEST(RotateRect, AgreesWithRotateImage) {
  const cv::Size camera(64, 48);
  // The last two touch the image borders, where an off-by-one would show.
  const cv::Rect rects[] = {cv::Rect(3, 5, 10, 7), cv::Rect(0, 0, 64, 1), cv::Rect(50, 40, 14, 8)};
  for (int rotation = 0; rotation < 4; ++rotation) {
    for (const cv::Rect& rect : rects) {
      cv::Mat image(camera, CV_8UC1, cv::Scalar(0));
      image(rect).setTo(255);
      rotateImage(image, (Rotate)rotation);
      const cv::Rect turned = rotateRect(rect, camera, (Rotate)rotation, true);
      EXPECT_EQ(cv::boundingRect(image), turned) << "rotation " << rotation << " rect " << rect;
      // Takes the size after the turn, unlike the forward call, which takes camera.
      EXPECT_EQ(rect, rotateRect(turned, image.size(), (Rotate)rotation, false));
    }
  }
}

}  // namespace
}  // namespace Kestrix
