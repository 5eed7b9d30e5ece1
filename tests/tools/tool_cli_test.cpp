// The command-line convention every tool keeps: --help prints the usage on standard output
// and exits 0; a mistake in the command line gives one line with the usage hint and exit
// status 2; a failure at run time gives one error line and exit status 1.
#include <stdexcept>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "tools/replay_runner.h"

namespace KestrixReplayTest {
namespace {

// Checks the exit status and the exact error text of the command-line tools at two levels. The
// first test calls runTool directly with small bodies that return or throw, and compares both
// captured streams in full. The second starts each real program through the shell, with a table of
// arguments and expected messages, and uses linesOf to prove that a failure prints a single line.
// Both tables pair each status with its text, so a change of wording in a tool has to be made here
// too.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  // A final newline adds no extra entry and empty text gives none, but blank lines inside the text
  // are kept, so a stray one raises the count.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The helper itself, in this process.
TEST(ToolCli, RunToolMapsWhatTheBodyThrows) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // The help rows use a body that returns 7 and expect 0, so a result of 7 would show that the
    // body's status got through despite the option.
    std::function<int()> body;
    int status;
    // Compared whole, newline included. In the two-line row the inner line break becomes a space
    // and the final one is dropped, so "cannot read a\nbecause b\n" is printed as one line.
    std::string out, err;
  } cases[] = {
      {"success", {"--x", "1"}, [] { return 0; }, 0, "", ""},
      {"help", {"--x", "--help"}, [] { return 7; }, 0, "usage: tool X\n", ""},
      {"short help", {"-h"}, [] { return 7; }, 0, "usage: tool X\n", ""},
      {"usage error",
       {"--y"},
       []() -> int { throw KestrixTools::UsageError("unknown option --y"); },
       2,
       "",
       "tool: unknown option --y (see tool --help)\n"},
      {"failure on two lines",
       {},
       []() -> int { throw std::runtime_error("cannot read a\nbecause b\n"); },
       1,
       "",
       "tool: error: cannot read a because b\n"},
      {"the body's own status", {}, [] { return 3; }, 3, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> strings = c.arguments;
    // argv[0] holds the program name, so a row with no arguments still passes argc 1.
    strings.insert(strings.begin(), "tool");
    std::vector<char*> argv;
    // The pointers refer to the buffers in `strings`, which must not grow or change until runTool
    // has returned.
    for (std::string& s : strings) argv.push_back(&s[0]);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status =
        KestrixTools::runTool("tool", "usage: tool X\n", (int)argv.size(), argv.data(), c.body);
    // Both captures end before the checks below, since gtest prints its own failure reports to
    // standard output.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

// Every tool as a user runs it.
TEST(ToolCli, EveryToolKeepsTheConvention) {
  struct Tool {
    const char* name;
    const char* path;
  };
  // Each name must match what the program prints about itself, as it is used to build the expected
  // text; the last one has an underscore.
  const Tool replay{"kestrix-replay", KESTRIX_REPLAY},
      train{"kestrix-train-cascade", KESTRIX_TRAIN},
      evaluate{"kestrix-evaluate-cascade", KESTRIX_EVALUATE},
      scene{"kestrix-make-scene", KESTRIX_MAKE_SCENE}, pack{"kestrix_modelpack", KESTRIX_MODELPACK};
  // All the required options are present, so parsing succeeds and the run gets as far as the
  // missing images, status 1. With an unknown option added, the same text gives status 2.
  const std::string sceneInputs =
      "--hand DIR/none.png --background DIR/none.png --portrait DIR/none.png --out DIR/s.mp4";
  struct Case {
    Tool tool;
    // Passed to the shell unquoted, so it is split at spaces; an empty string means no arguments.
    std::string arguments;  // DIR is the scratch folder
    int status;
    std::string message;  // the line on standard error after "NAME: " ("" for --help)
  } cases[] = {
      {replay, "--help", 0, ""},
      {replay, "-h DIR/none.mp4", 0, ""},
      {replay, "--no-such-option", 2, "unknown option --no-such-option"},
      {replay, "", 2, "no input: give a video, a folder or --camera N"},
      {replay, "--every", 2, "--every needs a value"},
      {replay, "--every x DIR/none.mp4", 2, "--every takes a number, not 'x'"},
      {replay, "DIR/none.mp4", 1, "no such file or folder: DIR/none.mp4"},
      {train, "--help", 0, ""},
      {train, "-h", 0, ""},
      {train, "--output DIR/m.xml --no-such-option 1", 2, "unknown option --no-such-option"},
      {train, "", 2, "--output MODEL.xml is needed"},
      {train, "--output", 2, "--output needs a value"},
      {train, "--output DIR/m.xml --stages x", 2, "--stages: not an integer: x"},
      {train, "stray", 2, "unexpected argument: stray"},
      {train, "--output DIR/m.xml --label a", 1, "no positives"},
      {evaluate, "--help", 0, ""},
      {evaluate, "--model DIR/m.xml --set DIR --label a --no-such-option 1", 2,
       "unknown option --no-such-option"},
      {evaluate, "--model DIR/m.xml", 2,
       "--model, --label and one of --set, --photos, --regions or --composite-cutouts are "
       "needed"},
      {evaluate, "--model DIR/none.xml --set DIR --label a", 1, "cannot load model DIR/none.xml"},
      {scene, "--help", 0, ""},
      {scene, "-h", 0, ""},
      {scene, sceneInputs + " --no-such-option 1", 2, "unknown option --no-such-option"},
      {scene, "--hand DIR/h.png", 2, "--hand, --background, --portrait and --out are needed"},
      {scene, "--hand", 2, "--hand needs a value"},
      {scene, sceneInputs, 1, "cannot read the hand, background or portrait image"},
      {pack, "--help", 0, ""},
      {pack, "--no-such-option DIR/o.cpp getModel", 2, "unknown option --no-such-option"},
      {pack, "DIR/m.xml", 2, "takes a model (or --absent), an output file and a name"},
      {pack, "DIR/none.xml DIR/o.cpp getModel", 1, "cannot read DIR/none.xml"},
      {pack, "--absent /dev/full getModel", 1, "cannot write /dev/full"},
  };
  for (const Case& c : cases) {
    // A new folder for each row: the files named under DIR do not exist, and nothing an earlier
    // row wrote can change the result.
    ScratchFolder scratch;
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, scratch.path);
      return text;
    };
    const std::string what = std::string(c.tool.name) + " " + c.arguments;
    const RunResult r = runProgram(c.tool.path, expand(c.arguments), scratch.path);
    // A program killed by a signal matches no row, because the shell reports 128 plus the signal
    // number or runProgram gives -1.
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    const std::string name = c.tool.name;
    if (c.status == 0) {
      // The space after the name stops a longer name with the same beginning from passing.
      EXPECT_EQ(r.out.rfind("usage: " + name + " ", 0), 0u) << what << ": " << r.out;
      EXPECT_EQ(r.err, "") << what;
      continue;
    }
    const std::vector<std::string> lines = linesOf(r.err);
    // Fatal because lines[0] is read below; a failure here also ends the test, leaving the later
    // rows unchecked.
    ASSERT_EQ(lines.size(), 1u) << what << ": " << r.err;
    // For the replay row "--every" this gives "kestrix-replay: --every needs a value (see
    // kestrix-replay --help)". Status 1 has the word "error" and no hint.
    const std::string expected =
        c.status == 2 ? name + ": " + expand(c.message) + " (see " + name + " --help)"
                      : name + ": error: " + expand(c.message);
    EXPECT_EQ(lines[0], expected) << what;
    // Standard output must stay empty only for usage mistakes; a row with status 1 may have
    // printed something before it failed.
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << what;
    }
  }
}

}  // namespace
}  // namespace KestrixReplayTest
