#include "shared/text_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/locale_text.h"
#include "platform/trace.h"
#include "testing/allowed_processors.h"

namespace {

uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;  // socket byte order
}

// ---------------------------------------------------------------------------------------
// Command lines

struct SplitCase {
  const char* text;
  size_t count;
  std::vector<std::string> parts;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.text << "\" count " << c.count; }

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsIntoParts) {
  const SplitCase& c = GetParam();
  std::vector<char*> parts(c.count, reinterpret_cast<char*>(1));
  size_t n = SplitCommandLine(c.text, parts.data(), c.count, ' ');
  ASSERT_EQ(n, c.parts.size()) << c.text;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_NE(parts[i], nullptr) << "part " << i << " of " << c.text;
    EXPECT_EQ(parts[i], c.parts[i]) << "part " << i << " of " << c.text;
  }
  for (size_t i = n; i < c.count; ++i) EXPECT_EQ(parts[i], nullptr) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    testing::Values(
        SplitCase{"a \"b c\" d", 9, {"a", "b c", "d"}},
        SplitCase{"SVC", 9, {"SVC"}},
        SplitCase{"  KILL   now", 9, {"KILL", "now"}},
        // A quoted stretch that begins inside a part.
        SplitCase{"a\"b c\"d e", 9, {"ab cd", "e"}},
        // An unclosed quote runs to the end of the text.
        SplitCase{"x \"y z", 9, {"x", "y z"}},
        SplitCase{"\"C:/Program Files/zentavel\" SVC", 9, {"C:/Program Files/zentavel", "SVC"}},
        // Only count - 1 parts fit: the rest is dropped and every returned part is valid.
        SplitCase{"a b c", 3, {"a", "b"}},
        SplitCase{"a b c d e f g h i j k", 9, {"a", "b", "c", "d", "e", "f", "g", "h"}},
        // Too small an array stores nothing and says so.
        SplitCase{"a b", 1, {}}, SplitCase{"a b", 0, {}}));

TEST(SplitCommandLine, TakesOtherSeparators) {
  char* parts[5];
  size_t n = SplitCommandLine("one,\"two,three\",four", parts, 5, ',');
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(parts[0], "one");
  EXPECT_STREQ(parts[1], "two,three");
  EXPECT_STREQ(parts[2], "four");
}

TEST(SplitCommandLine, CutsOverlongTextWithinItsBuffer) {
  std::string text(5000, 'x');
  char* parts[3];
  size_t n = SplitCommandLine(text.c_str(), parts, 3, ' ');
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(std::strlen(parts[0]), 1023u);
}

// ---------------------------------------------------------------------------------------
// Server addresses

