#include "platform/terminate_signals.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

sigset_t TerminateSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

bool CallerBlocksTerminateSignals() {
  sigset_t current;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return false;
  return sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGTERM) == 1 &&
         sigismember(&current, SIGHUP) == 1;
}

}  // namespace

int BlockTerminateSignals() {
  const sigset_t set = TerminateSignalSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? 1 : 0;
}

int UnblockTerminateSignals() {
  // sigemptyset, sigaddset and sigprocmask are async-signal-safe.
  const sigset_t set = TerminateSignalSet();
  return sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0 ? 1 : 0;
}

TerminateSignalThread::~TerminateSignalThread() { Stop(); }

int TerminateSignalThread::Start(Callback callback) {
  if (thread_.joinable() || !callback || !CallerBlocksTerminateSignals()) return 0;
  const sigset_t set = TerminateSignalSet();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ >= 0 && stopFd_ >= 0) {
    callback_ = std::move(callback);
    try {
      thread_ = std::thread(&TerminateSignalThread::Run, this);
      return 1;
    } catch (const std::system_error&) {
      callback_ = nullptr;
    }
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  signalFd_ = -1;
  stopFd_ = -1;
  return 0;
}

void TerminateSignalThread::Stop() {
  if (!thread_.joinable()) return;
  eventfd_write(stopFd_, 1);
  thread_.join();
  close(signalFd_);
  close(stopFd_);
  signalFd_ = -1;
  stopFd_ = -1;
  callback_ = nullptr;
}

void TerminateSignalThread::Run() {
  for (;;) {
    pollfd ready[2] = {{stopFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot wait any more; Stop still joins
    }
    if (ready[0].revents != 0) return;
    signalfd_siginfo info{};
    while (read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      callback_(static_cast<int>(info.ssi_signo));
    }
  }
}
