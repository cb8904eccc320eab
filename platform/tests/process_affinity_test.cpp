#include "platform/process_affinity.h"

#include <chrono>
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<int> AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

uint64_t AffinityOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(tid, sizeof(set), &set), 0) << tid;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  }
  return mask;
}

std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
  }
  closedir(dir);
  return threads;
}

void* WaitForever(void*) {
  for (;;) pause();
}

// A child process with extra threads that waits to be killed, and is reaped at the end.
// Its affinity can be changed without touching the test process's own.
class ChildProcess {
 public:
  explicit ChildProcess(int extraThreads = 0) : pid_(fork()) {
    if (pid_ == 0) {
      for (int i = 0; i < extraThreads; ++i) {
        pthread_t thread;
        pthread_create(&thread, nullptr, &WaitForever, nullptr);
      }
      WaitForever(nullptr);
    }
    // Wait until every thread runs (no time limit is judged here; ctest's applies).
    while (pid_ > 0 && ThreadsOf(pid_).size() < static_cast<size_t>(extraThreads) + 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ChildProcess() { End(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Kills and reaps the child (once: its id may be given to another process afterwards).
  void End() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ended_ = true;
  }

 private:
  const pid_t pid_;
  bool ended_ = false;
};

TEST(ProcessAffinityTest, LimitsEveryThreadOfAnotherProcess) {
  const std::vector<int> cpus = AvailableProcessors();
  ASSERT_FALSE(cpus.empty());
  ChildProcess child(2);
  ASSERT_GT(child.pid(), 0);
  const std::vector<pid_t> threads = ThreadsOf(child.pid());
  ASSERT_EQ(threads.size(), 3u);

  const uint64_t last = uint64_t{1} << cpus.back();
  EXPECT_EQ(SetProcessAffinityMask(child.pid(), last), 1);
  for (const pid_t tid : threads) EXPECT_EQ(AffinityOf(tid), last) << "thread " << tid;

  // Back to every processor: a narrowed child can be widened again, and bits of
  // processors that are not there are ignored.
  uint64_t all = 0;
  for (const int cpu : cpus) all |= uint64_t{1} << cpu;
  EXPECT_EQ(SetProcessAffinityMask(child.pid(), ~uint64_t{0}), 1);
  for (const pid_t tid : threads) EXPECT_EQ(AffinityOf(tid), all) << "thread " << tid;
}

TEST(ProcessAffinityTest, MaskWithoutAnAvailableProcessorChangesNothing) {
  const std::vector<int> cpus = AvailableProcessors();
  ChildProcess child;
  ASSERT_GT(child.pid(), 0);
  const uint64_t before = AffinityOf(child.pid());
  uint64_t unavailable = ~uint64_t{0};
  for (const int cpu : cpus) unavailable &= ~(uint64_t{1} << cpu);
  EXPECT_EQ(SetProcessAffinityMask(child.pid(), 0), 0);
  if (unavailable != 0) {
    EXPECT_EQ(SetProcessAffinityMask(child.pid(), unavailable), 0);
  }
  EXPECT_EQ(AffinityOf(child.pid()), before);
}

TEST(ProcessAffinityTest, NoSuchProcess) {
  ChildProcess child;
  ASSERT_GT(child.pid(), 0);
  child.End();
  EXPECT_EQ(SetProcessAffinityMask(child.pid(), ~uint64_t{0}), 0);
}

}  // namespace
