// Drives two public engines from fuzz input with every gesture type available: frame
// sizes up to 640x480 with any stride, textured and noisy frames with a face photo pasted
// in and moved, timestamps in any order (wrap-around too), any rotation, parameter ids and
// values over the whole int range (NaN and infinities for the float overloads), and
// listener registrations and removals, some made from inside listeners of one engine on
// the other. Every result code is checked against the header's contract: an undocumented
// one aborts, so that the fuzzer reports it. The engine must never crash, hang or leak.
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core/core.hpp>
#include <opencv2/imgproc/imgproc.hpp>
#if KESTRIX_HAVE_IMGCODECS
#include <opencv2/imgcodecs/imgcodecs.hpp>
#endif

#include <kestrix/kestrix.h>

#include "detection/detector_loop.h"
#include "engine/engine_private.h"
#include "engine/tracker_loop.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint16_t u16() { return (uint16_t)(byte() | byte() << 8); }
  uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
  uint64_t u64() { return (uint64_t)u32() | (uint64_t)u32() << 32; }
  // Any int, the extremes and small values more often.
  int anyInt() {
    switch (byte() % 8) {
      case 0: return INT_MIN;
      case 1: return INT_MAX;
      case 2: return (int8_t)byte();
      case 3: return (int16_t)u16();
      default: return (int)u32();
    }
  }
  float anyFloat() {
    const float special[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.0f, FLT_MAX, -FLT_MIN};
    const uint8_t pick = byte();
    if (pick < 128) return special[pick % 8];
    const uint32_t bits = u32();
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
  }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

[[noreturn]] void finding(const char* what, long long got) {
  fprintf(stderr, "engine contract broken: %s (got %lld)\n", what, got);
  abort();
}

void expect(int code, std::initializer_list<int> allowed, const char* what) {
  for (int a : allowed)
    if (code == a) return;
  finding(what, code);
}

const int kServedTypes[] = {0, 1, 2, 3, 6};
const int kGestureTypes[] = {0, 1, 2, 3, 6, 4, 5, 7, -1, INT_MIN, INT_MAX};
const int kParameterIds[] = {1002, 3000, 3001, 3002, 3003, 3004, 3005, 3006,
                             3007, 3008, 3009, 0,    1001, 2999, 3010, -1};

bool served(int type) {
  for (int t : kServedTypes)
    if (t == type) return true;
  return false;
}

int typeSlot(int type) { return type == 6 ? 4 : type; }

// The face of a photo, pasted into frames so that detection and tracking have
// something to find; a drawn pattern stands in when the photo cannot be read.
cv::Mat facePatch;

void loadFacePatch() {
#if KESTRIX_HAVE_IMGCODECS
  const cv::Mat photo =
      cv::imread(std::string(KESTRIX_PHOTO_DIR) + "/astronaut.png", cv::IMREAD_GRAYSCALE);
  if (photo.cols >= 303 && photo.rows >= 190)
    facePatch = photo(cv::Rect(143, 20, 160, 170)).clone();
#endif
  if (facePatch.empty()) {
    facePatch.create(170, 160, CV_8UC1);
    facePatch.setTo(150);
    cv::ellipse(facePatch, cv::Point(80, 90), cv::Size(55, 70), 0, 0, 360, cv::Scalar(200), -1);
    cv::circle(facePatch, cv::Point(58, 75), 9, cv::Scalar(40), -1);
    cv::circle(facePatch, cv::Point(102, 75), 9, cv::Scalar(40), -1);
    cv::line(facePatch, cv::Point(60, 125), cv::Point(100, 125), cv::Scalar(60), 5);
  }
}

struct Side;

// Whether a call from a listener may enter an engine: nested calls go one level deep, so
// that two engines calling each other from their listeners end.
int depth = 0;

// Frames and waits left for this input, so that one input stays short: a wait lets a
// whole detection pass of every kind run, slow under the sanitizers.
int framesLeft = 0;
int settlesLeft = 0;

// A listener of all three kinds whose behaviour the input sets: it may call into its own
// engine or the other one, or throw.
struct Listener : Kestrix::GestureListener, Kestrix::MotionListener, Kestrix::StateListener {
  Side* own = nullptr;
  Side* other = nullptr;
  int index = 0;
  uint8_t action = 0;
  int calls = 0;
  int stateCalls = 0;

  void onGesture(Kestrix::Gesture* gesture) override;
  void onMotion(const Kestrix::Motion& motion) override;
  void onStateChanged(int state) override;
};

struct StateThrow {};

// The side whose handleImage runs innermost: the one that delivers gestures.
Side* delivering = nullptr;

