// The shell of the agent program: its command-line switches, the single-instance rule
// kept by the named terminate event, the service "Zentavel" that it normally runs as, and
// the order in which the one CAgentServer is started and stopped.
//
// Switches (the first kMaxAgentArguments arguments; leading characters that are neither
// letters nor digits are skipped and letter case is ignored, so "-kill" and "/KILL" are
// "KILL"; anything else is ignored), carried out in the order given:
//   SVC      service mode: the program must have been started by the service manager
//            (platform/service/service_manager.h), whose dispatcher then runs the agent
//   KILL     signals the running agent's terminate event; when the event cannot be
//            reached, stops the service "Zentavel" through the service manager, waiting
//            at most kKillServiceTimeoutMs
//   INSTALL  deletes the service "Zentavel" when there is one and creates it anew:
//            display name "Zentavel", command line the program's own path in double
//            quotes followed by " SVC", own process, automatic start
//   REMOVE   deletes the service "Zentavel"
// "KILL", "INSTALL" and "REMOVE" end the program after the switches. So does every
// switch when another instance runs (the terminate event exists already, or cannot be
// reached): a second instance only carries out its switches.
//
// Application mode (no "SVC"): the agent runs in the foreground with no window; SIGINT
// and SIGTERM (the window closed) and SIGHUP (the user's logon ended) signal the
// terminate event. Service mode: STOP from the service manager, SIGINT and SIGTERM signal
// it; SIGHUP is ignored, since a service outlives logons. Either way "KILL" from a second
// instance signals it too, and so do a failed start and a failed status report.
//
// Exit codes: kAgentExitSuccess after a clean shut-down, for a second instance, and for
// switches that were carried out; kAgentExitFailure when the agent could not start (its
// listener could not be created: port 27777 taken), ended for a failed status report,
// "SVC" was given to a program that the service manager did not start, or a switch
// failed (a message on standard error says which). A service that ends for a failure
// reports SERVICE_STOPPED with dwWin32ExitCode kServiceSpecificError and
// dwServiceSpecificExitCode kAgentExitFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/named_event.h"
#include "platform/service/service_dispatcher.h"
#include "platform/thread_annotations.h"

class CAgentServer;

inline constexpr char kTerminateEventName[] = "Zentavel_Terminate_Event";
inline constexpr char kAgentServiceName[] = "Zentavel";         // the service's record
inline constexpr char kAgentServiceDisplayName[] = "Zentavel";  // as "INSTALL" writes it
inline constexpr char kAgentServiceTableName[] = "Zentavel Agent";  // dispatcher table entry
inline constexpr size_t kMaxAgentArguments = 8;  // arguments looked at after the program

inline constexpr uint32_t kStartPendingWaitHintMs = 5000;
inline constexpr uint32_t kStopPendingWaitHintMs = 10000;
inline constexpr uint32_t kKillServiceTimeoutMs = 3000;

inline constexpr int kAgentExitSuccess = 0;
inline constexpr int kAgentExitFailure = 1;
// Windows' ERROR_SERVICE_SPECIFIC_ERROR: the service's own exit code tells why it ended.
inline constexpr uint32_t kServiceSpecificError = 1066;

enum class AgentSwitch { kService, kKill, kInstall, kRemove };

// The switches among the first kMaxAgentArguments arguments (argv[1] on; a null entry
// ends them), in their order, each as often as it was given.
std::vector<AgentSwitch> ReadAgentSwitches(int argc, const char* const* argv);

// Which switches ReadAgentSwitches finds.
struct AgentSwitches {
  bool service = false;  // "SVC"
  bool kill = false;     // "KILL"
  bool install = false;  // "INSTALL"
  bool remove = false;   // "REMOVE"
};
AgentSwitches ParseAgentSwitches(int argc, const char* const* argv);

// Appends ":" and the program folder (without its trailing slash) to PATH, so that game
// servers find what lies beside the agent. PATH is left as it is when the result would
// exceed 4095 characters.
void AddProgramFolderToPath(const char* programFolder);

// Ends the games an earlier run left running (CRunningServers::EndLeftoverGames), then starts
// the agent's listener and, when that succeeded, its housekeeping thread. 1, or 0 when
// the listener failed.
int StartAgent(CAgentServer& agent);
// CAgentServer::Shutdown: the housekeeping thread, the game servers (as the pseudo-user
// "Zentavel Shutdown") and the listener, in that order.
void StopAgent(CAgentServer& agent);

// The process-wide state of the shell and its service side: the terminate event, the
// mode, the status reports. The program has exactly one (AgentProgramMain makes it, and
// AgentServiceMain and AgentServiceCtrlHandler reach it); tests may make their own, which
// must not run ServiceMain while the program's runs.
//
// Threads: in application mode the main thread does everything. In service mode the main
// thread runs the switches and the dispatcher, which calls OnServiceControl on that
// thread; ServiceMain runs on the dispatcher's service thread; the signal thread calls
// SignalTerminate. Locks: statusLock_ may be held while eventLock_ is taken, never the
// other way round.
class CAgentShell {
 public:
  CAgentShell() = default;
  ~CAgentShell();  // closes the terminate event when it is still open
  CAgentShell(const CAgentShell&) = delete;  // owns the terminate event
  CAgentShell& operator=(const CAgentShell&) = delete;

