// What kestrix-replay hears from the engine, and how it is printed: one record per
// callback, one line per record (text or JSON), and the closing summary table.
#ifndef KESTRIX_TOOLS_REPLAY_REPORT_H
#define KESTRIX_TOOLS_REPLAY_REPORT_H

#include <map>
#include <string>
#include <vector>

#include <kestrix/engine.h>

namespace KestrixReplay {

// Gesture types as registerGestureListener numbers them.
enum GestureKind {
  OpenHandKind = Kestrix::Engine::OpenHandGesture,
  FistKind = Kestrix::Engine::FistGesture,
  FaceKind = Kestrix::Engine::FaceGesture,
  ThumbsUpKind = Kestrix::Engine::ThumbsUpGesture,
  SwipeKind = Kestrix::Engine::SwipeGesture,
};

// The presence kinds in delivery order, and all registrable types.
const std::vector<int>& presenceKinds();
const std::vector<int>& allKinds();
// "open_hand", "fist", "face", "thumbs_up", "swipe"; "" for any other number.
std::string kindKey(int kind);
// "open hand", "fist", "face", "thumbs-up", "swipe".
std::string kindLabel(int kind);
// Parses "hand", "open_hand", "0", ... into a type number; -1 when unknown.
// A presence type: its events are ObjectPresence ones.
bool isPresenceKind(int kind);
int parseKind(const std::string& word);

// An area in pixels, right and bottom inclusive (as the engine reports motion areas).
struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct Event {
  enum Type { Presence, Swipe, Motion, State };
  Type type = State;
  unsigned long long timestamp = 0;  // the engine timestamp the event refers to
  int frame = -1;                    // the fed frame during whose call the event arrived
  bool drain = false;                // arrived while draining after the last frame
  // Presence (ObjectPresence values; action 0 appeared, 1 moved, 2 disappeared).
  int kind = -1, id = -1, action = -1;
  int x = 0, y = 0, z = 0, prevX = 0, prevY = 0, prevZ = 0, width = 0, height = 0;
  // Swipe: 0 right (towards increasing column), 1 left.
  int direction = -1;
  // Motion: the moving areas, in pixels of the frame as fed (not turned).
  std::vector<Area> areas;
  // State: 1 active, 0 idle.
  int state = -1;
};

std::string actionName(int action);        // "appeared", "moved", "disappeared"
std::string directionName(int direction);  // "right", "left"

// Engine timestamps are milliseconds of source time plus a fixed base.
struct Timebase {
  unsigned long long base = 1000;
  double seconds(unsigned long long timestamp) const {
    return timestamp >= base ? (double)(timestamp - base) / 1000.0
                             : -(double)(base - timestamp) / 1000.0;
  }
};

std::string formatText(const Event& event, const Timebase& timebase);
std::string formatJson(const Event& event, const Timebase& timebase);

// What the tool counts on its side: the engine keeps its own counters internal.
struct RunCounts {
  long framesRead = 0;       // frames taken from the source (within --from/--to)
  long framesSkipped = 0;    // not fed because of --every
  long framesFed = 0;        // distinct frames given to handleImage
  long calls = 0;            // handleImage calls, retries and drain included
  long retries = 0;          // calls repeated because the engine had refused a frame as busy
  long givenUp = 0;          // frames still refused after the retry bound
  long periodLimited = 0;    // fed at most 10 units after the last accepted frame
  long motionStep = 0;       // calls in which the motion listener was told (the frame got in)
  long idleDropped = 0;      // of those, frames the engine dropped as idle
  long drainCalls = 0;       // calls after the last frame
  long failures = 0;         // handleImage results other than 0
  bool motionSeen = false;   // the engine ever called the motion listener
  double wallSeconds = 0;    // the whole run
  double engineSeconds = 0;  // inside handleImage
  double sourceSeconds = 0;  // source time covered by the fed frames
};

// Per-kind figures taken from the events.
struct KindSummary {
  int kind = -1;
  bool registered = false;
  int registerResult = 0;
  int objects = 0;  // distinct ids
  int appeared = 0, moved = 0, disappeared = 0, swipesRight = 0, swipesLeft = 0;
};

class Report {
 public:
  void add(const Event& event);
  const std::vector<Event>& events() const { return all; }
  void setRegistration(int kind, int result);
  std::vector<KindSummary> kindSummaries() const;
  // The summary table (text) or one JSON object.
  std::string summaryText(const RunCounts& counts, const Timebase& timebase) const;
  std::string summaryJson(const RunCounts& counts, const Timebase& timebase) const;

  // Idle periods as [start, end) timestamps; end is `runEnd` for one still open.
  std::vector<std::pair<unsigned long long, unsigned long long>> idlePeriods(
      unsigned long long runEnd) const;

 private:
  std::vector<Event> all;
  std::map<int, int> registration;  // kind -> result of registerGestureListener
};

// One tracked object's life as the events tell it.
struct Track {
  int kind = -1, id = -1;
  unsigned long long first = 0,
                     last = 0;       // Appeared (or first event) and Disappeared (or last event)
  bool ended = false;                // a Disappeared event was seen
  std::vector<const Event*> events;  // in arrival order
};
std::vector<Track> tracksOf(const std::vector<Event>& events);

// The objects present at a timestamp: for every track, its latest event at or before
// the timestamp, unless that is a Disappeared event.
std::vector<const Event*> presentAt(const std::vector<Track>& tracks, unsigned long long timestamp);

}  // namespace KestrixReplay

#endif
