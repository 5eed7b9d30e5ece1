// The image sizes kestrix-replay reads from headers before it decodes: right for every format
// it takes, and no reading past the bytes it has for any cut-short or damaged header.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "replay/image_size.h"

namespace KestrixReplay {
namespace {

std::string encoded(const std::string& extension, const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(extension, image, bytes)) << extension;
  return std::string(bytes.begin(), bytes.end());
}

const char* kExtensions[] = {".png", ".jpg", ".bmp", ".pgm", ".ppm", ".tif", ".webp"};

// A 37x23 image in the format of `extension` (grey for PGM, colour otherwise).
std::string sample(const std::string& extension) {
  const cv::Mat grey(23, 37, CV_8UC1, cv::Scalar(90)), colour(23, 37, CV_8UC3, cv::Scalar(1, 2, 3));
  return encoded(extension, extension == ".pgm" ? grey : colour);
}

TEST(ReplayImageSize, EveryFormatStatesItsSize) {
  for (const char* extension : kExtensions) {
    const std::string bytes = sample(extension);
    long long width = 0, height = 0;
    ASSERT_TRUE(statedImageSize(bytes, width, height)) << extension;
    EXPECT_EQ(width, 37) << extension;
    EXPECT_EQ(height, 23) << extension;
  }
  // The lossless WebP header, and a bottom-up and a top-down BMP.
  long long width = 0, height = 0;
  std::vector<unsigned char> bytes;
  const cv::Mat colour(23, 37, CV_8UC3, cv::Scalar(1, 2, 3));
  ASSERT_TRUE(cv::imencode(".webp", colour, bytes, {cv::IMWRITE_WEBP_QUALITY, 101}));
  ASSERT_TRUE(statedImageSize(std::string(bytes.begin(), bytes.end()), width, height));
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8L");
  EXPECT_EQ(width * 1000 + height, 37023);
  std::string bmp = sample(".bmp");
  const int topDown = -23;
  bmp.replace(22, 4, reinterpret_cast<const char*>(&topDown), 4);
  ASSERT_TRUE(statedImageSize(bmp, width, height));
  EXPECT_EQ(width * 1000 + height, 37023);
}

// A declared size far above what the pixels hold is what the header says (it is what the
// decoder would allocate).
TEST(ReplayImageSize, HugeDeclaredSizes) {
  std::string png = encoded(".png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(0)));
  const unsigned char side[4] = {0x00, 0x00, 0x75, 0x30};  // 30000
  png.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  png.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  long long width = 0, height = 0;
  ASSERT_TRUE(statedImageSize(png, width, height));
  EXPECT_EQ(width, 30000);
  EXPECT_EQ(height, 30000);
  const std::string pgm = "P5\n# made by hand\n70000 5\n255\n";
  ASSERT_TRUE(statedImageSize(pgm, width, height));
  EXPECT_EQ(width, 70000);
  EXPECT_EQ(height, 5);
}

// Every prefix of every header, and the headers with each byte of their first 64 set to
// 0xff: no reading out of bounds (the sanitizer build sees it), and a size only where the
// header was there in full.
TEST(ReplayImageSize, CutShortAndDamagedHeaders) {
  for (const char* extension : kExtensions) {
    const std::string bytes = sample(extension);
    long long width, height;
    for (size_t n = 0; n < std::min<size_t>(bytes.size(), 4096); ++n) {
      // An exact copy on the heap, so that a read past its end is seen.
      const std::string prefix(bytes.data(), n);
      width = height = -7;
      if (statedImageSize(prefix, width, height)) {
        EXPECT_EQ(width, 37) << extension << " cut to " << n;
        EXPECT_EQ(height, 23) << extension << " cut to " << n;
      }
    }
    EXPECT_FALSE(statedImageSize(std::string(), width, height));
    for (size_t i = 0; i < std::min<size_t>(bytes.size(), 64); ++i) {
      std::string damaged = bytes;
      damaged[i] = '\xff';
      statedImageSize(damaged, width, height);
    }
  }
  long long width, height;
  EXPECT_FALSE(statedImageSize("not an image at all", width, height));
}

}  // namespace
}  // namespace KestrixReplay
