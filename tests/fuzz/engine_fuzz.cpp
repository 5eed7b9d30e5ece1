// Drives the public engine from fuzz input: a frame size and stride, then a script of
// frames (timestamps, rotations, pixel changes), parameter reads and writes, and
// listener registrations and removals, some of them made from inside listeners. The
// engine must return its documented codes and never crash, hang or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <kestrix/kestrix.h>

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int i16() { return (int16_t)(byte() | byte() << 8); }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

const int kGestureTypes[] = {0, 1, 2, 3, 6, 4, -1, 1000};
const int kParameterIds[] = {1002, 3000, 3001, 3002, 3003, 3004, 3005,
                             3006, 3007, 3008, 3009, 0,    2999, 3010};

// A listener that, when armed, calls back into the engine from inside its callback.
struct Reentrant : Kestrix::GestureListener, Kestrix::MotionListener, Kestrix::StateListener {
  Kestrix::Engine* engine = nullptr;
  unsigned char* frame = nullptr;
  int action = 0;
  int calls = 0;

  void poke() {
    if (!engine || calls++ > 8) return;
    switch (action % 4) {
      case 1: engine->handleImage(1, frame, Kestrix::Rotate0); break;
      case 2: engine->registerGestureListener(6, this); break;
      case 3: engine->unregisterGestureListener(6, this); break;
      default: break;
    }
  }
  void onGesture(Kestrix::Gesture* gesture) override {
    // A clone must outlive the delivery.
    Kestrix::Gesture* copy = gesture->clone();
    copy->destroy();
    poke();
  }
  void onMotion(const Kestrix::Motion& motion) override {
    Kestrix::Motion::Areas areas = motion.getAreas();
    for (Kestrix::AreaIteratorHandle it = areas.first; it != areas.second; ++it) (void)it->left;
    if (action % 4 == 2) poke();
  }
  void onStateChanged(int) override {}
};

// Presence types start detector threads that read their models: slow (about a second an
// input under the sanitizers). Runs that include them set KESTRIX_FUZZ_PRESENCE=1.
bool presenceTypes = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* value = getenv("KESTRIX_FUZZ_PRESENCE");
  presenceTypes = value && *value == '1';
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int width = 1 + in.byte() % 200;
  const int height = 1 + in.byte() % 200;
  const int stride = in.byte() % 4 == 0 ? 0 : width + in.byte() % 16;
  Kestrix::Engine engine;
  if (engine.init(width, height, stride) != 0) return 0;
  std::vector<unsigned char> frame((size_t)(stride ? stride : width) * height, 0);
  Reentrant listeners[3];
  for (Reentrant& l : listeners) {
    l.engine = &engine;
    l.frame = frame.data();
  }
  unsigned long long t = 0;
  for (int step = 0; step < 200 && !in.done(); ++step) {
    const uint8_t op = in.byte();
    Reentrant& l = listeners[op / 16 % 3];
    switch (op % 10) {
      case 0:
      case 1: {
        t += (unsigned)in.byte() * 4;
        engine.handleImage(t, frame.data(), (Kestrix::Rotate)(in.byte() % 6));
        break;
      }
      case 2: {
        // A filled block, so that motion and swipes have something to see.
        const int x = in.byte() % width, y = in.byte() % height, w = 1 + in.byte() % width;
        const uint8_t value = in.byte();
        const int rowBytes = stride ? stride : width;
        for (int r = y; r < height && r < y + 1 + w; ++r)
          memset(&frame[(size_t)r * rowBytes + x], value, (size_t)std::min(w, width - x));
        break;
      }
      case 3: {
        const int id = kParameterIds[in.byte() % (sizeof kParameterIds / sizeof *kParameterIds)];
        engine.setParameter(id, in.i16());
        int value = 0;
        engine.getParameter(id, &value);
        float f = 0;
        engine.setParameter(id, 1.0f);
        engine.getParameter(id, &f);
        break;
      }
      case 4:
      case 5: {
        const int type = kGestureTypes[in.byte() % 8];
        if (type >= 0 && type <= 3 && (!presenceTypes || in.byte() % 8 != 0)) break;
        if (op % 10 == 4)
          engine.registerGestureListener(type, &l);
        else
          engine.unregisterGestureListener(type, &l);
        break;
      }
      case 6: engine.registerStateListener(&l); break;
      case 7: engine.unregisterStateListener(&l); break;
      case 8:
        if (in.byte() % 2)
          engine.registerMotionListener(l);
        else
          engine.unregisterMotionListener(l);
        break;
      case 9:
        l.action = in.byte();
        l.calls = 0;
        engine.getBlackLevel();
        break;
    }
  }
  return 0;
}
