// Milliseconds since an arbitrary start, in 32 bits that wrap after 49.7 days, as
// GetTickCount counts them. Tests replace the clock with a fake that they move by hand.
#pragma once

#include <cstdint>

// The monotonic clock in milliseconds, truncated to 32 bits (wraps around).
// Returns the fake clock's value while a ScopedFakeTickCount is alive.
uint32_t GetTickCount();

// Replaces GetTickCount for the lifetime of the object (tests only; one at a time).
class ScopedFakeTickCount {
 public:
  explicit ScopedFakeTickCount(uint32_t start);
  ~ScopedFakeTickCount();
  ScopedFakeTickCount(const ScopedFakeTickCount&) = delete;
  ScopedFakeTickCount& operator=(const ScopedFakeTickCount&) = delete;

  void Set(uint32_t value);
  void Advance(uint32_t ms);  // wraps like the real counter
};
