#include "platform/system_time.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;  // 100-ns intervals
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kUnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
// The largest FILETIME that is a valid time: the top bit is never set.
constexpr uint64_t kMaxValidFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar, and back
// (Howard Hinnant's days_from_civil / civil_from_days).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return CivilDate{y, m, d};
}

constexpr int64_t kDays1601 = DaysFromCivil(1601, 1, 1);
static_assert(kDays1601 * 86400 == -kUnixEpochSeconds);
// The first instant after the last valid SYSTEMTIME (30827-12-31 23:59:59.999).
constexpr uint64_t kFileTimeAfterLastYear =
    static_cast<uint64_t>(DaysFromCivil(30828, 1, 1) - kDays1601) * kTicksPerDay;
static_assert(kFileTimeAfterLastYear - 1 <= kMaxValidFileTime);

bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The whole seconds of a FILETIME counted from 1970, as the C library counts them.
time_t UnixSeconds(uint64_t v) {
  return static_cast<time_t>(static_cast<int64_t>(v / kTicksPerSecond) - kUnixEpochSeconds);
}

// v moved by a number of seconds; false when the result is not a valid FILETIME.
bool ShiftFileTime(uint64_t v, int64_t seconds, uint64_t* out) {
  const uint64_t magnitude = seconds < 0 ? 0 - static_cast<uint64_t>(seconds)
                                         : static_cast<uint64_t>(seconds);
  if (magnitude > kMaxValidFileTime / kTicksPerSecond) return false;
  const uint64_t ticks = magnitude * kTicksPerSecond;
  if (seconds < 0) {
    if (v < ticks) return false;
    *out = v - ticks;
  } else {
    if (v > kMaxValidFileTime - ticks) return false;
    *out = v + ticks;
  }
  return true;
}

// The fake system clock: read on every clock call, so two atomics and no lock.
std::atomic<bool> g_fakeActive{false};
std::atomic<uint64_t> g_fakeNow{0};

}  // namespace

FILETIME TimespecToFileTime(const timespec& ts) {
  // Normalise a nanosecond field outside 0..999999999 into the seconds.
  int64_t sec = ts.tv_sec;
  int64_t nsec = ts.tv_nsec;
  if (__builtin_add_overflow(sec, nsec / 1000000000, &sec)) return FILETIME{0, 0};
  nsec %= 1000000000;
  // Times before 1601, or beyond the FILETIME range, cannot be written.
  if (nsec < 0) {
    if (sec <= -kUnixEpochSeconds) return FILETIME{0, 0};
    nsec += 1000000000;
    sec -= 1;
  }
  constexpr int64_t kLastSecond =
      static_cast<int64_t>(kMaxValidFileTime / kTicksPerSecond) - kUnixEpochSeconds;
  if (sec < -kUnixEpochSeconds || sec > kLastSecond) return FILETIME{0, 0};
  const auto since1601 = static_cast<uint64_t>(sec + kUnixEpochSeconds);
  const uint64_t v = since1601 * kTicksPerSecond + static_cast<uint64_t>(nsec) / 100;
  if (v > kMaxValidFileTime) return FILETIME{0, 0};
  return U64ToFileTime(v);
}

timespec FileTimeToTimespec(const FILETIME& ft) {
  const uint64_t v = FileTimeToU64(ft);
  timespec ts{};
  ts.tv_sec = UnixSeconds(v);
  ts.tv_nsec = static_cast<long>((v % kTicksPerSecond) * 100);
  return ts;
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (g_fakeActive.load(std::memory_order_acquire)) {
    *ft = U64ToFileTime(g_fakeNow.load(std::memory_order_relaxed));
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  *ft = TimespecToFileTime(ts);
}

void GetSystemTime(SYSTEMTIME* st) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!FileTimeToSystemTime(&now, st)) *st = SYSTEMTIME{};
}

