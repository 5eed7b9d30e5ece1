/*
 * Parses argv once, in the constructor, into a map from option name to the values given for it in
 * command-line order, and answers typed queries from that map afterwards. Numbers are converted
 * only when asked for, so a malformed one throws at the query and not at construction. Unknown
 * names are stored like known ones until the caller runs check.
 */
#ifndef KESTRIX_TOOLS_TRAINER_OPTIONS_H
#define KESTRIX_TOOLS_TRAINER_OPTIONS_H

#include <stdlib.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace Kestrix {
namespace Training {

// "--name value" and "--flag" command-line options; names may repeat. A malformed command
// line throws KestrixTools::UsageError.
class Options {
 public:
  Options(int argc, char** argv, const std::set<std::string>& flags) {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
        throw KestrixTools::UsageError("unexpected argument: " + arg);
      arg = arg.substr(2);
      if (flags.count(arg)) {
        // A flag stores "1", so has and text treat it like an option that was given a value.
        values[arg].push_back("1");
        continue;
      }
      if (i + 1 >= argc) throw KestrixTools::UsageError("--" + arg + " needs a value");
      // The next argument is taken whatever it looks like, so negative numbers work: "--bias -5"
      // stores "-5".
      values[arg].push_back(argv[++i]);
    }
  }

  bool has(const std::string& name) const { return values.count(name) > 0; }
  std::vector<std::string> all(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::vector<std::string>() : it->second;
  }
  std::string text(const std::string& name, const std::string& fallback = "") const {
    auto it = values.find(name);
    // The last occurrence wins: "--seed 1 --seed 2" gives "2". back() has an element to return
    // because a name enters the map only together with a value.
    return it == values.end() ? fallback : it->second.back();
  }
  double real(const std::string& name, double fallback) const {
    if (!has(name)) return fallback;
    const std::string v = text(name);
    char* end = nullptr;
    const double x = strtod(v.c_str(), &end);
    // end stops at the first character that is not part of the number, so "12x" is refused and not
    // read as 12.
    if (v.empty() || *end) throw KestrixTools::UsageError("--" + name + ": not a number: " + v);
    return x;
  }
  long long integer(const std::string& name, long long fallback) const {
    if (!has(name)) return fallback;
    const std::string v = text(name);
    char* end = nullptr;
    const long long x = strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end) throw KestrixTools::UsageError("--" + name + ": not an integer: " + v);
    return x;
  }
  // Every given option must be one of these.
  void check(const std::set<std::string>& known) const {
    for (const auto& entry : values)
      if (!known.count(entry.first))
        throw KestrixTools::UsageError("unknown option --" + entry.first);
  }

 private:
  std::map<std::string, std::vector<std::string>> values;
};

}  // namespace Training
}  // namespace Kestrix

#endif
