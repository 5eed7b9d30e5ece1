// kestrix-replay as a user runs it: bad input gives one error line and a non-zero exit;
// good input gives JSON lines, the summary and the pictures.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "tools/replay_runner.h"

namespace KestrixReplayTest {
namespace {

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

void writeGrey(const std::string& path, int width, int height, int level) {
  ASSERT_TRUE(cv::imwrite(path, cv::Mat(height, width, CV_8UC1, cv::Scalar(level))));
}

TEST(ReplayRun, BadInputGivesOneErrorLine) {
  struct Case {
    const char* name;
    void (*setup)(const std::string& dir);
    std::string arguments;  // DIR stands for the scratch folder
    int status;
    std::string message;
  } cases[] = {
      {"missing file", [](const std::string&) {}, "DIR/none.mp4", 1,
       "error: no such file or folder: "},
      {"empty file", [](const std::string& d) { writeText(d + "/empty.avi", ""); }, "DIR/empty.avi",
       1, "the file is empty"},
      {"not a video",
       [](const std::string& d) { writeText(d + "/notes.avi", "these are not frames\n"); },
       "DIR/notes.avi", 1, "OpenCV cannot open"},
      {"empty folder", [](const std::string& d) { mkdir((d + "/frames").c_str(), 0777); },
       "DIR/frames", 1, "no images"},
      {"changing size",
       [](const std::string& d) {
         mkdir((d + "/frames").c_str(), 0777);
         writeGrey(d + "/frames/a.png", 64, 48, 100);
         writeGrey(d + "/frames/b.png", 80, 60, 100);
       },
       "DIR/frames", 1, "frame 2 (b.png) is 80x60, the first was 64x48"},
      {"broken image",
       [](const std::string& d) {
         mkdir((d + "/frames").c_str(), 0777);
         writeGrey(d + "/frames/a.png", 64, 48, 100);
         writeText(d + "/frames/b.png", "not a png");
       },
       "DIR/frames", 1, "cannot read image"},
      {"no camera", [](const std::string&) {}, "--camera 97", 1, "no camera 97"},
      {"bad rotation", [](const std::string&) {}, "--rotate 45 DIR/none.mp4", 2,
       "--rotate takes 0, 90, 180 or 270"},
      {"unknown kind", [](const std::string&) {}, "--kinds hand,palm DIR/none.mp4", 2,
       "unknown kind 'palm'"},
      {"video without out", [](const std::string&) {}, "--video DIR/none.mp4", 2,
       "--video needs --out"},
      {"no input", [](const std::string&) {}, "--json", 2, "no input"},
      // Numbers that do not fit the counts they become.
      {"huge camera", [](const std::string&) {}, "--camera 1e10", 2,
       "--camera is out of range: '1e10'"},
      {"huge every", [](const std::string&) {}, "--every 3e9 DIR/none.mp4", 2,
       "--every is out of range"},
      {"huge rotation", [](const std::string&) {}, "--rotate 4294967296 DIR/none.mp4", 2,
       "--rotate is out of range"},
      {"huge max frames", [](const std::string&) {}, "--max-frames 1e19 DIR/none.mp4", 2,
       "--max-frames is out of range"},
      {"huge sheet", [](const std::string&) {}, "--sheet-frames 1e10 DIR/none.mp4", 2,
       "--sheet-frames is out of range"},
      {"huge retries", [](const std::string&) {}, "--retry-ms 1e19 DIR/none.mp4", 2,
       "--retry-ms is out of range"},
      {"huge pause", [](const std::string&) {}, "--pause 1e300 DIR/none.mp4", 2,
       "--pause is out of range"},
      {"huge drain", [](const std::string&) {}, "--drain 1e15 DIR/none.mp4", 2,
       "--drain is out of range"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    c.setup(scratch.path);
    std::string arguments = c.arguments;
    for (size_t at; (at = arguments.find("DIR")) != std::string::npos;)
      arguments.replace(at, 3, scratch.path);
    const RunResult r = runReplay(arguments, scratch.path);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // One error line, the last; before it at most the warnings of a run that had started.
    std::vector<std::string> lines;
    std::stringstream in(r.err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back().rfind(c.status == 2 ? "kestrix-replay: " : "kestrix-replay: error: ", 0),
              0u)
        << c.name << ": " << r.err;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind("kestrix-replay: warning: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.back(), '\n') << c.name;
  }
}

// A folder in name order with its --fps, every third frame fed: the frame counts and the
// timestamps follow, and the summary names the kinds asked for.
TEST(ReplayRun, FolderFramesEveryThirdWithChosenKinds) {
  ScratchFolder scratch;
  const std::string frames = scratch.path + "/frames";
  mkdir(frames.c_str(), 0777);
  for (int i = 0; i < 12; ++i)
    writeGrey(frames + "/f" + std::to_string(10 + i) + ".png", 64, 48, 40 + 10 * i);
  const RunResult r = runReplay(
      "--json --fps 20 --every 3 --drain 0 --kinds face,swipe " + quote(frames), scratch.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(field(lines.front(), "type"), "state");
  EXPECT_EQ(field(lines.front(), "state"), "active");
  const std::string summary = lines.back();
  EXPECT_EQ(field(summary, "type"), "summary");
  EXPECT_EQ(field(summary, "read"), "12");
  EXPECT_EQ(field(summary, "skipped"), "8");
  EXPECT_EQ(field(summary, "fed"), "4");
  EXPECT_NE(summary.find("{\"gesture\":0,\"kind\":\"open_hand\",\"register\":null"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("{\"gesture\":2,\"kind\":\"face\",\"register\":0"), std::string::npos)
      << summary;
  // Frames at 0, 150, 300, 450 ms: 4 frames of 50 ms cover 0.6 s of source.
  EXPECT_EQ(field(summary, "source_s"), "0.600");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    if (field(line, "type") != "summary") {
      const double t = number(line, "t");
      EXPECT_TRUE(t >= 0 && t <= 0.45) << line;
      EXPECT_NEAR(number(line, "ts"), 1000 + 1000 * t, 1e-6) << line;
    }
  }
}

// An output file that cannot be written in full (here one that leads to /dev/full, where
// every write fails) is an error, not a run that ended well.
TEST(ReplayRun, AnOutputThatCannotBeWrittenIsAnError) {
  for (const std::string name : {"events.jsonl", "summary.txt"}) {
    ScratchFolder scratch;
    const std::string frames = scratch.path + "/frames", out = scratch.path + "/out";
    mkdir(frames.c_str(), 0777);
    mkdir(out.c_str(), 0777);
    for (int i = 0; i < 3; ++i) writeGrey(frames + "/f" + std::to_string(i) + ".png", 64, 48, 90);
    ASSERT_EQ(symlink("/dev/full", (out + "/" + name).c_str()), 0);
    const RunResult r =
        runReplay("--quiet --drain 0 --out " + quote(out) + " " + quote(frames), scratch.path);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find("kestrix-replay: error: cannot write " + out + "/" + name),
              std::string::npos)
        << name << ": " << r.err;
  }
}

// A short part of the shipped scene with every output: the pictures open and have sizes.
TEST(ReplayRun, SceneRunWritesPicturesAndEvents) {
  ScratchFolder scratch;
  const std::string out = scratch.path + "/out";
  const RunResult r = runReplay(
      "--json --to 1.5 --drain 300 --out " + quote(out) + " --video " + quote(KESTRIX_SCENE),
      scratch.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(field(lines.back(), "type"), "summary");
  EXPECT_EQ(field(lines.back(), "fed"), "46");  // 0 to 1.5 s at 30 frames a second
  EXPECT_NE(r.err.find("pictures in " + out), std::string::npos) << r.err;

  const cv::Mat sheet = cv::imread(out + "/contact-sheet.png");
  ASSERT_FALSE(sheet.empty());
  EXPECT_GE(sheet.cols, 6 * 240);  // six columns of 320x240 frames shown at 240x180
  const cv::Mat line = cv::imread(out + "/timeline.png");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.cols, 1400);
  cv::VideoCapture video(out + "/annotated.avi");
  ASSERT_TRUE(video.isOpened());
  EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), 46);
  // Every event line of standard output is in events.jsonl too, with the summary last.
  const std::string log = readFile(out + "/events.jsonl");
  for (const std::string& l : lines) EXPECT_NE(log.find(l), std::string::npos) << l;
  EXPECT_NE(readFile(out + "/summary.txt").find("Summary"), std::string::npos);
}

}  // namespace
}  // namespace KestrixReplayTest
