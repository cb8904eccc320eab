// The service manager: the machine's services, their records and their running state,
// behind the functions of the Windows Service Control Manager (ANSI forms).
//
// Where things live (root: the machine root of platform/machine_root.h, $ZENTAVEL_ROOT or
// /var/lib/zentavel):
//   - A service's record is the registry key HKEY_LOCAL_MACHINE
//     "SYSTEM\CurrentControlSet\Services\<name>" with the values "Type", "Start",
//     "ErrorControl" (REG_DWORD), "ImagePath" (REG_EXPAND_SZ, the command line),
//     "DisplayName", "ObjectName" (REG_SZ), "DependOnService" (REG_MULTI_SZ, when there
//     are dependencies), "Group" (REG_SZ, when given) and "DeleteFlag" (REG_DWORD 1
//     while a deleted service still runs).
//   - A running service publishes its status in the runtime folder root/run
//     (platform/service/service_runtime.h), which only its owner may enter.
//
// Names: a service name is 1 to kMaxServiceNameLength characters without '/', '\' or
// control characters, and neither "." nor ".."; names are compared without letter case
// (A-Z = a-z) and kept as first written. Display names are compared the same way and
// are unique among names and display names.
//
// Starting a service runs its command line (cut by CommandLineToArgv, no shell) as a
// detached process in a session of its own: current folder "/", standard streams on
// /dev/null, no other descriptor of the starter, signal dispositions and mask at their
// defaults, the starter's environment with ZENTAVEL_ROOT set to the root in use. The
// process must enter StartServiceCtrlDispatcher (platform/service/service_dispatcher.h) within
// ServiceConnectTimeoutMs(). A service process that has ended counts as SERVICE_STOPPED
// whatever it last reported; a process is recognised by its id, its start time and the
// machine's boot, so a reused process id is never taken for the service.
//
// Rights: these functions need the rights of the owner of the root folder (normally
// root) to change anything and its read and search rights to look; a caller without them
// gets ERROR_ACCESS_DENIED from OpenSCManager. Each handle carries the access it was
// opened with, and a call that needs more fails with ERROR_ACCESS_DENIED.
//
// Results: functions return 1 for success and 0 for failure (handles: null), with the
// reason left for GetLastError (platform/last_error.h). Any thread may use any handle;
// handles are independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_errors.h"

// Handles ---------------------------------------------------------------------------------

struct ScHandleObject;  // never defined outside service_manager.cpp
using SC_HANDLE = ScHandleObject*;

// Service types. Only own-process services exist; the interactive bit is kept in the
// record and has no further effect.
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x00000010;
inline constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
inline constexpr uint32_t SERVICE_WIN32 = 0x00000030;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x00000100;

// Start types: "Start" of the record. Automatic services are started by "zvsc start-auto".
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_DEMAND_START = 3;
inline constexpr uint32_t SERVICE_DISABLED = 4;

// Error control ("ErrorControl"): kept in the record only.
inline constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr uint32_t SERVICE_ERROR_CRITICAL = 3;

// ChangeServiceConfig: leave this number as it is.
inline constexpr uint32_t SERVICE_NO_CHANGE = 0xFFFFFFFF;

// Current states.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Controls. 128 to 255 are the service's own.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls a service accepts (dwControlsAccepted). Interrogation and the service's own
// controls are always accepted while it runs.
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Access rights of the manager.
inline constexpr uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr uint32_t SC_MANAGER_LOCK = 0x0008;
inline constexpr uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;

// Access rights of a service.
inline constexpr uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr uint32_t SERVICE_START = 0x0010;
inline constexpr uint32_t SERVICE_STOP = 0x0020;
inline constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr uint32_t SERVICE_INTERROGATE = 0x0080;
inline constexpr uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr uint32_t DELETE = 0x00010000;  // the standard right to delete an object
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

// Generic rights, mapped onto the rights above as Windows maps them.
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr uint32_t GENERIC_ALL = 0x10000000;

