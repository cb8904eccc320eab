#include "platform/system_time.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/system_time_builder.h"

namespace {

// The C library's own calendar (timegm), as an independent reckoning of the same instant.
uint64_t FileTimeByLibc(const SYSTEMTIME& st) {
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  t.tm_hour = st.wHour;
  t.tm_min = st.wMinute;
  t.tm_sec = st.wSecond;
  const time_t seconds = timegm(&t);
  return static_cast<uint64_t>(static_cast<int64_t>(seconds) + 11644473600LL) * 10000000ULL +
         st.wMilliseconds * 10000ULL;
}

int WeekdayByLibc(const SYSTEMTIME& st) {
  tm t{};
  t.tm_year = st.wYear - 1900;
  t.tm_mon = st.wMonth - 1;
  t.tm_mday = st.wDay;
  timegm(&t);
  return t.tm_wday;
}

TEST(SystemTimeTest, ConvertsDatesAcrossLeapYearsAndTheBounds) {
  const SYSTEMTIME cases[] = {
      MakeSystemTime(1601, 1, 1),
      MakeSystemTime(1601, 12, 31, 23, 59, 59, 999),
      MakeSystemTime(1604, 2, 29, 6),
      MakeSystemTime(1700, 2, 28, 12),   // 1700 is not a leap year: 1 March follows
      MakeSystemTime(1700, 3, 1),
      MakeSystemTime(1899, 12, 30),
      MakeSystemTime(1900, 2, 28, 23, 59, 59),
      MakeSystemTime(1969, 12, 31, 23, 59, 59, 999),
      MakeSystemTime(1970, 1, 1),
      MakeSystemTime(2000, 2, 29, 12, 34, 56, 789),
      MakeSystemTime(2038, 1, 19, 3, 14, 8),
      MakeSystemTime(2100, 2, 28),
      MakeSystemTime(2400, 2, 29, 1, 2, 3, 4),
      MakeSystemTime(9999, 12, 31, 23, 59, 59, 999),
      MakeSystemTime(30827, 12, 31, 23, 59, 59, 999),
  };
  for (const SYSTEMTIME& st : cases) {
    SCOPED_TRACE(std::to_string(st.wYear) + "-" + std::to_string(st.wMonth) + "-" +
                 std::to_string(st.wDay));
    FILETIME ft{};
    ASSERT_EQ(SystemTimeToFileTime(&st, &ft), 1);
    EXPECT_EQ(FileTimeToU64(ft), FileTimeByLibc(st));
    SYSTEMTIME back{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &back), 1);
    EXPECT_EQ(back.wYear, st.wYear);
    EXPECT_EQ(back.wMonth, st.wMonth);
    EXPECT_EQ(back.wDay, st.wDay);
    EXPECT_EQ(back.wHour, st.wHour);
    EXPECT_EQ(back.wMinute, st.wMinute);
    EXPECT_EQ(back.wSecond, st.wSecond);
    EXPECT_EQ(back.wMilliseconds, st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, WeekdayByLibc(st));
  }
}

TEST(SystemTimeTest, KnownInstants) {
  FILETIME ft{};
  SYSTEMTIME st = MakeSystemTime(1601, 1, 1);
  ASSERT_EQ(SystemTimeToFileTime(&st, &ft), 1);
  EXPECT_EQ(FileTimeToU64(ft), 0u);
  st = MakeSystemTime(1970, 1, 1);
  ASSERT_EQ(SystemTimeToFileTime(&st, &ft), 1);
  EXPECT_EQ(FileTimeToU64(ft), kFileTimeUnixEpoch);
  SYSTEMTIME back{};
  ASSERT_EQ(FileTimeToSystemTime(&ft, &back), 1);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  ft = U64ToFileTime(0);
  ASSERT_EQ(FileTimeToSystemTime(&ft, &back), 1);
  EXPECT_EQ(back.wDayOfWeek, 1);  // 1601-01-01 was a Monday
}

TEST(SystemTimeTest, EveryDayOfAYearAndSpreadDaysRoundTrip) {
  // Every day from 1999 to 2001 (a century leap year among them), then every 97th day
  // over the whole range.
  uint64_t day = (FileTimeByLibc(MakeSystemTime(1999, 1, 1)) / 864000000000ULL);
  const uint64_t lastDay = FileTimeByLibc(MakeSystemTime(30827, 12, 31)) / 864000000000ULL;
  for (uint64_t d = 0; d <= lastDay; d += (d >= day && d < day + 1100) ? 1 : 97) {
    const FILETIME ft = U64ToFileTime(d * 864000000000ULL + 123456789ULL);
    SYSTEMTIME st{};
    ASSERT_EQ(FileTimeToSystemTime(&ft, &st), 1) << "day " << d;
    FILETIME back{};
    ASSERT_EQ(SystemTimeToFileTime(&st, &back), 1) << "day " << d;
    // Milliseconds keep whole milliseconds only: 12.3456789 s -> 12.345 s.
    EXPECT_EQ(FileTimeToU64(back), d * 864000000000ULL + 123450000ULL) << "day " << d;
    EXPECT_EQ(FileTimeToU64(back), FileTimeByLibc(st)) << "day " << d;
    EXPECT_EQ(st.wDayOfWeek, WeekdayByLibc(st)) << "day " << d;
  }
}

