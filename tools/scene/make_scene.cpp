// kestrix-make-scene: composes the demo scene from real photos: an open hand (a cut-out
// crop of the Sign Language Digits Dataset) that rises into view, holds and sinks away
// over a photo of a coffee cup; a large bright hand swiping across; a still view long
// enough for the engine to turn idle; then a portrait photo (a face) that rises, holds
// and sinks away.
// Deterministic: the same inputs give the same frames.
#include <math.h>
#include <stdio.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "cli/cli.h"

namespace {

const char* kUsage =
    "usage: kestrix-make-scene --hand PNG --background PNG --portrait PNG --out FILE.mp4\n"
    "         [--frames-dir DIR] [--boxes FILE.csv]\n"
    "  --hand        a 100x100 grey crop of an open hand on a white background\n"
    "  --background  the photo behind everything (scaled to cover 320x240)\n"
    "  --portrait    a photo of a person; its face region slides through the view\n"
    "  --out         the scene as an H.264 MP4, 320x240 grey, 30 frames/s\n"
    "  --frames-dir  also every frame as DIR/frames/all/NNNN.png\n"
    "  --boxes       also the boxes per frame (file,label,xmin,ymin,xmax,ymax)\n";

const int kWidth = 320, kHeight = 240;
const double kFps = 30;

struct Sprite {
  cv::Mat grey;    // 8-bit
  cv::Mat alpha;   // float 0..1, same size
  cv::Rect tight;  // the opaque part
};

void findTight(Sprite& s) {
  cv::Mat opaque = s.alpha > 0.5f;
  s.tight = cv::boundingRect(opaque);
}

// GrabCut separates the hand from its white, vignetted background: the top, left and
// right edges and the bright pixels start as background, the rest as probable hand (the
// wrist leaves the crop at the bottom). Then the largest blob, with a soft edge.
Sprite cutOutHand(const cv::Mat& crop) {
  cv::Mat colour, model0, model1;
  cv::cvtColor(crop, colour, cv::COLOR_GRAY2BGR);
  cv::Mat mask(crop.size(), CV_8UC1, cv::Scalar(cv::GC_PR_FGD));
  mask.setTo(cv::GC_PR_BGD, crop > 200);
  mask.rowRange(0, 2).setTo(cv::GC_BGD);
  mask.colRange(0, 2).setTo(cv::GC_BGD);
  mask.colRange(crop.cols - 2, crop.cols).setTo(cv::GC_BGD);
  cv::grabCut(colour, mask, cv::Rect(), model0, model1, 5, cv::GC_INIT_WITH_MASK);
  cv::Mat hand = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(hand, labels, stats, centroids, 8);
  int best = 0, bestArea = 0;
  for (int i = 1; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > bestArea) {
      bestArea = stats.at<int>(i, cv::CC_STAT_AREA);
      best = i;
    }
  hand = labels == best;
  Sprite s;
  s.grey = crop.clone();
  hand.convertTo(s.alpha, CV_32F, 1.0 / 255.0);
  cv::GaussianBlur(s.alpha, s.alpha, cv::Size(3, 3), 0.8);
  return s;
}

// A rectangle of a photo with a soft one-pixel edge.
Sprite card(const cv::Mat& grey) {
  Sprite s;
  s.grey = grey.clone();
  s.alpha = cv::Mat(grey.size(), CV_32F, cv::Scalar(1.0f));
  cv::rectangle(s.alpha, cv::Rect(0, 0, grey.cols, grey.rows), cv::Scalar(0.5f), 1);
  return s;
}

Sprite scaled(const Sprite& s, double factor, double gain, double offset) {
  Sprite out;
  const cv::Size size((int)lround(s.grey.cols * factor), (int)lround(s.grey.rows * factor));
  const int method = factor < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::resize(s.grey, out.grey, size, 0, 0, method);
  cv::resize(s.alpha, out.alpha, size, 0, 0, method);
  out.grey.convertTo(out.grey, CV_8U, gain, offset);
  findTight(out);
  return out;
}

// Pastes with its centre at (cx, cy); returns the opaque part's box within the frame.
cv::Rect paste(cv::Mat& frame, const Sprite& s, double cx, double cy) {
  const int x0 = (int)lround(cx - s.grey.cols / 2.0), y0 = (int)lround(cy - s.grey.rows / 2.0);
  const cv::Rect where =
      cv::Rect(x0, y0, s.grey.cols, s.grey.rows) & cv::Rect(0, 0, frame.cols, frame.rows);
  for (int y = where.y; y < where.y + where.height; ++y)
    for (int x = where.x; x < where.x + where.width; ++x) {
      const float a = s.alpha.at<float>(y - y0, x - x0);
      uchar& p = frame.at<uchar>(y, x);
      p = cv::saturate_cast<uchar>(a * s.grey.at<uchar>(y - y0, x - x0) + (1.0f - a) * p);
    }
  return (s.tight + cv::Point(x0, y0)) & cv::Rect(0, 0, frame.cols, frame.rows);
}

double ease(double u) { return u <= 0 ? 0 : u >= 1 ? 1 : u * u * (3 - 2 * u); }
double lerp(double a, double b, double u) { return a + (b - a) * u; }

int fail(const std::string& message) { throw std::runtime_error(message); }

int makeScene(const std::string& handPath, const std::string& backgroundPath,
              const std::string& portraitPath, const std::string& outPath,
              const std::string& framesDir, const std::string& boxesPath);

}  // namespace