struct ParseCase {
  const char* text;
  int result;
  const char* address;  // dotted, when result is 1
  uint16_t port;        // expected port; 4242 means "left as it was"
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseServerAddressTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseServerAddressTest, Parses) {
  const ParseCase& c = GetParam();
  uint32_t address = 0xDEADBEEF;
  uint16_t port = 4242;
  ASSERT_EQ(ParseServerAddress(c.text, &address, &port), c.result) << c.text;
  if (c.result == 1) {
    EXPECT_EQ(address, Addr(c.address)) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  } else {
    EXPECT_EQ(address, 0xDEADBEEFu) << "a refused text leaves the address: " << c.text;
    EXPECT_EQ(port, 4242) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseServerAddressTest,
    testing::Values(
        ParseCase{"(default):27015", 1, "0.0.0.0", 27015},
        ParseCase{"(Default):27015", 1, "0.0.0.0", 27015},
        ParseCase{"(DEFAULT)", 1, "0.0.0.0", 4242},
        ParseCase{"192.168.1.20", 1, "192.168.1.20", 4242},
        ParseCase{"10.0.0.1:27960", 1, "10.0.0.1", 27960},
        ParseCase{"0.0.0.0:27015", 1, "0.0.0.0", 27015},
        ParseCase{"255.255.255.255:65535", 1, "255.255.255.255", 65535},
        ParseCase{"1.2.3.4:5:6", 1, "1.2.3.4", 5},  // tokens after the port are ignored
        ParseCase{".1.2.3", 1, "0.1.2.3", 4242},     // a leading empty token counts as 0
        ParseCase{"1.2.3", 0, nullptr, 0},
        ParseCase{"1.2.3.x4", 0, nullptr, 0},
        ParseCase{"1.2.-3.4", 0, nullptr, 0},
        ParseCase{"", 0, nullptr, 0},
        ParseCase{"host.example.com", 0, nullptr, 0},
        ParseCase{"1.2.(default).4", 0, nullptr, 0},
        // Numbers that do not fit are refused, not cut to their low bits.
        ParseCase{"1.2.3.300", 0, nullptr, 0},
        ParseCase{"256.0.0.1", 0, nullptr, 0},
        ParseCase{"1.2.3.4:65536", 0, nullptr, 0},
        ParseCase{"1.2.3.4:99999999999999999999999999", 0, nullptr, 0},
        ParseCase{"1.2.3.00000000000000000000000000000004", 1, "1.2.3.4", 4242}));

TEST(ParseServerAddress, RefusesOverlongText) {
  std::string text = "1.2.3.4:27015" + std::string(100, ':');
  uint32_t address = 7;
  EXPECT_EQ(ParseServerAddress(text.c_str(), &address, nullptr), 0);
  EXPECT_EQ(address, 7u);
}

TEST(ParseServerAddress, PortPointerMayBeNull) {
  uint32_t address = 0;
  ASSERT_EQ(ParseServerAddress("127.0.0.1:27015", &address, nullptr), 1);
  EXPECT_EQ(address, Addr("127.0.0.1"));
}

TEST(FormatServerAddress, WritesKeyForm) {
  struct {
    const char* address;
    uint16_t port;
    const char* text;
  } cases[] = {
      {"127.0.0.1", 0, "127.0.0.1"},
      {"127.0.0.1", 27015, "127.0.0.1:27015"},
      {"0.0.0.0", 27015, "0.0.0.0:27015"},
      {"0.0.0.0", 0, "0.0.0.0"},
      {"255.255.255.255", 65535, "255.255.255.255:65535"},
  };
  for (const auto& c : cases) {
    char out[kServerAddressTextSize];
    EXPECT_STREQ(FormatServerAddress(Addr(c.address), c.port, out, sizeof out), c.text);
    // And the text reads back as the same address and port.
    uint32_t address = 1;
    uint16_t port = 0;
    ASSERT_EQ(ParseServerAddress(out, &address, &port), 1);
    EXPECT_EQ(address, Addr(c.address));
    EXPECT_EQ(port, c.port);
  }
}

TEST(FormatServerAddress, TooSmallOutputGivesEmptyText) {
  char out[8] = "xxxxxxx";
  FormatServerAddress(Addr("192.168.100.100"), 27015, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------------------
// Tokenizer

TEST(CTokenizer, SplitsInPlace) {
  struct {
    const char* text;
    const char* separators;
    std::vector<std::string> tokens;
  } cases[] = {
      {".1.2.3", ".:", {"", "1", "2", "3"}},
      {"1.2.3.4:27015", ".:", {"1", "2", "3", "4", "27015"}},
      {"a,,b,", ",", {"a", "b"}},  // runs of separators give no empty tokens
      {"", ",", {}},
      {"alone", ",", {"alone"}},
      {"\xe9t\xe9:\xfc", ":", {"\xe9t\xe9", "\xfc"}},  // bytes above 127 are plain bytes
  };
  for (const auto& c : cases) {
    std::string buffer = c.text;
    CTokenizer tokenizer;
    std::vector<std::string> got;
    for (char* t = tokenizer.Next(buffer.data(), c.separators); t != nullptr;
         t = tokenizer.Next(nullptr, c.separators)) {
      got.push_back(t);
    }
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(tokenizer.Next(nullptr, c.separators), nullptr) << "stays at the end: " << c.text;
  }
}

TEST(CTokenizer, NullBeforeAnyTextIsTheEnd) {
  CTokenizer tokenizer;
  EXPECT_EQ(tokenizer.Next(nullptr, ","), nullptr);
}

// ---------------------------------------------------------------------------------------
// Paths

TEST(JoinPath, JoinsWithOneSeparator) {
  struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/opt/zentavel/", "/games.ini", "/opt/zentavel/games.ini"},
      {"/opt/zentavel", "games.ini", "/opt/zentavel/games.ini"},
      {"/opt/zentavel/", "games.ini", "/opt/zentavel/games.ini"},
      {"/opt/zentavel", "/games.ini", "/opt/zentavel/games.ini"},
      {"", "games.ini", "/games.ini"},
      {"/", "//x", "//x"},  // only one leading separator of the name is dropped
  };
  for (const auto& c : cases) {
    char out[300];
    EXPECT_STREQ(JoinPath(c.folder, c.name, out, sizeof out), c.joined)
        << c.folder << " + " << c.name;
  }
}

TEST(JoinPath, RefusesWhatDoesNotFit) {
  char out[16];
  EXPECT_STREQ(JoinPath("/opt/zentavel", "games.ini", out, sizeof out), "");
  char big[600];
  std::string folder(255, 'a');
  EXPECT_STREQ(JoinPath(folder.c_str(), "x", big, sizeof big), "") << "folder over 254";
  folder.resize(254);
  EXPECT_STREQ(JoinPath(folder.c_str(), "x", big, sizeof big), (folder + "/x").c_str());
}

TEST(GetProgramFolder, KeepsTheTrailingSeparator) {
  char folder[4096];
  char* end = GetProgramFolder(nullptr, folder, sizeof folder);
  ASSERT_NE(end, nullptr);
  ASSERT_GT(end, folder);
  EXPECT_EQ(end[-1], '/');
  EXPECT_EQ(*end, '\0');
  // Joining this test program's own name gives a file that exists.
  char self[4096];
  ASSERT_GT(GetModuleFileName(nullptr, self, sizeof self), 0u);
  char joined[4096];
  JoinPath(folder, std::strrchr(self, '/') + 1, joined, sizeof joined);
  EXPECT_STREQ(joined, self);
  EXPECT_EQ(access(joined, X_OK), 0);
}

TEST(GetProgramFolder, TooSmallBufferFails) {
  char folder[4];
  EXPECT_EQ(GetProgramFolder(nullptr, folder, sizeof folder), nullptr);
  EXPECT_STREQ(folder, "");
}

// ---------------------------------------------------------------------------------------
// Replacing and trimming

TEST(ErrnoText, IsTheSystemsTextOfTheValue) {
  struct Case {
    int error;
    const char* text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {ELOOP, "Too many levels of symbolic links"},
      {99999, "Unknown error 99999"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrnoText(c.error), c.text) << c.error;
}

TEST(ReplaceAll, ReplacesEveryOccurrence) {
  struct {
    const char* text;
    const char* key;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"+port %port% +ip %addr%", "%port%", "27015", "+port 27015 +ip %addr%"},
      {"%port%%port%", "%port%", "1", "11"},
      {"none here", "%port%", "1", "none here"},
      {"abc", "", "x", "abc"},
      {"%map%", "%map%", "", ""},
      // A replacement that holds its own key ends, each occurrence replaced once.
      {"a %x% b %x%", "%x%", "<%x%>", "a <%x%> b <%x%>"},
      {"aaa", "a", "aa", "aaaaaa"},
  };
  for (const auto& c : cases) {
    char text[256];
    std::strcpy(text, c.text);
    EXPECT_EQ(ReplaceAll(text, sizeof text, c.key, c.replacement), 1) << c.text;
    EXPECT_STREQ(text, c.result) << c.text;
  }
}

TEST(ReplaceAll, RefusesAResultThatDoesNotFit) {
  char text[12] = "%p% and %p%";
  EXPECT_EQ(ReplaceAll(text, sizeof text, "%p%", "12345"), 0);
  EXPECT_STREQ(text, "%p% and %p%");
  char exact[14] = "%p% and %p%";
  EXPECT_EQ(ReplaceAll(exact, sizeof exact, "%p%", "1234"), 1);  // 13 characters and NUL
  EXPECT_STREQ(exact, "1234 and 1234");
}

TEST(ReplaceNumber, WritesDecimal) {
  char text[64] = "+port %port%";
  EXPECT_EQ(ReplaceNumber(text, sizeof text, "%port%", 27960), 1);
  EXPECT_STREQ(text, "+port 27960");
  char negative[64] = "[%n%]";
  EXPECT_EQ(ReplaceNumber(negative, sizeof negative, "%n%", -5), 1);
  EXPECT_STREQ(negative, "[-5]");
}

TEST(TrimWhiteSpace, TrimsBothEnds) {
  struct {
    const char* text;
    const char* trimmed;
  } cases[] = {{"  map dm6 \t\n", "map dm6"}, {"", ""}, {" \t ", ""}, {"x", "x"}, {"a b", "a b"}};
  for (const auto& c : cases) {
    char text[64];
    std::strcpy(text, c.text);
    EXPECT_STREQ(TrimWhiteSpace(text), c.trimmed);
  }
}

// ---------------------------------------------------------------------------------------
// Message inserts

TEST(FormatMessageText, FormatsInserts) {
  char out[128];
  ASSERT_EQ(FormatMessageText(out, sizeof out, "sv_hostname \"%1\" on %2!d!", {"My Server", 27960}), 1);
  EXPECT_STREQ(out, "sv_hostname \"My Server\" on 27960");
  ASSERT_EQ(FormatMessageText(out, sizeof out, "kick %1 %2", {"bob"}), 1);
  EXPECT_STREQ(out, "kick bob ") << "a missing insert is empty";
}

TEST(FormatMessageText, CutsToTheOutputAndFailsEmpty) {
  char out[6];
  ASSERT_EQ(FormatMessageText(out, sizeof out, "%1", {"abcdefghij"}), 1);
  EXPECT_STREQ(out, "abcde");
  char bad[16] = "previous";
  EXPECT_EQ(FormatMessageText(bad, sizeof bad, "%1!", {"x"}), 0);
  EXPECT_STREQ(bad, "");
}

// ---------------------------------------------------------------------------------------
// Versions, platform, traces

TEST(GetFileVersionText, ReadsAnotherProgramsVersionWithBraces) {
  char version[100];
  ASSERT_EQ(GetFileVersionText(ZV_VERSION_PROBE_PATH, version, sizeof version), 1);
  EXPECT_STREQ(version, "9.8.7.6 {probe}");
  char small[6];
  ASSERT_EQ(GetFileVersionText(ZV_VERSION_PROBE_PATH, small, sizeof small), 1);
  EXPECT_STREQ(small, "9.8.7");
}

TEST(GetFileVersionText, FailsForAFileWithout) {
  char version[100] = "unchanged";
  EXPECT_EQ(GetFileVersionText("/nonexistent/zentavel", version, sizeof version), 0);
  EXPECT_STREQ(version, "unchanged");
}

TEST(Platform, LinuxCountsAsWindowsNT) {
  EXPECT_EQ(IsWindowsNT(), 1);
  EXPECT_EQ(IsWindows9x(), 0);
  EXPECT_EQ(IsNtServer("no-such-machine-anywhere"), 0);
}

TEST(GetFileTimeAndSize, ReportsSizeAndTime) {
  char path[] = "/tmp/zv_text_utils_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  FILETIME ft{0, 0};
  uint32_t size = 0;
  EXPECT_EQ(GetFileTimeAndSize(path, &ft, &size), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_NE(ft.dwHighDateTime, 0u);
  EXPECT_EQ(GetFileTimeAndSize(path, nullptr, nullptr), 1);
  unlink(path);
  EXPECT_EQ(GetFileTimeAndSize(path, &ft, &size), 0);
}

// On this process itself: the run's first processor, which a 32-bit mask can name unless
// the run is limited to processors beyond it. Other processors are given back at the end.
TEST(SetAffinityIfSupported, AcceptsTheFirstProcessorOfTheRunAndRefusesNone) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  const std::vector<int> allowed = AllowedProcessors();
  ASSERT_FALSE(allowed.empty());
  const int first = allowed.front();
  const bool reachable = first < 32;
  if (reachable) {
    EXPECT_EQ(SetAffinityIfSupported(0, uint32_t{1} << first), 1);
    EXPECT_EQ(AllowedProcessors(), std::vector<int>{first});
  }
  EXPECT_EQ(SetAffinityIfSupported(0, 0), 0);
  // Processors that do not exist or may not be used are ignored.
  EXPECT_EQ(SetAffinityIfSupported(0, 0xFFFFFFFF), reachable ? 1 : 0);
  EXPECT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(TraceDebug, WritesLinesToTheDebugOutput) {
  ScopedTraceCapture capture;
  TraceDebug("Failed to CoCreateInstance: 0x%X", 0x80040154u);
  TraceBox("box %d", 7);
  EXPECT_EQ(capture.Text(), "Failed to CoCreateInstance: 0x80040154\nTRACE: box 7\n");
}

TEST(TraceDebug, CutsLongTextTo510Characters) {
  ScopedTraceCapture capture;
  std::string big(2000, 'q');
  TraceDebug("%s", big.c_str());
  EXPECT_EQ(capture.Text(), std::string(510, 'q') + "\n");
  capture.Clear();
  TraceBox("%s", big.c_str());
  EXPECT_EQ(capture.Text(), "TRACE: " + std::string(511, 'q') + "\n");
}

TEST(GetLocalAddresses, LoopbackComesLastAndCountIsBounded) {
  uint32_t addresses[16];
  uint32_t count = 16;
  GetLocalAddresses(addresses, &count);
  ASSERT_GE(count, 1u);
  bool seen_loopback = false;
  for (uint32_t i = 0; i < count; ++i) {
    bool loopback = (addresses[i] & 0xFF) == 127;  // first octet in the lowest byte
    if (seen_loopback) {
      EXPECT_TRUE(loopback) << "a non-loopback address after loopback";
    }
    seen_loopback = seen_loopback || loopback;
  }
  EXPECT_TRUE(seen_loopback);
  uint32_t one[1] = {0};
  uint32_t n = 1;
  GetLocalAddresses(one, &n);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(one[0], addresses[0]);
  uint32_t none = 0;
  GetLocalAddresses(nullptr, &none);
  EXPECT_EQ(none, 0u);
}

// ---------------------------------------------------------------------------------------
// Date, time and numbers

class LocaleTextTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The build compiles these locales for the tests (LOCPATH).
    ASSERT_EQ(SetUserLocaleName(GetParam()), 1) << "locale " << GetParam() << " missing";
  }
  void TearDown() override { SetUserLocaleName(nullptr); }
};

TEST_P(LocaleTextTest, TimeTextReadsBack) {
  for (int hour = 0; hour < 24; ++hour) {
    for (bool no_seconds : {false, true}) {
      SYSTEMTIME st{2026, 12, 3, 16, static_cast<uint16_t>(hour), 30, 45, 0};
      char text[64];
      ASSERT_GT(FormatTimeText(st, text, sizeof text, no_seconds), 0);
      SYSTEMTIME back{2001, 2, 5, 3, 9, 9, 9, 999};
      ASSERT_EQ(ParseDateTimeText(text, 0, nullptr, &back, true, false), 1) << text;
      EXPECT_EQ(back.wHour, hour) << text;
      EXPECT_EQ(back.wMinute, 30) << text;
      EXPECT_EQ(back.wSecond, no_seconds ? 0 : 45) << text;
      EXPECT_EQ(back.wMilliseconds, 0) << text;
      // The date was not asked for and stays as it was.
      EXPECT_EQ(back.wYear, 2001);
      EXPECT_EQ(back.wMonth, 2);
      EXPECT_EQ(back.wDay, 3);
    }
  }
}

TEST_P(LocaleTextTest, ShortDateReadsBack) {
  SYSTEMTIME st{2024, 2, 4, 29, 0, 0, 0, 0};
  char text[64];
  ASSERT_GT(FormatDateText(st, text, sizeof text, true), 0);
  SYSTEMTIME back{};
  ASSERT_EQ(ParseDateTimeText(text, 0, nullptr, &back, false, true), 1) << text;
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
}

TEST_P(LocaleTextTest, ThousandsNeverShowDecimals) {
  std::string text = FormatThousands(1234567);
  std::string digits;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') digits += ch;
  }
  EXPECT_EQ(digits, "1234567") << text;
  EXPECT_GT(text.size(), digits.size()) << "grouped: " << text;
  EXPECT_EQ(FormatThousands(999), "999");
  EXPECT_EQ(FormatThousands(0), "0");
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleTextTest,
                         testing::Values("C", "en_US.UTF-8", "de_DE.UTF-8"));

TEST(FormatThousands, GroupsByTheLocale) {
  ASSERT_EQ(SetUserLocaleName("C"), 1);
  EXPECT_EQ(FormatThousands(1234567), "1,234,567");
  EXPECT_EQ(FormatThousands(-1234), "-1,234");
  ASSERT_EQ(SetUserLocaleName("de_DE.UTF-8"), 1);
  EXPECT_EQ(FormatThousands(1234567), "1.234.567");
  SetUserLocaleName(nullptr);
}

TEST(ParseDateTimeText, RejectsWhatIsNoTimeAndKeepsTheOutput) {
  ASSERT_EQ(SetUserLocaleName("C"), 1);
  SYSTEMTIME st{2026, 1, 4, 1, 10, 20, 30, 0};
  SYSTEMTIME before = st;
  for (const char* text : {"", "tomorrow", "25:00", "12:61", "10:30 and more"}) {
    EXPECT_EQ(ParseDateTimeText(text, 0, nullptr, &st, true, true), 0) << text;
    EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0) << text;
  }
  std::string long_text(300, '1');
  EXPECT_EQ(ParseDateTimeText(long_text.c_str(), 0, nullptr, &st, true, true), 0);
  SetUserLocaleName(nullptr);
}

}  // namespace
