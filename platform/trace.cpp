#include "platform/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// Guards g_captureText and the writes to standard error, so that one call's text is
// never interleaved with another's.
std::mutex g_traceMutex;
// The live capture's text. Kept here rather than in the capture object, so that Text()
// and OutputDebugString share the one lock.
std::string g_captureText;
// True while a capture is alive; changed under g_traceMutex, read without it by
// IsTraceEnabled.
std::atomic<bool> g_captureAlive{false};

// Read once: tracing is switched on or off when the program starts.
bool TraceSwitchedOn() {
  static const bool on = [] {
    const char* value = std::getenv("ZENTAVEL_TRACE");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
  }();
  return on;
}

void WriteAllToStderr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing debug channel has nowhere to report to
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void OutputDebugString(const char* text) {
  if (text == nullptr || !IsTraceEnabled()) return;
  const size_t length = std::strlen(text);
  std::lock_guard<std::mutex> lock(g_traceMutex);
  if (g_captureAlive.load(std::memory_order_relaxed)) g_captureText.append(text, length);
  if (TraceSwitchedOn()) WriteAllToStderr(text, length);
}

bool IsTraceEnabled() {
  return g_captureAlive.load(std::memory_order_acquire) || TraceSwitchedOn();
}

ScopedTraceCapture::ScopedTraceCapture() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  if (g_captureAlive.load(std::memory_order_relaxed)) {
    std::fputs("ScopedTraceCapture: a second capture while one is alive\n", stderr);
    std::abort();
  }
  g_captureText.clear();
  g_captureAlive.store(true, std::memory_order_release);
}

ScopedTraceCapture::~ScopedTraceCapture() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_captureAlive.store(false, std::memory_order_release);
  g_captureText.clear();
}

std::string ScopedTraceCapture::Text() const {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  return g_captureText;
}

void ScopedTraceCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_captureText.clear();
}