int main(int argc, char** argv) {
  return KestrixTools::runTool("kestrix-make-scene", kUsage, argc, argv, [&] {
    using KestrixTools::UsageError;
    std::string handPath, backgroundPath, portraitPath, outPath, framesDir, boxesPath;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      std::string* value = a == "--hand"         ? &handPath
                           : a == "--background" ? &backgroundPath
                           : a == "--portrait"   ? &portraitPath
                           : a == "--out"        ? &outPath
                           : a == "--frames-dir" ? &framesDir
                           : a == "--boxes"      ? &boxesPath
                                                 : nullptr;
      if (!value) throw UsageError("unknown option " + a);
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      *value = argv[++i];
    }
    if (handPath.empty() || backgroundPath.empty() || portraitPath.empty() || outPath.empty())
      throw UsageError("--hand, --background, --portrait and --out are needed");
    try {
      return makeScene(handPath, backgroundPath, portraitPath, outPath, framesDir, boxesPath);
    } catch (const cv::Exception& e) {
      // Photos that do not serve, for example a hand image with no hand to cut out.
      return fail("cannot compose the scene from these images: " + e.err);
    }
  });
}

namespace {

int makeScene(const std::string& handPath, const std::string& backgroundPath,
              const std::string& portraitPath, const std::string& outPath,
              const std::string& framesDir, const std::string& boxesPath) {
  const cv::Mat handCrop = cv::imread(handPath, cv::IMREAD_GRAYSCALE);
  const cv::Mat photo = cv::imread(backgroundPath, cv::IMREAD_GRAYSCALE);
  const cv::Mat portrait = cv::imread(portraitPath, cv::IMREAD_GRAYSCALE);
  if (handCrop.empty() || photo.empty() || portrait.empty())
    return fail("cannot read the hand, background or portrait image");

  // Background: scaled to cover the frame, centred.
  const double cover = std::max((double)kWidth / photo.cols, (double)kHeight / photo.rows);
  cv::Mat big;
  cv::resize(photo, big, cv::Size((int)ceil(photo.cols * cover), (int)ceil(photo.rows * cover)), 0,
             0, cv::INTER_AREA);
  const cv::Mat background =
      big(cv::Rect((big.cols - kWidth) / 2, (big.rows - kHeight) / 2, kWidth, kHeight)).clone();

  const Sprite hand = cutOutHand(handCrop);
  // The held hand (wrist included) about 58 % of the frame height: the engine looks for
  // open hands of at least a quarter of its 160-pixel working width. The swiping one is
  // taller than the frame and brighter, so that it changes every row it crosses.
  const Sprite heldHand = scaled(hand, 1.4, 1.05, 10);
  const Sprite swipeHand = scaled(hand, 2.7, 1.0, 70);
  // The portrait's head (the upper middle of the photo), 190 pixels high.
  const int px = portrait.cols * 135 / 512, py = portrait.rows * 5 / 512,
            pw = portrait.cols * 180 / 512, ph = portrait.rows * 215 / 512;
  if (pw < 1 || ph < 1) return fail("the portrait is too small to show a head");
  const Sprite face = scaled(card(portrait(cv::Rect(px, py, pw, ph))), 190.0 / ph, 1.0, 0);

  // H.264 (Debian's FFmpeg encodes it with x264): small, and its decoding is exact, so
  // that every machine reads the same pixels.
  cv::VideoWriter writer(outPath, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), kFps,
                         cv::Size(kWidth, kHeight), false);
  if (!writer.isOpened()) return fail("cannot write " + outPath);
  std::ofstream boxes;
  if (!boxesPath.empty()) {
    boxes.open(boxesPath);
    if (!boxes) return fail("cannot write " + boxesPath);
    boxes << "file,label,xmin,ymin,xmax,ymax\n";
  }

