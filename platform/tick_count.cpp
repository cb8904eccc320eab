#include "platform/tick_count.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The fake clock. GetTickCount is called on every loop of every worker, so it reads two
// atomics and takes no lock.
std::atomic<bool> g_fakeActive{false};
std::atomic<uint32_t> g_fakeValue{0};

}  // namespace

uint32_t GetTickCount() {
  if (g_fakeActive.load(std::memory_order_acquire)) {
    return g_fakeValue.load(std::memory_order_relaxed);
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                      static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

ScopedFakeTickCount::ScopedFakeTickCount(uint32_t start) {
  g_fakeValue.store(start, std::memory_order_relaxed);
  if (g_fakeActive.exchange(true, std::memory_order_acq_rel)) {
    // Two fakes would each believe they own the clock; stop at the mistake.
    std::fputs("ScopedFakeTickCount: a second fake clock while one is alive\n", stderr);
    std::abort();
  }
}

ScopedFakeTickCount::~ScopedFakeTickCount() {
  g_fakeActive.store(false, std::memory_order_release);
}

void ScopedFakeTickCount::Set(uint32_t value) {
  g_fakeValue.store(value, std::memory_order_relaxed);
}

void ScopedFakeTickCount::Advance(uint32_t ms) {
  // Unsigned atomic addition wraps modulo 2^32, as the real counter does.
  g_fakeValue.fetch_add(ms, std::memory_order_relaxed);
}
