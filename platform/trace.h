// The debugger's output channel (OutputDebugString). Trace lines go to standard error when
// the environment variable ZENTAVEL_TRACE is set to anything but "" or "0", and to a
// ScopedTraceCapture while one is alive (whatever the variable says).
#pragma once

#include <string>

// Writes the text as it is (the caller adds any line feed). Thread-safe; one call's text
// is never interleaved with another's.
void OutputDebugString(const char* text);

// True when OutputDebugString writes somewhere (tracing switched on, or a capture alive),
// so callers can skip formatting work otherwise.
bool IsTraceEnabled();

// Collects everything written through OutputDebugString while alive (tests only; one at
// a time).
class ScopedTraceCapture {
 public:
  ScopedTraceCapture();
  ~ScopedTraceCapture();
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

  std::string Text() const;
  void Clear();
};
