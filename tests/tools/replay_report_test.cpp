// The replay tool's own output: event lines, the life of tracked objects, the summary,
// and the pictures, from hand-made events (no engine involved).
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "replay/drawing.h"
#include "replay/report.h"

namespace KestrixReplay {
namespace {

// Builds an object event whose previous position equals its current one, so it reads as standing
// still until a test sets prevX or prevY. The tests here use action 0 for appeared, 1 for moved
// and 2 for disappeared. x and y are the centre of the object, not a corner: the drawing test
// finds the left edge of a box 40 wide at x 50 at 30.
Event presence(unsigned long long ts, int kind, int id, int action, int x, int y, int w, int h) {
  Event e;
  e.type = Event::Presence;
  e.timestamp = ts;
  e.kind = kind;
  e.id = id;
  e.action = action;
  e.x = e.prevX = x;
  e.y = e.prevY = y;
  e.width = w;
  e.height = h;
  return e;
}

// Direction 0 is a swipe to the right and 1 one to the left, as the summary test counts them.
Event swipe(unsigned long long ts, int direction) {
  Event e;
  e.type = Event::Swipe;
  e.timestamp = ts;
  e.direction = direction;
  return e;
}

// Value 0 means the engine turned idle. A later event with value 1 ends that idle stretch.
Event state(unsigned long long ts, int value) {
  Event e;
  e.type = Event::State;
  e.timestamp = ts;
  e.state = value;
  return e;
}

// An empty list is a valid event: it says that nothing moved in that frame, which differs from no
// event at all.
Event motion(unsigned long long ts, std::vector<Area> areas) {
  Event e;
  e.type = Event::Motion;
  e.timestamp = ts;
  e.areas = areas;
  return e;
}

// Compares whole output lines, so a change in spacing, key order or number format fails here.
// Scripts may parse the JSON form, so both forms are pinned for the same event.
TEST(ReplayReport, EventLines) {
  const Timebase tb;  // base 1000
  // Times print relative to the base: 3345 - 1000 = 2345 units, shown as 2.345 s, while the JSON
  // also keeps the raw 3345. Only prevX is changed below, so the origin prints as (158,120) with
  // the y of the current position.
  Event moved = presence(3345, OpenHandKind, 4, 1, 160, 120, 96, 90);
  moved.prevX = 158;
  moved.z = 2;
  moved.prevZ = 1;
  moved.frame = 70;
  // The expected motion text gives the box around all areas: the smallest left and top, (0,0), and
  // the largest right and bottom, (105,41). Events that set no frame print -1 for it.
  struct Case {
    Event event;
    std::string text, json;
  } cases[] = {
      {moved,
       "    2.345s  open hand  #4   moved       centre (160,120) size 96x90 z 2  from (158,120) z "
       "1",
       "{\"t\":2.345,\"ts\":3345,\"frame\":70,\"type\":\"presence\",\"gesture\":0,\"kind\":\"open_"
       "hand\",\"id\":4,"
       "\"event\":\"moved\",\"x\":160,\"y\":120,\"z\":2,\"w\":96,\"h\":90,\"prev_x\":158,\"prev_"
       "y\":120,\"prev_z\":1}"},
      {swipe(8000, 1), "    7.000s  swipe      left",
       "{\"t\":7.000,\"ts\":8000,\"frame\":-1,\"type\":\"swipe\",\"gesture\":6,\"kind\":\"swipe\","
       "\"direction\":\"left\"}"},
      {motion(1500, {{0, 0, 41, 20}, {64, 21, 105, 41}}),
       "    0.500s  motion     2 areas within (0,0)-(105,41)",
       "{\"t\":0.500,\"ts\":1500,\"frame\":-1,\"type\":\"motion\",\"areas\":[[0,0,41,20],[64,21,"
       "105,41]]}"},
      {motion(1500, {}), "    0.500s  motion     still",
       "{\"t\":0.500,\"ts\":1500,\"frame\":-1,\"type\":\"motion\",\"areas\":[]}"},
      {state(12000, 0), "   11.000s  state      idle",
       "{\"t\":11.000,\"ts\":12000,\"frame\":-1,\"type\":\"state\",\"state\":\"idle\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatText(c.event, tb), c.text);
    EXPECT_EQ(formatJson(c.event, tb), c.json);
  }
  Event drained = state(12000, 1);
  drained.drain = true;
  // The expected tail is 14 characters long, hence the 14. Comparing only the tail shows that the
  // drain mark comes last and leaves the rest of the line to the cases above.
  EXPECT_EQ(formatJson(drained, tb).substr(formatJson(drained, tb).size() - 14),
            ",\"drain\":true}");
}

TEST(ReplayReport, KindNames) {
  // The key written to reports must parse back to the same kind, so a kind copied from a report
  // works as input.
  for (int kind : allKinds()) EXPECT_EQ(parseKind(kindKey(kind)), kind);
  EXPECT_EQ(parseKind("hand"), OpenHandKind);
  EXPECT_EQ(parseKind("thumbs"), ThumbsUpKind);
  EXPECT_EQ(parseKind("6"), SwipeKind);
  // The numbers have gaps: 4 lies between valid kinds but names none, so a plain range check in
  // the parser would not do.
  EXPECT_EQ(parseKind("4"), -1);
  EXPECT_EQ(parseKind("palm"), -1);
  // Every registrable type by its number, and its names in reports.
  const std::vector<std::pair<int, std::string>> labels = {{OpenHandKind, "open hand"},
                                                           {FistKind, "fist"},
                                                           {FaceKind, "face"},
                                                           {ThumbsUpKind, "thumbs-up"},
                                                           {SwipeKind, "swipe"}};
  std::vector<std::pair<int, std::string>> got;
  for (int kind : allKinds()) {
    EXPECT_EQ(parseKind(std::to_string(kind)), kind);
    got.push_back({kind, kindLabel(kind)});
  }
  // Compares the order as well as the names. The summary test relies on this order when it picks
  // kinds by index.
  EXPECT_EQ(got, labels);
  EXPECT_EQ(presenceKinds(), (std::vector<int>{OpenHandKind, FistKind, FaceKind, ThumbsUpKind}));
  // Unknown numbers give an empty key but still a readable label, such as "kind 4", so a report
  // can show a kind it does not know.
  for (int kind : {-1, 4, 5, 7}) {
    EXPECT_EQ(kindKey(kind), "");
    EXPECT_EQ(kindLabel(kind), "kind " + std::to_string(kind));
    EXPECT_FALSE(isPresenceKind(kind));
  }
  for (int kind : presenceKinds()) EXPECT_TRUE(isPresenceKind(kind));
  EXPECT_FALSE(isPresenceKind(SwipeKind));
}

// One id that disappears and comes back is two lives; the objects present at a time are
// those whose latest event by then is not a disappearance.
TEST(ReplayReport, TracksAndPresence) {
  std::vector<Event> events = {
      presence(1100, OpenHandKind, 3, 0, 100, 100, 50, 50),
      presence(1100, FaceKind, 3, 0, 200, 80, 40, 40),
      presence(1200, OpenHandKind, 3, 1, 110, 100, 50, 50),
      presence(1500, OpenHandKind, 3, 2, 110, 100, 50, 50),
      presence(2000, OpenHandKind, 3, 0, 50, 60, 40, 40),
  };
  // The hand and the face share id 3 but form separate tracks, since an id is unique only within
  // its kind. The hand's events at 1100, 1200 and 1500 make the first track; its return at 2000
  // opens the third.
  const std::vector<Track> tracks = tracksOf(events);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].kind, OpenHandKind);
  EXPECT_TRUE(tracks[0].ended);
  EXPECT_EQ(tracks[0].first, 1100u);
  EXPECT_EQ(tracks[0].last, 1500u);
  EXPECT_EQ(tracks[0].events.size(), 3u);
  EXPECT_EQ(tracks[1].kind, FaceKind);
  EXPECT_FALSE(tracks[1].ended);
  EXPECT_EQ(tracks[2].first, 2000u);

