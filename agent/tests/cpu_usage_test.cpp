// The CPU usage sampler over fixture statistics files: the busy share per processor,
// figures held within 0 to 100, processors missing from a sample, files that cannot be
// read, the memory of the last sample, and the sampling thread.

#include "agent/cpu_usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/tests/scoped_temp_dir.h"

namespace {

// A /proc/stat line: user nice system idle iowait irq softirq steal guest guest_nice.
std::string Line(int cpu, uint64_t busy, uint64_t idle, uint64_t iowait = 0) {
  char text[200];
  std::snprintf(text, sizeof text, "cpu%d %llu 0 0 %llu %llu 0 0 0 7 0\n", cpu,
                static_cast<unsigned long long>(busy), static_cast<unsigned long long>(idle),
                static_cast<unsigned long long>(iowait));
  return text;
}

class CpuUsage : public testing::Test {
 protected:
  void Write(const std::string& lines) {
    std::ofstream out(path_, std::ios::trunc);
    out << "cpu  1 2 3 4 5 6 7 8 9 10\n" << lines << "intr 12 34 56\nctxt 99\n";
  }

  ScopedTempDir dir_;
  std::string path_ = dir_.path() + "/stat";
};

TEST_F(CpuUsage, BusyShareOfTheLastPeriodPerProcessor) {
  Write(Line(0, 100, 100) + Line(1, 100, 100, 50) + Line(2, 5, 5));
  CCpuUsageSampler sampler(path_);
  ASSERT_EQ(sampler.Start(3600000, 3), 1);  // the test takes the samples itself
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(sampler.GetUsage(n), 0u) << "before the second sample";
  EXPECT_EQ(sampler.GetUsage(3), kCpuUsageUnknown);

  // cpu0: 75 busy of 100; cpu1: 20 busy, 60 idle and 20 I/O wait (idle) of 100; cpu2 does
  // not move (keeps its figure).
  Write(Line(0, 175, 125) + Line(1, 120, 160, 70) + Line(2, 5, 5));
  ASSERT_EQ(sampler.TakeSample(), 1);
  EXPECT_EQ(sampler.GetUsage(0), 75u);
  EXPECT_EQ(sampler.GetUsage(1), 20u);
  EXPECT_EQ(sampler.GetUsage(2), 0u);

  // cpu1 is off line in this sample: it keeps its figure; cpu0 idles; a counter that went
  // back says nothing.
  Write(Line(0, 175, 225) + Line(2, 1, 1));
  ASSERT_EQ(sampler.TakeSample(), 1);
  EXPECT_EQ(sampler.GetUsage(0), 0u);
  EXPECT_EQ(sampler.GetUsage(1), 20u);
  EXPECT_EQ(sampler.GetUsage(2), 0u);

  // cpu1 back: measured against its last counters. A file that cannot be read changes
  // nothing.
  Write(Line(0, 275, 225) + Line(1, 170, 210, 70));
  ASSERT_EQ(sampler.TakeSample(), 1);
  EXPECT_EQ(sampler.GetUsage(0), 100u);
  EXPECT_EQ(sampler.GetUsage(1), 50u);
  std::remove(path_.c_str());
  EXPECT_EQ(sampler.TakeSample(), 0);
  EXPECT_EQ(sampler.GetUsage(0), 100u);
}

TEST_F(CpuUsage, MemoryIsThatOfTheLastSample) {
  const std::string meminfo = dir_.path() + "/meminfo";
  auto writeAvailable = [&](int kilobytes) {
    std::ofstream(meminfo, std::ios::trunc) << "MemTotal: 999999 kB\nMemFree: 1 kB\nMemAvailable: " << kilobytes
                                            << " kB\n";
  };
  Write(Line(0, 100, 100));
  writeAvailable(1000);
  CCpuUsageSampler sampler(path_, meminfo);
  MEMORYSTATUS memory{};
  EXPECT_FALSE(sampler.GetMemory(&memory)) << "before the start";
  ASSERT_EQ(sampler.Start(3600000, 1), 1);
  ASSERT_TRUE(sampler.GetMemory(&memory));
  EXPECT_EQ(memory.dwAvailPhys, 1000u * 1024);
  EXPECT_GT(memory.dwTotalPhys, 0u);  // the host's, from the kernel

  // Kept until the next sample, which reads it anew.
  writeAvailable(2000);
  ASSERT_TRUE(sampler.GetMemory(&memory));
  EXPECT_EQ(memory.dwAvailPhys, 1000u * 1024);
  ASSERT_EQ(sampler.TakeSample(), 1);
  ASSERT_TRUE(sampler.GetMemory(&memory));
  EXPECT_EQ(memory.dwAvailPhys, 2000u * 1024);

  std::vector<uint32_t> usage(3, 7);
  sampler.GetUsages(&usage);
  EXPECT_EQ(usage[0], sampler.GetUsage(0));
  EXPECT_EQ(usage[1], kCpuUsageUnknown) << "no such processor";
}

TEST_F(CpuUsage, FiguresStayWithinAHundred) {
  // Idle time that grew more than all time (counters read at different moments) is held
  // at 0, and all busy at 100.
  Write(Line(0, 1000, 1000) + Line(1, 1000, 1000));
  CCpuUsageSampler sampler(path_);
  ASSERT_EQ(sampler.Start(3600000, 2), 1);
  Write(Line(0, 900, 1200) + Line(1, 2000, 1000));
  ASSERT_EQ(sampler.TakeSample(), 1);
  EXPECT_LE(sampler.GetUsage(0), 100u);
  EXPECT_EQ(sampler.GetUsage(1), 100u);
}

TEST_F(CpuUsage, ASamplerThatCannotStartKnowsNothing) {
  const struct {
    const char* content;  // null: no file
    size_t processors;
  } rows[] = {{nullptr, 2}, {"", 2}, {"cpu  1 2 3 4\nintr 1\n", 2}, {"cpu0 1 2\n", 1}, {"cpu0 1 2 3 4\n", 0}};
  for (const auto& row : rows) {
    std::remove(path_.c_str());
    if (row.content != nullptr) std::ofstream(path_) << row.content;
    CCpuUsageSampler sampler(path_);
    EXPECT_EQ(sampler.Start(10, row.processors), 0) << (row.content ? row.content : "(none)");
    EXPECT_EQ(sampler.GetUsage(0), kCpuUsageUnknown);
  }
}

TEST_F(CpuUsage, ParsingIgnoresWhatIsNoProcessorLine) {
  const std::string text = "cpu 1 2 3 4\ncpux 1 2 3 4\ncpu3 9 9 9 9\ncpu1 1 2 3\ncpu0 1 2 3 4 5 6 7 8 9 10\n"
                           "cpu99999999999999999999999 1 2 3 4\ncpu2 18446744073709551615 1 1 1\ncpu0";
  std::vector<ProcessorTimes> times;
  ParseProcessorTimes(text.data(), text.size(), 3, &times);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_TRUE(times[0].present);
  EXPECT_EQ(times[0].total, 36u);  // the first eight fields
  EXPECT_EQ(times[0].idle, 9u);    // idle and I/O wait
  EXPECT_FALSE(times[1].present);  // three fields only
  EXPECT_TRUE(times[2].present);
  EXPECT_EQ(times[2].total, UINT64_MAX);  // saturates
}

TEST_F(CpuUsage, TheThreadSamplesEveryPeriodUntilStopped) {
  Write(Line(0, 0, 100));
  CCpuUsageSampler sampler(path_);
  ASSERT_EQ(sampler.Start(5, 1), 1);
  EXPECT_EQ(sampler.Start(5, 1), 0) << "once";
  Write(Line(0, 100, 100));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sampler.GetUsage(0) != 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sampler.GetUsage(0), 100u);
  sampler.Stop();
  EXPECT_EQ(sampler.GetUsage(0), 100u);  // figures stay readable
}

}  // namespace
