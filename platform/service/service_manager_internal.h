// What the parts of the service manager share: the service records in the registry store
// (service_records.cpp), the running state as the manager sees it (service_state.cpp) and
// the start of a service's process (service_launch.cpp). Only they and service_manager.cpp,
// which holds the handles and the functions of service_manager.h, use this (and their
// tests); the record's layout and the run folder are described in service_manager.h and
// service_runtime.h.
//
// Results: the functions that return LSTATUS give ERROR_SUCCESS or a Windows error code.
// None checks rights: the handles of service_manager.cpp do.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_runtime.h"

namespace zvservice {

// Service records (service_records.cpp) -------------------------------------------------------

// The registry value names of a service record.
inline constexpr char kValueType[] = "Type";
inline constexpr char kValueStart[] = "Start";
inline constexpr char kValueErrorControl[] = "ErrorControl";
inline constexpr char kValueImagePath[] = "ImagePath";
inline constexpr char kValueDisplayName[] = "DisplayName";
inline constexpr char kValueObjectName[] = "ObjectName";
inline constexpr char kValueGroup[] = "Group";
inline constexpr char kValueDependOnService[] = "DependOnService";
inline constexpr char kValueDeleteFlag[] = "DeleteFlag";

inline constexpr char kLocalSystem[] = "LocalSystem";
inline constexpr uint32_t kMaxRecordText = 65535;  // bytes of one text value we read

// An open registry key, closed when this goes.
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

// Opens (create: creates when missing) HKEY_LOCAL_MACHINE's key of all service records.
LSTATUS OpenServicesKey(REGSAM access, bool create, HKEY* key);

// The names of all service records, in the registry's order (letter case ignored).
LSTATUS ListServiceNames(std::vector<std::string>* names);

// The record's name as written, for any spelling of it.
LSTATUS FindServiceName(std::string_view name, std::string* stored);

// Reads the record called stored (its name as written). ERROR_SERVICE_DOES_NOT_EXIST when
// there is none.
LSTATUS ReadRecord(const std::string& stored, ServiceRecord* record);

// Writes one value of a record. SetMultiText with no items removes the value.
LSTATUS SetDword(HKEY key, const char* name, uint32_t value);
LSTATUS SetText(HKEY key, const char* name, uint32_t type, const std::string& text);
LSTATUS SetMultiText(HKEY key, const char* name, const std::vector<std::string>& items);

// Missing optional values keep the record's defaults. ERROR_SUCCESS for
// ERROR_FILE_NOT_FOUND, else rc.
LSTATUS Optional(LSTATUS rc);

// Reads a NUL-separated list ended by an empty name, as the callers give dependencies.
// false when a name is not a valid service name or the list is longer than kMaxRecordText.
bool ParseNameList(const char* list, std::vector<std::string>* out);

// Validates a display name, which shows in lists and status lines.
bool IsValidDisplayName(const char* text);

// ERROR_DUPLICATE_SERVICE_NAME when displayName, or the service's own name, clashes with
// another service's name or display name (self: that service's name, not compared).
LSTATUS CheckNamesUnique(const std::string& self, const std::string& displayName);

// Running state (service_state.cpp) -----------------------------------------------------------

// A file descriptor, closed when this goes or is reset.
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

// The service's status as the manager sees it, from the run folder runFd (-1: nothing has
// run yet). *active: a process of the service runs and has not reported SERVICE_STOPPED.
// *published (may be null) gets what was published. isAlive tells whether the published
// process still runs (tests put something between the read and that check).
SERVICE_STATUS StatusOf(int runFd, const std::string& fold, uint32_t type, bool* active,
                        PublishedStatus* published,
                        bool (*isAlive)(const ProcessIdentity&) = IsProcessAlive);

// Opens the run folder for reading status: a missing folder is no failure (-1, nothing
// has run yet).
bool OpenRunFolderForQuery(ScopedFd* runFd, LSTATUS* error);

// Removes the record of a deleted service whose process has ended. true when it went.
bool CollectIfMarked(const ServiceRecord& record);

// The status of the named service (no rights checked). Tidies a deleted one.
LSTATUS QueryStatusByName(const std::string& stored, SERVICE_STATUS* status, bool* active);

// Waits on the named service as WaitForServiceState (service_manager.h) does.
LSTATUS WaitForStateByName(const std::string& stored, uint32_t pendingState, uint32_t targetState,
                           SERVICE_STATUS* last);

// Starting (service_launch.cpp) ---------------------------------------------------------------

// Starts the named service after the services it depends on. chain holds the folded
// names of the services whose start waits on this one.
LSTATUS StartByName(const std::string& name, std::vector<std::string>* chain);

}  // namespace zvservice
