// Starting a service: its dependencies first, then its command as a detached process in a
// session of its own, and the start handshake with its dispatcher (service_runtime.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/machine_root.h"
#include "platform/service/service_manager_internal.h"

extern char** environ;

namespace zvservice {
namespace {

constexpr uint32_t kStartPendingWaitHint = 2000;  // until the service's first report
constexpr int kEndingGraceMs = 1000;  // for a process that closed its start socket to end

// What the two forked children tell the starter over the report pipe.
struct LaunchReport {
  int32_t tag;    // 'P': the service process's id follows; 'F': fork failed; 'E': exec failed
  int32_t value;  // the id, or errno
};

// The child side of LaunchProcess: only async-signal-safe calls from here on, since the
// starter may have other threads.
[[noreturn]] void RunServiceChild(int devNull, int startFd, int reportFd, char* const* argv,
                                  char* const* envp) {
  setsid();  // a session of its own, no controlling terminal
  const pid_t service = fork();
  if (service != 0) {
    // The session leader goes at once, so the service can never gain a terminal.
    const LaunchReport report{service > 0 ? 'P' : 'F', service > 0 ? service : errno};
    ssize_t ignored = write(reportFd, &report, sizeof report);
    (void)ignored;
    _exit(0);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &defaults, nullptr);

  // Move the three descriptors out of the way, then lay them out: 0-2 /dev/null, the start
  // socket, the report pipe (closed by a successful exec); everything else closed.
  const int null = fcntl(devNull, F_DUPFD_CLOEXEC, 10);
  const int start = fcntl(startFd, F_DUPFD_CLOEXEC, 10);
  const int report = fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
  int error = 0;
  if (null < 0 || start < 0 || report < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
      dup2(null, 2) < 0 || dup2(start, zvservice::kStartDescriptor) < 0 ||
      dup2(report, zvservice::kStartDescriptor + 1) < 0) {
    error = errno;
  }
  const int reportOut = zvservice::kStartDescriptor + 1;
  const bool laidOut = error == 0;
  if (laidOut) {
    fcntl(reportOut, F_SETFD, FD_CLOEXEC);
    if (close_range(zvservice::kStartDescriptor + 2, ~0U, 0) != 0) {
      for (int fd = zvservice::kStartDescriptor + 2; fd < 65536; ++fd) close(fd);
    }
    if (chdir("/") != 0) error = errno;
  }
  if (error == 0) {
    execve(argv[0], argv, envp);
    error = errno;
  }
  const LaunchReport failure{'E', error};
  ssize_t ignored = write(laidOut ? reportOut : reportFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// The environment of a service: the starter's, with the start variables and the root set.
std::vector<std::string> ServiceEnvironment(const std::string& name) {
  std::vector<std::string> env;
  const std::string own[] = {zvservice::kServiceNameEnv, zvservice::kStartDescriptorEnv,
                             "ZENTAVEL_ROOT"};
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    const std::string_view entry(*p);
    bool replaced = false;
    for (const std::string& key : own) {
      if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
          entry[key.size()] == '=') {
        replaced = true;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.push_back(std::string(zvservice::kServiceNameEnv) + "=" + name);
  env.push_back(std::string(zvservice::kStartDescriptorEnv) + "=" +
                std::to_string(zvservice::kStartDescriptor));
  env.push_back("ZENTAVEL_ROOT=" + GetMachineRootFolder());
  return env;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Publishes SERVICE_STOPPED with exitCode for the service as the manager saw it end.
void PublishStopped(int runFd, const std::string& fold, const PublishedStatus& base,
                    uint32_t exitCode) {
  PublishedStatus stopped = base;
  stopped.status.dwCurrentState = SERVICE_STOPPED;
  stopped.status.dwControlsAccepted = 0;
  stopped.status.dwWin32ExitCode = exitCode;
  stopped.status.dwServiceSpecificExitCode = 0;
  stopped.status.dwCheckPoint = 0;
  stopped.status.dwWaitHint = 0;
  zvservice::WritePublishedStatus(runFd, fold, stopped);
}

// Kills the process group that the session leader began (the service and whatever it
// started), while the service still runs: once it has ended, the group's id could come
// to name someone else's group.
void KillProcessGroup(pid_t leader, const zvservice::ProcessIdentity& service) {
  if (zvservice::IsProcessAlive(service)) kill(-leader, SIGKILL);
}

// Runs the record's command as the service's process and waits for its dispatcher.
// REQUIRES: the caller holds the service's lock and it does not run.
LSTATUS LaunchProcess(int runFd, const ServiceRecord& record) {
  std::vector<std::string> args;
  if (CommandLineToArgv(record.imagePath.c_str(), &args) == 0 || args.empty()) {
    return ERROR_FILE_NOT_FOUND;
  }
  std::vector<std::string> env = ServiceEnvironment(record.name);
  const std::vector<char*> argv = PointersTo(args);
  const std::vector<char*> envp = PointersTo(env);
  const std::string fold = FoldServiceName(record.name);
  const int connectMs = static_cast<int>(ServiceConnectTimeoutMs());

  ScopedFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.get() < 0) return zvservice::ErrorFromErrno(errno);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return zvservice::ErrorFromErrno(errno);
  }
  ScopedFd startOurs(pair[0]);
  ScopedFd startTheirs(pair[1]);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return zvservice::ErrorFromErrno(errno);
  ScopedFd reportIn(pipeEnds[0]);
  ScopedFd reportOut(pipeEnds[1]);

  const pid_t leader = fork();
  if (leader < 0) return zvservice::ErrorFromErrno(errno);
  if (leader == 0) {
    RunServiceChild(devNull.get(), startTheirs.get(), reportOut.get(), argv.data(), envp.data());
  }
  startTheirs.Reset(-1);
  reportOut.Reset(-1);
  while (waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
  }

  // The reports: the service's id, and an exec failure when there was one, in either
  // order; the end of the pipe once the exec succeeded.
  pid_t service = 0;
  int execError = 0;
  for (;;) {
    LaunchReport report{};
    if (zvservice::ReadFully(reportIn.get(), &report, sizeof report, connectMs) == 0) {
      break;
    }
    if (report.tag == 'P') service = report.value;
    if (report.tag == 'F' || report.tag == 'E') execError = report.value != 0 ? report.value : EIO;
  }
  if (service <= 0) return zvservice::ErrorFromErrno(execError != 0 ? execError : ECHILD);
  if (execError != 0) return zvservice::ErrorFromErrno(execError);

  PublishedStatus pending;
  pending.name = record.name;
  pending.status.dwServiceType = record.type;
  pending.status.dwCurrentState = SERVICE_START_PENDING;
  pending.status.dwWaitHint = kStartPendingWaitHint;
  if (!zvservice::ReadProcessIdentity(service, &pending.process)) {
    // Gone already, before it could say anything.
    pending.process.pid = service;
    PublishStopped(runFd, fold, pending, ERROR_PROCESS_ABORTED);
    return ERROR_PROCESS_ABORTED;
  }
  if (zvservice::WritePublishedStatus(runFd, fold, pending) == 0) {
    const LSTATUS error = zvservice::ErrorFromErrno(errno);
    KillProcessGroup(leader, pending.process);
    return error;
  }
  const char go = zvservice::kStartGo;
  zvservice::WriteFully(startOurs.get(), &go, 1);  // a process that died is seen below

  char answer = 0;
  if (zvservice::ReadFully(startOurs.get(), &answer, 1, connectMs) == 1) {
    if (answer == zvservice::kStartConnected) return ERROR_SUCCESS;
  } else if (errno != ETIMEDOUT) {
    // The start socket was closed without an answer: the process is ending, or it closed
    // the socket and will never enter a dispatcher. A moment tells the two apart.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEndingGraceMs);
    while (zvservice::IsProcessAlive(pending.process) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!zvservice::IsProcessAlive(pending.process)) {
    PublishStopped(runFd, fold, pending, ERROR_PROCESS_ABORTED);
    return ERROR_PROCESS_ABORTED;
  }
  KillProcessGroup(leader, pending.process);
  PublishStopped(runFd, fold, pending, ERROR_SERVICE_REQUEST_TIMEOUT);
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace

LSTATUS StartByName(const std::string& name, std::vector<std::string>* chain) {
  ServiceRecord record;
  LSTATUS rc = ReadRecord(name, &record);
  if (rc != ERROR_SUCCESS) return rc;
  if (record.deleteFlag) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (record.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;

  const std::string fold = FoldServiceName(name);
  chain->push_back(fold);
  for (const std::string& dependency : record.dependencies) {
    if (std::find(chain->begin(), chain->end(), FoldServiceName(dependency)) != chain->end()) {
      chain->pop_back();
      return ERROR_CIRCULAR_DEPENDENCY;
    }
    std::string stored;
    rc = FindServiceName(dependency, &stored);
    if (rc == ERROR_SERVICE_DOES_NOT_EXIST) rc = ERROR_SERVICE_DEPENDENCY_DELETED;
    if (rc == ERROR_SUCCESS) {
      rc = StartByName(stored, chain);
      if (rc == ERROR_SERVICE_ALREADY_RUNNING) rc = ERROR_SUCCESS;
      if (rc == ERROR_SUCCESS) {
        rc = WaitForStateByName(stored, SERVICE_START_PENDING, SERVICE_RUNNING, nullptr);
      }
      if (rc != ERROR_SUCCESS && rc != ERROR_CIRCULAR_DEPENDENCY) {
        rc = ERROR_SERVICE_DEPENDENCY_FAIL;
      }
    }
    if (rc != ERROR_SUCCESS) {
      chain->pop_back();
      return rc;
    }
  }
  chain->pop_back();

  LSTATUS folderError = ERROR_SUCCESS;
  ScopedFd runFd(zvservice::OpenRunFolder(true, &folderError));
  if (runFd.get() < 0) return folderError;
  ScopedFd lock(zvservice::LockService(runFd.get(), fold));
  if (lock.get() < 0) return zvservice::ErrorFromErrno(errno);
  // Read again under the lock: the service may have been deleted or disabled while we
  // waited for it, and a deleted service must not get a process.
  rc = ReadRecord(name, &record);
  if (rc != ERROR_SUCCESS) return rc;
  if (record.deleteFlag) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (record.start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  bool active = false;
  StatusOf(runFd.get(), fold, record.type, &active, nullptr);
  if (active) return ERROR_SERVICE_ALREADY_RUNNING;
  return LaunchProcess(runFd.get(), record);
}

}  // namespace zvservice
