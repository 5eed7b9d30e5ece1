#ifndef KESTRIX_ENGINE_PARAMETER_STORE_H
#define KESTRIX_ENGINE_PARAMETER_STORE_H

#include "core/config.h"
#include "gestures/gesture_parameters.h"
#include "platform/mutex.h"

namespace Kestrix {

// The engine's integer parameters (Engine::ParameterId): the region-of-interest switch,
// kept in the configuration that every hand-over copies, and the pending gesture
// parameters, written by host threads and copied by the tracker thread once per frame.
class ParameterStore {
 public:
  explicit ParameterStore(Config& config) : config(config) {}
  ParameterStore(const ParameterStore&) = delete;
  ParameterStore& operator=(const ParameterStore&) = delete;

  // 0, or -2 for an unknown id or a refused value (nothing changes then).
  int set(int id, int value);
  int get(int id, int* value) const;
  // The pending gesture parameters, copied whole under the mutex.
  GestureParameters copyGestureParameters() const;

 private:
  Config& config;
  mutable Mutex mutex;
  GestureParameters pending;
};

}  // namespace Kestrix

#endif