// EnumServicesStatus: which services.
inline constexpr uint32_t SERVICE_ACTIVE = 1;
inline constexpr uint32_t SERVICE_INACTIVE = 2;
inline constexpr uint32_t SERVICE_STATE_ALL = 3;

// The one service database.
inline constexpr const char SERVICES_ACTIVE_DATABASE[] = "ServicesActive";

// The registry key under HKEY_LOCAL_MACHINE that holds one sub-key per service.
inline constexpr const char kServicesKeyPath[] = "SYSTEM\\CurrentControlSet\\Services";

inline constexpr size_t kMaxServiceNameLength = 240;  // keeps run-folder file names legal

// How long StartService waits for the started process to enter its dispatcher (and the
// dispatcher for the manager's go-ahead), and ControlService for the service's control
// handler to answer, unless a test shortens them (below).
inline constexpr uint32_t kServiceConnectTimeoutMs = 30000;
inline constexpr uint32_t kServiceControlTimeoutMs = 30000;

// The environment variables that let a test shorten those two bounds: a decimal number of
// milliseconds, ignored unless it lies from kServiceTestTimeoutMinimumMs to the bound's
// default; a real installation leaves them unset. A started service inherits them with
// its starter's environment, so its dispatcher keeps the same connect bound.
inline constexpr char kTestServiceConnectTimeoutEnv[] = "ZENTAVEL_TEST_SERVICE_CONNECT_MS";
inline constexpr char kTestServiceControlTimeoutEnv[] = "ZENTAVEL_TEST_SERVICE_CONTROL_MS";
inline constexpr uint32_t kServiceTestTimeoutMinimumMs = 100;

// The connect and control bounds in force: the environment's test bound when there is a
// valid one, else the default. Read at every call. REQUIRES: no other thread changes the
// environment meanwhile.
uint32_t ServiceConnectTimeoutMs();
uint32_t ServiceControlTimeoutMs();

// Errors these functions report, beyond platform/win_errors.h (Windows' numbers).
inline constexpr LSTATUS ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr LSTATUS ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr LSTATUS ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr LSTATUS ERROR_INVALID_SERVICE_ACCOUNT = 1057;
inline constexpr LSTATUS ERROR_SERVICE_DISABLED = 1058;
inline constexpr LSTATUS ERROR_CIRCULAR_DEPENDENCY = 1059;
inline constexpr LSTATUS ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LSTATUS ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr LSTATUS ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr LSTATUS ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr LSTATUS ERROR_DATABASE_DOES_NOT_EXIST = 1065;
inline constexpr LSTATUS ERROR_PROCESS_ABORTED = 1067;
inline constexpr LSTATUS ERROR_SERVICE_DEPENDENCY_FAIL = 1068;
inline constexpr LSTATUS ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr LSTATUS ERROR_SERVICE_EXISTS = 1073;
inline constexpr LSTATUS ERROR_SERVICE_DEPENDENCY_DELETED = 1075;
inline constexpr LSTATUS ERROR_SERVICE_NEVER_STARTED = 1077;
inline constexpr LSTATUS ERROR_DUPLICATE_SERVICE_NAME = 1078;
inline constexpr LSTATUS ERROR_SERVICE_NOT_IN_EXE = 1083;

// Records -----------------------------------------------------------------------------------

struct SERVICE_STATUS {
  uint32_t dwServiceType;
  uint32_t dwCurrentState;
  uint32_t dwControlsAccepted;
  uint32_t dwWin32ExitCode;
  uint32_t dwServiceSpecificExitCode;
  uint32_t dwCheckPoint;
  uint32_t dwWaitHint;
};

// A service's configuration. The texts point into the buffer that holds the record.
struct QUERY_SERVICE_CONFIG {
  uint32_t dwServiceType;
  uint32_t dwStartType;
  uint32_t dwErrorControl;
  char* lpBinaryPathName;
  char* lpLoadOrderGroup;     // "" when none
  uint32_t dwTagId;           // always 0
  char* lpDependencies;       // names each ended by a NUL, then one more NUL
  char* lpServiceStartName;   // "LocalSystem"
  char* lpDisplayName;
};

