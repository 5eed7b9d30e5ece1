// kestrix-train-cascade and kestrix-evaluate-cascade as a user runs them, on a tiny data
// set: frame lists that name no frame of the set are errors, never a run on other frames
// (or on none) reported as done.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/photos.h"
#include "tools/replay_runner.h"

namespace KestrixReplayTest {
namespace {

// A run of a tool with one option (a frame list, a set's variants), and what it must end with.
struct ListCase {
  const char* name;
  const char* list;  // the option and its value (DIR expanded)
  int status;
  const char* message;  // in stderr; for a run that succeeds, in stdout as each test says
};

class TrainerTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two training frames and one test frame with a dark blob boxed, and a noise photo.
    for (const char* sub : {"/set", "/set/annotations", "/set/frames", "/set/frames/train",
                            "/set/frames/test", "/bg"})
      ASSERT_EQ(mkdir((dir() + sub).c_str(), 0755), 0) << sub;
    cv::Mat frame(120, 160, CV_8UC1, cv::Scalar(200));
    cv::ellipse(frame, cv::Point(75, 60), cv::Size(25, 30), 0, 0, 360, cv::Scalar(60), cv::FILLED);
    for (const char* name : {"/set/frames/train/a.png", "/set/frames/train/b.png",
                             "/set/frames/test/a.png"})
      ASSERT_TRUE(cv::imwrite(dir() + name, frame));
    cv::Mat noise(150, 200, CV_8UC1);
    cv::randu(noise, 0, 255);
    ASSERT_TRUE(cv::imwrite(dir() + "/bg/noise.png", noise));
    const std::string header = "file,label,xmin,ymin,xmax,ymax\n";
    write("set/annotations/train.csv",
          header + "a.png,open_palm,50,30,100,90\nb.png,open_palm,50,30,100,90\n");
    write("set/annotations/test.csv", header + "a.png,open_palm,50,30,100,90\n");
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream out(dir() + "/" + name, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << name;
  }
  std::string dir() const { return scratch.path; }

  // DIR in `text` becomes the scratch folder.
  std::string expand(std::string text) const {
    for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir());
    return text;
  }
  // Runs a tool with `arguments` (DIR expanded).
  RunResult run(const std::string& tool, const std::string& arguments) {
    return runProgram(tool, expand(arguments), dir());
  }

  // One short training run on the set, and the shipped open-hand model for the evaluation.
  const std::string trainOnTheSet =
      "--output DIR/model.xml --pos-set DIR/set --label open_palm --variants 12 --max-angle 10 "
      "--backgrounds DIR/bg --stages 1 --threads 1";
  const std::string model = std::string(KESTRIX_SOURCE_DIR) + "/src/models/open_hand.xml";

  // Runs the short training once per case with its option added.
  void expectTrainingRuns(const std::vector<ListCase>& cases) {
    for (const ListCase& c : cases) {
      const RunResult r = run(KESTRIX_TRAIN_CASCADE, trainOnTheSet + " " + std::string(c.list));
      const std::string message = expand(c.message);
      EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
      EXPECT_NE((c.status == 0 ? r.out : r.err).find(message), std::string::npos)
          << c.name << ": " << r.out << r.err;
    }
  }

  // The evaluation of that model on `frames` with the case's list: a run that succeeds
  // starts its summary with the case's message, one that fails says it in stderr.
  void expectSummary(const ListCase& c, const std::string& frames) {
    const RunResult r = run(KESTRIX_EVALUATE_CASCADE, "--model " + quote(model) + " " + frames +
                                                          " --label open_palm --summary " + c.list);
    const std::string message = expand(c.message);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (c.status == 0)
      EXPECT_EQ(r.out.rfind(message, 0), 0u) << c.name << ": " << r.out;
    else
      EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": " << r.err;
  }

  ScratchFolder scratch;
};

