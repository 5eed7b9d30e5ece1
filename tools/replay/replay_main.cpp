// kestrix-replay: feeds a video, a camera or a folder of images to a Kestrix::Engine the
// way a host does, prints every event it reports, and draws what it saw.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <kestrix/kestrix.h>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "cli/cli.h"
#include "replay/drawing.h"
#include "replay/outputs.h"
#include "replay/pacing.h"
#include "replay/report.h"
#include "replay/sources.h"

using namespace KestrixReplay;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults and ranges quoted here repeat the initial values in Options and the checks in
// parse(), so a change to either must be made in both places.
const char* kUsage =
    "usage: kestrix-replay [options] VIDEO|FOLDER\n"
    "       kestrix-replay [options] --camera N\n"
    "\n"
    "Feeds every frame to a Kestrix::Engine as a host would (8-bit grey, row stride,\n"
    "timestamp in milliseconds of source time plus 1000, rotation), with listeners for\n"
    "the gesture types asked for, motion and state, and prints each event as one line.\n"
    "Ends with a summary: per kind the objects and events, and the frames the tool fed\n"
    "and saw taken in (the engine's own counters are not public).\n"
    "\n"
    "Input:\n"
    "  VIDEO                 a video file OpenCV reads (frame times from its frame rate)\n"
    "  FOLDER                images in name order (png, jpg, bmp, pgm, tif, webp)\n"
    "  --camera N            camera N (/dev/videoN); stop with Ctrl-C, --max-frames or --to\n"
    "  --fps F               frame rate of a folder, or of a video that states none\n"
    "                        (30; from 0.01 to 1000)\n"
    "  --from S, --to S      only the frames from S to S seconds of source time\n"
    "  --every N             feed every Nth frame (1)\n"
    "  --max-frames N        stop after N fed frames\n"
    "Engine:\n"
    "  --rotate 0|90|180|270 the rotation passed with every frame (clockwise degrees)\n"
    "  --roi                 turn the region of interest on (parameter 1002)\n"
    "  --kinds LIST          gesture types to listen to, comma separated, by name or number:\n"
    "                        hand (0), fist (1), face (2), thumbs (3), swipe (6); default all.\n"
    "                        A type the engine refuses is reported on standard error and left "
    "out.\n"
    "Pacing (the engine is asynchronous: results come on a later call, and a frame that\n"
    "arrives while its tracker thread is busy is dropped):\n"
    "  (default)             as fast as the engine takes frames: a frame the engine refused\n"
    "                        as busy is fed again (same frame, same timestamp) after 1 ms,\n"
    "                        at most --retry-ms times; a refusal is seen as a call that did not\n"
    "                        reach the motion step (the motion listener was not told). With an\n"
    "                        engine that never tells motion listeners, a fixed 10 ms pause\n"
    "                        follows every frame instead. Reproducible up to the timing of\n"
    "                        the detection threads.\n"
    "  --retry-ms N          bound of the default pacing: retries of 1 ms per frame (200)\n"
    "  --pause MS            also sleep MS after every frame (gives detection time)\n"
    "  --realtime            feed each frame at its source time, no retries: what a live\n"
    "                        host sees, drops included\n"
    "  --fast                no waiting and no retries at all\n"
    "  --drain MS            after the last frame, feed it again for MS of timestamps at the\n"
    "                        source's frame interval, so that the last results (for example\n"
    "                        Disappeared) are delivered; the scene stays as it ended (1000)\n"
    "  --drain-blank         drain with mid-grey frames instead (everything leaves the view)\n"
    "Output:\n"
    "  --json                one JSON object a line (and a last \"summary\" object)\n"
    "  --motion-lines M      all, changes (a line when the view starts or stops moving) or\n"
    "                        none; default changes, with --json all\n"
    "  --quiet               no event lines, only the summary\n"
    "  --out DIR             write DIR/contact-sheet.png, DIR/timeline.png, DIR/events.jsonl\n"
    "                        and DIR/summary.txt, each replaced only when the run succeeds\n"
    "  --video               with --out: also DIR/annotated.avi (MJPG), the frames with\n"
    "                        objects, moving areas and swipes drawn\n"
    "  --sheet-frames N      frames on the contact sheet (about 24)\n"
    "  --verbose             let the video decoder's own messages through\n"
    "Progress goes to standard error when it is a terminal. Bad input gives one error\n"
    "line and exit status 1; bad options exit status 2.\n";