// One entry of EnumServicesStatus. The texts point into the caller's buffer.
struct ENUM_SERVICE_STATUS {
  char* lpServiceName;
  char* lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};

// Functions ---------------------------------------------------------------------------------

// Opens the service manager. machineName null, "", "." or "localhost", or this host's
// own name (with or without a leading "\\"), is this machine; any other machine answers
// RPC_S_SERVER_UNAVAILABLE. databaseName null or SERVICES_ACTIVE_DATABASE, else
// ERROR_DATABASE_DOES_NOT_EXIST. ERROR_ACCESS_DENIED when the caller lacks the rights on
// the root folder that desiredAccess needs. Close the handle with CloseServiceHandle.
SC_HANDLE OpenSCManager(const char* machineName, const char* databaseName,
                        uint32_t desiredAccess);

// Opens a service of the manager (which needs SC_MANAGER_CONNECT). ERROR_INVALID_NAME for
// a malformed name; ERROR_SERVICE_DOES_NOT_EXIST when there is no such record (a deleted
// service whose process has ended is removed here). The handle keeps the name as the
// record writes it.
SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, uint32_t desiredAccess);

// Creates the record (the manager needs SC_MANAGER_CREATE_SERVICE) and opens it.
//   displayName    null: the service name
//   serviceType    SERVICE_WIN32_OWN_PROCESS, optionally | SERVICE_INTERACTIVE_PROCESS
//   startType      SERVICE_AUTO_START, SERVICE_DEMAND_START or SERVICE_DISABLED
//   errorControl   SERVICE_ERROR_IGNORE ... SERVICE_ERROR_CRITICAL
//   binaryPathName the command line, not empty
//   loadOrderGroup null or a group name (kept only); tagId must be null
//   dependencies   null, or service names each ended by a NUL with one more NUL at the end
//   serviceStartName null or "LocalSystem" (services run as whoever starts them), else
//                  ERROR_INVALID_SERVICE_ACCOUNT; password is ignored
// ERROR_SERVICE_EXISTS when the name is taken, ERROR_SERVICE_MARKED_FOR_DELETE when a
// deleted service of that name still runs, ERROR_DUPLICATE_SERVICE_NAME when the display
// name is another service's name or display name, ERROR_INVALID_PARAMETER for numbers
// out of range.
SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPathName,
                        const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                        const char* serviceStartName, const char* password);

// Deletes the service (the handle needs DELETE): its record goes at once when it is
// stopped, else it is marked for deletion and goes once its process has ended; a marked
// service can still be queried and stopped, but not started or changed.
// ERROR_SERVICE_MARKED_FOR_DELETE when it is marked already.
int DeleteService(SC_HANDLE service);

// The service's current status (the handle needs SERVICE_QUERY_STATUS). A service that
// never ran reports SERVICE_STOPPED with exit code ERROR_SERVICE_NEVER_STARTED; one whose
// process ended without reporting SERVICE_STOPPED reports SERVICE_STOPPED with
// ERROR_PROCESS_ABORTED.
int QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// The service's configuration (the handle needs SERVICE_QUERY_CONFIG), written into
// config: the record followed by its texts, bufSize bytes in all. ERROR_INSUFFICIENT_BUFFER
// when it does not fit (config may then be null); *bytesNeeded is the size needed, on
// success and failure. REQUIRES: config aligned for QUERY_SERVICE_CONFIG.
int QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, uint32_t bufSize,
                       uint32_t* bytesNeeded);

// Changes the record (the handle needs SERVICE_CHANGE_CONFIG). SERVICE_NO_CHANGE and null
// pointers leave a field as it is; dependencies "" (a lone NUL) removes them. The other
// arguments as for CreateService. A running service keeps running its old command until it
// is started again. ERROR_SERVICE_MARKED_FOR_DELETE for a deleted service.
int ChangeServiceConfig(SC_HANDLE service, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPathName,
                        const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                        const char* serviceStartName, const char* password,
                        const char* displayName);

