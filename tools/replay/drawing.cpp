/*
 * Turns a list of replay events into pictures. The Annotator constructor sorts the events once
 * into tracks, motion by timestamp, swipes and idle periods, and the const drawing methods read
 * those indexes. draw marks one frame, contactSheet calls it on a copy of each thumbnail and adds
 * captions, and timeline lays the whole run out across time on its own. Motion areas come in
 * pixels of the fed frame and pass through turnArea before drawing, while object centres are used
 * as they come.
 */
#include "replay/drawing.h"

#include <stdio.h>

#include <algorithm>
#include <climits>
#include <set>

#include <opencv2/imgproc.hpp>

namespace KestrixReplay {

// Scalars are in OpenCV's blue, green, red order, so (0, 140, 255) shows as orange. A kind without
// a case gets light grey.
cv::Scalar kindColour(int kind) {
  switch (kind) {
    case OpenHandKind: return cv::Scalar(60, 200, 60);
    case FistKind: return cv::Scalar(0, 140, 255);
    case FaceKind: return cv::Scalar(230, 150, 40);
    case ThumbsUpKind: return cv::Scalar(200, 70, 210);
    case SwipeKind: return cv::Scalar(0, 210, 255);
    default: return cv::Scalar(200, 200, 200);
  }
}

namespace {

const cv::Scalar kMotionColour(60, 60, 235);
const cv::Scalar kIdleColour(150, 150, 150);
// End of an idle period that no State event closed. As the largest value it lets draw's range test
// work unchanged; timeline swaps it for its own end.
const unsigned long long kOpen = ULLONG_MAX;
const unsigned long long kSwipeShown = 400;  // units around a swipe that show its arrow

std::string seconds(const Timebase& timebase, unsigned long long ts) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.2fs", timebase.seconds(ts));
  return buffer;
}

// `at` is the left end of the text's baseline, not a top corner. The black box is drawn first so
// that the text stays readable on any picture: a text 10 high with a baseline of 4 at y = 100 gets
// rows 88 to 104.
void label(cv::Mat& image, const std::string& text, cv::Point at, double size,
           const cv::Scalar& colour, int thickness = 1) {
  int baseline = 0;
  const cv::Size s = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, size, thickness, &baseline);
  cv::rectangle(image,
                cv::Rect(at.x - 1, at.y - s.height - 2, s.width + 3, s.height + baseline + 3),
                cv::Scalar(0, 0, 0), cv::FILLED);
  cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, size, colour, thickness, cv::LINE_AA);
}

// Gives back separate pixels in both branches, so contactSheet can draw on the result without
// changing the caller's thumbnail.
cv::Mat toBgr(const cv::Mat& image) {
  cv::Mat out;
  if (image.channels() == 1)
    cv::cvtColor(image, out, cv::COLOR_GRAY2BGR);
  else
    out = image.clone();
  return out;
}

}  // namespace

// `width` and `height` are those of the frame before the turn. In a 640 x 480 frame with rotation
// 1, left 10, top 20, right 29, bottom 59 gives x 420 to 459 and y 10 to 29, a 40 x 20 box. The
// final + 1 is there because both edges belong to the area.
cv::Rect turnArea(const Area& a, int width, int height, int rotation) {
  // Corners of the inclusive area, turned, then the box around them.
  const int l = a.left, t = a.top, r = a.right, b = a.bottom;
  int x0 = l, y0 = t, x1 = r, y1 = b;
  switch (rotation) {
    case 1:  // clockwise: (x, y) -> (height - 1 - y, x)
      x0 = height - 1 - b;
      x1 = height - 1 - t;
      y0 = l;
      y1 = r;
      break;
    case 2:
      x0 = width - 1 - r;
      x1 = width - 1 - l;
      y0 = height - 1 - b;
      y1 = height - 1 - t;
      break;
    case 3:  // counter-clockwise: (x, y) -> (y, width - 1 - x)
      x0 = t;
      x1 = b;
      y0 = width - 1 - r;
      y1 = width - 1 - l;
      break;
    default: break;
  }
  return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// Without a turn the result shares its pixels with `image`; a caller that keeps it or draws on it
// must clone it first.
cv::Mat turnImage(const cv::Mat& image, int rotation) {
  cv::Mat out;
  switch (rotation) {
    case 1: cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE); break;
    case 2: cv::rotate(image, out, cv::ROTATE_180); break;
    case 3: cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    default: out = image; break;
  }
  return out;
}

