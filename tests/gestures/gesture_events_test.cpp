/*
 * Checks that presence and swipe events return the values they were built with, and that a clone
 * still holds them once its original is deleted. The presence kinds share one parameterized test:
 * each factory builds the same sample, expectSample() reads it back, and only the type number
 * differs.
 */
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <kestrix/gesture.h>

namespace Kestrix {
namespace {

typedef std::function<ObjectPresence*()> PresenceFactory;

struct PresenceKind {
  const char* name;
  int type;
  // Returns a new event that the caller owns.
  PresenceFactory make;
};

// (timestamp 7, id 3, Moved, 10, 20, 30, 11, 21, 31, 40, 50) for every kind.
template <typename Kind>
ObjectPresence* makeSample() {
  // The numbers all differ, so a swapped constructor argument or getter cannot go unnoticed.
  return new Kind(7, 3, ObjectPresence::Moved, 10, 20, 30, 11, 21, 31, 40, 50);
}

void PrintTo(const PresenceKind& k, std::ostream* os) { *os << k.name; }

class PresenceEventTest : public ::testing::TestWithParam<PresenceKind> {};

void expectSample(const ObjectPresence& p) {
  EXPECT_EQ(7u, p.getTimestamp());
  EXPECT_EQ(3, p.getObjectId());
  EXPECT_EQ(ObjectPresence::Moved, p.getAction());
  EXPECT_EQ(10, p.getCenterX());
  EXPECT_EQ(20, p.getCenterY());
  EXPECT_EQ(30, p.getZ());
  EXPECT_EQ(11, p.getPrevCenterX());
  EXPECT_EQ(21, p.getPrevCenterY());
  EXPECT_EQ(31, p.getPrevZ());
  EXPECT_EQ(40, p.getWidth());
  EXPECT_EQ(50, p.getHeight());
}

TEST_P(PresenceEventTest, GettersAndCloneOutlivingTheOriginal) {
  const PresenceKind& kind = GetParam();
  std::unique_ptr<Gesture> original(kind.make());
  EXPECT_EQ(kind.type, original->getType());
  expectSample(*static_cast<ObjectPresence*>(original.get()));

  // Cloning goes through the base pointer, so the type check below also proves that the copy kept
  // its concrete kind.
  Gesture* clone = original->clone();
  ASSERT_NE(original.get(), clone);
  original.reset();  // deleted through the base pointer
  EXPECT_EQ(kind.type, clone->getType());
  expectSample(*static_cast<ObjectPresence*>(clone));
  // A clone belongs to whoever asked for it and is given back through destroy().
  clone->destroy();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PresenceEventTest,
    ::testing::Values(PresenceKind{"OpenHand", 0, makeSample<OpenHandPresence>},
                      PresenceKind{"Fist", 1, makeSample<FistPresence>},
                      PresenceKind{"Face", 2, makeSample<FacePresence>},
                      PresenceKind{"ThumbsUp", 3, makeSample<ThumbsUpPresence>}),
    [](const ::testing::TestParamInfo<PresenceKind>& info) { return info.param.name; });

TEST(SwipeEventTest, DirectionTypeAndClone) {
  std::unique_ptr<Gesture> swipe(new Swipe(99, Swipe::Left));
  EXPECT_EQ(6, swipe->getType());
  EXPECT_EQ(99u, swipe->getTimestamp());
  EXPECT_EQ(Swipe::Left, static_cast<Swipe*>(swipe.get())->getDirection());

  Gesture* clone = swipe->clone();
  swipe.reset();
  EXPECT_EQ(6, clone->getType());
  EXPECT_EQ(99u, clone->getTimestamp());
  EXPECT_EQ(Swipe::Left, static_cast<Swipe*>(clone)->getDirection());
  clone->destroy();

  // The numeric values matter because swipe entries carry the direction as a plain int.
  EXPECT_EQ(0, Swipe::Right);
  EXPECT_EQ(1, Swipe::Left);
}

}  // namespace
}  // namespace Kestrix
