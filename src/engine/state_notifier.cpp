/*
 * Holds one state value and pushes it to listeners: the current one at registration, later ones
 * only when the value differs.
 */
#include "engine/state_notifier.h"

#include <algorithm>

#include <kestrix/state_listener.h>

#include "core/result_codes.h"

namespace Kestrix {

void StateNotifier::setState(int newState) {
  if (newState == state) return;
  // Stored before the calls, so a listener that asks getState already sees the new value.
  state = newState;
  for (size_t i = 0; i < listeners.size(); ++i) listeners[i]->onStateChanged(newState);
}

int StateNotifier::registerListener(StateListener* listener) {
  if (!listener) return kResultBadArgument;
  listeners.push_back(listener);
  listener->onStateChanged(state);
  return kResultOk;
}

int StateNotifier::unregisterListener(StateListener* listener) {
  if (!listener) return kResultBadArgument;
  std::vector<StateListener*>::iterator it =
      std::find(listeners.begin(), listeners.end(), listener);
  if (it != listeners.end()) listeners.erase(it);
  return kResultOk;
}

}  // namespace Kestrix