TEST(SystemTimeTest, RejectsFieldsOutOfRange) {
  const SYSTEMTIME invalid[] = {
      MakeSystemTime(1600, 12, 31, 23, 59, 59, 999),
      MakeSystemTime(30828, 1, 1),
      MakeSystemTime(2000, 0, 1),
      MakeSystemTime(2000, 13, 1),
      MakeSystemTime(2000, 1, 0),
      MakeSystemTime(2000, 1, 32),
      MakeSystemTime(2000, 2, 30),
      MakeSystemTime(1900, 2, 29),  // divisible by 100, not by 400
      MakeSystemTime(2100, 2, 29),
      MakeSystemTime(2001, 2, 29),
      MakeSystemTime(2001, 4, 31),
      MakeSystemTime(2001, 6, 31),
      MakeSystemTime(2001, 9, 31),
      MakeSystemTime(2001, 11, 31),
      MakeSystemTime(2001, 1, 1, 24),
      MakeSystemTime(2001, 1, 1, 0, 60),
      MakeSystemTime(2001, 1, 1, 0, 0, 60),
      MakeSystemTime(2001, 1, 1, 0, 0, 0, 1000),
      MakeSystemTime(0, 0, 0),
      MakeSystemTime(65535, 65535, 65535, 65535, 65535, 65535, 65535),
  };
  for (const SYSTEMTIME& st : invalid) {
    FILETIME ft = U64ToFileTime(0x1234);
    EXPECT_EQ(SystemTimeToFileTime(&st, &ft), 0)
        << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":"
        << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    EXPECT_EQ(FileTimeToU64(ft), 0x1234u) << "written on failure";
  }
  // wDayOfWeek is ignored on input.
  SYSTEMTIME st = MakeSystemTime(2000, 1, 1);
  st.wDayOfWeek = 9;
  FILETIME ft{};
  EXPECT_EQ(SystemTimeToFileTime(&st, &ft), 1);
}

TEST(SystemTimeTest, FileTimeAfterTheLastYearIsRejected) {
  FILETIME last{};
  const SYSTEMTIME lastSt = MakeSystemTime(30827, 12, 31, 23, 59, 59, 999);
  ASSERT_EQ(SystemTimeToFileTime(&lastSt, &last), 1);
  SYSTEMTIME st{};
  FILETIME ft = U64ToFileTime(FileTimeToU64(last) + 9999);  // the last 100-ns tick
  EXPECT_EQ(FileTimeToSystemTime(&ft, &st), 1);
  EXPECT_EQ(st.wMilliseconds, 999);
  for (const uint64_t v : {uint64_t{FileTimeToU64(last) + 10000}, uint64_t{0x7FFFFFFFFFFFFFFFULL},
                           uint64_t{0x8000000000000000ULL}, uint64_t{0xFFFFFFFFFFFFFFFFULL}}) {
    ft = U64ToFileTime(v);
    EXPECT_EQ(FileTimeToSystemTime(&ft, &st), 0) << v;
  }
}

TEST(SystemTimeTest, TimespecConversions) {
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{0, 0})), kFileTimeUnixEpoch);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{1, 123456789})),
            kFileTimeUnixEpoch + 10000000 + 1234567);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{-11644473600LL, 0})), 0u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{-11644473600LL, 99})), 0u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{-11644473600LL, 100})), 1u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{-11644473601LL, 999999999})), 0u)
      << "before 1601";
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{-20000000000LL, 0})), 0u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{0x7FFFFFFFFFFFFFFFLL, 0})), 0u)
      << "beyond the FILETIME range";
  // Nanosecond fields outside their range are carried into the seconds, never overflow.
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{2, -1000000000})), kFileTimeUnixEpoch + 10000000);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{0, 2500000000})), kFileTimeUnixEpoch + 25000000);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{INT64_MAX, 1999999999})), 0u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{INT64_MIN, -1})), 0u);
  EXPECT_EQ(FileTimeToU64(TimespecToFileTime(timespec{INT64_MIN, -1999999999})), 0u);

  const timespec back = FileTimeToTimespec(U64ToFileTime(kFileTimeUnixEpoch + 10000000 + 1234567));
  EXPECT_EQ(back.tv_sec, 1);
  EXPECT_EQ(back.tv_nsec, 123456700);
  const timespec first = FileTimeToTimespec(U64ToFileTime(0));
  EXPECT_EQ(first.tv_sec, -11644473600LL);
  EXPECT_EQ(first.tv_nsec, 0);
}

