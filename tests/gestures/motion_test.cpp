/*
 * Checks how motion areas are stored, walked and delivered to listeners. The first tests cover the
 * container and its iterator handles: insertion order, independent copies, cloning and null
 * handles. The rest send a 22 x 30 boolean mask through MotionListenerList::notifyMotionMask,
 * where a horizontal run of set cells becomes one rectangle in frame pixels. A recording listener
 * copies the areas during the callback, and the tests compare those copies once the call has
 * returned.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>

#include "engine/motion_listener_list.h"

namespace Kestrix {

// GoogleTest prints mismatched areas through this operator. It stays outside the unnamed namespace
// because argument-dependent lookup would not find it there.
std::ostream& operator<<(std::ostream& out, const Rectangle<unsigned int>& r) {
  return out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

typedef Rectangle<unsigned int> Area;
typedef std::vector<Area> Areas;

Area area(unsigned l, unsigned t, unsigned r, unsigned b) {
  Area a;
  a.left = l;
  a.top = t;
  a.right = r;
  a.bottom = b;
  return a;
}

Areas areasOf(const Motion& motion) {
  Areas result;
  Motion::Areas range = motion.getAreas();
  // The loop advances a copy of the begin handle, so the range itself keeps its start.
  for (AreaIteratorHandle it = range.first; it != range.second; ++it) result.push_back(*it);
  return result;
}

TEST(MotionTest, EmptyMotionHandlesCompareEqualAtOnce) {
  Motion motion;
  EXPECT_TRUE(motion.isEmpty());
  Motion::Areas range = motion.getAreas();
  EXPECT_TRUE(range.first == range.second);
  // The handles and the iterators beneath them are compared separately, since equality is
  // implemented at both levels.
  EXPECT_TRUE(range.first.get()->equals(range.second.get()));
}

TEST(MotionTest, AreasInInsertionOrderAndCopiesAreIndependent) {
  Motion motion;
  const Areas three = {area(1, 2, 3, 4), area(5, 6, 7, 8), area(0, 0, 639, 479)};
  for (const Area& a : three) motion.addArea(a);
  EXPECT_FALSE(motion.isEmpty());
  EXPECT_EQ(three, areasOf(motion));

  Motion copy(motion);
  copy.reset();
  EXPECT_TRUE(copy.isEmpty());
  EXPECT_EQ(three, areasOf(motion));

  Motion assigned;
  // This area must vanish: assignment replaces the old content instead of appending to it.
  assigned.addArea(area(9, 9, 9, 9));
  assigned = motion;
  motion.addArea(area(1, 1, 1, 1));
  EXPECT_EQ(three, areasOf(assigned));

  // Self-assignment through a reference; clearing the target before copying would lose the three
  // areas.
  Motion& self = assigned;
  assigned = self;
  EXPECT_EQ(three, areasOf(assigned));

  motion.reset();
  EXPECT_TRUE(motion.isEmpty());
}

TEST(MotionTest, IteratorHandlesCopyByCloneAndCompareByPosition) {
  Motion motion;
  motion.addArea(area(1, 0, 1, 0));
  motion.addArea(area(2, 0, 2, 0));
  motion.addArea(area(3, 0, 3, 0));
  Motion::Areas range = motion.getAreas();

  AreaIteratorHandle walker(range.first);  // a clone: advancing it leaves the begin alone
  EXPECT_NE(range.first.get(), walker.get());
  EXPECT_TRUE(walker == range.first);
  ++walker;
  EXPECT_FALSE(walker == range.first);
  EXPECT_EQ(1u, range.first->left);
  EXPECT_EQ(2u, walker->left);
  // Dereferencing the handle yields the stored element itself, not a copy, so the addresses match.
  EXPECT_EQ(&*walker, walker.get()->getPointer());
  EXPECT_EQ(2u, walker.get()->getReference().left);

  AreaIteratorHandle saved(range.second);
  saved = walker;  // assignment clones too
  ++walker;
  EXPECT_EQ(2u, saved->left);
  EXPECT_EQ(3u, walker->left);
  ++walker;
  EXPECT_TRUE(walker == range.second);
  // Self-assignment again: deleting the held iterator before cloning the source would leave
  // nothing to clone.
  saved = saved;
  EXPECT_EQ(2u, saved->left);

  // An iterator's clone continues on its own.
  AreaIterator* clone = range.first.get()->clone();
  // The raw clone belongs to the caller, hence the delete below. Comparing it with null must give
  // false, not a dereference.
  clone->increment();
  EXPECT_EQ(2u, clone->getReference().left);
  EXPECT_EQ(1u, range.first->left);
  EXPECT_FALSE(clone->equals(nullptr));
  delete clone;

  AreaIteratorHandle moved(std::move(saved));
  EXPECT_EQ(2u, moved->left);
  // A moved-from handle holds null. Two null handles are equal, and null against non-null is
  // unequal from either side.
  EXPECT_EQ(nullptr, saved.get());
  AreaIteratorHandle none(nullptr);
  EXPECT_TRUE(none == saved);
  EXPECT_FALSE(none == moved);
  EXPECT_FALSE(moved == none);
}

// Copies the areas inside the callback, so the results do not depend on how long the Motion lives.
// The optional order vector is not owned; its addresses serve for identity checks and are not
// dereferenced.
class RecordingMotionListener : public MotionListener {
 public:
  explicit RecordingMotionListener(std::vector<const Motion*>* order = nullptr) : order(order) {}
  void onMotion(const Motion& motion) override {
    seen.push_back(areasOf(motion));
    if (order) order->push_back(&motion);
  }
  std::vector<Areas> seen;
  std::vector<const Motion*>* order;
};

cv::Mat_<bool> emptyMask() { return cv::Mat_<bool>(22, 30, false); }

TEST(MotionListenerListTest, RegistrationWithoutDuplicatesAndInOrder) {
  MotionListenerList list;
  EXPECT_FALSE(list.hasListeners());
  std::vector<const Motion*> order;
  RecordingMotionListener a(&order), b(&order);
  list.add(&a);
  list.add(&b);
  // Adding the same listener again must have no effect: a still sees one notification below, and
  // order gets two entries, not three.
  list.add(&a);
  EXPECT_TRUE(list.hasListeners());
  list.notifyMotionMask(emptyMask(), 640, 480);
  ASSERT_EQ(1u, a.seen.size());
  ASSERT_EQ(1u, b.seen.size());
  // A mask without motion still notifies, with an empty Motion.
  EXPECT_TRUE(a.seen[0].empty());
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ(order[0], order[1]);  // the same Motion

  list.remove(&a);
  // Removing a listener that is no longer registered is harmless and leaves b in place.
  list.remove(&a);
  list.notifyMotionMask(emptyMask(), 640, 480);
  EXPECT_EQ(1u, a.seen.size());
  EXPECT_EQ(2u, b.seen.size());
  list.remove(&b);
  EXPECT_FALSE(list.hasListeners());
}

// One mask and the areas it must produce. Expected edges are inclusive frame pixels, and their
// order counts because whole vectors are compared.
struct MaskCase {
  const char* name;
  int frameWidth, frameHeight;
  std::vector<std::pair<int, int>> moving;  // (row, column) of a 22 x 30 mask
  Areas expected;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class NotifyMotionMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(NotifyMotionMaskTest, RunsBecomeAreas) {
  const MaskCase& c = GetParam();
  cv::Mat_<bool> mask = emptyMask();
  // Set cells are 255 here and 1 in the tiny-frame test; both must count as moving.
  for (const auto& cell : c.moving) mask.ptr<uchar>(cell.first)[cell.second] = 255;
  MotionListenerList list;
  RecordingMotionListener listener;
  list.add(&listener);
  list.notifyMotionMask(mask, c.frameWidth, c.frameHeight);
  ASSERT_EQ(1u, listener.seen.size());
  EXPECT_EQ(c.expected, listener.seen[0]);
}

std::vector<std::pair<int, int>> fullRow(int r) {
  std::vector<std::pair<int, int>> cells;
  for (int c = 0; c < 30; ++c) cells.push_back(std::make_pair(r, c));
  return cells;
}

// An edge is index * frame size / cell count in integer division, and right and bottom are the
// next cell's edge minus one. Row 3 of 480 pixels gives top 1440 / 22 = 65 and bottom 1920 / 22 -
// 1 = 86. In a frame 20 wide, column 0 would end at 20 / 30 - 1 = -1, so it is clamped to its left
// edge, 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotifyMotionMaskTest,
    ::testing::Values(
        MaskCase{"NothingMoves", 640, 480, {}, {}},
        MaskCase{"TwoCellsOfTheFirstRow", 640, 480, {{0, 0}, {0, 1}}, {area(0, 0, 41, 20)}},
        MaskCase{
            "FullRow", 640, 480, fullRow(5), {area(0, (480 * 5) / 22, 639, (480 * 6) / 22 - 1)}},
        MaskCase{"TwoRunsLeftToRightReachingTheLastColumn",
                 640,
                 480,
                 {{3, 28}, {3, 29}, {3, 4}},
                 {area(85, 65, 105, 86), area(597, 65, 639, 86)}},
        MaskCase{"BlockGivesOneAreaPerRow",
                 640,
                 480,
                 {{1, 2}, {1, 3}, {2, 2}, {2, 3}},
                 {area(42, 21, 84, 42), area(42, 43, 84, 64)}},
        MaskCase{"RowsInOrder",
                 640,
                 480,
                 {{21, 0}, {0, 29}},
                 {area(618, 0, 639, 20), area(0, 458, 20, 479)}},
        // A frame smaller than the mask: a run inside one pixel keeps right >= left and
        // bottom >= top.
        MaskCase{"NarrowFrameClamped",
                 20,
                 10,
                 {{0, 0}, {0, 29}},
                 {area(0, 0, 0, 0), area(19, 0, 19, 0)}}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

TEST(NotifyMotionMaskTest, EveryAreaIsWellFormedForTinyFrames) {
  cv::Mat_<bool> mask(22, 30, false);
  // A checkerboard has no neighbouring set cells within a row, so each of the 22 rows gives 15
  // runs of one cell.
  for (int r = 0; r < mask.rows; ++r)
    for (int c = r % 2; c < mask.cols; c += 2) mask.ptr<uchar>(r)[c] = 1;
  for (int w : {1, 7, 29, 31}) {
    for (int h : {1, 5, 21, 23}) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h);
      MotionListenerList list;
      RecordingMotionListener listener;
      list.add(&listener);
      list.notifyMotionMask(mask, w, h);
      ASSERT_EQ(1u, listener.seen.size());
      // Cells that fall on the same pixel are neither merged nor dropped: 330 areas even for a 1 x
      // 1 frame.
      EXPECT_EQ(22u * 15u, listener.seen[0].size());
      for (const Area& a : listener.seen[0]) {
        EXPECT_LE(a.left, a.right);
        EXPECT_LE(a.top, a.bottom);
        EXPECT_LT(a.right, static_cast<unsigned>(w));
        EXPECT_LT(a.bottom, static_cast<unsigned>(h));
      }
    }
  }
}

class ThrowingMotionListener : public MotionListener {
 public:
  void onMotion(const Motion&) override { throw std::runtime_error("motion listener failed"); }
};

TEST(NotifyMotionMaskTest, AListenerExceptionEndsTheNotificationAndPasses) {
  MotionListenerList list;
  ThrowingMotionListener thrower;
  RecordingMotionListener after;
  list.add(&thrower);
  list.add(&after);
  // The throwing listener was added first, so the exception leaves the call before the second one
  // is reached.
  EXPECT_THROW(list.notifyMotionMask(emptyMask(), 640, 480), std::runtime_error);
  EXPECT_TRUE(after.seen.empty());
}

}  // namespace
}  // namespace Kestrix
