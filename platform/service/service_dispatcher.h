// The service side of the service manager (platform/service/service_manager.h): the dispatcher
// that a service process enters, its control handler and its status reports.
//
// A process that the manager started as a service calls StartServiceCtrlDispatcher on its
// main thread. The dispatcher connects to the manager, runs the service's ServiceMain on a
// thread of its own and, on the calling thread, delivers each control that arrives to the
// registered control handler, one at a time, until the service reports SERVICE_STOPPED or
// its ServiceMain returns. Each SetServiceStatus is published at once where managers read
// it. Only own-process services exist: one service per process.
//
// Controls reach the handler only while the service accepts them: none while it reports
// SERVICE_STOPPED (ERROR_SERVICE_NOT_ACTIVE) or a start or stop pending state
// (ERROR_SERVICE_CANNOT_ACCEPT_CTRL, interrogation excepted); stop, pause/continue and
// shutdown only when dwControlsAccepted says so (ERROR_INVALID_SERVICE_CONTROL);
// interrogation and controls 128 to 255 always. The handler runs on the dispatcher's
// thread and should return quickly (the manager waits ServiceControlTimeoutMs() for it):
// it reports the new state with SetServiceStatus and leaves slow work to other threads.
#pragma once

#include <cstdint>

#include "platform/service/service_manager.h"

struct ServiceStatusObject;  // never defined outside service_dispatcher.cpp
using SERVICE_STATUS_HANDLE = ServiceStatusObject*;

// argv[0] is the service's name as its record writes it; argc is 1.
using LPSERVICE_MAIN_FUNCTION = void (*)(uint32_t argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(uint32_t control);

struct SERVICE_TABLE_ENTRY {
  const char* lpServiceName;  // the name is not checked: the process runs one service
  LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// Runs the service of table's first entry (the table ends with an entry of nulls) and
// returns 1 once it has stopped, after its ServiceMain has returned; a service whose
// ServiceMain returns without reporting SERVICE_STOPPED is reported stopped then. Fails
// with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was not started by the
// service manager (or the manager gave up on it), ERROR_SERVICE_ALREADY_RUNNING when a
// dispatcher runs in this process already, ERROR_INVALID_PARAMETER for an empty table.
// It removes its start variables from the environment: call it before starting threads
// that read the environment.
int StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// Registers the control handler of the process's service (the name is not checked) and
// returns the handle for SetServiceStatus; it stays valid until the dispatcher returns.
// Null with ERROR_SERVICE_NOT_IN_EXE when no dispatcher runs in this process, or
// ERROR_INVALID_PARAMETER for a null handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler);

// Sets and publishes the service's status. Any thread. ERROR_INVALID_HANDLE for a handle
// that is not the running dispatcher's; ERROR_INVALID_DATA for a state outside 1..7 or a
// type other than own process; the publishing's error when the status cannot be written
// (the status is then kept here but managers do not see it).
int SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);
