// kestrix-train-cascade: trains a boosted cascade and writes it as a model file.
#include <math.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "cascade_runner.h"
#include "composite.h"
#include "options.h"
#include "samples.h"
#include "trainer.h"

using namespace Kestrix::Training;

namespace {

// The defaults in brackets are plain text. The values that take effect are the fallbacks passed to
// options in main, so the two have to be changed together.
const char* kUsage =
    "usage: kestrix-train-cascade --output MODEL.xml [options]\n"
    "positives:\n"
    "  --pos-set DIR        a data set (DIR/annotations/SPLIT.csv, DIR/frames/SPLIT/); repeatable\n"
    "  --label NAME         box label used as positive; repeatable\n"
    "  --pos-frames DIR:LIST  positives of the set DIR only from the frames named in LIST (one a\n"
    "                       line, # comments; a line may add the direction the hand points,\n"
    "                       degrees clockwise from up, and its samples are turned upright); its\n"
    "                       other frames still serve as negatives\n"
    "  --skip-frames DIR:LIST  the frames of the set DIR named in LIST serve neither as positives\n"
    "                       nor as negatives (frames kept for validation)\n"
    "  --pos-crops DIR      square crop images, every file under DIR; repeatable\n"
    "  --crop-fraction F    central share of a crop's side taken (1)\n"
    "  --box-scale F        sample side = F x sqrt(box width x box height) (1)\n"
    "  --variants N         samples per box or crop, the unchanged one included (1)\n"
    "  --set-variants DIR:N  samples per positive box of the set DIR instead (a small set of\n"
    "                       hands that the others lack weighs more); repeatable\n"
    "  --max-angle DEG --scale-jitter F --shift-jitter F --gain F --bias LEVELS\n"
    "  --aspect-jitter F    width over height of every positive, box samples and composited\n"
    "                       hands, times a factor in [1 / (1 + F), 1 + F], the area kept (0)\n"
    "  --mirror             add mirrored positives\n"
    "  --pos-cutouts DIR    hand crops on a light plain background, cut out and pasted onto the\n"
    "                       --composite-backgrounds photos (repeatable), --composites N times "
    "each\n"
    "  --pos-plain-cutouts DIR  as --pos-cutouts, for crops whose plain background is lighter or\n"
    "                       darker than the hand\n"
    "  --pos-patches DIR    square crops of side 1.2 x the box, centred on it, pasted whole "
    "(edges\n"
    "                       feathered) like the cut-outs\n"
    "  --composite-height MIN,MAX (0.3,0.7)  hand height, share of the 320x240 composite frame\n"
    "negatives:\n"
    "  --neg-set DIR        frames of a data set, every box (any label) excluded; repeatable\n"
    "  --neg-label NAME     boxes of this label are not excluded (hard negatives), in every set;\n"
    "                       repeatable\n"
    "  --neg-cutouts DIR    hand crops of other shapes, composited --neg-composites N times (2) "
    "each as\n"
    "                       negative frames; repeatable\n"
    "  --neg-sizes A,B,...  long sides at which those frames are used (the --long-side)\n"
    "  --backgrounds DIR    photos without the object, every image under DIR; repeatable\n"
    "  --bg-sizes A,B,...   long sides at which each photo is used (160,240,360)\n"
    "  --min-window N       smallest window side sampled, pixels of the detection image (the "
    "window width)\n"
    "  --num-neg N | --neg-ratio F (2)   negatives per stage\n"
    "  --neg-per-image N    most windows per image and stage (auto)\n"
    "training:\n"
    "  --feature lbp|haar|hog (lbp)  --no-tilted  --haar-max-features N (40000)\n"
    "  --hog-max-features N (12000)\n"
    "  --width N --height N (24)  --stages N (20)  --min-hit-rate F (0.995)\n"
    "  --max-false-alarm F (0.5)  --max-weak N (100)  --min-acceptance F (1e-7)\n"
    "  --depth N (1)        levels of splits per weak classifier: 1 stumps, 2 trees of up to\n"
    "                       3 splits and 4 leaves\n"
    "  --early-stages N --early-false-alarm F --early-hit-rate F   the first N stages stop at\n"
    "                       false alarm F and keep hit rate F (cheap stages; by default the\n"
    "                       --max-false-alarm and --min-hit-rate of the others)\n"
    "  --keep-stages        also keep every stage's cascade as MODEL.NN.xml\n"
    "  --hit-rate-per-source  every stage keeps its hit rate on each positive source apart\n"
    "                       (each --pos-set, --pos-crops, --pos-cutouts, --pos-patches,\n"
    "                       --pos-plain-cutouts)\n"
    "  --balance-sources    as --hit-rate-per-source, and every source starts a stage with the\n"
    "                       same share of the positives' weight\n"
    "  --split NAME (train)  --long-side N (160)  --border N (8)  --threads N (8)  --seed N (1)\n";

// Integers from a comma-separated list: "160,240,360" gives three, an empty text gives none. An
// item that does not start with a number, such as the empty one in "160,,240", makes std::stoi
// throw.
std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

// Adds a slash only where one is missing, so DIR may be given with or without its trailing slash;
// an empty a leaves b unchanged.
std::string join(const std::string& a, const std::string& b) {
  return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
}

// The frames an option's DIR:LIST names, each with the direction its hand points (degrees
// clockwise from up; 0 when the line names only the frame), added to lists[DIR].
void readFrameList(const std::string& option, const std::string& entry,
                   std::map<std::string, std::map<std::string, double>>& lists) {
  // The last colon separates the two parts, so DIR may contain colons itself but LIST may not.
  const size_t colon = entry.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--" + option + " DIR:LIST");
  std::ifstream in(entry.substr(colon + 1));
  if (!in) throw std::runtime_error("cannot read " + entry.substr(colon + 1));
  // The entry is created before any line is read, so a list without names still counts as a list
  // for DIR and leaves it without chosen frames. Several lists for the same DIR are merged.
  std::map<std::string, double>& names = lists[entry.substr(0, colon)];
  for (std::string line; std::getline(in, line);) {
    // Only a # in the first column starts a comment. After a frame name it would be read as the
    // direction and refused.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, rest;
    double pointing = 0;
    fields >> name;
    if (fields >> rest) {
      char* end = nullptr;
      pointing = strtod(rest.c_str(), &end);
      // A direction must be one whole finite number with nothing after it. *end has to be tested
      // before the next read, which reuses rest and so overwrites the text that end points into.
      if (*end || !std::isfinite(pointing) || (fields >> rest))
        throw std::runtime_error("bad line in " + entry.substr(colon + 1) + ": " + line);
    }
    // A frame listed twice keeps the direction of its last line.
    names[name] = pointing;
  }
}

// The --set-variants entries, DIR:N, by set.
std::map<std::string, int> readSetVariants(const Options& options) {
  std::map<std::string, int> out;
  for (const std::string& entry : options.all("set-variants")) {
    const size_t colon = entry.rfind(':');
    char* end = nullptr;
    // Without a colon n is 0, and the test below then stops at n < 1 before it would read through
    // end, which is still null. "DIR:" and "DIR:x" also parse as 0 and are refused.
    const long n = colon == std::string::npos ? 0 : strtol(entry.c_str() + colon + 1, &end, 10);
    if (n < 1 || *end)
      throw std::runtime_error("--set-variants: a set and a number of samples (1 or more), not " +
                               entry);
    // For a set named twice the last number holds.
    out[entry.substr(0, colon)] = (int)n;
  }
  return out;
}

}  // namespace

