// The command-line convention of every Kestrix tool:
//   --help or -h: the usage on standard output, exit status 0;
//   a mistake in the command line: "NAME: what (see NAME --help)" on standard error, exit 2;
//   a failure at run time: "NAME: error: what" on standard error, exit 1.
#ifndef KESTRIX_TOOLS_CLI_CLI_H
#define KESTRIX_TOOLS_CLI_CLI_H

#include <functional>
#include <stdexcept>
#include <string>

namespace KestrixTools {

// A mistake in the command line (exit status 2). Any other exception is a failure at run
// time (exit status 1).
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// True when an argument is --help or -h.
bool asksForHelp(int argc, char** argv);

// `message` on one line: line breaks become spaces, trailing white space goes.
std::string oneLine(const std::string& message);

// Runs a tool's main: prints `usage` when help is asked for, else runs `body` (with
// OpenCV's own logging silenced) and turns what it throws into the tool's one line and exit
// status.
int runTool(const char* name, const char* usage, int argc, char** argv,
            const std::function<int()>& body);

}  // namespace KestrixTools

#endif