// One engine, its frame buffer and what the fuzzer knows about its registrations.
struct Side {
  std::unique_ptr<Kestrix::Engine> engine;
  bool initialised = false;
  int width = 0, height = 0, stride = 0;
  std::vector<unsigned char> buffer;
  unsigned long long t = 0;
  // Registrations per listener (listeners[side][i] is 3 * side + i) and gesture type (0-3,
  // swipe in slot 4).
  int registered[6][5] = {};
  bool listenerThrew = false;
  int index = 0;

  // Waits until the tracker and detection threads have finished their frames, as the
  // engine's tests do, so that detections and tracks follow from the input rather than
  // from the machine's speed. The engine's one field is its implementation.
  void settle() {
    if (--settlesLeft < 0) return;
    Kestrix::Engine::Private* d;
    memcpy(&d, engine.get(), sizeof d);
    while (!(d->getTrackerLoop().isIdling() && d->getDetectorLoop().isIdling()))
      std::this_thread::yield();
  }
  cv::Mat frame() { return cv::Mat(height, width, CV_8UC1, buffer.data(), (size_t)stride); }
  int handle(unsigned long long timestamp, Kestrix::Rotate rotation) {
    if (--framesLeft < 0) return 0;
    listenerThrew = false;
    Side* const outer = delivering;
    delivering = this;
    int code;
    try {
      code = engine->handleImage(timestamp, buffer.data(), rotation);
    } catch (const StateThrow&) {
      // A state listener's exception passes to the host.
      delivering = outer;
      return 0;
    }
    delivering = outer;
    if (code == -6 && listenerThrew) return code;
    expect(code, {0}, "handleImage");
    return code;
  }
};

Side sides[2];
Listener listeners[2][3];

void Listener::onGesture(Kestrix::Gesture* gesture) {
  const int type = gesture->getType();
  if (!served(type) || !delivering || delivering->registered[index][typeSlot(type)] == 0)
    finding("gesture of a type not registered", type);
  if (type == 6) {
    const int direction = static_cast<Kestrix::Swipe*>(gesture)->getDirection();
    if (direction != Kestrix::Swipe::Right && direction != Kestrix::Swipe::Left)
      finding("swipe direction", direction);
  } else {
    const Kestrix::ObjectPresence* p = static_cast<Kestrix::ObjectPresence*>(gesture);
    if (p->getAction() < Kestrix::ObjectPresence::Appeared ||
        p->getAction() > Kestrix::ObjectPresence::Disappeared)
      finding("presence action", p->getAction());
    if (p->getWidth() < 0 || p->getHeight() < 0) finding("presence size", p->getWidth());
  }
  // A clone must outlive the delivery.
  Kestrix::Gesture* copy = gesture->clone();
  if (copy->getType() != type || copy->getTimestamp() != gesture->getTimestamp())
    finding("clone differs", copy->getType());
  copy->destroy();
  if (calls++ > 8) return;
  // From inside a delivery every engine refuses these with -2 and changes nothing.
  Side& target = action & 1 ? *other : *own;
  if (!target.initialised) return;
  switch (action / 2 % 4) {
    case 0:
      expect(target.engine->handleImage(target.t + 100, target.buffer.data(), Kestrix::Rotate0),
             {-2}, "handleImage inside onGesture");
      break;
    case 1:
      expect(target.engine->registerGestureListener(6, this), {-2},
             "registerGestureListener inside onGesture");
      break;
    case 2:
      expect(target.engine->unregisterGestureListener(type, this), {-2},
             "unregisterGestureListener inside onGesture");
      break;
    default: break;
  }
}

void Listener::onMotion(const Kestrix::Motion& motion) {
  Kestrix::Motion::Areas areas = motion.getAreas();
  for (Kestrix::AreaIteratorHandle it = areas.first; it != areas.second; ++it) {
    if (it->left > it->right || it->top > it->bottom || it->right >= (unsigned)own->width ||
        it->bottom >= (unsigned)own->height)
      finding("motion area outside the frame", (long long)it->right << 32 | it->bottom);
  }
  if (calls++ > 8) return;
  switch (action / 8 % 8) {
    case 1: own->listenerThrew = true; throw 1;
    case 2:
      if (depth == 0 && other->initialised) {
        ++depth;
        other->handle(other->t += 50, (Kestrix::Rotate)(action % 4));
        --depth;
      }
      break;
    case 3:
      // Gesture listeners may be registered from any thread at any time.
      if (other->initialised) {
        expect(other->engine->registerGestureListener(6, this), {0}, "registerGestureListener");
        ++other->registered[index][4];
      }
      break;
    case 4: {
      const int level = own->engine->getBlackLevel();
      if (level < 0 || level > 100) finding("black level", level);
      break;
    }
    case 5:
      if (other->initialised)
        expect(other->engine->setParameter(Kestrix::Engine::RegionOfInterest, action & 1), {0},
               "setParameter");
      break;
    default: break;
  }
}

