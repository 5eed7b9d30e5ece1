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

pthread_mutex_t sinkMutex = PTHREAD_MUTEX_INITIALIZER;
LogSink currentSink = nullptr;
void* currentContext = nullptr;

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

}  // namespace

void logPrint(int priority, const char* tag, const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);

  pthread_mutex_lock(&sinkMutex);
  LogSink sink = currentSink;
  void* context = currentContext;
  if (sink) {
    sink(priority, tag, message, context);
    pthread_mutex_unlock(&sinkMutex);
    return;
  }
  pthread_mutex_unlock(&sinkMutex);
#ifdef __ANDROID__
  __android_log_write(priority, tag, message);
#else
  fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), tag, message);
#endif
}

void setLogSink(LogSink sink, void* context) {
  pthread_mutex_lock(&sinkMutex);
  currentSink = sink;
  currentContext = context;
  pthread_mutex_unlock(&sinkMutex);
}

}  // namespace Kestrix
