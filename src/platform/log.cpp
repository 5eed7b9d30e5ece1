#include "platform/log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace Kestrix {

const char* const kLogTag = "libQM";

namespace {

// Guards the sink and the count of calls running in it. The sink itself is called
// without the mutex: a sink may log (that message takes the default output) or throw.
pthread_mutex_t sinkMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sinkCallEnded = PTHREAD_COND_INITIALIZER;
LogSink currentSink = nullptr;
void* currentContext = nullptr;
// Calls running in the installed sink, and in sinks replaced since they started.
int currentSinkCalls = 0;
int replacedSinkCalls = 0;
unsigned sinkGeneration = 0;

thread_local bool insideSink = false;

[[maybe_unused]] char priorityLetter(int priority) {
  switch (priority) {
    case LogVerbose: return 'V';
    case LogDebug: return 'D';
    case LogInfo: return 'I';
    case LogWarn: return 'W';
    case LogError: return 'E';
    default: return '?';
  }
}

void writeDefault(int priority, const char* tag, const char* message) {
#ifdef __ANDROID__
  __android_log_write(priority, tag, message);
#else
  fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tag, message);
#endif
}

}  // namespace

void logPrint(int priority, const char* tag, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  if (insideSink) {
    writeDefault(priority, tag, message);
    return;
  }
  pthread_mutex_lock(&sinkMutex);
  LogSink sink = currentSink;
  void* context = currentContext;
  const unsigned generation = sinkGeneration;
  if (sink) ++currentSinkCalls;
  pthread_mutex_unlock(&sinkMutex);
  if (!sink) {
    writeDefault(priority, tag, message);
    return;
  }

  insideSink = true;
  try {
    sink(priority, tag, message, context);
  } catch (...) {
    // A failing sink loses its message; logging never throws.
  }
  insideSink = false;

  pthread_mutex_lock(&sinkMutex);
  if (generation == sinkGeneration) {
    --currentSinkCalls;
  } else if (--replacedSinkCalls == 0) {
    pthread_cond_broadcast(&sinkCallEnded);
  }
  pthread_mutex_unlock(&sinkMutex);
}

void setLogSink(LogSink sink, void* context) {
  pthread_mutex_lock(&sinkMutex);
  currentSink = sink;
  currentContext = context;
  ++sinkGeneration;
  replacedSinkCalls += currentSinkCalls;
  currentSinkCalls = 0;
  // The replaced sink may be gone once this returns: wait for the calls still in it.
  // Inside a sink this thread's own call is one of them, so it cannot wait.
  while (!insideSink && replacedSinkCalls > 0) pthread_cond_wait(&sinkCallEnded, &sinkMutex);
  pthread_mutex_unlock(&sinkMutex);
}

}  // namespace Kestrix