TEST_F(TrainerTools, FrameListsNameASetAndItsFrames) {
  write("b.txt", "# the second frame only\nb.png\n");
  write("unknown.txt", "b.png\nzzz.png 90\n");
  // A run that succeeds says how many frames and positives it took.
  const std::vector<ListCase> cases = {
      {"positives listed", "--pos-frames DIR/set:DIR/b.txt", 0, "DIR/set: 2 frames, 12 positives"},
      {"positive set named otherwise", "--pos-frames DIR/set/:DIR/b.txt", 1,
       "--pos-frames DIR/set/: not a --pos-set"},
      {"positive frame not in the set", "--pos-frames DIR/set:DIR/unknown.txt", 1,
       "--pos-frames DIR/set: zzz.png is not a frame of DIR/set/annotations/train.csv"},
      {"frame skipped", "--skip-frames DIR/set:DIR/b.txt", 0,
       "DIR/set: 1 frames (1 skipped), 12 positives"},
      {"frame skipped as a negative too", "--neg-set DIR/set --skip-frames DIR/set:DIR/b.txt", 0,
       "DIR/set: 1 frames (1 skipped), 12 positives, used as negatives"},
      {"skipped set named otherwise", "--skip-frames DIR/other:DIR/b.txt", 1,
       "--skip-frames DIR/other: not a --pos-set or --neg-set"},
      {"skipped frame not in the set", "--skip-frames DIR/set:DIR/unknown.txt", 1,
       "--skip-frames DIR/set: zzz.png is not a frame of DIR/set/annotations/train.csv"},
  };
  expectTrainingRuns(cases);
}

// --set-variants gives one set's boxes their own number of samples.
TEST_F(TrainerTools, SetVariantsNameAPositiveSet) {
  const std::vector<ListCase> cases = {
      {"more samples of the set", "--set-variants DIR/set:5", 0, "DIR/set: 2 frames, 10 positives"},
      {"set named otherwise", "--set-variants DIR/other:5", 1,
       "--set-variants DIR/other: not a --pos-set"},
      {"no number", "--set-variants DIR/set", 1,
       "--set-variants: a set and a number of samples (1 or more), not DIR/set"},
      {"no samples", "--set-variants DIR/set:0", 1,
       "--set-variants: a set and a number of samples (1 or more), not DIR/set:0"},
      {"not a number", "--set-variants DIR/set:5x", 1,
       "--set-variants: a set and a number of samples (1 or more), not DIR/set:5x"},
  };
  expectTrainingRuns(cases);
}

TEST_F(TrainerTools, EvaluationFrameListsNameFramesOfTheSet) {
  write("crlf.txt", "# test frames\r\na.png\r\n");
  write("unknown.txt", "a.png\nnothere.png\n");
  // A run that succeeds starts its summary with the frames and boxes it counted.
  const ListCase cases[] = {
      {"line ends of another system", "--frames DIR/crlf.txt", 0, "1\t1\t"},
      {"frame not in the set", "--frames DIR/unknown.txt", 1,
       "DIR/unknown.txt: nothere.png is not a frame of DIR/set/annotations/test.csv"},
  };
  for (const ListCase& c : cases) expectSummary(c, "--set DIR/set");
}

// Without options the search takes the label's kind's settings as the engine does: the
// smallest window a share of the long side, the kind's grouping and mirrored search.
TEST_F(TrainerTools, EvaluationSearchesAsTheEngineSearchesTheKind) {
  struct SearchCase {
    const char* options;
    int longSide, minWindow, minNeighbors;
    bool mirrored;
  };
  const SearchCase cases[] = {
      {"--label open_palm", 160, 40, 2, true},
      {"--label fist", 160, 26, 3, false},
      {"--label thumbs_up", 160, 22, 3, false},
      {"--label other_hand", 160, 22, 3, false},
      {"--label fist --long-side 320", 320, 53, 3, false},
      {"--label open_palm --no-mirror --min-window 30 --min-neighbors 1", 160, 30, 1, false},
      {"--label fist --mirror", 160, 26, 3, true},
  };
  for (const SearchCase& c : cases) {
    const RunResult r =
        run(KESTRIX_EVALUATE_CASCADE, "--model " + quote(model) + " --set DIR/set " + c.options);
    const std::string search =
        "search: long side " + std::to_string(c.longSide) + ", border 8, equalised, min window " +
        std::to_string(c.minWindow) + ", scale factor 1.20, min neighbors " +
        std::to_string(c.minNeighbors) + (c.mirrored ? ", image and mirror\n" : "\n");
    EXPECT_EQ(r.status, 0) << c.options << ": " << r.err;
    EXPECT_NE(r.out.find(search), std::string::npos) << c.options << ": " << r.out;
  }
}