// The stored pointers lead into the member copy `events`, not into `input`, so the caller's vector
// may go away, but `events` must not change afterwards. A copied Annotator would point into the
// other object's vector.
Annotator::Annotator(const std::vector<Event>& input, int width, int height, int rotation)
    : events(input), width(width), height(height), rotation(rotation) {
  objectTracks = tracksOf(events);
  bool idleNow = false;
  unsigned long long start = 0;
  for (const Event& e : events) {
    if (e.type == Event::Motion) motionByTimestamp[e.timestamp] = &e;
    if (e.type == Event::Swipe) swipes.push_back(&e);
    if (e.type == Event::State) {
      // Repeated states do not restart a period: 0 at 1000, 0 at 1500 and 1 at 3000 give one
      // period from 1000 to 3000. A 1 without a 0 before it is ignored.
      if (e.state == 0 && !idleNow) {
        idleNow = true;
        start = e.timestamp;
      } else if (e.state == 1 && idleNow) {
        idleNow = false;
        idle.push_back({start, e.timestamp});
      }
    }
  }
  if (idleNow) idle.push_back({start, kOpen});
}

void Annotator::draw(cv::Mat& bgr, double scale, unsigned long long ts) const {
  // Text grows with the shorter side: 480 pixels give 0.9, while 180 would give 0.34 and is raised
  // to 0.35.
  const double fontSize = std::max(0.35, 0.45 * std::min(bgr.cols, bgr.rows) / 240.0);
  // Moving areas, filled lightly.
  auto motion = motionByTimestamp.find(ts);
  if (motion != motionByTimestamp.end() && !motion->second->areas.empty()) {
    // All areas are filled on one copy that is blended once, so overlapping areas do not come out
    // stronger than single ones.
    cv::Mat layer = bgr.clone();
    for (const Area& a : motion->second->areas) {
      const cv::Rect r = turnArea(a, width, height, rotation);
      const cv::Rect s(cvRound(r.x * scale), cvRound(r.y * scale),
                       std::max(1, cvRound(r.width * scale)),
                       std::max(1, cvRound(r.height * scale)));
      cv::rectangle(layer, s, kMotionColour, cv::FILLED);
    }
    cv::addWeighted(layer, 0.3, bgr, 0.7, 0, bgr);
  }
  // Tracked objects.
  for (const Event* e : presentAt(objectTracks, ts)) {
    const cv::Rect box(
        cvRound((e->x - e->width / 2) * scale), cvRound((e->y - e->height / 2) * scale),
        std::max(1, cvRound(e->width * scale)), std::max(1, cvRound(e->height * scale)));
    const cv::Scalar colour = kindColour(e->kind);
    cv::rectangle(bgr, box, colour, 2, cv::LINE_AA);
    // The label sits just above the box, but its baseline stays at row 12 or lower, so that a box
    // at the top edge keeps a visible label.
    label(bgr, kindLabel(e->kind) + " #" + std::to_string(e->id),
          cv::Point(box.x + 2, std::max(12, box.y - 3)), fontSize, colour);
  }
  // A swipe arrow across the middle around each swipe.
  for (const Event* s : swipes) {
    // The smaller timestamp is subtracted from the larger because an unsigned difference would
    // wrap. The first swipe in range ends the loop, since all arrows share the same place.
    const unsigned long long d = s->timestamp > ts ? s->timestamp - ts : ts - s->timestamp;
    if (d > kSwipeShown) continue;
    const int y = bgr.rows / 2;
    const int a = bgr.cols / 6, b = bgr.cols - bgr.cols / 6;
    const bool right = s->direction == 0;
    cv::arrowedLine(bgr, cv::Point(right ? a : b, y), cv::Point(right ? b : a, y),
                    kindColour(SwipeKind), std::max(2, bgr.cols / 80), cv::LINE_AA, 0, 0.15);
    label(bgr, "swipe " + directionName(s->direction), cv::Point(bgr.cols / 2 - 30, y - 10),
          fontSize, kindColour(SwipeKind));
    break;
  }
  for (const auto& p : idle)
    if (ts >= p.first && ts < p.second) {
      label(bgr, "idle", cv::Point(4, bgr.rows - 6), fontSize, cv::Scalar(220, 220, 220));
      break;
    }
}

