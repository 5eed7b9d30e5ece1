// The --out folder of kestrix-replay: every file is written under a hidden temporary name
// beside its final one and renamed into place only when the whole run succeeded, so that a
// failed run leaves the previous results as they were.
#ifndef KESTRIX_TOOLS_REPLAY_OUTPUTS_H
#define KESTRIX_TOOLS_REPLAY_OUTPUTS_H

#include <stdio.h>

#include <string>
#include <vector>

namespace KestrixReplay {

// "what: <the system's reason>" for the errno of a failed call.
std::string withReason(const std::string& what, int error);

// Makes `path` and its missing parents; throws InputError saying why it cannot.
void makeFolder(const std::string& path);

class OutputFolder {
 public:
  // Makes the folder (see makeFolder).
  explicit OutputFolder(const std::string& path);
  // Removes the temporary files of a run that did not commit.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::string& path() const { return folder; }
  // The final path of `name` in the folder, for messages.
  std::string pathOf(const std::string& name) const { return folder + "/" + name; }
  // A new empty temporary file for `name` (keeping its extension, which the image and video
  // writers go by); it becomes `name` on commit().
  std::string temporary(const std::string& name);
  // The temporary file of `name` with `bytes` in it.
  void write(const std::string& name, const std::string& bytes);
  // Renames every temporary file to its name. Throws InputError.
  void commit();

 private:
  struct Entry {
    std::string name, temp;
  };
  std::string folder;
  std::vector<Entry> entries;
  bool committed = false;
};

// A text file written line by line into an OutputFolder; the first failure is kept and
// reported by close().
class OutputText {
 public:
  OutputText(OutputFolder& folder, const std::string& name);
  ~OutputText();
  OutputText(const OutputText&) = delete;
  OutputText& operator=(const OutputText&) = delete;

  void line(const std::string& text);
  // Flushes and closes; throws InputError("cannot write DIR/name: reason") on any failure.
  void close();

 private:
  std::string finalPath;
  FILE* file = nullptr;
  int error = 0;
};

}  // namespace KestrixReplay

#endif
