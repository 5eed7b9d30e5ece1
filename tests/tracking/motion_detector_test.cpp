#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/frame_scaling.h"
#include "support/images.h"
#include "tracking/motion_detector.h"

namespace Kestrix {
namespace {

typedef MotionDetector::Gaussian Gaussian;

// A portrait camera of aspect 3:4 has a 120x160 working image: one 4:1 box step gives
// exactly the 30x40 grid, so every cell is the mean of a 4x4 block of working pixels.
const float kPortrait = 480.0f / 640.0f;

cv::Mat portraitImage(int background) { return cv::Mat(160, 120, CV_8UC1, cv::Scalar(background)); }

// Cells [column, column + width) x [row, row + height) set to value.
cv::Mat withCells(cv::Mat image, int column, int row, int width, int height, int value) {
  image(cv::Rect(4 * column, 4 * row, 4 * width, 4 * height)).setTo(value);
  return image;
}

cv::Mat cellsOf(int rows, int column, int row, int width, int height) {
  cv::Mat cells(rows, MotionDetector::kColumns, CV_8UC1, cv::Scalar(0));
  cells(cv::Rect(column, row, width, height)).setTo(1);
  return cells;
}

bool sameCells(const cv::Mat& expected, const cv::Mat_<bool>& mask) {
  return expected.size() == mask.size() && cv::countNonZero(expected != mask) == 0;
}

TEST(MotionDetector, GridRows) {
  struct Case {
    float aspect;
    int rows;
  } cases[] = {
      {640.0f / 480.0f, 22},
      {1280.0f / 720.0f, 16},
      {480.0f / 640.0f, 40},
      {1600.0f / 720.0f, 13},
      {2340.0f / 1080.0f, 13},
      {16.0f, 1},
      {31.0f, 1},
      {1000.0f, 1},
      {1.0f / 16.0f, 480},
      {0.0f, 480},
      {std::numeric_limits<float>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rows, MotionDetector::gridRows(c.aspect)) << c.aspect;
    MotionDetector detector(c.aspect);
    EXPECT_EQ(cv::Size(30, c.rows), detector.getMotionMask().size()) << c.aspect;
  }
}

// The reduced image has exactly the grid's size, whatever the working image's rounding:
// 1600x720 gives a 160x72 working image (a 4:1 step leaves 40x18, which a 0.75 resize
// would make 30x14), the grid has 13 rows. A uniform image stays uniform.
TEST(MotionDetector, ReducesToExactlyTheGrid) {
  struct Case {
    int cameraWidth, cameraHeight, workingWidth, workingHeight;
  } cases[] = {{1600, 720, 160, 72}, {2340, 1080, 160, 74}, {640, 480, 160, 120},
               {1280, 720, 160, 90}, {720, 1280, 90, 160},  {1600, 100, 160, 10},
               {100, 1600, 10, 160}};
  for (const Case& c : cases) {
    MotionDetector detector((float)c.cameraWidth / (float)c.cameraHeight);
    const int rows = detector.getRows();
    const cv::Mat working(c.workingHeight, c.workingWidth, CV_8UC1, cv::Scalar(77));
    EXPECT_FALSE(detector.update(working));
    ASSERT_EQ(cv::Size(30, rows), detector.getImage().size())
        << c.cameraWidth << "x" << c.cameraHeight;
    EXPECT_EQ(0, cv::countNonZero(detector.getImage() != 77));
    EXPECT_EQ(rows * 30, cv::countNonZero(detector.getMotionMask()));
    EXPECT_TRUE(detector.update(working));
  }
}

// The length of [a0, a1) within [b0, b1).
int overlap(int a0, int a1, int b0, int b1) {
  const int from = a0 > b0 ? a0 : b0, to = a1 < b1 ? a1 : b1;
  return to > from ? to - from : 0;
}

// Where the downscaler's resize misses the grid's size, each grid cell is the area mean of
// the reduced image, rounded half up: with source pixels of 30 x rows units and cells of
// width x height units, the overlap-weighted sum over the cell's area width x height.
// Reduced images that need no box step, so that the working image is the reduced one;
// noise, so that every weight counts. (30x40 and 30x22 are the grid already.)
TEST(MotionDetector, GridIsTheRoundedAreaMean) {
  struct Case {
    float aspect;
    int width, height;
  } cases[] = {{1600.0f / 720.0f, 40, 18}, {1280.0f / 720.0f, 40, 23}, {kPortrait, 30, 40},
               {1280.0f / 720.0f, 61, 34}, {640.0f / 480.0f, 30, 22},  {2.0f, 63, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MotionDetector detector(c.aspect);
    const int rows = detector.getRows();
    const cv::Mat working = testing::noiseImage(c.width, c.height, c.width * 31 + c.height);
    detector.update(working);
    if (c.width != 30) {
      EXPECT_EQ(MotionDetector::Fit, detector.getRoute());
    }
    const cv::Mat& grid = detector.getImage();
    ASSERT_EQ(cv::Size(MotionDetector::kColumns, rows), grid.size());
    const int area = c.width * c.height;
    for (int q = 0; q < rows; ++q) {
      for (int j = 0; j < MotionDetector::kColumns; ++j) {
        long sum = 0;
        for (int y = 0; y < c.height; ++y) {
          const int wy = overlap(y * rows, (y + 1) * rows, q * c.height, (q + 1) * c.height);
          for (int x = 0; x < c.width; ++x) {
            const int wx = overlap(x * MotionDetector::kColumns, (x + 1) * MotionDetector::kColumns,
                                   j * c.width, (j + 1) * c.width);
            sum += (long)wy * wx * working.at<uint8_t>(y, x);
          }
        }
        ASSERT_EQ((sum + area / 2) / area, grid.at<uint8_t>(q, j)) << "cell " << q << ", " << j;
      }
    }
  }
}

// Wherever FrameDownscaler::resize to 30 columns reduces to the grid's size, the grid holds
// its bytes: the common cameras (their working images) and every working image 160 long on
// one side, on noise.
TEST(MotionDetector, GridIsTheDownscalersResizeWhereThatFits) {
  struct Case {
    int width, height;
  } cameras[] = {{640, 480}, {320, 240}, {1280, 720}, {1920, 1080}, {720, 480},
                 {800, 600}, {176, 144}, {480, 640},  {720, 1280},  {1080, 1920}};
  for (const Case& c : cameras) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const cv::Mat camera = testing::noiseImage(c.width, c.height, c.width + c.height);
    FrameDownscaler frameScaler;
    cv::Mat working;
    frameScaler.resize(camera, working, 160.0 / (c.width > c.height ? c.width : c.height));
    MotionDetector detector((float)c.width / (float)c.height);
    detector.update(working);
    FrameDownscaler downscaler;
    cv::Mat expected;
    downscaler.resize(working, expected, (double)(30.0f / (float)working.cols));
    ASSERT_EQ(expected.size(), detector.getImage().size());
    EXPECT_NE(MotionDetector::Fit, detector.getRoute());
    EXPECT_EQ(0, cv::countNonZero(expected != detector.getImage()));
  }
  int followed = 0, ownFits = 0;
  for (int side = 8; side <= 160; ++side) {
    for (int landscape = 0; landscape < 2; ++landscape) {
      const cv::Size size = landscape ? cv::Size(160, side) : cv::Size(side, 160);
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
      const cv::Mat working = testing::noiseImage(size.width, size.height, side);
      MotionDetector detector((float)size.width / (float)size.height);
      detector.update(working);
      FrameDownscaler downscaler;
      cv::Mat expected;
      downscaler.resize(working, expected, (double)(30.0f / (float)working.cols));
      const bool fits = expected.size() == detector.getImage().size();
      ASSERT_EQ(fits, detector.getRoute() != MotionDetector::Fit);
      if (!fits) continue;
      ++followed;
      ownFits += detector.getRoute() == MotionDetector::FitLikeResize;
      ASSERT_EQ(0, cv::countNonZero(expected != detector.getImage()));
    }
  }
  EXPECT_GT(followed, 150);
  EXPECT_GT(ownFits, 100);
}

// Landscape cameras, pinned: a 4:1 box step, then cells of 4/3 box pixels from the top
// left, so the grid's last row ends a third of a box row short of the bottom. A ramp of 2
// grey levels per working row gives box rows 8r + 3 and these cells.
TEST(MotionDetector, LandscapeGridValues) {
  MotionDetector vga(640.0f / 480.0f);
  cv::Mat ramp(120, 160, CV_8UC1);
  for (int y = 0; y < ramp.rows; ++y) ramp.row(y).setTo(2 * y);
  vga.update(ramp);
  const int column[22] = {5,   15,  25,  37,  47,  57,  69,  79,  89,  101, 111,
                          121, 133, 143, 153, 165, 175, 185, 197, 207, 217, 229};
  ASSERT_EQ(cv::Size(30, 22), vga.getImage().size());
  for (int q = 0; q < 22; ++q) {
    EXPECT_EQ(column[q], vga.getImage().at<uint8_t>(q, 0)) << "row " << q;
    EXPECT_EQ(0, cv::countNonZero(vga.getImage().row(q) != column[q])) << "row " << q;
  }
  // 1280x720 with a step of one level every 16 working columns: the last row.
  MotionDetector hd(1280.0f / 720.0f);
  cv::Mat steps(90, 160, CV_8UC1);
  for (int y = 0; y < steps.rows; ++y)
    for (int x = 0; x < steps.cols; ++x) steps.at<uint8_t>(y, x) = (uint8_t)(2 * y + x / 16);
  hd.update(steps);
  const int last[30] = {165, 165, 165, 166, 166, 166, 167, 167, 167, 168, 168, 168, 169, 169, 169,
                        170, 170, 170, 171, 171, 171, 172, 172, 172, 173, 173, 173, 174, 174, 174};
  ASSERT_EQ(cv::Size(30, 16), hd.getImage().size());
  for (int j = 0; j < 30; ++j)
    EXPECT_EQ(last[j], hd.getImage().at<uint8_t>(15, j)) << "column " << j;
  for (int q = 0; q < 16; ++q) EXPECT_EQ(column[q], hd.getImage().at<uint8_t>(q, 0)) << "row " << q;
}

// 640x480: 22 x 30 cells. No cell of a noise frame is 0, so none matches the empty
// model in the first update; the second update with the same frame matches every cell.
TEST(MotionDetector, FirstFrameMovesEverywhereThenStill) {
  MotionDetector detector(640.0f / 480.0f);
  const cv::Mat working = testing::noiseImage(160, 120, 3);
  EXPECT_FALSE(detector.update(working));
  EXPECT_EQ(22 * 30, cv::countNonZero(detector.getMotionMask()));
  EXPECT_TRUE(detector.update(working));
  EXPECT_EQ(0, cv::countNonZero(detector.getMotionMask()));
}

// The mask shares the detector's data and is overwritten in place.
TEST(MotionDetector, MaskIsSharedNotCopied) {
  MotionDetector detector(kPortrait);
  const cv::Mat_<bool> mask = detector.getMotionMask();
  detector.update(portraitImage(50));
  EXPECT_EQ(40 * 30, cv::countNonZero(mask));
  detector.update(portraitImage(50));
  EXPECT_EQ(0, cv::countNonZero(mask));
}

// A bright square moving 4 cells a frame over a learnt background: only the cells it
// covers now move; the background it left matches the heaviest record again.
TEST(MotionDetector, MovingSquareMarksItsCells) {
  MotionDetector detector(kPortrait);
  detector.update(portraitImage(50));
  ASSERT_TRUE(detector.update(portraitImage(50)));
  for (int step = 0; step < 7; ++step) {
    EXPECT_FALSE(detector.update(withCells(portraitImage(50), 4 * step, 10, 4, 4, 200)));
    EXPECT_TRUE(sameCells(cellsOf(40, 4 * step, 10, 4, 4), detector.getMotionMask())) << step;
  }
}

// A square that stops: its first frame starts a record of weight 0.05 (0.05 / 1.05 after
// normalising); from then on it matches that second record while the background record
// before it weighs more than 0.6. The background's weight only shrinks, by 1 / 1.05 per
// frame: 1.05^-10 = 0.614 still counts as background, 1.05^-11 = 0.585 no longer. So the
// square moves in its frames 1 to 11 and is background from frame 12 on.
TEST(MotionDetector, StoppedSquareIsAbsorbed) {
  MotionDetector detector(kPortrait);
  detector.update(portraitImage(50));
  detector.update(portraitImage(50));
  const cv::Mat square = withCells(portraitImage(50), 6, 20, 5, 3, 200);
  for (int frame = 1; frame <= 11; ++frame) {
    EXPECT_FALSE(detector.update(square)) << frame;
    EXPECT_TRUE(sameCells(cellsOf(40, 6, 20, 5, 3), detector.getMotionMask())) << frame;
  }
  EXPECT_TRUE(detector.update(square));
  const Gaussian* cell = detector.getCell(21, 8);
  EXPECT_FLOAT_EQ(50.0f, cell[0].mean);
  EXPECT_NEAR(std::pow(1.05, -12.0), cell[0].weight, 1e-5);
  EXPECT_FLOAT_EQ(200.0f, cell[1].mean);
  EXPECT_NEAR(1.0 - std::pow(1.05, -12.0), cell[1].weight, 1e-5);
}

// One cell through the update arithmetic.
TEST(MotionDetector, OneCellsDensityAndSigma) {
  Gaussian cell[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // No record fits 100: it starts the third record, which normalising and the bubble
  // pass make the first, of weight 1.
  EXPECT_TRUE(MotionDetector::updateCell(cell, 100.0f));
  EXPECT_FLOAT_EQ(100.0f, cell[0].mean);
  EXPECT_FLOAT_EQ(5.0f, cell[0].sigma);
  EXPECT_FLOAT_EQ(1.0f, cell[0].weight);
  EXPECT_FLOAT_EQ(0.0f, cell[1].weight);

  // Exactly at the mean: rho 1, variance 0 (not above 0.01), sigma stays.
  EXPECT_FALSE(MotionDetector::updateCell(cell, 100.0f));
  EXPECT_FLOAT_EQ(100.0f, cell[0].mean);
  EXPECT_FLOAT_EQ(5.0f, cell[0].sigma);

  // One grey level off: rho = exp(-1/50) / (5 * 2.50662827463) = 0.0782085; the mean
  // moves that share of the way, variance = 1 * rho + 25 * (1 - rho) = 23.12300.
  EXPECT_FALSE(MotionDetector::updateCell(cell, 101.0f));
  EXPECT_NEAR(100.0782085, cell[0].mean, 2e-5);
  EXPECT_NEAR(4.808638, cell[0].sigma, 2e-5);

  // Within 0.1 of the mean: taken over at once; variance d^2 = 0.0061 keeps sigma.
  EXPECT_FALSE(MotionDetector::updateCell(cell, 100.0f));
  EXPECT_FLOAT_EQ(100.0f, cell[0].mean);
  EXPECT_NEAR(4.808638, cell[0].sigma, 2e-5);

  // Far from every record: a new third record of weight 0.05 / 1.05, moved before the
  // empty second one; the cell moves although it was background.
  EXPECT_TRUE(MotionDetector::updateCell(cell, 200.0f));
  EXPECT_NEAR(1.0 / 1.05, cell[0].weight, 1e-6);
  EXPECT_FLOAT_EQ(200.0f, cell[1].mean);
  EXPECT_FLOAT_EQ(5.0f, cell[1].sigma);
  EXPECT_NEAR(0.05 / 1.05, cell[1].weight, 1e-6);

  // Another new value replaces the third record (weight 0) and, at 0.05 / 1.05 against
  // 200's 0.05 / 1.05^2, passes it: the last two are not fully ordered by the one pass.
  EXPECT_TRUE(MotionDetector::updateCell(cell, 30.0f));
  EXPECT_FLOAT_EQ(100.0f, cell[0].mean);
  EXPECT_FLOAT_EQ(30.0f, cell[1].mean);
  EXPECT_FLOAT_EQ(200.0f, cell[2].mean);
  EXPECT_NEAR(1.0 / (1.05 * 1.05), cell[0].weight, 1e-6);
  EXPECT_NEAR(0.05 / 1.05, cell[1].weight, 1e-6);
  EXPECT_NEAR(0.05 / (1.05 * 1.05), cell[2].weight, 1e-6);
  EXPECT_NEAR(1.0, cell[0].weight + cell[1].weight + cell[2].weight, 1e-6);

  // 200 matches the third record: foreground while the two before it weigh more than 0.6.
  EXPECT_TRUE(MotionDetector::updateCell(cell, 200.0f));
}

// A cell of value 0 matches the empty record exactly and is background at once.
TEST(MotionDetector, BlackCellsFitTheEmptyModel) {
  MotionDetector detector(kPortrait);
  EXPECT_FALSE(detector.update(withCells(portraitImage(0), 0, 0, 30, 1, 90)));
  EXPECT_TRUE(sameCells(cellsOf(40, 0, 0, 30, 1), detector.getMotionMask()));
}

}  // namespace
}  // namespace Kestrix
