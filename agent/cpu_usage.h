// CCpuUsageSampler: the load of each processor of the host, sampled from the kernel's
// processor-time counters (/proc/stat) once every period on a thread of its own, and the
// host's physical memory, read by the same sample (a diagnostics request then reads no
// file of the kernel's).
//
// Each sample reads the "cpuN" lines of the statistics file; the usage of processor N is
// the busy share of the time that passed between its last two samples, in percent, held
// within 0 to 100. Before the second sample every processor reads 0; a processor that has
// no line in a sample (taken off line) keeps its last figure; a sample that cannot be read
// changes nothing.
//
// Threads: Start and Stop are called by one thread at a time (the agent starts the sampler
// once, with its own lock, and stops it at shut-down); GetUsage may be called by any
// thread at any time. The usage lock guards the figures and nests under no other lock;
// the sample lock guards the counters of the last sample (the thread's, and a test's
// TakeSample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_info.h"
#include "platform/thread_annotations.h"

inline constexpr uint32_t kCpuUsageUnknown = 0xFFFFFFFF;
inline constexpr uint32_t kCpuSamplePeriodMs = 1000;
inline constexpr char kProcStatPath[] = "/proc/stat";
inline constexpr char kProcMeminfoPath[] = "/proc/meminfo";
// Processors the sampler keeps figures for (beyond what any console shows).
inline constexpr size_t kMaxSampledProcessors = 4096;

// The counters of one "cpuN" line: all time, and idle time (idle and I/O wait), in the
// kernel's clock ticks.
struct ProcessorTimes {
  uint64_t total = 0;
  uint64_t idle = 0;
  bool present = false;  // the sample had a line for this processor
};

// Reads the "cpuN" lines (N below count) of a statistics text into times (count entries,
// all reset first). Lines that are not "cpuN" with at least four numbers are skipped.
void ParseProcessorTimes(const char* text, size_t length, size_t count, std::vector<ProcessorTimes>* times);

class CCpuUsageSampler {
 public:
  // statPath, meminfoPath: the statistics and memory files (tests give fixtures).
  explicit CCpuUsageSampler(std::string statPath = kProcStatPath, std::string meminfoPath = kProcMeminfoPath);
  // Stop.
  ~CCpuUsageSampler();
  CCpuUsageSampler(const CCpuUsageSampler&) = delete;
  CCpuUsageSampler& operator=(const CCpuUsageSampler&) = delete;

  // Takes the first sample of processorCount processors (at most kMaxSampledProcessors)
  // and starts the thread that samples every periodMs. 1; 0 when the file cannot be read
  // or holds no processor (no thread then runs and no usage is ever known). 0 when it
  // runs already.
  int Start(uint32_t periodMs, size_t processorCount);

  // The usage of processor n in whole percent; kCpuUsageUnknown when the sampler did not
  // start or n is not below its processor count.
  uint32_t GetUsage(size_t n) const;
  // GetUsage of each processor below usage->size(), under one lock.
  void GetUsages(std::vector<uint32_t>* usage) const;
  // The host's physical memory as of the last sample; false when the sampler did not start.
  bool GetMemory(MEMORYSTATUS* memory) const;

  // Stops the thread and waits for it to end. Figures stay readable.
  void Stop();

  // One sample now, as the thread takes them. 1 when the file was read.
  int TakeSample();

 private:
  void SamplerThread(uint32_t periodMs);
  // GetUsage's answer for processor n.
  uint32_t UsageLocked(size_t n) const REQUIRES(usageLock_);

  const std::string statPath_;
  const std::string meminfoPath_;

  // Guards the sample state below. The buffers are kept between samples, so a steady
  // state allocates nothing.
  Mutex sampleLock_;
  std::string text_ GUARDED_BY(sampleLock_);                     // the file's bytes
  std::vector<ProcessorTimes> current_ GUARDED_BY(sampleLock_);  // this sample's counters
  // The last counters of each processor.
  std::vector<ProcessorTimes> previous_ GUARDED_BY(sampleLock_);
  bool havePrevious_ GUARDED_BY(sampleLock_) = false;

  mutable Mutex usageLock_;  // guards usage_, memory_ and started_
  std::vector<double> usage_ GUARDED_BY(usageLock_);
  MEMORYSTATUS memory_ GUARDED_BY(usageLock_){};
  bool started_ GUARDED_BY(usageLock_) = false;

  Mutex stopLock_;  // guards stop_
  CondVar stopWake_;
  bool stop_ GUARDED_BY(stopLock_) = false;
  std::thread thread_;
};