void GetLocalTime(SYSTEMTIME* st) {
  FILETIME now;
  FILETIME local;
  GetSystemTimeAsFileTime(&now);
  if (!FileTimeToLocalFileTime(&now, &local) || !FileTimeToSystemTime(&local, st)) {
    *st = SYSTEMTIME{};
  }
}

int SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (st->wYear < 1601 || st->wYear > 30827) return 0;
  if (st->wMonth < 1 || st->wMonth > 12) return 0;
  if (st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth)) return 0;
  if (st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    return 0;
  }
  const auto days =
      static_cast<uint64_t>(DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kDays1601);
  const uint64_t seconds = days * 86400 + st->wHour * 3600u + st->wMinute * 60u + st->wSecond;
  *ft = U64ToFileTime(seconds * kTicksPerSecond + st->wMilliseconds * 10000ULL);
  return 1;
}

int FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  const uint64_t v = FileTimeToU64(*ft);
  if (v >= kFileTimeAfterLastYear) return 0;
  const uint64_t days = v / kTicksPerDay;
  const uint64_t inDay = v % kTicksPerDay;
  const CivilDate date = CivilFromDays(static_cast<int64_t>(days) + kDays1601);
  const uint64_t seconds = inDay / kTicksPerSecond;
  st->wYear = static_cast<uint16_t>(date.year);
  st->wMonth = static_cast<uint16_t>(date.month);
  st->wDay = static_cast<uint16_t>(date.day);
  st->wDayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<uint16_t>(seconds / 3600);
  st->wMinute = static_cast<uint16_t>(seconds / 60 % 60);
  st->wSecond = static_cast<uint16_t>(seconds % 60);
  st->wMilliseconds = static_cast<uint16_t>(inDay % kTicksPerSecond / 10000);
  return 1;
}

int FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  const uint64_t v = FileTimeToU64(*utc);
  if (v > kMaxValidFileTime) return 0;
  const time_t t = UnixSeconds(v);
  tzset();  // follow a TZ that the process changed
  tm wall{};
  if (localtime_r(&t, &wall) == nullptr) return 0;
  // The zone's offset at that instant: the wall clock read as if it were UTC, minus UTC.
  const int64_t offset = static_cast<int64_t>(timegm(&wall)) - static_cast<int64_t>(t);
  uint64_t result = 0;
  if (!ShiftFileTime(v, offset, &result)) return 0;
  *local = U64ToFileTime(result);
  return 1;
}

int LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  const uint64_t v = FileTimeToU64(*local);
  if (v > kMaxValidFileTime) return 0;
  const time_t wallSeconds = UnixSeconds(v);
  tm wall{};
  if (gmtime_r(&wallSeconds, &wall) == nullptr) return 0;
  // The fields are a wall time; mktime must decide whether summer time was in force then,
  // not take the flag gmtime_r left (always 0, which is an hour off in summer).
  wall.tm_isdst = -1;
  wall.tm_yday = -1;  // mktime's result -1 is a valid time; a filled tm_yday tells success
  const time_t t = mktime(&wall);
  if (wall.tm_yday < 0) return 0;
  uint64_t result = 0;
  if (!ShiftFileTime(v, static_cast<int64_t>(t) - static_cast<int64_t>(wallSeconds), &result)) {
    return 0;
  }
  *utc = U64ToFileTime(result);
  return 1;
}

ScopedFakeSystemClock::ScopedFakeSystemClock(const FILETIME& now) {
  g_fakeNow.store(FileTimeToU64(now), std::memory_order_relaxed);
  if (g_fakeActive.exchange(true, std::memory_order_acq_rel)) {
    std::fputs("ScopedFakeSystemClock: a second fake clock while one is alive\n", stderr);
    std::abort();
  }
}

ScopedFakeSystemClock::~ScopedFakeSystemClock() {
  g_fakeActive.store(false, std::memory_order_release);
}

void ScopedFakeSystemClock::Set(const FILETIME& now) {
  g_fakeNow.store(FileTimeToU64(now), std::memory_order_relaxed);
}
