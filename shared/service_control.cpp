#include "shared/service_control.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/service/service_manager.h"
#include "shared/text_utils.h"

namespace {

// Closes a manager or service handle when it goes out of scope.
class ScopedServiceHandle {
 public:
  explicit ScopedServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScopedServiceHandle() {
    if (handle_ != nullptr) {
      const uint32_t error = GetLastError();  // closing must not hide the reason of a failure
      CloseServiceHandle(handle_);
      SetLastError(error);
    }
  }
  ScopedServiceHandle(const ScopedServiceHandle&) = delete;
  ScopedServiceHandle& operator=(const ScopedServiceHandle&) = delete;
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// The manager of machine and the service in it, both with the access given.
struct OpenedService {
  OpenedService(const char* machine, const char* serviceName, uint32_t managerAccess,
                uint32_t serviceAccess)
      : manager(OpenSCManager(machine, nullptr, managerAccess)),
        service(manager.get() != nullptr
                    ? OpenService(manager.get(), serviceName, serviceAccess)
                    : nullptr) {}
  const ScopedServiceHandle manager;
  const ScopedServiceHandle service;
};

struct ControlKind {
  uint32_t targetState;
  uint32_t pendingState;
  const char* text;             // the action text without a machine
  const char* textWithMachine;  // ... with one
};

const ControlKind& KindOf(uint32_t controlCode) {
  static const ControlKind stop{SERVICE_STOPPED, SERVICE_STOP_PENDING,
                                "Attempting to stop the '%1' service.",
                                "Attempting to stop the '%1' service on %2."};
  static const ControlKind pause{SERVICE_PAUSED, SERVICE_PAUSE_PENDING,
                                 "Attempting to pause the '%1' service.",
                                 "Attempting to pause the '%1' service on %2."};
  static const ControlKind resume{SERVICE_RUNNING, SERVICE_CONTINUE_PENDING,
                                  "Attempting to continue the '%1' service.",
                                  "Attempting to continue the '%1' service on %2."};
  static const ControlKind start{SERVICE_RUNNING, SERVICE_START_PENDING,
                                 "Attempting to start the '%1' service.",
                                 "Attempting to start the '%1' service on %2."};
  switch (controlCode) {
    case SERVICE_CONTROL_PAUSE:
      return pause;
    case SERVICE_CONTROL_CONTINUE:
      return resume;
    case kServiceControlStart:
      return start;
    default:
      return stop;
  }
}

bool HasMachine(const char* machine) { return machine != nullptr && machine[0] != '\0'; }

// The workers that ControlServiceAndWait started and has not joined yet. Never freed, so
// that the exit handler may still use it.
struct WorkerList {
  struct Worker {
    std::thread thread;
    std::shared_ptr<ServiceControlRequest> request;
  };
  std::mutex lock;  // guards workers
  std::list<Worker> workers;
  pid_t process = 0;  // a forked child has none of these threads
};

void JoinAllWorkersAtExit();

WorkerList& Workers() {
  static WorkerList* const list = [] {
    auto* created = new WorkerList();
    created->process = getpid();
    std::atexit(JoinAllWorkersAtExit);
    return created;
  }();
  return *list;
}

// Every thread started is joined: at exit the running ones are told to end at their next
// poll, and waited for.
void JoinAllWorkersAtExit() {
  WorkerList& list = Workers();
  if (list.process != getpid()) return;
  std::list<WorkerList::Worker> ending;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    ending.swap(list.workers);
  }
  for (WorkerList::Worker& worker : ending) worker.request->Cancel();
  for (WorkerList::Worker& worker : ending) worker.thread.join();
}

// Joins the workers that have finished (theirs is a quick join), and the one of request
// when given.
void JoinFinishedWorkers(const ServiceControlRequest* request) {
  WorkerList& list = Workers();
  std::list<WorkerList::Worker> finished;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    for (auto it = list.workers.begin(); it != list.workers.end();) {
      const auto next = std::next(it);
      if (it->request.get() == request || it->request->Finished()) {
        finished.splice(finished.end(), list.workers, it);
      }
      it = next;
    }
  }
  for (WorkerList::Worker& worker : finished) worker.thread.join();
}

}  // namespace

// Requests -------------------------------------------------------------------------------------

ServiceControlRequest::ServiceControlRequest(const char* machineName, const char* name,
                                             uint32_t code, std::shared_ptr<NotifyWindow> window)
    : machine(machineName != nullptr ? std::optional<std::string>(machineName) : std::nullopt),
      serviceName(name != nullptr ? name : ""),
      controlCode(code),
      notify_(std::move(window)) {}

void ServiceControlRequest::Finish(uint32_t message, WPARAM code) {
  std::shared_ptr<NotifyWindow> notify;
  {
    std::lock_guard<std::mutex> guard(lock_);
    notify.swap(notify_);
  }
  // Posted before the outcome is stored, so a caller whose wait ends has it in its queue.
  if (notify != nullptr) notify->PostMessage(message, code, 0);
  notify.reset();
  {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
    message_ = message;
    code_ = code;
  }
  changed_.notify_all();
}

