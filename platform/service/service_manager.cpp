// The handles and the functions of service_manager.h; the records, the running state and
// the start of a process are the other parts' (service_manager_internal.h).
#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/command_line.h"
#include "platform/last_error.h"
#include "platform/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager_internal.h"
#include "platform/service/service_runtime.h"

// What an SC_HANDLE points to. NewHandle fills it in, and no function here changes it afterwards,
// so threads that got it from Lookup read it without the lock. It holds a name and rights but no
// record or status: the functions read those afresh by name, so a service handle can outlive the
// service's record.
struct ScHandleObject {
  enum class Kind { kManager, kService };
  Kind kind;
  uint32_t access;   // the rights granted, generic rights mapped
  std::string name;  // a service's name as its record writes it; "" for the manager
};

namespace {

using zvservice::CheckNamesUnique;
using zvservice::CollectIfMarked;
using zvservice::FindServiceName;
using zvservice::FoldServiceName;
using zvservice::IsValidDisplayName;
using zvservice::kLocalSystem;
using zvservice::kValueDeleteFlag;
using zvservice::kValueDependOnService;
using zvservice::kValueDisplayName;
using zvservice::kValueErrorControl;
using zvservice::kValueGroup;
using zvservice::kValueImagePath;
using zvservice::kValueObjectName;
using zvservice::kValueStart;
using zvservice::kValueType;
using zvservice::ListServiceNames;
using zvservice::OpenRunFolderForQuery;
using zvservice::OpenServicesKey;
using zvservice::Optional;
using zvservice::ParseNameList;
using zvservice::PublishedStatus;
using zvservice::QueryStatusByName;
using zvservice::ReadRecord;
using zvservice::ScopedFd;
using zvservice::ScopedKey;
using zvservice::ServiceRecord;
using zvservice::SetDword;
using zvservice::SetMultiText;
using zvservice::SetText;
using zvservice::StartByName;
using zvservice::StatusOf;
using zvservice::WaitForStateByName;

// Rights that change something: they need write access to the root folder.
constexpr uint32_t kManagerWriteRights =
    SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG;
// SERVICE_INTERROGATE and the query rights are left out on purpose of this mask: a caller who may
// only read the root can still open a service to ask for its status.
constexpr uint32_t kServiceWriteRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP |
                                         SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL |
                                         DELETE;
constexpr uint32_t kStandardRead = 0x00020000;  // READ_CONTROL

// The open handles. Never freed, so that threads still running at exit may use it.
struct HandleTable {
  std::mutex lock;  // guards handles
  // The key is the pointer callers hold as their handle; the value is the table's own reference.
  // Looking up a key compares addresses and does not follow the pointer, so a closed handle is
  // simply not found.
  std::unordered_map<ScHandleObject*, std::shared_ptr<ScHandleObject>> handles;
};

// The function-local static is built on first use, and once only even when several threads arrive
// together.
HandleTable& Handles() {
  static HandleTable* const table = new HandleTable();
  return *table;
}

// The new object's address becomes the handle. The table's reference keeps the object alive until
// CloseServiceHandle removes it, so each handle needs one close.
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
  // The kind is compared too, so a service handle passed where a manager handle belongs fails like
  // a closed one, before any right is looked at.
  if (it == table.handles.end() || it->second->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The copy of the shared_ptr is made while the lock is held; from then on another thread may
  // close the handle without taking the object away from this caller.
  return it->second;
}

// Returns 0, the failure result of the int functions, so they can write "return Fail(rc)".
// Functions that return a handle call it and then return nullptr themselves.
int Fail(LSTATUS error) {
  SetLastError(static_cast<uint32_t>(error));
  return 0;
}

// Turns generic rights into specific ones and drops the generic bits, so later checks test
// specific bits only. GENERIC_READ alone becomes READ_CONTROL, enumerate, query lock status and
// connect.
uint32_t MapManagerAccess(uint32_t access) {
  if (access & GENERIC_READ) {
    access |= kStandardRead | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
  }
  if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
  // SC_MANAGER_LOCK is among kManagerWriteRights, so asking for GENERIC_EXECUTE needs a writable
  // root just as GENERIC_WRITE does.
  if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  return (access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) |
         SC_MANAGER_CONNECT;  // every manager handle may connect
}

// The service counterpart of MapManagerAccess, but it adds no right unasked: a desired access of 0
// gives a handle that can be closed but not queried or controlled.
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
  // On a folder, X_OK is the right to reach the entries in it; making or removing entries takes
  // W_OK together with X_OK.
  const int mode = write ? (R_OK | W_OK | X_OK) : (R_OK | X_OK);
  // AT_EACCESS tests the effective user and group, which are the ones the kernel applies when
  // files are opened; without the flag the real ids would be tested.
  return faccessat(AT_FDCWD, root.c_str(), mode, AT_EACCESS) == 0;
}