void Listener::onStateChanged(int state) {
  if (state != 0 && state != 1) finding("state", state);
  ++stateCalls;
  if (action / 64 == 3 && calls++ < 4) throw StateThrow();
}

bool initValid(int width, int height, int stride) {
  if (width <= 0 || height <= 0 || stride < 0) return false;
  if (stride == 0) stride = width;
  if (stride < width || width > Kestrix::Engine::kMaxFrameSide ||
      height > Kestrix::Engine::kMaxFrameSide)
    return false;
  const long long longSide = std::max(width, height), shortSide = std::min(width, height);
  return longSide <= Kestrix::Engine::kMaxAspectRatio * shortSide;
}

// Every member but init refuses an engine that is not initialised.
void expectNotInitialised(Kestrix::Engine& engine, Listener& l) {
  unsigned char pixel = 0;
  int value = 7;
  float f = 2.0f;
  expect(engine.handleImage(1000, &pixel, Kestrix::Rotate0), {-3}, "handleImage before init");
  expect(engine.handleImage(1000, nullptr, Kestrix::Rotate0), {-2}, "handleImage(null)");
  expect(engine.setParameter(1002, 1), {-3}, "setParameter before init");
  expect(engine.setParameter(1002, 1.0f), {-3}, "setParameter(float) before init");
  expect(engine.getParameter(1002, &value), {-3}, "getParameter before init");
  expect(engine.getParameter(1002, &f), {-3}, "getParameter(float) before init");
  expect(engine.getBlackLevel(), {-3}, "getBlackLevel before init");
  expect(engine.registerGestureListener(0, &l), {-3}, "registerGestureListener before init");
  expect(engine.registerGestureListener(0, nullptr), {-2}, "registerGestureListener(null)");
  expect(engine.unregisterGestureListener(0, &l), {-3}, "unregisterGestureListener before init");
  expect(engine.registerStateListener(&l), {-3}, "registerStateListener before init");
  expect(engine.unregisterStateListener(&l), {-3}, "unregisterStateListener before init");
  expect(engine.registerMotionListener(l), {-3}, "registerMotionListener before init");
  expect(engine.unregisterMotionListener(l), {-3}, "unregisterMotionListener before init");
  if (value != 7 || f != 2.0f) finding("a refused getParameter wrote its value", value);
}

// Builds a side: perhaps a refused init first, then one of at most 640x480 with a stride
// of its own.
void setUp(Side& side, Input& in) {
  side.engine.reset(new Kestrix::Engine);
  side.initialised = false;
  memset(side.registered, 0, sizeof side.registered);
  Listener& l = listeners[side.index][0];
  if (in.byte() % 4 == 0) {
    const int w = in.anyInt(), h = in.anyInt(), s = in.anyInt();
    if (!initValid(w, h, s)) {
      expect(side.engine->init(w, h, s), {-2}, "init with a bad size or stride");
      expectNotInitialised(*side.engine, l);
    }
  }
  const int width = 1 + in.u16() % 640;
  const int height = 1 + in.u16() % 480;
  int stride = 0;
  switch (in.byte() % 4) {
    case 0: break;
    case 1: stride = width; break;
    case 2: stride = width + in.byte(); break;
    default: stride = width + in.u16() % 2048; break;
  }
  const int code = side.engine->init(width, height, stride);
  if (!initValid(width, height, stride)) {
    expect(code, {-2}, "init with a bad aspect ratio");
    expectNotInitialised(*side.engine, l);
    return;
  }
  expect(code, {0}, "init");
  expect(side.engine->init(width, height, stride), {-3}, "second init");
  side.initialised = true;
  side.width = width;
  side.height = height;
  side.stride = stride ? stride : width;
  side.buffer.assign((size_t)side.stride * height, (unsigned char)in.byte());
  side.t = 0;
}

unsigned long long nextTimestamp(unsigned long long t, Input& in) {
  switch (in.byte() % 10) {
    case 0: return t + in.byte() * 4;
    case 1: return t + in.u16();
    case 2: return t - in.byte();
    case 3: return in.u64();
    case 4: return ~0ULL - in.byte();
    case 5: return t + 11;
    case 6: return t;
    case 7: return t + 1000 + in.byte() * 8;
    default: return t + 33;
  }
}

