#ifndef KESTRIX_STATE_LISTENER_H
#define KESTRIX_STATE_LISTENER_H

namespace Kestrix {

// Implemented by the host: told the engine's activity state, 1 (active) or 0 (idle),
// once when registered and then on every change, on the thread that calls the
// engine. The engine keeps the pointer until it is unregistered and never deletes it.
class StateListener {
 public:
  virtual ~StateListener() {}
  virtual void onStateChanged(int state) = 0;
};

}  // namespace Kestrix

#endif