// Accepts null, an empty name, ".", "localhost" and the host's own name, each name with or without
// two leading backslashes. On a host called "box.lan", "box.lan", "BOX" and "\\box" are all local.
bool IsLocalMachine(const char* machine) {
  if (machine == nullptr) return true;
  // The second character is read only when the first is a backslash, so an empty name is not read
  // past its end.
  if (machine[0] == '\\' && machine[1] == '\\') machine += 2;
  if (machine[0] == '\0' || std::strcmp(machine, ".") == 0 ||
      strcasecmp(machine, "localhost") == 0) {
    return true;
  }
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
  // host name is cut short.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  if (strcasecmp(machine, host) == 0) return true;
  // The host's short name stands for it as well.
  const char* dot = std::strchr(host, '.');
  // The lengths must agree because strncasecmp stops after the short name: for "box.lan" it
  // compares 3 characters, and "boxer" would pass without this test.
  return dot != nullptr && std::strlen(machine) == static_cast<size_t>(dot - host) &&
         strncasecmp(machine, host, static_cast<size_t>(dot - host)) == 0;
}

// Reads the record behind a service handle; a record that is gone was deleted.
LSTATUS ReadHandleRecord(const ScHandleObject& handle, ServiceRecord* record) {
  const LSTATUS rc = ReadRecord(handle.name, record);
  // The handle was made while the record existed, so a missing record means a deletion since then.
  // Callers get the same error as for a record that is still there but flagged.
  return rc == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : rc;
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
      // 0 means that callers cannot send this control, which ControlService reports as
      // ERROR_INVALID_SERVICE_CONTROL. 128 and 255 give the user-defined right; 127 and 256 give
      // 0.
      return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
  }
}

// Sends the control to the service's process and reads its answer.
LSTATUS DeliverControl(int runFd, const PublishedStatus& published, uint32_t control,
                       SERVICE_STATUS* status) {
  sockaddr_un address{};
  socklen_t length = 0;
  // The address is derived from the run folder and the published process id, so the caller must
  // pass the status of a service it has just found active.
  if (!zvservice::ControlSocketAddress(runFd, published.process.pid, &address, &length)) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  using Clock = std::chrono::steady_clock;
  const uint32_t boundMs = ServiceControlTimeoutMs();
  // One deadline covers connecting, sending and waiting for the reply. The steady clock keeps it
  // unaffected by changes to the system time.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  ScopedFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return zvservice::ErrorFromErrno(errno);
  // A connect waits while the service's queue of unanswered connections is full (its
  // handler is stuck and earlier callers gave up): bounded by the control's time.
  const timeval limit{static_cast<time_t>(boundMs / 1000),
                      static_cast<suseconds_t>(boundMs % 1000 * 1000)};
  // On Linux the send timeout also limits a blocking connect. A bound of 2500 ms is split into 2
  // seconds and 2500 % 1000 * 1000 = 500000 microseconds.
  if (setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return zvservice::ErrorFromErrno(errno);
  }
  if (connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // EAGAIN is how a Unix socket's connect reports that the send timeout ran out on a full queue,
    // so the service is there but busy. Other errors mean that no connection could be made.
    return errno == EAGAIN ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  // The kernel supplies the peer's process id, not the peer itself. The comparison comes before
  // the request is written, so a different process that listens at this address is not sent the
  // control.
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
  // What connecting and sending used up is taken off the wait for the reply: with a bound of 5000
  // ms and 1200 ms spent, 3800 ms are left. A deadline already past becomes 0 below, not a
  // negative wait.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (zvservice::ReadFully(sock.get(), reply, sizeof reply,
                           static_cast<int>(std::max<int64_t>(left, 0))) == 0) {
    // A timeout means the connection is still open but no answer came, as when the handler is
    // slow. Any other failure means the connection ended before a whole reply arrived, which is
    // taken as the service having gone.
    return errno == ETIMEDOUT ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_SERVICE_NOT_ACTIVE;
  }
  uint32_t result = 0;
  // The reply carries both a result and a status, so status is filled in even when the dispatcher
  // refused the control.
  zvservice::DecodeControlReply(reply, &result, status);
  return static_cast<LSTATUS>(result);
}

