// Heap in use across engine lifetimes: each cycle creates an engine, inits it for
// 640x480, registers a gesture listener for the presence types 0 to 3 and swipes, feeds grey
// frames with a moving gradient and destroys the engine. Prints the heap in use
// (glibc's mallinfo2: in-use arena bytes plus mmapped blocks) at intervals and, last,
// the growth per cycle after a warm-up.
//
//   kestrix-engine-cycles [--cycles N] [--frames F] [--every K] [--warmup W]
//                         [--opencv-threads T] [--random-shutdown SEED]
//
// --random-shutdown: each cycle feeds a random number of frames (0 to F) as fast as it
// can and destroys the engine with its listeners still registered, so shutdown meets the
// threads at random moments of their work.
#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include <opencv2/core/core.hpp>

#include <kestrix/kestrix.h>

namespace {

class NullListener : public Kestrix::GestureListener {
 public:
  void onGesture(Kestrix::Gesture*) override {}
};

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A horizontal gradient with a bright bar that moves a few pixels each frame.
void drawFrame(std::vector<unsigned char>& frame, int width, int height, int index) {
  const int bar = (index * 9) % width;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = frame.data() + (size_t)y * width;
    for (int x = 0; x < width; ++x) {
      int value = (x + index * 4 + y / 3) & 0xff;
      if (x >= bar && x < bar + 40 && y > height / 4 && y < 3 * height / 4) value = 250;
      row[x] = (unsigned char)value;
    }
  }
}

bool runCycle(int frames, std::vector<unsigned char>& frame, int width, int height,
              bool unregister) {
  NullListener listener;
  Kestrix::Engine engine;
  if (engine.init(width, height, 0) != 0) return false;
  for (int type : {0, 1, 2, 3, 6})
    if (engine.registerGestureListener(type, &listener) != 0) return false;
  for (int i = 0; i < frames; ++i) {
    drawFrame(frame, width, height, i);
    if (engine.handleImage(1000 + 33ull * i, frame.data(), Kestrix::Rotate0) != 0) return false;
  }
  if (unregister)
    for (int type : {0, 1, 2, 3, 6}) engine.unregisterGestureListener(type, &listener);
  return true;
}

// Threads of this process (the library's search helpers and the image library's
// workers stay between engines).
int countThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

long argument(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return strtol(argv[i + 1], nullptr, 10);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long cycles = argument(argc, argv, "--cycles", 2000);
  const long frames = argument(argc, argv, "--frames", 50);
  const long every = argument(argc, argv, "--every", 100);
  const long threads = argument(argc, argv, "--opencv-threads", -1);
  const long seed = argument(argc, argv, "--random-shutdown", -1);
  long warmup = argument(argc, argv, "--warmup", cycles / 10 < 20 ? cycles / 10 : 20);
  if (cycles <= 0 || frames < 0 || every <= 0 || warmup < 0) {
    fprintf(stderr,
            "usage: %s [--cycles N] [--frames F] [--every K] [--warmup W] "
            "[--opencv-threads T] [--random-shutdown SEED]\n",
            argv[0]);
    return 2;
  }
  if (warmup >= cycles) warmup = cycles - 1;
  if (threads >= 0) cv::setNumThreads((int)threads);

  const int width = 640, height = 480;
  std::vector<unsigned char> frame((size_t)width * height);
  std::mt19937 random((unsigned)(seed < 0 ? 0 : seed));
  const size_t start = heapInUse();
  size_t base = start;
  int baseThreads = countThreads();
  printf("cycle 0: heap %zu bytes\n", start);
  for (long c = 1; c <= cycles; ++c) {
    const int n = seed < 0 ? (int)frames : (int)(random() % (unsigned long)(frames + 1));
    if (!runCycle(n, frame, width, height, seed < 0)) {
      fprintf(stderr, "cycle %ld failed\n", c);
      return 1;
    }
    if (c == warmup) {
      base = heapInUse();
      baseThreads = countThreads();
    }
    if (c % every == 0 || c == cycles)
      printf("cycle %ld: heap %zu bytes (%+lld since start)\n", c, heapInUse(),
             (long long)heapInUse() - (long long)start);
  }
  printf("threads after warm-up: %d, at the end: %d\n", baseThreads, countThreads());
  const double growth = ((double)heapInUse() - (double)base) / (double)(cycles - warmup);
  printf("growth per cycle: %.0f bytes\n", growth);
  return 0;
}
