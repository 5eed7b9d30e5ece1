// Soak: a long run of 640x480 frames through every gesture kind and motion, while a
// second thread registers and unregisters gesture listeners throughout. Prints the most
// heap in use from a warm-up to nine tenths of the run and the heap at the end; exits 1
// when the end is above that by more than --max-growth bytes. A peak over most of the run,
// not one early sample: under ASan on a busy machine the engine's first detection passes,
// and their buffers, can come after half of a short run.
//   kestrix-soak-frames [--frames N] [--max-growth BYTES]
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <kestrix/kestrix.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KESTRIX_HEAP_BYTES() __sanitizer_get_current_allocated_bytes()
#else
#define KESTRIX_HEAP_BYTES() mallinfo2().uordblks
#endif

namespace {

struct Counter : Kestrix::GestureListener, Kestrix::MotionListener, Kestrix::StateListener {
  std::atomic<long> gestures{0};
  long motions = 0, states = 0;
  void onGesture(Kestrix::Gesture*) override { ++gestures; }
  void onMotion(const Kestrix::Motion&) override { ++motions; }
  void onStateChanged(int) override { ++states; }
};

size_t heapInUse() { return KESTRIX_HEAP_BYTES(); }

// A textured scene with a bright square that wanders, stops, and swipes now and then.
void drawFrame(std::vector<unsigned char>& frame, int width, int height, long n) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame[(size_t)y * width + x] = (unsigned char)((x * 7 + y * 13) & 63);
  const long phase = n % 600;
  if (phase > 450) return;  // empty stretches let the engine turn idle
  const int side = 160;
  const int cx = phase < 300 ? (int)(phase % 100) * 3 : (int)((phase - 300) * 4) % (width - side);
  const int cy = (height - side) / 2;
  for (int y = cy; y < cy + side; ++y) memset(&frame[(size_t)y * width + cx], 230, side);
}

}  // namespace

int main(int argc, char** argv) {
  long frames = 100000;
  long maxGrowth = 1 << 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--frames"))
      frames = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--max-growth"))
      maxGrowth = atol(argv[i + 1]);
  }
  const int width = 640, height = 480;
  Kestrix::Engine engine;
  if (engine.init(width, height, 0) != 0) {
    fprintf(stderr, "init failed\n");
    return 1;
  }
  Counter counter;
  engine.registerMotionListener(counter);
  engine.registerStateListener(&counter);

  std::atomic<bool> done{false};
  std::atomic<long> registrations{0};
  std::thread churn([&] {
    const int types[] = {0, 1, 2, 3, 6};
    Counter extra;
    for (long i = 0; !done.load(); ++i) {
      const int type = types[i % 5];
      if (engine.registerGestureListener(type, &extra) == 0) {
        ++registrations;
        std::this_thread::yield();
        engine.unregisterGestureListener(type, &extra);
      }
    }
  });
  // One listener of every type stays for the whole run.
  for (int type : {0, 1, 2, 3, 6}) engine.registerGestureListener(type, &counter);

  std::vector<unsigned char> frame((size_t)width * height);
  const long warmUp = frames < 2000 ? frames / 2 : 1000;
  size_t before = 0;
  long retries = 0;
  for (long n = 0; n < frames; ++n) {
    if (n >= warmUp && n <= frames / 10 * 9 && n % 10 == 0) before = std::max(before, heapInUse());
    drawFrame(frame, width, height, n);
    // A frame the engine refused as busy (its motion listener was not told) is fed again,
    // so that every frame is processed, as at a camera's pace.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const long told = counter.motions;
      engine.handleImage(1000 + (unsigned long long)n * 33, frame.data(), Kestrix::Rotate0);
      if (counter.motions != told) break;
      ++retries;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  done = true;
  churn.join();
  const size_t after = heapInUse();
  const long growth = (long)after - (long)before;
  printf(
      "frames %ld (%ld fed again), gestures %ld, motion calls %ld, state changes %ld, "
      "registrations %ld\n",
      frames, retries, counter.gestures.load(), counter.motions, counter.states,
      registrations.load());
  printf("most heap in use up to nine tenths of the run %zu, at the end %zu: growth %ld bytes\n",
         before, after, growth);
  for (int type : {0, 1, 2, 3, 6}) engine.unregisterGestureListener(type, &counter);
  return growth > maxGrowth ? 1 : 0;
}
