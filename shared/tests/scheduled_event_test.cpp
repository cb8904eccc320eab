#include "shared/scheduled_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/system_time.h"
#include "platform/tests/scoped_temp_dir.h"
#include "shared/gof_lexer.h"
#include "testing/system_time_builder.h"

namespace {

static_assert(!std::is_copy_constructible_v<CScheduleList>);
static_assert(std::has_virtual_destructor_v<CScheduleList>);

// A wall-clock time; the day of week is filled from the date unless dow is given.
SYSTEMTIME At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int dow = -1) {
  SYSTEMTIME st = MakeSystemTime(year, month, day, hour, minute, second);
  FILETIME ft;
  if (SystemTimeToFileTime(&st, &ft)) FileTimeToSystemTime(&ft, &st);
  if (dow >= 0) st.wDayOfWeek = static_cast<uint16_t>(dow);
  return st;
}

std::string Text(const SYSTEMTIME& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth,
                st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return text;
}

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

CScheduledEvent MakeEvent(uint32_t type, uint32_t interval, uint32_t mask, const SYSTEMTIME& next) {
  CScheduledEvent event;
  event.id = 1;
  event.SetName("event");
  event.type = type;
  event.interval = interval;
  event.weekdayMask = mask;
  event.start = next;
  event.next = next;
  event.SetActive(true);
  return event;
}

std::vector<uint8_t> Written(const CScheduledEvent& event, bool withoutScript) {
  CMessageBuffer out(4096);
  EXPECT_EQ(WriteEventRecord(out, event, withoutScript), 1);
  return std::vector<uint8_t>(out.GetBase(), out.GetBase() + out.GetUsed());
}

void ExpectSameEvent(const CScheduledEvent& a, const CScheduledEvent& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_STREQ(a.name, b.name);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.interval, b.interval);
  EXPECT_EQ(a.weekdayMask, b.weekdayMask);
  EXPECT_TRUE(SameTime(a.start, b.start));
  EXPECT_TRUE(SameTime(a.next, b.next));
  EXPECT_EQ(a.hasEnd, b.hasEnd);
  EXPECT_TRUE(SameTime(a.end, b.end));
  EXPECT_EQ(a.IsActive(), b.IsActive());
  ASSERT_EQ(a.HasScript(), b.HasScript());
  if (a.HasScript()) {
    EXPECT_STREQ(a.GetScriptText(), b.GetScriptText());
  }
}

// ---------------------------------------------------------------------------------------
// Recurrence

struct AdvanceCase {
  const char* what;
  uint32_t type;
  uint32_t interval;
  uint32_t mask;
  SYSTEMTIME next;
  SYSTEMTIME expected;  // unused when the event ends: its next then stays
  bool stillActive;
};

void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.what; }

class AdvanceTest : public testing::TestWithParam<AdvanceCase> {};

TEST_P(AdvanceTest, MovesToTheFollowingOccurrence) {
  const AdvanceCase& c = GetParam();
  CScheduledEvent event = MakeEvent(c.type, c.interval, c.mask, c.next);
  event.Advance();
  EXPECT_EQ(event.IsActive(), c.stillActive) << c.what;
  if (c.stillActive) {
    EXPECT_EQ(Text(event.next), Text(c.expected)) << c.what;
  } else {
    EXPECT_EQ(Text(event.next), Text(c.next)) << c.what << ": an ended event keeps its next";
  }
}