  // Creates the manual-reset, unsignalled terminate event of that name (null: an unnamed
  // one, which no other process reaches) and keeps the handle. Returns CreateEvent's
  // outcome: ERROR_SUCCESS (this process owns it), ERROR_ALREADY_EXISTS (another instance
  // owns it and the handle reaches it), or a failure with no handle (ERROR_ACCESS_DENIED:
  // another instance holds the name but cannot be reached). REQUIRES: no event held.
  LSTATUS CreateTerminateEvent(const char* name);
  // 1 when a terminate event handle is held.
  int HoldsTerminateEvent();
  // 1 when the event is held, owned by this process and signalled (a test's look).
  int IsTerminateSignalled();
  // Sets the terminate event. 1, or 0 when none is held or it cannot be set (the
  // instance that owns it has gone or does not answer).
  int SignalTerminate();
  // Closes the terminate event; later signals do nothing. The name is free once the
  // owner's handle is closed.
  void CloseTerminateEvent();

  // Service mode: status reports go to the service manager. REQUIRES: called before
  // ServiceMain runs and before any thread of the shell starts; the status handle comes
  // from ServiceMain's registration (a test that only reports leaves it null, which
  // makes every report fail).
  void SetServiceMode(bool on);

  // Reports the service's status: skipped with result 1 in application mode, and once
  // SERVICE_STOPPED has been reported (a late control cannot revive a stopped service).
  // Accepts SERVICE_ACCEPT_STOP in every state but SERVICE_START_PENDING. When
  // SetServiceStatus fails, signals the terminate event (the agent then shuts down and
  // ends with kAgentExitFailure) and returns 0.
  int ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t checkpoint,
                          uint32_t waitHint, uint32_t serviceSpecificExitCode = 0);
  // In service mode: raises the checkpoint by one and reports START_PENDING or
  // STOP_PENDING with it and the hint. Results as ReportServiceStatus.
  int ReportStartPending(uint32_t waitHint);
  int ReportStopPending(uint32_t waitHint);

  // The service's control handler: STOP reports STOP_PENDING (checkpoint 1, hint
  // kStopPendingWaitHintMs), signals the terminate event, and reports STOP_PENDING again
  // with checkpoint 0 and no hint; INTERROGATE reports the current state again; anything
  // else reports SERVICE_RUNNING.
  void OnServiceControl(uint32_t control);

  // The service main (in application mode called on the main thread): registers the
  // control handler (service mode), reports START_PENDING, starts the agent, reports
  // RUNNING and waits for the terminate event; then stops the agent, closes the event,
  // reports SERVICE_STOPPED (service mode) and returns the program's exit code.
  // REQUIRES: the terminate event is held; the calling thread blocks the terminate
  // signals (BlockTerminateSignals).
  int ServiceMain();

 private:
  // ReportServiceStatus with statusLock_ held.
  int ReportLocked(uint32_t state, uint32_t exitCode, uint32_t checkpoint, uint32_t waitHint,
                   uint32_t serviceSpecificExitCode) REQUIRES(statusLock_);
  // Waits until the terminate event is signalled.
  void RunMessageLoop();
  // A terminate signal taken on the signal thread.
  void OnTerminateSignal(int signalNumber);

  // Guards terminate_: no signal overlaps its closing. Taken inside statusLock_, never
  // around it.
  Mutex eventLock_ ACQUIRED_AFTER(statusLock_);
  HEVENT terminate_ GUARDED_BY(eventLock_) = nullptr;

  // Set before ServiceMain runs and any thread starts; only read afterwards.
  bool serviceMode_ = false;

  Mutex statusLock_;  // guards the members below; held across SetServiceStatus so
                      // reports are published in the order they were made
  // Null in application mode.
  SERVICE_STATUS_HANDLE statusHandle_ GUARDED_BY(statusLock_) = nullptr;
  SERVICE_STATUS status_ GUARDED_BY(statusLock_){};  // the last status reported (or attempted)
  uint32_t checkpoint_ GUARDED_BY(statusLock_) = 0;  // counter of the pending reports
  bool stoppedReported_ GUARDED_BY(statusLock_) = false;
  // A status report failed: the agent ends for it.
  bool reportFailed_ GUARDED_BY(statusLock_) = false;
};

// The service main and the control handler that the dispatcher calls; they reach the
// program's CAgentShell. AgentServiceMain stores ServiceMain's exit code for the program.
void AgentServiceMain(uint32_t argc, char** argv);
void AgentServiceCtrlHandler(uint32_t control);

// The program: returns the process's exit code.
int AgentProgramMain(int argc, const char* const* argv);
