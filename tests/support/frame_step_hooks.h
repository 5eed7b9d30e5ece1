#ifndef KESTRIX_TESTS_SUPPORT_FRAME_STEP_HOOKS_H
#define KESTRIX_TESTS_SUPPORT_FRAME_STEP_HOOKS_H

#include <functional>

#include "engine/frame_steps.h"

namespace Kestrix {
namespace testing {

// Frame steps that run the given functions: `tracker` on the tracker thread for each
// frame after its result is built and before it is queued, `beforeHandOver` on the
// calling thread right before a frame is handed to the tracker thread. Set them before
// frames flow; the engine keeps a reference, so the hooks outlive it.
struct FrameStepHooks : FrameSteps {
  std::function<void(const Frame& working, FrameObjectInfo& info)> tracker;
  std::function<void()> beforeHandOver;

  void tracked(const Frame& working, FrameObjectInfo& info) override {
    if (tracker) tracker(working, info);
  }
  void handingOver() override {
    if (beforeHandOver) beforeHandOver();
  }
};

}  // namespace testing
}  // namespace Kestrix

#endif