const AdvanceCase kAdvanceCases[] = {
    {"once ends", RecurOnce, 1, 0, At(2024, 1, 15, 9), {}, false},
    {"unknown type ends", 7, 1, 0x7F, At(2024, 1, 15, 9), {}, false},
    {"daily 3: Monday to Thursday", RecurDaily, 3, 0, At(2024, 1, 15, 22), At(2024, 1, 18, 22),
     true},
    {"daily over a month end", RecurDaily, 1, 0, At(2024, 1, 31, 6, 15), At(2024, 2, 1, 6, 15),
     true},
    {"daily onto a leap day", RecurDaily, 1, 0, At(2024, 2, 28, 12), At(2024, 2, 29, 12), true},
    {"daily in a common year", RecurDaily, 1, 0, At(2023, 2, 28, 12), At(2023, 3, 1, 12), true},
    {"daily in 2100 (no leap day)", RecurDaily, 1, 0, At(2100, 2, 28, 12), At(2100, 3, 1, 12),
     true},
    {"daily in 2000 (leap day)", RecurDaily, 1, 0, At(2000, 2, 28, 12), At(2000, 2, 29, 12), true},
    {"daily over a year end", RecurDaily, 1, 0, At(2023, 12, 31, 23, 30), At(2024, 1, 1, 23, 30),
     true},
    {"daily 30 over February", RecurDaily, 30, 0, At(2024, 2, 15, 7), At(2024, 3, 16, 7), true},
    {"weekdays: Friday to Monday", RecurWeekdays, 1, 0, At(2024, 1, 19, 8), At(2024, 1, 22, 8),
     true},
    {"weekdays: Wednesday to Thursday", RecurWeekdays, 1, 0, At(2024, 1, 17, 8), At(2024, 1, 18, 8),
     true},
    {"weekdays: Saturday to Monday", RecurWeekdays, 1, 0, At(2024, 1, 20, 8), At(2024, 1, 22, 8),
     true},
    {"weekdays over a year end", RecurWeekdays, 1, 0, At(2021, 12, 31, 8), At(2022, 1, 3, 8), true},
    {"weekdays over a leap day", RecurWeekdays, 1, 0, At(2024, 2, 29, 8), At(2024, 3, 1, 8), true},
    {"weekends: Saturday to Sunday", RecurWeekends, 1, 0, At(2024, 1, 20, 10), At(2024, 1, 21, 10),
     true},
    {"weekends: Sunday to Saturday", RecurWeekends, 1, 0, At(2024, 1, 21, 10), At(2024, 1, 27, 10),
     true},
    {"weekends: Friday to Saturday", RecurWeekends, 1, 0, At(2024, 1, 19, 10), At(2024, 1, 20, 10),
     true},
    {"weekends over a month end", RecurWeekends, 1, 0, At(2024, 3, 31, 10), At(2024, 4, 6, 10),
     true},
    {"weekly 0x22/2: Monday to Friday", RecurWeekly, 2, 0x22, At(2024, 1, 15, 20),
     At(2024, 1, 19, 20), true},
    {"weekly 0x22/2: Friday skips a week", RecurWeekly, 2, 0x22, At(2024, 1, 19, 20),
     At(2024, 1, 29, 20), true},
    {"weekly Sunday/1", RecurWeekly, 1, 0x01, At(2024, 1, 21, 18), At(2024, 1, 28, 18), true},
    {"weekly Sunday/3", RecurWeekly, 3, 0x01, At(2024, 1, 21, 18), At(2024, 2, 11, 18), true},
    {"weekly Thursday onto a leap day", RecurWeekly, 1, 0x10, At(2024, 2, 22, 5),
     At(2024, 2, 29, 5), true},
    {"weekly Monday/2 over a year end", RecurWeekly, 2, 0x02, At(2024, 12, 30, 5),
     At(2025, 1, 13, 5), true},
    {"weekly Saturday/1 over a month end", RecurWeekly, 1, 0x40, At(2024, 8, 31, 5),
     At(2024, 9, 7, 5), true},
    {"weekly with a wrong day of week", RecurWeekly, 1, 0x02, At(2024, 1, 16, 5, 0, 0, 1),
     At(2024, 1, 22, 5), true},
    {"weekly, empty mask, ends", RecurWeekly, 1, 0, At(2024, 1, 15, 9), {}, false},
    {"weekly, mask beyond Saturday, ends", RecurWeekly, 1, 0x80, At(2024, 1, 15, 9), {}, false},
    {"weekly, interval 0, ends", RecurWeekly, 0, 0x7F, At(2024, 1, 15, 9), {}, false},
    {"daily, interval 0, ends", RecurDaily, 0, 0, At(2024, 1, 15, 9), {}, false},
    {"daily past the last year, ends", RecurDaily, 2, 0, At(30827, 12, 31, 9), {}, false},
    {"daily, huge interval, ends", RecurDaily, 0xFFFFFFFF, 0, At(2024, 1, 15, 9), {}, false},
    {"weekly, huge interval, ends", RecurWeekly, 0xFFFFFFFF, 0x01, At(2024, 1, 19, 9), {}, false},
    {"weekly past the last year, ends", RecurWeekly, 1, 0x01, At(30827, 12, 29, 9), {}, false},
    {"daily from an invalid date, ends", RecurDaily, 1, 0, At(2024, 13, 1, 9), {}, false},
};

INSTANTIATE_TEST_SUITE_P(Recurrences, AdvanceTest, testing::ValuesIn(kAdvanceCases));

TEST(ScheduledEvent, AdvanceKeepsTheTimeOfDayAndSetsTheDayOfWeek) {
  SYSTEMTIME next = At(2024, 1, 15, 22, 45, 30);
  next.wMilliseconds = 250;
  CScheduledEvent event = MakeEvent(RecurDaily, 1, 0, next);
  for (int i = 0; i < 400; ++i) event.Advance();
  EXPECT_EQ(Text(event.next), "2025-02-18 22:45:30.250 dow 2");
}

TEST(ScheduledEvent, PassingTheEndEndsTheEvent) {
  CScheduledEvent daily = MakeEvent(RecurDaily, 1, 0, At(2024, 1, 15, 9));
  daily.hasEnd = 1;
  daily.end = At(2024, 1, 16, 9);
  daily.Advance();  // exactly at the end: still an occurrence
  EXPECT_TRUE(daily.IsActive());
  daily.Advance();
  EXPECT_FALSE(daily.IsActive());

  // The stepping goes on to the next included day even once the end has passed.
  CScheduledEvent weekdays = MakeEvent(RecurWeekdays, 1, 0, At(2024, 1, 19, 8));
  weekdays.hasEnd = 1;
  weekdays.end = At(2024, 1, 20, 23);
  weekdays.Advance();
  EXPECT_FALSE(weekdays.IsActive());
  EXPECT_EQ(Text(weekdays.next), Text(At(2024, 1, 22, 8)));
}

