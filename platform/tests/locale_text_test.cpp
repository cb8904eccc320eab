#include "platform/locale_text.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/system_time_builder.h"

namespace {

SYSTEMTIME Date(int year, int month, int day) { return MakeSystemTime(year, month, day); }

// A time of day alone: the date fields stay 0.
SYSTEMTIME Time(int hour, int minute, int second) {
  return MakeSystemTime(0, 0, 0, hour, minute, second);
}

std::string TimeText(const SYSTEMTIME& st, bool noSeconds) {
  char text[128];
  const int n = GetTimeFormat(st, noSeconds, text, sizeof(text));
  EXPECT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(text) + 1);
  return text;
}

std::string DateText(const SYSTEMTIME& st, bool shortDate) {
  char text[128];
  const int n = GetDateFormat(st, shortDate, text, sizeof(text));
  EXPECT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(text) + 1);
  return text;
}

// What the tests expect of one locale; names as LOCPATH holds them.
struct LocaleCase {
  const char* name;
  const char* separator;  // thousands
  const char* shortDate;  // 2000-02-29
  const char* longDate;
  const char* time;       // 13:05:09
  const char* timeNoSeconds;
};

const LocaleCase kLocales[] = {
    {"C", ",", "02/29/2000", "Tuesday 29 February 2000", "13:05:09", "13:05"},
    {"en_US.UTF-8", ",", "02/29/2000", "Tuesday 29 February 2000", "01:05:09 PM", "01:05 PM"},
    {"de_DE.UTF-8", ".", "29.02.2000", "Dienstag 29 Februar 2000", "13:05:09", "13:05"},
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class LocaleTextTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    if (!SetUserLocaleName(GetParam().name)) {
      GTEST_SKIP() << GetParam().name << " is not installed (LOCPATH)";
    }
  }
  void TearDown() override { SetUserLocaleName(nullptr); }

  static SYSTEMTIME Read(const std::string& text, uint32_t flags = 0) {
    SYSTEMTIME st{};
    EXPECT_EQ(VarDateFromStr(text.c_str(), nullptr, flags, &st), 1) << '"' << text << '"';
    return st;
  }
};

TEST_P(LocaleTextTest, WritesTheLocalesForms) {
  const LocaleCase& c = GetParam();
  EXPECT_EQ(TimeText(Time(13, 5, 9), false), c.time);
  EXPECT_EQ(TimeText(Time(13, 5, 9), true), c.timeNoSeconds);
  EXPECT_EQ(DateText(Date(2000, 2, 29), true), c.shortDate);
  EXPECT_EQ(DateText(Date(2000, 2, 29), false), c.longDate);
}

TEST_P(LocaleTextTest, EveryHourOfADayReadsBack) {
  for (int hour = 0; hour < 24; ++hour) {
    for (const auto& [minute, second] : {std::pair{0, 0}, std::pair{5, 9}, std::pair{59, 59}}) {
      for (const bool noSeconds : {false, true}) {
        const std::string text = TimeText(Time(hour, minute, second), noSeconds);
        SCOPED_TRACE(text);
        const SYSTEMTIME st = Read(text);
        EXPECT_EQ(st.wHour, hour);
        EXPECT_EQ(st.wMinute, minute);
        EXPECT_EQ(st.wSecond, noSeconds ? 0 : second);
        EXPECT_EQ(st.wMilliseconds, 0);
        // No date in the text: the day before the last day of 1899.
        EXPECT_EQ(st.wYear, 1899);
        EXPECT_EQ(st.wMonth, 12);
        EXPECT_EQ(st.wDay, 30);
        EXPECT_EQ(st.wDayOfWeek, 6);
      }
    }
  }
}

TEST_P(LocaleTextTest, DatesReadBackInBothForms) {
  struct Case {
    SYSTEMTIME date;
    int weekday;
  };
  const Case cases[] = {
      {Date(1601, 1, 1), 1},   {Date(1899, 12, 30), 6}, {Date(1999, 12, 31), 5},
      {Date(2000, 2, 29), 2},  {Date(2024, 3, 31), 0},  {Date(2024, 5, 1), 3},
      {Date(2068, 7, 4), 3},   {Date(2100, 2, 28), 0},  {Date(9999, 12, 31), 5},
  };
  for (const Case& c : cases) {
    for (const bool shortDate : {true, false}) {
      const std::string text = DateText(c.date, shortDate);
      SCOPED_TRACE(text);
      const SYSTEMTIME st = Read(text);
      EXPECT_EQ(st.wYear, c.date.wYear);
      EXPECT_EQ(st.wMonth, c.date.wMonth);
      EXPECT_EQ(st.wDay, c.date.wDay);
      EXPECT_EQ(st.wDayOfWeek, c.weekday);
      EXPECT_EQ(st.wHour + st.wMinute + st.wSecond, 0) << "no time: midnight";
    }
  }
}

