// FILETIME and SYSTEMTIME with the Windows conversions between them, the system clock
// and local time. Local time follows the process's time zone (TZ), with the offset that
// was in force at the date converted. Tests may fix the system clock.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/win_types.h"

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

// Conversions with a struct timespec (UTC). TimespecToFileTime of a time before 1601, or
// after the last FILETIME (top bit set, in the year 30828), gives 0.
FILETIME TimespecToFileTime(const timespec& ts);
timespec FileTimeToTimespec(const FILETIME& ft);

// The current time: UTC, and local. Both honour a ScopedFakeSystemClock.
void GetSystemTimeAsFileTime(FILETIME* ft);
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);

// 1 on success, 0 when a field is out of range (month 1-12, day within the month, hour
// 0-23, minute and second 0-59, milliseconds 0-999, year 1601-30827). wDayOfWeek is
// ignored on input and filled on output.
int SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
int FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);

// UTC <-> local wall time, each with the zone offset in force at that instant.
// 1 on success, 0 when the time cannot be represented.
int FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
int LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// Fixes the system clock (GetSystemTime*, GetLocalTime) for the lifetime of the object
// (tests only; one at a time).
class ScopedFakeSystemClock {
 public:
  explicit ScopedFakeSystemClock(const FILETIME& now);
  ~ScopedFakeSystemClock();
  ScopedFakeSystemClock(const ScopedFakeSystemClock&) = delete;
  ScopedFakeSystemClock& operator=(const ScopedFakeSystemClock&) = delete;

  void Set(const FILETIME& now);
};