TEST(ScheduledEvent, AdvanceUntilStopsAfterTheTime) {
  CScheduledEvent event = MakeEvent(RecurDaily, 1, 0, At(2024, 1, 1, 9));
  event.AdvanceUntil(At(2024, 1, 5, 9));  // an occurrence equal to the time is passed too
  EXPECT_EQ(Text(event.next), Text(At(2024, 1, 6, 9)));
  EXPECT_TRUE(event.IsActive());

  event.AdvanceUntil(At(2024, 1, 1));  // already later: nothing moves
  EXPECT_EQ(Text(event.next), Text(At(2024, 1, 6, 9)));

  CScheduledEvent weekly = MakeEvent(RecurWeekly, 2, 0x22, At(2024, 1, 15, 20));
  weekly.AdvanceUntil(At(2024, 2, 1));
  EXPECT_EQ(Text(weekly.next), Text(At(2024, 2, 2, 20)));  // Mon 15, Fri 19, Mon 29, Fri 2
}

TEST(ScheduledEvent, AdvanceUntilEndsForEventsWithoutReachableOccurrence) {
  const SYSTEMTIME farAway = At(30000, 1, 1);
  for (CScheduledEvent event : {MakeEvent(RecurWeekly, 1, 0, At(2024, 1, 15, 9)),
                                MakeEvent(RecurWeekly, 0, 0x7F, At(2024, 1, 15, 9)),
                                MakeEvent(RecurDaily, 0, 0, At(2024, 1, 15, 9)),
                                MakeEvent(RecurDaily, 0xFFFFFFFF, 0, At(2024, 1, 15, 9))}) {
    event.AdvanceUntil(farAway);
    EXPECT_FALSE(event.IsActive());
  }
  // A long but finite walk still ends, at the last representable occurrence.
  CScheduledEvent daily = MakeEvent(RecurDaily, 1000, 0, At(2024, 1, 15, 9));
  daily.AdvanceUntil(At(30827, 12, 31, 23, 59, 59));
  EXPECT_FALSE(daily.IsActive());
}

TEST(ScheduledEvent, IsSchedulableRefusesEventsThatCannotStep) {
  struct Case {
    uint32_t type, interval, mask;
    int expected;
  } cases[] = {
      {RecurOnce, 0, 0, 1},     {RecurDaily, 1, 0, 1},     {RecurDaily, 0, 0x7F, 0},
      {RecurWeekdays, 0, 0, 1}, {RecurWeekends, 0, 0, 1},  {RecurWeekly, 1, 0x01, 1},
      {RecurWeekly, 1, 0, 0},   {RecurWeekly, 1, 0x80, 0}, {RecurWeekly, 0, 0x7F, 0},
  };
  for (const Case& c : cases) {
    const CScheduledEvent event = MakeEvent(c.type, c.interval, c.mask, At(2024, 1, 15, 9));
    EXPECT_EQ(event.IsSchedulable(), c.expected) << c.type << "/" << c.interval << "/" << c.mask;
  }
  CScheduledEvent badStart = MakeEvent(RecurDaily, 1, 0, At(2024, 2, 30, 9));
  EXPECT_EQ(badStart.IsSchedulable(), 0);
  CScheduledEvent badEnd = MakeEvent(RecurDaily, 1, 0, At(2024, 2, 1, 9));
  badEnd.hasEnd = 1;  // end left all zero
  EXPECT_EQ(badEnd.IsSchedulable(), 0);
  badEnd.hasEnd = 0;  // an end that is not used is not looked at
  EXPECT_EQ(badEnd.IsSchedulable(), 1);
}

TEST(ScheduledEvent, IsDayIncludedReadsTheDate) {
  // 2024-01-20 is a Saturday whatever its day-of-week field says.
  CScheduledEvent event = MakeEvent(RecurWeekends, 1, 0, At(2024, 1, 20, 9, 0, 0, 3));
  EXPECT_TRUE(event.IsDayIncluded());
  event.type = RecurWeekdays;
  EXPECT_FALSE(event.IsDayIncluded());
  event.type = RecurWeekly;
  event.weekdayMask = 0x40;
  EXPECT_TRUE(event.IsDayIncluded());
  event.type = RecurDaily;
  EXPECT_FALSE(event.IsDayIncluded());
}