// A volatile sig_atomic_t is what a signal handler may portably write. The feeding and drain loops
// poll it between frames, so a stop lets the call in progress finish, and the summary and outputs
// of the frames fed so far are still produced.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

using KestrixTools::UsageError;

// Options::motionLines holds one of these, or -1 until parse() has settled the default.
enum MotionLines { MotionAll, MotionChanges, MotionNone };

// Negative values stand for "not given": camera -1 is no camera, to below 0 is no end time,
// maxFrames below 0 is no limit and motionLines -1 is not chosen yet. Replay and Recorder keep
// references to this object, so it must outlive them.
struct Options {
  std::string input;
  int camera = -1;
  double fps = 30;
  double from = 0, to = -1;
  int every = 1;
  long maxFrames = -1;
  int rotation = 0;
  bool roi = false;
  std::vector<int> kinds = allKinds();
  Pacing pacing = WaitPacing;
  double retryMs = 200, pauseMs = 0;
  double drainMs = 1000;
  bool drainBlank = false;
  bool json = false;
  int motionLines = -1;
  bool quiet = false;
  std::string out;
  bool video = false;
  int sheetFrames = 24;
  bool verbose = false;
};

// Frame rates the timestamps are good for: whole milliseconds stay exact and in range.
const double kMinFps = 0.01, kMaxFps = 1000;

// The whole text must be a finite number: strtod leaves `end` at the first character it could not
// use, so "12x" is refused, as are an empty text, "nan", "inf" and an overflowing "1e999".
double number(const std::string& option, const char* text) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (!text[0] || *end || !std::isfinite(v))
    throw UsageError(option + " takes a number, not '" + text + "'");
  return v;
}

// A number that becomes a T (truncated, as a cast does), or a count or duration held in
// one: a value outside T's range is refused. The bounds -2^k and 2^k are exact doubles.
template <typename T>
double fitting(const std::string& option, const char* text) {
  const double v = number(option, text);
  // Taken from min() because max() of a 64-bit type has no exact double. For a 32-bit int the
  // limit is 2147483648, so 2147483647.9 passes and truncates to 2147483647. For a 64-bit long,
  // limit + 1 rounds back to the limit, so the lowest value itself is refused.
  const double limit = -(double)std::numeric_limits<T>::min();
  if (!(v > -limit - 1 && v < limit)) throw UsageError(option + " is out of range: '" + text + "'");
  return v;
}

