// The running state of services as the manager sees it: what their processes published in
// the run folder (service_runtime.h), checked against the processes that still run, and
// the tidying of deleted services whose process has ended.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/service/service_manager_internal.h"

namespace zvservice {
namespace {

constexpr int kWaitPollMs = 100;

}  // namespace

SERVICE_STATUS StatusOf(int runFd, const std::string& fold, uint32_t type, bool* active,
                        PublishedStatus* published,
                        bool (*isAlive)(const ProcessIdentity&)) {
  SERVICE_STATUS status{};
  status.dwServiceType = type;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  *active = false;
  PublishedStatus read;
  if (runFd < 0 || zvservice::ReadPublishedStatus(runFd, fold, &read) == 0) return status;
  bool alive = false;
  if (read.status.dwCurrentState != SERVICE_STOPPED) {
    alive = isAlive(read.process);
    // Found ended, it may have reported SERVICE_STOPPED since the read; ended, it writes
    // no more, so a second read is its last word.
    PublishedStatus last;
    if (!alive && zvservice::ReadPublishedStatus(runFd, fold, &last) != 0 &&
        last.status.dwCurrentState == SERVICE_STOPPED && last.process.pid == read.process.pid &&
        last.process.startTime == read.process.startTime) {
      read = last;
    }
  }
  if (published != nullptr) *published = read;
  if (read.status.dwCurrentState == SERVICE_STOPPED) {
    status = read.status;
    status.dwControlsAccepted = 0;
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
    return status;
  }
  if (alive) {
    *active = true;
    return read.status;
  }
  // The process ended without saying so.
  status.dwServiceType = read.status.dwServiceType;
  status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  return status;
}

bool OpenRunFolderForQuery(ScopedFd* runFd, LSTATUS* error) {
  LSTATUS rc = ERROR_SUCCESS;
  const int fd = zvservice::OpenRunFolder(false, &rc);
  if (fd < 0 && rc != ERROR_FILE_NOT_FOUND) {
    *error = rc;
    return false;
  }
  runFd->Reset(fd);
  return true;
}

bool CollectIfMarked(const ServiceRecord& record) {
  if (!record.deleteFlag) return false;
  LSTATUS rc = ERROR_SUCCESS;
  ScopedFd runFd(zvservice::OpenRunFolder(false, &rc));
  if (runFd.get() < 0 && rc != ERROR_FILE_NOT_FOUND) return false;
  const std::string fold = FoldServiceName(record.name);
  ScopedFd lock(runFd.get() >= 0 ? zvservice::LockService(runFd.get(), fold) : -1);
  if (runFd.get() >= 0 && lock.get() < 0) return false;
  bool active = false;
  StatusOf(runFd.get(), fold, record.type, &active, nullptr);
  if (active) return false;
  ScopedKey services;
  if (OpenServicesKey(KEY_ALL_ACCESS, false, services.out()) != ERROR_SUCCESS) return false;
  if (RegDeleteTree(services.get(), record.name.c_str()) != ERROR_SUCCESS) return false;
  if (runFd.get() >= 0) zvservice::RemovePublishedStatus(runFd.get(), fold);
  return true;
}

LSTATUS QueryStatusByName(const std::string& stored, SERVICE_STATUS* status, bool* active) {
  ServiceRecord record;
  LSTATUS rc = ReadRecord(stored, &record);
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST) {
    record.name = stored;  // deleted meanwhile: what its process published still counts
  } else if (rc != ERROR_SUCCESS) {
    return rc;
  }
  ScopedFd runFd;
  if (!OpenRunFolderForQuery(&runFd, &rc)) return rc;
  *status = StatusOf(runFd.get(), FoldServiceName(stored), record.type, active, nullptr);
  if (!*active) CollectIfMarked(record);
  return ERROR_SUCCESS;
}

LSTATUS WaitForStateByName(const std::string& stored, uint32_t pendingState, uint32_t targetState,
                           SERVICE_STATUS* last) {
  using Clock = std::chrono::steady_clock;
  uint32_t lastCheckpoint = 0;
  uint32_t hint = 2000;  // a report without a wait hint keeps the one before
  bool first = true;
  Clock::time_point deadline;
  for (;;) {
    SERVICE_STATUS status{};
    bool active = false;
    const LSTATUS rc = QueryStatusByName(stored, &status, &active);
    if (rc != ERROR_SUCCESS) return rc;
    if (last != nullptr) *last = status;
    if (status.dwCurrentState == targetState) return ERROR_SUCCESS;
    if (status.dwCurrentState != pendingState) return ERROR_SERVICE_REQUEST_TIMEOUT;
    const Clock::time_point now = Clock::now();
    if (first || status.dwCheckPoint != lastCheckpoint) {
      // Three wait hints (at least 2 s each) to the next checkpoint.
      if (status.dwWaitHint != 0) hint = std::max<uint32_t>(status.dwWaitHint, 2000);
      deadline = now + 3 * std::chrono::milliseconds(hint);
      lastCheckpoint = status.dwCheckPoint;
      first = false;
    } else if (now >= deadline) {
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
}

}  // namespace zvservice