// Packing texts behind a record ---------------------------------------------------------------

// Copies texts into the space after a record, handing out pointers to them.
class TextPacker {
 public:
  TextPacker(char* at, char* end) : at_(at), end_(end) {}
  // Writes the text and a closing null and moves on to the byte after it. It does not test the
  // space left: the caller must have counted size() + 1 bytes for each text beforehand.
  char* Put(std::string_view text) {
    char* start = at_;
    std::memcpy(at_, text.data(), text.size());
    at_[text.size()] = '\0';
    at_ += text.size() + 1;
    return start;
  }
  // Writes the items one after the other, each with its null, and one more null to end the list.
  // {"A", "BC"} becomes A, 0, B, C, 0, 0, and an empty list is a single 0.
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

// The bytes PutList writes; the two must change together. {"A", "BC"} gives 1 + 2 + 3 = 6.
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
  // from_chars takes no leading space or plus sign and reports a number too large for 32 bits as
  // an error. The test of read.ptr below refuses trailing characters, so "500ms" gives the
  // fallback.
  const std::from_chars_result read = std::from_chars(text, end, value);
  // The fallback is also the upper limit, so the environment can shorten a bound but not lengthen
  // it.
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

// The environment is read at each call. DeliverControl therefore calls this once and uses the one
// value for both its connect limit and its deadline.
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
  // Null stands for the active database, the only one there is; the name is compared with case.
  if (databaseName != nullptr && std::strcmp(databaseName, SERVICES_ACTIVE_DATABASE) != 0) {
    Fail(ERROR_DATABASE_DOES_NOT_EXIST);
    return nullptr;
  }
  // Generic rights are mapped before the root is checked, since a generic right can bring in one
  // that needs write access.
  const uint32_t access = MapManagerAccess(desiredAccess);
  if (!MayUseRoot((access & kManagerWriteRights) != 0)) {
    Fail(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(ScHandleObject::Kind::kManager, access, std::string());
}

// Any open manager handle will do, as each one may connect. The rights asked for are fixed in the
// new handle here, and the later functions test only those.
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
  // A service marked for deletion whose process has ended is removed at this point and then
  // treated as unknown. While its process still runs it can be opened, for instance to stop it.
  if (rc == ERROR_SUCCESS && CollectIfMarked(record)) rc = ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) {
    Fail(rc);
    return nullptr;
  }
  // The handle keeps the name as stored, not as the caller spelled it, so that later reads by name
  // find the record directly.
  return NewHandle(ScHandleObject::Kind::kService, access, stored);
}

