#ifndef KESTRIX_ENGINE_STATE_NOTIFIER_H
#define KESTRIX_ENGINE_STATE_NOTIFIER_H

#include <vector>

namespace Kestrix {

class StateListener;

// The engine's activity state (1 active, 0 idle) and its listeners. No lock: used on
// the host's calling thread only.
class StateNotifier {
 public:
  StateNotifier() : state(1) {}

  // Tells every listener, in registration order, when the state changes.
  void setState(int newState);
  int getState() const { return state; }
  // Appends (duplicates allowed) and tells the listener the current state at once.
  int registerListener(StateListener* listener);
  // Removes the first occurrence; 0 also when absent.
  int unregisterListener(StateListener* listener);

 private:
  std::vector<StateListener*> listeners;
  int state;
};

}  // namespace Kestrix

#endif
