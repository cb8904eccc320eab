#include "agent/cpu_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "shared/text_utils.h"

namespace {

// The file's bytes into buffer (reused, so a steady state allocates nothing). False when
// it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* buffer) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  buffer->clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    buffer->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at *p (after blanks); false when there is none. Saturates.
bool ReadNumber(const char** p, const char* end, uint64_t* value) {
  while (*p < end && (**p == ' ' || **p == '\t')) ++*p;
  if (*p >= end || !IsDigit(**p)) return false;
  uint64_t v = 0;
  for (; *p < end && IsDigit(**p); ++*p) {
    const uint64_t digit = static_cast<uint64_t>(**p - '0');
    v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
  }
  *value = v;
  return true;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

void ParseProcessorTimes(const char* text, size_t length, size_t count, std::vector<ProcessorTimes>* times) {
  times->assign(count, ProcessorTimes{});
  const char* const end = text + length;
  const char* line = text;
  while (line < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (lineEnd == nullptr) lineEnd = end;
    const char* p = line;
    line = lineEnd + 1;
    if (lineEnd - p < 4 || p[0] != 'c' || p[1] != 'p' || p[2] != 'u' || !IsDigit(p[3])) continue;
    p += 3;
    uint64_t index = 0;
    if (!ReadNumber(&p, lineEnd, &index) || p >= lineEnd || (*p != ' ' && *p != '\t')) continue;
    // user nice system idle iowait irq softirq steal; guest time is counted in user already.
    uint64_t fields[8] = {};
    size_t read = 0;
    while (read < 8 && ReadNumber(&p, lineEnd, &fields[read])) ++read;
    if (read < 4 || index >= count) continue;
    ProcessorTimes& entry = (*times)[index];
    entry.total = 0;
    for (size_t i = 0; i < read; ++i) entry.total = SaturatingAdd(entry.total, fields[i]);
    entry.idle = read > 4 ? SaturatingAdd(fields[3], fields[4]) : fields[3];
    entry.present = true;
  }
}

CCpuUsageSampler::CCpuUsageSampler(std::string statPath, std::string meminfoPath)
    : statPath_(std::move(statPath)), meminfoPath_(std::move(meminfoPath)) {}

CCpuUsageSampler::~CCpuUsageSampler() { Stop(); }

int CCpuUsageSampler::Start(uint32_t periodMs, size_t processorCount) {
  {
    MutexLock guard(usageLock_);
    if (started_) return 0;
  }
  const size_t count = std::min(processorCount, kMaxSampledProcessors);
  if (count == 0) return 0;
  {
    MutexLock guard(sampleLock_);
    previous_.assign(count, ProcessorTimes{});
    havePrevious_ = false;
  }
  {
    MutexLock guard(usageLock_);
    usage_.assign(count, 0.0);
  }
  if (!TakeSample()) return 0;
  {
    MutexLock guard(stopLock_);
    stop_ = false;
  }
  try {
    thread_ = std::thread(&CCpuUsageSampler::SamplerThread, this, periodMs);
  } catch (const std::system_error&) {
    TraceDebug("Cannot start the CPU usage sampler.");
    return 0;
  }
  MutexLock guard(usageLock_);
  started_ = true;
  return 1;
}

uint32_t CCpuUsageSampler::UsageLocked(size_t n) const {
  return started_ && n < usage_.size() ? static_cast<uint32_t>(usage_[n]) : kCpuUsageUnknown;
}

uint32_t CCpuUsageSampler::GetUsage(size_t n) const {
  MutexLock guard(usageLock_);
  return UsageLocked(n);
}

void CCpuUsageSampler::GetUsages(std::vector<uint32_t>* usage) const {
  MutexLock guard(usageLock_);
  for (size_t n = 0; n < usage->size(); ++n) (*usage)[n] = UsageLocked(n);
}

bool CCpuUsageSampler::GetMemory(MEMORYSTATUS* memory) const {
  MutexLock guard(usageLock_);
  if (!started_) return false;
  *memory = memory_;
  return true;
}

void CCpuUsageSampler::Stop() {
  {
    MutexLock guard(stopLock_);
    stop_ = true;
  }
  stopWake_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

int CCpuUsageSampler::TakeSample() {
  MutexLock guard(sampleLock_);
  MEMORYSTATUS memory{};
  if (GlobalMemoryStatus(&memory, meminfoPath_.c_str())) {
    MutexLock usageGuard(usageLock_);
    memory_ = memory;
  }
  if (!ReadWholeFile(statPath_, &text_)) return 0;
  std::vector<ProcessorTimes>& current = current_;
  ParseProcessorTimes(text_.data(), text_.size(), previous_.size(), &current);
  if (std::none_of(current.begin(), current.end(), [](const ProcessorTimes& t) { return t.present; })) {
    return 0;
  }
  if (havePrevious_) {
    MutexLock usageGuard(usageLock_);
    for (size_t i = 0; i < current.size() && i < usage_.size(); ++i) {
      const ProcessorTimes& now = current[i];
      const ProcessorTimes& before = previous_[i];
      if (!now.present || !before.present) continue;
      // A counter that went back (a processor brought on line again) or did not move says
      // nothing about the period; the last figure stays.
      if (now.total <= before.total || now.idle < before.idle) continue;
      const double total = static_cast<double>(now.total - before.total);
      const double idle = static_cast<double>(now.idle - before.idle);
      usage_[i] = std::clamp(100.0 - 100.0 * idle / total, 0.0, 100.0);
    }
  }
  // A processor missing from this sample keeps the counters of its last one.
  for (size_t i = 0; i < current.size(); ++i) {
    if (current[i].present) previous_[i] = current[i];
  }
  havePrevious_ = true;
  return 1;
}

void CCpuUsageSampler::SamplerThread(uint32_t periodMs) {
  const auto period = std::chrono::milliseconds(periodMs);
  MutexLock lock(stopLock_);
  for (;;) {
    // Sleeps out the period unless stopped; a wake without a stop sleeps on.
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (!stop_ && stopWake_.WaitUntil(stopLock_, deadline)) {
    }
    if (stop_) break;
    lock.Unlock();
    TakeSample();
    lock.Lock();
  }
}