TEST(SystemTimeTest, FakeClockFixesUtcAndLocalTime) {
  SYSTEMTIME when = MakeSystemTime(2024, 2, 29, 10, 20, 30, 400);
  FILETIME ft{};
  ASSERT_EQ(SystemTimeToFileTime(&when, &ft), 1);
  ScopedFakeSystemClock clock(ft);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(FileTimeToU64(now), FileTimeToU64(ft));
  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 10);
  EXPECT_EQ(st.wMilliseconds, 400);
  EXPECT_EQ(st.wDayOfWeek, 4);

  clock.Set(U64ToFileTime(kFileTimeUnixEpoch));
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 1970);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
}

TEST(SystemTimeTest, RealClockIsNearTheCLibrarysClock) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const time_t libc = time(nullptr);
  const int64_t ours = static_cast<int64_t>(FileTimeToTimespec(now).tv_sec);
  EXPECT_LE(std::llabs(ours - static_cast<int64_t>(libc)), 2);
}

// Runs a test body in a fixed time zone and restores the process's zone afterwards.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) savedTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static FILETIME Ft(const SYSTEMTIME& st) {
    FILETIME ft{};
    EXPECT_EQ(SystemTimeToFileTime(&st, &ft), 1);
    return ft;
  }

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Central Europe and the US east coast as POSIX rules, so no zone files are needed.
constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";

TEST_F(LocalTimeTest, UsesTheOffsetInForceAtTheInstant) {
  struct Case {
    const char* zone;
    SYSTEMTIME utc;
    SYSTEMTIME local;
  };
  const Case cases[] = {
      {kBerlin, MakeSystemTime(2021, 1, 15, 12, 0, 0, 250),
       MakeSystemTime(2021, 1, 15, 13, 0, 0, 250)},
      {kBerlin, MakeSystemTime(2021, 7, 1, 12, 0, 0, 250),
       MakeSystemTime(2021, 7, 1, 14, 0, 0, 250)},
      {kBerlin, MakeSystemTime(2021, 12, 31, 23, 30), MakeSystemTime(2022, 1, 1, 0, 30)},
      {kNewYork, MakeSystemTime(2021, 1, 15, 12), MakeSystemTime(2021, 1, 15, 7)},
      {kNewYork, MakeSystemTime(2021, 7, 1, 12), MakeSystemTime(2021, 7, 1, 8)},
      {kNewYork, MakeSystemTime(2021, 3, 1, 3), MakeSystemTime(2021, 2, 28, 22)},
      {"UTC0", MakeSystemTime(2021, 7, 1, 12), MakeSystemTime(2021, 7, 1, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " month " + std::to_string(c.utc.wMonth));
    UseZone(c.zone);
    const FILETIME utc = Ft(c.utc);
    FILETIME local{};
    ASSERT_EQ(FileTimeToLocalFileTime(&utc, &local), 1);
    EXPECT_EQ(FileTimeToU64(local), FileTimeToU64(Ft(c.local)));
    FILETIME back{};
    ASSERT_EQ(LocalFileTimeToFileTime(&local, &back), 1);
    EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(utc));
  }
}

TEST_F(LocalTimeTest, GetLocalTimeFollowsTheFakeClockAndTheZone) {
  UseZone(kBerlin);
  ScopedFakeSystemClock clock(Ft(MakeSystemTime(2021, 7, 1, 23, 15, 0, 5)));
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2021);
  EXPECT_EQ(st.wMonth, 7);
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 1);
  EXPECT_EQ(st.wMinute, 15);
  EXPECT_EQ(st.wMilliseconds, 5);
  EXPECT_EQ(st.wDayOfWeek, 5);  // a Friday
}

TEST_F(LocalTimeTest, TimesOutsideTheRangeAreRefused) {
  FILETIME out = U64ToFileTime(77);
  UseZone(kNewYork);
  FILETIME first = U64ToFileTime(0);
  EXPECT_EQ(FileTimeToLocalFileTime(&first, &out), 0) << "local time before 1601";
  UseZone(kBerlin);
  EXPECT_EQ(LocalFileTimeToFileTime(&first, &out), 0) << "UTC before 1601";
  FILETIME top = U64ToFileTime(0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(FileTimeToLocalFileTime(&top, &out), 0) << "beyond the last FILETIME";
  FILETIME invalid = U64ToFileTime(0x8000000000000000ULL);
  EXPECT_EQ(FileTimeToLocalFileTime(&invalid, &out), 0);
  EXPECT_EQ(LocalFileTimeToFileTime(&invalid, &out), 0);
  EXPECT_EQ(FileTimeToU64(out), 77u);
}

}  // namespace
