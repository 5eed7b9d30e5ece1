// A host built against the installed package: it subclasses a listener interface,
// drives an engine and checks the results it can see.
#include <stdio.h>

#include <vector>

#include <kestrix/kestrix.h>

namespace {
class States : public Kestrix::StateListener {
 public:
  void onStateChanged(int state) override {
    last = state;
    ++calls;
  }
  int last = -1;
  int calls = 0;
};
}  // namespace

int main() {
  Kestrix::Engine engine;
  if (engine.init(320, 240, 0) != 0) return 1;
  States states;
  if (engine.registerStateListener(&states) != 0 || states.calls != 1 || states.last != 1) return 2;
  std::vector<unsigned char> frame(320 * 240, 128);
  for (int i = 0; i < 5; ++i)
    if (engine.handleImage(100 + 50ull * i, frame.data(), Kestrix::Rotate90) != 0) return 3;
  if (engine.setParameter(3000, 16) != 0) return 4;
  int value = 0;
  if (engine.getParameter(3000, &value) != 0 || value != 16) return 5;
  printf("host ok\n");
  return 0;
}