TEST(ScheduledEvent, TimeHelpers) {
  EXPECT_EQ(CompareSystemTimes(At(2024, 1, 1), At(2024, 1, 1)), 0);
  EXPECT_EQ(CompareSystemTimes(At(2023, 12, 31, 23, 59, 59), At(2024, 1, 1)), -1);
  EXPECT_EQ(CompareSystemTimes(At(2024, 3, 1), At(2024, 2, 29, 23)), 1);
  SYSTEMTIME later = At(2024, 1, 1);
  later.wMilliseconds = 1;
  EXPECT_EQ(CompareSystemTimes(later, At(2024, 1, 1)), 1);
  EXPECT_EQ(CompareSystemTimes(At(2024, 1, 1, 0, 0, 0, 5), At(2024, 1, 1, 0, 0, 0, 1)), 0);

  EXPECT_EQ(SecondsBetween(At(2024, 3, 1), At(2024, 2, 28)), 2 * 86400);
  EXPECT_EQ(SecondsBetween(At(2024, 1, 1), At(2023, 12, 31, 23, 59)), 60);
  SYSTEMTIME a = At(2024, 1, 1, 10, 0, 0);
  SYSTEMTIME b = At(2024, 1, 1, 10, 0, 1);
  b.wMilliseconds = 500;
  EXPECT_EQ(SecondsBetween(a, b), -1);  // -1.5 s truncated toward zero
  EXPECT_EQ(SecondsBetween(b, a), 1);
  EXPECT_EQ(SecondsBetween(At(2024, 1, 32), a), 0);  // not a date
}

