#ifndef KESTRIX_PLATFORM_LOG_H
#define KESTRIX_PLATFORM_LOG_H

// The engine's log layer. On Android it forwards to the platform log; elsewhere each
// message becomes one line on standard error ("W/libQM: ..."). Tests install a sink.

namespace Kestrix {

enum LogPriority {
  LogVerbose = 2,
  LogDebug = 3,
  LogInfo = 4,
  LogWarn = 5,
  LogError = 6,
};

// The tag every engine message carries.
extern const char* const kLogTag;

// Receives each formatted message instead of the default output. It runs on the
// logging thread, possibly on several threads at once. What it logs itself takes the
// default output; an exception it throws is swallowed (the message is lost).
typedef void (*LogSink)(int priority, const char* tag, const char* message, void* context);

void logPrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A null sink restores the default output. Returns once no call of the replaced sink is
// running any more, except when called from inside a sink.
void setLogSink(LogSink sink, void* context);

}  // namespace Kestrix

#endif