// Checks everything it can before it writes: first the arguments, then whether the name is free.
// Then it makes the record's key, writes the values, clears an old status and returns a handle.
// The password is ignored, and a non-null tagId is refused.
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
  // A null or empty display name falls back to the service name, so a display name is always
  // stored.
  const std::string display = displayName != nullptr && displayName[0] != '\0' ? displayName : name;
  std::vector<std::string> dependencyNames;
  // The interactive flag is masked out of the comparison but stays in the stored type.
  // ParseNameList stands last because || stops at the first true test: it fills dependencyNames
  // only when the other arguments have passed.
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
  // LocalSystem is the one account accepted, in any case and with or without ".\"; null means the
  // same. Whichever spelling is passed, kLocalSystem is what gets stored.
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
    // A record marked for deletion whose process has ended is collected here, which frees its name
    // for the new service. If it stays, its flag decides which error the caller sees.
    if (rc == ERROR_SUCCESS && !CollectIfMarked(existing)) {
      Fail(existing.deleteFlag ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
      return nullptr;
    }
    // A collected record counts as not found, so both ways of having a free name pass the test
    // below.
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
  // RegCreateKeyEx opens a key that exists already, and only the disposition tells the two cases
  // apart. Of two managers creating the same name, the one that made the key goes on; the other
  // must leave before the code below writes to the key or deletes it.
  if (rc == ERROR_SUCCESS && disposition != REG_CREATED_NEW_KEY) {
    Fail(ERROR_SERVICE_EXISTS);  // another manager created it just now
    return nullptr;
  }
  // The whole list is evaluated before the loop's first pass, so all the setters run in order and
  // the loop only looks at their results. rc comes first so that a failure to open or make the key
  // is what gets reported, whatever the setters then return.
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
      // Takes back the half-written record, so that the name is free for another try. A null key
      // means this call made none, and there is nothing to remove.
      if (key.get() != nullptr) RegDeleteTree(services.get(), name.c_str());
      Fail(each);
      return nullptr;
    }
  }
  // A status left by an earlier service of this name does not belong to this one.
  LSTATUS folderError = ERROR_SUCCESS;
  // Clearing the old status is extra work on a service that now exists: failing to open the folder
  // does not fail the creation.
  ScopedFd runFd(zvservice::OpenRunFolder(false, &folderError));
  if (runFd.get() >= 0) {
    // Under the service's lock: another manager may start the new service already, and
    // the status its start publishes must not go.
    const std::string fold = FoldServiceName(name);
    // StartByName holds this same lock until its handshake is over, so this may wait for a start
    // under way; StatusOf then sees what that start published.
    const ScopedFd lock(zvservice::LockService(runFd.get(), fold));
    bool active = false;
    StatusOf(runFd.get(), fold, serviceType, &active, nullptr);
    // Without the lock, or with the service active, the status is left alone, since it may be the
    // one a new start has just written.
    if (lock.get() >= 0 && !active) zvservice::RemovePublishedStatus(runFd.get(), fold);
  }
  return NewHandle(ScHandleObject::Kind::kService, MapServiceAccess(desiredAccess), name);
}

// Removes the record at once when the service is not running; otherwise only sets the delete flag,
// and the record goes later. Both count as success. A service already flagged gives
// ERROR_SERVICE_MARKED_FOR_DELETE.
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
  // The query can succeed with no run folder, leaving runFd negative; there is then nothing to
  // lock. Otherwise the lock is held to the end of the function. StartByName reads the record
  // again under it, so a start either has published its process before the check below or finds
  // the record deleted.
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
  // The record goes before the status, and a status is removed only after the record's deletion
  // succeeded, so a failure here leaves the service as it was described.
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

// Meant to be called twice: with a null config or a small buffer it fails with
// ERROR_INSUFFICIENT_BUFFER but has set bytesNeeded, and a buffer of that size then succeeds
// unless the record has grown in between.
int QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, uint32_t bufSize,
                       uint32_t* bytesNeeded) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_QUERY_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (bytesNeeded == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  ServiceRecord record;
  const LSTATUS rc = ReadHandleRecord(*handle, &record);
  if (rc != ERROR_SUCCESS) return Fail(rc);

  // Must count each text that is packed below, as TextPacker relies on it. For the path "/bin/a",
  // no group, no dependencies, the account "LocalSystem" and the display name "a", that is 7 + 1 +
  // 1 + 12 + 2 = 23 bytes beyond the structure.
  const size_t needed = sizeof(QUERY_SERVICE_CONFIG) + record.imagePath.size() + 1 +
                        record.group.size() + 1 + ListBytes(record.dependencies) +
                        record.objectName.size() + 1 + record.displayName.size() + 1;
  if (needed > UINT32_MAX) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *bytesNeeded = static_cast<uint32_t>(needed);
  if (config == nullptr || bufSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);

  char* const base = reinterpret_cast<char*>(config);
  // The texts follow the structure in the caller's own buffer, and its pointers lead there. They
  // hold only while that buffer stays in place; copying the structure alone does not copy the
  // texts.
  TextPacker texts(base + sizeof(QUERY_SERVICE_CONFIG), base + bufSize);
  config->dwServiceType = record.type;
  config->dwStartType = record.start;
  config->dwErrorControl = record.errorControl;
  config->lpBinaryPathName = texts.Put(record.imagePath);
  config->lpLoadOrderGroup = texts.Put(record.group);
  // No tag can exist, as CreateService and ChangeServiceConfig refuse a non-null tagId.
  config->dwTagId = 0;
  config->lpDependencies = texts.PutList(record.dependencies);
  config->lpServiceStartName = texts.Put(record.objectName);
  config->lpDisplayName = texts.Put(record.displayName);
  return 1;
}