TEST(ScheduledEvent, LocalMidnightIsTodayAtZero) {
  const char* const oldTz = std::getenv("TZ");
  const std::string saved = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  {
    FILETIME now;
    SYSTEMTIME utc = At(2024, 2, 28, 23, 30);
    SystemTimeToFileTime(&utc, &now);
    ScopedFakeSystemClock clock(now);
    EXPECT_EQ(Text(GetLocalMidnight()), Text(At(2024, 2, 29)));  // already tomorrow locally
  }
  if (oldTz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ScheduledEvent, CopiesOwnTheirScript) {
  CScheduledEvent original = MakeEvent(RecurDaily, 1, 0, At(2024, 1, 1));
  original.SetScript("Start(\"(All Servers)\")");
  CScheduledEvent copy(original);
  original.SetScript("changed");
  EXPECT_STREQ(copy.GetScriptText(), "Start(\"(All Servers)\")");
  copy = original;
  original.SetScript(nullptr);
  EXPECT_STREQ(copy.GetScriptText(), "changed");
  EXPECT_FALSE(original.HasScript());

  char small[4];
  copy.GetScript(small, sizeof small);
  EXPECT_STREQ(small, "cha");
  original.GetScript(small, sizeof small);
  EXPECT_STREQ(small, "");

  CScheduledEvent fresh;
  EXPECT_STREQ(fresh.name, "");
  EXPECT_FALSE(fresh.IsActive());
  EXPECT_FALSE(fresh.HasScript());
  EXPECT_EQ(fresh.hasEnd, 0u);
}

TEST(ScheduledEvent, SetNameCutsTo255Characters) {
  CScheduledEvent event;
  const std::string longName(300, 'n');
  event.SetName(longName.c_str());
  EXPECT_EQ(std::strlen(event.name), 255u);
  event.SetName(nullptr);
  EXPECT_STREQ(event.name, "");
}

// ---------------------------------------------------------------------------------------
// Record encoding

CScheduledEvent PinnedEvent() {
  CScheduledEvent event;
  event.id = 0x01020304;
  event.SetName("Ab");
  event.type = RecurWeekly;
  event.interval = 2;
  event.weekdayMask = 0x22;
  event.start = At(2024, 1, 15, 8, 30, 5);
  event.start.wMilliseconds = 7;
  event.next = event.start;
  event.hasEnd = 1;
  event.end = At(2024, 12, 31, 23, 59);
  event.SetActive(true);
  event.SetScript("Go");
  return event;
}

const std::vector<uint8_t> kPinnedRecordWithoutScript = {
    0x04, 0x03, 0x02, 0x01,                          // id
    'A',  'b',  0x00,                                // name
    0x04,                                            // type
    0x02, 0x00, 0x00, 0x00,                          // interval
    0x22, 0x00, 0x00, 0x00,                          // weekday mask
    0xE8, 0x07, 0x01, 0x00, 0x01, 0x00, 0x0F, 0x00,  // start: 2024, 1, Monday, 15
    0x08, 0x00, 0x1E, 0x00, 0x05, 0x00, 0x07, 0x00,  //        08:30:05.007
    0xE8, 0x07, 0x01, 0x00, 0x01, 0x00, 0x0F, 0x00,  // next
    0x08, 0x00, 0x1E, 0x00, 0x05, 0x00, 0x07, 0x00,  //
    0x01, 0x00, 0x00, 0x00,                          // has end
    0xE8, 0x07, 0x0C, 0x00, 0x02, 0x00, 0x1F, 0x00,  // end: 2024, 12, Tuesday, 31
    0x17, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00,  //      23:59:00.000
    0x01, 0x00, 0x00, 0x00,                          // active
};

std::vector<uint8_t> PinnedRecordWithScript() {
  std::vector<uint8_t> bytes = kPinnedRecordWithoutScript;
  bytes.insert(bytes.end(), {'G', 'o', 0x00});
  return bytes;
}

TEST(EventRecord, IsPinnedByBytes) {
  EXPECT_EQ(Written(PinnedEvent(), true), kPinnedRecordWithoutScript);
  EXPECT_EQ(Written(PinnedEvent(), false), PinnedRecordWithScript());

  CScheduledEvent noScript = PinnedEvent();
  noScript.SetScript(nullptr);
  std::vector<uint8_t> expected = kPinnedRecordWithoutScript;
  expected.push_back(0x00);  // an empty text stands for no script
  EXPECT_EQ(Written(noScript, false), expected);

  CScheduledEvent wideType = PinnedEvent();
  wideType.type = 0x0104;  // only the low byte travels
  EXPECT_EQ(Written(wideType, true)[7], 0x04);
}

TEST(EventRecord, ReadsBackBothForms) {
  const std::vector<uint8_t> with = PinnedRecordWithScript();
  CMessageBuffer in(const_cast<uint8_t*>(with.data()), with.size());
  CScheduledEvent read;
  ASSERT_EQ(ReadEventRecord(in, &read, false), 1);
  ExpectSameEvent(read, PinnedEvent());
  EXPECT_EQ(in.GetUsed(), with.size());

  CMessageBuffer inWithout(const_cast<uint8_t*>(kPinnedRecordWithoutScript.data()),
                           kPinnedRecordWithoutScript.size());
  read.SetScript("old");
  ASSERT_EQ(ReadEventRecord(inWithout, &read, true), 1);
  EXPECT_FALSE(read.HasScript());
  EXPECT_EQ(inWithout.GetRoom(), 0u);

  CScheduledEvent inactive = PinnedEvent();
  inactive.SetActive(false);
  const std::vector<uint8_t> bytes = Written(inactive, false);
  CMessageBuffer inInactive(const_cast<uint8_t*>(bytes.data()), bytes.size());
  read.SetActive(true);
  ASSERT_EQ(ReadEventRecord(inInactive, &read, false), 1);
  EXPECT_FALSE(read.IsActive());  // taken from the record
}

TEST(EventRecord, EveryCutRecordIsRefusedWithoutReadingPastIt) {
  const std::vector<uint8_t> whole = PinnedRecordWithScript();
  for (size_t size = 0; size < whole.size(); ++size) {
    // A block of exactly size bytes of its own, so a read past it is a sanitizer report.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    CMessageBuffer in(cut.empty() ? nullptr : cut.data(), size);
    CScheduledEvent event = MakeEvent(RecurDaily, 5, 0, At(2020, 5, 5));
    event.SetScript("kept");
    EXPECT_EQ(ReadEventRecord(in, &event, false), 0) << size;
    EXPECT_TRUE(in.HasError()) << size;
    EXPECT_EQ(event.interval, 5u) << size << ": a refused record changes nothing";
    EXPECT_STREQ(event.GetScriptText(), "kept") << size;
    EXPECT_STREQ(event.name, "event") << size;
  }
}

TEST(EventRecord, RefusesEventsThatCannotStep) {
  CScheduledEvent bad = PinnedEvent();
  bad.weekdayMask = 0;
  const std::vector<uint8_t> bytes = Written(bad, false);
  CMessageBuffer in(const_cast<uint8_t*>(bytes.data()), bytes.size());
  CScheduledEvent event;
  event.id = 99;
  EXPECT_EQ(ReadEventRecord(in, &event, false), 0);
  EXPECT_EQ(event.id, 99u);
  EXPECT_EQ(in.GetUsed(), bytes.size());  // moved past the record: the next one can follow
  EXPECT_FALSE(in.HasError());
}

TEST(EventRecord, LongNameIsCutButPassedWhole) {
  CScheduledEvent event = PinnedEvent();
  std::vector<uint8_t> bytes = PinnedRecordWithScript();
  // Replace "Ab" by a 300-character name.
  bytes.erase(bytes.begin() + 4, bytes.begin() + 6);
  bytes.insert(bytes.begin() + 4, 300, 'x');
  CMessageBuffer in(bytes.data(), bytes.size());
  ASSERT_EQ(ReadEventRecord(in, &event, false), 1);
  EXPECT_EQ(std::string(event.name), std::string(255, 'x'));
  EXPECT_STREQ(event.GetScriptText(), "Go");
}

TEST(EventRecord, WriteStopsAtTheFieldThatDoesNotFit) {
  const std::vector<uint8_t> whole = PinnedRecordWithScript();
  for (size_t room = 0; room < whole.size(); ++room) {
    std::vector<uint8_t> memory(room + 1, 0xEE);  // one guard byte
    CMessageBuffer out(memory.data(), room);
    EXPECT_EQ(WriteEventRecord(out, PinnedEvent(), false), 0) << room;
    EXPECT_TRUE(out.HasError());
    EXPECT_EQ(out.GetBase(), memory.data()) << room << ": a record never grows the buffer";
    EXPECT_EQ(memory[room], 0xEE) << room;
    // What was written is a whole-field prefix of the record.
    EXPECT_TRUE(std::equal(memory.begin(), memory.begin() + static_cast<long>(out.GetUsed()),
                           whole.begin()));
  }
  std::vector<uint8_t> exact(whole.size());
  CMessageBuffer out(exact.data(), exact.size());
  EXPECT_EQ(WriteEventRecord(out, PinnedEvent(), false), 1);
  EXPECT_EQ(exact, whole);
}

// ---------------------------------------------------------------------------------------
// Schedule list

CScheduledEvent Numbered(uint32_t id, const char* script) {
  CScheduledEvent event = MakeEvent(RecurDaily, id, 0, At(2024, 1, 15, 9));
  event.id = id;
  std::string name = "event " + std::to_string(id);
  event.SetName(name.c_str());
  event.SetScript(script);
  return event;
}

std::vector<uint8_t> Serialized(const CScheduleList& list, bool withoutScripts) {
  std::vector<uint8_t> memory(kScheduleFileMax);
  size_t size = memory.size();
  EXPECT_EQ(list.Serialize(memory.data(), &size, withoutScripts), 1);
  memory.resize(size);
  return memory;
}

TEST(ScheduleList, SerializesAndParsesWithoutScripts) {
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(3, "Start(\"27015\")")));
  ASSERT_TRUE(list.Append(Numbered(7, "Stop(\"27015\")")));
  const std::vector<uint8_t> bytes = Serialized(list, true);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4),
            (std::vector<uint8_t>{2, 0, 0, 0}));

  CScheduleList parsed;
  ASSERT_EQ(parsed.Parse(bytes.data(), bytes.size(), true), 1);
  ASSERT_EQ(parsed.GetCount(), 2u);
  auto it = parsed.begin();
  for (const CScheduledEvent& original : list) {
    CScheduledEvent expected(original);
    expected.SetScript(nullptr);
    ExpectSameEvent(*it++, expected);
  }
}

