/*
 * Feeds hand-made tracking results to the gesture detectors and compares the gestures they return
 * with expected events, field by field. Presence detectors keep the positions of the last result,
 * so most tests call one detector several times and the order of those calls decides whether an
 * object appears, moves or disappears. Each detector can return heap gestures or build them in a
 * GestureBatch; run and runInto turn both forms into plain Event values that outlive the gestures.
 * A counting gesture class and a detector that throws on demand check that every gesture is ended
 * exactly once and that a failed call leaves the detector's memory as it was.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gesture_test_support.h"
#include "gestures/presence_detector.h"
#include "gestures/swipe_gesture_detector.h"

namespace Kestrix {
namespace {

using testing::makeInfo;
using testing::stillObject;

using testing::Event;
using testing::eventOf;

// Expected event for an object that is in the result: centre, z and their previous values are
// taken over as the tracker gave them, also for Appeared.
Event fromPosition(unsigned long long t, ObjectPresence::Action action, const ObjectPosition& p) {
  return Event{
      p.type,
      t,
      p.id,
      action,
      {p.centerX, p.centerY, p.z, p.prevCenterX, p.prevCenterY, p.prevZ, p.width, p.height}};
}

// A disappearance repeats the last known centre and z as the previous values.
Event gone(unsigned long long t, const ObjectPosition& p) {
  // The centre and z fill both triples, so p's own previous values are dropped: a hand last at 10
  // with previous 8 disappears with 10 and 10.
  return Event{p.type,
               t,
               p.id,
               ObjectPresence::Disappeared,
               {p.centerX, p.centerY, p.z, p.centerX, p.centerY, p.z, p.width, p.height}};
}

std::vector<Event> run(GestureDetector& detector, const FrameObjectInfo& info) {
  // The GestureList takes the heap gestures over and ends them when run returns, so the events
  // have to be copied out first.
  GestureList gestures(detector.detect(info));
  std::vector<Event> events;
  for (size_t i = 0; i < gestures.size(); ++i) events.push_back(eventOf(gestures[i]));
  return events;
}

// The batch form, through a batch that is used again.
std::vector<Event> runInto(GestureDetector& detector, const FrameObjectInfo& info,
                           GestureBatch& batch) {
  // If detectInto throws, the clear below is skipped and the batch keeps what was built so far; a
  // caller that expects the exception has to clear the batch itself.
  detector.detectInto(info, batch);
  std::vector<Event> events;
  for (size_t i = 0; i < batch.size(); ++i) events.push_back(eventOf(batch[i]));
  batch.clear();
  return events;
}

TEST(PresenceDetectorTest, EachKindCreatesItsOwnEventsAndNeedsItsKind) {
  // The array index has to equal the ObjectType value, because the loop uses it as the kind, as
  // the expected gesture type and, plus one, as the object id.
  std::unique_ptr<PresenceDetector> detectors[] = {
      std::unique_ptr<PresenceDetector>(new OpenHandPresenceDetector()),
      std::unique_ptr<PresenceDetector>(new FistPresenceDetector()),
      std::unique_ptr<PresenceDetector>(new FacePresenceDetector()),
      std::unique_ptr<PresenceDetector>(new ThumbsUpPresenceDetector())};
  const FrameObjectInfo info =
      makeInfo(5, {stillObject(1, 0), stillObject(2, 1), stillObject(3, 2), stillObject(4, 3)});
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<ObjectType> types;
    detectors[kind]->appendObjectTypes(types);
    EXPECT_EQ(std::vector<ObjectType>{static_cast<ObjectType>(kind)}, types);
    const std::vector<Event> events = run(*detectors[kind], info);
    ASSERT_EQ(1u, events.size());
    // Exactly one event, with id kind + 1, shows that the three objects of other kinds were
    // ignored: the detector at index 2 reports only the face with id 3.
    EXPECT_EQ(fromPosition(5, ObjectPresence::Appeared, stillObject(kind + 1, kind)), events[0]);
  }
}

TEST(PresenceDetectorTest, FirstResultReportsOnlyObjectsOfTheKind) {
  OpenHandPresenceDetector detector;
  // Every previous value differs from the current one, yet a first sighting must be reported as
  // Appeared and not as Moved.
  const ObjectPosition hand(4, OpenHand, 10, 20, 30, 11, 21, 31, 40, 50);
  const std::vector<Event> events = run(detector, makeInfo(9, {hand, stillObject(5, Face)}));
  EXPECT_EQ(std::vector<Event>{fromPosition(9, ObjectPresence::Appeared, hand)}, events);
}

// The second result's object against a first result holding stillObject(1, OpenHand).
struct ChangeCase {
  const char* name;
  ObjectPosition second;
  // True if exactly one Moved event is expected, false if no event is.
  bool moved;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PresenceChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PresenceChangeTest, MovedOnlyWhenTheTrackerStepOrTheSizeChanged) {
  const ChangeCase& c = GetParam();
  OpenHandPresenceDetector detector;
  // Makes id 1 known to the detector; without this call the second result would give Appeared in
  // every case. Its own event is of no interest here.
  run(detector, makeInfo(1, {stillObject(1, OpenHand)}));
  const std::vector<Event> events = run(detector, makeInfo(2, {c.second}));
  if (c.moved) {
    EXPECT_EQ(std::vector<Event>{fromPosition(2, ObjectPresence::Moved, c.second)}, events);
  } else {
    // The streamed events[0] is evaluated only when the expectation fails, that is, when there is
    // at least one event to show.
    EXPECT_TRUE(events.empty()) << events[0];
  }
}

// Still: (100, 100, 50) with previous (100, 100, 50), size 20 x 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresenceChangeTest,
    ::testing::Values(
        ChangeCase{"Unchanged", ObjectPosition(1, 0, 100, 100, 50, 100, 100, 50, 20, 20), false},
        ChangeCase{"CenterX", ObjectPosition(1, 0, 101, 100, 50, 100, 100, 50, 20, 20), true},
        ChangeCase{"CenterY", ObjectPosition(1, 0, 100, 99, 50, 100, 100, 50, 20, 20), true},
        ChangeCase{"ZOnly", ObjectPosition(1, 0, 100, 100, 51, 100, 100, 50, 20, 20), true},
        ChangeCase{"WidthOnly", ObjectPosition(1, 0, 100, 100, 50, 100, 100, 50, 21, 20), true},
        ChangeCase{"HeightOnly", ObjectPosition(1, 0, 100, 100, 50, 100, 100, 50, 20, 19), true},
        // Movement is judged by the tracker's own last step, not by the last result.
        ChangeCase{"SameCentreAsLastResultButStepped",
                   ObjectPosition(1, 0, 100, 100, 50, 98, 100, 50, 20, 20), true},
        ChangeCase{"NewCentreButNoStep", ObjectPosition(1, 0, 130, 140, 60, 130, 140, 60, 20, 20),
                   false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(PresenceDetectorTest, DisappearedCarriesTheLastPositionAndReturnsAsAppeared) {
  OpenHandPresenceDetector detector;
  const ObjectPosition last(7, OpenHand, 10, 20, 30, 8, 18, 28, 40, 50);
  run(detector, makeInfo(1, {last}));
  // The expected previous values are 10, 20, 30 and not the tracker's 8, 18, 28, since gone
  // repeats the last position.
  EXPECT_EQ(std::vector<Event>{gone(2, last)}, run(detector, makeInfo(2, {})));
  // A disappearance is reported once; a further empty result has nothing left to compare with.
  EXPECT_TRUE(run(detector, makeInfo(3, {})).empty());
  // An id that comes back after its disappearance counts as new, even though its position is the
  // one it had before.
  EXPECT_EQ(std::vector<Event>{fromPosition(4, ObjectPresence::Appeared, last)},
            run(detector, makeInfo(4, {last})));
}

TEST(PresenceDetectorTest, TypeChangeIsAVanishForOneKindAndAnAppearanceForTheOther) {
  OpenHandPresenceDetector hands;
  FistPresenceDetector fists;
  const ObjectPosition asHand = stillObject(3, OpenHand);
  const ObjectPosition asFist = stillObject(3, Fist);
  run(hands, makeInfo(1, {asHand}));
  // The fist detector sees the hand too but does not remember it as one of its own, so id 3 is new
  // to it in the second result.
  run(fists, makeInfo(1, {asHand}));
  EXPECT_EQ(std::vector<Event>{gone(2, asHand)}, run(hands, makeInfo(2, {asFist})));
  EXPECT_EQ(std::vector<Event>{fromPosition(2, ObjectPresence::Appeared, asFist)},
            run(fists, makeInfo(2, {asFist})));
}

TEST(PresenceDetectorTest, PresentObjectsFirstThenDisappearancesEachInAscendingId) {
  OpenHandPresenceDetector detector;
  const ObjectPosition one = stillObject(1, OpenHand), two = stillObject(2, OpenHand),
                       five = stillObject(5, OpenHand);
  run(detector, makeInfo(1, {one, two, five}));
  const ObjectPosition oneMoved(1, OpenHand, 104, 100, 50, 100, 100, 50, 20, 20);
  const ObjectPosition three = stillObject(3, OpenHand);
  // Ids 1 and 3 are present and come first; 2 and 5 are gone and follow. Sorting all four by id
  // alone would put 2 before 3.
  EXPECT_EQ((std::vector<Event>{fromPosition(2, ObjectPresence::Moved, oneMoved),
                                fromPosition(2, ObjectPresence::Appeared, three), gone(2, two),
                                gone(2, five)}),
            run(detector, makeInfo(2, {oneMoved, three})));
  // Id 1 disappears from centre 104, the position of the second result, so a successful call has
  // to replace the remembered positions even for objects that only moved.
  EXPECT_EQ((std::vector<Event>{gone(3, oneMoved), gone(3, three)}),
            run(detector, makeInfo(3, {})));
  EXPECT_TRUE(run(detector, makeInfo(4, {})).empty());
}

// Counts its live instances, and can be told to fail on the n-th creation.
class CountedHand : public OpenHandPresence {
 public:
  template <typename... Args>
  explicit CountedHand(Args... args) : OpenHandPresence(args...) {
    // Runs only after the base constructor has succeeded, so each increment is matched by one run
    // of the destructor.
    ++live;
  }
  ~CountedHand() override { --live; }
  static int live;
};
int CountedHand::live = 0;

class FailingHandDetector : public OpenHandPresenceDetector {
 public:
  // Counts down by one per creation: with 2, two creations succeed and the third throws, leaving
  // -1. From -1 it only moves further below zero, so nothing throws.
  int failAt = -1;  // creation number that throws
  ObjectPresence* createPresence(unsigned long long timestamp, int objectId,
                                 ObjectPresence::Action action, int centerX, int centerY, int z,
                                 int prevCenterX, int prevCenterY, int prevZ, int width,
                                 int height) override {
    // Tested before the object is allocated, so the failing creation itself adds nothing to the
    // live count; what remains to be ended are the gestures created earlier in the same call.
    if (failAt-- == 0) throw std::bad_alloc();
    return new CountedHand(timestamp, objectId, action, centerX, centerY, z, prevCenterX,
                           prevCenterY, prevZ, width, height);
  }
  ObjectPresence* emplacePresence(GestureBatch& batch, unsigned long long timestamp, int objectId,
                                  ObjectPresence::Action action, int centerX, int centerY, int z,
                                  int prevCenterX, int prevCenterY, int prevZ, int width,
                                  int height) override {
    // The same countdown for the batch form, so one failAt value stops both forms at the same
    // gesture.
    if (failAt-- == 0) throw std::bad_alloc();
    return batch.emplace<CountedHand>(timestamp, objectId, action, centerX, centerY, z, prevCenterX,
                                      prevCenterY, prevZ, width, height);
  }
};

// Both forms: a failed call leaks nothing (the batch ends what it holds) and leaves the
// first result's positions in place.
TEST(PresenceDetectorTest, AFailedDetectLeaksNothingAndForgetsNothing) {
  for (bool batchForm : {false, true}) {
    SCOPED_TRACE(batchForm ? "detectInto" : "detect");
    FailingHandDetector detector;
    GestureBatch batch;
    const auto detect = [&](const FrameObjectInfo& info) {
      return batchForm ? runInto(detector, info, batch) : run(detector, info);
    };
    const ObjectPosition one = stillObject(1, OpenHand), two = stillObject(2, OpenHand);
    detect(makeInfo(1, {one, two}));
    // Both helpers end their gestures before returning, so the count starts from zero for the
    // failures below.
    ASSERT_EQ(0, CountedHand::live);

    const ObjectPosition oneMoved(1, OpenHand, 90, 100, 50, 100, 100, 50, 20, 20);
    const ObjectPosition three = stillObject(3, OpenHand);
    const FrameObjectInfo second = makeInfo(2, {oneMoved, three});
    // The second result needs three creations: Moved for 1, Appeared for 3 and Disappeared for 2.
    // The values 0, 1 and 2 therefore fail at each of them once, with two gestures already built
    // in the last round.
    for (int failAt = 0; failAt < 3; ++failAt) {
      SCOPED_TRACE(failAt);
      detector.failAt = failAt;
      // If a failed call had stored the second result, the next round would find 3 known and 2
      // forgotten, would create only one gesture and would not throw for failAt 1.
      EXPECT_THROW(detect(second), std::bad_alloc);
      // Ends the gestures that runInto left behind when it threw. In the heap form the batch is
      // empty and this does nothing.
      batch.clear();
      EXPECT_EQ(0, CountedHand::live);
    }
    detector.failAt = -1;
    // After three failures the full set of events still comes out, measured against the first
    // result.
    EXPECT_EQ((std::vector<Event>{fromPosition(2, ObjectPresence::Moved, oneMoved),
                                  fromPosition(2, ObjectPresence::Appeared, three), gone(2, two)}),
              detect(second));
    EXPECT_EQ(0, CountedHand::live);
  }
}

std::unique_ptr<GestureDetector> detectorFor(int gestureType) {
  switch (gestureType) {
    case 0: return std::unique_ptr<GestureDetector>(new OpenHandPresenceDetector());
    case 1: return std::unique_ptr<GestureDetector>(new FistPresenceDetector());
    case 2: return std::unique_ptr<GestureDetector>(new FacePresenceDetector());
    case 3: return std::unique_ptr<GestureDetector>(new ThumbsUpPresenceDetector());
    // Serves type 6 in this file; any other number outside 0 to 3 would get the swipe detector as
    // well.
    default: return std::unique_ptr<GestureDetector>(new SwipeGestureDetector());
  }
}

// The batch form, which the registry delivers from, gives the heap form's events, result
// by result, for every detector over results that make every kind of event: objects come,
// move, grow, change kind, leave and come back, several at once.
TEST(GestureDetectorTest, BatchFormGivesTheHeapFormsEvents) {
  const std::vector<FrameObjectInfo> results = {
      makeInfo(1,
               {stillObject(1, OpenHand), stillObject(2, Fist), stillObject(3, Face),
                stillObject(4, ThumbsUp), stillObject(8, OpenHand)},
               {0}),
      makeInfo(2,
               {ObjectPosition(1, OpenHand, 104, 100, 50, 100, 100, 50, 20, 20),
                stillObject(2, Fist, 24, 20), stillObject(3, Face),
                ObjectPosition(4, ThumbsUp, 100, 100, 57, 100, 100, 50, 20, 20),
                stillObject(5, Face), stillObject(6, OpenHand)},
               {1, 7, 0}),
      makeInfo(3, {stillObject(2, OpenHand), stillObject(6, OpenHand), stillObject(9, Fist)}),
      makeInfo(4, {}, {-1, 1}),
      makeInfo(5, {stillObject(1, OpenHand), stillObject(3, ThumbsUp), stillObject(5, Face)}),
      makeInfo(6, {stillObject(1, OpenHand, 20, 25), stillObject(3, Face)})};
  for (int type : {0, 1, 2, 3, 6}) {
    SCOPED_TRACE(type);
    // Two separate detectors, because each call changes the remembered positions: a shared one
    // would see every result twice and report nothing new the second time.
    std::unique_ptr<GestureDetector> heap = detectorFor(type), batched = detectorFor(type);
    GestureBatch batch;
    size_t events = 0;
    for (const FrameObjectInfo& info : results) {
      SCOPED_TRACE(info.getTimestamp());
      const std::vector<Event> expected = run(*heap, info);
      EXPECT_EQ(expected, runInto(*batched, info, batch));
      events += expected.size();
    }
    // Keeps the comparison from passing on empty lists. Swipes just reach the limit: the known
    // directions are 0, then 1 and 0, then 1, which makes four events.
    EXPECT_GE(events, 4u);
  }
}

// Made elsewhere on the heap: the batch's default form adopts the gestures of detect.
class HeapOnlyDetector : public GestureDetector {
 public:
  void appendObjectTypes(std::vector<ObjectType>&) override {}
  // Hands over ownership of both gestures. The class does not override detectInto, so the
  // inherited form has to put these into the batch.
  std::vector<Gesture*> detect(const FrameObjectInfo& info) override {
    return {
        new CountedHand(info.getTimestamp(), 1, ObjectPresence::Appeared, 1, 2, 3, 4, 5, 6, 7, 8),
        new Swipe(info.getTimestamp(), Swipe::Left)};
  }
};

TEST(GestureBatchTest, EndsEveryGestureOnceAndBuildsInTheSameStorageAgain) {
  GestureBatch batch;
  // After destroyAt and clear this pointer is used only as an address, to see whether the next
  // pass builds in the same place.
  Gesture* first =
      batch.emplace<CountedHand>(1ull, 1, ObjectPresence::Appeared, 0, 0, 0, 0, 0, 0, 0, 0);
  batch.emplace<Swipe>(1ull, Swipe::Right);
  batch.emplace<CountedHand>(1ull, 2, ObjectPresence::Moved, 0, 0, 0, 0, 0, 0, 0, 0);
  HeapOnlyDetector heapOnly;
  heapOnly.detectInto(makeInfo(9, {}), batch);
  ASSERT_EQ(5u, batch.size());
  // Three counted hands live: two built in the batch at indexes 0 and 2 and the adopted one at 3.
  // The swipes at 1 and 4 are not counted.
  EXPECT_EQ(3, CountedHand::live);
  EXPECT_EQ(9u, batch[3]->getTimestamp());
  EXPECT_EQ(6, batch[4]->getType());
  batch.destroyAt(0);
  EXPECT_EQ(2, CountedHand::live);
  // Ends the adopted hand early, so clear meets both a built and an adopted entry that are already
  // ended; ending either again would take the count below zero.
  batch.destroyAt(3);
  batch.clear();
  EXPECT_EQ(0, CountedHand::live);
  EXPECT_EQ(0u, batch.size());

  // The next pass uses the first slot again.
  EXPECT_EQ(first, batch.emplace<Swipe>(2ull, Swipe::Left));
  EXPECT_EQ(2u, batch[0]->getTimestamp());
  batch.emplace<CountedHand>(2ull, 3, ObjectPresence::Disappeared, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(1, CountedHand::live);
  batch.clear();
  EXPECT_EQ(0, CountedHand::live);
}

TEST(SwipeGestureDetectorTest, KnownDirectionsInEntryOrder) {
  SwipeGestureDetector detector;
  std::vector<ObjectType> types;
  detector.appendObjectTypes(types);
  EXPECT_TRUE(types.empty());

  // Objects alone make no swipe; this detector reads only the result's swipe entries.
  EXPECT_EQ(0u, GestureList(detector.detect(makeInfo(3, {stillObject(1, 0)}))).size());

  // Entries 1 and 0 become Left and Right in that order, while 7 and -1 are dropped without
  // leaving a gap, so two gestures remain.
  GestureList swipes(detector.detect(makeInfo(42, {}, {1, 0, 7, -1})));
  ASSERT_EQ(2u, swipes.size());
  const Swipe* first = static_cast<const Swipe*>(swipes[0]);
  const Swipe* second = static_cast<const Swipe*>(swipes[1]);
  EXPECT_EQ(6, first->getType());
  EXPECT_EQ(Swipe::Left, first->getDirection());
  EXPECT_EQ(Swipe::Right, second->getDirection());
  EXPECT_EQ(42u, first->getTimestamp());
  EXPECT_EQ(42u, second->getTimestamp());
}

}  // namespace
}  // namespace Kestrix
