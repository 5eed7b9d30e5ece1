// The smallest host: builds an engine, feeds it a few synthetic frames and prints the
// state changes.
#include <stdio.h>

#include <vector>

#include <kestrix/kestrix.h>

namespace {
class PrintState : public Kestrix::StateListener {
 public:
  void onStateChanged(int state) override { printf("state %d\n", state); }
};
}  // namespace

int main() {
  const int width = 640, height = 480;
  Kestrix::Engine engine;
  if (engine.init(width, height, 0) != 0) return 1;
  PrintState state;
  engine.registerStateListener(&state);
  std::vector<unsigned char> frame(width * height);
  for (int i = 0; i < 30; ++i) {
    for (size_t p = 0; p < frame.size(); ++p) frame[p] = (unsigned char)(p * 7 + i * 13);
    if (engine.handleImage(1000 + 33ull * i, frame.data(), Kestrix::Rotate0) != 0) return 1;
  }
  printf("fed 30 frames\n");
  engine.unregisterStateListener(&state);
  return 0;
}
