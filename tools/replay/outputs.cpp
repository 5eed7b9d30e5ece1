/*
 * Keeps output files under temporary names in their destination folder until commit() renames
 * them. If commit() has not completed, the destructor deletes the temporaries that are left.
 * Failures are thrown as InputError; OutputText holds back a write error until its close(), so
 * close() has to be called to learn of it.
 */
#include "replay/outputs.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "replay/sources.h"

namespace KestrixReplay {

std::string withReason(const std::string& what, int error) {
  return error ? what + ": " + strerror(error) : what;
}

void makeFolder(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw InputError("--out " + path + " is not a folder");
    return;
  }
  // Parents come first: a/b/c makes a, then a/b. With a trailing slash, a/b/ is already made by
  // the inner call, and EEXIST is accepted below.
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeFolder(path.substr(0, slash));
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    throw InputError(withReason("cannot make folder " + path, errno));
}

namespace {

// The permissions a file made with open(..., 0666) would get.
mode_t usualMode() {
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

OutputFolder::OutputFolder(const std::string& path) : folder(path) {
  makeFolder(folder);
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    throw InputError(withReason("cannot write in " + folder, errno));
}

OutputFolder::~OutputFolder() {
  if (committed) return;
  for (const Entry& e : entries) unlink(e.temp.c_str());
}

std::string OutputFolder::temporary(const std::string& name) {
  // The extension stays last: report.json becomes .report-XXXXXX.json, and mkstemps needs the
  // suffix length to find the Xs it replaces.
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  std::string pattern = folder + "/." + name.substr(0, dot) + "-XXXXXX" + extension;
  const int fd = mkstemps(&pattern[0], (int)extension.size());
  if (fd < 0) throw InputError(withReason("cannot write " + pathOf(name), errno));
  close(fd);
  entries.push_back(Entry{name, pattern});
  return pattern;
}

void OutputFolder::write(const std::string& name, const std::string& bytes) {
  const std::string temp = temporary(name);
  const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  // A write may take only part of the bytes, so the loop goes on from where it stopped; an
  // interrupted call is simply repeated.
  for (size_t done = 0; !error && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += (size_t)n;
  }
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (error) throw InputError(withReason("cannot write " + pathOf(name), error));
}

void OutputFolder::commit() {
  // mkstemps creates files that only their owner can use, hence the chmod before each rename.
  const mode_t mode = usualMode();
  for (const Entry& e : entries) {
    if (chmod(e.temp.c_str(), mode) != 0 || rename(e.temp.c_str(), pathOf(e.name).c_str()) != 0)
      throw InputError(withReason("cannot write " + pathOf(e.name), errno));
  }
  committed = true;
}

OutputText::OutputText(OutputFolder& folder, const std::string& name)
    : finalPath(folder.pathOf(name)) {
  const std::string temp = folder.temporary(name);
  file = fopen(temp.c_str(), "we");
  if (!file) throw InputError(withReason("cannot write " + finalPath, errno));
}

OutputText::~OutputText() {
  if (file) fclose(file);
}

void OutputText::line(const std::string& text) {
  // After the first failure further lines are dropped, and the kept error is the one close()
  // reports.
  if (error) return;
  if (fwrite(text.data(), 1, text.size(), file) != text.size() || fputc('\n', file) == EOF)
    error = errno ? errno : EIO;
}

void OutputText::close() {
  if (!file) return;
  if (!error && fflush(file) != 0) error = errno ? errno : EIO;
  if (fclose(file) != 0 && !error) error = errno ? errno : EIO;
  // Cleared before the throw, so that neither the destructor nor a second call closes the file
  // again.
  file = nullptr;
  if (error) throw InputError(withReason("cannot write " + finalPath, error));
}

}  // namespace KestrixReplay
