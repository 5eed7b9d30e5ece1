// kestrix-evaluate-cascade: runs a model over the frames of a data set the way the engine
// does and reports recall and false positives per frame; draws a contact sheet.
#include <math.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cascade_runner.h"
#include "composite.h"
#include "matching.h"
#include "core/object_kinds.h"
#include "core/records.h"
#include "options.h"
#include "samples.h"
#include "trainer.h"

using namespace Kestrix::Training;

namespace {

// The data sets' label of an object kind: the open hand is "open_palm", the others go by
// their names.
std::string labelOf(const Kestrix::KindEntry& kind) {
  return kind.objectType == Kestrix::OpenHand ? "open_palm" : kind.name;
}

// The kind a label names, whose search settings the evaluation takes as the engine does;
// null for a label that is no kind.
const Kestrix::KindEntry* kindOf(const std::string& label) {
  // The result points into kKindTable itself, so it is read in place and never freed. Entries of
  // kNoObjectType are passed over before their label is looked at.
  for (const Kestrix::KindEntry& entry : Kestrix::kKindTable)
    if (entry.objectType != Kestrix::kNoObjectType && label == labelOf(entry)) return &entry;
  return nullptr;
}

// A label that is no kind: windows of this share of the long side, this grouping, no mirror.
constexpr int kOtherDivisor = 7;
constexpr int kOtherNeighbors = 3;

// The usage comes in two halves because usageText puts the lines with defaults taken from the
// kinds table between them.
const char* kUsageHead =
    "usage: kestrix-evaluate-cascade --model MODEL.xml --set DIR --label NAME [options]\n"
    "  --split NAME (test)       frames DIR/frames/SPLIT/, boxes DIR/annotations/SPLIT.csv\n";

const char* kUsageTail =
    "  --scale-factor F (1.2)  --long-side N (160)  --border N (8)  --iou F (0.5)\n"
    "  --threads N (1)           the classifier's worker threads; above 1 the order of its raw\n"
    "                            windows, and so their grouping, can change from run to run\n"
    "  --sheet FILE.png          contact sheet: misses first, then false positives, then "
    "detections on other hands\n"
    "  --sheet-max N             at most N frames on the sheet (all)\n"
    "  --list                    print every miss and false positive\n"
    "  --frames LIST             only the frames named in LIST (one file name a line)\n"
    "  --photos DIR              frames: every image under DIR, no boxes (background or face "
    "photos)\n"
    "  --regions DIR:LIST        frames: rectangles cut out of images under DIR, one a line,\n"
    "                            \"FILE X Y W H\" (FILE under DIR, image pixels), no boxes\n"
    "  --composite-cutouts DIR   frames: cut-outs from DIR (hands on a light plain background) "
    "pasted\n"
    "                            onto the photos of --composite-backgrounds DIR (repeatable), "
    "boxes\n"
    "                            labelled LABEL; --composites N per cut-out (1), --seed N (1),\n"
    "                            --composite-height MIN,MAX (0.25,0.6, shares of the frame "
    "height),\n"
    "                            --composite-label NAME (LABEL; another label makes them other "
    "hands),\n"
    "                            --plain-cutouts (hands on a plain background lighter or darker\n"
    "                            than the hand)\n"
    "  --faces MODEL             count the false positives that lie on faces found by MODEL\n"
    "  --summary                 one tab-separated line of figures\n";

// The usage with each kind's defaults from the kinds table.
std::string usageText() {
  // windows and neighbors end each item with ", " because "another label" always follows them.
  // mirrored stands last in its sentence, so its separator goes before every item but the first.
  std::string windows, neighbors, mirrored;
  for (const Kestrix::KindEntry& kind : Kestrix::kKindTable) {
    if (kind.objectType == Kestrix::kNoObjectType) continue;
    // Integer division, as for the real default in main: a divisor of 7 at long side 160 prints
    // 22.
    windows += labelOf(kind) + " " + std::to_string(160 / kind.minWindowDivisor) + ", ";
    neighbors += labelOf(kind) + " " + std::to_string(kind.minNeighbors) + ", ";
    if (kind.mirroredSearch) mirrored += (mirrored.empty() ? "" : ", ") + labelOf(kind);
  }
  return kUsageHead +
         std::string(
             "  --min-window N            smallest window, a share of the long side by "
             "kind; at long side 160:\n                            ") +
         windows + "another label " + std::to_string(160 / kOtherDivisor) +
         "\n  --min-neighbors N         (" + neighbors + "another label " +
         std::to_string(kOtherNeighbors) +
         ")\n  --mirror | --no-mirror    also search the mirrored image (by default: " +
         (mirrored.empty() ? std::string("no label") : mirrored) + ")\n" + kUsageTail;
}

// One frame to search, whichever source it came from. Photos and regions leave boxes empty, so
// they add to the false positives but not to the recall.
struct SourceFrame {
  std::string file;
  cv::Mat frame;
  std::vector<LabelledBox> boxes;
};

// CPU time of the calling thread: with the classifier on one thread this is the search's
// cost, whatever else runs on the machine.
double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

// An empty folder gives back b alone, since a slash in front would turn it into an absolute path.
// "set" and "set/" both give "set/frames".
std::string join(const std::string& a, const std::string& b) {
  return a.empty() || a.back() == '/' ? a + b : a + "/" + b;
}

// What one frame's search gave, kept for the sheet after the totals are summed. found runs
// parallel to counted, and detectionKind to detections: the same index means the same box, so
// neither vector of a pair may be reordered or cut alone.
struct FrameResult {
  std::string file;
  cv::Mat view;  // the detection image
  double scale = 1;
  int border = 0;
  std::vector<cv::Rect> counted, small, others;  // frame pixels
  std::vector<cv::Rect> faces;
  std::vector<bool> found;
  std::vector<cv::Rect> detections;  // frame pixels
  std::vector<int> detectionKind;  // DetectionKind of each detection
  int misses = 0, falsePositives = 0, onOtherHands = 0, misplaced = 0;
};

// Scales first and then shifts by the border, which applies to the corner and not to the size. At
// scale 0.5 and border 8, x 100 becomes 58 and width 40 becomes 20.
cv::Rect toViewRect(const FrameResult& f, const cv::Rect& r) {
  return cv::Rect(cvRound(r.x * f.scale) + f.border, cvRound(r.y * f.scale) + f.border,
                  cvRound(r.width * f.scale), cvRound(r.height * f.scale));
}

// Works on pointers into frames, so the vector must not change while the sheet is drawn. A
// maxFrames of 0 or less keeps every frame, and an empty list writes no file.
void drawSheet(const std::vector<FrameResult>& frames, const std::string& path, int maxFrames) {
  // Misses first, then false positives, then detections on other hands, then the rest.
  std::vector<const FrameResult*> order;
  auto rank = [](const FrameResult& f) {
    // The worst finding decides: a frame with both a miss and a false positive ranks as a miss.
    // Misplaced detections do not enter the rank.
    return f.misses ? 0 : f.falsePositives ? 1 : f.onOtherHands ? 2 : 3;
  };
  // One pass per rank keeps the frames of equal rank in the order they were searched.
  for (int r = 0; r < 4; ++r)
    for (const auto& f : frames)
      if (rank(f) == r) order.push_back(&f);
  // Cutting after the ranking drops the frames without findings first.
  if (maxFrames > 0 && (int)order.size() > maxFrames) order.resize(maxFrames);
  // With no frame cellW would stay 0, and the division 4000 / cellW below would fail.
  if (order.empty()) return;
  int cellW = 0, cellH = 0;
  // The cell takes the largest width and the largest height of the views, so that views of
  // different shapes fit the same grid.
  for (const auto* f : order) {
    cellW = std::max(cellW, f->view.cols);
    cellH = std::max(cellH, f->view.rows);
  }
  const int zoom = 2;
  cellW *= zoom;
  // The 14 pixels are the strip under the enlarged view that holds the file name; they are added
  // after the zoom and so not enlarged.
  cellH = cellH * zoom + 14;
  // As many columns as fit in 4000 pixels, but at least one. A view 176 wide makes a cell of 352
  // and so 11 columns; 12 frames then need (12 + 10) / 11 = 2 rows.
  const int columns = std::max(1, std::min((int)order.size(), 4000 / cellW));
  const int rows = ((int)order.size() + columns - 1) / columns;
  cv::Mat sheet(rows * cellH, columns * cellW, CV_8UC3, cv::Scalar(40, 40, 40));
  for (size_t i = 0; i < order.size(); ++i) {
    const FrameResult& f = *order[i];
    cv::Mat colour;
    // Three channels are needed for the coloured boxes, and also for the copy below: copyTo writes
    // into the sheet's own pixels only when size and type match.
    cv::cvtColor(f.view, colour, cv::COLOR_GRAY2BGR);
    // Enlarged before the boxes are drawn, so their lines stay thin, and with nearest neighbour,
    // so the pixels the classifier saw stay recognisable.
    cv::resize(colour, colour, cv::Size(), zoom, zoom, cv::INTER_NEAREST);
    // The corner and size are rounded to view pixels first and multiplied by the zoom afterwards,
    // which keeps the box on the edges of the enlarged pixels.
    auto box = [&](const cv::Rect& r, const cv::Scalar& c, int thickness) {
      const cv::Rect v = toViewRect(f, r);
      cv::rectangle(colour, cv::Rect(v.x * zoom, v.y * zoom, v.width * zoom, v.height * zoom), c,
                    thickness);
    };
    // Later boxes cover earlier ones, so the order runs from the least important to the
    // detections, which are drawn last.
    for (const auto& r : f.others) box(r, cv::Scalar(255, 128, 0), 1);   // other hands: blue
    for (const auto& r : f.faces) box(r, cv::Scalar(0, 128, 128), 1);    // faces: olive
    for (const auto& r : f.small) box(r, cv::Scalar(160, 160, 160), 1);  // too small to count: grey
    // Two pixels thick, so that the green or red still shows beside a one-pixel detection lying on
    // the same place.
    for (size_t k = 0; k < f.counted.size(); ++k)
      box(f.counted[k], f.found[k] ? cv::Scalar(0, 200, 0) : cv::Scalar(0, 0, 255),
          2);  // found green, missed red
    for (size_t k = 0; k < f.detections.size(); ++k) {
      const cv::Scalar c =
          f.detectionKind[k] == kHit           ? cv::Scalar(0, 255, 255)  // yellow
          : f.detectionKind[k] == kBackground  ? cv::Scalar(255, 0, 255)  // magenta
          : f.detectionKind[k] == kOnSmallBox  ? cv::Scalar(255, 255, 0)  // cyan
          : f.detectionKind[k] == kOnOtherHand ? cv::Scalar(0, 140, 255)  // orange
                                    : cv::Scalar(255, 255, 255);  // misplaced on the kind: white
      box(f.detections[k], c, 1);
    }
    // Cells fill row by row: with 11 columns, frame 12 (counted from 0) goes to column 1 of row 1.
    const int x = (int)(i % columns) * cellW, y = (int)(i / columns) * cellH;
    // The target has the view's own size, not the cell's; a smaller view leaves the sheet's dark
    // grey to its right and below it.
    colour.copyTo(sheet(cv::Rect(x, y, colour.cols, colour.rows)));
    // A name without a dot is kept whole, because substr takes npos as "to the end".
    std::string name = f.file.substr(0, f.file.find_last_of('.'));
    if (name.size() > 30) name = name.substr(0, 30);
    cv::putText(sheet, name, cv::Point(x + 2, y + cellH - 3), cv::FONT_HERSHEY_PLAIN, 0.8,
                f.misses || f.falsePositives || f.onOtherHands ? cv::Scalar(120, 120, 255)
                                                               : cv::Scalar(200, 200, 200),
                1);
  }
  // imwrite reports some failures, such as a path it cannot open, only by its return value.
  if (!cv::imwrite(path, sheet)) throw std::runtime_error("cannot write " + path);
}

// The rectangles a DIR:LIST names, each cut out of its image as a frame without boxes.
std::vector<SourceFrame> readRegions(const std::string& entry) {
  // The last colon separates the two parts, so DIR may contain colons and LIST may not.
  const size_t colon = entry.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--regions DIR:LIST");
  const std::string dir = entry.substr(0, colon), list = entry.substr(colon + 1);
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list);
  std::vector<SourceFrame> regions;
  // Images already read, by file name, so that many rectangles of one image load it once.
  std::map<std::string, cv::Mat> images;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF line in place. Taking it off first lets an
    // empty line of such a file count as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The fields are split at blanks, so a file name cannot contain one. "a.png 10 20 30 40" is
    // accepted; a missing number, a further word or a width of 0 stops the run.
    std::istringstream fields(line);
    std::string file, rest;
    cv::Rect r;
    if (!(fields >> file >> r.x >> r.y >> r.width >> r.height) || (fields >> rest) ||
        r.width <= 0 || r.height <= 0)
      throw std::runtime_error("bad line in " + list + ": " + line);
    // operator[] puts an empty Mat in the map for a new name; the reference then lets the load
    // below fill the cached entry directly.
    cv::Mat& image = images[file];
    if (image.empty()) image = loadGrey(join(dir, file));
    // The rectangle must equal its own intersection with the image. In an image 320 wide, "300 0
    // 40 40" is cut to a width of 20 and refused, rather than being searched at another size than
    // the list says.
    if ((r & cv::Rect(0, 0, image.cols, image.rows)) != r)
      throw std::runtime_error(list + ": " + line + " lies outside the image");
    // The position in the name tells regions of one image apart in the listing. clone gives the
    // frame its own pixels instead of a window into the large image.
    regions.push_back(
        {file + "@" + std::to_string(r.x) + "," + std::to_string(r.y), image(r).clone(), {}});
  }
  // A list of nothing but comments is an error, so that it cannot pass for a run without false
  // positives.
  if (regions.empty()) throw std::runtime_error(list + " names no region");
  return regions;
}

}  // namespace