Kestrix::Rotate anyRotation(Input& in) {
  const uint8_t pick = in.byte();
  return (Kestrix::Rotate)(pick < 192 ? pick % 4 : in.anyInt());
}

void paint(Side& side, Input& in) {
  cv::Mat frame = side.frame();
  const int x = in.u16() % side.width, y = in.u16() % side.height;
  const int w = 1 + in.u16() % side.width, h = 1 + in.u16() % side.height;
  const cv::Rect area = cv::Rect(x, y, w, h) & cv::Rect(0, 0, side.width, side.height);
  cv::Mat part = frame(area);
  const uint8_t value = in.byte();
  switch (in.byte() % 6) {
    case 0: part.setTo(value); break;
    case 1: {
      // Noise of its own seed.
      cv::RNG rng(in.u32() | 1);
      rng.fill(part, cv::RNG::UNIFORM, 0, 256);
      break;
    }
    case 2: {
      // Stripes or a checkerboard.
      const int period = 1 + in.byte() % 32;
      const bool checker = value & 1;
      for (int r = 0; r < part.rows; ++r) {
        unsigned char* row = part.ptr(r);
        for (int c = 0; c < part.cols; ++c)
          row[c] = ((c / period + (checker ? r / period : 0)) & 1) ? value : (uint8_t)~value;
      }
      break;
    }
    case 3: {
      // Sensor noise over the whole frame.
      cv::RNG rng(in.u32() | 1);
      cv::Mat noise(frame.size(), CV_16SC1), sum;
      rng.fill(noise, cv::RNG::NORMAL, 0, 1 + value % 24);
      frame.convertTo(sum, CV_16S);
      sum += noise;
      sum.convertTo(frame, CV_8U);
      break;
    }
    case 4: {
      // The face, scaled to the area.
      cv::Mat scaled;
      cv::resize(facePatch, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      scaled(cv::Rect(0, 0, area.width, area.height)).copyTo(part);
      break;
    }
    default: cv::GaussianBlur(part, part, cv::Size(5, 5), 0); break;
  }
}

// Moves the whole picture sideways and down, so that motion and swipes have something to see.
void shift(Side& side, int dx, int dy) {
  cv::Mat frame = side.frame();
  const cv::Mat before = frame.clone();
  const int w = side.width, h = side.height;
  dx = ((dx % w) + w) % w;
  dy = ((dy % h) + h) % h;
  for (int r = 0; r < h; ++r) {
    const unsigned char* from = before.ptr((r + h - dy) % h);
    unsigned char* to = frame.ptr(r);
    memcpy(to + dx, from, (size_t)(w - dx));
    memcpy(to, from + w - dx, (size_t)dx);
  }
}

void parameters(Side& side, Input& in) {
  const uint8_t pick = in.byte();
  const int id = pick < 224 ? kParameterIds[pick % (sizeof kParameterIds / sizeof *kParameterIds)]
                            : in.anyInt();
  const int value = in.anyInt();
  Kestrix::Engine& engine = *side.engine;
  const bool known = id == 1002 || (id >= 3000 && id <= 3009);
  int before = INT_MIN + 1;
  if (known) expect(engine.getParameter(id, &before), {0}, "getParameter");
  const int set = engine.setParameter(id, value);
  int read = 12345;
  const int got = engine.getParameter(id, &read);
  if (!known) {
    expect(set, {-2}, "setParameter of an unknown id");
    expect(got, {-2}, "getParameter of an unknown id");
    if (read != 12345) finding("getParameter of an unknown id wrote its value", read);
  } else if ((id == 3000 || id == 3001) && value == 0) {
    expect(set, {-2}, "setParameter(0) of a frame count");
    if (read != before) finding("a refused setParameter changed the value", read);
  } else {
    expect(set, {0}, "setParameter");
    expect(got, {0}, "getParameter");
    const int want = id == 1002 || id == 3007 ? value != 0 : value;
    if (read != want) finding("getParameter does not read back the value set", read);
  }
  expect(engine.getParameter(id, (int*)nullptr), {-2}, "getParameter(null)");
  float f = 3.0f;
  expect(engine.setParameter(id, in.anyFloat()), {-2}, "setParameter(float)");
  expect(engine.getParameter(id, &f), {-2}, "getParameter(float)");
  if (f != 3.0f) finding("getParameter(float) wrote its value", (long long)f);
}

void gestureRegistration(Side& side, Input& in, bool add) {
  const uint8_t pick = in.byte();
  const int type = pick < 240 ? kGestureTypes[pick % (sizeof kGestureTypes / sizeof *kGestureTypes)]
                              : in.anyInt();
  const int which = in.byte() % 4;
  Listener* l = which < 3 ? &listeners[in.byte() % 2][which] : nullptr;
  Kestrix::Engine& engine = *side.engine;
  if (add) {
    const int code = engine.registerGestureListener(type, l);
    if (!l || !served(type)) {
      expect(code, {-2}, "registerGestureListener of a null listener or a type not served");
    } else {
      expect(code, {0}, "registerGestureListener");
      ++side.registered[l->index][typeSlot(type)];
    }
  } else {
    const int code = engine.unregisterGestureListener(type, l);
    if (!l || !served(type) || side.registered[l->index][typeSlot(type)] == 0) {
      expect(code, {-2}, "unregisterGestureListener of a listener not registered");
    } else {
      expect(code, {0}, "unregisterGestureListener");
      --side.registered[l->index][typeSlot(type)];
    }
  }
}

void otherRegistration(Side& side, Input& in) {
  const uint8_t op = in.byte();
  // State and motion listeners check what they get against their own engine.
  Listener& l = listeners[side.index][op / 8 % 3];
  Kestrix::Engine& engine = *side.engine;
  switch (op % 5) {
    case 0: {
      const int before = l.stateCalls;
      try {
        expect(engine.registerStateListener(&l), {0}, "registerStateListener");
      } catch (const StateThrow&) {
      }
      if (l.stateCalls != before + 1) finding("a new state listener was not told the state", 0);
      break;
    }
    case 1: expect(engine.unregisterStateListener(&l), {0}, "unregisterStateListener"); break;
    case 2: expect(engine.registerMotionListener(l), {0}, "registerMotionListener"); break;
    case 3: expect(engine.unregisterMotionListener(l), {0}, "unregisterMotionListener"); break;
    default:
      expect(engine.registerStateListener(nullptr), {-2}, "registerStateListener(null)");
      expect(engine.unregisterStateListener(nullptr), {-2}, "unregisterStateListener(null)");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadFacePatch();
  for (int s = 0; s < 2; ++s) {
    sides[s].index = s;
    for (int i = 0; i < 3; ++i) {
      listeners[s][i].own = &sides[s];
      listeners[s][i].other = &sides[1 - s];
      listeners[s][i].index = 3 * s + i;
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  for (Listener* l = &listeners[0][0]; l != &listeners[0][0] + 6; ++l) {
    l->action = 0;
    l->calls = 0;
    l->stateCalls = 0;
  }
  framesLeft = 400;
  settlesLeft = 8;
  // Side 1 is built only when the input asks for a second engine.
  setUp(sides[0], in);
  const bool two = in.byte() & 1;
  if (two) setUp(sides[1], in);
  for (int step = 0; step < 256 && !in.done(); ++step) {
    const uint8_t op = in.byte();
    Side& side = sides[two ? op >> 7 : 0];
    if (!side.initialised) {
      if (op % 16 == 15) setUp(side, in);
      continue;
    }
    switch (op % 16) {
      case 0:
      case 1:
      case 2:
      case 14: {
        side.t = nextTimestamp(side.t, in);
        side.handle(side.t, anyRotation(in));
        break;
      }
      case 3: {
        // A run of frames of a moving picture.
        const int frames = 1 + in.byte() % 24;
        const int dx = (int8_t)in.byte() % 64, dy = (int8_t)in.byte() % 16;
        const unsigned long long period = 11 + in.byte();
        const Kestrix::Rotate rotation = anyRotation(in);
        const bool settle = in.byte() & 1;
        for (int f = 0; f < frames; ++f) {
          shift(side, dx, dy);
          side.handle(side.t += period, rotation);
          if (settle) side.settle();
        }
        break;
      }
      case 4:
      case 5: paint(side, in); break;
      case 6: parameters(side, in); break;
      case 7:
      case 8: gestureRegistration(side, in, true); break;
      case 9: gestureRegistration(side, in, false); break;
      case 10: otherRegistration(side, in); break;
      case 11: {
        Listener& l = listeners[in.byte() % 2][in.byte() % 3];
        l.action = in.byte();
        l.calls = 0;
        break;
      }
      case 12: {
        side.settle();
        const int level = side.engine->getBlackLevel();
        if (level < 0 || level > 100) finding("black level", level);
        expect(side.engine->handleImage(side.t, nullptr, Kestrix::Rotate0), {-2},
               "handleImage(null)");
        break;
      }
      case 13: shift(side, (int8_t)in.byte() % 64, (int8_t)in.byte() % 16); break;
      default: {
        // A new engine in place of this one; the listeners stay registered nowhere.
        setUp(side, in);
        break;
      }
    }
  }
  for (Side& s : sides) {
    s.engine.reset();
    s.initialised = false;
  }
  return 0;
}
