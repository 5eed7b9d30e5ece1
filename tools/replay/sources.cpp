/*
 * Opens a video, a camera or a folder of images and hands out its frames as 8-bit grey with a time
 * in milliseconds. The constructors check what they can before the first frame and throw
 * InputError, so bad input mostly shows up on opening; next() throws for what only reading
 * reveals. Videos and folders compute times from the frame index and rate, so a second pass yields
 * the same times, while a camera uses a clock. The open functions are the only way in, as the
 * classes are local to this code.
 */
#include "replay/sources.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <kestrix/kestrix.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "replay/image_size.h"

namespace KestrixReplay {

namespace {

// A single-channel 8-bit frame is passed on without a copy, so the result then shares its pixels
// with the input.
cv::Mat toGrey(const cv::Mat& frame) {
  cv::Mat grey;
  if (frame.channels() == 3)
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  else if (frame.channels() == 4)
    cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
  else
    grey = frame;
  if (grey.depth() != CV_8U) {
    cv::Mat eight;
    // 16-bit values are scaled down to the 8-bit range, 51200 becoming 200; without the factor,
    // anything above 255 would saturate to white.
    grey.convertTo(eight, CV_8U, grey.depth() == CV_16U ? 1.0 / 256.0 : 1.0);
    grey = eight;
  }
  return grey;
}

const int kMaxSide = Kestrix::Engine::kMaxFrameSide;

// The size is left out of the message unless both sides are known to be positive.
std::string tooLarge(const std::string& what, long long width, long long height) {
  const std::string size =
      width > 0 && height > 0 ? std::to_string(width) + "x" + std::to_string(height) + ", " : "";
  return what + " is " + size + "larger than the engine takes (" + std::to_string(kMaxSide) +
         " pixels a side at most)";
}

// A clean end of a video may come a frame or two before the count its container states;
// more than that is a decoding failure.
bool endsShort(long read, long stated) {
  // The tolerance is 1% of the stated count but at least 2 frames: of 1000 stated, 990 read is a
  // clean end and 989 is not; of 50, 48 is and 47 is not. An unknown count (-1) never counts as
  // short.
  return stated > 0 && stated - read > std::max(2L, stated / 100);
}

// Checking existence before permission gives each case its own message.
void checkReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw InputError("no such file or folder: " + path);
  if (access(path.c_str(), R_OK) != 0)
    throw InputError("cannot read " + path + ": " + strerror(errno));
}

class VideoSource : public FrameSource {
 public:
  VideoSource(const std::string& path, double fallbackFps) : path(path) {
    checkReadable(path);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) throw InputError("cannot read " + path + ": " + strerror(errno));
    char byte;
    // Reading one byte tells an empty file apart from one OpenCV cannot open. The file is closed
    // before the throw, so the handle does not leak.
    const bool empty = fread(&byte, 1, 1, f) != 1;
    fclose(f);
    if (empty) throw InputError("cannot read " + path + ": the file is empty");
    // FFmpeg, then OpenCV's own MJPEG reader; not every backend (some probe devices and
    // leak doing so).
    if (!capture.open(path, cv::CAP_FFMPEG) && !capture.open(path, cv::CAP_OPENCV_MJPEG))
      throw InputError("OpenCV cannot open " + path + " as a video");
    rate = capture.get(cv::CAP_PROP_FPS);
    // Written as a negated range so that NaN also fails it and takes the fallback, as do 0 and
    // 1000. This keeps the division in next() sound.
    if (!(rate > 0.5 && rate < 1000)) rate = fallbackFps;
    const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
    // The range is tested before the cast, as a double too large for long has no defined
    // conversion. -1 means unknown, both to total() and to endsShort.
    frames = count > 0 && count < 1e9 ? (long)count : -1;
    const int width = (int)capture.get(cv::CAP_PROP_FRAME_WIDTH);
    const int height = (int)capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    // Refuses an oversized video before any frame is decoded; a side of exactly kMaxSide still
    // passes.
    if (width > kMaxSide || height > kMaxSide)
      throw InputError(tooLarge("the video " + path, width, height));
  }
  bool next(cv::Mat& grey, double& ms) override {
    cv::Mat frame;
    // read() fails the same way at the end of the file and on a decoding error, so the number of
    // frames read so far decides: none or clearly too few is an error, otherwise it is the end.
    if (!capture.read(frame) || frame.empty()) {
      if (index == 0) throw InputError("OpenCV reads no frame from " + path);
      if (endsShort(index, frames))
        throw InputError("the video " + path + " cannot be decoded past frame " +
                         std::to_string(index) + " of " + std::to_string(frames));
      return false;
    }
    grey = toGrey(frame);
    // Uses the index before it is raised, so the first frame is at 0; at 25 frames per second the
    // frame with index 3 is at 120 ms.
    ms = (double)index * 1000.0 / rate;
    ++index;
    return true;
  }
  long total() const override { return frames; }
  double fps() const override { return rate; }
  bool replayable() const override { return true; }
  std::string describe() const override { return "video " + path; }

 private:
  std::string path;
  cv::VideoCapture capture;
  double rate = 30;
  long frames = -1;
  long index = 0;
};

