/*
 * Trains a boosted cascade one stage at a time, each on the samples the stages so far still
 * accept. Callers first store positives and negative images, then call train(), which builds the
 * feature pool and, for each stage, filters the positives, gathers negative windows, trains and
 * appends the stage. The growing cascade is the shared state: it decides which samples the next
 * stage sees. Random choices are derived from the seed through mixSeed, so the windows picked do
 * not depend on the order in which threads finish.
 */
#include "trainer.h"

#include <math.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <random>

#include <opencv2/imgproc.hpp>

#include "boost.h"
#include "parallel.h"

namespace Kestrix {
namespace Training {

namespace {

// One SplitMix64 step. Each operation can be undone in 64-bit arithmetic, so different inputs give
// different outputs, and neighbouring inputs end up far apart. Overflow wraps, as defined for
// unsigned types.
uint64_t splitmix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uses the steady clock, so a change of the system time during a long run does not distort the
// result.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string bar(double fraction, int width = 30) {
  // Without the clamp, a fraction above 1 would make the count of dashes negative, which turns
  // into a huge string length. A fraction of 0.5 draws 15 of 30 marks.
  fraction = std::min(1.0, std::max(0.0, fraction));
  const int filled = (int)(fraction * width + 0.5);
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

}  // namespace

// Hashes after each value is mixed in, so the position of an argument matters: swapping a and b
// gives another seed. Callers use a constant as one of the values to keep their random streams
// apart.
uint64_t mixSeed(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  return splitmix(splitmix(splitmix(splitmix(seed) ^ a) ^ b) ^ c);
}

CascadeTrainer::CascadeTrainer(const TrainerParams& params) : params(params) {
  CV_Assert(params.window.width >= 3 && params.window.height >= 3);
}

CascadeTrainer::~CascadeTrainer() = default;

// Stores a deep copy, because copies of a cv::Mat share pixels and the caller may reuse its own.
// positives and positiveGroups grow together and are matched by index.
void CascadeTrainer::addPositive(const cv::Mat& sample, int group) {
  CV_Assert(sample.type() == CV_8UC1 && sample.size() == params.window);
  positives.push_back(sample.clone());
  positiveGroups.push_back(group);
}

void CascadeTrainer::addNegativeImage(const cv::Mat& image, const std::vector<cv::Rect>& exclude,
                                      int minWindow) {
  CV_Assert(image.type() == CV_8UC1);
  // The scan needs at least one pixel of room in both directions. With a 24 x 24 window, an image
  // 24 pixels wide would give no position and is dropped silently.
  if (image.cols <= params.window.width || image.rows <= params.window.height) return;
  negativeImages.push_back({image.clone(), exclude, minWindow});
}

// Collects up to `wanted` windows that the current cascade accepts although they show no object.
// The accepted windows of each image are put in a fixed pseudo-random order, and each pass takes a
// further slice of it, so no single image dominates. Returns fewer when the images run out;
// acceptance is the accepted share of the windows scanned in the first pass.
CascadeTrainer::Gathered CascadeTrainer::gatherNegatives(const TrainedCascade& current,
                                                         int stageIndex, int wanted) {
  Gathered out;
  const int images = (int)negativeImages.size();
  if (images == 0 || wanted <= 0) return out;
  const cv::Size window = params.window;
  const bool haar = params.featureType == FeatureType::Haar;
  const bool tilted = haar && current.features().hasTilted();
  // Twice the even share, rounded up and at least 1: 1000 windows from 300 images give a cap of 7.
  // The surplus makes up for images with few accepted windows.
  const int firstCap =
      params.negPerImage > 0 ? params.negPerImage : std::max(1, (2 * wanted + images - 1) / images);

  std::vector<int> order(images);
  for (int i = 0; i < images; ++i) order[i] = i;
  std::mt19937_64 rng(mixSeed(params.seed, 0x6e6567, (uint64_t)stageIndex));
  // Fisher-Yates shuffle, seeded per stage. The scan stops once enough windows are found, so
  // without it the images added first would be used at every stage.
  for (int i = images - 1; i > 0; --i)
    std::swap(order[i], order[std::uniform_int_distribution<int>(0, i)(rng)]);

  struct Scan {
    std::vector<cv::Mat> windows;
    long long scanned = 0;
    long long accepted = 0;
  };
  // Limits how many image pyramids are in memory at once: 32 images for 8 threads.
  const int batch = std::max(1, params.threads * 4);
  long long scannedTotal = 0, acceptedTotal = 0;
  // Each pass takes ranks lo up to hi of every image. A cap of 7 gives 0 to 7, then 7 to 28, then
  // 28 to 112.
  long long lo = 0, hi = firstCap;
  for (int pass = 0; (int)out.samples.size() < wanted; ++pass) {
    bool more = false;
    for (int start = 0; start < images && (int)out.samples.size() < wanted; start += batch) {
      const int count = std::min(batch, images - start);
      // Levels and their integral images are made here; the threads only scan them.
      struct Level {
        cv::Mat image;
        IntegralView integral;
        double factor = 1.0;
        bool scanned = false;
      };
      std::vector<std::vector<Level>> levels(count);
      for (int k = 0; k < count; ++k) {
        const NegativeImage& source = negativeImages[order[start + k]];
        double factor = 1.0;
        // The window keeps its size and the image shrinks. A 160 x 160 image with a 24 x 24 window
        // gets 11 levels: the last is 26 pixels wide, and the next would be 22.
        for (;; factor *= 1.2) {
          const cv::Size win(cvRound(window.width * factor), cvRound(window.height * factor));
          const cv::Size scaled(cvRound(source.image.cols / factor),
                                cvRound(source.image.rows / factor));
          if (scaled.width - window.width <= 0 || scaled.height - window.height <= 0) break;
          // Added even if the level is then skipped, so the index stands for the same scale
          // whatever minWindow is.
          levels[k].emplace_back();
          Level& level = levels[k].back();
          level.factor = factor;
          // win is the window's size in source pixels. With minWindow 40 and a window of 24, the
          // sizes 24, 29 and 35 are skipped and 41 is the first one scanned.
          if (win.width < source.minWindow || win.height < source.minWindow) continue;
          cv::resize(source.image, level.image, scaled, 0, 0, cv::INTER_LINEAR);
          if (params.featureType == FeatureType::Hog)
            level.integral.setHogImage(level.image);
          else
            level.integral.setImage(level.image, haar, tilted);
          level.scanned = true;
        }
      }
      struct Hit {
        uint64_t rank;
        int level, x, y;
      };
      std::vector<std::vector<Hit>> chosen(count);
      std::vector<Scan> scans(count);
      // Each task writes only to its own entries of chosen and scans and reads the rest, so no
      // lock is needed.
      parallelFor(count, params.threads, [&](int k) {
        const int index = order[start + k];
        const NegativeImage& source = negativeImages[index];
        // Each task has its own evaluator, since setIntegral changes its state.
        CascadeEvaluator evaluator(current);
        std::vector<Hit> hits;
        Scan& scan = scans[k];
        for (int li = 0; li < (int)levels[k].size(); ++li) {
          const Level& level = levels[k][li];
          if (!level.scanned) continue;
          const double factor = level.factor;
          const cv::Size win(cvRound(window.width * factor), cvRound(window.height * factor));
          const cv::Size range(level.image.cols - window.width, level.image.rows - window.height);
          evaluator.setIntegral(level.integral);
          for (int y = 0; y < range.height; ++y)
            for (int x = 0; x < range.width; ++x) {
              // Maps the window back to source pixels, where the excluded boxes are given. An
              // overlap of one pixel is enough to skip it, and skipped windows do not count as
              // scanned.
              const cv::Rect r(cvRound(x * factor), cvRound(y * factor), win.width, win.height);
              bool excluded = false;
              for (const cv::Rect& e : source.exclude)
                if ((r & e).area() > 0) {
                  excluded = true;
                  break;
                }
              if (excluded) continue;
              ++scan.scanned;
              if (evaluator.run(cv::Point(x, y)) != 1) continue;
              // Packs level, y and x into one number, with 20 bits each for x and y, so ids stay
              // distinct for coordinates below 1048576.
              const uint64_t id = ((uint64_t)li << 40) | ((uint64_t)y << 20) | (uint64_t)x;
              // The rank depends on the image's own index and the window's id, not on the pass. A
              // later pass therefore sees the same order and continues where the last one ended,
              // without repeats.
              hits.push_back(
                  {mixSeed(params.seed, (uint64_t)stageIndex, (uint64_t)index, id), li, x, y});
            }
        }
        scan.accepted = (long long)hits.size();
        // Earlier passes have already taken all hits of this image.
        if ((long long)hits.size() <= lo) return;
        const auto byRank = [](const Hit& a, const Hit& b) { return a.rank < b.rank; };
        const long long end = std::min<long long>(hi, (long long)hits.size());
        // Moves the lowest ranks to the front without sorting the full list; only the part that is
        // kept gets sorted below.
        if (end < (long long)hits.size())
          std::nth_element(hits.begin(), hits.begin() + end, hits.end(), byRank);
        hits.resize(end);
        std::sort(hits.begin(), hits.end(), byRank);
        chosen[k].assign(hits.begin() + lo, hits.end());
      });
      // Cuts the windows out as clones, because a plain sub-matrix would keep the whole level in
      // memory after the batch.
      for (int k = 0; k < count; ++k)
        for (const Hit& h : chosen[k])
          scans[k].windows.push_back(
              levels[k][h.level].image(cv::Rect(h.x, h.y, window.width, window.height)).clone());
      for (Scan& scan : scans) {
        // Later passes scan the same windows again, so only the first one counts towards
        // acceptance.
        if (pass == 0) {
          scannedTotal += scan.scanned;
          acceptedTotal += scan.accepted;
        }
        // The image still has hits beyond this slice, so another pass can find new windows.
        if (scan.accepted > hi) more = true;
        for (cv::Mat& w : scan.windows) {
          if ((int)out.samples.size() >= wanted) break;
          out.samples.push_back(std::move(w));
        }
      }
      if (params.log) {
        *params.log << "\r  negatives " << bar((double)out.samples.size() / wanted) << " "
                    << out.samples.size() << "/" << wanted << ", pass " << pass + 1 << ", images "
                    << std::min(images, start + count) << "/" << images << "   " << std::flush;
      }
    }
    if (!more) break;
    lo = hi;
    hi *= 4;
  }
  if (params.log) *params.log << "\n";
  out.acceptance = scannedTotal > 0 ? (double)acceptedTotal / (double)scannedTotal : 0.0;
  return out;
}

// Rebuilds the pool and starts from an empty cascade, then adds up to params.stages stages. It
// ends early, keeping the finished stages, when positives or negatives run short, acceptance falls
// below the limit, or no feature helps. The returned reference is to a member that the next call
// replaces.
const TrainedCascade& CascadeTrainer::train() {
  if (params.featureType == FeatureType::Lbp)
    pool.reset(new FeaturePool(FeaturePool::makeLbp(params.window)));
  else if (params.featureType == FeatureType::Hog)
    pool.reset(new FeaturePool(FeaturePool::makeHog(params.window, params.hogMaxFeatures,
                                                    mixSeed(params.seed, 0x686f67))));
  else
    pool.reset(new FeaturePool(FeaturePool::makeHaar(params.window, params.haarTilted,
                                                     params.haarMaxFeatures,
                                                     mixSeed(params.seed, 0x68616172))));
  cascade.reset(new TrainedCascade(*pool, params.stage));
  stageSummaries.clear();
  std::ostream* log = params.log;
  if (log)
    *log << "features: " << pool->size()
         << (params.featureType == FeatureType::Lbp   ? " LBP"
             : params.featureType == FeatureType::Hog ? " HOG"
                                                      : " Haar")
         << ", window " << params.window.width << "x" << params.window.height << ", positives "
         << positives.size() << ", negative images " << negativeImages.size()
         << (params.stage.maxDepth > 1 ? ", depth " + std::to_string(params.stage.maxDepth) : "")
         << ", threads " << params.threads << ", seed " << params.seed << "\n";
  const auto trainingStart = std::chrono::steady_clock::now();

  for (int s = 0; s < params.stages; ++s) {
    const auto stageStart = std::chrono::steady_clock::now();
    // Checked afresh at every stage: a positive that the cascade already rejects cannot be won
    // back by a later stage, so it is left out.
    std::vector<char> keep(positives.size(), 1);
    {
      CascadeEvaluator evaluator(*cascade);
      if (evaluator.stageCount() > 0)
        for (size_t i = 0; i < positives.size(); ++i) {
          evaluator.setImage(positives[i]);
          keep[i] = evaluator.run(cv::Point(0, 0)) == 1;
        }
    }
    std::vector<cv::Mat> stagePositives;
    std::vector<int> stageGroups;
    for (size_t i = 0; i < positives.size(); ++i)
      if (keep[i]) {
        stagePositives.push_back(positives[i]);
        // Stays empty unless hit rates are kept per group; when filled, it matches stagePositives
        // index by index.
        if (params.hitRatePerGroup) stageGroups.push_back(positiveGroups[i]);
      }
    if (stagePositives.size() < 10) {
      if (log)
        *log << "stage " << s << ": only " << stagePositives.size()
             << " positives left; stopping\n";
      break;
    }
    const int wanted =
        params.numNeg > 0 ? params.numNeg : (int)lround(params.negRatio * stagePositives.size());
    if (log)
      *log << "stage " << s << ": " << stagePositives.size() << " positives, sampling " << wanted
           << " negatives\n";
    Gathered negatives = gatherNegatives(*cascade, s, wanted);
    // Not tested at stage 0, where there is no earlier stage whose acceptance could be judged.
    if (s > 0 && negatives.acceptance < params.minAcceptance) {
      if (log)
        *log << "stage " << s << ": acceptance " << negatives.acceptance
             << " below the limit; stopping\n";
      break;
    }
    // A tenth of the wanted number is enough to go on: 300 of 3000. The lower bound of 1 matters
    // when wanted is below 10.
    if ((int)negatives.samples.size() < std::max(1, wanted / 10)) {
      if (log)
        *log << "stage " << s << ": only " << negatives.samples.size()
             << " negatives left; stopping\n";
      break;
    }
    StageSamples samples(*pool, stagePositives, negatives.samples, params.threads);
    StageReport last{0, 0, 1};
    // A copy, so the early limits apply to this stage alone. With earlyStages = 3 they hold for
    // stages 0, 1 and 2.
    StageParams stageParams = params.stage;
    if (s < params.earlyStages) {
      stageParams.maxFalseAlarm = params.earlyFalseAlarm;
      stageParams.minHitRate = params.earlyHitRate;
    }
    Stage stage = trainStage(
        *pool, samples, stageParams, params.threads,
        [&](const StageReport& r) {
          // Kept even without a log, because the summary below is built from the last report.
          last = r;
          if (log) {
            char line[160];
            snprintf(line, sizeof line, "\r  weak %3d  hit rate %.4f  false alarm %.4f   ",
                     r.weakCount, r.hitRate, r.falseAlarm);
            *log << line << std::flush;
          }
        },
        stageGroups, params.balanceGroups);
    if (stage.weak.empty()) {
      if (log) *log << "stage " << s << ": no feature separates the samples; stopping\n";
      break;
    }
    cascade->addStage(stage);
    // The acceptance was measured while gathering negatives, so it describes the cascade before
    // this stage was added.
    StageSummary summary{last.weakCount,
                         last.hitRate,
                         last.falseAlarm,
                         (int)stagePositives.size(),
                         (int)negatives.samples.size(),
                         negatives.acceptance,
                         secondsSince(stageStart)};
    stageSummaries.push_back(summary);
    if (log) {
      char line[256];
      snprintf(line, sizeof line,
               "\nstage %2d done: %3d weak, hit rate %.4f, false alarm %.4f, acceptance so far "
               "%.3g, %.1f s "
               "(total %.1f s)\n",
               s, summary.weakCount, summary.hitRate, summary.falseAlarm, summary.acceptance,
               summary.seconds, secondsSince(trainingStart));
      *log << line << std::flush;
    }
    // Writing after each stage means an interrupted run leaves the finished stages on disk. A
    // failed write is logged and training goes on.
    if (!params.outputPath.empty()) {
      if (!cascade->save(params.outputPath) && log)
        *log << "cannot write " << params.outputPath << "\n";
      if (params.keepStages) {
        std::string path = params.outputPath;
        const size_t dot = path.find_last_of('.');
        // Removes the extension only if no slash follows the dot, so a dot in a folder name is
        // left alone. "out/m.xml" becomes "out/m.01.xml" after the first stage.
        if (dot != std::string::npos && path.find('/', dot) == std::string::npos) path.resize(dot);
        char suffix[16];
        snprintf(suffix, sizeof suffix, ".%02d.xml", s + 1);
        if (!cascade->save(path + suffix) && log) *log << "cannot write " << path + suffix << "\n";
      }
    }
  }
  return *cascade;
}

}  // namespace Training
}  // namespace Kestrix
