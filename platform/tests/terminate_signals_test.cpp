// SIGINT, SIGTERM and SIGHUP sent to the process are taken on the handler thread, which
// calls back; nothing runs in a signal handler and the process survives them.

#include "platform/terminate_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Safety cap on waits for a callback that comes at once when all is well.
constexpr auto kLongWait = std::chrono::seconds(30);

// What the callback saw: signal numbers and the thread each came on.
class Calls {
 public:
  TerminateSignalThread::Callback Callback() {
    return [this](int signalNumber) {
      std::lock_guard<std::mutex> guard(lock_);
      signals_.push_back(signalNumber);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // Waits until count calls have been made; false when they never come.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kLongWait, [&] { return signals_.size() >= count; });
  }
  std::vector<int> signals() {
    std::lock_guard<std::mutex> guard(lock_);
    return signals_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> signals_;
  std::vector<std::thread::id> threads_;
};

class TerminateSignalsTest : public testing::TestWithParam<int> {
 protected:
  // Test programs have one thread here; blocking first is what main() must do.
  void SetUp() override { ASSERT_EQ(BlockTerminateSignals(), 1); }
};

TEST_P(TerminateSignalsTest, SignalToTheProcessRunsTheCallbackOnTheHandlerThread) {
  // A worker started after blocking inherits the mask, so it cannot take the signal.
  std::thread worker([] {});
  Calls calls;
  TerminateSignalThread handler;
  ASSERT_EQ(handler.Start(calls.Callback()), 1);
  const std::thread::id handlerThread = handler.thread_id();
  EXPECT_NE(handlerThread, std::thread::id());
  EXPECT_NE(handlerThread, std::this_thread::get_id());

  ASSERT_EQ(kill(getpid(), GetParam()), 0);
  ASSERT_TRUE(calls.WaitFor(1));
  EXPECT_EQ(calls.signals(), std::vector<int>{GetParam()});
  EXPECT_EQ(calls.threads(), std::vector<std::thread::id>{handlerThread});
  handler.Stop();
  EXPECT_EQ(handler.thread_id(), std::thread::id());
  worker.join();
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminateSignalsTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

TEST(TerminateSignalThreadTest, EverySignalOfASeriesIsTaken) {
  ASSERT_EQ(BlockTerminateSignals(), 1);
  Calls calls;
  TerminateSignalThread handler;
  ASSERT_EQ(handler.Start(calls.Callback()), 1);
  for (const int signalNumber : {SIGHUP, SIGTERM, SIGINT}) {
    const size_t before = calls.signals().size();
    ASSERT_EQ(kill(getpid(), signalNumber), 0);
    ASSERT_TRUE(calls.WaitFor(before + 1));
  }
  EXPECT_EQ(calls.signals(), (std::vector<int>{SIGHUP, SIGTERM, SIGINT}));
}

TEST(TerminateSignalThreadTest, SignalAfterStopStaysPendingForTheNextStart) {
  ASSERT_EQ(BlockTerminateSignals(), 1);
  Calls first;
  TerminateSignalThread handler;
  ASSERT_EQ(handler.Start(first.Callback()), 1);
  handler.Stop();
  handler.Stop();  // a second Stop does nothing

  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGHUP), 1) << "neither lost nor fatal";

  Calls second;
  ASSERT_EQ(handler.Start(second.Callback()), 1) << "a stopped handler starts again";
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(second.signals(), std::vector<int>{SIGHUP});
  EXPECT_TRUE(first.signals().empty());
}

TEST(TerminateSignalThreadTest, StartIsRefusedTwiceWithoutCallbackOrWithoutBlocking) {
  ASSERT_EQ(BlockTerminateSignals(), 1);
  Calls calls;
  TerminateSignalThread handler;
  EXPECT_EQ(handler.Start(nullptr), 0);
  ASSERT_EQ(handler.Start(calls.Callback()), 1);
  EXPECT_EQ(handler.Start(calls.Callback()), 0);
  handler.Stop();

  // A thread that lets the signals through would die of the first one: refused.
  int started = -1;
  std::thread open([&] {
    UnblockTerminateSignals();
    TerminateSignalThread unsafe;
    started = unsafe.Start(calls.Callback());
  });
  open.join();
  EXPECT_EQ(started, 0);
}

// The SigBlk mask that a program started by fork and exec reports about itself.
unsigned long long BlockedMaskOfChildProgram(bool unblock) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ~0ull;
  const pid_t pid = fork();
  if (pid == 0) {
    if (unblock && UnblockTerminateSignals() != 1) _exit(126);
    dup2(fds[1], STDOUT_FILENO);
    execl("/bin/cat", "cat", "/proc/self/status", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string status;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    status.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int exitStatus = 0;
  waitpid(pid, &exitStatus, 0);
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("SigBlk:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  }
  return ~0ull;
}

TEST(TerminateSignalThreadTest, ChildProgramGetsTheSignalsBackOnlyWhenUnblocked) {
  ASSERT_EQ(BlockTerminateSignals(), 1);
  const unsigned long long terminateBits =
      (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
  EXPECT_EQ(BlockedMaskOfChildProgram(false) & terminateBits, terminateBits)
      << "the mask survives exec";
  EXPECT_EQ(BlockedMaskOfChildProgram(true) & terminateBits, 0ull);
}

}  // namespace
