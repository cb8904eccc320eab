#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/last_error.h"
#include "platform/process_identity.h"
#include "platform/pty_console.h"  // the terminal's size
#include "platform/win_errors.h"

extern char** environ;

namespace {

constexpr uint32_t kPriorityClasses = IDLE_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS |
                                      NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                      HIGH_PRIORITY_CLASS | REALTIME_PRIORITY_CLASS;

// What went wrong in the child before or at exec, sent to the starter over a pipe that
// the exec closes.
struct ChildFailure {
  int stage;  // one of the stages below
  int error;  // errno
};
enum ChildStage : int { kStageSession = 1, kStageTerminal, kStageFolder, kStageExec };

uint32_t ErrorFromErrno(int error, int stage) {
  switch (error) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return stage == kStageFolder ? ERROR_DIRECTORY : ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
    case EISDIR:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return ERROR_NOT_ENOUGH_MEMORY;
    case E2BIG:
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

int Fail(uint32_t error) {
  SetLastError(error);
  return 0;
}

// ----------------------------------------------------------------------------------------
// Process state, shared by every handle on one process.

struct ProcessState {
  ProcessState(pid_t id, int descriptor, int terminal)
      : pid(id), pidfd(descriptor), master(terminal) {}
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // Looks whether the process has ended (without reaping it, so that its id, which is
  // also its group's, stays taken while a handle is open). True once it has.
  bool CheckEnded();

  const pid_t pid;
  const int pidfd;   // the process's descriptor; closed once the process is reaped
  const int master;  // its terminal's master side (-1: none), kept for AttachProcessConsole

  std::mutex mutex;  // guards everything below
  bool ended = false;
  uint32_t exitCode = STILL_ACTIVE;
  bool terminated = false;  // TerminateProcess signalled it while it ran
  uint32_t terminateCode = 0;
};

// Processes whose last handle was closed while they still ran: reaped once they end.
std::mutex g_orphansMutex;  // guards g_orphans
std::vector<std::pair<pid_t, int>> g_orphans;  // process id, process descriptor

// True when the process was reaped now (or is no child of ours any more).
bool Reap(int pidfd) {
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
    return errno != EINTR;  // ECHILD: nothing left to reap
  }
  return info.si_pid != 0;
}

void SweepOrphans() {
  std::lock_guard<std::mutex> lock(g_orphansMutex);
  std::erase_if(g_orphans, [](const std::pair<pid_t, int>& orphan) {
    if (!Reap(orphan.second)) return false;
    close(orphan.second);
    return true;
  });
}

ProcessState::~ProcessState() {
  if (master >= 0) close(master);
  if (Reap(pidfd)) {
    close(pidfd);
  } else {
    std::lock_guard<std::mutex> lock(g_orphansMutex);
    g_orphans.emplace_back(pid, pidfd);
  }
}

bool ProcessState::CheckEnded() {
  std::lock_guard<std::mutex> lock(mutex);
  if (ended) return true;
  siginfo_t info{};
  if (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0) {
    return false;
  }
  if (info.si_code == CLD_EXITED) {
    exitCode = static_cast<uint32_t>(info.si_status) & 0xFF;
  } else if (terminated && info.si_status == SIGKILL) {
    exitCode = terminateCode;
  } else {
    exitCode = 128 + static_cast<uint32_t>(info.si_status);
  }
  ended = true;
  return true;
}

// ----------------------------------------------------------------------------------------
// The child between fork and exec: only async-signal-safe calls, nothing allocated.

struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* folder;  // null: stay
  bool setNice;
  int nice;
  int terminal;  // the pseudo-terminal's slave side, or -1
  int report;    // the pipe's write end (close-on-exec)
};

[[noreturn]] void ChildFails(const ChildPlan& plan, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const ssize_t ignored = write(plan.report, &failure, sizeof failure);
  _exit(127);
}

// The nice value asked for, or the strongest one the system allows above it.
void ChildSetNice(int nice) {
  if (setpriority(PRIO_PROCESS, 0, nice) == 0) return;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  int floor = 20;  // RLIMIT_NICE 0: no lower than now
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0) {
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40) {
      floor = -20;
    } else if (limit.rlim_cur > 0) {
      floor = 20 - static_cast<int>(limit.rlim_cur);
    }
  }
  const int best = std::max(nice, std::min(current, floor));
  if (best != current) setpriority(PRIO_PROCESS, 0, best);
}

