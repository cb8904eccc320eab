#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/command_line.h"
#include "platform/last_error.h"
#include "platform/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/service/service_runtime.h"

extern char** environ;

struct ScHandleObject {
  enum class Kind { kManager, kService };
  Kind kind;
  uint32_t access;   // the rights granted, generic rights mapped
  std::string name;  // a service's name as its record writes it; "" for the manager
};

namespace {

using zvservice::FoldServiceName;
using zvservice::PublishedStatus;

// The registry value names of a service record.
constexpr char kValueType[] = "Type";
constexpr char kValueStart[] = "Start";
constexpr char kValueErrorControl[] = "ErrorControl";
constexpr char kValueImagePath[] = "ImagePath";
constexpr char kValueDisplayName[] = "DisplayName";
constexpr char kValueObjectName[] = "ObjectName";
constexpr char kValueGroup[] = "Group";
constexpr char kValueDependOnService[] = "DependOnService";
constexpr char kValueDeleteFlag[] = "DeleteFlag";

constexpr char kLocalSystem[] = "LocalSystem";
constexpr uint32_t kMaxRecordText = 65535;         // bytes of one text value we read
constexpr uint32_t kStartPendingWaitHint = 2000;   // until the service's first report
constexpr int kWaitPollMs = 100;
constexpr int kEndingGraceMs = 1000;  // for a process that closed its start socket to end

// Rights that change something: they need write access to the root folder.
constexpr uint32_t kManagerWriteRights =
    SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;
constexpr uint32_t kServiceWriteRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP |
                                         SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL |
                                         DELETE;
constexpr uint32_t kStandardRead = 0x00020000;  // READ_CONTROL

// The open handles. Never freed, so that threads still running at exit may use it.
struct HandleTable {
  std::mutex lock;  // guards handles
  std::unordered_map<ScHandleObject*, std::shared_ptr<ScHandleObject>> handles;
};

HandleTable& Handles() {
  static HandleTable* const table = new HandleTable();
  return *table;
}

SC_HANDLE NewHandle(ScHandleObject::Kind kind, uint32_t access, std::string name) {
  auto object = std::make_shared<ScHandleObject>(ScHandleObject{kind, access, std::move(name)});
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  table.handles.emplace(object.get(), object);
  return object.get();
}

// The handle's object when it is open and of the kind wanted; else null with
// ERROR_INVALID_HANDLE. The object stays alive while the caller holds it.
std::shared_ptr<ScHandleObject> Lookup(SC_HANDLE handle, ScHandleObject::Kind kind) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.handles.find(handle);
  if (it == table.handles.end() || it->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

int Fail(LSTATUS error) {
  SetLastError(static_cast<uint32_t>(error));
  return 0;
}

uint32_t MapManagerAccess(uint32_t access) {
  if (access & GENERIC_READ) {
    access |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  }
  if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  return (access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) |
         SC_MANAGER_CONNECT;  // every manager handle may connect
}

uint32_t MapServiceAccess(uint32_t access) {
  if (access & GENERIC_READ) {
    access |= kStandardRead | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
              SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
  }
  if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE) {
    access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  }
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// Whether the caller may look into (write: also change) the machine root. A root that
// does not exist yet is left to the store, which makes it.
bool MayUseRoot(bool write) {
  const std::string root = GetMachineRootFolder();
  if (access(root.c_str(), F_OK) != 0) return true;
  const int mode = write ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
  return faccessat(AT_FDCWD, root.c_str(), mode, AT_EACCESS) == 0;
}

bool IsLocalMachine(const char* machine) {
  if (machine == nullptr) return true;
  if (machine[0] == '\\' && machine[1] == '\\') machine += 2;
  if (machine[0] == '\0' || std::strcmp(machine, ".") == 0 ||
      strcasecmp(machine, "localhost") == 0) {
    return true;
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  if (strcasecmp(machine, host) == 0) return true;
  // The host's short name stands for it as well.
  const char* dot = std::strchr(host, '.');
  return dot != nullptr && std::strlen(machine) == static_cast<size_t>(dot - host) &&
         strncasecmp(machine, host, static_cast<size_t>(dot - host)) == 0;
}

// Registry access ----------------------------------------------------------------------------

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// A service record as the registry holds it.
struct ServiceRecord {
  std::string name;  // as written
  uint32_t type = SERVICE_WIN32_OWN_PROCESS;
  uint32_t start = SERVICE_DEMAND_START;
  uint32_t errorControl = SERVICE_ERROR_NORMAL;
  std::string imagePath;
  std::string displayName;
  std::string objectName;
  std::string group;
  std::vector<std::string> dependencies;
  bool deleteFlag = false;
};

LSTATUS OpenServicesKey(REGSAM access, bool create, HKEY* key) {
  if (create) {
    return RegCreateKeyEx(HKEY_LOCAL_MACHINE, kServicesKeyPath, 0, nullptr,
                          REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
  }
  return RegOpenKeyEx(HKEY_LOCAL_MACHINE, kServicesKeyPath, 0, access, key);
}

// The names of all service records, in the registry's order (letter case ignored).
LSTATUS ListServiceNames(std::vector<std::string>* names) {
  names->clear();
  ScopedKey services;
  LSTATUS rc = OpenServicesKey(KEY_READ, false, services.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (uint32_t index = 0;; ++index) {
    char name[kRegMaxKeyNameLength + 1];
    uint32_t size = sizeof name;
    rc = RegEnumKeyEx(services.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, size);
  }
}

// The record's name as written, for any spelling of it.
LSTATUS FindServiceName(std::string_view name, std::string* stored) {
  std::vector<std::string> names;
  const LSTATUS rc = ListServiceNames(&names);
  if (rc != ERROR_SUCCESS) return rc;
  const std::string fold = FoldServiceName(name);
  for (const std::string& candidate : names) {
    if (FoldServiceName(candidate) == fold) {
      *stored = candidate;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_SERVICE_DOES_NOT_EXIST;
}

// Reads a value of at most kMaxRecordText bytes. ERROR_FILE_NOT_FOUND when missing.
LSTATUS QueryValue(HKEY key, const char* name, uint32_t* type, std::string* data) {
  uint32_t size = 0;
  LSTATUS rc = RegQueryValueEx(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (size > kMaxRecordText) return ERROR_INVALID_DATA;
  data->assign(size, '\0');
  rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<uint8_t*>(data->data()), &size);
  if (rc != ERROR_SUCCESS) return rc;
  data->resize(size);
  return ERROR_SUCCESS;
}

LSTATUS QueryDword(HKEY key, const char* name, uint32_t* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || data.size() != sizeof(uint32_t)) return ERROR_INVALID_DATA;
  std::memcpy(out, data.data(), sizeof(uint32_t));
  return ERROR_SUCCESS;
}

LSTATUS QueryText(HKEY key, const char* name, std::string* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  const size_t end = data.find('\0');
  if (end != std::string::npos) data.resize(end);
  *out = std::move(data);
  return ERROR_SUCCESS;
}

LSTATUS QueryMultiText(HKEY key, const char* name, std::vector<std::string>* out) {
  uint32_t type = 0;
  std::string data;
  const LSTATUS rc = QueryValue(key, name, &type, &data);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  out->clear();
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    if (end > start) out->push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Missing optional values keep the record's defaults.
LSTATUS Optional(LSTATUS rc) { return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc; }

LSTATUS ReadRecord(const std::string& stored, ServiceRecord* record) {
  ScopedKey services;
  LSTATUS rc = OpenServicesKey(KEY_READ, false, services.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  ScopedKey key;
  rc = RegOpenKeyEx(services.get(), stored.c_str(), 0, KEY_READ, key.out());
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return rc;
  ServiceRecord r;
  r.name = stored;
  uint32_t deleteFlag = 0;
  for (const LSTATUS each :
       {Optional(QueryDword(key.get(), kValueType, &r.type)),
        Optional(QueryDword(key.get(), kValueStart, &r.start)),
        Optional(QueryDword(key.get(), kValueErrorControl, &r.errorControl)),
        Optional(QueryText(key.get(), kValueImagePath, &r.imagePath)),
        Optional(QueryText(key.get(), kValueDisplayName, &r.displayName)),
        Optional(QueryText(key.get(), kValueObjectName, &r.objectName)),
        Optional(QueryText(key.get(), kValueGroup, &r.group)),
        Optional(QueryMultiText(key.get(), kValueDependOnService, &r.dependencies)),
        Optional(QueryDword(key.get(), kValueDeleteFlag, &deleteFlag))}) {
    if (each == ERROR_KEY_DELETED) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (each != ERROR_SUCCESS) return each;
  }
  if (r.displayName.empty()) r.displayName = stored;
  if (r.objectName.empty()) r.objectName = kLocalSystem;
  r.deleteFlag = deleteFlag != 0;
  *record = std::move(r);
  return ERROR_SUCCESS;
}

LSTATUS SetDword(HKEY key, const char* name, uint32_t value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                       sizeof value);
}

LSTATUS SetText(HKEY key, const char* name, uint32_t type, const std::string& text) {
  return RegSetValueEx(key, name, 0, type, reinterpret_cast<const uint8_t*>(text.c_str()),
                       static_cast<uint32_t>(text.size() + 1));
}

LSTATUS SetMultiText(HKEY key, const char* name, const std::vector<std::string>& items) {
  if (items.empty()) return Optional(RegDeleteValue(key, name));
  std::string data;
  for (const std::string& item : items) data += item + '\0';
  data += '\0';
  return RegSetValueEx(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const uint8_t*>(data.data()),
                       static_cast<uint32_t>(data.size()));
}

// A NUL-separated list ended by an empty name, as the callers give dependencies.
bool ParseNameList(const char* list, std::vector<std::string>* out) {
  out->clear();
  size_t total = 0;
  for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) {
    total += std::strlen(p) + 1;
    if (total > kMaxRecordText) return false;
    if (zvservice::IsValidServiceName(p) == 0) return false;
    out->emplace_back(p);
  }
  return true;
}

// Validates a display name, which shows in lists and status lines.
bool IsValidDisplayName(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > kMaxServiceNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// ERROR_DUPLICATE_SERVICE_NAME when displayName, or the service's own name, clashes with
// another service's name or display name (self: that service's name, not compared).
LSTATUS CheckNamesUnique(const std::string& self, const std::string& displayName) {
  std::vector<std::string> names;
  const LSTATUS rc = ListServiceNames(&names);
  if (rc != ERROR_SUCCESS) return rc;
  const std::string selfFold = FoldServiceName(self);
  const std::string displayFold = FoldServiceName(displayName);
  for (const std::string& other : names) {
    const std::string otherFold = FoldServiceName(other);
    if (otherFold == selfFold) continue;
    ServiceRecord record;
    if (ReadRecord(other, &record) != ERROR_SUCCESS) continue;
    const std::string otherDisplay = FoldServiceName(record.displayName);
    if (otherFold == displayFold || otherDisplay == displayFold || otherDisplay == selfFold) {
      return ERROR_DUPLICATE_SERVICE_NAME;
    }
  }
  return ERROR_SUCCESS;
}

// Running state -------------------------------------------------------------------------------

class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { Reset(-1); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The service's status as the manager sees it. *active: a process of the service runs and
// has not reported SERVICE_STOPPED. *published (may be null) gets what was published.
SERVICE_STATUS StatusOf(int runFd, const std::string& fold, uint32_t type, bool* active,
                        PublishedStatus* published) {
  SERVICE_STATUS status{};
  status.dwServiceType = type;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  *active = false;
  PublishedStatus read;
  if (runFd < 0 || zvservice::ReadPublishedStatus(runFd, fold, &read) == 0) return status;
  if (published != nullptr) *published = read;
  if (read.status.dwCurrentState == SERVICE_STOPPED) {
    status = read.status;
    status.dwControlsAccepted = 0;
    status.dwCheckPoint = 0;
    status.dwWaitHint = 0;
    return status;
  }
  if (zvservice::IsProcessAlive(read.process)) {
    *active = true;
    return read.status;
  }
  // The process ended without saying so.
  status.dwServiceType = read.status.dwServiceType;
  status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  return status;
}

// Opens the run folder for reading status: a missing folder is no failure (-1, nothing
// has run yet).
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

// Removes the record of a deleted service whose process has ended. true when it went.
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

// Reads the record behind a service handle; a record that is gone was deleted.
LSTATUS ReadHandleRecord(const ScHandleObject& handle, ServiceRecord* record) {
  const LSTATUS rc = ReadRecord(handle.name, record);
  return rc == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : rc;
}

// The status of the named service (no rights checked). Tidies a deleted one.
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

// Starting ------------------------------------------------------------------------------------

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

// Starts the named service after the services it depends on. chain holds the folded
// names of the services whose start waits on this one.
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

// Controls -------------------------------------------------------------------------------------

uint32_t RightForControl(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return SERVICE_INTERROGATE;
    default:
      return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Sends the control to the service's process and reads its answer.
LSTATUS DeliverControl(int runFd, const PublishedStatus& published, uint32_t control,
                       SERVICE_STATUS* status) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!zvservice::ControlSocketAddress(runFd, published.process.pid, &address, &length)) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  using Clock = std::chrono::steady_clock;
  const uint32_t boundMs = ServiceControlTimeoutMs();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  ScopedFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return zvservice::ErrorFromErrno(errno);
  // A connect waits while the service's queue of unanswered connections is full (its
  // handler is stuck and earlier callers gave up): bounded by the control's time.
  const timeval limit{static_cast<time_t>(boundMs / 1000),
                      static_cast<suseconds_t>(boundMs % 1000 * 1000)};
  if (setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return zvservice::ErrorFromErrno(errno);
  }
  if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return errno == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
      peer.pid != published.process.pid) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // not the service's own process
  }
  uint8_t request[zvservice::kControlRequestSize];
  zvservice::EncodeControlRequest(control, request);
  if (zvservice::WriteFully(sock.get(), request, sizeof request) == 0) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  uint8_t reply[zvservice::kControlReplySize];
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (zvservice::ReadFully(sock.get(), reply, sizeof reply,
                           static_cast<int>(std::max<int64_t>(left, 0))) == 0) {
    return errno == ETIMEDOUT ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
  }
  uint32_t result = 0;
  zvservice::DecodeControlReply(reply, &result, status);
  return static_cast<LSTATUS>(result);
}

// Packing texts behind a record ---------------------------------------------------------------

// Copies texts into the space after a record, handing out pointers to them.
class TextPacker {
 public:
  TextPacker(char* at, char* end) : at_(at), end_(end) {}
  char* Put(std::string_view text) {
    char* start = at_;
    std::memcpy(at_, text.data(), text.size());
    at_[text.size()] = '\0';
    at_ += text.size() + 1;
    return start;
  }
  char* PutList(const std::vector<std::string>& items) {
    char* start = at_;
    for (const std::string& item : items) Put(item);
    *at_++ = '\0';
    return start;
  }
  bool Fits() const { return at_ <= end_; }

 private:
  char* at_;
  char* const end_;
};

size_t ListBytes(const std::vector<std::string>& items) {
  size_t bytes = 1;
  for (const std::string& item : items) bytes += item.size() + 1;
  return bytes;
}

// The environment's test bound called name when it is a decimal number from
// kServiceTestTimeoutMinimumMs to fallback; else fallback.
uint32_t TestTimeoutOr(const char* name, uint32_t fallback) {
  const char* const text = std::getenv(name);
  if (text == nullptr) return fallback;
  const char* const end = text + std::strlen(text);
  uint32_t value = 0;
  const std::from_chars_result read = std::from_chars(text, end, value);
  if (read.ec != std::errc() || read.ptr != end || value < kServiceTestTimeoutMinimumMs ||
      value > fallback) {
    return fallback;
  }
  return value;
}

}  // namespace

// Bounds ---------------------------------------------------------------------------------------

uint32_t ServiceConnectTimeoutMs() {
  return TestTimeoutOr(kTestServiceConnectTimeoutEnv, kServiceConnectTimeoutMs);
}

uint32_t ServiceControlTimeoutMs() {
  return TestTimeoutOr(kTestServiceControlTimeoutEnv, kServiceControlTimeoutMs);
}

// The manager ----------------------------------------------------------------------------------

SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName,
                        uint32_t desiredAccess) {
  if (!IsLocalMachine(machineName)) {
    Fail(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (databaseName != nullptr && std::strcmp(databaseName, SERVICES_ACTIVE_DATABASE) != 0) {
    Fail(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  const uint32_t access = MapManagerAccess(desiredAccess);
  if (!MayUseRoot((access & kManagerWriteRights) != 0)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(ScHandleObject::Kind::kManager, access, std::string());
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, uint32_t desiredAccess) {
  const auto owner = Lookup(manager, ScHandleObject::Kind::kManager);
  if (owner == nullptr) return nullptr;
  if (zvservice::IsValidServiceName(serviceName) == 0) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  const uint32_t access = MapServiceAccess(desiredAccess);
  if (!MayUseRoot((access & kServiceWriteRights) != 0)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::string stored;
  ServiceRecord record;
  LSTATUS rc = FindServiceName(serviceName, &stored);
  if (rc == ERROR_SUCCESS) rc = ReadRecord(stored, &record);
  if (rc == ERROR_SUCCESS && CollectIfMarked(record)) rc = ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) {
    Fail(rc);
    return nullptr;
  }
  return NewHandle(ScHandleObject::Kind::kService, access, stored);
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPathName,
                        const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                        const char* serviceStartName, const char* /*password*/) {
  const auto owner = Lookup(manager, ScHandleObject::Kind::kManager);
  if (owner == nullptr) return nullptr;
  if ((owner->access & SC_MANAGER_CREATE_SERVICE) == 0) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (zvservice::IsValidServiceName(serviceName) == 0) {
    Fail(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string name = serviceName;
  const std::string display = displayName != nullptr && displayName[0] != '\0' ? displayName : name;
  std::vector<std::string> dependencyNames;
  if ((serviceType & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS ||
      startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED ||
      errorControl > SERVICE_ERROR_CRITICAL || binaryPathName == nullptr ||
      binaryPathName[0] == '\0' || std::strlen(binaryPathName) > kMaxCommandLineLength ||
      tagId != nullptr || !IsValidDisplayName(display.c_str()) ||
      (loadOrderGroup != nullptr && std::strlen(loadOrderGroup) > kMaxServiceNameLength) ||
      (dependencies != nullptr && !ParseNameList(dependencies, &dependencyNames))) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (serviceStartName != nullptr && strcasecmp(serviceStartName, kLocalSystem) != 0 &&
      strcasecmp(serviceStartName, ".\\LocalSystem") != 0) {
    Fail(ERROR_INVALID_SERVICE_ACCOUNT);
    return nullptr;
  }

  std::string stored;
  LSTATUS rc = FindServiceName(name, &stored);
  if (rc == ERROR_SUCCESS) {
    ServiceRecord existing;
    rc = ReadRecord(stored, &existing);
    if (rc == ERROR_SUCCESS && !CollectIfMarked(existing)) {
      Fail(existing.deleteFlag ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
      return nullptr;
    }
    rc = ERROR_SERVICE_DOES_NOT_EXIST;
  }
  if (rc != ERROR_SERVICE_DOES_NOT_EXIST) {
    Fail(rc);
    return nullptr;
  }
  rc = CheckNamesUnique(name, display);
  if (rc != ERROR_SUCCESS) {
    Fail(rc);
    return nullptr;
  }

  ScopedKey services;
  rc = OpenServicesKey(KEY_ALL_ACCESS, true, services.out());
  ScopedKey key;
  uint32_t disposition = 0;
  if (rc == ERROR_SUCCESS) {
    rc = RegCreateKeyEx(services.get(), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
  }
  if (rc == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY) {
    Fail(ERROR_SERVICE_EXISTS);  // another manager created it just now
    return nullptr;
  }
  for (const LSTATUS each :
       {rc, SetDword(key.get(), kValueType, serviceType),
        SetDword(key.get(), kValueStart, startType),
        SetDword(key.get(), kValueErrorControl, errorControl),
        SetText(key.get(), kValueImagePath, REG_EXPAND_SZ, binaryPathName),
        SetText(key.get(), kValueDisplayName, REG_SZ, display),
        SetText(key.get(), kValueObjectName, REG_SZ, kLocalSystem),
        loadOrderGroup != nullptr && loadOrderGroup[0] != '\0'
            ? SetText(key.get(), kValueGroup, REG_SZ, loadOrderGroup)
            : ERROR_SUCCESS,
        SetMultiText(key.get(), kValueDependOnService, dependencyNames)}) {
    if (each != ERROR_SUCCESS) {
      if (key.get() != nullptr) RegDeleteTree(services.get(), name.c_str());
      Fail(each);
      return nullptr;
    }
  }
  // A status left by an earlier service of this name does not belong to this one.
  LSTATUS folderError = ERROR_SUCCESS;
  ScopedFd runFd(zvservice::OpenRunFolder(false, &folderError));
  if (runFd.get() >= 0) {
    // Under the service's lock: another manager may start the new service already, and
    // the status its start publishes must not go.
    const std::string fold = FoldServiceName(name);
    const ScopedFd lock(zvservice::LockService(runFd.get(), fold));
    bool active = false;
    StatusOf(runFd.get(), fold, serviceType, &active, nullptr);
    if (lock.get() >= 0 && !active) zvservice::RemovePublishedStatus(runFd.get(), fold);
  }
  return NewHandle(ScHandleObject::Kind::kService, MapServiceAccess(desiredAccess), name);
}

int DeleteService(SC_HANDLE service) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & DELETE) == 0) return Fail(ERROR_ACCESS_DENIED);
  ServiceRecord record;
  LSTATUS rc = ReadHandleRecord(*handle, &record);
  if (rc != ERROR_SUCCESS) return Fail(rc);
  if (record.deleteFlag) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);

  ScopedFd runFd;
  if (!OpenRunFolderForQuery(&runFd, &rc)) return Fail(rc);
  const std::string fold = FoldServiceName(record.name);
  ScopedFd lock(runFd.get() >= 0 ? zvservice::LockService(runFd.get(), fold) : -1);
  if (runFd.get() >= 0 && lock.get() < 0) return Fail(zvservice::ErrorFromErrno(errno));
  bool active = false;
  StatusOf(runFd.get(), fold, record.type, &active, nullptr);

  ScopedKey services;
  rc = OpenServicesKey(KEY_ALL_ACCESS, false, services.out());
  if (rc != ERROR_SUCCESS) return Fail(rc);
  if (active) {
    // It goes once its process has ended (CollectIfMarked).
    ScopedKey key;
    rc = RegOpenKeyEx(services.get(), record.name.c_str(), 0, KEY_ALL_ACCESS, key.out());
    if (rc == ERROR_SUCCESS) rc = SetDword(key.get(), kValueDeleteFlag, 1);
    return rc == ERROR_SUCCESS ? 1 : Fail(rc);
  }
  rc = RegDeleteTree(services.get(), record.name.c_str());
  if (rc != ERROR_SUCCESS) return Fail(rc);
  if (runFd.get() >= 0) zvservice::RemovePublishedStatus(runFd.get(), fold);
  return 1;
}

int QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_QUERY_STATUS) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  bool active = false;
  const LSTATUS rc = QueryStatusByName(handle->name, status, &active);
  return rc == ERROR_SUCCESS ? 1 : Fail(rc);
}

int QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, uint32_t bufSize,
                       uint32_t* bytesNeeded) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_QUERY_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ServiceRecord record;
  const LSTATUS rc = ReadHandleRecord(*handle, &record);
  if (rc != ERROR_SUCCESS) return Fail(rc);

  const size_t needed = sizeof(QUERY_SERVICE_CONFIG) + record.imagePath.size() + 1 +
                        record.group.size() + 1 + ListBytes(record.dependencies) +
                        record.objectName.size() + 1 + record.displayName.size() + 1;
  if (needed > UINT32_MAX) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *bytesNeeded = static_cast<uint32_t>(needed);
  if (config == nullptr || bufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);

  char* const base = reinterpret_cast<char*>(config);
  TextPacker texts(base + sizeof(QUERY_SERVICE_CONFIG), base + bufSize);
  config->dwServiceType = record.type;
  config->dwStartType = record.start;
  config->dwErrorControl = record.errorControl;
  config->lpBinaryPathName = texts.Put(record.imagePath);
  config->lpLoadOrderGroup = texts.Put(record.group);
  config->dwTagId = 0;
  config->lpDependencies = texts.PutList(record.dependencies);
  config->lpServiceStartName = texts.Put(record.objectName);
  config->lpDisplayName = texts.Put(record.displayName);
  return 1;
}

int ChangeServiceConfig(SC_HANDLE service, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPathName,
                        const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                        const char* serviceStartName, const char* /*password*/,
                        const char* displayName) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_CHANGE_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  std::vector<std::string> dependencyNames;
  if ((serviceType != SERVICE_NO_CHANGE &&
       (serviceType & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS) ||
      (startType != SERVICE_NO_CHANGE &&
       (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)) ||
      (errorControl != SERVICE_NO_CHANGE && errorControl > SERVICE_ERROR_CRITICAL) ||
      (binaryPathName != nullptr &&
       (binaryPathName[0] == '\0' || std::strlen(binaryPathName) > kMaxCommandLineLength)) ||
      (loadOrderGroup != nullptr && std::strlen(loadOrderGroup) > kMaxServiceNameLength) ||
      tagId != nullptr || (displayName != nullptr && !IsValidDisplayName(displayName)) ||
      (dependencies != nullptr && !ParseNameList(dependencies, &dependencyNames))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (serviceStartName != nullptr && strcasecmp(serviceStartName, kLocalSystem) != 0 &&
      strcasecmp(serviceStartName, ".\\LocalSystem") != 0) {
    return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
  }
  ServiceRecord record;
  LSTATUS rc = ReadHandleRecord(*handle, &record);
  if (rc != ERROR_SUCCESS) return Fail(rc);
  if (record.deleteFlag) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (displayName != nullptr) {
    rc = CheckNamesUnique(record.name, displayName);
    if (rc != ERROR_SUCCESS) return Fail(rc);
  }

  ScopedKey services;
  ScopedKey key;
  rc = OpenServicesKey(KEY_ALL_ACCESS, false, services.out());
  if (rc == ERROR_SUCCESS) {
    rc = RegOpenKeyEx(services.get(), record.name.c_str(), 0, KEY_ALL_ACCESS, key.out());
  }
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) rc = ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS) return Fail(rc);
  const HKEY k = key.get();
  for (const LSTATUS each :
       {serviceType != SERVICE_NO_CHANGE ? SetDword(k, kValueType, serviceType) : ERROR_SUCCESS,
        startType != SERVICE_NO_CHANGE ? SetDword(k, kValueStart, startType) : ERROR_SUCCESS,
        errorControl != SERVICE_NO_CHANGE ? SetDword(k, kValueErrorControl, errorControl)
                                          : ERROR_SUCCESS,
        binaryPathName != nullptr ? SetText(k, kValueImagePath, REG_EXPAND_SZ, binaryPathName)
                                  : ERROR_SUCCESS,
        loadOrderGroup != nullptr
            ? (loadOrderGroup[0] != '\0' ? SetText(k, kValueGroup, REG_SZ, loadOrderGroup)
                                         : Optional(RegDeleteValue(k, kValueGroup)))
            : ERROR_SUCCESS,
        dependencies != nullptr ? SetMultiText(k, kValueDependOnService, dependencyNames)
                                : ERROR_SUCCESS,
        displayName != nullptr ? SetText(k, kValueDisplayName, REG_SZ, displayName)
                               : ERROR_SUCCESS}) {
    if (each == ERROR_KEY_DELETED) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (each != ERROR_SUCCESS) return Fail(each);
  }
  return 1;
}

int StartService(SC_HANDLE service, uint32_t numArgs, const char** /*args*/) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_START) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (numArgs != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> chain;
  LSTATUS rc = StartByName(handle->name, &chain);
  if (rc == ERROR_SERVICE_DOES_NOT_EXIST) rc = ERROR_SERVICE_MARKED_FOR_DELETE;
  return rc == ERROR_SUCCESS ? 1 : Fail(rc);
}

int ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  const uint32_t right = RightForControl(control);
  if (right == 0) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if ((handle->access & right) == 0) return Fail(ERROR_ACCESS_DENIED);

  SERVICE_STATUS current{};
  SERVICE_STATUS& out = status != nullptr ? *status : current;
  ServiceRecord record;
  LSTATUS rc = ReadRecord(handle->name, &record);
  if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(rc);
  ScopedFd runFd;
  if (!OpenRunFolderForQuery(&runFd, &rc)) return Fail(rc);
  const std::string fold = FoldServiceName(handle->name);
  bool active = false;
  PublishedStatus published;
  out = StatusOf(runFd.get(), fold, record.type, &active, &published);
  if (!active) return Fail(ERROR_SERVICE_NOT_ACTIVE);

  SERVICE_STATUS answered{};
  rc = DeliverControl(runFd.get(), published, control, &answered);
  if (rc == ERROR_SUCCESS || rc == ERROR_INVALID_SERVICE_CONTROL ||
      rc == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
    // The dispatcher answered with its status.
    if (answered.dwCurrentState >= SERVICE_STOPPED && answered.dwCurrentState <= SERVICE_PAUSED) {
      out = answered;
    }
  }
  if (rc != ERROR_SUCCESS) {
    // A process that ended on the way never took the control.
    const SERVICE_STATUS now = StatusOf(runFd.get(), fold, record.type, &active, nullptr);
    if (!active) {
      out = now;
      rc = ERROR_SERVICE_NOT_ACTIVE;
    }
    return Fail(rc);
  }
  return 1;
}

int EnumServicesStatus(SC_HANDLE manager, uint32_t serviceType, uint32_t serviceState,
                       ENUM_SERVICE_STATUS* services, uint32_t bufSize, uint32_t* bytesNeeded,
                       uint32_t* servicesReturned, uint32_t* resumeHandle) {
  const auto owner = Lookup(manager, ScHandleObject::Kind::kManager);
  if (owner == nullptr) return 0;
  if ((owner->access & SC_MANAGER_ENUMERATE_SERVICE) == 0) return Fail(ERROR_ACCESS_DENIED);
  if ((serviceType & SERVICE_WIN32_OWN_PROCESS) == 0 || serviceState == 0 ||
      (serviceState & ~SERVICE_STATE_ALL) != 0 || bytesNeeded == nullptr ||
      servicesReturned == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *bytesNeeded = 0;
  *servicesReturned = 0;

  std::vector<std::string> names;
  LSTATUS rc = ListServiceNames(&names);
  if (rc != ERROR_SUCCESS) return Fail(rc);
  ScopedFd runFd;
  if (!OpenRunFolderForQuery(&runFd, &rc)) return Fail(rc);
  struct Entry {
    std::string name;
    std::string display;
    SERVICE_STATUS status;
  };
  std::vector<Entry> entries;
  for (const std::string& name : names) {
    ServiceRecord record;
    if (ReadRecord(name, &record) != ERROR_SUCCESS) continue;
    bool active = false;
    const SERVICE_STATUS status = StatusOf(runFd.get(), FoldServiceName(name), record.type,
                                           &active, nullptr);
    if (!active && CollectIfMarked(record)) continue;
    if ((serviceState & (active ? SERVICE_ACTIVE : SERVICE_INACTIVE)) == 0) continue;
    entries.push_back(Entry{record.name, record.displayName, status});
  }

  const size_t first = resumeHandle != nullptr ? *resumeHandle : 0;
  size_t used = 0;
  size_t fitting = 0;
  for (size_t i = first; i < entries.size(); ++i) {
    const size_t bytes = sizeof(ENUM_SERVICE_STATUS) + entries[i].name.size() + 1 +
                         entries[i].display.size() + 1;
    if (services == nullptr || used + bytes > bufSize || fitting != i - first) {
      *bytesNeeded = static_cast<uint32_t>(std::min<size_t>(*bytesNeeded + bytes, UINT32_MAX));
      continue;
    }
    used += bytes;
    ++fitting;
  }
  if (fitting > 0) {
    char* const base = reinterpret_cast<char*>(services);
    TextPacker texts(base + fitting * sizeof(ENUM_SERVICE_STATUS), base + bufSize);
    for (size_t i = 0; i < fitting; ++i) {
      const Entry& entry = entries[first + i];
      services[i].lpServiceName = texts.Put(entry.name);
      services[i].lpDisplayName = texts.Put(entry.display);
      services[i].ServiceStatus = entry.status;
    }
  }
  *servicesReturned = static_cast<uint32_t>(fitting);
  if (first + fitting < entries.size()) {
    if (resumeHandle != nullptr) *resumeHandle = static_cast<uint32_t>(first + fitting);
    return Fail(ERROR_MORE_DATA);
  }
  if (resumeHandle != nullptr) *resumeHandle = 0;
  return 1;
}

int WaitForServiceState(SC_HANDLE service, uint32_t pendingState, uint32_t targetState,
                        SERVICE_STATUS* last) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_QUERY_STATUS) == 0) return Fail(ERROR_ACCESS_DENIED);
  const LSTATUS rc = WaitForStateByName(handle->name, pendingState, targetState, last);
  return rc == ERROR_SUCCESS ? 1 : Fail(rc);
}

int CloseServiceHandle(SC_HANDLE handle) {
  std::shared_ptr<ScHandleObject> object;  // freed outside the lock
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.handles.find(handle);
  if (it == table.handles.end()) return Fail(ERROR_INVALID_HANDLE);
  object = std::move(it->second);
  table.handles.erase(it);
  return 1;
}
