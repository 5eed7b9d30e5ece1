// Pictures of a replay: frames with the tracked objects, moving areas and swipes drawn
// on them, a contact sheet of such frames, and a timeline of the whole run.
#ifndef KESTRIX_TOOLS_REPLAY_DRAWING_H
#define KESTRIX_TOOLS_REPLAY_DRAWING_H

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "replay/report.h"

namespace KestrixReplay {

// A motion area (pixels of the frame as fed) in pixels of the frame turned by the
// engine's rotation value (1 a quarter turn clockwise, 2 a half turn, 3 counter-clockwise).
cv::Rect turnArea(const Area& area, int width, int height, int rotation);
// The fed frame turned the same way.
cv::Mat turnImage(const cv::Mat& image, int rotation);

// A sampled frame: turned, possibly reduced by `scale`.
struct Thumbnail {
  unsigned long long timestamp = 0;
  int frame = -1;
  double scale = 1.0;
  cv::Mat image;  // grey or BGR
};

class Annotator {
 public:
  // Frames of width x height as fed, turned by `rotation`; events as the report holds them.
  Annotator(const std::vector<Event>& events, int width, int height, int rotation);
  Annotator(const Annotator&) = delete;
  Annotator& operator=(const Annotator&) = delete;

  // Draws the objects present at `timestamp`, that frame's moving areas, a swipe arrow
  // around a swipe and an idle mark, on a BGR image of the turned frame reduced by `scale`.
  void draw(cv::Mat& bgr, double scale, unsigned long long timestamp) const;

  // Frames in time order, `columns` across, each with its time and the events near it.
  cv::Mat contactSheet(const std::vector<Thumbnail>& thumbnails, int columns,
                       const Timebase& timebase) const;
  // Which of `timestamps` (ascending) a contact sheet of about `count` frames should
  // show: evenly spaced ones plus the frames of appearances and swipes; indices, ascending.
  std::vector<size_t> pickSamples(const std::vector<unsigned long long>& timestamps,
                                  size_t count) const;

  // Time across, one row per kind (objects as bars, swipes as arrows), moving share and
  // idle periods; from `start` to `end` (timestamps).
  cv::Mat timeline(unsigned long long start, unsigned long long end, const Timebase& timebase,
                   int width) const;

  const std::vector<Track>& tracks() const { return objectTracks; }

 private:
  std::vector<Event> events;
  std::vector<Track> objectTracks;
  std::map<unsigned long long, const Event*> motionByTimestamp;
  std::vector<const Event*> swipes;
  std::vector<std::pair<unsigned long long, unsigned long long>> idle;
  int width, height, rotation;
};

cv::Scalar kindColour(int kind);

}  // namespace KestrixReplay

#endif