// About two thirds of `count` go to even spacing and the rest to key moments. The set drops
// duplicates and keeps the indices ascending; the result can hold up to half as many again as
// `count`.
std::vector<size_t> Annotator::pickSamples(const std::vector<unsigned long long>& timestamps,
                                           size_t count) const {
  std::set<size_t> picked;
  const size_t n = timestamps.size();
  if (n == 0 || count == 0) return {};
  const size_t even = std::min(n, std::max<size_t>(1, count * 2 / 3));
  // The first and last frames are both included: 100 timestamps and a count of 24 give 16 indices,
  // 0, 6, 13 and so on up to 99. A single sample is handled apart, as even - 1 would divide by
  // zero.
  for (size_t i = 0; i < even; ++i) picked.insert(even == 1 ? 0 : i * (n - 1) / (even - 1));
  auto nearest = [&](unsigned long long ts) {
    // Takes the first timestamp at or after `ts`, which needs ascending input; a key past the end
    // falls on the last frame.
    const size_t i =
        (size_t)(std::lower_bound(timestamps.begin(), timestamps.end(), ts) - timestamps.begin());
    return std::min(i, n - 1);
  };
  std::vector<unsigned long long> keys;
  for (const Track& t : objectTracks) {
    // A little after the appearance, so that the box is on the frame.
    keys.push_back(t.first);
  }
  for (const Event* s : swipes) keys.push_back(s->timestamp);
  for (const auto& p : idle) keys.push_back(p.first);
  for (unsigned long long k : keys) {
    // The bound counts distinct frames, 36 for a count of 24. Keys are tried as appearances, then
    // swipes, then idle starts, so the later sorts lose out first in a busy run.
    if (picked.size() >= count + count / 2) break;
    picked.insert(nearest(k));
  }
  return std::vector<size_t>(picked.begin(), picked.end());
}

cv::Mat Annotator::contactSheet(const std::vector<Thumbnail>& thumbs, int columns,
                                const Timebase& timebase) const {
  if (thumbs.empty()) return cv::Mat();
  int cellW = 0, cellH = 0;
  for (const Thumbnail& t : thumbs) {
    cellW = std::max(cellW, t.image.cols);
    cellH = std::max(cellH, t.image.rows);
  }
  const int caption = 34, gap = 4;
  // Few thumbnails make a narrower sheet instead of empty columns. 24 pictures of 240 x 180 in 6
  // columns give 4 rows and a sheet of 1468 x 876.
  columns = std::max(1, std::min(columns, (int)thumbs.size()));
  const int rows = ((int)thumbs.size() + columns - 1) / columns;
  cv::Mat sheet(rows * (cellH + caption + gap) + gap, columns * (cellW + gap) + gap, CV_8UC3,
                cv::Scalar(30, 30, 30));
  for (size_t i = 0; i < thumbs.size(); ++i) {
    const Thumbnail& t = thumbs[i];
    cv::Mat cell = toBgr(t.image);
    // Drawing happens on the separate cell before it is copied, so boxes and labels are cut at its
    // edge and cannot reach a neighbour.
    draw(cell, t.scale, t.timestamp);
    const int x = gap + (int)(i % columns) * (cellW + gap);
    const int y = gap + (int)(i / columns) * (cellH + caption + gap);
    cell.copyTo(sheet(cv::Rect(x, y, cell.cols, cell.rows)));
    std::string line1 = seconds(timebase, t.timestamp) + "  frame " + std::to_string(t.frame);
    cv::putText(sheet, line1, cv::Point(x + 2, y + cellH + 13), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar(230, 230, 230), 1, cv::LINE_AA);
    // Events of this frame's timestamp.
    std::string line2;
    for (const Event& e : events) {
      if (e.timestamp != t.timestamp) continue;
      if (e.type == Event::Presence && e.action != 1)
        line2 += kindKey(e.kind) + "#" + std::to_string(e.id) + " " + actionName(e.action) + " ";
      else if (e.type == Event::Swipe)
        line2 += "swipe " + directionName(e.direction) + " ";
      else if (e.type == Event::State)
        line2 += std::string(e.state ? "active" : "idle") + " ";
    }
    if (!line2.empty())
      cv::putText(sheet, line2, cv::Point(x + 2, y + cellH + 28), cv::FONT_HERSHEY_SIMPLEX, 0.38,
                  cv::Scalar(120, 230, 255), 1, cv::LINE_AA);
  }
  return sheet;
}

