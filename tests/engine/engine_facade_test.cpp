#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <kestrix/engine.h>
#include <kestrix/gesture_listener.h>
#include <kestrix/motion_listener.h>
#include <kestrix/state_listener.h>

#include "support/threads.h"
#include "support/wait_for.h"

namespace Kestrix {
namespace {

class StateLog : public StateListener {
 public:
  // No lock guards the vector, so read it only when no callback can be running on another thread.
  void onStateChanged(int state) override { states.push_back(state); }
  std::vector<int> states;
};

// Every member but init refuses an engine that is not initialised, after the argument
// checks that come first.
TEST(EngineFacade, BeforeInit) {
  Engine engine;
  unsigned char pixel = 0;
  int value = 5;
  float real = 1.0f;
  StateLog state;
  struct NeverGestures : GestureListener {
    void onGesture(Gesture*) override {}
  } neverGestures;
  struct NeverMotion : MotionListener {
    void onMotion(const Motion&) override {}
  } motion;
  GestureListener* gesture = &neverGestures;
  struct Case {
    const char* call;
    std::function<int()> run;
    int expected;
  } cases[] = {
      {"handleImage(null)", [&] { return engine.handleImage(1, nullptr, Rotate0); }, -2},
      {"handleImage", [&] { return engine.handleImage(1, &pixel, Rotate0); }, -3},
      {"setParameter int", [&] { return engine.setParameter(1002, 1); }, -3},
      {"setParameter float", [&] { return engine.setParameter(3000, 1.0f); }, -3},
      {"getParameter int", [&] { return engine.getParameter(1002, &value); }, -3},
      {"getParameter int null", [&] { return engine.getParameter(1002, (int*)nullptr); }, -3},
      {"getParameter float", [&] { return engine.getParameter(1002, &real); }, -3},
      {"getBlackLevel", [&] { return engine.getBlackLevel(); }, -3},
      {"registerGestureListener(null)", [&] { return engine.registerGestureListener(0, nullptr); },
       -2},
      {"registerGestureListener", [&] { return engine.registerGestureListener(0, gesture); }, -3},
      {"unregisterGestureListener(null)",
       [&] { return engine.unregisterGestureListener(0, nullptr); }, -2},
      {"unregisterGestureListener", [&] { return engine.unregisterGestureListener(0, gesture); },
       -3},
      {"registerStateListener", [&] { return engine.registerStateListener(&state); }, -3},
      {"registerStateListener(null)", [&] { return engine.registerStateListener(nullptr); }, -3},
      {"unregisterStateListener", [&] { return engine.unregisterStateListener(&state); }, -3},
      {"registerMotionListener", [&] { return engine.registerMotionListener(motion); }, -3},
      {"unregisterMotionListener", [&] { return engine.unregisterMotionListener(motion); }, -3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.run()) << c.call;
  EXPECT_EQ(5, value);
  EXPECT_TRUE(state.states.empty());
}

TEST(EngineFacade, InitArguments) {
  struct Case {
    // A stride of 0 is accepted; otherwise it must reach the width, so 639 fails for 640 while 640
    // and 704 pass. The limits are inclusive: 1600x100 is exactly 16:1 and passes, and 16384x1024
    // meets both the side and the ratio limit.
    int width, height, stride;
    int expected;
  } cases[] = {
      {0, 480, 0, -2},      {640, -1, 0, -2},     {640, 480, -1, -2},
      {640, 480, 639, -2},                         // rows would overlap
      {16385, 1200, 0, -2}, {1200, 16385, 0, -2},  // side limit
      {1700, 100, 0, -2},   {100, 1601, 0, -2},    // more than 16:1
      {640, 480, 0, 0},     {640, 480, 640, 0},   {640, 480, 704, 0},
      {1600, 100, 0, 0},    {1, 1, 0, 0},         {16384, 1024, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh engine for each row, since a second init after a successful one returns -3 even with
    // valid arguments.
    Engine engine;
    EXPECT_EQ(c.expected, engine.init(c.width, c.height, c.stride))
        << c.width << "x" << c.height << " stride " << c.stride;
    if (c.expected == 0) {
      EXPECT_EQ(-3, engine.init(c.width, c.height, c.stride));
    }
  }
}

TEST(EngineFacade, Parameters) {
  Engine engine;
  ASSERT_EQ(0, engine.init(640, 480, 0));
  // Matches no default, and neighbouring defaults differ too, so a read that returned 0 without
  // writing would show.
  int v = -99;
  // Defaults of the swipe parameters.
  const std::pair<int, int> defaults[] = {{3000, 31},  {3001, 3},  {3002, 1},    {3003, 0},
                                          {3004, 50},  {3005, 52}, {3006, 1500}, {3007, 0},
                                          {3008, 300}, {3009, 70}, {1002, 0}};
  for (const auto& d : defaults) {
    ASSERT_EQ(0, engine.getParameter(d.first, &v)) << d.first;
    EXPECT_EQ(d.second, v) << d.first;
  }
  // Rows share one engine, so their order matters: 3000 is set to -8, then 0 is refused and -8 is
  // read back. 1002 and 3007 read back as 1 after 5 and 7, while 3002 and 3003 keep the number
  // given.
  struct Case {
    int id, value;
    int result;
    int readBack;
  } cases[] = {
      {1002, 5, 0, 1},   {1002, 0, 0, 0},     {3000, 16, 0, 16},   {3000, -8, 0, -8},
      {3000, 0, -2, -8},  // refused: the derived shift would divide by zero
      {3001, 4, 0, 4},   {3001, 0, -2, 4},    {3002, 7, 0, 7},     {3003, 9, 0, 9},
      {3004, 60, 0, 60}, {3005, 55, 0, 55},   {3006, 900, 0, 900}, {3007, 7, 0, 1},
      {3007, 0, 0, 0},   {3008, 123, 0, 123}, {3009, 80, 0, 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, engine.setParameter(c.id, c.value)) << c.id << "=" << c.value;
    ASSERT_EQ(0, engine.getParameter(c.id, &v));
    EXPECT_EQ(c.readBack, v) << c.id << "=" << c.value;
  }
  v = 42;
  EXPECT_EQ(-2, engine.setParameter(1001, 1));
  EXPECT_EQ(-2, engine.setParameter(3010, 1));
  EXPECT_EQ(-2, engine.getParameter(42, &v));
  EXPECT_EQ(42, v);
  EXPECT_EQ(-2, engine.getParameter(3000, (int*)nullptr));
  // 3000 is an int parameter: the float overloads refuse it and leave the target as it was.
  EXPECT_EQ(-2, engine.setParameter(3000, 1.0f));
  float f = 3.0f;
  EXPECT_EQ(-2, engine.getParameter(3000, &f));
  EXPECT_EQ(3.0f, f);
}

TEST(EngineFacade, StateListenersAndBlackLevel) {
  Engine engine;
  ASSERT_EQ(0, engine.init(640, 480, 0));
  StateLog a;
  EXPECT_EQ(0, engine.registerStateListener(&a));
  EXPECT_EQ(std::vector<int>{1}, a.states);  // told at once, before the call returns
  EXPECT_EQ(-2, engine.registerStateListener(nullptr));
  EXPECT_EQ(-2, engine.unregisterStateListener(nullptr));
  StateLog never;
  EXPECT_EQ(0, engine.unregisterStateListener(&never));
  // The listener is destroyed before the engine, being declared after it, so it must be
  // unregistered first.
  EXPECT_EQ(0, engine.unregisterStateListener(&a));
  EXPECT_EQ(0, engine.getBlackLevel());
}

// Unregistering a motion listener that is not registered succeeds, as for state listeners;
// so does unregistering a registered one twice.
TEST(EngineFacade, MotionListenersAndUnknownUnregistrations) {
  Engine engine;
  ASSERT_EQ(0, engine.init(640, 480, 0));
  struct Silent : MotionListener {
    void onMotion(const Motion&) override {}
  } a, never;
  EXPECT_EQ(0, engine.unregisterMotionListener(never));
  EXPECT_EQ(0, engine.registerMotionListener(a));
  EXPECT_EQ(0, engine.registerMotionListener(a));
  EXPECT_EQ(0, engine.unregisterMotionListener(a));
  EXPECT_EQ(0, engine.unregisterMotionListener(a));
  // A gesture listener that is not registered is refused.
  struct Quiet : GestureListener {
    void onGesture(Gesture*) override {}
  } gesture;
  EXPECT_EQ(-2, engine.unregisterGestureListener(6, &gesture));
}

// Sets this process's limit of processes (threads) for its real user. Root, whom the limit
// does not bind, first gives its real and effective user to another (keeping root as the
// saved one). False when that cannot be done here. For a forked child only.
bool limitProcesses(rlim_t most) {
  const uid_t other = 65534;
  if (geteuid() == 0 && setresuid(other, other, 0) != 0) return false;
  rlimit limit;
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  limit.rlim_cur = most < limit.rlim_max ? most : limit.rlim_max;
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// The system refuses the engine's threads (a forked child that may start no more
// processes): init fails with -6 and leaves nothing running; the engine stays
// uninitialised, and once threads may start again, init succeeds.
TEST(EngineFacade, AThreadThatCannotStartFailsInitAndLeavesNothingRunning) {
  if (const char* why = testing::noThreadsAfterFork()) GTEST_SKIP() << why;
  static const char* const failed[] = {
      "",
      "init while no thread may start",
      "threads left running",
      "handleImage after the failed init",
      "init once threads may start",
      "threads of the second init",
      "the limit could not be set",
  };
  const int status = testing::exitStatusOfForkedChild([] {
    if (!limitProcesses(0)) return 6;
    Engine engine;
    if (engine.init(640, 480, 0) != -6) return 1;
    if (testing::countThreadsNamed("QRV_Engine_T") != 0 ||
        testing::countThreadsNamed("QRV_Engine_D") != 0)
      return 2;
    unsigned char pixel = 0;
    if (engine.handleImage(100, &pixel, Rotate0) != -3) return 3;
    if (!limitProcesses(RLIM_INFINITY) || engine.init(640, 480, 0) != 0) return 4;
    if (testing::countThreadsNamed("QRV_Engine_T") != 1 ||
        testing::countThreadsNamed("QRV_Engine_D") != 1)
      return 5;
    return 0;
  });
  if (status == 6) GTEST_SKIP() << failed[status];
  ASSERT_GE(status, 0) << "the child did not exit";
  ASSERT_LT(status, 6);
  EXPECT_EQ(0, status) << failed[status];
}

TEST(EngineFacade, DestroyingTheEngineJoinsItsThread) {
  {
    Engine engine;
    ASSERT_EQ(0, engine.init(320, 240, 0));
    // Shows that the thread existed, so the zero after the block means it ended with the engine.
    EXPECT_EQ(1, testing::countThreadsNamed("QRV_Engine_T"));
  }
  // Under emulation a joined thread can linger in /proc for a moment.
  EXPECT_TRUE(testing::waitFor([] { return testing::countThreadsNamed("QRV_Engine_T") == 0; }));
}

}  // namespace
}  // namespace Kestrix
