// A small service for the service tests: it enters the dispatcher, reports
// SERVICE_START_PENDING with advancing checkpoints, then SERVICE_RUNNING, and stops on the
// stop control. Options make it misbehave in the ways the tests need:
//   --report FILE      writes what it found at start to FILE (see WriteReport)
//   --ignore-stop      takes the stop control but stays SERVICE_RUNNING
//   --stall            stays SERVICE_START_PENDING (checkpoint 1, wait hint 2000 ms)
//   --pausable         accepts pause and continue
//   --exit-at-once     ends with exit code 3 without entering the dispatcher
//   --no-dispatcher    closes descriptor 3 (its way to the manager) and sleeps for a minute
//   --linger           stays alive for a while after reporting SERVICE_STOPPED
// Control 200 ends the process at once (exit code 4) from the control handler; control
// 201 makes it report SERVICE_STOPPED with service-specific exit code 77 and return.
// Without a service manager behind it, the probe prints the dispatcher's error number and
// exits with 10.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/service/service_dispatcher.h"

namespace {

struct Options {
  std::string report;
  bool ignoreStop = false;
  bool stall = false;
  bool pausable = false;
  bool linger = false;
} options;

std::vector<std::string> processArgs;  // argv as the process received it
std::string inheritedFds;              // descriptors beyond 0-2 found when main began
SERVICE_STATUS_HANDLE statusHandle = nullptr;

std::mutex lock;                  // guards stopWanted and status
std::condition_variable wakeMain;
bool stopWanted = false;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};

// REQUIRES: lock held.
void Report(uint32_t state, uint32_t checkpoint, uint32_t waitHint) {
  status.dwCurrentState = state;
  status.dwCheckPoint = checkpoint;
  status.dwWaitHint = waitHint;
  status.dwControlsAccepted = 0;
  if (state == SERVICE_RUNNING || state == SERVICE_PAUSED) {
    status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | (options.pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
  }
  SetServiceStatus(statusHandle, &status);
}

std::string Link(const char* path) {
  char target[512];
  const ssize_t n = readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// What the tests check about how the manager started us, one "key=value" line each; the
// file appears whole (renamed into place).
void WriteReport(uint32_t argc, char** argv) {
  if (options.report.empty()) return;
  const std::string temp = options.report + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const std::string& arg : processArgs) out << "arg=" << arg << "\n";
    out << "main_argc=" << argc << "\n";
    out << "main_arg0=" << (argc > 0 ? argv[0] : "") << "\n";
    out << "sid=" << getsid(0) << "\n";
    out << "pgid=" << getpgid(0) << "\n";
    out << "cwd=" << Link("/proc/self/cwd") << "\n";
    out << "stdin=" << Link("/proc/self/fd/0") << "\n";
    out << "stdout=" << Link("/proc/self/fd/1") << "\n";
    out << "stderr=" << Link("/proc/self/fd/2") << "\n";
    const char* name = std::getenv("ZENTAVEL_SERVICE_NAME");
    out << "name_variable=" << (name != nullptr ? name : "") << "\n";
    const char* root = std::getenv("ZENTAVEL_ROOT");
    out << "root=" << (root != nullptr ? root : "") << "\n";
    out << "inherited_fds=" << inheritedFds << "\n";
  }
  std::rename(temp.c_str(), options.report.c_str());
}

void Handler(uint32_t control) {
  std::lock_guard<std::mutex> guard(lock);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      if (options.ignoreStop) {
        Report(SERVICE_RUNNING, 0, 0);
      } else {
        Report(SERVICE_STOP_PENDING, 1, 1000);
        stopWanted = true;
        wakeMain.notify_all();
      }
      break;
    case SERVICE_CONTROL_PAUSE:
      Report(SERVICE_PAUSED, 0, 0);
      break;
    case SERVICE_CONTROL_CONTINUE:
      Report(SERVICE_RUNNING, 0, 0);
      break;
    case 200:
      _exit(4);
    case 201:
      status.dwWin32ExitCode = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
      status.dwServiceSpecificExitCode = 77;
      Report(SERVICE_STOP_PENDING, 1, 1000);
      stopWanted = true;
      wakeMain.notify_all();
      break;
    default:  // interrogation: the status as it is
      SetServiceStatus(statusHandle, &status);
      break;
  }
}

void ServiceMain(uint32_t argc, char** argv) {
  statusHandle = RegisterServiceCtrlHandler("probe", Handler);
  if (statusHandle == nullptr) return;
  WriteReport(argc, argv);
  std::unique_lock<std::mutex> guard(lock);
  if (options.stall) {
    Report(SERVICE_START_PENDING, 1, 2000);
    wakeMain.wait(guard, [] { return stopWanted; });  // never: no stop is accepted
    return;
  }
  for (uint32_t checkpoint = 1; checkpoint <= 2; ++checkpoint) {
    Report(SERVICE_START_PENDING, checkpoint, 1000);
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guard.lock();
  }
  Report(SERVICE_RUNNING, 0, 0);
  wakeMain.wait(guard, [] { return stopWanted; });
  guard.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  guard.lock();
  Report(SERVICE_STOPPED, 0, 0);
  if (options.linger) {
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

// Descriptors beyond the standard three, as "fd->target " each.
std::string ListDescriptors() {
  std::string list;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return "?";
  const int own = dirfd(fds);
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == own) continue;
    list += std::to_string(fd) + "->" + Link(("/proc/self/fd/" + std::to_string(fd)).c_str()) + " ";
  }
  closedir(fds);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  processArgs.assign(argv, argv + argc);
  inheritedFds = ListDescriptors();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc) {
      options.report = argv[++i];
    } else if (arg == "--ignore-stop") {
      options.ignoreStop = true;
    } else if (arg == "--stall") {
      options.stall = true;
    } else if (arg == "--pausable") {
      options.pausable = true;
    } else if (arg == "--linger") {
      options.linger = true;
    } else if (arg == "--exit-at-once") {
      return 3;
    } else if (arg == "--no-dispatcher") {
      close(3);
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 0;
    }
  }
  const SERVICE_TABLE_ENTRY table[] = {{"probe", ServiceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcher(table) == 0) {
    std::printf("%u\n", GetLastError());
    return 10;
  }
  return 0;
}