void ServiceControlRequest::Abandon() {
  std::shared_ptr<NotifyWindow> notify;
  {
    std::lock_guard<std::mutex> guard(lock_);
    notify.swap(notify_);
    finished_ = true;
    message_ = kServiceControlFailed;
    code_ = 0;
  }
  changed_.notify_all();
}

bool ServiceControlRequest::WaitForOutcome(uint32_t timeoutMs, uint32_t* message, WPARAM* code) {
  std::unique_lock<std::mutex> guard(lock_);
  const auto done = [this] { return finished_; };
  if (timeoutMs == INFINITE) {
    changed_.wait(guard, done);
  } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), done)) {
    return false;
  }
  *message = message_;
  *code = code_;
  return true;
}

bool ServiceControlRequest::Finished() {
  std::lock_guard<std::mutex> guard(lock_);
  return finished_;
}

void ServiceControlRequest::Cancel() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool ServiceControlRequest::SleepUnlessCancelled(uint32_t ms) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return cancelled_; });
  ++polls_;
  return !cancelled_;
}

uint32_t ServiceControlRequest::Polls() {
  std::lock_guard<std::mutex> guard(lock_);
  return polls_;
}

// Records ---------------------------------------------------------------------------------------

int InstallService(const char* machine, const char* serviceName, const char* displayName,
                   const char* binaryPath, const char* dependencies, int interactive) {
  const ScopedServiceHandle manager(OpenSCManager(machine, nullptr, SC_MANAGER_ALL_ACCESS));
  if (manager.get() == nullptr) return 0;
  const uint32_t type =
      SERVICE_WIN32_OWN_PROCESS | (interactive != 0 ? SERVICE_INTERACTIVE_PROCESS : 0);
  const ScopedServiceHandle service(CreateService(
      manager.get(), serviceName, displayName, SERVICE_ALL_ACCESS, type, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr, dependencies, nullptr, nullptr));
  return service.get() != nullptr ? 1 : 0;
}