  // Both ends are decided at the exact timestamp: an object counts as present at its appearance
  // (1100) and as gone at its disappearance (1500). At 1300 the hand is reported at x 110, from
  // its latest event. Results follow track order, so at 2100 the face comes before the returned
  // hand.
  struct Case {
    unsigned long long ts;
    std::vector<std::pair<int, int>> kindAndX;
  } cases[] = {
      {1000, {}},
      {1100, {{OpenHandKind, 100}, {FaceKind, 200}}},
      {1300, {{OpenHandKind, 110}, {FaceKind, 200}}},
      {1500, {{FaceKind, 200}}},
      {2100, {{FaceKind, 200}, {OpenHandKind, 50}}},
  };
  for (const Case& c : cases) {
    const std::vector<const Event*> present = presentAt(tracks, c.ts);
    std::vector<std::pair<int, int>> got;
    for (const Event* e : present) got.push_back({e->kind, e->x});
    EXPECT_EQ(got, c.kindAndX) << "at " << c.ts;
  }
}

TEST(ReplayReport, SummaryCountsAndRefusedTypes) {
  Report report;
  // Swipe alone gets a refusal code. Its events below are counted all the same, so the counts do
  // not depend on the registration result.
  for (int kind : allKinds()) report.setRegistration(kind, kind == SwipeKind ? -2 : 0);
  report.add(state(1000, 1));
  report.add(presence(1100, OpenHandKind, 0, 0, 1, 1, 4, 4));
  report.add(presence(1200, OpenHandKind, 0, 1, 2, 1, 4, 4));
  report.add(presence(1300, OpenHandKind, 1, 0, 9, 9, 4, 4));
  report.add(presence(1400, OpenHandKind, 0, 2, 2, 1, 4, 4));
  report.add(swipe(1500, 0));
  report.add(swipe(1600, 0));
  report.add(swipe(1700, 1));
  report.add(motion(1800, {{0, 0, 3, 3}}));
  report.add(motion(1900, {}));
  report.add(state(2000, 0));
  // Entries follow the order of allKinds(): 0 is the open hand, 1 the fist and 4 the swipe. Ids 0
  // and 1 make two hand objects, of which only id 0 disappears, hence two appearances against one
  // disappearance.
  const std::vector<KindSummary> kinds = report.kindSummaries();
  ASSERT_EQ(kinds.size(), 5u);
  EXPECT_EQ(kinds[0].objects, 2);
  EXPECT_EQ(kinds[0].appeared, 2);
  EXPECT_EQ(kinds[0].moved, 1);
  EXPECT_EQ(kinds[0].disappeared, 1);
  EXPECT_EQ(kinds[1].objects, 0);
  EXPECT_EQ(kinds[4].swipesRight, 2);
  EXPECT_EQ(kinds[4].swipesLeft, 1);
  EXPECT_FALSE(kinds[4].registered);

  // motionSeen stays unset here. Without a motion report the tool cannot tell which frames were
  // taken in, so it must say unknown, or null in JSON, and not print a zero.
  RunCounts counts;
  counts.framesRead = 10;
  counts.framesFed = 10;
  counts.calls = 12;
  const Timebase tb;
  const std::string text = report.summaryText(counts, tb);
  EXPECT_NE(text.find("refused -2"), std::string::npos) << text;
  EXPECT_NE(text.find("2 frames told, 1 with moving areas, 1 areas"), std::string::npos) << text;
  EXPECT_NE(text.find("taken in: unknown"), std::string::npos) << text;
  const std::string json = report.summaryJson(counts, tb);
  EXPECT_NE(json.find("{\"gesture\":6,\"kind\":\"swipe\",\"register\":-2,\"right\":2,\"left\":1}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"taken\":null"), std::string::npos) << json;

  // Frames dropped as idle also reach the motion step, so they are subtracted: 9 - 2 = 7 taken in.
  counts.motionSeen = true;
  counts.motionStep = 9;
  counts.idleDropped = 2;
  EXPECT_NE(report.summaryText(counts, tb).find("taken in 7 (motion step reached)"),
            std::string::npos);
  EXPECT_NE(report.summaryJson(counts, tb).find("\"taken\":7,\"idle_dropped\":2"),
            std::string::npos);

  // The last state event turns idle at 2000 and nothing ends it, so the period is closed at the
  // end time passed in, 5000.
  const auto idle = report.idlePeriods(5000);
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].first, 2000u);
  EXPECT_EQ(idle[0].second, 5000u);
}