// Every descriptor from 3 up is closed by the exec (the report pipe's too, which tells
// the starter that the exec succeeded).
void ChildCloseDescriptorsOnExec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: the open descriptors, from /proc, read without allocating.
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long offset = 0; offset < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        int fd = 0;
        const char* c = entry->d_name;
        if (*c == '\0') continue;
        for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
        if (*c == '\0' && fd >= 3 && fd != dir) fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    close(dir);
    return;
  }
  rlimit limit{};
  int last = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  for (int fd = 3; fd < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  // Signals as a new program expects them, whatever the starter blocks or ignores.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (setsid() < 0) ChildFails(plan, kStageSession);
  if (plan.terminal >= 0) {
    if (ioctl(plan.terminal, TIOCSCTTY, 0) != 0) ChildFails(plan, kStageTerminal);
    for (int fd = 0; fd < 3; ++fd) {
      if (dup2(plan.terminal, fd) < 0) ChildFails(plan, kStageTerminal);
    }
  }
  if (plan.folder != nullptr && chdir(plan.folder) != 0) ChildFails(plan, kStageFolder);
  if (plan.setNice) ChildSetNice(plan.nice);
  ChildCloseDescriptorsOnExec();
  execve(plan.path, plan.argv, plan.envp);
  ChildFails(plan, kStageExec);
}

// ----------------------------------------------------------------------------------------
// Preparing a start.

// A descriptor moved above the standard ones, so that setting up the child's standard
// descriptors cannot overwrite it (a starter whose own are closed gets low numbers).
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

std::string CurrentFolder() {
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return std::string();
  std::string result(folder);
  std::free(folder);
  return result;
}

// A path made absolute against the starter's current folder, which a changed current
// folder of the child must not alter.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder = CurrentFolder();
  if (folder.empty()) return path;
  if (folder.back() != '/') folder.push_back('/');
  return folder + path;
}

// 0 when path names a file that may be run, else the error to report.
uint32_t CheckProgram(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno, kStageExec);
  if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
  if (access(path.c_str(), X_OK) != 0) return ErrorFromErrno(errno, kStageExec);
  return 0;
}

// The program for a name without '/': the first runnable file of that name in PATH.
uint32_t SearchPath(const std::string& name, std::string* path) {
  const char* variable = std::getenv("PATH");
  const std::string list = variable != nullptr ? variable : "/usr/local/bin:/usr/bin:/bin";
  uint32_t error = ERROR_FILE_NOT_FOUND;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(list.find(':', start), list.size());
    const std::string folder = list.substr(start, end - start);
    const std::string candidate = Absolute((folder.empty() ? "." : folder) + "/" + name);
    const uint32_t found = CheckProgram(candidate);
    if (found == 0) {
      *path = candidate;
      return 0;
    }
    if (found != ERROR_FILE_NOT_FOUND) error = found;  // keep "there, but not runnable"
    if (end == list.size()) return error;
    start = end + 1;
  }
}

bool IsConsoleVariable(const std::string& entry) {
  for (const char* name : {"TERM=", "COLUMNS=", "LINES="}) {
    if (entry.compare(0, std::strlen(name), name) == 0) return true;
  }
  return false;
}

struct Terminal {
  int master = -1;
  int slave = -1;
};