TEST_P(LocaleTextTest, DateAndTimeTogetherAndTheFlags) {
  const SYSTEMTIME date = Date(2021, 7, 4);
  const SYSTEMTIME time = Time(0, 30, 15);
  for (const bool shortDate : {true, false}) {
    for (const bool noSeconds : {false, true}) {
      const std::string text = DateText(date, shortDate) + " " + TimeText(time, noSeconds);
      SCOPED_TRACE(text);
      SYSTEMTIME st = Read(text);
      EXPECT_EQ(st.wYear, 2021);
      EXPECT_EQ(st.wMonth, 7);
      EXPECT_EQ(st.wDay, 4);
      EXPECT_EQ(st.wDayOfWeek, 0);
      EXPECT_EQ(st.wHour, 0);
      EXPECT_EQ(st.wMinute, 30);
      EXPECT_EQ(st.wSecond, noSeconds ? 0 : 15);

      st = Read(text, VAR_TIMEVALUEONLY);
      EXPECT_EQ(st.wYear, 1899);
      EXPECT_EQ(st.wDay, 30);
      EXPECT_EQ(st.wMinute, 30);
      st = Read(text, VAR_DATEVALUEONLY);
      EXPECT_EQ(st.wYear, 2021);
      EXPECT_EQ(st.wMinute, 0);
    }
  }
}

TEST_P(LocaleTextTest, ReadsIsoFormsAndIgnoresSurroundingBlanks) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"2021-07-04", 2021, 7, 4, 0, 0, 0},
      {"13:45", 1899, 12, 30, 13, 45, 0},
      {"13:45:30", 1899, 12, 30, 13, 45, 30},
      {"00:00", 1899, 12, 30, 0, 0, 0},
      {"2021-07-04 13:45:30", 2021, 7, 4, 13, 45, 30},
      {"2021-07-04T13:45", 2021, 7, 4, 13, 45, 0},
      {"  \t2021-07-04 13:45 \n", 2021, 7, 4, 13, 45, 0},
  };
  for (const Case& c : cases) {
    const SYSTEMTIME st = Read(c.text);
    EXPECT_EQ(st.wYear, c.year) << c.text;
    EXPECT_EQ(st.wMonth, c.month) << c.text;
    EXPECT_EQ(st.wDay, c.day) << c.text;
    EXPECT_EQ(st.wHour, c.hour) << c.text;
    EXPECT_EQ(st.wMinute, c.minute) << c.text;
    EXPECT_EQ(st.wSecond, c.second) << c.text;
  }
}

TEST_P(LocaleTextTest, RejectsLeftoversAndImpossibleValues) {
  const std::string longDate = DateText(Date(2000, 2, 29), false);  // a Tuesday
  const std::string monday = DateText(Date(2000, 2, 28), false);
  const std::string wrongWeekday =
      monday.substr(0, monday.find(' ')) + longDate.substr(longDate.find(' '));
  const std::string rejected[] = {
      "",
      "   ",
      "hello",
      "2021-02-30",
      "2021-13-01",
      "2021-00-10",
      "0099-01-01",
      "25:00",
      "12:60",
      "12:30:61",
      "99:99:99",
      "13:45 extra",
      "13:45:30:12",
      "2021-07-04x",
      "2021-07-04 13:45 2021-07-04",
      TimeText(Time(13, 5, 9), false) + " 7",
      DateText(Date(2000, 2, 29), true) + ".",
      longDate + " x",
      wrongWeekday,
  };
  for (const std::string& text : rejected) {
    SYSTEMTIME st = Date(1, 2, 3);
    EXPECT_EQ(VarDateFromStr(text.c_str(), nullptr, 0, &st), 0) << '"' << text << '"';
    EXPECT_EQ(st.wYear, 1) << "written on failure";
  }
  SYSTEMTIME st{};
  EXPECT_EQ(VarDateFromStr(nullptr, nullptr, 0, &st), 0);
}

TEST_P(LocaleTextTest, GroupsDigits) {
  const std::string sep = GetParam().separator;
  EXPECT_EQ(GetNumberFormat(0), "0");
  EXPECT_EQ(GetNumberFormat(999), "999");
  EXPECT_EQ(GetNumberFormat(-999), "-999");
  EXPECT_EQ(GetNumberFormat(1000), "1" + sep + "000");
  EXPECT_EQ(GetNumberFormat(-1234567), "-1" + sep + "234" + sep + "567");
  EXPECT_EQ(GetNumberFormat(123456789012LL), "123" + sep + "456" + sep + "789" + sep + "012");
  EXPECT_EQ(GetNumberFormat(LLONG_MAX),
            "9" + sep + "223" + sep + "372" + sep + "036" + sep + "854" + sep + "775" + sep + "807");
  EXPECT_EQ(GetNumberFormat(LLONG_MIN),
            "-9" + sep + "223" + sep + "372" + sep + "036" + sep + "854" + sep + "775" + sep + "808");
}