// Options are applied from left to right, a repeated one replacing the earlier value. Checks that
// involve two options wait until the loop has ended, so their order on the command line does not
// matter.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so that the loop does not take it for an option or input, and
    // argv[i] is the value afterwards, as the --fps message needs. A value may begin with '-', as
    // in "--from -1".
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--camera") {
      o.camera = (int)fitting<int>(a, value());
    } else if (a == "--fps") {
      o.fps = number(a, value());
      if (!(o.fps >= kMinFps && o.fps <= kMaxFps))
        throw UsageError("--fps takes a rate from 0.01 to 1000, not '" + std::string(argv[i]) +
                         "'");
    } else if (a == "--from") {
      o.from = number(a, value());
    } else if (a == "--to") {
      o.to = number(a, value());
    } else if (a == "--every") {
      o.every = (int)fitting<int>(a, value());
      if (o.every < 1) throw UsageError("--every must be 1 or more");
    } else if (a == "--max-frames") {
      o.maxFrames = (long)fitting<long>(a, value());
    } else if (a == "--rotate") {
      const int deg = (int)fitting<int>(a, value());
      if (deg != 0 && deg != 90 && deg != 180 && deg != 270)
        throw UsageError("--rotate takes 0, 90, 180 or 270");
      // Quarter turns, 0 to 3 (270 gives 3); feed() casts this number to Kestrix::Rotate.
      o.rotation = deg / 90;
    } else if (a == "--roi") {
      o.roi = true;
    } else if (a == "--kinds") {
      // A list replaces the default of all kinds instead of adding to it. Empty words are skipped,
      // so "hand,,fist" names two kinds.
      o.kinds.clear();
      std::stringstream list(value());
      std::string word;
      while (std::getline(list, word, ',')) {
        if (word.empty()) continue;
        if (word == "all") {
          o.kinds = allKinds();
          continue;
        }
        const int k = parseKind(word);
        if (k < 0)
          throw UsageError("unknown kind '" + word +
                           "' (hand, fist, face, thumbs, swipe or 0-3, 6)");
        // A kind named twice is kept once, so that makeEngine() registers the listener a single
        // time for it.
        if (std::find(o.kinds.begin(), o.kinds.end(), k) == o.kinds.end()) o.kinds.push_back(k);
      }
    } else if (a == "--realtime") {
      o.pacing = RealtimePacing;
    } else if (a == "--fast") {
      o.pacing = FastPacing;
    } else if (a == "--retry-ms") {
      o.retryMs = fitting<int>(a, value());
    } else if (a == "--pause") {
      o.pauseMs = fitting<int>(a, value());
    } else if (a == "--drain") {
      // A negative time becomes 0, which makes drain() return at once.
      o.drainMs = std::max(0.0, fitting<int>(a, value()));
    } else if (a == "--drain-blank") {
      o.drainBlank = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--motion-lines") {
      const std::string m = value();
      if (m == "all")
        o.motionLines = MotionAll;
      else if (m == "changes")
        o.motionLines = MotionChanges;
      else if (m == "none")
        o.motionLines = MotionNone;
      else
        throw UsageError("--motion-lines takes all, changes or none");
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--video") {
      o.video = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--sheet-frames") {
      o.sheetFrames = std::max(1, (int)fitting<int>(a, value()));
    } else if (!a.empty() && a[0] == '-') {
      // An input path that begins with '-' ends up here too; it has to be written as "./-name".
      throw UsageError("unknown option " + a);
    } else {
      if (!o.input.empty()) throw UsageError("one input only (got " + o.input + " and " + a + ")");
      o.input = a;
    }
  }
  if (o.input.empty() && o.camera < 0)
    throw UsageError("no input: give a video, a folder or --camera N");
  if (!o.input.empty() && o.camera >= 0)
    throw UsageError("give either an input path or --camera, not both");
  if (o.video && o.out.empty()) throw UsageError("--video needs --out DIR");
  // Settled after the loop because it depends on --json, which may come after or before
  // --motion-lines.
  if (o.motionLines < 0) o.motionLines = o.json ? MotionAll : MotionChanges;
  return o;
}