TEST(ScheduleList, PinnedScheduleBytes) {
  CScheduleList list;
  ASSERT_TRUE(list.Append(PinnedEvent()));
  std::vector<uint8_t> expected = {1, 0, 0, 0};
  const std::vector<uint8_t> record = PinnedRecordWithScript();
  expected.insert(expected.end(), record.begin(), record.end());
  EXPECT_EQ(Serialized(list, false), expected);
}

TEST(ScheduleList, SerializeFailsOneByteShort) {
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(1, "a")));
  ASSERT_TRUE(list.Append(Numbered(2, "bb")));
  const std::vector<uint8_t> whole = Serialized(list, false);
  std::vector<uint8_t> memory(whole.size());
  size_t size = whole.size() - 1;
  EXPECT_EQ(list.Serialize(memory.data(), &size, false), 0);
  const size_t firstRecordEnd = 4 + Written(Numbered(1, "a"), false).size();
  EXPECT_EQ(size, firstRecordEnd);  // the count and the one whole record

  size = 3;
  EXPECT_EQ(list.Serialize(memory.data(), &size, false), 0);
  EXPECT_EQ(size, 0u);
  size = whole.size();
  EXPECT_EQ(list.Serialize(memory.data(), &size, false), 1);
  EXPECT_EQ(memory, whole);
}

TEST(ScheduleList, CutScheduleFailsAndKeepsTheWholeRecords) {
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(1, "first")));
  ASSERT_TRUE(list.Append(Numbered(2, "second")));
  const std::vector<uint8_t> whole = Serialized(list, false);
  const size_t firstEnd = 4 + Written(Numbered(1, "first"), false).size();
  for (size_t size = 0; size < whole.size(); ++size) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    CScheduleList parsed;
    ASSERT_TRUE(parsed.Append(Numbered(9, "stale")));
    EXPECT_EQ(parsed.Parse(cut.empty() ? nullptr : cut.data(), size, false), 0) << size;
    EXPECT_EQ(parsed.GetCount(), size >= firstEnd ? 1u : 0u) << size;
  }
  // A count larger than the records that follow is a cut schedule too.
  std::vector<uint8_t> overCounted = whole;
  overCounted[0] = 0xFF;
  overCounted[3] = 0xFF;
  CScheduleList parsed;
  EXPECT_EQ(parsed.Parse(overCounted.data(), overCounted.size(), false), 0);
  EXPECT_EQ(parsed.GetCount(), 2u);
}