class CameraSource : public FrameSource {
 public:
  explicit CameraSource(int number) : number(number) {
    const std::string device = "/dev/video" + std::to_string(number);
    struct stat st;
    // Looking for the device node first lets a missing camera be reported apart from one that
    // exists but will not open.
    if (number < 0 || stat(device.c_str(), &st) != 0)
      throw InputError("no camera " + std::to_string(number) + " (" + device + " does not exist)");
    if (!capture.open(number, cv::CAP_V4L2) || !capture.isOpened())
      throw InputError("cannot open camera " + std::to_string(number) + " (" + device + ")");
    nominal = capture.get(cv::CAP_PROP_FPS);
    if (!(nominal > 0.5 && nominal < 1000)) nominal = 30;
  }
  bool next(cv::Mat& grey, double& ms) override {
    cv::Mat frame;
    if (!capture.read(frame) || frame.empty()) {
      if (first) throw InputError("camera " + std::to_string(number) + " gives no frames");
      return false;
    }
    // The time is taken right after the read, so the grey conversion does not add to it. The first
    // frame sets the zero point, and the steady clock keeps times from jumping when the system
    // time is changed.
    const auto now = std::chrono::steady_clock::now();
    if (first) start = now;
    first = false;
    grey = toGrey(frame);
    ms = std::chrono::duration<double, std::milli>(now - start).count();
    return true;
  }
  long total() const override { return -1; }
  double fps() const override { return nominal; }
  bool replayable() const override { return false; }
  std::string describe() const override { return "camera " + std::to_string(number); }

 private:
  int number;
  cv::VideoCapture capture;
  double nominal = 30;
  bool first = true;
  std::chrono::steady_clock::time_point start;
};

// Only the part after the last dot counts, in any letter case: "A.JPG" and "a.b.png" match, a bare
// "png" does not.
bool isImageName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return (char)tolower(c); });
  static const char* known[] = {"png", "jpg", "jpeg", "bmp",  "pgm",
                                "ppm", "pnm", "tif",  "tiff", "webp"};
  for (const char* k : known)
    if (ext == k) return true;
  return false;
}

class FolderSource : public FrameSource {
 public:
  FolderSource(const std::string& folder, double fps) : folder(folder), rate(fps) {
    checkReadable(folder);
    DIR* dir = opendir(folder.c_str());
    if (!dir) throw InputError("cannot read folder " + folder + ": " + strerror(errno));
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] != '.' && isImageName(name)) names.push_back(name);
    }
    closedir(dir);
    if (names.empty())
      throw InputError("no images (png, jpg, bmp, pgm, tif, webp) in folder " + folder);
    // readdir gives no fixed order, so sorting is what makes the sequence repeatable. The order is
    // by character, so "10.png" comes before "2.png" and numbered frames need leading zeros.
    std::sort(names.begin(), names.end());
    // next() divides by the rate; the negated test also rejects NaN.
    if (!(rate > 0)) throw InputError("--fps must be above 0");
  }
  bool next(cv::Mat& grey, double& ms) override {
    if (index >= names.size()) return false;
    current = names[index];
    const std::string path = folder + "/" + current;
    long long width = 0, height = 0;
    // The size is checked ahead of imread so that an oversized image is refused without being
    // decoded. If no size can be had, the file simply goes on to imread.
    if (statedImageSizeOfFile(path, width, height) && (width > kMaxSide || height > kMaxSide))
      throw InputError(tooLarge("the image " + path, width, height));
    // Unchanged mode keeps the file's own depth and channels, leaving the reduction to 8-bit grey
    // to toGrey.
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (image.empty()) {
      // imread returns an empty image without a reason. Opening the file again yields errno if
      // access is the problem; if it opens, the content could not be decoded.
      FILE* f = fopen(path.c_str(), "rb");
      if (!f) throw InputError("cannot read image " + path + ": " + strerror(errno));
      fclose(f);
      throw InputError("cannot read image " + path);
    }
    grey = toGrey(image);
    ms = (double)index * 1000.0 / rate;
    // Advances only after a successful read, so a call after an exception tries the same image
    // again.
    ++index;
    return true;
  }
  long total() const override { return (long)names.size(); }
  double fps() const override { return rate; }
  bool replayable() const override { return true; }
  std::string describe() const override {
    return "folder " + folder + " (" + std::to_string(names.size()) + " images)";
  }
  std::string frameName() const override { return current; }

 private:
  std::string folder;
  double rate;
  std::vector<std::string> names;
  std::string current;
  size_t index = 0;
};

}  // namespace

std::unique_ptr<FrameSource> openVideo(const std::string& path, double fallbackFps) {
  return std::unique_ptr<FrameSource>(new VideoSource(path, fallbackFps));
}

std::unique_ptr<FrameSource> openCamera(int index) {
  return std::unique_ptr<FrameSource>(new CameraSource(index));
}

std::unique_ptr<FrameSource> openFolder(const std::string& path, double fps) {
  return std::unique_ptr<FrameSource>(new FolderSource(path, fps));
}

// stat follows symbolic links, so a link to a folder opens as a folder. The fps value is the frame
// rate itself for a folder but only the fallback for a video.
std::unique_ptr<FrameSource> openPath(const std::string& path, double fps) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) throw InputError("no such file or folder: " + path);
  if (S_ISDIR(st.st_mode)) return openFolder(path, fps);
  return openVideo(path, fps);
}

}  // namespace KestrixReplay