// Everything the listeners hear goes through here, in arrival order.
class Recorder : public Kestrix::GestureListener,
                 public Kestrix::MotionListener,
                 public Kestrix::StateListener {
 public:
  // The report, options and timebase are held by reference and must outlive the recorder. `log` is
  // null when there is no --out folder.
  Recorder(Report& report, const Options& options, const Timebase& timebase, OutputText* log)
      : report(report), options(options), timebase(timebase), log(log) {}

  // The call in progress.
  unsigned long long timestamp = 0;
  // Replay sets frame, drain and timestamp before each handleImage call, since the listeners run
  // during it and copy them into their events.
  int frame = -1;
  bool drain = false;
  bool motionCalled = false;
  // -1 until a state is heard. Pacer takes only 0 for idle, so an engine that has not told a state
  // yet does not have its frames counted as idle drops.
  int state = -1;

  // A gesture carries its own timestamp, while motion and state events take that of the call. As
  // results can come on a later call, `frame` is the frame being fed when the gesture was
  // delivered, which can be later than the one its timestamp belongs to.
  void onGesture(Kestrix::Gesture* gesture) override {
    Event e;
    e.timestamp = gesture->getTimestamp();
    e.frame = frame;
    e.drain = drain;
    const int type = gesture->getType();
    // The type decides which class the gesture is cast to, so it must be tested before either
    // static_cast.
    if (type == SwipeKind) {
      e.type = Event::Swipe;
      e.direction = (int)static_cast<Kestrix::Swipe*>(gesture)->getDirection();
    } else if (isPresenceKind(type)) {
      const auto* p = static_cast<Kestrix::ObjectPresence*>(gesture);
      e.type = Event::Presence;
      e.kind = type;
      e.id = p->getObjectId();
      e.action = (int)p->getAction();
      e.x = p->getCenterX();
      e.y = p->getCenterY();
      e.z = p->getZ();
      e.prevX = p->getPrevCenterX();
      e.prevY = p->getPrevCenterY();
      e.prevZ = p->getPrevZ();
      e.width = p->getWidth();
      e.height = p->getHeight();
    } else {
      // Any other type is left out of the report, the log and the printed lines alike.
      return;
    }
    record(e, true);
  }

  void onMotion(const Kestrix::Motion& motion) override {
    // Set even when there are no areas: the call itself is what tells Pacer that the frame reached
    // the motion step.
    motionCalled = true;
    Event e;
    e.type = Event::Motion;
    e.timestamp = timestamp;
    e.frame = frame;
    e.drain = drain;
    Kestrix::Motion::Areas areas = motion.getAreas();
    for (Kestrix::AreaIteratorHandle it = areas.first; it != areas.second; ++it) {
      Area a;
      a.left = (int)it->left;
      a.top = (int)it->top;
      a.right = (int)it->right;
      a.bottom = (int)it->bottom;
      e.areas.push_back(a);
    }
    // An event without areas means a still view. For area counts 0, 2, 3, 0, 0, "all" prints the
    // second, third and fourth events, while "changes" prints the second and fourth. wasMoving
    // starts false, so a still beginning prints nothing.
    const bool moving = !e.areas.empty();
    bool print = false;
    if (options.motionLines == MotionAll)
      print = moving || moving != wasMoving;
    else if (options.motionLines == MotionChanges)
      print = moving != wasMoving;
    // Updated only after the print decision, which compares against the previous event.
    wasMoving = moving;
    record(e, print);
  }

  void onStateChanged(int value) override {
    state = value;
    Event e;
    e.type = Event::State;
    e.timestamp = timestamp;
    e.frame = frame;
    e.drain = drain;
    e.state = value;
    record(e, true);
  }

 private:
  // The report and events.jsonl get each event that comes here; `print` and --quiet hold back only
  // the line on standard output.
  void record(const Event& e, bool print) {
    report.add(e);
    const std::string json = formatJson(e, timebase);
    if (log) log->line(json);
    if (!print || options.quiet) return;
    if (options.json)
      std::cout << json << "\n";
    else
      std::cout << formatText(e, timebase) << "\n";
    // Flushed for each event so that a program reading through a pipe sees it when it happens.
    std::cout.flush();
  }

  Report& report;
  const Options& options;
  const Timebase& timebase;
  OutputText* log;
  bool wasMoving = false;
};

// The picture is encoded in memory first, so an encoding failure is reported before a temporary
// file is made for it.
void writePng(OutputFolder& outputs, const std::string& name, const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  if (image.empty() || !cv::imencode(".png", image, bytes))
    throw InputError("cannot write " + outputs.pathOf(name) + ": the image cannot be encoded");
  outputs.write(name, std::string(bytes.begin(), bytes.end()));
}

// Used for the first pass and again for the annotated video, so both read the input with the same
// settings.
std::unique_ptr<FrameSource> openSource(const Options& o) {
  if (o.camera >= 0) return openCamera(o.camera);
  return openPath(o.input, o.fps);
}

// One status line on standard error, redrawn in place with a carriage return. It stays silent when
// standard error is not a terminal, so redirected logs are not filled with it.
struct Progress {
  bool on = isatty(2) != 0;
  Clock::time_point last = Clock::now();
  void show(long done, long total, double rate) {
    if (!on) return;
    const auto now = Clock::now();
    // At most four updates a second, however fast frames are fed.
    if (now - last < std::chrono::milliseconds(250)) return;
    last = now;
    // A total of 0 or less means the length is unknown, so no percentage is shown and nothing is
    // divided by it.
    if (total > 0)
      fprintf(stderr, "\r  frame %ld / %ld (%3.0f%%)  %.1f frames/s   ", done, total,
              100.0 * done / total, rate);
    else
      fprintf(stderr, "\r  frame %ld  %.1f frames/s   ", done, rate);
    fflush(stderr);
  }
  void clear() {
    if (on) fprintf(stderr, "\r%60s\r", "");
  }
};

// OpenCV and FFmpeg say nothing of their own unless asked: a bad input gives the tool's one
// line. FFmpeg's level is read when the first video opens.
void setUpDecoders(bool verbose) {
  // Must run before any video is opened. With --verbose the environment variable is left alone, so
  // a level the user has set still holds.
  cv::utils::logging::setLogLevel(verbose ? cv::utils::logging::LOG_LEVEL_WARNING
                                          : cv::utils::logging::LOG_LEVEL_SILENT);
  if (!verbose) setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);  // FFmpeg's AV_LOG_QUIET
}