int main(int argc, char** argv) {
  // Kept in a variable of main because runTool gets only the character pointer, which must stay
  // valid for the whole call.
  const std::string usage = usageText();
  return KestrixTools::runTool("kestrix-evaluate-cascade", usage.c_str(), argc, argv, [&]() -> int {
    const Options options(argc, argv, {"mirror", "no-mirror", "list", "help", "summary", "plain-cutouts"});
    if (!options.has("model") || !options.has("label") ||
        !(options.has("set") || options.has("photos") || options.has("regions") ||
          options.has("composite-cutouts")))
      throw KestrixTools::UsageError(
          "--model, --label and one of --set, --photos, --regions or --composite-cutouts are "
          "needed");
    options.check({"model",
                   "set",
                   "label",
                   "split",
                   "min-window",
                   "min-neighbors",
                   "mirror",
                   "no-mirror",
                   "scale-factor",
                   "long-side",
                   "border",
                   "iou",
                   "threads",
                   "sheet",
                   "sheet-max",
                   "list",
                   "help",
                   "frames",
                   "photos",
                   "regions",
                   "composite-cutouts",
                   "plain-cutouts",
                   "composite-backgrounds",
                   "composites",
                   "seed",
                   "composite-height",
                   "composite-label",
                   "faces",
                   "summary"});
    const std::string label = options.text("label");
    // Null for a label outside the table; each default below tests for that and falls back to the
    // values for other labels.
    const Kestrix::KindEntry* kind = kindOf(label);
    // The default minimum window grows with this value. For a label that is no kind, 160 / 7 gives
    // 22 pixels and 320 / 7 gives 45. It is measured in the detection image, not in the frame.
    const int longSide = (int)options.integer("long-side", 160);
    // The engine's minimum window is a share of the detection width; its grouping and its
    // mirrored search are the kind's.
    const int minWindow = (int)options.integer(
        "min-window", longSide / (kind ? kind->minWindowDivisor : kOtherDivisor));
    const int minNeighbors =
        (int)options.integer("min-neighbors", kind ? kind->minNeighbors : kOtherNeighbors);
    const std::string split = options.text("split", "test");
    // --no-mirror wins over both --mirror and the kind's own setting; without either option the
    // kind decides, and a label that is no kind is not mirrored.
    const bool mirror =
        options.has("no-mirror") ? false : options.has("mirror") || (kind && kind->mirroredSearch);
    const double scaleFactor = options.real("scale-factor", 1.2);
    const int border = (int)options.integer("border", 8);
    const double minIou = options.real("iou", 0.5);
    // With more than one thread the search time reported at the end leaves out the work done on
    // the other threads, because threadSeconds reads the clock of the calling thread alone.
    cv::setNumThreads((int)options.integer("threads", 1));

    CascadeRunner runner;
    if (!runner.load(options.text("model")))
      throw std::runtime_error("cannot load model " + options.text("model"));

    // Exactly one source fills this list. When several are given, the cut-outs come before the
    // regions, the regions before the photos and the photos before the set. The frames are all in
    // memory before the first search.
    std::vector<SourceFrame> sources;
    std::string setName;
    const uint64_t seed = (uint64_t)options.integer("seed", 1);
    if (options.has("composite-cutouts")) {
      int rejected = 0;
      // The margin of 0 asks for hands cut out of their background rather than whole crops.
      const std::vector<CutOut> cuts = loadCutOuts(options.all("composite-cutouts"), 0, &rejected,
                                                   options.has("plain-cutouts"));
      std::vector<cv::Mat> photos;
      for (const std::string& folder : options.all("composite-backgrounds"))
        for (const std::string& file : listImages(folder)) photos.push_back(loadGrey(file));
      // Without photos the remainder by photos.size() below would divide by zero.
      if (cuts.empty() || photos.empty())
        throw std::runtime_error("no cut-outs or no background photos");
      // Only the height range is replaced; frame size, angle, tone, blur and noise keep the
      // defaults of CompositeParams.
      CompositeParams params;
      const std::string heights = options.text("composite-height", "0.25,0.6");
      // Both numbers must be read; "0.3" alone gives 1 and is refused.
      if (sscanf(heights.c_str(), "%lf,%lf", &params.minHeight, &params.maxHeight) != 2)
        throw std::runtime_error("--composite-height MIN,MAX");
      const int perCut = (int)options.integer("composites", 1);
      for (size_t c = 0; c < cuts.size(); ++c)
        for (int k = 0; k < perCut; ++k) {
          // The seed depends on the cut-out's index and the copy's number, not on how many frames
          // came before. Raising --composites therefore adds frames and leaves the earlier copies
          // of each cut-out as they were.
          const uint64_t frameSeed = mixSeed(seed, 0x636f6d70, c, (uint64_t)k);
          SourceFrame f;
          f.file = "composite-" + std::to_string(c) + "-" + std::to_string(k) + ".png";
          cv::Rect box;
          // The remainder picks the photo, so a photo can serve several frames or none.
          // composeFrame gets the seed shifted by 8 bits and fills box.
          f.frame =
              composeFrame(photos[frameSeed % photos.size()], cuts[c], params, frameSeed >> 8, box);
          // Given a label other than LABEL, the box is sorted into others further down, and
          // detections on it count as on another hand instead of as hits.
          f.boxes.push_back({f.file, options.text("composite-label", label), box});
          sources.push_back(std::move(f));
        }
      setName = std::to_string(cuts.size()) + " cut-outs (" + std::to_string(rejected) +
                " refused) on " + std::to_string(photos.size()) + " photos";
    } else if (options.has("regions")) {
      setName = options.text("regions");
      sources = readRegions(setName);
    } else if (options.has("photos")) {
      setName = options.text("photos");
      // The name drops as many leading characters as DIR has: with DIR "photos", "photos/a.png" is
      // listed as "/a.png".
      for (const std::string& file : listImages(setName))
        sources.push_back({file.substr(setName.size()), loadGrey(file), {}});
    } else {
      const std::string set = options.text("set");
      setName = set;
      const std::vector<LabelledBox> boxes = readBoxes(join(set, "annotations/" + split + ".csv"));
      // Groups the boxes by frame, in the order of the file names. A frame enters the run through
      // its boxes, so one for which readBoxes returns nothing is not searched.
      std::map<std::string, std::vector<LabelledBox>> byFile;
      for (const auto& b : boxes) byFile[b.file].push_back(b);
      // An empty set means no filter, and every frame of the split is taken.
      std::set<std::string> only;
      if (options.has("frames")) {
        std::ifstream in(options.text("frames"));
        if (!in) throw std::runtime_error("cannot read " + options.text("frames"));
        for (std::string line; std::getline(in, line);) {
          if (line.empty() || line[0] == '#') continue;
          // The first word: a trailing carriage return, blanks or a direction are no part
          // of the name.
          std::istringstream fields(line);
          std::string name;
          // A line of blanks or a lone carriage return holds no word and adds nothing. A name
          // listed twice is kept once.
          if (fields >> name) only.insert(name);
        }
        // A name without boxes in the split stops the run before any image is loaded, where
        // ignoring it would quietly give figures for fewer frames than asked for.
        for (const std::string& name : only)
          if (!byFile.count(name))
            throw std::runtime_error(options.text("frames") + ": " + name + " is not a frame of " +
                                     join(set, "annotations/" + split + ".csv"));
      }
      for (const auto& entry : byFile) {
        if (!only.empty() && !only.count(entry.first)) continue;
        sources.push_back({entry.first, loadGrey(join(set, "frames/" + split + "/" + entry.first)),
                           entry.second});
      }
    }
    CascadeRunner faceRunner;
    // The face model is loaded before the loop, so a wrong path fails before the searches have
    // been run.
    const bool faces = options.has("faces");
    if (faces && !faceRunner.load(options.text("faces")))
      throw std::runtime_error("cannot load " + options.text("faces"));

    std::vector<FrameResult> frames;
    int counted = 0, found = 0, falsePositives = 0, onOtherHands = 0, misplaced = 0, small = 0,
        smallTouched = 0;
    int faceCount = 0, onFaces = 0, framesWithFaceHits = 0;
    double searchSeconds = 0;  // CPU time of the unmirrored searches on this thread
    for (const SourceFrame& source : sources) {
      const cv::Mat& frame = source.frame;
      const DetectionView view = makeDetectionView(frame, longSide, border);
      // A copy of the name and boxes; binding it to a const reference keeps it alive to the end of
      // this round.
      const auto& entry = std::make_pair(source.file, source.boxes);
      FrameResult f;
      f.file = entry.first;
      f.view = view.image;
      f.scale = view.scale;
      f.border = border;
      for (const auto& b : entry.second) {
        // Stops on a box that is even partly outside, since the intersection then differs from the
        // box.
        if ((b.rect & cv::Rect(0, 0, frame.cols, frame.rows)) != b.rect)
          throw std::runtime_error(source.file + ": a box lies outside the frame");
        // Size is judged by the side of a square of equal area, scaled to the detection image. At
        // scale 0.5 and minimum window 22, a box of 40 x 60 has side 49, scaled 24.5, and counts;
        // one of 30 x 40 has 34.6, scaled 17.3, and goes to small, outside the recall.
        if (b.label != label)
          f.others.push_back(b.rect);
        else if (sqrt((double)b.rect.area()) * view.scale >= minWindow)
          f.counted.push_back(b.rect);
        else
          f.small.push_back(b.rect);
      }
      // The normal search, then the mirrored one mapped back, then overlaps removed in
      // that order, as the detector set does.
      const double start = threadSeconds();
      std::vector<cv::Rect> found_ =
          runner.detect(view.image, scaleFactor, minNeighbors, cv::Size(minWindow, minWindow));
      // Read right after the normal search, so that building the view, the mirrored search and the
      // matching stay out of the time.
      searchSeconds += threadSeconds() - start;
      if (mirror) {
        cv::Mat flipped;
        cv::flip(view.image, flipped, 1);
        for (cv::Rect r :
             runner.detect(flipped, scaleFactor, minNeighbors, cv::Size(minWindow, minWindow))) {
          // The right edge in the mirrored image becomes the left edge in the normal one. In a
          // view 176 wide, x 10 and width 30 map to x 136.
          r.x = flipped.cols - (r.x + r.width);
          found_.push_back(r);
        }
      }
      // The earlier of two overlapping windows stays, so a normal detection wins over a mirrored
      // one. j stays put after an erase because the next window has moved into its place. Where A
      // overlaps B and B overlaps C but A does not overlap C, B goes and both A and C remain.
      for (size_t i = 0; i < found_.size(); ++i)
        for (size_t j = i + 1; j < found_.size();)
          if (Kestrix::rectsOverlap(found_[i], found_[j]))
            found_.erase(found_.begin() + j);
          else
            ++j;
      // Only now mapped to frame pixels, the unit of the annotated boxes they are matched with.
      for (const cv::Rect& r : found_) f.detections.push_back(view.toFrame(r));

      // The minimum window is divided by the scale to give frame pixels as well: 22 at scale 0.5
      // is 44.
      FrameMatch match = matchDetections(f.counted, f.small, f.others, f.detections, minIou,
                                         minWindow / view.scale);
      f.found = match.found;
      f.detectionKind = match.kinds;
      // Each comparison adds 0 or 1. Hits and detections on small boxes raise none of the three
      // counters. Inside this loop, kind hides the table entry of the same name.
      for (int kind : f.detectionKind) {
        f.falsePositives += kind == kBackground;
        f.onOtherHands += kind == kOnOtherHand;
        f.misplaced += kind == kMisplaced;
      }
      // Counts boxes, not detections: the break lets a small box count once, however many
      // detections lie on it.
      for (const auto& s : f.small)
        for (const cv::Rect& d : f.detections)
          if (Kestrix::rectsOverlap(s, d)) {
            ++smallTouched;
            break;
          }
      if (faces) {
        // Faces at the frame's own resolution; a false positive holding a face centre (or
        // held by the face) is a detection on a face.
        std::vector<cv::Rect> faceBoxes = faceRunner.detect(frame, 1.1, 5, cv::Size(24, 24));
        faceCount += (int)faceBoxes.size();
        f.faces = faceBoxes;
        bool hit = false;
        // Only detections already judged to be background are tested. The break counts a detection
        // once even if it overlaps two faces, and hit counts the frame once.
        for (size_t d = 0; d < f.detections.size(); ++d) {
          if (f.detectionKind[d] != kBackground) continue;
          for (const cv::Rect& face : faceBoxes)
            if (Kestrix::rectsOverlap(face, f.detections[d])) {
              ++onFaces;
              hit = true;
              break;
            }
        }
        framesWithFaceHits += hit;
      }
      // Must come before the found total below and before the frame is stored, as both the total
      // and the sheet's ranking read misses.
      for (bool b : f.found) f.misses += !b;
      counted += (int)f.counted.size();
      small += (int)f.small.size();
      found += (int)f.counted.size() - f.misses;
      falsePositives += f.falsePositives;
      onOtherHands += f.onOtherHands;
      misplaced += f.misplaced;
      if (options.has("list")) {
        for (size_t b = 0; b < f.counted.size(); ++b)
          if (!f.found[b])
            std::cout << "miss " << f.file << " " << f.counted[b].x << "," << f.counted[b].y << " "
                      << f.counted[b].width << "x" << f.counted[b].height << "\n";
        // Hits and detections on small boxes are no errors and are not listed; what is neither
        // background nor another hand is printed as misplaced.
        for (size_t d = 0; d < f.detections.size(); ++d)
          if (f.detectionKind[d] != kHit && f.detectionKind[d] != kOnSmallBox)
            std::cout << (f.detectionKind[d] == kBackground    ? "false "
                          : f.detectionKind[d] == kOnOtherHand ? "other-hand "
                                                               : "misplaced ")
                      << f.file << " "
                      << f.detections[d].x << "," << f.detections[d].y << " "
                      << f.detections[d].width << "x" << f.detections[d].height << "\n";
      }
      // Comes last because the move empties f.
      frames.push_back(std::move(f));
    }

    // Without a counted box, as with photos or regions, the recall is given as 0 rather than
    // divided by zero.
    const double recall = counted ? 100.0 * found / counted : 0.0;
    const double msPerSearch = frames.empty() ? 0.0 : 1000.0 * searchSeconds / frames.size();
    // The columns have no header, so a reader of this line relies on their order. The branch
    // returns before the report in words.
    if (options.has("summary")) {
      // frames, counted, found, recall, background false positives and per frame, on other
      // hands per frame, small boxes, small boxes touched, faces, false positives on faces,
      // milliseconds per search, misplaced detections on boxes of the kind per frame
      printf("%zu\t%d\t%d\t%.1f\t%d\t%.3f\t%.3f\t%d\t%d\t%d\t%d\t%.3f\t%.3f\n", frames.size(), counted,
             found, recall, falsePositives,
             frames.empty() ? 0.0 : (double)falsePositives / frames.size(),
             frames.empty() ? 0.0 : (double)onOtherHands / frames.size(), small, smallTouched,
             faceCount, onFaces, msPerSearch,
             frames.empty() ? 0.0 : (double)misplaced / frames.size());
      // The sheet is still written, but without the message about its path, which would add a
      // second line to the figures.
      if (options.has("sheet"))
        drawSheet(frames, options.text("sheet"), (int)options.integer("sheet-max", 0));
      return 0;
    }
    const double perFrame = frames.empty() ? 0.0 : (double)falsePositives / frames.size();
    printf("model %s, label %s, %s split of %s\n", options.text("model").c_str(), label.c_str(),
           split.c_str(), setName.c_str());
    printf(
        "search: long side %d, border %d, equalised, min window %d, scale factor %.2f, min "
        "neighbors %d%s\n",
        longSide, border, minWindow, scaleFactor, minNeighbors, mirror ? ", image and mirror" : "");
    printf("frames %zu, %s boxes %d counted (%d smaller than the minimum window)\n", frames.size(),
           label.c_str(), counted, small);
    printf("recall %.1f%% (%d/%d at IoU >= %.2f)\n", recall, found, counted, minIou);
    // Boxes of other labels are hands too (never used as negatives in training), so
    // detections on them are reported apart from those on the background.
    printf("false positives %d, %.3f per frame (background only)\n", falsePositives, perFrame);
    // The last figure adds the background and other-hand detections; the misplaced ones are left
    // out of it and reported on the next line.
    printf("on other hands %d, %.3f per frame; all together %.3f per frame\n", onOtherHands,
           frames.empty() ? 0.0 : (double)onOtherHands / frames.size(),
           frames.empty() ? 0.0 : (double)(falsePositives + onOtherHands) / frames.size());
    printf("misplaced on %s boxes (no IoU %.2f) %d, %.3f per frame\n", label.c_str(), minIou,
           misplaced, frames.empty() ? 0.0 : (double)misplaced / frames.size());
    printf("boxes smaller than the minimum window with a detection on them: %d/%d\n", smallTouched,
           small);
    printf("search time %.3f ms CPU per frame (one search, the mirrored one not counted)\n",
           msPerSearch);
    if (faces)
      printf("faces %d, false positives on faces %d (in %d frames)\n", faceCount, onFaces,
             framesWithFaceHits);
    if (options.has("sheet")) {
      drawSheet(frames, options.text("sheet"), (int)options.integer("sheet-max", 0));
      printf("contact sheet %s\n", options.text("sheet").c_str());
    }
    return 0;
  });
}
