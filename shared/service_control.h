// Service-control helpers: install, remove, query and reconfigure a service through the
// service manager (platform/service/service_manager.h), and start, stop, pause or continue it on a
// worker thread that polls it until it reaches the wanted state and reports the outcome to
// a window.
//
// Every function takes a machine name (null: this machine) and a service name. Managers
// and services are opened with full access except where said otherwise, so these
// functions need full rights on the service manager; every handle is closed before they
// return. Results are 1 for success and 0 for failure, with the manager's error left for
// GetLastError; nothing is shown or logged here.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/named_event.h"  // INFINITE
#include "platform/window_messages.h"

// The control codes of ControlServiceAndWait: the manager's own (SERVICE_CONTROL_STOP 1,
// SERVICE_CONTROL_PAUSE 2, SERVICE_CONTROL_CONTINUE 3; any code not listed counts as
// stop), and this one for a start.
inline constexpr uint32_t kServiceControlStart = 128;

// The worker polls the service this often; a pass without checkpoint progress counts
// polls, so a shorter interval also gives up sooner (tests only).
inline constexpr uint32_t kServicePollIntervalMs = 1000;

// The outcome messages posted to the notify window; lParam is always 0.
inline constexpr uint32_t kServiceControlDone = WM_USER + 102;    // wParam 0
inline constexpr uint32_t kServiceControlFailed = WM_USER + 103;  // wParam: a code below
// wParam of kServiceControlFailed, beside the manager's error code of a failed start or
// control, and 0 when the service cannot be opened:
inline constexpr WPARAM kServiceStalled = 0x2001;          // no checkpoint progress
inline constexpr WPARAM kServiceUnexpectedState = 0x2002;  // neither target nor pending

// Creates the service: own process (and interactive when interactive is not 0), automatic
// start, normal error control, the local system account. dependencies: null, or names each
// ended by a NUL with one more NUL at the end. 0 when the manager cannot be opened or the
// service cannot be created.
int InstallService(const char* machine, const char* serviceName, const char* displayName,
                   const char* binaryPath, const char* dependencies, int interactive);

// Deletes the service (a running one goes once it has stopped). 0 when it cannot be opened
// or deleted.
int RemoveService(const char* machine, const char* serviceName);

// 1 when the service can be opened for status queries (the manager opened for reading only).
int ServiceExists(const char* machine, const char* serviceName);

// 1 when the service reports SERVICE_RUNNING.
int IsServiceRunning(const char* machine, const char* serviceName);

// The service's command line into output (outSize bytes with the NUL). With folderOnly,
// only the part before its last '/' (the '/' removed); output then stays untouched, and 1
// is returned, when the command line holds no '/'. 0 when the service cannot be read or
// the text does not fit (output is then "": a cut path would name another file).
int GetServiceBinaryPath(const char* machine, const char* serviceName, char* output,
                         size_t outSize, int folderOnly);

// Sets the service's command line and dependencies (null: unchanged), nothing else.
int SetServiceBinaryPath(const char* machine, const char* serviceName, const char* binaryPath,
                         const char* dependencies);

// The action text of a control code, with the service's name (and the machine's, when
// machine is neither null nor ""), e.g. "Attempting to start the 'Zentavel' service.".
// Cut to outSize - 1 characters; 0 only when output cannot be written.
int FormatServiceActionText(const char* machine, const char* serviceName, uint32_t controlCode,
                            char* output, size_t outSize);

// One start or control, shared by the caller that waits and the worker that carries it
// out: it lives as long as either of them holds it, so a worker that outlasts its
// caller's wait still has it. Not copied.
class ServiceControlRequest {
 public:
  ServiceControlRequest(const char* machine, const char* serviceName, uint32_t controlCode,
                        std::shared_ptr<NotifyWindow> notify);
  ServiceControlRequest(const ServiceControlRequest&) = delete;
  ServiceControlRequest& operator=(const ServiceControlRequest&) = delete;