// Reads the options into params, collects positives and negative images from data sets, crops,
// cut-outs and photos into one trainer, then trains and saves. The order of these sections
// matters: group numbers and sample seeds both come from counters that run on from one section to
// the next, so moving a section changes the result for the same seed.
int main(int argc, char** argv) {
  return KestrixTools::runTool("kestrix-train-cascade", kUsage, argc, argv, [&]() -> int {
    // Names in this set stand alone. An option missing here takes the following argument as its
    // value, so a new flag has to be added both here and in the list below.
    const Options options(
        argc, argv,
        {"mirror", "no-tilted", "keep-stages", "hit-rate-per-source", "balance-sources", "help"});
    if (!options.has("output")) throw KestrixTools::UsageError("--output MODEL.xml is needed");
    // Each option read further down must be listed here, otherwise giving it ends the run as an
    // unknown option.
    options.check({"output",
                   "pos-set",
                   "label",
                   "pos-crops",
                   "crop-fraction",
                   "box-scale",
                   "variants",
                   "set-variants",
                   "max-angle",
                   "scale-jitter",
                   "shift-jitter",
                   "aspect-jitter",
                   "gain",
                   "bias",
                   "mirror",
                   "neg-set",
                   "backgrounds",
                   "bg-sizes",
                   "min-window",
                   "neg-sizes",
                   "num-neg",
                   "neg-ratio",
                   "neg-per-image",
                   "feature",
                   "no-tilted",
                   "haar-max-features",
                   "hog-max-features",
                   "width",
                   "height",
                   "stages",
                   "min-hit-rate",
                   "max-false-alarm",
                   "max-weak",
                   "depth",
                   "min-acceptance",
                   "keep-stages",
                   "split",
                   "long-side",
                   "border",
                   "threads",
                   "seed",
                   "help",
                   "pos-cutouts",
                   "composite-backgrounds",
                   "composites",
                   "composite-height",
                   "neg-label",
                   "neg-cutouts",
                   "neg-composites",
                   "pos-patches",
                   "pos-plain-cutouts",
                   "pos-frames",
                   "skip-frames",
                   "face-negatives",
                   "face-region",
                   "early-stages",
                   "early-false-alarm",
                   "early-hit-rate",
                   "hit-rate-per-source",
                   "balance-sources"});

    TrainerParams params;
    const std::string feature = options.text("feature", "lbp");
    if (feature != "lbp" && feature != "haar" && feature != "hog")
      throw std::runtime_error("--feature must be lbp, haar or hog");
    params.featureType = feature == "lbp"   ? FeatureType::Lbp
                         : feature == "hog" ? FeatureType::Hog
                                            : FeatureType::Haar;
    params.window = cv::Size((int)options.integer("width", 24), (int)options.integer("height", 24));
    params.stages = (int)options.integer("stages", 20);
    params.stage.minHitRate = options.real("min-hit-rate", 0.995);
    params.stage.maxFalseAlarm = options.real("max-false-alarm", 0.5);
    params.stage.maxWeakCount = (int)options.integer("max-weak", 100);
    params.stage.maxDepth = (int)options.integer("depth", 1);
    if (params.stage.maxDepth != 1 && params.stage.maxDepth != 2)
      throw std::runtime_error("--depth must be 1 or 2");
    params.earlyStages = (int)options.integer("early-stages", 0);
    // Both early values fall back to the ones just read, so params.stage has to be filled first.
    // With --max-false-alarm 0.4 and no early value, the early stages use 0.4 too.
    params.earlyFalseAlarm = options.real("early-false-alarm", params.stage.maxFalseAlarm);
    params.earlyHitRate = options.real("early-hit-rate", params.stage.minHitRate);
    params.numNeg = (int)options.integer("num-neg", 0);
    params.negRatio = options.real("neg-ratio", 2.0);
    params.negPerImage = (int)options.integer("neg-per-image", 0);
    params.minAcceptance = options.real("min-acceptance", 1e-7);
    params.haarTilted = !options.has("no-tilted");
    params.haarMaxFeatures = (int)options.integer("haar-max-features", 40000);
    params.hogMaxFeatures = (int)options.integer("hog-max-features", 12000);
    params.threads = (int)options.integer("threads", 8);
    params.seed = (uint64_t)options.integer("seed", 1);
    params.log = &std::cout;
    params.outputPath = options.text("output");
    params.keepStages = options.has("keep-stages");
    // Balancing implies the hit rate per source, so either option switches it on.
    params.hitRatePerGroup = options.has("hit-rate-per-source") || options.has("balance-sources");
    params.balanceGroups = options.has("balance-sources");
    // Every positive source (a data set, a crop, cut-out or patch folder) is a group.
    int sources = 0;

    // The split names both the annotation file, annotations/SPLIT.csv, and the image folder,
    // frames/SPLIT/, of each data set.
    const std::string split = options.text("split", "train");
    const int longSide = (int)options.integer("long-side", 160);
    const int border = (int)options.integer("border", 8);
    const int minWindow = (int)options.integer("min-window", params.window.width);
    const double boxScale = options.real("box-scale", 1.0);
    AugmentParams augment;
    augment.variants = (int)options.integer("variants", 1);
    augment.maxAngle = options.real("max-angle", 0);
    augment.scaleJitter = options.real("scale-jitter", 0);
    augment.shiftJitter = options.real("shift-jitter", 0);
    augment.aspectJitter = options.real("aspect-jitter", 0);
    // samplePositives draws a stretch only for a jitter above 0, so a negative value would have no
    // effect there and go unnoticed without this test.
    if (augment.aspectJitter < 0) throw std::runtime_error("--aspect-jitter must be 0 or more");
    augment.gain = options.real("gain", 0);
    augment.bias = options.real("bias", 0);
    augment.mirror = options.has("mirror");
    const std::vector<std::string> negLabelList = options.all("neg-label");
    const std::set<std::string> negLabels(negLabelList.begin(), negLabelList.end());
    const std::vector<std::string> labelList = options.all("label");
    const std::set<std::string> labels(labelList.begin(), labelList.end());

    // Without --neg-sizes the frames serve as negatives at the long side alone, where the view
    // made for the positives can be used again.
    const std::vector<int> negSizes =
        parseList(options.text("neg-sizes", std::to_string(longSide)));
    CascadeRunner faceRunner;
    const bool faceNegatives = options.has("face-negatives");
    // The option's value is the path of a cascade. Loading it here makes a bad path end the run
    // before any frame is read.
    if (faceNegatives && !faceRunner.load(options.text("face-negatives")))
      throw std::runtime_error("cannot load " + options.text("face-negatives"));
    const double faceRegion = options.real("face-region", 2.0);
    // Written as a negation so that NaN, which strtod accepts as a number, is refused as well.
    if (!(faceRegion > 0)) throw std::runtime_error("--face-region must be above 0");
    // params has to be complete at this point, since the trainer takes its settings at
    // construction.
    CascadeTrainer trainer(params);
    // Counts boxes, crops and composites across the whole run and goes into each one's seed.
    // Adding a source therefore changes the jitter of the sources that come after it.
    uint64_t sampleNumber = 0;
    // One buffer for all sources. samplePositives appends to it, so it is cleared before each
    // call; otherwise earlier samples would be added to the trainer again.
    std::vector<cv::Mat> samples;

    // Data sets: positives from the chosen labels, negatives from the frames with every box
    // excluded.
    std::vector<std::string> posSets = options.all("pos-set"), negSets = options.all("neg-set");
    // The union visits a set once even when it gives both positives and negatives or is named
    // twice. It is sorted, so group numbers follow the order of the paths and not that of the
    // command line.
    std::set<std::string> allSets(posSets.begin(), posSets.end());
    allSets.insert(negSets.begin(), negSets.end());
    // Listed frames, each with the direction its hand points: the samples are turned upright.
    std::map<std::string, std::map<std::string, double>> posFrames, skipFrames;
    // DIR is compared as text with the --pos-set and --neg-set values, so "data/a" and "data/a/"
    // are different sets. The checks below turn such a mismatch into an error, where a plain
    // lookup would just ignore the list.
    for (const std::string& entry : options.all("pos-frames"))
      readFrameList("pos-frames", entry, posFrames);
    for (const std::string& entry : options.all("skip-frames"))
      readFrameList("skip-frames", entry, skipFrames);
    for (const auto& listed : posFrames)
      if (std::find(posSets.begin(), posSets.end(), listed.first) == posSets.end())
        throw std::runtime_error("--pos-frames " + listed.first + ": not a --pos-set");
    const std::map<std::string, int> setVariants = readSetVariants(options);
    for (const auto& set : setVariants)
      if (std::find(posSets.begin(), posSets.end(), set.first) == posSets.end())
        throw std::runtime_error("--set-variants " + set.first + ": not a --pos-set");
    for (const auto& listed : skipFrames)
      if (!allSets.count(listed.first))
        throw std::runtime_error("--skip-frames " + listed.first +
                                 ": not a --pos-set or --neg-set");
    for (const std::string& set : allSets) {
      const bool usePos = std::find(posSets.begin(), posSets.end(), set) != posSets.end();
      const bool useNeg = std::find(negSets.begin(), negSets.end(), set) != negSets.end();
      const std::vector<LabelledBox> boxes = readBoxes(join(set, "annotations/" + split + ".csv"));
      std::map<std::string, std::vector<cv::Rect>> byFile;
      for (const auto& box : boxes) {
        // The entry is made even if the box is not excluded, so a frame whose boxes all have a
        // --neg-label is still visited. Frames without a line in the annotation file are not.
        std::vector<cv::Rect>& excluded = byFile[box.file];
        // A box stays open to negatives only if its label is a --neg-label and not also a --label.
        // A label given as both stays excluded, so that no window is positive and negative at
        // once.
        if (!negLabels.count(box.label) || labels.count(box.label)) excluded.push_back(box.rect);
      }
      const auto listed = posFrames.find(set);
      const auto skipped = skipFrames.find(set);
      // A listed name that matches no annotated frame would have no effect in the loop below, so a
      // typing error in a list ends the run here.
      for (const auto* lists : {&posFrames, &skipFrames}) {
        const auto found = lists->find(set);
        if (found == lists->end()) continue;
        for (const auto& name : found->second)
          if (!byFile.count(name.first))
            throw std::runtime_error((lists == &posFrames ? "--pos-frames " : "--skip-frames ") +
                                     set + ": " + name.first + " is not a frame of " +
                                     join(set, "annotations/" + split + ".csv"));
      }
      int skippedHere = 0;
      int positivesHere = 0;
      int faceRegionsHere = 0;
      AugmentParams setAugment = augment;
      // Only the number of samples differs per set; the jitter ranges stay those of the command
      // line.
      if (setVariants.count(set)) setAugment.variants = setVariants.at(set);
      // Numbers are used up by positive sources alone, so groups run from 0 without gaps. A set
      // that gives only negatives has -1, which never reaches addPositive.
      const int group = usePos ? sources++ : -1;
      // The map yields frames by name, so the order of frames in the annotation file does not
      // affect the seeds; the order of boxes within one frame does.
      for (const auto& entry : byFile) {
        // Skipping comes before the image is loaded and before any sample is counted, so the
        // frame's boxes use up no sample numbers.
        if (skipped != skipFrames.end() && skipped->second.count(entry.first)) {
          ++skippedHere;
          continue;
        }
        const cv::Mat frame = loadGrey(join(set, "frames/" + split + "/" + entry.first));
        const DetectionView view = makeDetectionView(frame, longSide, border);
        // A set without a --pos-frames list gives positives from each frame that is not skipped;
        // with a list, only from the frames it names.
        const bool takePositives =
            usePos && (listed == posFrames.end() || listed->second.count(entry.first));
        // at() cannot throw here: with a list present, takePositives is true only if the list
        // holds this frame.
        const double pointing =
            takePositives && listed != posFrames.end() ? listed->second.at(entry.first) : 0.0;
        // One pass over the frame's boxes: each must lie in it, and the positives are sampled.
        for (const auto& box : boxes) {
          // The full box list is searched because byFile has lost the labels and holds only the
          // excluded rectangles.
          if (box.file != entry.first) continue;
          // The intersection equals the box only if the box lies wholly inside the frame. The test
          // precedes the label filter, so it covers boxes of each label and frames that serve only
          // as negatives.
          if ((box.rect & cv::Rect(0, 0, frame.cols, frame.rows)) != box.rect)
            throw std::runtime_error(entry.first + ": a box lies outside the frame");
          if (!takePositives || !labels.count(box.label)) continue;
          const cv::Rect2d r = view.toView(box.rect);
          // The side of a square with the box's area: a 60 x 40 box at scale 0.5 is 30 x 20 in the
          // view, so the side is about 24.5, or 29.4 with --box-scale 1.2.
          const double side = boxScale * sqrt(r.width * r.height);
          samples.clear();
          // The centre and side are passed unrounded, so small boxes lose no precision in a
          // reduced view. Crops further down use the same salt; the running sampleNumber tells
          // their seed inputs apart.
          samplePositives(view.image, cv::Point2d(r.x + r.width / 2, r.y + r.height / 2), side,
                          params.window, setAugment,
                          mixSeed(params.seed, 0x706f73, sampleNumber++), samples, pointing);
          for (const auto& s : samples) trainer.addPositive(s, group);
          // Counts samples and not boxes: 3 variants with mirroring add 6 for one box.
          positivesHere += (int)samples.size();
        }
        if (useNeg) {
          // Stays empty without --face-negatives, and the loop over face regions below then adds
          // nothing.
          std::vector<cv::Rect> faces;
          if (faceNegatives) {
            cv::Mat equalised;
            // Faces are searched in the full-size frame and not in the reduced view, so the
            // rectangles are in frame pixels, as faceRegions expects. The result goes to a new
            // image because frame is still needed unequalised for the other views.
            cv::equalizeHist(frame, equalised);
            faces = faceRunner.detect(equalised, 1.1, 3, cv::Size(24, 24));
          }
          for (int size : negSizes) {
            // Views of other sizes are made from the frame again and not from view, which is
            // already reduced and has a border.
            const DetectionView negView =
                size == longSide ? view : makeDetectionView(frame, size, border);
            std::vector<cv::Rect> exclude;
            for (const cv::Rect& r : entry.second) {
              const cv::Rect2d v = negView.toView(r);
              // Rounds outward so that the excluded rectangle covers the whole box: edges at 10.3
              // and 20.6 become 10 and 21, a width of 11.
              exclude.push_back(cv::Rect((int)floor(v.x), (int)floor(v.y),
                                         (int)ceil(v.x + v.width) - (int)floor(v.x),
                                         (int)ceil(v.y + v.height) - (int)floor(v.y)));
            }
            trainer.addNegativeImage(negView.image, exclude, minWindow);
            // The parts around faces again, as images of their own: more of their windows.
            for (const cv::Rect& region : faceRegions(negView, faces, faceRegion)) {
              std::vector<cv::Rect> inRegion;
              // Excluded boxes move into the region's own coordinates. A box at x = 50 in a region
              // that starts at x = 30 lies at 20; one that begins left of the region gets a
              // negative x.
              for (const cv::Rect& r : exclude) inRegion.push_back(r - region.tl());
              // image(region) is only a header onto the view's pixels with the view's row step.
              // clone gives the region a compact image of its own.
              trainer.addNegativeImage(negView.image(region).clone(), inRegion, minWindow);
              ++faceRegionsHere;
            }
          }
        }
      }
      // skippedHere counts entries of byFile, so it cannot exceed its size and the unsigned
      // difference does not wrap.
      std::cout << set << ": " << byFile.size() - skippedHere << " frames"
                << (skippedHere ? " (" + std::to_string(skippedHere) + " skipped)" : "")
                << (usePos ? ", " : "")
                << (usePos ? std::to_string(positivesHere) + " positives" : "")
                << (useNeg ? ", used as negatives" : "")
                << (faceNegatives && useNeg
                        ? ", " + std::to_string(faceRegionsHere) + " face regions"
                        : "")
                << "\n";
    }

    const double cropFraction = options.real("crop-fraction", 1.0);
    for (const std::string& folder : options.all("pos-crops")) {
      int count = 0;
      // Each folder is a source of its own and takes its number even when it holds no images.
      const int group = sources++;
      for (const std::string& file : listImages(folder)) {
        const cv::Mat crop = loadGrey(file);
        samples.clear();
        // A 100 x 80 crop with --crop-fraction 0.5 gives side 40 around its middle. With a
        // fraction near 1, turned or shifted variants reach past the crop, and those pixels are
        // zero.
        samplePositives(crop, cv::Point2d(crop.cols / 2.0, crop.rows / 2.0),
                        cropFraction * std::min(crop.cols, crop.rows), params.window, augment,
                        mixSeed(params.seed, 0x706f73, sampleNumber++), samples);
        for (const auto& s : samples) trainer.addPositive(s, group);
        count += (int)samples.size();
      }
      std::cout << folder << ": " << count << " positives from crops\n";
    }

    // Cut-outs pasted onto photos: positives from the hands, negative frames from the others.
    std::vector<cv::Mat> compositePhotos;
    // The photos are loaded once and kept in memory, because each composite may pick any of them.
    for (const std::string& folder : options.all("composite-backgrounds"))
      for (const std::string& file : listImages(folder)) compositePhotos.push_back(loadGrey(file));
    CompositeParams composite;
    // Composited hands are stretched while the frame is composed. once, further down, leaves its
    // own aspect jitter at 0, so the stretch is not applied a second time.
    composite.aspectJitter = augment.aspectJitter;
    const std::string heights = options.text("composite-height", "0.3,0.7");
    // Both numbers must be read. "0.3" alone gives 1 and is refused.
    if (sscanf(heights.c_str(), "%lf,%lf", &composite.minHeight, &composite.maxHeight) != 2)
      throw std::runtime_error("--composite-height MIN,MAX");
    // Composes perCut frames for each cut-out in the option's folders, as positives around the
    // pasted hand or as whole negative frames. salt differs between the four calls and goes into
    // the frame seeds; wholeMargin and anyPlain are handed on to loadCutOuts.
    auto composeAll = [&](const std::string& option, int perCut, uint64_t salt, bool positive,
                          double wholeMargin, bool anyPlain = false) {
      for (const std::string& folder : options.all(option)) {
        // Tested inside the folder loop, so photos are demanded only when the option is really
        // given.
        if (compositePhotos.empty())
          throw std::runtime_error("--" + option + " needs --composite-backgrounds");
        int rejected = 0, count = 0;
        const int group = positive ? sources++ : -1;
        // Folders are loaded one at a time so that each gets its own group and its own line of
        // counts.
        const std::vector<CutOut> cuts = loadCutOuts({folder}, wholeMargin, &rejected, anyPlain);
        for (size_t c = 0; c < cuts.size(); ++c)
          for (int k = 0; k < perCut; ++k) {
            const uint64_t frameSeed = mixSeed(params.seed, salt, sampleNumber++, (uint64_t)k);
            cv::Rect box;
            // The remainder chooses the photo and the bits above the lowest 8 seed the
            // composition. With 256 photos, the choice uses exactly the bits that the shift drops,
            // so the two do not depend on each other.
            const cv::Mat frame = composeFrame(compositePhotos[frameSeed % compositePhotos.size()],
                                               cuts[c], composite, frameSeed >> 8, box);
            const DetectionView view = makeDetectionView(frame, longSide, border);
            if (!positive) {
              // Nothing is excluded, so windows on the pasted hand count as negatives as well.
              trainer.addNegativeImage(view.image, {}, minWindow);
              ++count;
              continue;
            }
            const cv::Rect2d r = view.toView(box);
            // A single unjittered sample: variety comes from composing perCut different frames,
            // and the command line's --variants and jitters for angle, scale and shift do not
            // apply here. With one variant samplePositives draws nothing, so passing frameSeed
            // again causes no correlation.
            AugmentParams once;
            once.mirror = augment.mirror;
            samples.clear();
            samplePositives(view.image, cv::Point2d(r.x + r.width / 2, r.y + r.height / 2),
                            boxScale * sqrt(r.width * r.height), params.window, once, frameSeed,
                            samples);
            for (const auto& s : samples) trainer.addPositive(s, group);
            count += (int)samples.size();
          }
        std::cout << folder << ": " << cuts.size() << " cut-outs (" << rejected << " refused), "
                  << count
                  << (positive ? " composited positives\n" : " composited negative frames\n");
      }
    };
    // The three positive kinds share --composites, so each cut-out gives 10 frames by default.
    // Their order fixes the group numbers and the seeds.
    composeAll("pos-cutouts", (int)options.integer("composites", 10), 0x637574, true, 0);
    // 1.2 is the margin the usage text asks of these crops, whose side is 1.2 x the box; the other
    // kinds pass 0.
    composeAll("pos-patches", (int)options.integer("composites", 10), 0x706174, true, 1.2);
    composeAll("pos-plain-cutouts", (int)options.integer("composites", 10), 0x706c61, true, 0,
               true);
    composeAll("neg-cutouts", (int)options.integer("neg-composites", 2), 0x6e6375, false, 0);

    const std::vector<int> sizes = parseList(options.text("bg-sizes", "160,240,360"));
    for (const std::string& folder : options.all("backgrounds")) {
      int count = 0;
      for (const std::string& file : listImages(folder)) {
        const cv::Mat photo = loadGrey(file);
        for (int size : sizes) {
          // Each photo gives one negative image per size, so the default list turns 100 photos
          // into 300 views. The exclusion list is empty because these photos are expected not to
          // show the object.
          trainer.addNegativeImage(makeBackgroundView(photo, size, border), {}, minWindow);
          ++count;
        }
      }
      std::cout << folder << ": " << count << " background views\n";
    }

    // Tested on what was really collected and not on the options, since a folder may be empty or a
    // label may match no box.
    if (trainer.positiveCount() == 0) throw std::runtime_error("no positives");
    if (trainer.negativeImageCount() == 0) throw std::runtime_error("no negative images");
    const TrainedCascade& cascade = trainer.train();
    // An empty cascade is refused before save, so the output path is not written with a model that
    // has no stages.
    if (cascade.stages().empty()) throw std::runtime_error("no stage could be trained");
    if (!cascade.save(params.outputPath))
      throw std::runtime_error("cannot write " + params.outputPath);
    std::cout << "wrote " << params.outputPath << ": " << cascade.stages().size() << " stages\n";
    return 0;
  });
}
