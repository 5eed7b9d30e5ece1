// Where kestrix-replay takes its frames from: a video file, a camera, or a folder of
// images in name order. Every source hands out 8-bit grey frames with their time.
#ifndef KESTRIX_TOOLS_REPLAY_SOURCES_H
#define KESTRIX_TOOLS_REPLAY_SOURCES_H

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

namespace KestrixReplay {

// Bad input: the message is one line for the user.
class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

class FrameSource {
 public:
  virtual ~FrameSource() {}
  // The next frame as 8-bit grey, with its time in milliseconds from the source's start;
  // false at the end. Throws InputError for a frame that cannot be read.
  virtual bool next(cv::Mat& grey, double& milliseconds) = 0;
  // Frames in all, or -1 when not known (camera).
  virtual long total() const = 0;
  // Frames per second of the source (as stated by a video, given for a folder, measured
  // or nominal for a camera).
  virtual double fps() const = 0;
  // Can be opened again for a second pass.
  virtual bool replayable() const = 0;
  virtual std::string describe() const = 0;
  // The name of the current frame (the image file of a folder), or "".
  virtual std::string frameName() const { return ""; }
};

// `fallbackFps` serves a video that states no frame rate. Throw InputError.
std::unique_ptr<FrameSource> openVideo(const std::string& path, double fallbackFps);
std::unique_ptr<FrameSource> openCamera(int index);
std::unique_ptr<FrameSource> openFolder(const std::string& path, double fps);
// A file opens as a video, a folder as images.
std::unique_ptr<FrameSource> openPath(const std::string& path, double fps);

}  // namespace KestrixReplay

#endif