// Changes only what is passed: SERVICE_NO_CHANGE or a null text leaves a value as it is. An empty
// text is not the same as null: for the path it is an error, for the load order group it removes
// the value.
int ChangeServiceConfig(SC_HANDLE service, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPathName,
                        const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                        const char* serviceStartName, const char* /*password*/,
                        const char* displayName) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_CHANGE_CONFIG) == 0) return Fail(ERROR_ACCESS_DENIED);
  std::vector<std::string> dependencyNames;
  // All arguments are checked before the record is opened for writing, so an invalid one leaves
  // the whole record unchanged.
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
  // The record was there a moment ago, so a key that is missing now was deleted in between, and
  // the caller is told so in the same terms as above.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) rc = ERROR_SERVICE_MARKED_FOR_DELETE;
  if (rc != ERROR_SUCCESS) return Fail(rc);
  const HKEY k = key.get();
  // As in CreateService, all the chosen setters have run before the first result is looked at; the
  // first failure in list order is the one returned. Values not asked for contribute
  // ERROR_SUCCESS.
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

// Starts the dependencies first and waits for them to run, then launches the service. Success
// means that its dispatcher has connected, not that it reports SERVICE_RUNNING;
// WaitForServiceState is for that. Arguments are not supported, so numArgs must be 0.
int StartService(SC_HANDLE service, uint32_t numArgs, const char** /*args*/) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_START) == 0) return Fail(ERROR_ACCESS_DENIED);
  if (numArgs != 0) return Fail(ERROR_INVALID_PARAMETER);
  // Holds the services whose dependencies are being started, so that StartByName can notice a
  // circle. With A needing B and B needing A, the chain holds A and B when A turns up again, which
  // gives ERROR_CIRCULAR_DEPENDENCY.
  std::vector<std::string> chain;
  LSTATUS rc = StartByName(handle->name, &chain);
  // StartByName reports a missing dependency with errors of its own, so this one can only mean
  // that the handle's service has been deleted.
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
  // Gives the code below one place to write to, whether or not the caller wants the status.
  SERVICE_STATUS& out = status != nullptr ? *status : current;
  ServiceRecord record;
  LSTATUS rc = ReadRecord(handle->name, &record);
  // A missing record is let through: what counts here is whether a process is active, and if none
  // is, the answer is ERROR_SERVICE_NOT_ACTIVE.
  if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_DOES_NOT_EXIST) return Fail(rc);
  ScopedFd runFd;
  if (!OpenRunFolderForQuery(&runFd, &rc)) return Fail(rc);
  const std::string fold = FoldServiceName(handle->name);
  bool active = false;
  PublishedStatus published;
  // The caller's status is filled in before anything is sent, so it also holds a state when the
  // control fails.
  out = StatusOf(runFd.get(), fold, record.type, &active, &published);
  if (!active) return Fail(ERROR_SERVICE_NOT_ACTIVE);

  SERVICE_STATUS answered{};
  rc = DeliverControl(runFd.get(), published, control, &answered);
  // Two of these results, success and an invalid control, come with a reply;
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL can also come from DeliverControl before any reply. In that
  // case answered is still zero, its state 0 lies below SERVICE_STOPPED, and the status read
  // earlier stays.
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
    // A service that ended meanwhile makes the connect or the read fail in various ways; looking
    // again turns them all into ERROR_SERVICE_NOT_ACTIVE, with the final status.
    if (!active) {
      out = now;
      rc = ERROR_SERVICE_NOT_ACTIVE;
    }
    return Fail(rc);
  }
  return 1;
}