// One run: open the input, make the engine on the first frame, feed the frames, drain the
// last results, then print the summary and write the outputs.
class Replay {
 public:
  // The pacer keeps a reference to `counts`, which it updates while Replay adds its own figures to
  // the same object.
  explicit Replay(const Options& o) : o(o), pacer(o.pacing, (int)std::lround(o.retryMs), counts) {}

  // The order matters: stopListening() fixes the wall time that the summary shows, and
  // printSummary() fills the text that writeOutputs() saves. An exception on the way skips
  // commit(), and the OutputFolder destructor then removes the temporary files.
  int run() {
    openInput();
    feedFrames();
    drain();
    stopListening();
    printSummary();
    if (outputs) writeOutputs();
    return 0;
  }

 private:
  void openInput() {
    // The source is opened first, so that an unreadable input fails before an output folder is
    // made.
    source = openSource(o);
    // Milliseconds between source frames, 40 at 25 frames per second.
    interval = 1000.0 / source->fps();
    if (!o.out.empty()) {
      outputs.reset(new OutputFolder(o.out));
      log.reset(new OutputText(*outputs, "events.jsonl"));
    }
    recorder.reset(new Recorder(report, o, timebase, log.get()));
  }

  // The engine for frames of the first one's size, with the listeners asked for.
  void makeEngine(const cv::Mat& first) {
    width = first.cols;
    height = first.rows;
    const int rc = engine.init(width, height, (int)first.step[0]);
    if (rc != 0)
      throw InputError("the engine refused frames of " + std::to_string(width) + "x" +
                       std::to_string(height) + " (init returned " + std::to_string(rc) + ")");
    if (o.roi && engine.setParameter(Kestrix::Engine::RegionOfInterest, 1) != 0)
      fprintf(stderr, "kestrix-replay: warning: the engine refused the region of interest\n");
    // Gives a state or motion event heard while the listeners are being registered the base
    // timestamp instead of 0.
    recorder->timestamp = timebase.base;
    engine.registerStateListener(recorder.get());
    engine.registerMotionListener(*recorder);
    for (int kind : o.kinds) {
      const int rc2 = engine.registerGestureListener(kind, recorder.get());
      // The result is kept in the report because stopListening() unregisters only the kinds that
      // were accepted. A refused kind is a warning, and the run goes on with the rest.
      report.setRegistration(kind, rc2);
      if (rc2 != 0)
        fprintf(stderr,
                "kestrix-replay: warning: the engine refused gesture type %d (%s) with %d; going "
                "on without it\n",
                kind, kindLabel(kind).c_str(), rc2);
    }
    // A source that cannot be read twice has its fed frames recorded, so that
    // writeAnnotatedVideo() has something for its second pass. parse() demands --out with --video,
    // so `outputs` is set here.
    if (o.video && !source->replayable()) {
      cameraFile = outputs->temporary("camera.avi");
      cameraRecording.reset(new cv::VideoWriter(cameraFile,
                                                cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                                                source->fps(), cv::Size(width, height), false));
      if (!cameraRecording->isOpened()) throw InputError("cannot write " + o.out + "/camera.avi");
    }
  }

