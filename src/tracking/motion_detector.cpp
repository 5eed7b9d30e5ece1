#include "tracking/motion_detector.h"

#include <math.h>

#include <utility>

namespace Kestrix {

namespace {

const int kMaxRows = 480;
const float kMatchSigmas = 2.5f;
const float kExactMatch = 0.1f;
const double kSqrtTwoPi = 2.50662827463;
const float kMinVariance = 0.01f;
const float kMinSigma = 2.0f;
const float kNewSigma = 5.0f;
const float kWeightStep = 0.05f;
const float kBackgroundShare = 0.6f;

}  // namespace

int MotionDetector::gridRows(float aspectRatio) {
  const float rows = (float)kColumns / aspectRatio;
  // Also catches NaN and the infinities of a zero or negative aspect.
  if (!(rows >= 1.0f)) return 1;
  if (!(rows <= (float)kMaxRows)) return kMaxRows;
  return (int)rows;
}

MotionDetector::MotionDetector(float aspectRatio)
    : rows(gridRows(aspectRatio)),
      image(rows, kColumns, CV_8UC1, cv::Scalar(0)),
      mask(rows, kColumns, false),
      model(new Gaussian[3 * rows * kColumns]()),
      fitWidth(0),
      fitHeight(0),
      fitSourceWidth(0),
      fitSourceHeight(0),
      route(Fit),
      tapsPerColumn(0) {}

MotionDetector::~MotionDetector() {}

namespace {

// The cell update, inlined into the grid loop.
inline __attribute__((always_inline)) bool updateGaussians(MotionDetector::Gaussian* g, float x) {
  int k = -1;
  for (int i = 0; i < 3; ++i) {
    if (fabsf(x - g[i].mean) <= kMatchSigmas * g[i].sigma) {
      k = i;
      break;
    }
  }
  bool foreground;
  if (k >= 0) {
    MotionDetector::Gaussian& m = g[k];
    const float d = x - m.mean;
    const float sigma = m.sigma;
    float rho = 1.0f;
    if (fabsf(d) > kExactMatch) {
      const float e = -(d * d) / (sigma * sigma + sigma * sigma);
      rho = (float)(exp((double)e) / ((double)sigma * kSqrtTwoPi));
    }
    m.mean = x * rho + (1.0f - rho) * m.mean;
    const float variance = d * d * rho + sigma * sigma * (1.0f - rho);
    if (variance > kMinVariance) {
      const float s = (float)sqrt((double)variance);
      m.sigma = s < kMinSigma ? kMinSigma : s;
    }
    float before = 0.0f;
    for (int i = 0; i < k; ++i) before += g[i].weight;
    foreground = before > kBackgroundShare;
    m.weight += kWeightStep;
  } else {
    g[2].mean = x;
    g[2].sigma = kNewSigma;
    g[2].weight = kWeightStep;
    foreground = true;
  }
  const float inverse = 1.0f / (g[0].weight + g[1].weight + g[2].weight);
  for (int i = 0; i < 3; ++i) g[i].weight *= inverse;
  // One backward bubble pass: the heaviest record ends first.
  if (g[2].weight > g[1].weight) std::swap(g[1], g[2]);
  if (g[1].weight > g[0].weight) std::swap(g[0], g[1]);
  return foreground;
}

}  // namespace

bool MotionDetector::updateCell(Gaussian* cell, float x) { return updateGaussians(cell, x); }

namespace {

// Source cells [i, i + 1) scaled by `unit` against grid cells [j * length, (j + 1) *
// length), for `cells` grid cells, of a source `sourceCells` long: each grid cell's first
// source cell and overlaps, and the length it covers within the source.
template <typename Span>
void planSpans(int length, int unit, int cells, int sourceCells, std::vector<Span>& spans,
               std::vector<uint32_t>& weights) {
  spans.resize(cells);
  for (int j = 0; j < cells; ++j) {
    const int begin = j * length;
    const int end = begin + length;
    spans[j].first = begin / unit;
    spans[j].offset = (int32_t)weights.size();
    int i = begin / unit;
    uint32_t covered = 0;
    for (; i * unit < end && i < sourceCells; ++i) {
      const int from = i * unit > begin ? i * unit : begin;
      const int to = (i + 1) * unit < end ? (i + 1) * unit : end;
      weights.push_back((uint32_t)(to - from));
      covered += (uint32_t)(to - from);
    }
    spans[j].count = i - spans[j].first;
    spans[j].covered = covered;
  }
}

}  // namespace

void MotionDetector::planFit(const cv::Mat& workingImage, double scale) {
  // Where the downscaler's resize gives exactly the grid, the grid takes its bytes. For
  // the common cameras the fit below gives them without the area resize's allocation:
  // cells of 1 / remaining box pixels from the top left in both directions, a cell cut
  // off at the bottom averaged over what it covers, ties to even. That holds when the
  // remaining factor is exact in binary and its inverse no integer, or its inverse is an
  // odd integer (no ties); other such sizes run the resize itself. Where the resize
  // misses the grid, the grid spans the whole reduced image, ties up.
  const double remaining = downscaler.reduceByBoxSteps(workingImage, reduced, scale);
  const int sourceWidth = reduced.cols;
  const int sourceHeight = reduced.rows;
  cv::Mat routed;
  downscaler.resize(workingImage, routed, scale);
  fitSourceWidth = workingImage.cols;
  fitSourceHeight = workingImage.rows;
  if (routed.rows != rows || routed.cols != kColumns) {
    route = Fit;
  } else if (sourceWidth == kColumns ||
             (sourceWidth % kColumns == 0 && (sourceWidth / kColumns) % 2 == 1) ||
             (sourceWidth > kColumns && sourceWidth % kColumns != 0 &&
              remaining == (double)kColumns / sourceWidth &&
              remaining == (double)(float)remaining)) {
    route = FitLikeResize;
  } else {
    route = Resize;
    return;
  }
  // In x both ways agree: source column i spans [30i, 30i + 30) and grid column j
  // [j * sw, (j + 1) * sw). In y a grid row spans sw or sh units of the same kind.
  std::vector<Span> columnSpans;
  weights.clear();
  planSpans(sourceWidth, kColumns, kColumns, sourceWidth, columnSpans, weights);
  tapsPerColumn = 0;
  for (const Span& span : columnSpans)
    if (span.count > tapsPerColumn) tapsPerColumn = span.count;
  // Padding taps read the last source column with weight 0.
  columnFirst.assign(kColumns, 0);
  columnWeights.assign((size_t)kColumns * tapsPerColumn, 0);
  for (int j = 0; j < kColumns; ++j) {
    const Span& span = columnSpans[j];
    columnFirst[j] =
        span.first + tapsPerColumn <= sourceWidth ? span.first : sourceWidth - tapsPerColumn;
    for (int k = 0; k < span.count; ++k)
      columnWeights[(size_t)j * tapsPerColumn + (span.first - columnFirst[j]) + k] =
          weights[span.offset + k];
  }
  weights.clear();
  if (route == FitLikeResize)
    planSpans(sourceWidth, kColumns, rows, sourceHeight, rowSpans, weights);
  else
    planSpans(sourceHeight, rows, rows, sourceHeight, rowSpans, weights);
  for (Span& span : rowSpans) {
    const uint64_t area = (uint64_t)span.covered * (uint64_t)sourceWidth;
    span.area = (uint32_t)area;
    span.reciprocal = ((1ull << 40) + area - 1) / area;
  }
  rowSums.resize((size_t)sourceWidth);
  fitWidth = sourceWidth;
  fitHeight = sourceHeight;
}

namespace {

// One grid row from the column sums of its source rows: each grid column's weighted taps
// divided by the cell's area (exactly, through its 2^40-scaled reciprocal) and rounded,
// ties up or to even.
template <int Taps>
void fitGridRow(uint8_t* out, const uint32_t* sums, const int32_t* first, const uint32_t* weights,
                int taps, uint32_t area, uint64_t reciprocal, bool tiesToEven) {
  const int n = Taps > 0 ? Taps : taps;
  const uint64_t odd = tiesToEven ? 1 : 0;
  for (int j = 0; j < MotionDetector::kColumns; ++j, weights += n) {
    const uint32_t* p = sums + first[j];
    uint64_t sum = 0;
    for (int k = 0; k < n; ++k) sum += weights[k] * p[k];
    uint64_t value = (sum * reciprocal) >> 40;
    const uint64_t twice = 2 * (sum - value * area);
    // Up past the half; at the half too, unless ties go to even and the value is even.
    value += twice > area || (twice == area && (value & odd) == odd) ? 1 : 0;
    out[j] = (uint8_t)value;
  }
}

}  // namespace

void MotionDetector::fitToGrid(const cv::Mat& src) {
  // Exact area averaging: overlap-weighted sums down the columns into each grid row
  // first (contiguous), then along the row into the grid's columns.
  const int sw = src.cols;
  const int taps = tapsPerColumn;
  const uint32_t* w = weights.data();
  const int32_t* first = columnFirst.data();
  const uint32_t* tapWeights = columnWeights.data();
  const bool even = route == FitLikeResize;
  uint32_t* sums = rowSums.data();
  for (int q = 0; q < rows; ++q) {
    const Span& span = rowSpans[q];
    const uint8_t* in = src.ptr<uint8_t>(span.first);
    const uint32_t* rowWeights = w + span.offset;
    const uint32_t weight0 = rowWeights[0];
    for (int c = 0; c < sw; ++c) sums[c] = weight0 * in[c];
    for (int k = 1; k < span.count; ++k) {
      const uint8_t* row = src.ptr<uint8_t>(span.first + k);
      const uint32_t weight = rowWeights[k];
      for (int c = 0; c < sw; ++c) sums[c] += weight * row[c];
    }
    uint8_t* out = image.ptr<uint8_t>(q);
    const uint32_t area = span.area;
    const uint64_t reciprocal = span.reciprocal;
    switch (taps) {
      case 1: fitGridRow<1>(out, sums, first, tapWeights, taps, area, reciprocal, even); break;
      case 2: fitGridRow<2>(out, sums, first, tapWeights, taps, area, reciprocal, even); break;
      case 3: fitGridRow<3>(out, sums, first, tapWeights, taps, area, reciprocal, even); break;
      default: fitGridRow<0>(out, sums, first, tapWeights, taps, area, reciprocal, even); break;
    }
  }
}

bool MotionDetector::update(const cv::Mat& workingImage) {
  CV_Assert(workingImage.type() == CV_8UC1 && !workingImage.empty());
  const double scale = (double)((float)kColumns / (float)workingImage.cols);
  // The downscaler's reduction where it gives the grid's size, else the exact box steps
  // and a fit to the grid (the reduction may have a row more or less).
  if (workingImage.cols != fitSourceWidth || workingImage.rows != fitSourceHeight)
    planFit(workingImage, scale);
  if (route == Resize) {
    downscaler.resize(workingImage, image, scale);
    CV_Assert(image.rows == rows && image.cols == kColumns);
  } else {
    downscaler.reduceByBoxSteps(workingImage, reduced, scale);
    fitToGrid(reduced);
  }
  // Do not keep a header of the caller's image.
  if (reduced.data == workingImage.data) reduced.release();

  bool moved = false;
  Gaussian* cell = model.get();
  for (int r = 0; r < rows; ++r) {
    const uint8_t* values = image.ptr<uint8_t>(r);
    uint8_t* flags = mask.ptr<uint8_t>(r);
    for (int c = 0; c < kColumns; ++c, cell += 3) {
      const bool foreground = updateGaussians(cell, (float)values[c]);
      flags[c] = foreground ? 1 : 0;
      moved = moved || foreground;
    }
  }
  return !moved;
}

}  // namespace Kestrix