// A motion area turned with the frame lands where the turned image has it.
TEST(ReplayDrawing, TurnedAreasMatchTurnedImages) {
  // The sides differ so that a turn that mixes up width and height fails. The areas touch two
  // opposite corners, where an offset of one pixel shows, and the last is a single pixel.
  const int width = 32, height = 24;
  const Area areas[] = {{0, 0, 9, 4}, {30, 20, 31, 23}, {5, 7, 5, 7}};
  for (int rotation = 0; rotation < 4; ++rotation)
    for (const Area& a : areas) {
      cv::Mat image(height, width, CV_8UC1, cv::Scalar(0));
      // Area corners are inclusive, hence the + 1: {0, 0, 9, 4} covers 10 x 5 pixels. The box
      // around the white pixels of the turned image is then the reference for turnArea.
      image(cv::Rect(a.left, a.top, a.right - a.left + 1, a.bottom - a.top + 1)).setTo(255);
      const cv::Mat turned = turnImage(image, rotation);
      EXPECT_EQ(turnArea(a, width, height, rotation), cv::boundingRect(turned))
          << "rotation " << rotation;
    }
}

// Counts the pixels of an 8-bit three-channel image that lie within 30 of the colour in all three
// channels, so slightly blended edges still count. The rectangle is clipped to the image first;
// one wholly outside gives 0.
int countColour(const cv::Mat& image, const cv::Rect& where, const cv::Scalar& colour) {
  int n = 0;
  const cv::Rect r = where & cv::Rect(0, 0, image.cols, image.rows);
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
      if (std::abs(p[0] - colour[0]) < 30 && std::abs(p[1] - colour[1]) < 30 &&
          std::abs(p[2] - colour[2]) < 30)
        ++n;
    }
  return n;
}

