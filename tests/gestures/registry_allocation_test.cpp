// Memory exhausted while a gesture listener is added: every allocation of the call fails
// in turn. Its own executable, since it replaces the global operator new.

#include <stdlib.h>

#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "gesture_test_support.h"
#include "gestures/gesture_listener_registry.h"

// The replacement operator delete frees what the replacement operator new took from
// malloc; GCC cannot tell at the inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations left on this thread before the next one fails; negative: none fails.
thread_local int allocationsBeforeFailure = -1;

}  // namespace

void* operator new(size_t size) {
  if (allocationsBeforeFailure == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
  if (void* p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace Kestrix {
namespace {

using testing::makeInfo;
using testing::RecordingListener;
using testing::stillObject;

typedef std::vector<std::string> Log;

// Adds the listener with the n-th allocation failing, for n = 0, 1, ... until a call
// needs fewer: each failed call returns -6 and changes nothing. Returns the number of
// failed calls.
int addUnderFailingAllocations(GestureListenerRegistry& registry, int type,
                               GestureListener* listener, std::vector<ObjectType>& needed,
                               const std::vector<GestureListener*>& before) {
  int failures = 0;
  for (int n = 0; n < 100; ++n) {
    needed.assign(1, Face);  // a kind a caller already held
    allocationsBeforeFailure = n;
    const int result = registry.addListener(type, listener, needed);
    const bool failed = allocationsBeforeFailure == -1 && result != 0;
    allocationsBeforeFailure = -1;
    if (result == 0) return failures;
    EXPECT_TRUE(failed) << n;
    EXPECT_EQ(-6, result) << n;
    EXPECT_EQ(std::vector<ObjectType>{Face}, needed) << n;
    EXPECT_EQ(before, registry.getListeners(type)) << n;
    ++failures;
  }
  ADD_FAILURE() << "every call failed";
  return failures;
}

TEST(GestureListenerRegistryAllocation, AFailedAddChangesNothing) {
  GestureListenerRegistry registry;
  Log log;
  RecordingListener a("a", &log), b("b", &log);
  std::vector<ObjectType> needed;

  // The type's first listener: detector, entry and list are made.
  EXPECT_GE(addUnderFailingAllocations(registry, 0, &a, needed, {}), 2);
  EXPECT_EQ((std::vector<ObjectType>{Face, OpenHand}), needed);
  EXPECT_EQ(std::vector<GestureListener*>{&a}, registry.getListeners(0));

  // A further listener: only the list grows.
  EXPECT_GE(addUnderFailingAllocations(registry, 0, &b, needed, {&a}), 1);
  EXPECT_EQ(std::vector<ObjectType>{Face}, needed);
  EXPECT_EQ((std::vector<GestureListener*>{&a, &b}), registry.getListeners(0));

  // The stored entry works: its detector reports to both listeners.
  registry.dispatch(makeInfo(1, {stillObject(1, OpenHand)}));
  EXPECT_EQ((Log{"a: type 0 id 1 appeared", "b: type 0 id 1 appeared"}), log);
}

}  // namespace
}  // namespace Kestrix
