/*
 * Exercises the registry that connects gesture types with listeners: adding and removing them
 * reports which object kinds become needed or released, and dispatch runs the detectors on a
 * result and calls the listeners on the same thread. Most tests register listeners, dispatch
 * hand-made results and compare what the listeners recorded, often as text lines in one shared
 * log, so that the order across listeners is visible. The detectors keep their memory between
 * dispatches, so the results of a test build on each other. The later tests cover listeners that
 * throw, that call back into a registry, and registration from another thread during delivery.
 */
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gesture_test_support.h"
#include "gestures/gesture_listener_registry.h"

namespace Kestrix {
namespace {

using testing::makeInfo;
using testing::RecordingListener;
using testing::stillObject;

// Listeners hold a pointer to one such log and append to it, so its order is the order of the
// calls.
typedef std::vector<std::string> Log;

TEST(GestureListenerRegistryTest, TypesWithoutDetectorRegisterNothing) {
  GestureListenerRegistry registry;
  Log log;
  RecordingListener a("a", &log);
  for (int type : {4, 5, 7, -1}) {
    SCOPED_TRACE(type);
    std::vector<ObjectType> needed;
    // Adding succeeds with 0 although nothing is stored, so the return value does not tell whether
    // gestures will arrive. Removing the same listener then gives -2, since it is not there.
    EXPECT_EQ(0, registry.addListener(type, &a, needed));
    EXPECT_TRUE(needed.empty());
    EXPECT_TRUE(registry.getListeners(type).empty());
    std::vector<ObjectType> released;
    EXPECT_EQ(-2, registry.removeListener(type, &a, released));
  }
}

TEST(GestureListenerRegistryTest, KindsReportedByFirstAndLastListenerOnly) {
  GestureListenerRegistry registry;
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  std::vector<ObjectType> needed;
  EXPECT_EQ(0, registry.addListener(3, &a, needed));
  EXPECT_EQ(std::vector<ObjectType>{ThumbsUp}, needed);
  // Emptied so that the next check sees only what the second addListener call reports.
  needed.clear();
  EXPECT_EQ(0, registry.addListener(3, &b, needed));
  EXPECT_TRUE(needed.empty());
  // The first listener of type 6, and still no kind is needed: swipes do not depend on a tracked
  // object kind.
  EXPECT_EQ(0, registry.addListener(6, &a, needed));
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ((std::vector<GestureListener*>{&a, &b}), registry.getListeners(3));

  std::vector<ObjectType> released;
  // b still listens for type 3, so the kind stays in use and is released only by the next removal.
  EXPECT_EQ(0, registry.removeListener(3, &a, released));
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(0, registry.removeListener(3, &b, released));
  EXPECT_EQ(std::vector<ObjectType>{ThumbsUp}, released);
  EXPECT_TRUE(registry.getListeners(3).empty());
  released.clear();
  EXPECT_EQ(0, registry.removeListener(6, &a, released));
  EXPECT_TRUE(released.empty());

  // The entry went with its last listener: the next first listener needs the kind again.
  needed.clear();
  EXPECT_EQ(0, registry.addListener(3, &b, needed));
  EXPECT_EQ(std::vector<ObjectType>{ThumbsUp}, needed);
}

TEST(GestureListenerRegistryTest, RemovingAnAbsentListenerChangesNothing) {
  GestureListenerRegistry registry;
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  std::vector<ObjectType> kinds;
  registry.addListener(0, &a, kinds);
  std::vector<ObjectType> released;
  // Two ways to be absent, both answered with -2: type 1 has no listeners at all, while type 0 has
  // one, but not b.
  EXPECT_EQ(-2, registry.removeListener(1, &a, released));
  EXPECT_EQ(-2, registry.removeListener(0, &b, released));
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(std::vector<GestureListener*>{&a}, registry.getListeners(0));
}

TEST(GestureListenerRegistryTest, RemoveTakesTheEarliestAndRemoveLatestTheLatestOccurrence) {
  GestureListenerRegistry registry;
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  std::vector<ObjectType> kinds, released;
  // The same listener may be registered twice for one type, and each registration counts on its
  // own.
  for (GestureListener* l : std::vector<GestureListener*>{&a, &b, &a})
    registry.addListener(0, l, kinds);
  // The list goes from a, b, a to a, b. After a is added again, removeListener takes the first a
  // and leaves b, a, so the two calls differ only in which duplicate they drop.
  EXPECT_EQ(0, registry.removeLatestListener(0, &a, released));
  EXPECT_EQ((std::vector<GestureListener*>{&a, &b}), registry.getListeners(0));
  registry.addListener(0, &a, kinds);
  EXPECT_EQ(0, registry.removeListener(0, &a, released));
  EXPECT_EQ((std::vector<GestureListener*>{&b, &a}), registry.getListeners(0));
  // At least one listener stayed through both removals, so the kind was not released.
  EXPECT_TRUE(released.empty());
}

// Delivery order: registrations in order, results dispatched in order, and the exact
// sequence of calls the listeners receive.
struct DeliveryCase {
  const char* name;
  std::vector<std::pair<int, std::string>> registrations;  // (type, listener)
  // A function, so the results are built inside the running test and not when the table of cases
  // is set up.
  std::function<std::vector<FrameObjectInfo>()> results;
  Log expected;
};

void PrintTo(const DeliveryCase& c, std::ostream* os) { *os << c.name; }

class DeliveryOrderTest : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryOrderTest, ExactCallSequence) {
  const DeliveryCase& c = GetParam();
  GestureListenerRegistry registry;
  Log log;
  std::map<std::string, std::unique_ptr<RecordingListener>> listeners;
  for (const auto& r : c.registrations) {
    // A reference into the map, null for a new name. A name that occurs again reuses its listener,
    // so one object can be registered several times or for several types.
    std::unique_ptr<RecordingListener>& l = listeners[r.second];
    if (!l) l.reset(new RecordingListener(r.second, &log));
    std::vector<ObjectType> kinds;
    ASSERT_EQ(0, registry.addListener(r.first, l.get(), kinds));
  }
  // One registry takes all results in turn, so a later result is judged against the positions of
  // the earlier ones.
  for (const FrameObjectInfo& info : c.results()) registry.dispatch(info);
  EXPECT_EQ(c.expected, log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryOrderTest,
    ::testing::Values(DeliveryCase{"TypesAscendingWhateverTheRegistrationOrder",
                                   {{6, "s"}, {0, "h"}, {2, "f"}, {1, "s"}},
                                   [] {
                                     // The objects are listed face first, yet delivery follows the
                                     // types 0, 1, 2, 6. The swipes keep their entry order, 1
                                     // before 0, and the thumbs-up with id 9 has no listener and
                                     // leaves no line.
                                     return std::vector<FrameObjectInfo>{
                                         makeInfo(10,
                                                  {stillObject(5, Face), stillObject(2, OpenHand),
                                                   stillObject(3, Fist), stillObject(9, ThumbsUp)},
                                                  {1, 0})};
                                   },
                                   {"h: type 0 id 2 appeared", "s: type 1 id 3 appeared",
                                    "f: type 2 id 5 appeared", "s: swipe 1", "s: swipe 0"}},
                      DeliveryCase{"EachGestureToEveryListenerInRegistrationOrder",
                                   {{0, "b"}, {0, "a"}, {0, "b"}},
                                   [] {
                                     // Two hands and three registrations make six calls: all three
                                     // for id 1 come before the first for id 2, and b is called
                                     // twice for each gesture because it is registered twice.
                                     return std::vector<FrameObjectInfo>{makeInfo(
                                         10, {stillObject(1, OpenHand), stillObject(2, OpenHand)})};
                                   },
                                   {"b: type 0 id 1 appeared", "a: type 0 id 1 appeared",
                                    "b: type 0 id 1 appeared", "b: type 0 id 2 appeared",
                                    "a: type 0 id 2 appeared", "b: type 0 id 2 appeared"}},
                      DeliveryCase{
                          "SuccessiveResults",
                          {{1, "a"}, {6, "b"}},
                          [] {
                            // In the second result id 1 grows from 20 x 20 to 30 x 30, which
                            // counts as moved, id 3 is new and id 2 is gone. The third loses 1 and
                            // 3 and drops the unknown swipe 7; the fourth is empty and adds no
                            // line.
                            return std::vector<FrameObjectInfo>{
                                makeInfo(10, {stillObject(1, Fist), stillObject(2, Fist)}, {0}),
                                makeInfo(20, {stillObject(1, Fist, 30, 30), stillObject(3, Fist)}),
                                makeInfo(30, {}, {7, 1}), makeInfo(40, {})};
                          },
                          {"a: type 1 id 1 appeared", "a: type 1 id 2 appeared", "b: swipe 0",
                           "a: type 1 id 1 moved", "a: type 1 id 3 appeared",
                           "a: type 1 id 2 disappeared", "a: type 1 id 1 disappeared",
                           "a: type 1 id 3 disappeared", "b: swipe 1"}}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) { return info.param.name; });

// Keeps a clone of every gesture.
class CloningListener : public GestureListener {
 public:
  ~CloningListener() override {
    // The listener owns its clones and ends them through destroy, the gesture's own way of being
    // released.
    for (Gesture* g : clones) g->destroy();
  }
  // The pointer is good only during the callback, so anything kept for later has to be a copy.
  void onGesture(Gesture* gesture) override { clones.push_back(gesture->clone()); }
  std::vector<Gesture*> clones;
};

TEST(GestureListenerRegistryTest, ClonesOutliveTheDispatch) {
  GestureListenerRegistry registry;
  CloningListener keeper;
  std::vector<ObjectType> kinds;
  registry.addListener(0, &keeper, kinds);
  registry.addListener(6, &keeper, kinds);
  const ObjectPosition hand(4, OpenHand, 10, 20, 30, 11, 21, 31, 40, 50);
  registry.dispatch(makeInfo(77, {hand}, {1}));
  // The hand is gone from this result, which produces the third clone. It also puts another
  // delivery between the first two clones and the checks that read them.
  registry.dispatch(makeInfo(88, {}));

  ASSERT_EQ(3u, keeper.clones.size());
  const ObjectPresence* appeared = static_cast<const ObjectPresence*>(keeper.clones[0]);
  EXPECT_EQ(0, appeared->getType());
  EXPECT_EQ(77u, appeared->getTimestamp());
  EXPECT_EQ(ObjectPresence::Appeared, appeared->getAction());
  EXPECT_EQ(31, appeared->getPrevZ());
  EXPECT_EQ(50, appeared->getHeight());
  EXPECT_EQ(Swipe::Left, static_cast<const Swipe*>(keeper.clones[1])->getDirection());
  const ObjectPresence* gone = static_cast<const ObjectPresence*>(keeper.clones[2]);
  EXPECT_EQ(88u, gone->getTimestamp());
  EXPECT_EQ(ObjectPresence::Disappeared, gone->getAction());
  // The disappearance carries the last centre, 10, as its previous value and not the tracker's
  // earlier 11.
  EXPECT_EQ(10, gone->getPrevCenterX());
}

// Every type of the kinds table gets the detector of its own type: it asks for the
// table's object kind and reports, of a result holding one object of every kind and one
// swipe, only the events of its type.
TEST(GestureListenerRegistryTest, EveryTableTypeGetsTheDetectorOfItsType) {
  // Each object's id is its kind plus one, so the id in a delivered gesture tells which object it
  // came from.
  const FrameObjectInfo info = makeInfo(10,
                                        {stillObject(1, OpenHand), stillObject(2, Fist),
                                         stillObject(3, Face), stillObject(4, ThumbsUp)},
                                        {Swipe::Right});
  for (const KindEntry& entry : kKindTable) {
    SCOPED_TRACE(entry.name);
    // A fresh registry for each entry, so that only one type has a listener and each object is new
    // to the detector.
    GestureListenerRegistry registry;
    CloningListener keeper;
    std::vector<ObjectType> needed;
    ASSERT_EQ(0, registry.addListener(entry.gestureType, &keeper, needed));
    // Entries without an object kind must ask for nothing, and the cast in the other branch is
    // made only for real kinds.
    if (entry.objectType == kNoObjectType) {
      EXPECT_TRUE(needed.empty());
    } else {
      EXPECT_EQ(std::vector<ObjectType>{(ObjectType)entry.objectType}, needed);
    }
    registry.dispatch(info);
    // Exactly one gesture out of four objects and one swipe; a detector of the wrong type would
    // also give one, which is why the type and id are checked next.
    ASSERT_EQ(1u, keeper.clones.size());
    EXPECT_EQ((int)entry.gestureType, keeper.clones[0]->getType());
    if (entry.objectType != kNoObjectType) {
      EXPECT_EQ(entry.objectType + 1,
                static_cast<const ObjectPresence*>(keeper.clones[0])->getObjectId());
    }
  }
}

class ThrowingListener : public GestureListener {
 public:
  int calls = 0;
  void onGesture(Gesture*) override {
    ++calls;
    // Odd calls throw a standard exception and even calls an int, so a handler for std::exception
    // alone would not be enough.
    if (calls % 2) throw std::runtime_error("listener failed");
    throw 42;
  }
};

TEST(GestureListenerRegistryTest, AThrowingListenerDoesNotStopTheOthers) {
  GestureListenerRegistry registry;
  Log log;
  ThrowingListener thrower;
  RecordingListener after("after", &log);
  std::vector<ObjectType> kinds;
  registry.addListener(0, &thrower, kinds);
  registry.addListener(0, &after, kinds);
  registry.addListener(6, &thrower, kinds);
  registry.addListener(6, &after, kinds);
  registry.dispatch(makeInfo(1, {stillObject(1, OpenHand), stillObject(2, OpenHand)}, {0}));
  // Two hands and one swipe: the listener that threw is called again for the next gesture and for
  // the next type, and loses no registration by throwing.
  EXPECT_EQ(3, thrower.calls);
  EXPECT_EQ((Log{"after: type 0 id 1 appeared", "after: type 0 id 2 appeared", "after: swipe 0"}),
            log);
}

// Calls back into the registry from inside its callback.
class ReentrantListener : public GestureListener {
 public:
  explicit ReentrantListener(GestureListenerRegistry& registry) : registry(registry) {}
  void onGesture(Gesture*) override {
    std::vector<ObjectType> kinds;
    // These three calls run while the registry is delivering on this thread. Waiting for the
    // delivery to finish would block for good, so each has to return -2 at once.
    results.push_back(registry.addListener(2, this, kinds));
    results.push_back(registry.removeListener(6, this, kinds));
    results.push_back(registry.removeLatestListener(6, this, kinds));
    // If this were delivered, it would call onGesture again from within itself; the count of one
    // call, checked by the test, rules that out.
    registry.dispatch(makeInfo(5, {}, {1}));  // nothing is delivered
    // Reading the listeners stays possible during a delivery, unlike changing them.
    listenersSeen = registry.getListeners(6).size();
    EXPECT_TRUE(registry.isDispatchingOnThisThread());
    ++calls;
  }
  GestureListenerRegistry& registry;
  std::vector<int> results;
  size_t listenersSeen = 0;
  int calls = 0;
};

TEST(GestureListenerRegistryTest, ReentryFromAListenerIsRefusedWithoutDeadlock) {
  GestureListenerRegistry registry;
  ReentrantListener listener(registry);
  std::vector<ObjectType> kinds;
  registry.addListener(6, &listener, kinds);
  EXPECT_FALSE(registry.isDispatchingOnThisThread());
  registry.dispatch(makeInfo(1, {}, {0}));
  // The mark has to be taken back when dispatch returns, otherwise the thread would be refused
  // from then on.
  EXPECT_FALSE(registry.isDispatchingOnThisThread());
  EXPECT_EQ(1, listener.calls);
  EXPECT_EQ((std::vector<int>{-2, -2, -2}), listener.results);
  EXPECT_EQ(1u, listener.listenersSeen);
  // The refused addListener must leave no trace, and the two refused removals must leave the type
  // 6 registration in place.
  EXPECT_TRUE(registry.getListeners(2).empty());
  EXPECT_EQ(std::vector<GestureListener*>{&listener}, registry.getListeners(6));
  // The registry works normally afterwards.
  EXPECT_EQ(0, registry.removeListener(6, &listener, kinds));
}

// Delivering for one registry refuses calls into any other too: two registries
// delivering on two threads, each listener calling into the other, would deadlock.
class OtherRegistryListener : public GestureListener {
 public:
  explicit OtherRegistryListener(GestureListenerRegistry& other) : other(other) {}
  void onGesture(Gesture*) override {
    std::vector<ObjectType> kinds;
    results.push_back(other.addListener(6, this, kinds));
    // This listener really is registered for type 0 in the other registry, so -2 here comes from
    // the refusal and not from an absent listener.
    results.push_back(other.removeListener(0, &registered, kinds));
    other.dispatch(makeInfo(5, {stillObject(1, OpenHand)}));  // nothing is delivered
  }
  GestureListenerRegistry& other;
  Log log;
  // Declared after the log it points to, so the log is constructed first and destroyed last.
  RecordingListener registered{"registered", &log};
  std::vector<int> results;
};

TEST(GestureListenerRegistryTest, EveryRegistryRefusesCallsFromInsideADelivery) {
  GestureListenerRegistry first, second;
  OtherRegistryListener listener(second);
  std::vector<ObjectType> kinds;
  first.addListener(6, &listener, kinds);
  second.addListener(0, &listener.registered, kinds);
  // The callback runs inside this call and makes its three attempts on the second registry, which
  // is not delivering anything itself.
  first.dispatch(makeInfo(1, {}, {0}));
  EXPECT_EQ((std::vector<int>{-2, -2}), listener.results);
  EXPECT_TRUE(listener.log.empty());
  EXPECT_TRUE(second.getListeners(6).empty());
  EXPECT_EQ(std::vector<GestureListener*>{&listener.registered}, second.getListeners(0));
  // Outside the delivery the other registry serves the same calls.
  EXPECT_EQ(0, second.addListener(6, &listener, kinds));
  // The hand is reported as appeared although the refused dispatch held the same object: that
  // result did not reach the detector, or the unchanged hand would give no event now.
  second.dispatch(makeInfo(2, {stillObject(1, OpenHand)}));
  EXPECT_EQ(Log{"registered: type 0 id 1 appeared"}, listener.log);
}

class CountingListener : public GestureListener {
 public:
  void onGesture(Gesture*) override { ++count; }
  // A plain int is enough because deliveries do not overlap and the test reads it on the thread
  // that dispatches.
  int count = 0;  // only touched under the registry's delivery
};

TEST(GestureListenerRegistryTest, RegistrationsOnOtherThreadsDuringDispatch) {
  GestureListenerRegistry registry;
  CountingListener steady;
  std::vector<ObjectType> kinds;
  registry.addListener(6, &steady, kinds);
  const int rounds = 500;
  std::thread other([&] {
    // These live on the other thread's stack and end with it, so after removeListener returns no
    // delivery may still use them.
    CountingListener churn[2];
    for (int i = 0; i < rounds; ++i) {
      std::vector<ObjectType> needed, released;
      // Odd rounds use type 0 and even rounds type 6, so the thread both creates and drops a whole
      // entry and changes a list that steady is part of.
      registry.addListener(i % 2 ? 0 : 6, &churn[i % 2], needed);
      registry.removeListener(i % 2 ? 0 : 6, &churn[i % 2], released);
      if (i % 2) {
        // In odd rounds churn[1] is the only listener of type 0: adding it makes the kind needed
        // and removing it releases the same kind, even while a dispatch runs.
        EXPECT_EQ(needed, released);
      }
    }
  });
  for (int i = 0; i < rounds; ++i) {
    // Each result holds one swipe with a known direction, 0 or 1, so steady must be called exactly
    // once per round whatever the other thread does.
    registry.dispatch(makeInfo(i, {stillObject(1, OpenHand)}, {i % 2}));
  }
  // Joined before the final checks, so the lists are compared only after the last removal.
  other.join();
  EXPECT_EQ(rounds, steady.count);
  EXPECT_EQ(std::vector<GestureListener*>{&steady}, registry.getListeners(6));
  EXPECT_TRUE(registry.getListeners(0).empty());
}

}  // namespace
}  // namespace Kestrix
