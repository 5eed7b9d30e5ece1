#ifndef KESTRIX_TESTS_THREADS_H
#define KESTRIX_TESTS_THREADS_H

#include <dirent.h>

#include <fstream>
#include <string>

namespace Kestrix {
namespace testing {

// Number of threads of this process with the given name.
inline int countThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace testing
}  // namespace Kestrix

#endif