  // One frame to the engine, paced as asked; returns after the frame was taken, dropped
  // for good, or refused past the retry bound.
  void feed(const cv::Mat& image, unsigned long long ts, bool draining) {
    recorder->timestamp = ts;
    recorder->drain = draining;
    auto call = [&]() {
      // Cleared for every attempt; otherwise the motion call of an earlier frame would make a
      // refused one look taken.
      recorder->motionCalled = false;
      const auto t0 = Clock::now();
      CallOutcome outcome;
      outcome.result = engine.handleImage(ts, const_cast<unsigned char*>(image.data),
                                          (Kestrix::Rotate)o.rotation);
      // Sums the time spent inside handleImage over all attempts, without the waits between them.
      counts.engineSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
      outcome.motionTold = recorder->motionCalled;
      // Not cleared between calls, unlike motionCalled: this is the last state heard, perhaps many
      // frames ago.
      outcome.stateAfter = recorder->state;
      if (outcome.result != 0)
        fprintf(stderr, "kestrix-replay: warning: handleImage returned %d at %.3f s\n",
                outcome.result, timebase.seconds(ts));
      return outcome;
    };
    // One wait lasts about 1 ms, which is why --retry-ms can serve directly as the number of
    // retries.
    pacer.feed(ts, draining, call,
               [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    const double pause = pacer.pauseAfterFrame(o.pauseMs);
    // Converted to microseconds so that a fraction is kept: 1.5 ms sleeps for 1500 microseconds.
    if (pause > 0)
      std::this_thread::sleep_for(std::chrono::microseconds((long long)(pause * 1000)));
  }

  void feedFrames() {
    cv::Mat grey;
    // A negative firstMs means that no frame within --from and --to has been seen yet.
    double ms = 0, firstMs = -1;
    long sourceIndex = -1;
    while (!stopRequested) {
      // Tested before the read, so no further frame is taken from the source once the limit is
      // reached.
      if (o.maxFrames >= 0 && counts.framesFed >= o.maxFrames) break;
      if (!source->next(grey, ms)) break;
      // Counts every frame the source gives, including those before --from or skipped by --every,
      // so that the second pass can find the fed ones again by position.
      ++sourceIndex;
      // The tolerance of a millionth of a millisecond keeps a frame whose computed time misses the
      // bound by rounding only. Both bounds are inclusive.
      if (ms + 1e-6 < o.from * 1000.0) continue;
      // Ends the run instead of skipping the frame, which relies on source times that do not go
      // back.
      if (o.to >= 0 && ms > o.to * 1000.0 + 1e-6) break;
      ++counts.framesRead;
      if (firstMs < 0) {
        makeEngine(grey);
        firstMs = ms;
      } else if (grey.cols != width || grey.rows != height) {
        std::string name = source->frameName();
        throw InputError("frame " + std::to_string(counts.framesRead) +
                         (name.empty() ? "" : " (" + name + ")") + " is " +
                         std::to_string(grey.cols) + "x" + std::to_string(grey.rows) +
                         ", the first was " + std::to_string(width) + "x" + std::to_string(height));
      }
      // Counted from the first frame within the time window, not from the start of the source:
      // with --every 3 its frames 1, 4 and 7 are fed. The first one is therefore always fed.
      if ((counts.framesRead - 1) % o.every != 0) {
        ++counts.framesSkipped;
        continue;
      }
      if (!grey.isContinuous() || grey.step[0] != (size_t)width) grey = grey.clone();
      // Rounded from the source time itself, so errors do not add up: at 30 frames per second and
      // a base of 1000 the timestamps are 1000, 1033, 1067, 1100.
      const unsigned long long ts = timebase.base + (unsigned long long)std::llround(ms);
      if (o.pacing == RealtimePacing) {
        // Due times are measured from one fixed start, so a slow call does not shift all later
        // frames. A time already past makes sleep_until return at once.
        const auto due = wallStart + std::chrono::microseconds((long long)((ms - firstMs) * 1000));
        std::this_thread::sleep_until(due);
      }
      recorder->frame = (int)counts.framesFed;
      feed(grey, ts, false);
      ++counts.framesFed;
      lastTimestamp = ts;
      // fedTimestamps and fedSourceIndex grow together; entry n of both describes the fed frame n,
      // as writeAnnotatedVideo() expects.
      fedTimestamps.push_back(ts);
      fedSourceIndex.push_back(sourceIndex);
      if (cameraRecording) cameraRecording->write(grey);
      keepThumbnail(grey, ts);
      last = grey;
      const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
      // The total is an estimate of the fed frames, 100 for 300 source frames with --every 3; it
      // takes no account of --from, --to or --max-frames.
      progress.show(counts.framesFed, source->total() > 0 ? source->total() / o.every : -1,
                    wall > 0 ? counts.framesFed / wall : 0);
    }
    progress.clear();
    // Besides giving a clear message, this protects fedTimestamps.front() below and in
    // writeOutputs(), which needs at least one entry.
    if (firstMs < 0) {
      if (o.from > 0 || o.to >= 0)
        throw InputError("no frames between --from and --to in " + source->describe());
      throw InputError("no frames in " + source->describe());
    }
    // The last frame lasts one feeding interval too: 10 frames at 25 per second span 360 ms
    // between timestamps, plus 40 ms, giving 0.4 s.
    counts.sourceSeconds =
        (double)(lastTimestamp - fedTimestamps.front()) / 1000.0 + interval * o.every / 1000.0;
  }

  // Thumbnails of the turned frame, thinned out evenly on long runs.
  void keepThumbnail(const cv::Mat& grey, unsigned long long ts) {
    // Runs after framesFed was raised, hence the - 1: the first fed frame is number 0 and always
    // gets a thumbnail.
    if ((counts.framesFed - 1) % thumbStride != 0) return;
    Thumbnail t;
    t.timestamp = ts;
    t.frame = recorder->frame;
    cv::Mat turned = turnImage(grey, o.rotation);
    // Limits the longer side to 240 pixels and never enlarges: 640x480 gets the scale 0.375 and
    // becomes 240x180.
    t.scale = std::min(1.0, 240.0 / std::max(turned.cols, turned.rows));
    if (t.scale < 1.0)
      cv::resize(turned, t.image, cv::Size(), t.scale, t.scale, cv::INTER_AREA);
    else
      t.image = turned.clone();
    thumbs.push_back(t);
    // Bounds the memory of long runs. At 2000 thumbnails every second one goes and the stride
    // doubles: frames 0 to 1999 leave 0, 2, up to 1998, and the next one kept is 2000, so the
    // spacing stays even.
    if (thumbs.size() >= 2000) {
      std::vector<Thumbnail> kept;
      for (size_t i = 0; i < thumbs.size(); i += 2) kept.push_back(thumbs[i]);
      thumbs.swap(kept);
      thumbStride *= 2;
    }
  }

  // The last frame again (or mid-grey) with timestamps going on, so that results still in
  // the engine reach the listeners.
  void drain() {
    if (!(o.drainMs > 0)) return;
    cv::Mat drainFrame = o.drainBlank ? cv::Mat(height, width, CV_8UC1, cv::Scalar(128)) : last;
    // Pacer counts a frame at most 10 units after the last one taken as too soon, so the step is
    // at least 11 even for faster sources.
    const double step = std::max(11.0, interval * o.every);
    // Rounded up so that the whole drain time is covered: 1000 ms takes 25 calls at a step of 40
    // and 91 at a step of 11.
    const int calls = (int)std::ceil(o.drainMs / step);
    for (int i = 1; i <= calls && !stopRequested; ++i) {
      const unsigned long long ts = lastTimestamp + (unsigned long long)std::llround(step * i);
      // Drain calls keep the number of the last fed frame; the drain flag tells their events
      // apart.
      recorder->frame = (int)counts.framesFed - 1;
      feed(drainFrame, ts, true);
    }
    // Moved on only after the loop, which computes its timestamps from the old value. The timeline
    // in writeOutputs() then reaches to the end of the drain.
    lastTimestamp += (unsigned long long)std::llround(step * calls);
  }

  void stopListening() {
    engine.unregisterMotionListener(*recorder);
    engine.unregisterStateListener(recorder.get());
    for (const KindSummary& s : report.kindSummaries())
      if (s.registered) engine.unregisterGestureListener(s.kind, recorder.get());
    counts.wallSeconds = std::chrono::duration<double>(Clock::now() - wallStart).count();
  }

  void printSummary() {
    // The text form is made with --json as well, because summary.txt is written from it.
    summary = report.summaryText(counts, timebase);
    if (o.json)
      std::cout << report.summaryJson(counts, timebase) << std::endl;
    else
      std::cout << summary << std::flush;
  }

  // Every output under its temporary name, then all of them renamed into place.
  void writeOutputs() {
    // The summary object becomes the last line of events.jsonl. Closing the log before commit()
    // flushes it and brings up any write error while the earlier results are still in place.
    log->line(report.summaryJson(counts, timebase));
    log->close();
    outputs->write("summary.txt", "kestrix-replay of " + source->describe() + "\n" + summary);
    Annotator annotator(report.events(), width, height, o.rotation);
    // Has the same order as `thumbs`, so the indexes that pickSamples() returns can be used on it.
    std::vector<unsigned long long> thumbTimes;
    for (const Thumbnail& t : thumbs) thumbTimes.push_back(t.timestamp);
    std::vector<Thumbnail> picked;
    for (size_t i : annotator.pickSamples(thumbTimes, (size_t)o.sheetFrames))
      picked.push_back(thumbs[i]);
    writePng(*outputs, "contact-sheet.png", annotator.contactSheet(picked, 6, timebase));
    writePng(*outputs, "timeline.png",
             annotator.timeline(fedTimestamps.front(), lastTimestamp, timebase, 1400));
    if (o.video) writeAnnotatedVideo(annotator);
    // Must stay last: any failure above throws before a single file has been renamed.
    outputs->commit();
    // Goes to standard error, so that standard output holds nothing but the events and the
    // summary.
    fprintf(stderr,
            "kestrix-replay: pictures in %s: contact-sheet.png, timeline.png%s; events in "
            "events.jsonl\n",
            o.out.c_str(), o.video ? ", annotated.avi" : "");
  }

  // A second pass over the same frames, each drawn with what the engine reported for it.
  void writeAnnotatedVideo(const Annotator& annotator) {
    // Closes the camera recording, so that the file is complete before it is opened for reading.
    cameraRecording.reset();
    std::unique_ptr<FrameSource> again =
        source->replayable() ? openSource(o) : openVideo(cameraFile, source->fps());
    // Only the size matters here, so the image that is turned is never filled; a quarter turn
    // swaps width and height.
    const cv::Size size = turnImage(cv::Mat(height, width, CV_8UC1), o.rotation).size();
    // The frame rate is divided by --every so that playback keeps the source's speed: 30 with
    // --every 3 gives 10. The writer is local, so the file is finished on return, before commit()
    // renames it.
    cv::VideoWriter writer(outputs->temporary("annotated.avi"),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), source->fps() / o.every,
                           size, true);
    if (!writer.isOpened()) throw InputError("cannot write " + o.out + "/annotated.avi");
    cv::Mat grey;
    long index = -1;
    size_t next = 0;
    double unused = 0;
    while (next < fedTimestamps.size() && again->next(grey, unused)) {
      ++index;
      // A camera recording holds just the fed frames, so position and fed number agree. A reopened
      // source also gives the others: with indexes 0, 3, 6 its frames 1 and 2 are passed over.
      const long wanted = source->replayable() ? fedSourceIndex[next] : (long)next;
      if (index < wanted) continue;
      cv::Mat bgr;
      cv::cvtColor(turnImage(grey, o.rotation), bgr, cv::COLOR_GRAY2BGR);
      annotator.draw(bgr, 1.0, fedTimestamps[next]);
      writer.write(bgr);
      ++next;
    }
  }

  const Options& o;
  // Declared before lastTimestamp, whose initial value is read from it.
  const Timebase timebase;
  std::unique_ptr<FrameSource> source;
  double interval = 0;
  std::unique_ptr<OutputFolder> outputs;
  std::unique_ptr<OutputText> log;
  Report report;
  std::unique_ptr<Recorder> recorder;
  RunCounts counts;
  Pacer pacer;
  Progress progress;
  // Declared after the recorder and so destroyed before it: when an exception skips
  // stopListening(), the engine is gone before the listener it was given.
  Kestrix::Engine engine;
  int width = 0, height = 0;
  cv::Mat last;
  unsigned long long lastTimestamp = timebase.base;
  std::vector<Thumbnail> thumbs;
  long thumbStride = 1;
  std::vector<unsigned long long> fedTimestamps;
  std::vector<long> fedSourceIndex;
  std::string cameraFile;
  std::unique_ptr<cv::VideoWriter> cameraRecording;
  // Starts when the object is made, so the wall time includes opening the input.
  const Clock::time_point wallStart = Clock::now();
  std::string summary;
};

}  // namespace

int main(int argc, char** argv) {
  // Installed before the input is opened. The handler only sets a flag, so Ctrl-C, the usual way
  // to end a camera run, still leads to the summary and the output files once frames have been
  // fed.
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  return KestrixTools::runTool("kestrix-replay", kUsage, argc, argv, [&] {
    const Options options = parse(argc, argv);
    setUpDecoders(options.verbose);
    try {
      // OpenCV's exceptions are turned into InputError here, so that they are reported like any
      // other bad input.
      return Replay(options).run();
    } catch (const cv::Exception& e) {
      throw InputError("OpenCV: " + e.err);
    }
  });
}
