// Test fixture for the service manager: the machine root in a temporary folder of the
// test's own (TempHives), the service probe's command line, handles that close
// themselves, and a tear-down that kills every service process the test left running.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine_root.h"
#include "platform/registry/tests/temp_hives.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_runtime.h"

extern char** environ;

struct ServiceHandleCloser {
  void operator()(ScHandleObject* handle) const { CloseServiceHandle(handle); }
};
using ScHandle = std::unique_ptr<ScHandleObject, ServiceHandleCloser>;

class ServiceFixture : public TempHives {
 protected:
  void TearDown() override {
    KillServices();
    // A test that shortened the manager's bounds leaves the next one the defaults.
    unsetenv(kTestServiceConnectTimeoutEnv);
    unsetenv(kTestServiceControlTimeoutEnv);
    TempHives::TearDown();
  }

  // The probe's command line: its path in double quotes, then options.
  static std::string Probe(const std::string& options = std::string()) {
    return "\"" + std::string(ZV_SERVICE_PROBE_PATH) + "\"" +
           (options.empty() ? std::string() : " " + options);
  }

  static ScHandle Manager(uint32_t access = SC_MANAGER_ALL_ACCESS) {
    return ScHandle(OpenSCManager(nullptr, nullptr, access));
  }

  // A new demand-start service of the given command; null on failure.
  static ScHandle Create(const std::string& name, const std::string& command,
                         uint32_t start = SERVICE_DEMAND_START,
                         const char* dependencies = nullptr) {
    ScHandle manager = Manager();
    if (manager == nullptr) return nullptr;
    return ScHandle(CreateService(manager.get(), name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                                  command.c_str(), nullptr, nullptr, dependencies, nullptr,
                                  nullptr));
  }

  static ScHandle Open(const std::string& name, uint32_t access = SERVICE_ALL_ACCESS) {
    ScHandle manager = Manager();
    if (manager == nullptr) return nullptr;
    return ScHandle(OpenService(manager.get(), name.c_str(), access));
  }

  static SERVICE_STATUS Status(SC_HANDLE service) {
    SERVICE_STATUS status{};
    EXPECT_EQ(QueryServiceStatus(service, &status), 1);
    return status;
  }

  // Polls until the service reports state; gives up after 20 s (a failure, not a
  // measurement).
  static bool WaitForState(SC_HANDLE service, uint32_t state, SERVICE_STATUS* last = nullptr) {
    SERVICE_STATUS status{};
    for (int i = 0; i < 2000; ++i) {
      if (QueryServiceStatus(service, &status) == 0) break;
      if (status.dwCurrentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (last != nullptr) *last = status;
    return status.dwCurrentState == state;
  }

  // Waits for a file that a probe writes whole; "" when it does not come in 20 s.
  static std::string WaitForFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
      if (access(path.c_str(), F_OK) == 0) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
          char buffer[4096];
          size_t n = 0;
          while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
          std::fclose(f);
        }
        return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }

  // The published status of the service named fold, as its process left it.
  static bool ReadPublished(const std::string& fold, zvservice::PublishedStatus* out) {
    int fd = -1;
    if (OpenRuntimeFolder(false, &fd) == 0) return false;
    const int ok = zvservice::ReadPublishedStatus(fd, fold, out);
    close(fd);
    return ok != 0;
  }

  // Runs a program with its standard output (and error, when wanted) caught; returns its
  // exit status, or -1 when it could not run.
  static int Run(const std::vector<std::string>& args, std::string* output,
                 bool withErrors = false) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    std::vector<char*> argv;
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (rc != 0) {
      close(pipeEnds[0]);
      return -1;
    }
    output->clear();
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
      output->append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // Every service process that a status file of the run folder names and that still runs.
  static void KillServices() {
    int fd = -1;
    if (OpenRuntimeFolder(false, &fd) == 0) return;
    DIR* folder = fdopendir(dup(fd));
    std::vector<std::string> folds;
    while (folder != nullptr) {
      const dirent* entry = readdir(folder);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      const std::string prefix = "service-";
      const std::string suffix = ".status";
      if (name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        folds.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
      }
    }
    if (folder != nullptr) closedir(folder);
    for (const std::string& fold : folds) {
      zvservice::PublishedStatus published;
      if (zvservice::ReadPublishedStatus(fd, fold, &published) != 0 &&
          published.process.pid != getpid() && zvservice::IsProcessAlive(published.process)) {
        kill(published.process.pid, SIGKILL);
      }
    }
    close(fd);
  }
};
