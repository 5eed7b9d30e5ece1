/*
 * Shrinks a grey image by a plan that configure derives from the source size and the scale; resize
 * and reduceByBoxSteps plan again only when one of these differs from the stored plan. Both run
 * the box steps through runBoxSteps, with intermediate results in buffer. In resize the last step
 * goes to the output, or to stepOutput when a factor remains for a final resize; reduceByBoxSteps
 * returns that factor to its caller instead.
 */
#include "core/frame_scaling.h"

#include <math.h>

#include <opencv2/imgproc/imgproc.hpp>

#include "core/downscale_kernels.h"

namespace Kestrix {

FrameDownscaler::FrameDownscaler()
    : sourceWidth(0),
      sourceHeight(0),
      bufferSize(0),
      scale(0.0),
      remainingScale(0.0),
      quarterSteps(0),
      halveStep(false),
      finalResize(false),
      twoThirdsResize(false),
      planCount(0) {}

FrameDownscaler::~FrameDownscaler() {}

// The buffers and planCount stay. The zero size differs from that of any non-empty source, so the
// next such call runs configure.
void FrameDownscaler::unplan() {
  sourceWidth = 0;
  sourceHeight = 0;
  scale = 0.0;
  remainingScale = 0.0;
  quarterSteps = 0;
  halveStep = false;
  finalResize = false;
  twoThirdsResize = false;
}

void FrameDownscaler::configure(const cv::Size& sourceSize, double newScale) {
  ++planCount;
  sourceWidth = sourceSize.width;
  sourceHeight = sourceSize.height;
  scale = remainingScale = newScale;
  quarterSteps = 0;
  halveStep = false;
  finalResize = false;
  twoThirdsResize = false;
  int w = sourceSize.width;
  int h = sourceSize.height;
  // Quarter steps repeat; a halving, if any, comes last. For 640 x 480 at 0.125 the first pass
  // gives 160 x 120 with 0.5 left, the second 80 x 60 with 1 left, so no final resize follows. The
  // thresholds lie just above 1/4 and 1/2 to absorb rounding.
  while (w > 63) {
    if (remainingScale < 0.2500001) {
      const int next = w / 4;
      h /= 4;
      ++quarterSteps;
      // Uses the real width ratio, not 4, to make up for dropped columns: 641 wide at 0.2 becomes
      // 160 with 0.80125 left, which still leads to 128.2.
      remainingScale *= (double)((float)w / (float)next);
      w = next;
      continue;
    }
    if (w > 127 && remainingScale < 0.5000001) {
      const int next = w / 2;
      h /= 2;
      halveStep = true;
      remainingScale *= (double)((float)w / (float)next);
      w = next;
    }
    break;
  }
  try {
    if (fabs(remainingScale - 1.0) > 1e-7) {
      finalResize = true;
      // 1920 x 1080 at 1/3 is halved to 960 x 540 with 2/3 left; both sides divide by 3, so the
      // result is exactly 640 x 360.
      twoThirdsResize =
          fabs(remainingScale * 3.0 - 2.0) < 1e-9 && w % 3 == 0 && h % 3 == 0 && w > 0 && h > 0;
      stepOutput.create(h, w, CV_8UC1);
    }
    if (quarterSteps >= 2 || (quarterSteps == 1 && halveStep)) {
      // The first quarter step has the largest intermediate result, at most 1/16 of the source's
      // pixels, so one buffer serves all steps.
      const int need = (int)(((long long)sourceWidth * sourceHeight) / 16);
      if (need > bufferSize) {
        buffer.reset();
        // Cleared before the allocation, so that a throw cannot leave a size without its memory.
        bufferSize = 0;
        buffer.reset(new uint8_t[need]);
        bufferSize = need;
      }
    }
  } catch (...) {
    // Never keep a plan whose buffers are missing: the next call plans again.
    unplan();
    throw;
  }
}

int FrameDownscaler::resize(const cv::Mat& src, cv::Mat& dst, double newScale) {
  if (src.type() != CV_8UC1) return 0;
  if (src.data != nullptr && src.data == dst.data) {
    // Reading and writing one image: reduce into a fresh one.
    cv::Mat fresh;
    const int result = resize(src, fresh, newScale);
    dst = fresh;
    return result;
  }
  if (src.cols != sourceWidth || src.rows != sourceHeight || fabs(newScale - scale) > 1e-7)
    configure(src.size(), newScale);

  const int steps = quarterSteps + (halveStep ? 1 : 0);
  if (steps == 0 && !finalResize) {
    src.copyTo(dst);
    return 1;
  }

  int w = src.cols;
  int h = src.rows;
  cv::Mat direct;  // dst, when the last box step can write it as packed rows
  if (steps >= 1 && !finalResize) {
    const int factor = halveStep ? 2 : 4;
    int lastW = w, lastH = h;
    for (int i = 0; i < steps - 1; ++i) {
      lastW /= 4;
      lastH /= 4;
    }
    dst.create(lastH / factor, lastW / factor, CV_8UC1);
    // create keeps a sub-image that already fits, and its rows may lie apart; the box steps write
    // packed rows, so such a dst is filled through a temporary.
    direct = dst.isContinuous() ? dst : cv::Mat(dst.size(), CV_8UC1);
  }

  if (steps >= 1) runBoxSteps(src, finalResize ? stepOutput.ptr<uint8_t>() : direct.ptr<uint8_t>());
  if (!finalResize && direct.data != dst.data) direct.copyTo(dst);

  if (twoThirdsResize) {
    const cv::Mat& in = steps >= 1 ? stepOutput : src;
    dst.create(in.rows / 3 * 2, in.cols / 3 * 2, CV_8UC1);
    cv::Mat out = dst.isContinuous() ? dst : cv::Mat(dst.size(), CV_8UC1);
    scaleTwoThirds(out.ptr<uint8_t>(), in.ptr<uint8_t>(), in.cols, in.rows, (int)in.step[0]);
    if (out.data != dst.data) out.copyTo(dst);
  } else if (finalResize) {
    cv::resize(steps >= 1 ? stepOutput : src, dst, cv::Size(), remainingScale, remainingScale,
               cv::INTER_AREA);
  }
  return 1;
}

void FrameDownscaler::runBoxSteps(const cv::Mat& src, uint8_t* out) {
  const int steps = quarterSteps + (halveStep ? 1 : 0);
  int w = src.cols;
  int h = src.rows;
  for (int i = 0; i < steps; ++i) {
    const bool last = i == steps - 1;
    const uint8_t* in = i == 0 ? src.ptr<uint8_t>() : buffer.get();
    // Only src can have gaps between its rows. With three or more steps, a middle one reads and
    // writes buffer from the same address.
    const int inStride = i == 0 ? (int)src.step[0] : w;
    uint8_t* stepOut = last ? out : buffer.get();
    if (last && halveStep) {
      scaleBy2(stepOut, in, w, h, inStride);
      w /= 2;
      h /= 2;
    } else {
      scaleBy4(stepOut, in, w, h, inStride);
      w /= 4;
      h /= 4;
    }
  }
}

double FrameDownscaler::reduceByBoxSteps(const cv::Mat& src, cv::Mat& dst, double newScale) {
  CV_Assert(src.type() == CV_8UC1);
  if (src.cols != sourceWidth || src.rows != sourceHeight || fabs(newScale - scale) > 1e-7)
    configure(src.size(), newScale);
  const int steps = quarterSteps + (halveStep ? 1 : 0);
  if (steps == 0) {
    // dst now shares src's pixels, so writing to it would change src.
    dst = src;
    return remainingScale;
  }
  int w = src.cols;
  int h = src.rows;
  for (int i = 0; i < steps; ++i) {
    const int factor = (i == steps - 1 && halveStep) ? 2 : 4;
    w /= factor;
    h /= factor;
  }
  // Only a buffer of dst's own is written: it may still be a header of an earlier source.
  if (dst.u == nullptr || dst.u->refcount != 1 || dst.rows != h || dst.cols != w ||
      dst.type() != CV_8UC1 || !dst.isContinuous())
    dst = cv::Mat(h, w, CV_8UC1);
  runBoxSteps(src, dst.ptr<uint8_t>());
  return remainingScale;
}

void scaleImage(FrameDownscaler& downscaler, const cv::Mat& src, cv::Mat& dst, double scale) {
  if (fabs(scale - 1.0) <= 1e-7)
    src.copyTo(dst);
  else
    downscaler.resize(src, dst, scale);
}

}  // namespace Kestrix