TEST(ReplayDrawing, FramesShowObjectsMotionAndSwipes) {
  // A 200 x 100 frame: a face box from t 1100 on, a moving area at t 1200 and a swipe at 1300.
  const std::vector<Event> events = {presence(1100, FaceKind, 7, 0, 50, 50, 40, 40),
                                     motion(1200, {{150, 0, 199, 29}}), swipe(1300, 0)};
  Annotator annotator(events, 200, 100, 0);
  cv::Mat before(100, 200, CV_8UC3, cv::Scalar(0, 0, 0)),
      at(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  annotator.draw(before, 1.0, 800);
  annotator.draw(at, 1.0, 1200);
  // countNonZero takes a single channel only, so the picture is viewed as one channel with three
  // times the columns. At 800 no event is near enough in time to leave a mark.
  EXPECT_EQ(cv::countNonZero(before.reshape(1)), 0);
  // The box's left edge at x = 30.
  EXPECT_GT(countColour(at, cv::Rect(29, 35, 3, 30), kindColour(FaceKind)), 20);
  // The moving area tinted, the rest of that corner not.
  EXPECT_GT(at.at<cv::Vec3b>(10, 175)[2], 40);
  EXPECT_EQ(at.at<cv::Vec3b>(90, 175)[2], 0);
  // The swipe arrow (shown around 1300, so also at 1200) runs across the middle row.
  EXPECT_GT(countColour(at, cv::Rect(120, 49, 40, 3), kindColour(SwipeKind)), 30);

  // Half size: the box's left edge at x = 15.
  cv::Mat half(50, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  // The scale maps frame coordinates to the smaller picture: the edge at 50 - 40 / 2 = 30 lands at
  // 15. The time equals the appearance, so the box must show from its first instant.
  annotator.draw(half, 0.5, 1100);
  EXPECT_GT(countColour(half, cv::Rect(14, 18, 3, 14), kindColour(FaceKind)), 8);
}

TEST(ReplayDrawing, TimelineAndContactSheet) {
  std::vector<Event> events = {state(1000, 1),
                               presence(2000, OpenHandKind, 0, 0, 50, 50, 20, 20),
                               presence(4000, OpenHandKind, 0, 2, 50, 50, 20, 20),
                               swipe(6000, 0),
                               state(7000, 0),
                               state(9000, 1)};
  Annotator annotator(events, 200, 100, 0);
  const Timebase tb;
  const cv::Mat line =
      annotator.timeline(1000, 11000, tb, 1110);  // 1000 px of plot: 10 units a pixel
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.cols, 1110);
  // The hand bar from x = 110 + 100 to 110 + 300 in the first row; nothing of it before.
  EXPECT_GT(countColour(line, cv::Rect(215, 30, 90, 24), kindColour(OpenHandKind)), 500);
  // Time 2000 maps to x = 110 + (2000 - 1000) / 10 = 210. This strip ends before x 200, so it must
  // hold none of the hand's colour.
  EXPECT_EQ(countColour(line, cv::Rect(120, 30, 80, 24), kindColour(OpenHandKind)), 0);
  // Idle from 7000 to 9000 is shaded grey through the plot.
  const cv::Vec3b idle = line.at<cv::Vec3b>(line.rows - 40, 110 + 700);
  // Column 110 + 700 stands for time 8000, the middle of the idle stretch, and column 110 + 500
  // for time 6000, before it begins.
  const cv::Vec3b busy = line.at<cv::Vec3b>(line.rows - 40, 110 + 500);
  EXPECT_LT(idle[0], busy[0]);

  std::vector<Thumbnail> thumbs(3);
  for (size_t i = 0; i < thumbs.size(); ++i) {
    thumbs[i].timestamp = 2000 + 1000 * i;
    thumbs[i].frame = (int)i;
    thumbs[i].scale = 0.5;
    thumbs[i].image = cv::Mat(50, 100, CV_8UC1, cv::Scalar(90));
  }
  const cv::Mat sheet = annotator.contactSheet(thumbs, 6, tb);
  // Three thumbnails with six allowed per row give a sheet only three wide: 3 * 104 + 4 = 316
  // pixels, with no room kept for empty places.
  EXPECT_EQ(sheet.cols, 3 * (100 + 4) + 4);
  EXPECT_EQ(sheet.rows, 50 + 34 + 4 + 4);

  // Samples: evenly spread, plus the frames nearest the appearance, the swipe and the idle start.
  std::vector<unsigned long long> times;
  // Index i stands for time 1000 + 100 * i, so the appearance at 2000 is index 10, the swipe at
  // 6000 index 50 and the idle start at 7000 index 60.
  for (int i = 0; i < 100; ++i) times.push_back(1000 + 100 * i);
  const std::vector<size_t> picked = annotator.pickSamples(times, 6);
  for (size_t wanted : {size_t(10), size_t(50), size_t(60)})
    EXPECT_NE(std::find(picked.begin(), picked.end(), wanted), picked.end()) << wanted;
  EXPECT_TRUE(std::is_sorted(picked.begin(), picked.end()));
}

// The time axis keeps about 20 ticks however long the run, also for the years of source
// time that a tiny --fps gives (a tick an hour would never end drawing).
TEST(ReplayDrawing, TimelineTicksStayFewForLongRuns) {
  Annotator annotator({}, 200, 100, 0);
  const Timebase tb;
  // The longest run is 5e15 units, which a double still holds exactly and which fits the 64-bit
  // timestamp.
  for (const double seconds : {10.0, 7200.0, 360000.0, 5e12}) {
    const cv::Mat line =
        annotator.timeline(1000, 1000 + (unsigned long long)(seconds * 1000), tb, 1400);
    // The tick marks cross the row 3 pixels below the axis, which lies 34 rows above the
    // bottom; nothing else is drawn there.
    const cv::Vec3b* row = line.ptr<cv::Vec3b>(line.rows - 31);
    int ticks = 0;
    // Counts falls from light to dark, so a tick several pixels wide counts once. The scan starts
    // at 1 because it looks at the pixel to the left.
    for (int x = 1; x < line.cols; ++x)
      if (row[x][0] < 200 && row[x - 1][0] >= 200) ++ticks;
    ASSERT_GE(ticks, 2) << seconds;
    ASSERT_LE(ticks, 21) << seconds;
  }
}

}  // namespace
}  // namespace KestrixReplay
