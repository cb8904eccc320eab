#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Test programs start with ZENTAVEL_TRACE unset: tracing is off unless a capture is alive.
TEST(TraceTest, CaptureCollectsWhileAliveOnly) {
  OutputDebugString("before\n");
  {
    ScopedTraceCapture capture;
    EXPECT_TRUE(IsTraceEnabled());
    OutputDebugString("one\n");
    OutputDebugString("two, no line feed");
    OutputDebugString(nullptr);
    OutputDebugString("");
    EXPECT_EQ(capture.Text(), "one\ntwo, no line feed");
    capture.Clear();
    OutputDebugString("three\n");
    EXPECT_EQ(capture.Text(), "three\n");
  }
  EXPECT_FALSE(IsTraceEnabled());
  OutputDebugString("after\n");
  ScopedTraceCapture next;
  EXPECT_EQ(next.Text(), "") << "a new capture starts empty";
}

TEST(TraceTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  ScopedTraceCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // One call writes two lines: they must arrive together.
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 " first half\nthread " + std::to_string(t) + " line " +
                                 std::to_string(i) + " second half\n";
        OutputDebugString(text.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();

  std::istringstream lines(capture.Text());
  std::string first;
  std::string second;
  std::set<std::string> seen;
  std::vector<int> nextLine(kThreads, 0);
  while (std::getline(lines, first)) {
    ASSERT_TRUE(std::getline(lines, second)) << "a call's text was split: " << first;
    ASSERT_GE(first.size(), 11u);
    EXPECT_EQ(first.substr(first.size() - 11), " first half") << first;
    EXPECT_EQ(second, first.substr(0, first.size() - 11) + " second half");
    EXPECT_TRUE(seen.insert(first).second) << "twice: " << first;
    // Each thread's calls arrive in the order it made them.
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(first.c_str(), "thread %d line %d", &t, &i), 2) << first;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, nextLine[static_cast<size_t>(t)]++);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The switch is read when the program starts, so these run in a child process of their own.
TEST(TraceDeathTest, SwitchedOnByTheEnvironmentWritesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ZENTAVEL_TRACE", "1", 1);
  EXPECT_EXIT(
      {
        if (!IsTraceEnabled()) _exit(3);
        OutputDebugString("traced text 42\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "traced text 42");
  setenv("ZENTAVEL_TRACE", "", 1);
}

TEST(TraceDeathTest, ZeroOrEmptySwitchesItOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"0", ""}) {
    setenv("ZENTAVEL_TRACE", value, 1);
    EXPECT_EXIT(
        {
          OutputDebugString("must not appear\n");
          _exit(IsTraceEnabled() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "^$")
        << "ZENTAVEL_TRACE=\"" << value << "\"";
  }
  setenv("ZENTAVEL_TRACE", "", 1);
}

}  // namespace
