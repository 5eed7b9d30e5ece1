// kestrix-make-scene as a user runs it, on small synthetic photos: images it cannot use
// and outputs it cannot write give an error line and exit status 1, never a crash or a
// run reported as done.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/replay_runner.h"

namespace KestrixReplayTest {
namespace {

// Feeds the scene maker small generated images and checks its exit status, both output streams and
// the files it leaves. SetUp draws the photos into the scratch folder through write, and run then
// builds a command line from their names, with the background and output path fixed. The fixture
// object is made anew for each test, so the tests share no files, but the rows of the table in the
// error test do share one folder.
class SceneTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // A dark open-hand-like blob on a light ground, a noisy background and portrait.
    cv::Mat hand(100, 100, CV_8UC1, cv::Scalar(240));
    // Columns 25 to 75 and rows 20 to 100 around (50, 60): the shape runs off the bottom edge,
    // since the last row is 99.
    cv::ellipse(hand, cv::Point(50, 60), cv::Size(25, 40), 0, 0, 360, cv::Scalar(90), cv::FILLED);
    write("hand.png", hand);
    cv::Mat noise(240, 320, CV_8UC1);
    cv::randu(noise, 0, 255);
    write("background.png", noise);
    write("portrait.png", noise);
    write("tiny.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(100)));
    // Uniform, so unlike hand.png it has no darker area to separate from the ground.
    write("white.png", cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)));
  }

  // ASSERT_TRUE leaves only this function, but a fatal failure during SetUp also makes gtest skip
  // the test body.
  void write(const std::string& name, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite(dir() + "/" + name, image));
  }
  std::string dir() const { return scratch.path; }

  // Runs the tool with the photos named and `more` options; DIR in them is the scratch
  // folder.
  RunResult run(const std::string& hand, const std::string& portrait, std::string more) {
    for (size_t at; (at = more.find("DIR")) != std::string::npos;) more.replace(at, 3, dir());
    // File names are quoted, while `more` goes in bare so that the shell splits it into separate
    // options.
    return runProgram(KESTRIX_MAKE_SCENE,
                      "--hand " + quote(dir() + "/" + hand) + " --background " +
                          quote(dir() + "/background.png") + " --portrait " +
                          quote(dir() + "/" + portrait) + " --out " + quote(dir() + "/scene.mp4") +
                          " " + more,
                      dir());
  }

  ScratchFolder scratch;
};

TEST_F(SceneTool, UnusableImagesAndUnwritableOutputsAreErrors) {
  const struct Case {
    const char* name;
    const char* hand;
    const char* portrait;
    const char* more;
    const char* message;
  } cases[] = {
      {"portrait too small for a head", "hand.png", "tiny.png", "", "the portrait is too small"},
      {"hand too small to cut out", "tiny.png", "portrait.png", "", "cannot compose the scene"},
      {"no hand to cut out", "white.png", "portrait.png", "", "cannot compose the scene"},
      {"frames folder missing", "hand.png", "portrait.png", "--frames-dir DIR/none",
       "cannot write DIR/none/frames/all/0000.png"},
      {"boxes folder missing", "hand.png", "portrait.png", "--boxes DIR/none/boxes.csv",
       "cannot write DIR/none/boxes.csv"},
      {"boxes on a full disk", "hand.png", "portrait.png", "--boxes /dev/full",
       "cannot write /dev/full"},
  };
  // The folder DIR/none is never created, so outputs below it cannot be opened. /dev/full does
  // open and refuses the data, so that row needs the tool to notice a failed write.
  for (const Case& c : cases) {
    const RunResult r = run(c.hand, c.portrait, c.more);
    std::string message = c.message;
    for (size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, dir());
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("kestrix-make-scene: error: " + message), std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << c.name << ": " << r.out;
  }
}

TEST_F(SceneTool, WritesEveryFrameAndTheBoxes) {
  // The tool adds frames/all to the folder it is given, and the error test shows that a missing
  // folder is a failure, so the whole path is made first.
  ASSERT_EQ(system(("mkdir -p " + quote(dir() + "/frames/frames/all")).c_str()), 0);
  const RunResult r =
      run("hand.png", "portrait.png", "--frames-dir DIR/frames --boxes DIR/boxes.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote 510 frames of 320x240"), std::string::npos) << r.out;
  // Numbering starts at 0000, so the last of 510 frames is 0509. A file that cannot be read gives
  // an empty image, which fails the size check.
  const cv::Mat last = cv::imread(dir() + "/frames/frames/all/0509.png", cv::IMREAD_UNCHANGED);
  EXPECT_EQ(last.size(), cv::Size(320, 240));
  EXPECT_EQ(readFile(dir() + "/boxes.csv").rfind("file,label,xmin,ymin,xmax,ymax\n", 0), 0u);
}

}  // namespace
}  // namespace KestrixReplayTest
