/*
 * Answers a help request before anything else; otherwise runs the tool's body and turns a
 * std::exception into one line and an exit status.
 */
#include "cli/cli.h"

#include <stdio.h>
#include <string.h>

#include <opencv2/core/utils/logger.hpp>

namespace KestrixTools {

bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) return true;
  return false;
}

std::string oneLine(const std::string& message) {
  std::string line = message;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

int runTool(const char* name, const char* usage, int argc, char** argv,
            const std::function<int()>& body) {
  if (asksForHelp(argc, argv)) {
    fputs(usage, stdout);
    // Flushing here lets a failed write of the usage, such as to a full disk, reach the exit
    // status.
    return fflush(stdout) == 0 ? 0 : 1;
  }
  // OpenCV's own log lines would come before the tool's one line.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // UsageError has to be caught first: it is a std::exception too and would otherwise exit with 1.
  try {
    return body();
  } catch (const UsageError& e) {
    fprintf(stderr, "%s: %s (see %s --help)\n", name, oneLine(e.what()).c_str(), name);
    return 2;
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: error: %s\n", name, oneLine(e.what()).c_str());
    return 1;
  }
}

}  // namespace KestrixTools
