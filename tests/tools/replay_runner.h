// Runs the tools as child processes and reads the replay tool's JSON lines, for the tool
// tests.
#ifndef KESTRIX_TESTS_TOOLS_REPLAY_RUNNER_H
#define KESTRIX_TESTS_TOOLS_REPLAY_RUNNER_H

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace KestrixReplayTest {

struct RunResult {
  int status = -1;  // exit status
  std::string out, err;
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::stringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) result.push_back(line);
    return result;
  }
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `program` with `arguments` (already quoted where needed), its output captured in
// the folder `scratch`.
inline RunResult runProgram(const std::string& program, const std::string& arguments,
                            const std::string& scratch) {
  RunResult r;
  const std::string out = scratch + "/stdout.txt", err = scratch + "/stderr.txt";
  const std::string command =
      quote(program) + " " + arguments + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  const int raw = system(command.c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = readFile(out);
  r.err = readFile(err);
  return r;
}

#ifdef KESTRIX_REPLAY
inline RunResult runReplay(const std::string& arguments, const std::string& scratch) {
  return runProgram(KESTRIX_REPLAY, arguments, scratch);
}
#endif

// The raw value of "key" in a flat JSON object line: a string without its quotes, or a
// number; "" when the key is absent.
inline std::string field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  size_t i = at + tag.size();
  if (i < line.size() && line[i] == '"') {
    const size_t end = line.find('"', i + 1);
    return line.substr(i + 1, end - i - 1);
  }
  size_t end = i;
  while (end < line.size() && line[end] != ',' && line[end] != '}' && line[end] != ']') ++end;
  return line.substr(i, end - i);
}

inline double number(const std::string& line, const std::string& key) {
  return atof(field(line, key).c_str());
}

// A scratch folder removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/kestrix-replay-test-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~ScratchFolder() {
    if (!path.empty() && system(("rm -rf " + quote(path)).c_str()) != 0) {
    }
  }
  std::string path;
};

}  // namespace KestrixReplayTest

#endif