TEST(ScheduleList, KeepsUnsteppableRecordsInactive) {
  CScheduleList list;
  CScheduledEvent bad = Numbered(4, "x");
  bad.interval = 0;
  ASSERT_TRUE(list.Append(bad));
  ASSERT_TRUE(list.Append(Numbered(5, "y")));
  const std::vector<uint8_t> bytes = Serialized(list, false);
  CScheduleList parsed;
  ASSERT_EQ(parsed.Parse(bytes.data(), bytes.size(), false), 1);
  ASSERT_EQ(parsed.GetCount(), 2u);
  EXPECT_FALSE(parsed.begin()->IsActive());
  EXPECT_TRUE(std::next(parsed.begin())->IsActive());
}

TEST(ScheduleList, FindNextIdAndDelete) {
  CScheduleList list;
  EXPECT_EQ(list.NextId(), 1u);
  ASSERT_TRUE(list.Append(Numbered(3, "three")));
  ASSERT_TRUE(list.Append(Numbered(7, "seven")));
  ASSERT_TRUE(list.Append(Numbered(3, "three again")));
  EXPECT_EQ(list.NextId(), 8u);

  CScheduledEvent found;
  found.id = 3;
  ASSERT_EQ(list.Find(&found), 1);
  EXPECT_STREQ(found.GetScriptText(), "three");  // the first with the id
  found.id = 4;
  EXPECT_EQ(list.Find(&found), 0);
  EXPECT_EQ(found.id, 4u);

  EXPECT_EQ(list.Delete(3), 1);
  EXPECT_EQ(list.GetCount(), 1u);  // every event with the id
  EXPECT_EQ(list.Delete(42), 1);
  EXPECT_EQ(list.GetCount(), 1u);

  // Ids that reach the end of their range never hand out the new-event id.
  CScheduleList full;
  ASSERT_TRUE(full.Append(Numbered(0xFFFFFFFE, "")));
  ASSERT_TRUE(full.Append(Numbered(1, "")));
  EXPECT_EQ(full.NextId(), 2u);
}

class ScheduleListClock : public testing::Test {
 protected:
  void SetUp() override {
    const char* const tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    SYSTEMTIME now = At(2024, 1, 17, 15);  // a Wednesday, 15:00
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    clock_.Set(ft);
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  ScopedFakeSystemClock clock_{FILETIME{0, 0}};
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(ScheduleListClock, AddOrModifySkipsOnlyOccurrencesBeforeToday) {
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(3, "")));
  ASSERT_TRUE(list.Append(Numbered(7, "")));

  CScheduledEvent added = MakeEvent(RecurDaily, 1, 0, At(2024, 1, 10, 9));
  added.id = kNewEventId;
  added.next = At(2000, 1, 1);  // replaced by start
  added.SetActive(false);
  ASSERT_EQ(list.AddOrModify(added), 1);
  ASSERT_EQ(list.GetCount(), 3u);
  const CScheduledEvent& stored = *std::prev(list.end());
  EXPECT_EQ(stored.id, 8u);
  EXPECT_TRUE(stored.IsActive());
  EXPECT_EQ(Text(stored.next), Text(At(2024, 1, 17, 9)));  // earlier today stays next

  CScheduledEvent changed = MakeEvent(RecurWeekends, 1, 0, At(2024, 1, 1, 6));
  changed.id = 7;
  ASSERT_EQ(list.AddOrModify(changed), 1);
  CScheduledEvent found;
  found.id = 7;
  ASSERT_EQ(list.Find(&found), 1);
  EXPECT_EQ(found.type, RecurWeekends);
  EXPECT_EQ(Text(found.next), Text(At(2024, 1, 20, 6)));

  changed.id = 5;
  EXPECT_EQ(list.AddOrModify(changed), 0);  // no such event

  CScheduledEvent unsteppable = MakeEvent(RecurWeekly, 1, 0, At(2024, 1, 1, 6));
  unsteppable.id = kNewEventId;
  EXPECT_EQ(list.AddOrModify(unsteppable), 0);
  unsteppable.id = 7;
  EXPECT_EQ(list.AddOrModify(unsteppable), 0);
  EXPECT_EQ(list.GetCount(), 3u);
}

TEST(ScheduleFile, SavesAndLoadsBack) {
  ScopedTempDir dir;
  const std::string path = dir.File("schedule.bin");
  CScheduleList list;
  ASSERT_TRUE(list.Append(PinnedEvent()));
  CScheduledEvent second = Numbered(2, "Start(\"C:\\\\Games\")");
  second.SetScript(nullptr);
  ASSERT_TRUE(list.Append(second));
  ASSERT_EQ(list.Save(path.c_str()), 1);

  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> onDisk((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
  EXPECT_EQ(onDisk, Serialized(list, false));
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  CScheduleList loaded;
  ASSERT_EQ(loaded.Load(path.c_str()), 1);
  ASSERT_EQ(loaded.GetCount(), 2u);
  ExpectSameEvent(*loaded.begin(), PinnedEvent());
  second.SetScript("");  // the file form carries an empty text for no script
  ExpectSameEvent(*std::next(loaded.begin()), second);
}

TEST(ScheduleFile, MissingOrEmptyIsAnEmptySchedule) {
  ScopedTempDir dir;
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(1, "")));
  EXPECT_EQ(list.Load(dir.File("schedule.bin").c_str()), 1);
  EXPECT_EQ(list.GetCount(), 0u);

  ASSERT_TRUE(list.Append(Numbered(1, "")));
  const std::string empty = dir.Write("empty.bin", "");
  EXPECT_EQ(list.Load(empty.c_str()), 1);
  EXPECT_EQ(list.GetCount(), 0u);

  EXPECT_EQ(list.Load(dir.path().c_str()), 0);  // a folder is not a schedule
}