  // Segments in seconds: 0-1 view; 1-2 hand rises from the bottom; 2-5 holds with a slow
  // drift; 5-6 sinks out of view; 7.0-7.7 swipe to the right; 8-11 still; 11-12 portrait
  // rises from the bottom; 12-15 holds; 15-16 sinks out of view; 16-17 view. Objects
  // come and go vertically, so that only the swipe crosses the view sideways.
  const int frames = (int)(17 * kFps);
  for (int f = 0; f < frames; ++f) {
    const double t = f / kFps;
    cv::Mat frame = background.clone();
    std::string label;
    cv::Rect box;
    if (t >= 1.0 && t < 6.0) {
      const double hx = 190, hy = 122, below = kHeight + heldHand.grey.rows / 2.0 + 2;
      double x = hx, y = hy;
      if (t < 2.0)
        y = lerp(below, hy, ease(t - 1.0));
      else if (t < 5.0) {
        x = hx + 6 * sin(2 * M_PI * (t - 2.0) / 2.0);
        y = hy + 3 * sin(2 * M_PI * (t - 2.0) / 3.0);
      } else
        y = lerp(hy, below, ease(t - 5.0));
      box = paste(frame, heldHand, x, y);
      label = "open_palm";
    } else if (t >= 7.0 && t < 7.7) {
      // 21 frames from beyond the left edge to beyond the right edge.
      const double u = (t - 7.0) / 0.7;
      paste(frame, swipeHand,
            lerp(-swipeHand.grey.cols / 2.0, kWidth + swipeHand.grey.cols / 2.0, u),
            kHeight / 2.0 + 20);
    } else if (t >= 11.0 && t < 16.0) {
      const double fx = 150, fy = 110, below = kHeight + face.grey.rows / 2.0 + 2;
      double x = fx, y = fy;
      if (t < 12.0)
        y = lerp(below, fy, ease(t - 11.0));
      else if (t < 15.0) {
        x = fx + 5 * sin(2 * M_PI * (t - 12.0) / 2.5);
        y = fy + 2 * sin(2 * M_PI * (t - 12.0) / 2.0);
      } else
        y = lerp(fy, below, ease(t - 15.0));
      box = paste(frame, face, x, y);
      label = "face_card";
    }
    writer.write(frame);
    char name[32];
    snprintf(name, sizeof name, "%04d.png", f);
    const std::string framePath = framesDir + "/frames/all/" + name;
    if (!framesDir.empty() && !cv::imwrite(framePath, frame))
      return fail("cannot write " + framePath);
    if (boxes.is_open() && !label.empty() && box.width >= 8 && box.height >= 8)
      boxes << name << "," << label << "," << box.x << "," << box.y << "," << box.x + box.width - 1
            << "," << box.y + box.height - 1 << "\n";
  }
  if (boxes.is_open()) {
    boxes.close();
    if (!boxes) return fail("cannot write " + boxesPath);
  }
  printf("wrote %d frames of %dx%d to %s\n", frames, kWidth, kHeight, outPath.c_str());
  return 0;
}

}  // namespace