TEST_P(LocaleTextTest, BuffersAndFieldsAreChecked) {
  const std::string text = TimeText(Time(13, 5, 9), false);
  std::string small(text.size(), 'x');  // no room for the NUL
  EXPECT_EQ(GetTimeFormat(Time(13, 5, 9), false, small.data(), small.size()), 0);
  EXPECT_EQ(small[0], '\0');
  std::string exact(text.size() + 1, 'x');
  EXPECT_EQ(GetTimeFormat(Time(13, 5, 9), false, exact.data(), exact.size()),
            static_cast<int>(text.size() + 1));
  EXPECT_EQ(GetTimeFormat(Time(13, 5, 9), false, nullptr, 0), 0);

  char out[64] = "x";
  EXPECT_EQ(GetTimeFormat(Time(24, 0, 0), false, out, sizeof(out)), 0);
  EXPECT_EQ(GetTimeFormat(Time(0, 60, 0), true, out, sizeof(out)), 0);
  EXPECT_EQ(GetTimeFormat(Time(0, 0, 60), false, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "");
  for (const SYSTEMTIME& bad : {Date(2001, 2, 29), Date(2000, 13, 1), Date(2000, 4, 31),
                                Date(2000, 0, 1), Date(1600, 12, 31), Date(2000, 1, 0)}) {
    std::strcpy(out, "x");
    EXPECT_EQ(GetDateFormat(bad, true, out, sizeof(out)), 0) << bad.wYear << "-" << bad.wMonth;
    EXPECT_EQ(GetDateFormat(bad, false, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTextTest, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<LocaleCase>& param) {
                           std::string name = param.param.name;
                           return name.substr(0, name.find('.'));
                         });

class LocaleTextFixedTest : public ::testing::Test {
 protected:
  void TearDown() override { SetUserLocaleName(nullptr); }
};

TEST_F(LocaleTextFixedTest, AtLeastOneLocaleBeyondCIsThere) {
  // The locale tests above skip a locale that is missing; they must not all skip.
  const bool english = SetUserLocaleName("en_US.UTF-8") == 1;
  const bool german = SetUserLocaleName("de_DE.UTF-8") == 1;
  EXPECT_TRUE(english || german) << "no test locale under LOCPATH";
}

TEST_F(LocaleTextFixedTest, TwelveHourMidnightAndNoon) {
  if (!SetUserLocaleName("en_US.UTF-8")) GTEST_SKIP() << "en_US.UTF-8 is not installed";
  struct Case {
    int hour;
    const char* withSeconds;
    const char* withoutSeconds;
  };
  const Case cases[] = {
      {0, "12:00:00 AM", "12:00 AM"},
      {12, "12:00:00 PM", "12:00 PM"},
      {11, "11:00:00 AM", "11:00 AM"},
      {23, "11:00:00 PM", "11:00 PM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeText(Time(c.hour, 0, 0), false), c.withSeconds);
    EXPECT_EQ(TimeText(Time(c.hour, 0, 0), true), c.withoutSeconds);
    for (const char* text : {c.withSeconds, c.withoutSeconds}) {
      SYSTEMTIME st{};
      ASSERT_EQ(VarDateFromStr(text, nullptr, 0, &st), 1) << text;
      EXPECT_EQ(st.wHour, c.hour) << text;
    }
  }
  // A 24-hour text is read too, and twelve o'clock without a day half is noon.
  SYSTEMTIME st{};
  ASSERT_EQ(VarDateFromStr("12:30", nullptr, 0, &st), 1);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(VarDateFromStr("13:30 PM", nullptr, 0, &st), 0);
}

TEST_F(LocaleTextFixedTest, ReadsInANamedLocale) {
  if (!SetUserLocaleName("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  const std::string text = DateText(Date(2024, 3, 31), false) + " " + TimeText(Time(17, 1, 2), false);
  ASSERT_EQ(SetUserLocaleName("C"), 1);
  SYSTEMTIME st{};
  EXPECT_EQ(VarDateFromStr(text.c_str(), nullptr, 0, &st), 0) << "German names in C: " << text;
  ASSERT_EQ(VarDateFromStr(text.c_str(), "de_DE.UTF-8", 0, &st), 1) << text;
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 31);
  EXPECT_EQ(st.wHour, 17);
  EXPECT_EQ(st.wSecond, 2);
  EXPECT_EQ(VarDateFromStr("2024-03-31", "xx_NOWHERE.UTF-8", 0, &st), 0);
}

TEST_F(LocaleTextFixedTest, TwoDigitYearsTypedInTheCLocale) {
  ASSERT_EQ(SetUserLocaleName("C"), 1);
  SYSTEMTIME st{};
  ASSERT_EQ(VarDateFromStr("12/31/99", nullptr, 0, &st), 1);
  EXPECT_EQ(st.wYear, 1999);
  ASSERT_EQ(VarDateFromStr("01/02/03", nullptr, 0, &st), 1);
  EXPECT_EQ(st.wYear, 2003);
}

TEST_F(LocaleTextFixedTest, UnknownLocaleLeavesTheUsersLocale) {
  ASSERT_EQ(SetUserLocaleName("C"), 1);
  const std::string before = TimeText(Time(13, 5, 9), false);
  EXPECT_EQ(SetUserLocaleName("xx_NOWHERE.UTF-8"), 0);
  EXPECT_EQ(TimeText(Time(13, 5, 9), false), before);
  EXPECT_EQ(SetUserLocaleName(""), 1) << "back to the environment's";
}

}  // namespace
