#include "platform/service/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "platform/service/service_runtime.h"

struct ServiceStatusObject {
  std::mutex lock;  // guards every member below; held while a status is published
  bool running = false;            // a dispatcher runs and this is its service
  bool mainEnded = false;          // ServiceMain has returned
  LPHANDLER_FUNCTION handler = nullptr;
  zvservice::PublishedStatus published;  // the status, with the service's name and process
  std::string fold;                // the service's name in run-folder form
  int runFd = -1;                  // the run folder while running
  int wakeWrite = -1;              // written to when the dispatcher's loop should look again
};

namespace {

constexpr uint32_t kFirstWaitHint = 2000;
constexpr int kRequestTimeoutMs = 5000;  // for a manager to send its request
constexpr uint32_t kOwnProcess = SERVICE_WIN32_OWN_PROCESS;

// The process's one service. Never freed: other threads of the service may report status
// while the process ends.
ServiceStatusObject& Service() {
  static ServiceStatusObject* const service = new ServiceStatusObject();
  return *service;
}

std::mutex& DispatcherLock() {  // guards dispatcherRuns
  static std::mutex* const lock = new std::mutex();
  return *lock;
}
bool dispatcherRuns = false;  // a StartServiceCtrlDispatcher call has not returned yet

// Marks the dispatcher as running for its lifetime; ok() tells whether it was first.
class DispatcherTurn {
 public:
  DispatcherTurn() {
    std::lock_guard<std::mutex> guard(DispatcherLock());
    ok_ = !dispatcherRuns;
    dispatcherRuns = true;
  }
  ~DispatcherTurn() {
    if (!ok_) return;
    std::lock_guard<std::mutex> guard(DispatcherLock());
    dispatcherRuns = false;
  }
  DispatcherTurn(const DispatcherTurn&) = delete;
  DispatcherTurn& operator=(const DispatcherTurn&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

int Fail(LSTATUS error) {
  SetLastError(static_cast<uint32_t>(error));
  return 0;
}

// REQUIRES: service.lock held (the pipe closes under it when the dispatcher ends).
void Wake(const ServiceStatusObject& service) {
  if (service.wakeWrite < 0) return;
  const char byte = 1;
  ssize_t ignored = write(service.wakeWrite, &byte, 1);  // a full pipe is awake already
  (void)ignored;
}

// The descriptor the manager passed, when the process was started as a service.
int TakeStartDescriptor(std::string* name) {
  const char* nameText = std::getenv(zvservice::kServiceNameEnv);
  const char* fdText = std::getenv(zvservice::kStartDescriptorEnv);
  int fd = -1;
  if (nameText != nullptr && zvservice::IsValidServiceName(nameText) != 0 && fdText != nullptr &&
      std::strcmp(fdText, std::to_string(zvservice::kStartDescriptor).c_str()) == 0) {
    *name = nameText;
    fd = zvservice::kStartDescriptor;
  }
  // Children of the service must not take the variables for their own.
  unsetenv(zvservice::kServiceNameEnv);
  unsetenv(zvservice::kStartDescriptorEnv);
  if (fd < 0) return -1;
  struct stat info {};
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM) {
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// The control socket ctl-<pid> of this process, listening.
int ListenForControls(int runFd) {
  const pid_t self = getpid();
  const std::string name = zvservice::ControlSocketName(self);
  unlinkat(runFd, name.c_str(), 0);  // left by an earlier process with this id
  sockaddr_un address{};
  socklen_t length = 0;
  if (!zvservice::ControlSocketAddress(runFd, self, &address, &length)) return -1;
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  if (bind(sock, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      fchmodat(runFd, name.c_str(), 0600, 0) != 0 || listen(sock, 8) != 0) {
    close(sock);
    unlinkat(runFd, name.c_str(), 0);
    return -1;
  }
  return sock;
}

// Why the service refuses control now (0: it takes it). REQUIRES: service.lock held.
uint32_t RefusalOf(const ServiceStatusObject& service, uint32_t control) {
  const SERVICE_STATUS& s = service.published.status;
  if (s.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (control == SERVICE_CONTROL_INTERROGATE) return 0;  // answered with the status
  if (s.dwCurrentState == SERVICE_START_PENDING || s.dwCurrentState == SERVICE_STOP_PENDING) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  uint32_t needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      needed = SERVICE_ACCEPT_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_ACCEPT_PAUSE_CONTINUE;
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      needed = SERVICE_ACCEPT_SHUTDOWN;
      break;
    default:
      if (control < 128 || control > 255) return ERROR_INVALID_SERVICE_CONTROL;
  }
  if ((s.dwControlsAccepted & needed) != needed) return ERROR_INVALID_SERVICE_CONTROL;
  if (service.handler == nullptr) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  return 0;
}

// One manager's control request: refused, or handed to the handler; then the answer.
void ServeControl(ServiceStatusObject& service, int connection) {
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
      (peer.uid != geteuid() && peer.uid != 0)) {
    return;
  }
  uint8_t request[zvservice::kControlRequestSize];
  uint32_t control = 0;
  if (zvservice::ReadFully(connection, request, sizeof request, kRequestTimeoutMs) == 0 ||
      !zvservice::DecodeControlRequest(request, &control)) {
    return;
  }
  uint32_t result = 0;
  LPHANDLER_FUNCTION handler = nullptr;
  {
    std::lock_guard<std::mutex> guard(service.lock);
    result = RefusalOf(service, control);
    handler = service.handler;
  }
  if (result == 0 && handler != nullptr) handler(control);  // without the lock: it reports
  SERVICE_STATUS status{};
  {
    std::lock_guard<std::mutex> guard(service.lock);
    status = service.published.status;
  }
  uint8_t reply[zvservice::kControlReplySize];
  zvservice::EncodeControlReply(result, status, reply);
  zvservice::WriteFully(connection, reply, sizeof reply);
}

// REQUIRES: service.lock held.
bool Publish(ServiceStatusObject& service) {
  return zvservice::WritePublishedStatus(service.runFd, service.fold, service.published) != 0;
}

}  // namespace

int StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DispatcherTurn turn;
  if (!turn.ok()) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  std::string name;
  const int startFd = TakeStartDescriptor(&name);
  if (startFd < 0) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  // The manager publishes our start first, then lets us go on.
  char go = 0;
  LSTATUS error = ERROR_SUCCESS;
  int runFd = -1;
  if (zvservice::ReadFully(startFd, &go, 1, static_cast<int>(ServiceConnectTimeoutMs())) == 0 ||
      go != zvservice::kStartGo ||
      (runFd = zvservice::OpenRunFolder(false, &error)) < 0) {
    close(startFd);
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  zvservice::ProcessIdentity self;
  int wake[2] = {-1, -1};
  const int listener = ListenForControls(runFd);
  if (listener < 0 || !zvservice::ReadProcessIdentity(getpid(), &self) ||
      pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = zvservice::ErrorFromErrno(errno);
    if (listener >= 0) close(listener);
    close(runFd);
    close(startFd);
    return Fail(error);
  }

  ServiceStatusObject& service = Service();
  {
    std::lock_guard<std::mutex> guard(service.lock);
    service.published.name = name;
    service.published.process = self;
    service.published.status = SERVICE_STATUS{kOwnProcess, SERVICE_START_PENDING, 0, 0, 0, 0,
                                              kFirstWaitHint};
    service.fold = zvservice::FoldServiceName(name);
    service.runFd = runFd;
    service.wakeWrite = wake[1];
    service.handler = nullptr;
    service.mainEnded = false;
    service.running = true;
    if (!Publish(service)) error = zvservice::ErrorFromErrno(errno);
  }
  const char connected = zvservice::kStartConnected;
  if (error != ERROR_SUCCESS || zvservice::WriteFully(startFd, &connected, 1) == 0) {
    // The manager has given up on us, or cannot see us.
    if (error == ERROR_SUCCESS) error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    {
      std::lock_guard<std::mutex> guard(service.lock);
      service.running = false;
    }
    close(startFd);
    close(listener);
    unlinkat(runFd, zvservice::ControlSocketName(self.pid).c_str(), 0);
    close(wake[0]);
    close(wake[1]);
    close(runFd);
    return Fail(error);
  }
  close(startFd);

  std::string argument = name;
  std::vector<char*> argv = {argument.data(), nullptr};
  const LPSERVICE_MAIN_FUNCTION serviceMain = table[0].lpServiceProc;
  std::thread mainThread;
  try {
    mainThread = std::thread([&service, serviceMain, &argv] {
      serviceMain(1, argv.data());
      std::lock_guard<std::mutex> guard(service.lock);
      service.mainEnded = true;
      Wake(service);
    });
  } catch (const std::system_error&) {
    // No thread for the service: it ends before it began (reported below).
    std::lock_guard<std::mutex> guard(service.lock);
    service.mainEnded = true;
    service.published.status.dwWin32ExitCode = ERROR_NOT_ENOUGH_MEMORY;
  }

  int watched = listener;  // -1 once the socket fails: controls end, the wait goes on
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(service.lock);
      if (service.mainEnded || service.published.status.dwCurrentState == SERVICE_STOPPED) break;
    }
    pollfd watch[2] = {{watched, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(watch, 2, -1) < 0) continue;  // EINTR
    if (watch[1].revents != 0) {
      char drain[64];
      while (read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (watch[0].revents & POLLIN) {
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        ServeControl(service, connection);
        close(connection);
      }
    } else if (watch[0].revents != 0) {
      watched = -1;
    }
  }
  // No more controls: a manager now finds no socket and sees the status.
  close(listener);
  unlinkat(runFd, zvservice::ControlSocketName(self.pid).c_str(), 0);
  if (mainThread.joinable()) mainThread.join();

  std::lock_guard<std::mutex> guard(service.lock);
  if (service.published.status.dwCurrentState != SERVICE_STOPPED) {
    SERVICE_STATUS& s = service.published.status;
    s.dwCurrentState = SERVICE_STOPPED;
    s.dwControlsAccepted = 0;
    s.dwCheckPoint = 0;
    s.dwWaitHint = 0;
    Publish(service);
  }
  service.running = false;
  service.handler = nullptr;
  service.runFd = -1;
  service.wakeWrite = -1;
  close(runFd);
  close(wake[0]);
  close(wake[1]);
  return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* /*serviceName*/,
                                                 LPHANDLER_FUNCTION handler) {
  if (handler == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ServiceStatusObject& service = Service();
  std::lock_guard<std::mutex> guard(service.lock);
  if (!service.running) {
    Fail(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  service.handler = handler;
  return &service;
}

int SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  ServiceStatusObject& service = Service();
  if (handle != &service) return Fail(ERROR_INVALID_HANDLE);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED ||
      (status->dwServiceType & ~SERVICE_INTERACTIVE_PROCESS) != kOwnProcess) {
    return Fail(ERROR_INVALID_DATA);
  }
  {
    std::lock_guard<std::mutex> guard(service.lock);
    if (!service.running) return Fail(ERROR_INVALID_HANDLE);
    service.published.status = *status;
    const bool stopped = status->dwCurrentState == SERVICE_STOPPED;
    const bool published = Publish(service);
    const int publishError = errno;
    if (stopped) Wake(service);
    if (!published) return Fail(zvservice::ErrorFromErrno(publishError));
  }
  return 1;
}
