// What the engine reports on parts of the shipped scene (examples/scene/scene.mp4,
// 320x240 at 30 frames a second): an open hand from 1 s to 6 s, a swipe to the right from
// 7.0 s to 7.7 s, a still view from 8 s to 11 s, a face from 11 s to 16 s.
//

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tools/replay_runner.h"

namespace KestrixReplayTest {
namespace {

// The replay of a part of the scene, with a pause after every frame that gives the
// detection threads time; the last frame is fed again for a second of timestamps.
std::vector<std::string> replayScene(const std::string& part, ScratchFolder& scratch) {
  const RunResult r =
      runReplay("--json --pause 10 " + part + " " + quote(KESTRIX_SCENE), scratch.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.lines();
}

struct Life {
  double appeared = -1, disappeared = -1;
  int events = 0;
};

// Per id of one kind: when it appeared and disappeared (seconds), and its event count.
std::map<int, Life> livesOf(const std::vector<std::string>& lines, const std::string& kind) {
  std::map<int, Life> lives;
  for (const std::string& l : lines) {
    if (field(l, "type") != "presence" || field(l, "kind") != kind) continue;
    Life& life = lives[(int)number(l, "id")];
    ++life.events;
    const std::string event = field(l, "event");
    if (event == "appeared" && life.appeared < 0) life.appeared = number(l, "t");
    if (event == "disappeared") life.disappeared = number(l, "t");
  }
  return lives;
}

std::string describe(const std::map<int, Life>& lives) {
  std::string s;
  for (const auto& l : lives)
    s += "#" + std::to_string(l.first) + " " + std::to_string(l.second.appeared) + "-" +
         std::to_string(l.second.disappeared) + " (" + std::to_string(l.second.events) +
         " events); ";
  return s;
}

// The hand holds from 2 s to 5 s: one id covers that time, appearing after it entered and
// disappearing after it left; no second open hand overlaps it.
TEST(ReplayScene, OpenHandAppearsWithOneIdAndDisappears) {
  ScratchFolder scratch;
  const std::map<int, Life> lives = livesOf(replayScene("--to 7", scratch), "open_hand");
  int holding = -1;
  for (const auto& l : lives)
    if (l.second.appeared >= 1.0 && l.second.appeared <= 3.0 &&
        (l.second.disappeared < 0 || l.second.disappeared >= 4.9))
      holding = l.first;
  ASSERT_GE(holding, 0) << describe(lives);
  const Life& hand = lives.at(holding);
  EXPECT_GE(hand.events, 3) << describe(lives);
  EXPECT_GE(hand.disappeared, 5.0) << describe(lives);
  EXPECT_LE(hand.disappeared, 8.0) << describe(lives);  // 7 s and the drain
  // No second open-hand track lives beside it while it holds. A detection of a larger
  // window around the hand can start a short-lived one that the tracker then drops as the
  // newer of two overlapping tracks: tolerated up to half a second.
  for (const auto& l : lives) {
    if (l.first == holding) continue;
    const double end = l.second.disappeared < 0 ? 99.0 : l.second.disappeared;
    const bool beside = l.second.appeared < hand.disappeared && end > hand.appeared &&
                        l.second.appeared > 2.0 && l.second.appeared < 4.5;
    EXPECT_FALSE(beside && end - l.second.appeared > 0.5) << describe(lives);
  }
}

// The bright hand crosses from left to right between 7.0 s and 7.7 s: one swipe, right.
TEST(ReplayScene, OneSwipeToTheRight) {
  ScratchFolder scratch;
  const std::vector<std::string> lines = replayScene("--from 5.5 --to 8.5", scratch);
  std::vector<std::string> swipes;
  for (const std::string& l : lines)
    if (field(l, "type") == "swipe") swipes.push_back(l);
  ASSERT_EQ(swipes.size(), 1u) << (swipes.empty() ? "" : swipes.front());
  EXPECT_EQ(field(swipes[0], "direction"), "right");
  EXPECT_GE(number(swipes[0], "t"), 7.0);
  EXPECT_LE(number(swipes[0], "t"), 8.0);
}

// Still from about 7.7 s: idle a second or more later; active again once the face moves in
// (from 11 s); moving areas before and after.
TEST(ReplayScene, TurnsIdleWhenStillAndActiveOnMotion) {
  ScratchFolder scratch;
  const std::vector<std::string> lines = replayScene("--from 7.5 --to 12 --drain 0", scratch);
  double idle = -1, active = -1, movingBefore = -1, movingAfter = -1;
  for (const std::string& l : lines) {
    const std::string type = field(l, "type");
    const double t = number(l, "t");
    if (type == "state" && field(l, "state") == "idle" && idle < 0) idle = t;
    if (type == "state" && field(l, "state") == "active" && idle >= 0 && active < 0) active = t;
    if (type == "motion" && l.find("\"areas\":[]") == std::string::npos) {
      if (t < 8.0) movingBefore = t;
      if (t > 11.0 && movingAfter < 0) movingAfter = t;
    }
  }
  EXPECT_GE(movingBefore, 7.5);
  EXPECT_GE(idle, 8.5);
  EXPECT_LE(idle, 10.8);
  EXPECT_GE(active, 11.0);
  EXPECT_LE(active, 11.8);
  EXPECT_GE(movingAfter, 11.0);
}

// The portrait holds from 12 s to 15 s: a face with one id that disappears after it left.
TEST(ReplayScene, FaceAppearsAndDisappears) {
  ScratchFolder scratch;
  const std::map<int, Life> lives = livesOf(replayScene("--from 10.5", scratch), "face");
  int holding = -1;
  for (const auto& l : lives)
    if (l.second.appeared >= 11.0 && l.second.appeared <= 13.5) holding = l.first;
  ASSERT_GE(holding, 0) << describe(lives);
  EXPECT_GE(lives.at(holding).disappeared, 15.0) << describe(lives);
  EXPECT_LE(lives.at(holding).disappeared, 18.0) << describe(lives);
}

}  // namespace
}  // namespace KestrixReplayTest