// Builds the filtered list afresh at each call, then copies out as many entries as fit from the
// index in resumeHandle on. That index counts filtered entries, so a caller that continues must
// pass the same serviceState again.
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
    // A record that was deleted after the names were listed, or that cannot be read, is left out
    // rather than failing the whole call.
    if (ReadRecord(name, &record) != ERROR_SUCCESS) continue;
    bool active = false;
    const SERVICE_STATUS status = StatusOf(runFd.get(), FoldServiceName(name), record.type,
                                           &active, nullptr);
    // Only a service without a process may be collected; a marked one that still runs is listed
    // like the others.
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
    // Once an entry does not fit, fitting falls behind i - first and all later ones are only
    // counted, even small ones, so the entries returned have no gap. With 200 bytes and entries of
    // 120, 100 and 70, the first is returned and bytesNeeded becomes 170, the size of the rest. A
    // null services makes nothing fit.
    if (services == nullptr || used + bytes > bufSize || fitting != i - first) {
      *bytesNeeded = static_cast<uint32_t>(std::min<size_t>(*bytesNeeded + bytes, UINT32_MAX));
      continue;
    }
    used += bytes;
    ++fitting;
  }
  if (fitting > 0) {
    char* const base = reinterpret_cast<char*>(services);
    // The fixed-size records form an array at the front and the texts start right after it, which
    // is why the number that fits must be known first. The sum in used covers both parts, so the
    // texts end within bufSize.
    TextPacker texts(base + fitting * sizeof(ENUM_SERVICE_STATUS), base + bufSize);
    for (size_t i = 0; i < fitting; ++i) {
      const Entry& entry = entries[first + i];
      services[i].lpServiceName = texts.Put(entry.name);
      services[i].lpDisplayName = texts.Put(entry.display);
      services[i].ServiceStatus = entry.status;
    }
  }
  *servicesReturned = static_cast<uint32_t>(fitting);
  // The entries copied are valid even though the call fails with ERROR_MORE_DATA. The index moves
  // past them: with first 3 and 2 copied, the next call begins at 5.
  if (first + fitting < entries.size()) {
    if (resumeHandle != nullptr) *resumeHandle = static_cast<uint32_t>(first + fitting);
    return Fail(ERROR_MORE_DATA);
  }
  // Back to 0 at the end of the list, so the same variable can begin a new enumeration. A starting
  // index past the end also arrives here, with no entries.
  if (resumeHandle != nullptr) *resumeHandle = 0;
  return 1;
}

// Needs the query right only, as it watches the state and sends nothing. StartByName uses the same
// wait to see a dependency go from start pending to running.
int WaitForServiceState(SC_HANDLE service, uint32_t pendingState, uint32_t targetState,
                        SERVICE_STATUS* last) {
  const auto handle = Lookup(service, ScHandleObject::Kind::kService);
  if (handle == nullptr) return 0;
  if ((handle->access & SERVICE_QUERY_STATUS) == 0) return Fail(ERROR_ACCESS_DENIED);
  const LSTATUS rc = WaitForStateByName(handle->name, pendingState, targetState, last);
  return rc == ERROR_SUCCESS ? 1 : Fail(rc);
}

int CloseServiceHandle(SC_HANDLE handle) {
  // Declared before guard and so destroyed after it. If another thread still holds the object from
  // Lookup, it lives on until that thread is done.
  std::shared_ptr<ScHandleObject> object;  // freed outside the lock
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.handles.find(handle);
  // Accepts handles of both kinds, and no right is needed to close one.
  if (it == table.handles.end()) return Fail(ERROR_INVALID_HANDLE);
  object = std::move(it->second);
  table.handles.erase(it);
  return 1;
}