int RemoveService(const char* machine, const char* serviceName) {
  const OpenedService opened(machine, serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
  if (opened.service.get() == nullptr) return 0;
  return DeleteService(opened.service.get());
}

int ServiceExists(const char* machine, const char* serviceName) {
  const OpenedService opened(machine, serviceName, GENERIC_READ, SERVICE_QUERY_STATUS);
  return opened.service.get() != nullptr ? 1 : 0;
}

int IsServiceRunning(const char* machine, const char* serviceName) {
  const OpenedService opened(machine, serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  return opened.service.get() != nullptr && QueryServiceStatus(opened.service.get(), &status) &&
                 status.dwCurrentState == SERVICE_RUNNING
             ? 1
             : 0;
}

int GetServiceBinaryPath(const char* machine, const char* serviceName, char* output,
                         size_t outSize, int folderOnly) {
  if (output == nullptr || outSize == 0) return 0;
  const OpenedService opened(machine, serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
  if (opened.service.get() == nullptr) return 0;
  // The configuration in a buffer of the size the manager asks for, aligned for its record.
  uint32_t needed = 0;
  if (QueryServiceConfig(opened.service.get(), nullptr, 0, &needed) != 0 ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return 0;
  }
  std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer.data());
  if (QueryServiceConfig(opened.service.get(), config,
                         static_cast<uint32_t>(buffer.size() * sizeof(uint64_t)), &needed) == 0) {
    return 0;
  }
  std::string path = config->lpBinaryPathName;
  if (folderOnly != 0) {
    const size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) return 1;
    path.resize(slash);
  }
  if (path.size() >= outSize) {
    output[0] = '\0';
    return 0;
  }
  std::memcpy(output, path.c_str(), path.size() + 1);
  return 1;
}

int SetServiceBinaryPath(const char* machine, const char* serviceName, const char* binaryPath,
                         const char* dependencies) {
  const OpenedService opened(machine, serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_ALL_ACCESS);
  if (opened.service.get() == nullptr) return 0;
  return ChangeServiceConfig(opened.service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                             SERVICE_NO_CHANGE, binaryPath, nullptr, nullptr, dependencies,
                             nullptr, nullptr, nullptr);
}

int FormatServiceActionText(const char* machine, const char* serviceName, uint32_t controlCode,
                            char* output, size_t outSize) {
  if (output == nullptr || outSize == 0) return 0;
  const ControlKind& kind = KindOf(controlCode);
  const char* name = serviceName != nullptr ? serviceName : "";
  if (HasMachine(machine)) {
    return FormatMessageText(output, outSize, kind.textWithMachine, {name, machine});
  }
  return FormatMessageText(output, outSize, kind.text, {name});
}

// Starting and stopping -------------------------------------------------------------------------

void ServiceControlWorker(const std::shared_ptr<ServiceControlRequest>& request) {
  const char* machine = request->machine ? request->machine->c_str() : nullptr;
  uint32_t message = 0;
  WPARAM code = 0;
  {
    const OpenedService opened(machine, request->serviceName.c_str(), SC_MANAGER_ALL_ACCESS,
                               SERVICE_ALL_ACCESS);
    const SC_HANDLE service = opened.service.get();
    const ControlKind& kind = KindOf(request->controlCode);
    SERVICE_STATUS status{};
    if (service == nullptr) {
      message = kServiceControlFailed;
    } else if (request->controlCode == kServiceControlStart) {
      // A service that runs already has reached the target: the polling tells.
      if (StartService(service, 0, nullptr) == 0 &&
          GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        message = kServiceControlFailed;
        code = GetLastError();
      }
    } else if (ControlService(service, request->controlCode, &status) == 0 &&
               !(kind.targetState == SERVICE_STOPPED &&
                 GetLastError() == ERROR_SERVICE_NOT_ACTIVE)) {
      // A stop of a stopped service has reached the target: the polling tells.
      message = kServiceControlFailed;
      code = GetLastError();
    }

    // Polling: a pass is as many polls as the target state's number until the first
    // checkpoint change, then the wait hint in seconds plus one.
    uint32_t stalledPasses = 0;
    uint32_t pollsInPass = 0;
    uint32_t passLength = kind.targetState;
    int64_t lastCheckpoint = -1;
    if (message == 0 && QueryServiceStatus(service, &status) == 0) {
      message = kServiceControlFailed;
      code = GetLastError();
    }
    while (message == 0) {
      if (stalledPasses == 3) {
        message = kServiceControlFailed;
        code = kServiceStalled;
      } else if (status.dwCurrentState == kind.targetState) {
        message = kServiceControlDone;
      } else if (status.dwCurrentState != kind.pendingState) {
        message = kServiceControlFailed;
        code = kServiceUnexpectedState;
      } else if (!request->SleepUnlessCancelled(request->pollIntervalMs)) {
        request->Abandon();  // the program ends: nobody is to be told
        return;
      } else if (QueryServiceStatus(service, &status) == 0) {
        message = kServiceControlFailed;
        code = GetLastError();
      } else if (status.dwCheckPoint == lastCheckpoint) {
        if (++pollsInPass >= passLength) {
          ++stalledPasses;
          pollsInPass = 0;
        }
      } else {
        lastCheckpoint = status.dwCheckPoint;
        if (status.dwWaitHint != 0) passLength = status.dwWaitHint / 1000 + 1;
        stalledPasses = 0;
        pollsInPass = 0;
      }
    }
  }  // the handles close before anyone hears of the outcome
  request->Finish(message, code);
}

int ControlServiceAndWait(const char* machine, const char* serviceName,
                          std::shared_ptr<NotifyWindow> notify, TextWindow* textWindow,
                          uint32_t controlCode, uint32_t timeoutMs, uint32_t pollIntervalMs) {
  if (textWindow != nullptr) {
    char text[512];
    FormatServiceActionText(machine, serviceName, controlCode, text, sizeof text);
    textWindow->SetWindowText(text);
  }
  auto request = std::make_shared<ServiceControlRequest>(machine, serviceName, controlCode,
                                                         std::move(notify));
  request->pollIntervalMs = pollIntervalMs;
  JoinFinishedWorkers(nullptr);
  {
    WorkerList& list = Workers();
    std::lock_guard<std::mutex> guard(list.lock);
    try {
      list.workers.push_back(
          WorkerList::Worker{std::thread([request] { ServiceControlWorker(request); }), request});
    } catch (const std::system_error&) {
      return 0;  // no thread: nothing was tried
    }
  }
  uint32_t message = 0;
  WPARAM code = 0;
  if (!request->WaitForOutcome(timeoutMs, &message, &code)) return 0;  // the worker goes on
  JoinFinishedWorkers(request.get());
  return message == kServiceControlDone ? 1 : 0;
}

int StopServiceAndWait(const char* machine, const char* serviceName, uint32_t timeoutMs) {
  return ControlServiceAndWait(machine, serviceName, nullptr, nullptr, SERVICE_CONTROL_STOP,
                               timeoutMs);
}

int FormatAgentServiceCommand(const char* modulePath, char* output, size_t outSize) {
  if (output == nullptr || outSize == 0) return 0;
  output[0] = '\0';
  if (modulePath == nullptr || modulePath[0] == '\0') return 0;
  // The service manager cuts the command line as Windows does: in the program name a
  // double quote only switches quoting, so one inside the path would be lost.
  if (std::strchr(modulePath, '"') != nullptr) return 0;
  const std::string command = "\"" + std::string(modulePath) + "\" SVC";
  if (command.size() >= outSize) return 0;
  std::memcpy(output, command.c_str(), command.size() + 1);
  return 1;
}