  const std::optional<std::string> machine;  // none: this machine
  const std::string serviceName;
  const uint32_t controlCode;

  // The time between two polls of the worker. REQUIRES: set before the worker starts.
  uint32_t pollIntervalMs = kServicePollIntervalMs;

  // Posts the outcome to the notify window (when there is one), lets go of the window,
  // then stores the outcome and wakes the waiter. Called once, by the worker.
  void Finish(uint32_t message, WPARAM code);

  // Lets go of the notify window without posting and ends the wait with a failure: the
  // program is ending and nobody is to be told.
  void Abandon();

  // Waits up to timeoutMs (INFINITE: no limit) for the outcome. true with it, or false.
  bool WaitForOutcome(uint32_t timeoutMs, uint32_t* message, WPARAM* code);

  // true once the outcome is stored.
  bool Finished();

  // Makes the worker end at its next sleep without an outcome (the program is ending).
  void Cancel();

  // Sleeps ms, or less when cancelled, and counts one poll. false when cancelled.
  bool SleepUnlessCancelled(uint32_t ms);

  // How many polls the worker has made so far (one per sleep), for traces and tests.
  uint32_t Polls();

 private:
  std::mutex lock_;  // guards the members below
  std::condition_variable changed_;
  std::shared_ptr<NotifyWindow> notify_;  // may be null: the outcome is only stored
  bool finished_ = false;
  bool cancelled_ = false;
  uint32_t polls_ = 0;
  uint32_t message_ = 0;  // the outcome message: kServiceControlDone or kServiceControlFailed
  WPARAM code_ = 0;
};

// Starts (kServiceControlStart) or controls the service on a new worker thread
// (ServiceControlWorker) and waits for it up to timeoutMs (INFINITE: no limit):
//   - textWindow (may be null) first shows the action text (FormatServiceActionText);
//   - 1 exactly when the worker's outcome was kServiceControlDone; 0 when it failed
//     (a failed start included) or the time ran out;
//   - after a time-out the worker goes on and still posts its outcome to notify;
//   - notify (may be null) receives the outcome message, posted before this returns when
//     the worker finished in time. The worker keeps it alive until it has posted, and no
//     longer.
// Blocks the caller while it waits; the caller's own window may be the notify window.
// Workers are joined by later calls once they have finished, and at program exit (a
// worker still running then finishes the start or control under way, if any, and ends
// at its next poll without posting). pollIntervalMs: the worker's (tests shorten it).
int ControlServiceAndWait(const char* machine, const char* serviceName,
                          std::shared_ptr<NotifyWindow> notify, TextWindow* textWindow,
                          uint32_t controlCode, uint32_t timeoutMs,
                          uint32_t pollIntervalMs = kServicePollIntervalMs);

// ControlServiceAndWait with the stop code and no windows.
int StopServiceAndWait(const char* machine, const char* serviceName, uint32_t timeoutMs);

// The worker's body: opens the service, starts it (or sends the control), then polls its
// state every pollIntervalMs until it reaches the target state (kServiceControlDone), stays
// three passes in a row without checkpoint progress (kServiceStalled; a pass is the wait
// hint in seconds plus one poll, before the first checkpoint change as many polls as the
// target state's number), or shows another state (kServiceUnexpectedState). A start of a
// running service, or a stop of a stopped one, goes straight to the polling, which finds
// the target at once. Posts the outcome to the request's notify window, then stores it
// (ServiceControlRequest::Finish).
void ServiceControlWorker(const std::shared_ptr<ServiceControlRequest>& request);

// The service's command line as the agent's "INSTALL" and the settings utility write it: the module path in double quotes,
// then " SVC". 1, or 0 when the path cannot be written so (it holds a double quote) or
// the result does not fit in outSize bytes (output is then "").
int FormatAgentServiceCommand(const char* modulePath, char* output, size_t outSize);