// Plain-wall regions: each listed rectangle of an image is a frame of its own, without
// boxes; a region beyond its image or a malformed line is an error.
TEST_F(TrainerTools, EvaluationRegionsAreFramesCutOutOfImages) {
  write("walls.txt",
        "# two squares of one image\r\nbg/noise.png 0 0 100 100\nbg/noise.png 100 50 100 100\n");
  write("beyond.txt", "bg/noise.png 120 60 100 100\n");
  write("short.txt", "bg/noise.png 0 0 100\n");
  write("empty.txt", "# nothing\n");
  // A run that succeeds starts its summary with the frames and boxes it counted.
  const ListCase cases[] = {
      {"two regions", "--regions DIR:DIR/walls.txt", 0, "2\t0\t0\t"},
      {"beyond the image", "--regions DIR:DIR/beyond.txt", 1,
       "DIR/beyond.txt: bg/noise.png 120 60 100 100 lies outside the image"},
      {"line without a height", "--regions DIR:DIR/short.txt", 1,
       "bad line in DIR/short.txt: bg/noise.png 0 0 100"},
      {"no region", "--regions DIR:DIR/empty.txt", 1, "DIR/empty.txt names no region"},
  };
  for (const ListCase& c : cases) expectSummary(c, "");
}

// A box must lie in its frame (160x120): one beyond it would give the trainer samples of
// the zero padding and the evaluation areas that do not fit an int.
TEST_F(TrainerTools, BoxesOutsideTheFrameAreErrors) {
  for (const char* box : {"50,30,60000,60000", "150,30,170,90", "50,-1,100,90", "0,0,161,120"}) {
    const std::string lines = std::string("file,label,xmin,ymin,xmax,ymax\n") +
                              "a.png,open_palm,50,30,100,90\nb.png,other_hand," + box + "\n";
    write("set/annotations/train.csv", lines);
    write("set/annotations/test.csv", lines);
    ASSERT_TRUE(cv::imwrite(dir() + "/set/frames/test/b.png", cv::Mat(120, 160, CV_8UC1,
                                                                       cv::Scalar(200))));
    const RunResult train = run(KESTRIX_TRAIN_CASCADE, trainOnTheSet);
    EXPECT_EQ(train.status, 1) << box << ": " << train.out;
    EXPECT_NE(train.err.find("b.png: a box lies outside the frame"), std::string::npos)
        << box << ": " << train.err;
    const RunResult evaluate =
        run(KESTRIX_EVALUATE_CASCADE,
            "--model " + quote(model) + " --set DIR/set --label open_palm --summary");
    EXPECT_EQ(evaluate.status, 1) << box << ": " << evaluate.out;
    EXPECT_NE(evaluate.err.find("b.png: a box lies outside the frame"), std::string::npos)
        << box << ": " << evaluate.err;
  }
}

// Faces in the negative frames become negative images of their own at every negative size;
// a frame without a face adds none, and a face model that does not load is an error.
TEST_F(TrainerTools, FaceNegativesAddTheRegionsAroundFaces) {
  cv::Mat photo = Kestrix::testing::loadPhoto("astronaut.png");
  if (photo.empty()) GTEST_SKIP() << "photo absent";
  cv::resize(photo, photo, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
  ASSERT_TRUE(cv::imwrite(dir() + "/set/frames/train/c.png", photo));
  write("set/annotations/train.csv",
        "file,label,xmin,ymin,xmax,ymax\na.png,open_palm,50,30,100,90\n"
        "b.png,open_palm,50,30,100,90\nc.png,other_hand,150,150,190,190\n");
  write("c.txt", "c.png\n");
  const std::string faces = " --face-negatives " + quote(KESTRIX_FACE_MODEL);
  const ListCase cases[] = {
      {"one face, three sizes", "--neg-set DIR/set --neg-sizes 160,200,240", 0,
       "DIR/set: 3 frames, 24 positives, used as negatives, 3 face regions"},
      {"no frame with a face", "--neg-set DIR/set --skip-frames DIR/set:DIR/c.txt", 0,
       "DIR/set: 2 frames (1 skipped), 24 positives, used as negatives, 0 face regions"},
  };
  for (const ListCase& c : cases) {
    const RunResult r =
        run(KESTRIX_TRAIN_CASCADE, trainOnTheSet + faces + " " + std::string(c.list));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find(expand(c.message)), std::string::npos) << c.name << ": " << r.out;
  }
  const RunResult missing =
      run(KESTRIX_TRAIN_CASCADE, trainOnTheSet + " --neg-set DIR/set --face-negatives DIR/none.xml");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(expand("cannot load DIR/none.xml")), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace KestrixReplayTest
