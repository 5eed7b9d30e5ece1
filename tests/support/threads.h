#ifndef KESTRIX_TESTS_THREADS_H
#define KESTRIX_TESTS_THREADS_H

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// Why threads cannot be started in the child of a multi-threaded fork in this build, or
// null where they can.
inline const char* noThreadsAfterFork() {
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer does not start threads after a multi-threaded fork";
#elif defined(KESTRIX_EMULATED)
  return "the user-mode emulator fails to start threads after a multi-threaded fork";
#else
  return nullptr;
#endif
}

// Runs child() in a forked child process that ends with its result; returns the child's
// exit status, or -1 when it could not be forked or did not exit normally.
inline int exitStatusOfForkedChild(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == -1) return -1;
  if (pid == 0) _exit(child());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing
}  // namespace Kestrix

#endif
