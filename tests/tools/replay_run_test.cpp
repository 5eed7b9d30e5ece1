// kestrix-replay as a user runs it: bad input gives one error line and a non-zero exit;
// good input gives JSON lines, the summary and the pictures.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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

// Every entry of a folder, hidden ones too, with the contents of the files.
std::map<std::string, std::string> listing(const std::string& folder) {
  std::map<std::string, std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") files[name] = readFile(folder + "/" + name);
  }
  closedir(dir);
  return files;
}

// The shipped scene with the byte at `offset` set to `value`: at 26868 the decoder stops
// after 62 of its 510 frames; at 3000 it complains but reads every frame.
void damagedScene(const std::string& path, long offset, char value) {
  std::string bytes = readFile(KESTRIX_SCENE);
  ASSERT_GT((long)bytes.size(), offset);
  bytes[offset] = value;
  std::ofstream(path, std::ios::binary) << bytes;
}

// A PNG header that declares 30000x30000 grey pixels and holds none.
void hugePngHeader(const std::string& path) {
  const unsigned char head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,    0, 0,    13,
                                'I',  'H', 'D', 'R', 0,    0,    0x75, 0x30, 0,    0, 0x75, 0x30,
                                8,    0,   0,   0,   0,    0x00, 0x00, 0x00, 0x00, 0, 0,    0,
                                0,    'I', 'E', 'N', 'D',  0xae, 0x42, 0x60, 0x82};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
}

void greyFrames(const std::string& folder, int count) {
  mkdir(folder.c_str(), 0777);
  for (int i = 0; i < count; ++i)
    writeGrey(folder + "/f" + std::to_string(10 + i) + ".png", 64, 48, 40 + 10 * i);
}

// Runs the replay tool with writes past `kilobytes` refused (as on a full disk).
RunResult runReplayWithFileLimit(int kilobytes, const std::string& arguments,
                                 const std::string& scratch) {
  // dash counts the limit in blocks of 512 bytes.
  const std::string script = "trap '' XFSZ; ulimit -f " + std::to_string(2 * kilobytes) +
                             "; exec " + quote(KESTRIX_REPLAY) + " " + arguments;
  return runProgram("/bin/sh", "-c " + quote(script), scratch);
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
      {"image that is gone",
       [](const std::string& d) {
         mkdir((d + "/frames").c_str(), 0777);
         writeGrey(d + "/frames/a.png", 64, 48, 100);
         if (symlink("none.png", (d + "/frames/b.png").c_str()) != 0) perror("symlink");
       },
       "DIR/frames", 1, "cannot read image DIR/frames/b.png: No such file or directory"},
      {"no camera", [](const std::string&) {}, "--camera 97", 1, "no camera 97"},
      {"video that decodes in part",
       [](const std::string& d) { damagedScene(d + "/cut.mp4", 26868, '\x9c'); }, "DIR/cut.mp4", 1,
       "error: the video DIR/cut.mp4 cannot be decoded past frame 62 of 510"},
      {"image too large",
       [](const std::string& d) {
         greyFrames(d + "/frames", 1);
         hugePngHeader(d + "/frames/huge.png");
       },
       "DIR/frames", 1,
       "error: the image DIR/frames/huge.png is 30000x30000, larger than the engine takes "
       "(16384 pixels a side at most)"},
      {"out folder that cannot be made", [](const std::string& d) { greyFrames(d + "/frames", 1); },
       "--out DIR/" + std::string(300, 'x') + "/out DIR/frames", 1,
       "error: cannot make folder DIR/" + std::string(300, 'x') + ": File name too long"},
      {"fps far too low", [](const std::string&) {}, "--fps 1e-300 --realtime DIR/none.mp4", 2,
       "--fps takes a rate from 0.01 to 1000, not '1e-300'"},
      {"fps too low", [](const std::string&) {}, "--fps 0.005 DIR/none.mp4", 2,
       "--fps takes a rate from 0.01 to 1000"},
      {"fps too high", [](const std::string&) {}, "--fps 1000.5 DIR/none.mp4", 2,
       "--fps takes a rate from 0.01 to 1000"},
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
    auto inScratch = [&](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, scratch.path);
      return text;
    };
    const RunResult r = runReplay(inScratch(c.arguments), scratch.path);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(inScratch(c.message)), std::string::npos) << c.name << ": " << r.err;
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

// An output that cannot be written in full (writes past a file size limit fail, as on a
// full disk) is an error that says why, not a run that ended well, and leaves no file.
TEST(ReplayRun, AnOutputThatCannotBeWrittenIsAnError) {
  ScratchFolder scratch;
  const std::string frames = scratch.path + "/frames", out = scratch.path + "/out";
  greyFrames(frames, 12);
  const RunResult r = runReplayWithFileLimit(
      1, "--json --quiet --drain 0 --out " + quote(out) + " " + quote(frames), scratch.path);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err,
            "kestrix-replay: error: cannot write " + out + "/events.jsonl: File too large\n");
  EXPECT_EQ(listing(out), (std::map<std::string, std::string>{}));
}

// A run into the folder of an earlier one that fails part of the way leaves the earlier
// results as they were, and none of its own files behind.
TEST(ReplayRun, AFailedRunLeavesThePreviousResultsWhole) {
  struct Case {
    const char* name;
    std::string input;  // in the scratch folder
    int fileLimitKb;    // 0: none
  } cases[] = {
      {"a frame of another size", "mixed", 0},
      {"a video that decodes in part", "cut.mp4", 0},
      {"a full disk", "frames", 1},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const std::string out = scratch.path + "/out", frames = scratch.path + "/frames";
    greyFrames(frames, 12);
    greyFrames(scratch.path + "/mixed", 12);
    writeGrey(scratch.path + "/mixed/f99.png", 80, 60, 100);
    damagedScene(scratch.path + "/cut.mp4", 26868, '\x9c');
    const std::string arguments = "--json --quiet --drain 0 --out " + quote(out) + " ";
    ASSERT_EQ(runReplay(arguments + quote(frames), scratch.path).status, 0) << c.name;
    const std::map<std::string, std::string> before = listing(out);
    ASSERT_EQ(before.size(), 4u) << c.name;
    ASSERT_NE(before.at("events.jsonl").find("\"summary\""), std::string::npos) << c.name;

    const std::string input = quote(scratch.path + "/" + c.input);
    const RunResult r = c.fileLimitKb
                            ? runReplayWithFileLimit(c.fileLimitKb, arguments + input, scratch.path)
                            : runReplay(arguments + input, scratch.path);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_TRUE(listing(out) == before) << c.name << ": " << r.err;
  }
}

// Decoder complaints about a damaged stretch of a video that still reads in full stay off
// standard error, unless --verbose asks for them.
TEST(ReplayRun, DecoderMessagesOnlyWithVerbose) {
  ScratchFolder scratch;
  const std::string video = scratch.path + "/damaged.mp4";
  damagedScene(video, 3000, '\x9c');
  const RunResult quiet =
      runReplay("--json --quiet --fast --drain 0 " + quote(video), scratch.path);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  ASSERT_FALSE(quiet.lines().empty());
  EXPECT_EQ(field(quiet.lines().back(), "read"), "510");
  const RunResult verbose =
      runReplay("--verbose --json --quiet --fast --drain 0 " + quote(video), scratch.path);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err, "");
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
