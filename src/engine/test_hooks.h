#ifndef KESTRIX_ENGINE_TEST_HOOKS_H
#define KESTRIX_ENGINE_TEST_HOOKS_H

#include <functional>

#include "core/frame.h"
#include "core/records.h"

namespace Kestrix {

// Seams for tests, set before frames flow: `tracker` runs on the tracker thread for each
// frame after its result is built and before it is queued; `beforeHandOver` runs on the
// calling thread right before a frame is handed to the tracker thread.
struct EngineTestHooks {
  std::function<void(const Frame& working, FrameObjectInfo& info)> tracker;
  std::function<void()> beforeHandOver;
};

}  // namespace Kestrix

#endif