// A new pseudo-terminal, both sides close-on-exec and above the standard descriptors.
bool OpenTerminal(Terminal* terminal) {
  terminal->master = AboveStandard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (terminal->master < 0) return false;
  char name[128];
  if (grantpt(terminal->master) == 0 && unlockpt(terminal->master) == 0 &&
      ptsname_r(terminal->master, name, sizeof name) == 0) {
    terminal->slave = AboveStandard(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  if (terminal->slave < 0) {
    const int error = errno;
    close(terminal->master);
    terminal->master = -1;
    errno = error;
    return false;
  }
  winsize size{};
  size.ws_col = PtyConsole::kColumns;
  size.ws_row = PtyConsole::kRows;
  ioctl(terminal->master, TIOCSWINSZ, &size);
  termios modes{};
  if (tcgetattr(terminal->slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;  // line editing erases whole UTF-8 characters
    tcsetattr(terminal->slave, TCSANOW, &modes);
  }
  return true;
}

void CloseIf(int fd) {
  if (fd >= 0) close(fd);
}

// Ends and reaps a child whose start is being abandoned.
void KillAndReap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::atomic<uint32_t> g_errorMode{0};

}  // namespace

struct ProcessHandleObject {
  std::shared_ptr<ProcessState> state;
};

int NiceValueOfPriorityClass(uint32_t priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
      return 19;
    case BELOW_NORMAL_PRIORITY_CLASS:
      return 10;
    case ABOVE_NORMAL_PRIORITY_CLASS:
      return -5;
    case HIGH_PRIORITY_CLASS:
      return -10;
    case REALTIME_PRIORITY_CLASS:
      return -20;
    default:
      return 0;
  }
}

void GetStartupInfo(STARTUPINFO* info) {
  if (info != nullptr) *info = STARTUPINFO{};
}

int CreateProcess(const char* applicationName, const char* commandLine, bool inheritHandles,
                  uint32_t creationFlags, const char* environment, const char* currentFolder,
                  const STARTUPINFO* /*startupInfo: nothing of it applies here*/,
                  PROCESS_INFORMATION* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *info = PROCESS_INFORMATION{};
  const uint32_t priorityClass = creationFlags & kPriorityClasses;
  if (inheritHandles || (creationFlags & ~(kPriorityClasses | CREATE_NEW_CONSOLE)) != 0 ||
      (priorityClass & (priorityClass - 1)) != 0 ||
      (applicationName == nullptr && commandLine == nullptr) ||
      (applicationName != nullptr && applicationName[0] == '\0')) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  SweepOrphans();

  // The argument vector and the program.
  std::vector<std::string> args;
  if (commandLine != nullptr) {
    std::string line(commandLine);
    if (applicationName != nullptr && (line.empty() || line[0] == ' ' || line[0] == '\t')) {
      line.insert(0, "\"\"");  // the empty program name that Windows' runtime reads there
    }
    if (!CommandLineToArgv(line.c_str(), &args)) return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string path;
  if (applicationName != nullptr) {
    path = Absolute(applicationName);
    if (const uint32_t error = CheckProgram(path); error != 0) return Fail(error);
  } else {
    if (args.empty() || args[0].empty()) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t error = args[0].find('/') != std::string::npos
                               ? CheckProgram(path = Absolute(args[0]))
                               : SearchPath(args[0], &path);
    if (error != 0) return Fail(error);
  }
  if (args.empty()) args.emplace_back();
  if (args[0].empty()) args[0] = path;

  const bool newConsole = (creationFlags & CREATE_NEW_CONSOLE) != 0;
  std::vector<std::string> env;
  if (environment != nullptr) {
    for (const char* entry = environment; *entry != '\0'; entry += std::strlen(entry) + 1) {
      env.emplace_back(entry);
    }
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      env.emplace_back(*entry);
    }
  }
  if (newConsole) {
    std::erase_if(env, IsConsoleVariable);
    env.emplace_back("TERM=dumb");  // plain lines: no cursor addressing, no colours
  }

  if (currentFolder != nullptr) {
    struct stat folderInfo {};
    if (stat(currentFolder, &folderInfo) != 0) return Fail(ErrorFromErrno(errno, kStageFolder));
    if (!S_ISDIR(folderInfo.st_mode)) return Fail(ERROR_DIRECTORY);
  }

  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Terminal terminal;
  if (newConsole && !OpenTerminal(&terminal)) return Fail(ErrorFromErrno(errno, kStageTerminal));
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int error = errno;
    CloseIf(terminal.master);
    CloseIf(terminal.slave);
    return Fail(ErrorFromErrno(error, kStageSession));
  }
  report[0] = AboveStandard(report[0]);
  report[1] = AboveStandard(report[1]);

  const ChildPlan plan{path.c_str(),
                       argv.data(),
                       envp.data(),
                       currentFolder,
                       priorityClass != 0,
                       NiceValueOfPriorityClass(priorityClass),
                       terminal.slave,
                       report[1]};
  const pid_t pid = (report[0] >= 0 && report[1] >= 0) ? fork() : -1;
  if (pid == 0) RunChild(plan);
  const int forkError = errno;
  CloseIf(terminal.slave);
  CloseIf(report[1]);
  if (pid < 0) {
    CloseIf(report[0]);
    CloseIf(terminal.master);
    return Fail(ErrorFromErrno(forkError, kStageSession));
  }

  // The exec closes the pipe; a failure before it is reported through it.
  ChildFailure failure{};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got != 0) {
    KillAndReap(pid);
    CloseIf(terminal.master);
    return Fail(got == static_cast<ssize_t>(sizeof failure)
                    ? ErrorFromErrno(failure.error, failure.stage)
                    : ERROR_GEN_FAILURE);
  }

  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    KillAndReap(pid);
    CloseIf(terminal.master);
    return Fail(ErrorFromErrno(error, kStageSession));
  }
  info->hProcess =
      new ProcessHandleObject{std::make_shared<ProcessState>(pid, pidfd, terminal.master)};
  info->dwProcessId = static_cast<uint32_t>(pid);
  info->dwThreadId = static_cast<uint32_t>(pid);
  return 1;
}

