/*
 * Turns recorded engine events into output: one text or JSON line per event, closing summaries,
 * and object lives rebuilt from presence events. A Report keeps events in arrival order, and its
 * summaries and idle periods are worked out afresh from that list on each call, so no running
 * totals have to be kept in step. Kind names and the order of summary rows come from the engine's
 * kind table. tracksOf groups presence events into lives and presentAt queries those; both hand
 * out pointers into the caller's event vector, which must outlive them and stay unchanged.
 */
#include "replay/report.h"

#include <stdio.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <kestrix/gesture.h>

#include "core/object_kinds.h"

namespace KestrixReplay {

// The lambda fills the static once, on the first call, so the returned reference stays valid for
// the rest of the run. Table order is kept, and rows without an object type are left out.
const std::vector<int>& presenceKinds() {
  static const std::vector<int> kinds = [] {
    std::vector<int> k;
    for (const Kestrix::KindEntry& e : Kestrix::kKindTable)
      if (e.objectType != Kestrix::kNoObjectType) k.push_back(e.gestureType);
    return k;
  }();
  return kinds;
}

const std::vector<int>& allKinds() {
  static const std::vector<int> kinds = [] {
    std::vector<int> k;
    for (const Kestrix::KindEntry& e : Kestrix::kKindTable) k.push_back(e.gestureType);
    return k;
  }();
  return kinds;
}

std::string kindKey(int kind) {
  const Kestrix::KindEntry* e = Kestrix::findGestureType(kind);
  return e ? e->name : "";
}

// A number without a table row still gets a readable label, such as "kind 99", where kindKey gives
// an empty string.
std::string kindLabel(int kind) {
  const Kestrix::KindEntry* e = Kestrix::findGestureType(kind);
  return e ? e->label : "kind " + std::to_string(kind);
}

bool isPresenceKind(int kind) { return Kestrix::isPresenceGestureType(kind); }

// Matching is exact and case-sensitive, so "Hand" or "00" gives -1.
int parseKind(const std::string& word) {
  // Shorter spellings for the command line, beside the table's names and numbers.
  static const std::map<std::string, int> aliases = {{"hand", OpenHandKind},
                                                     {"openhand", OpenHandKind},
                                                     {"thumbs", ThumbsUpKind},
                                                     {"thumbsup", ThumbsUpKind},
                                                     {"thumbs-up", ThumbsUpKind}};
  // The table goes first, so an alias can never hide a name or number that the table defines.
  for (const Kestrix::KindEntry& e : Kestrix::kKindTable)
    if (word == e.name || word == std::to_string(e.gestureType)) return e.gestureType;
  auto it = aliases.find(word);
  return it == aliases.end() ? -1 : it->second;
}

std::string actionName(int action) {
  switch (action) {
    case Kestrix::ObjectPresence::Appeared: return "appeared";
    case Kestrix::ObjectPresence::Moved: return "moved";
    case Kestrix::ObjectPresence::Disappeared: return "disappeared";
    default: return "action " + std::to_string(action);
  }
}

std::string directionName(int direction) {
  switch (direction) {
    case Kestrix::Swipe::Right: return "right";
    case Kestrix::Swipe::Left: return "left";
    default: return "direction " + std::to_string(direction);
  }
}

namespace {

// Three decimals keep the full precision of millisecond timestamps: 1234 ms, passed as 1.234,
// prints as "1.234".
std::string fixed3(double value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The list must not be empty, since front() needs an element; formatText tests for that before
// calling. Areas (0,0)-(9,9) and (5,2)-(20,7) give (0,0)-(20,9), with right and bottom still
// inclusive.
Area boundsOf(const std::vector<Area>& areas) {
  Area b = areas.front();
  for (const Area& a : areas) {
    b.left = std::min(b.left, a.left);
    b.top = std::min(b.top, a.top);
    b.right = std::max(b.right, a.right);
    b.bottom = std::max(b.bottom, a.bottom);
  }
  return b;
}

}  // namespace

// The line comes back without a newline. The minimum widths in the formats keep the columns
// aligned from one event type to the next, and snprintf cuts a body that would not fit its buffer.
std::string formatText(const Event& e, const Timebase& timebase) {
  char head[64];
  // With the default base of 1000, timestamp 3500 prints as 2.500s, right-aligned; a timestamp
  // before the base prints as a negative time.
  snprintf(head, sizeof head, "%9ss  ", fixed3(timebase.seconds(e.timestamp)).c_str());
  std::ostringstream out;
  out << head;
  char body[256];
  switch (e.type) {
    case Event::Presence:
      snprintf(body, sizeof body, "%-10s #%-3d %-11s centre (%d,%d) size %dx%d z %d",
               kindLabel(e.kind).c_str(), e.id, actionName(e.action).c_str(), e.x, e.y, e.width,
               e.height, e.z);
      out << body;
      // Action 1 is a move. The old position is added only when a coordinate changed, so a move
      // that altered just the size shows no "from" part.
      if (e.action == 1 && (e.prevX != e.x || e.prevY != e.y || e.prevZ != e.z))
        out << "  from (" << e.prevX << "," << e.prevY << ") z " << e.prevZ;
      break;
    case Event::Swipe:
      snprintf(body, sizeof body, "%-10s %s", "swipe", directionName(e.direction).c_str());
      out << body;
      break;
    case Event::Motion:
      if (e.areas.empty()) {
        snprintf(body, sizeof body, "%-10s still", "motion");
      } else {
        const Area b = boundsOf(e.areas);
        snprintf(body, sizeof body, "%-10s %zu area%s within (%d,%d)-(%d,%d)", "motion",
                 e.areas.size(), e.areas.size() == 1 ? "" : "s", b.left, b.top, b.right, b.bottom);
      }
      out << body;
      break;
    case Event::State:
      snprintf(body, sizeof body, "%-10s %s", "state",
               e.state == 0   ? "idle"
               : e.state == 1 ? "active"
                              : "?");
      out << body;
      break;
  }
  if (e.drain) out << "  (drain)";
  return out.str();
}

// One object without a newline. Strings are written unescaped, so kind keys and action names must
// stay free of quotes and backslashes. "t" is seconds from the base, while "ts" is the raw engine
// timestamp.
std::string formatJson(const Event& e, const Timebase& timebase) {
  std::ostringstream out;
  out << "{\"t\":" << fixed3(timebase.seconds(e.timestamp)) << ",\"ts\":" << e.timestamp
      << ",\"frame\":" << e.frame;
  switch (e.type) {
    case Event::Presence:
      out << ",\"type\":\"presence\",\"gesture\":" << e.kind << ",\"kind\":\"" << kindKey(e.kind)
          << "\",\"id\":" << e.id << ",\"event\":\"" << actionName(e.action) << "\",\"x\":" << e.x
          << ",\"y\":" << e.y << ",\"z\":" << e.z << ",\"w\":" << e.width << ",\"h\":" << e.height
          << ",\"prev_x\":" << e.prevX << ",\"prev_y\":" << e.prevY << ",\"prev_z\":" << e.prevZ;
      break;
    case Event::Swipe:
      out << ",\"type\":\"swipe\",\"gesture\":6,\"kind\":\"swipe\",\"direction\":\""
          << directionName(e.direction) << "\"";
      break;
    case Event::Motion:
      out << ",\"type\":\"motion\",\"areas\":[";
      // The comma goes before each element but the first. A still frame gives an empty array, so
      // the "areas" key is present for every motion event.
      for (size_t i = 0; i < e.areas.size(); ++i) {
        const Area& a = e.areas[i];
        out << (i ? "," : "") << "[" << a.left << "," << a.top << "," << a.right << "," << a.bottom
            << "]";
      }
      out << "]";
      break;
    case Event::State:
      out << ",\"type\":\"state\",\"state\":\"" << (e.state == 0 ? "idle" : "active") << "\"";
      break;
  }
  // The key is written only when true; a reader has to take its absence as false.
  if (e.drain) out << ",\"drain\":true";
  out << "}";
  return out.str();
}

// Appending can move the vector's storage, which breaks Track pointers taken from events(). Build
// tracks after the last add.
void Report::add(const Event& event) { all.push_back(event); }

// A second result for the same kind replaces the first.
void Report::setRegistration(int kind, int result) { registration[kind] = result; }

// Gives one entry per table row, in table order, even for a kind that had no events. The whole
// event list is scanned once for each kind.
std::vector<KindSummary> Report::kindSummaries() const {
  std::vector<KindSummary> out;
  for (int kind : allKinds()) {
    KindSummary s;
    s.kind = kind;
    auto reg = registration.find(kind);
    s.registered = reg != registration.end() && reg->second == 0;
    // 1 stands for "no registration recorded"; summaryText prints it as "not asked" and
    // summaryJson as null.
    s.registerResult = reg == registration.end() ? 1 : reg->second;
    std::set<int> ids;
    for (const Event& e : all) {
      if (e.type == Event::Presence && e.kind == kind) {
        // The set counts distinct ids, not lives: ids 3, 4, 3 make two objects, even if 3 vanished
        // in between and tracksOf sees three tracks.
        ids.insert(e.id);
        if (e.action == 0)
          ++s.appeared;
        else if (e.action == 1)
          ++s.moved;
        else if (e.action == 2)
          ++s.disappeared;
      } else if (e.type == Event::Swipe && kind == SwipeKind) {
        if (e.direction == 0)
          ++s.swipesRight;
        else
          ++s.swipesLeft;
      }
    }
    s.objects = (int)ids.size();
    out.push_back(s);
  }
  return out;
}

// Pairs each turn to idle with the next turn to active. A repeated idle keeps the earlier start,
// and an active with no idle before it is ignored. Idle at 1000 and 1200, active at 1500, idle at
// 2000 and a run end of 2600 give [1000,1500) and [2000,2600).
std::vector<std::pair<unsigned long long, unsigned long long>> Report::idlePeriods(
    unsigned long long runEnd) const {
  std::vector<std::pair<unsigned long long, unsigned long long>> out;
  bool idle = false;
  unsigned long long start = 0;
  for (const Event& e : all) {
    if (e.type != Event::State) continue;
    if (e.state == 0 && !idle) {
      idle = true;
      start = e.timestamp;
    } else if (e.state == 1 && idle) {
      idle = false;
      out.push_back({start, e.timestamp});
    }
  }
  // The max keeps the end from falling before the start when runEnd is earlier than the last turn
  // to idle; the period is then empty.
  if (idle) out.push_back({start, std::max(start, runEnd)});
  return out;
}

namespace {

struct MotionFigures {
  long frames = 0, moving = 0, areas = 0;
};

// Frames without moving areas still count as told: three motion events with 2, 0 and 1 areas give
// frames 3, moving 2, areas 3.
MotionFigures motionFigures(const std::vector<Event>& all) {
  MotionFigures m;
  for (const Event& e : all)
    if (e.type == Event::Motion) {
      ++m.frames;
      if (!e.areas.empty()) ++m.moving;
      m.areas += (long)e.areas.size();
    }
  return m;
}

// A span of zero or less gives "-" instead of a division by zero; 45 over 2 seconds gives "22.5".
std::string rate(double count, double seconds) {
  if (seconds <= 0) return "-";
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.1f", count / seconds);
  return buffer;
}

}  // namespace

std::string Report::summaryText(const RunCounts& c, const Timebase&) const {
  std::ostringstream out;
  char line[256];
  out << "\nSummary\n";
  // These column widths are repeated in the row formats below, so a change to one has to be made
  // in all of them.
  snprintf(line, sizeof line, "  %-10s %-12s %7s %7s %7s %7s %7s\n", "kind", "listener", "objects",
           "events", "appear", "move", "vanish");
  out << line;
  for (const KindSummary& s : kindSummaries()) {
    // The value 1 has to be tested first: such a kind is also not registered and would otherwise
    // read "refused 1".
    std::string listener = s.registerResult == 1 ? "not asked"
                           : s.registered        ? "registered"
                                                 : "refused " + std::to_string(s.registerResult);
    // Swipes carry no object id, so the objects column shows "-" and the counts by direction take
    // the place of the last three columns.
    if (s.kind == SwipeKind) {
      snprintf(line, sizeof line, "  %-10s %-12s %7s %7d   right %d, left %d\n",
               kindLabel(s.kind).c_str(), listener.c_str(), "-", s.swipesRight + s.swipesLeft,
               s.swipesRight, s.swipesLeft);
    } else {
      snprintf(line, sizeof line, "  %-10s %-12s %7d %7d %7d %7d %7d\n", kindLabel(s.kind).c_str(),
               listener.c_str(), s.objects, s.appeared + s.moved + s.disappeared, s.appeared,
               s.moved, s.disappeared);
    }
    out << line;
  }
  const MotionFigures m = motionFigures(all);
  snprintf(line, sizeof line, "  %-10s %-12s %ld frames told, %ld with moving areas, %ld areas\n",
           "motion", "registered", m.frames, m.moving, m.areas);
  out << line;
  long idle = 0, active = 0;
  for (const Event& e : all)
    if (e.type == Event::State) (e.state == 0 ? idle : active)++;
  snprintf(line, sizeof line,
           "  %-10s %-12s %ld turns to idle, %ld to active (the first is the registration)\n",
           "state", "registered", idle, active);
  out << line;

  out << "Frames (counted by this tool; the engine's own counters are not public)\n";
  snprintf(line, sizeof line,
           "  read %ld, skipped by --every %ld, fed %ld, handleImage calls %ld (%ld retries, %ld "
           "drain)\n",
           c.framesRead, c.framesSkipped, c.framesFed, c.calls, c.retries, c.drainCalls);
  out << line;
  // The taken figure rests on calls of the motion listener, so it is printed only if that listener
  // was ever called. With 120 motion steps, of which 15 were dropped as idle, 105 frames were
  // taken in.
  if (c.motionSeen) {
    snprintf(line, sizeof line,
             "  taken in %ld (motion step reached), refused as busy after retries %ld, too soon "
             "(<= 10 units) %ld, "
             "dropped as idle %ld\n",
             c.motionStep - c.idleDropped, c.givenUp, c.periodLimited, c.idleDropped);
  } else {
    snprintf(line, sizeof line,
             "  taken in: unknown (the engine never called the motion listener, so the tool cannot "
             "tell a taken "
             "frame from a dropped one); too soon (<= 10 units) %ld\n",
             c.periodLimited);
  }
  out << line;
  if (c.failures) {
    snprintf(line, sizeof line, "  handleImage failed %ld times\n", c.failures);
    out << line;
  }
  // The test on calls avoids dividing by zero in a run that fed nothing. 1.5 engine seconds over
  // 300 calls print as 5.00 ms.
  snprintf(line, sizeof line,
           "Rate: %s frames/s fed over %.2f s wall time; %.2f ms per handleImage call; %.2f s of "
           "source time\n",
           rate((double)c.framesFed, c.wallSeconds).c_str(), c.wallSeconds,
           c.calls ? 1000.0 * c.engineSeconds / (double)c.calls : 0.0, c.sourceSeconds);
  out << line;
  if (c.motionSeen) {
    snprintf(line, sizeof line, "      %s frames/s taken in by the engine\n",
             rate((double)(c.motionStep - c.idleDropped), c.wallSeconds).c_str());
    out << line;
  }
  return out.str();
}

// Carries the same figures as summaryText, built from the same helpers, so a new counter usually
// belongs in both.
std::string Report::summaryJson(const RunCounts& c, const Timebase&) const {
  std::ostringstream out;
  out << "{\"type\":\"summary\",\"kinds\":[";
  bool first = true;
  for (const KindSummary& s : kindSummaries()) {
    out << (first ? "" : ",") << "{\"gesture\":" << s.kind << ",\"kind\":\"" << kindKey(s.kind)
        << "\",\"register\":"
        << (s.registerResult == 1 ? std::string("null") : std::to_string(s.registerResult));
    // Swipe entries have "right" and "left" in place of the presence counters, so a reader must
    // look at the kind before picking keys.
    if (s.kind == SwipeKind)
      out << ",\"right\":" << s.swipesRight << ",\"left\":" << s.swipesLeft;
    else
      out << ",\"objects\":" << s.objects << ",\"appeared\":" << s.appeared
          << ",\"moved\":" << s.moved << ",\"disappeared\":" << s.disappeared;
    out << "}";
    first = false;
  }
  const MotionFigures m = motionFigures(all);
  out << "],\"motion\":{\"frames\":" << m.frames << ",\"moving\":" << m.moving
      << ",\"areas\":" << m.areas << "}";
  out << ",\"frames\":{\"read\":" << c.framesRead << ",\"skipped\":" << c.framesSkipped
      << ",\"fed\":" << c.framesFed << ",\"calls\":" << c.calls << ",\"retries\":" << c.retries
      << ",\"given_up\":" << c.givenUp << ",\"period_limited\":" << c.periodLimited
      << ",\"drain\":" << c.drainCalls << ",\"failures\":" << c.failures;
  // Both keys are written either way; null marks "unknown" and keeps it apart from a true zero.
  if (c.motionSeen)
    out << ",\"taken\":" << (c.motionStep - c.idleDropped) << ",\"idle_dropped\":" << c.idleDropped;
  else
    out << ",\"taken\":null,\"idle_dropped\":null";
  out << "},\"wall_s\":" << fixed3(c.wallSeconds) << ",\"engine_s\":" << fixed3(c.engineSeconds)
      << ",\"source_s\":" << fixed3(c.sourceSeconds) << "}";
  return out.str();
}

std::vector<Track> tracksOf(const std::vector<Event>& events) {
  std::vector<Track> out;
  // Holds indices because push_back on out may move the tracks, which would leave pointers to them
  // dangling.
  std::map<std::pair<int, int>, size_t> live;  // (kind, id) -> index in out
  for (const Event& e : events) {
    if (e.type != Event::Presence) continue;
    const auto key = std::make_pair(e.kind, e.id);
    auto it = live.find(key);
    if (it == live.end()) {
      // A new object, or an id seen again after it disappeared: a new life.
      Track t;
      t.kind = e.kind;
      t.id = e.id;
      t.first = t.last = e.timestamp;
      out.push_back(t);
      it = live.emplace(key, out.size() - 1).first;
    }
    // Taken after the push_back above, so the reference holds for the rest of this pass.
    Track& t = out[it->second];
    t.events.push_back(&e);
    // The max keeps the end from moving back if an event arrives with an earlier timestamp.
    t.last = std::max(t.last, e.timestamp);
    if (e.action == 2) {
      t.ended = true;
      // Forgetting the key makes the next event with this id start a new track: id 5 appearing at
      // 1000, vanishing at 1400 and appearing at 2000 gives two tracks.
      live.erase(it);
    }
  }
  // Sorting has to wait until the loop is done, since live refers to positions in out. The stable
  // sort leaves tracks with equal start times in order of their first event's arrival.
  std::stable_sort(out.begin(), out.end(),
                   [](const Track& a, const Track& b) { return a.first < b.first; });
  return out;
}

// A track that starts after the timestamp adds nothing. One without a Disappeared event counts as
// present at any later time, however long ago its last event was.
std::vector<const Event*> presentAt(const std::vector<Track>& tracks,
                                    unsigned long long timestamp) {
  std::vector<const Event*> out;
  for (const Track& t : tracks) {
    const Event* latest = nullptr;
    // With equal timestamps, >= lets the later arrival win: if an object appears and disappears at
    // 1500, it is not present at 1500.
    for (const Event* e : t.events)
      if (e->timestamp <= timestamp && (!latest || e->timestamp >= latest->timestamp)) latest = e;
    if (latest && latest->action != 2) out.push_back(latest);
  }
  return out;
}

}  // namespace KestrixReplay