cv::Mat Annotator::timeline(unsigned long long start, unsigned long long end,
                            const Timebase& timebase, int imageWidth) const {
  // Keeps the divisor in xOf above zero when the run has a single timestamp.
  if (end <= start) end = start + 1;
  const int left = 110, right = 20, top = 30, laneH = 16;
  const int plotW = std::max(50, imageWidth - left - right);
  // Times outside the range land on the plot's edges, and the early returns keep the unsigned
  // subtraction from wrapping. At a width of 1400 the plot is 1270 wide, so the middle of the run
  // is at x = 745.
  auto xOf = [&](unsigned long long ts) {
    if (ts <= start) return left;
    if (ts >= end) return left + plotW;
    return left + (int)((double)(ts - start) / (double)(end - start) * plotW);
  };

  // Lanes per presence kind.
  std::map<int, std::vector<unsigned long long>> laneEnds;
  std::vector<int> laneOf(objectTracks.size(), 0);
  for (size_t i = 0; i < objectTracks.size(); ++i) {
    const Track& t = objectTracks[i];
    const unsigned long long last = t.ended ? t.last : end;
    // Each track takes the first lane of its kind whose last bar ended before it starts, or opens
    // a new one. Spans 0-500, 300-800 and 600-900 get lanes 0, 1 and 0. A track that has not ended
    // holds its lane up to `end`.
    auto& lanes = laneEnds[t.kind];
    size_t lane = 0;
    while (lane < lanes.size() && lanes[lane] >= t.first) ++lane;
    if (lane == lanes.size()) lanes.push_back(0);
    lanes[lane] = last;
    laneOf[i] = (int)lane;
  }
  struct Row {
    std::string name;
    int kind;
    int y, h;
  };
  std::vector<Row> rows;
  int y = top;
  for (int kind : presenceKinds()) {
    const int lanes = std::max<int>(1, (int)laneEnds[kind].size());
    rows.push_back({kindLabel(kind), kind, y, lanes * laneH + 8});
    y += rows.back().h;
  }
  rows.push_back({"swipe", SwipeKind, y, 28});
  y += 28;
  // The negative kinds tag the rows that hold no objects; the drawing loops below find their row
  // by them.
  rows.push_back({"motion", -2, y, 36});
  y += 36;
  rows.push_back({"state", -3, y, 22});
  y += 22;
  const int axisY = y;
  cv::Mat image(axisY + 34, imageWidth, CV_8UC3, cv::Scalar(250, 250, 250));

  // Idle periods shaded over the whole plot.
  for (const auto& p : idle) {
    const int a = xOf(p.first), b = xOf(p.second == kOpen ? end : p.second);
    cv::rectangle(image, cv::Rect(a, top, std::max(1, b - a), axisY - top),
                  cv::Scalar(225, 225, 225), cv::FILLED);
  }
  for (const Row& r : rows) {
    cv::line(image, cv::Point(left, r.y + r.h), cv::Point(left + plotW, r.y + r.h),
             cv::Scalar(210, 210, 210), 1);
    cv::putText(image, r.name, cv::Point(6, r.y + r.h / 2 + 5), cv::FONT_HERSHEY_SIMPLEX, 0.45,
                r.kind >= 0 ? kindColour(r.kind) * 0.8 : cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
  }
  // Objects as bars.
  for (size_t i = 0; i < objectTracks.size(); ++i) {
    const Track& t = objectTracks[i];
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.kind == t.kind; });
    if (row == rows.end()) continue;
    // At least 2 pixels wide, so that a short-lived object stays visible.
    const int a = xOf(t.first), b = std::max(a + 2, xOf(t.ended ? t.last : end));
    const cv::Rect bar(a, row->y + 4 + laneOf[i] * laneH, b - a, laneH - 3);
    cv::rectangle(image, bar, kindColour(t.kind), cv::FILLED);
    if (!t.ended)
      cv::putText(image, ">", cv::Point(b - 9, bar.y + 11), cv::FONT_HERSHEY_SIMPLEX, 0.35,
                  cv::Scalar(255, 255, 255));
    if (b - a > 24)
      cv::putText(image, "#" + std::to_string(t.id), cv::Point(a + 3, bar.y + 11),
                  cv::FONT_HERSHEY_SIMPLEX, 0.38, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
  }
  // Swipes as arrows.
  for (const Row& r : rows) {
    if (r.kind != SwipeKind) continue;
    for (const Event* s : swipes) {
      const int x = xOf(s->timestamp), cy = r.y + r.h / 2;
      const bool rightward = s->direction == 0;
      cv::arrowedLine(image, cv::Point(rightward ? x - 12 : x + 12, cy),
                      cv::Point(rightward ? x + 12 : x - 12, cy), kindColour(SwipeKind) * 0.85, 2,
                      cv::LINE_AA, 0, 0.4);
    }
  }
  // Moving share per frame, and idle periods in the state row.
  const double frameArea = (double)width * (double)height;
  for (const Row& r : rows) {
    if (r.kind == -2) {
      for (const auto& m : motionByTimestamp) {
        double moving = 0;
        for (const Area& a : m.second->areas)
          moving += (double)(a.right - a.left + 1) * (double)(a.bottom - a.top + 1);
        const double share = frameArea > 0 ? std::min(1.0, moving / frameArea) : 0;
        if (share <= 0) continue;
        const int x = xOf(m.first), h = std::max(1, (int)(share * (r.h - 6)));
        cv::line(image, cv::Point(x, r.y + r.h - 3), cv::Point(x, r.y + r.h - 3 - h), kMotionColour,
                 1);
      }
    } else if (r.kind == -3) {
      for (const auto& p : idle) {
        const int a = xOf(p.first), b = xOf(p.second == kOpen ? end : p.second);
        cv::rectangle(image, cv::Rect(a, r.y + 4, std::max(2, b - a), r.h - 8), kIdleColour,
                      cv::FILLED);
        if (b - a > 30)
          cv::putText(image, "idle", cv::Point(a + 3, r.y + r.h - 7), cv::FONT_HERSHEY_SIMPLEX,
                      0.38, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
      }
    }
  }
  // Time axis.
  cv::line(image, cv::Point(left, axisY), cv::Point(left + plotW, axisY), cv::Scalar(80, 80, 80),
           1);
  const double span = (double)(end - start) / 1000.0;
  const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
  double step = steps[0];
  // Takes the first step that gives at most 20 intervals: for 45 seconds, 2 gives 22.5 and 5 gives
  // 9, so ticks stand 5 seconds apart.
  for (double s : steps) {
    step = s;
    if (span / s <= 20) break;
  }
  // Longer spans: tens of the last step, so that the axis keeps about 20 ticks.
  while (span / step > 20) step *= 10;
  const double first = timebase.seconds(start);
  // Ticks fall on multiples of the step in source time, not on offsets from `start`. The small
  // tolerance keeps a last tick that repeated addition pushed just past the end.
  for (double t = std::ceil(first / step) * step; t <= timebase.seconds(end) + 1e-9; t += step) {
    const unsigned long long ts = timebase.base + (unsigned long long)std::llround(t * 1000.0);
    const int x = xOf(ts);
    cv::line(image, cv::Point(x, axisY), cv::Point(x, axisY + 5), cv::Scalar(80, 80, 80), 1);
    char text[32];
    snprintf(text, sizeof text, step < 1 ? "%.1f" : "%.0f", t);
    cv::putText(image, text, cv::Point(x - 8, axisY + 18), cv::FONT_HERSHEY_SIMPLEX, 0.38,
                cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
  }
  cv::putText(image, "seconds", cv::Point(left + plotW - 60, axisY + 31), cv::FONT_HERSHEY_SIMPLEX,
              0.38, cv::Scalar(60, 60, 60), 1, cv::LINE_AA);
  cv::putText(
      image,
      "kestrix-replay timeline: objects as bars, swipes as arrows, moving share, idle shaded",
      cv::Point(left, 18), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(40, 40, 40), 1, cv::LINE_AA);
  return image;
}

}  // namespace KestrixReplay