uint32_t WaitForSingleObject(HPROCESS process, uint32_t milliseconds) {
  if (process == nullptr) return WAIT_FAILED;
  ProcessState& state = *process->state;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.ended) return WAIT_OBJECT_0;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    pollfd descriptor = {state.pidfd, POLLIN, 0};
    const int ready = poll(&descriptor, 1, timeout);
    if (ready > 0) return WAIT_OBJECT_0;  // a process descriptor is readable once it ended
    if (ready == 0) {
      if (timeout == 0) return WAIT_TIMEOUT;
      continue;
    }
    if (errno != EINTR) return WAIT_FAILED;
  }
}

int GetExitCodeProcess(HPROCESS process, uint32_t* exitCode) {
  if (process == nullptr || exitCode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ProcessState& state = *process->state;
  state.CheckEnded();
  std::lock_guard<std::mutex> lock(state.mutex);
  *exitCode = state.exitCode;
  return 1;
}

int TerminateProcess(HPROCESS process, uint32_t exitCode) {
  if (process == nullptr) return Fail(ERROR_INVALID_HANDLE);
  ProcessState& state = *process->state;
  const bool ended = state.CheckEnded();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!ended) {
    state.terminated = true;
    state.terminateCode = exitCode;
  }
  // The process is not reaped while a handle is open, so its id, which names its group,
  // cannot have passed to another process's group.
  if (kill(-state.pid, SIGKILL) != 0 && errno != ESRCH) return Fail(ERROR_ACCESS_DENIED);
  return 1;
}

namespace {

// The processes other than leader that still run (not yet ended) in the process group or
// the session that leader's id names, from /proc.
std::vector<pid_t> GroupMembers(pid_t leader) {
  std::vector<pid_t> members;
  DIR* const folder = opendir("/proc");
  if (folder == nullptr) return members;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || id <= 0 || id == leader) continue;
    ProcessStat stat;
    if (!ReadProcessStat(static_cast<uint32_t>(id), &stat)) continue;  // ended meanwhile
    if (stat.state == 'Z' || stat.state == 'X') continue;  // ended, waiting to be reaped
    if (stat.group == leader || stat.session == leader) members.push_back(static_cast<pid_t>(id));
  }
  closedir(folder);
  return members;
}

}  // namespace

int EndProcessGroup(HPROCESS process, uint32_t milliseconds) {
  if (process == nullptr) return Fail(ERROR_INVALID_HANDLE);
  ProcessState& state = *process->state;
  // The handle keeps the process from being reaped, so its id still names its group and
  // its session (a group or session with members keeps its id taken as well).
  const pid_t leader = state.pid;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const bool leaderEnded = state.CheckEnded();
    kill(-leader, SIGKILL);
    const std::vector<pid_t> members = GroupMembers(leader);
    for (const pid_t member : members) kill(member, SIGKILL);  // in the session, not the group
    if (members.empty() && (leaderEnded || WaitForSingleObject(process, 0) == WAIT_OBJECT_0)) {
      return 1;
    }
    if (Clock::now() >= deadline) return Fail(WAIT_TIMEOUT);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint32_t GetProcessId(HPROCESS process) {
  return process == nullptr ? 0 : static_cast<uint32_t>(process->state->pid);
}

HPROCESS DuplicateProcessHandle(HPROCESS process) {
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return new ProcessHandleObject{process->state};
}

int CloseHandle(HPROCESS process) {
  if (process == nullptr) return Fail(ERROR_INVALID_HANDLE);
  delete process;
  SweepOrphans();
  return 1;
}

uint32_t SetErrorMode(uint32_t mode) { return g_errorMode.exchange(mode); }

int AppendFolderToPath(const char* folder) {
  if (folder == nullptr || folder[0] == '\0' || std::strchr(folder, ':') != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);  // PATH cannot hold a folder with ':' in it
  }
  std::string entry(folder);
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  const char* current = std::getenv("PATH");
  const std::string path =
      current != nullptr && current[0] != '\0' ? std::string(current) + ":" + entry : entry;
  if (setenv("PATH", path.c_str(), 1) != 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return 1;
}