TEST(ScheduleFile, TruncatedFileIsReportedAsFailure) {
  ScopedTempDir dir;
  const std::string path = dir.File("schedule.bin");
  CScheduleList list;
  ASSERT_TRUE(list.Append(Numbered(1, "first")));
  ASSERT_TRUE(list.Append(Numbered(2, "second")));
  ASSERT_EQ(list.Save(path.c_str()), 1);
  const uintmax_t size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, size - 1);

  CScheduleList loaded;
  EXPECT_EQ(loaded.Load(path.c_str()), 0);
  EXPECT_EQ(loaded.GetCount(), 1u);  // read as far as it goes

  std::filesystem::resize_file(path, 3);  // not even a count
  EXPECT_EQ(loaded.Load(path.c_str()), 0);
  EXPECT_EQ(loaded.GetCount(), 0u);
}

TEST(ScheduleFile, FailedSaveLeavesTheOldFile) {
  ScopedTempDir dir;
  const std::string path = dir.File("schedule.bin");
  CScheduleList small;
  ASSERT_TRUE(small.Append(Numbered(1, "small")));
  ASSERT_EQ(small.Save(path.c_str()), 1);
  const uintmax_t before = std::filesystem::file_size(path);

  CScheduleList big;  // more than 64000 bytes with its scripts
  const std::string script(40000, 's');
  ASSERT_TRUE(big.Append(Numbered(1, script.c_str())));
  ASSERT_TRUE(big.Append(Numbered(2, script.c_str())));
  EXPECT_EQ(big.Save(path.c_str()), 0);
  EXPECT_EQ(std::filesystem::file_size(path), before);

  EXPECT_EQ(small.Save(dir.File("missing/schedule.bin").c_str()), 0);
  CScheduleList loaded;
  EXPECT_EQ(loaded.Load(path.c_str()), 1);
  EXPECT_EQ(loaded.GetCount(), 1u);
}

// ---------------------------------------------------------------------------------------
// EscapeQuotes

// The string token that the GOF lexer reads from the escaped text between quotes.
std::string LexedBack(const std::string& escaped) {
  const std::string source = "\"" + escaped + "\"";
  CGofLexer lexer(source.data(), source.size());
  GofToken token;
  EXPECT_TRUE(lexer.NextToken(&token)) << source;
  EXPECT_EQ(token.kind, GofTokenKind::TokString) << source;
  return token.text;
}

TEST(EscapeQuotes, RoundTripsThroughTheLexer) {
  const char* const texts[] = {
      "",
      "plain text",
      "say \"hello\" to \"all\"",
      "C:\\Games\\Quake3\\baseq3",
      "\\\\server\\share\\",
      "a \\\" that looks escaped",
      "trailing backslash\\",
      "\\n stays two characters",
      "line\nfeed and\rreturn",
  };
  for (const char* text : texts) {
    char escaped[256];
    ASSERT_EQ(EscapeQuotes(text, escaped, sizeof escaped), 1) << text;
    EXPECT_EQ(LexedBack(escaped), text);
  }
}

TEST(EscapeQuotes, EscapesQuotesAndBackslashes) {
  char out[64];
  ASSERT_EQ(EscapeQuotes("a\"b\"", out, sizeof out), 1);
  EXPECT_STREQ(out, "a\\\"b\\\"");
  ASSERT_EQ(EscapeQuotes("C:\\x", out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\\\x");
}

TEST(EscapeQuotes, RefusesWhatDoesNotFit) {
  char out[8];
  std::memset(out, 'z', sizeof out);
  EXPECT_EQ(EscapeQuotes("abc\"", out, 6), 1);  // 5 characters and the NUL
  EXPECT_STREQ(out, "abc\\\"");
  EXPECT_EQ(EscapeQuotes("abc\"", out, 5), 0);  // no escape is ever cut in half
  EXPECT_STREQ(out, "");
  EXPECT_EQ(EscapeQuotes("abcdefgh", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(EscapeQuotes("", out, 1), 1);
  EXPECT_EQ(EscapeQuotes("a", out, 0), 0);

  const std::string worst(1023, '\\');
  std::vector<char> big(2 * worst.size() + 1);
  EXPECT_EQ(EscapeQuotes(worst.c_str(), big.data(), big.size()), 1);
  EXPECT_EQ(LexedBack(big.data()).size(), 1023u);
}

}  // namespace