// Starts the service (the handle needs SERVICE_START): first the services it depends on
// that do not run (each waited for until it reports SERVICE_RUNNING), then its own command.
// Returns 1 once the process has entered its dispatcher; the service then reports
// SERVICE_START_PENDING and goes on by itself. numArgs must be 0 (services get no start
// arguments here), else ERROR_INVALID_PARAMETER. Failures:
//   ERROR_SERVICE_ALREADY_RUNNING      it runs (in any state but SERVICE_STOPPED)
//   ERROR_SERVICE_DISABLED             start type SERVICE_DISABLED
//   ERROR_SERVICE_MARKED_FOR_DELETE    deleted
//   ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT
//                                      the command's program cannot be run
//   ERROR_PROCESS_ABORTED              the process ended before entering its dispatcher
//   ERROR_SERVICE_REQUEST_TIMEOUT      it did not enter its dispatcher in time (or
//                                      closed descriptor 3, which it needs for that);
//                                      its process group is then killed
//   ERROR_SERVICE_DEPENDENCY_DELETED, ERROR_SERVICE_DEPENDENCY_FAIL,
//   ERROR_CIRCULAR_DEPENDENCY          a dependency is missing, failed, or loops
int StartService(SC_HANDLE service, uint32_t numArgs, const char** args);

// Delivers a control to the running service's control handler and waits for the handler
// to return (at most ServiceControlTimeoutMs()); *status (may be null) receives the status
// after the handler, or the current status on failure. The handle needs SERVICE_STOP,
// SERVICE_PAUSE_CONTINUE, SERVICE_INTERROGATE or SERVICE_USER_DEFINED_CONTROL according to
// the control. Failures: ERROR_SERVICE_NOT_ACTIVE (it does not run),
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL (it is starting or stopping), ERROR_INVALID_SERVICE_CONTROL
// (a control it does not accept, or an unknown one), ERROR_SERVICE_REQUEST_TIMEOUT (its
// handler did not answer in time).
int ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status);

// Lists services (the manager needs SC_MANAGER_ENUMERATE_SERVICE) in name order (letter
// case ignored), those with a running process (SERVICE_ACTIVE), those without
// (SERVICE_INACTIVE) or all. serviceType must include SERVICE_WIN32_OWN_PROCESS. Entries
// come first in services, their texts after them; *servicesReturned tells how many came.
// *resumeHandle (may be null; 0 for the first call) is where the listing goes on. When not
// all remaining entries fit: 0 with ERROR_MORE_DATA, *bytesNeeded the size for the rest,
// *resumeHandle the first entry that did not fit. REQUIRES: services aligned for
// ENUM_SERVICE_STATUS.
int EnumServicesStatus(SC_HANDLE manager, uint32_t serviceType, uint32_t serviceState,
                       ENUM_SERVICE_STATUS* services, uint32_t bufSize, uint32_t* bytesNeeded,
                       uint32_t* servicesReturned, uint32_t* resumeHandle);

// Polls the service (every 100 ms) until it reports targetState, while it reports
// pendingState and its checkpoint keeps advancing: a stretch of three times its wait hint
// (at least 2 seconds each; a report without a hint keeps the one before) without a new
// checkpoint ends the wait. *last (may be null)
// receives the last status read. Returns 1 at the target; 0 with
// ERROR_SERVICE_REQUEST_TIMEOUT when it stalled or came to any other state (see *last),
// or with QueryServiceStatus's error.
int WaitForServiceState(SC_HANDLE service, uint32_t pendingState, uint32_t targetState,
                        SERVICE_STATUS* last);

// Ends a handle. ERROR_INVALID_HANDLE for one that is not open.
int CloseServiceHandle(SC_HANDLE handle);
