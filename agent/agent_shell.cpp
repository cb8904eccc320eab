#include "agent/agent_shell.h"

#include <csignal>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "agent/agent_server.h"
#include "agent/ping_cache.h"
#include "platform/last_error.h"
#include "platform/module_path.h"
#include "platform/terminate_signals.h"
#include "shared/service_control.h"
#include "shared/text_utils.h"

namespace {

constexpr size_t kMaxPathVariable = 4095;
constexpr size_t kModulePathSize = 4096;

// The program's one shell, for the dispatcher's callbacks: set before the dispatcher
// starts and cleared after it has returned.
CAgentShell* programShell = nullptr;
// The service main's exit code; read by the main thread once the dispatcher has joined
// the service thread.
int serviceExitCode = kAgentExitSuccess;

struct SwitchWord {
  const char* word;
  AgentSwitch value;
};
constexpr SwitchWord kSwitchWords[] = {
    {"SVC", AgentSwitch::kService},
    {"KILL", AgentSwitch::kKill},
    {"INSTALL", AgentSwitch::kInstall},
    {"REMOVE", AgentSwitch::kRemove},
};

const char* SkipToAlphanumeric(const char* text) {
  while (*text != '\0' && !std::isalnum(static_cast<unsigned char>(*text))) ++text;
  return text;
}

// One line on standard error: what a switch could not do.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Complain(const char* format, ...) {
  std::fputs("zentavel: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

const char* ServiceErrorHint(uint32_t error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return ": the service manager needs the rights of the owner of the machine root";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return ": the service still runs and is marked for deletion; stop it first";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return ": there is no such service";
    default:
      return "";
  }
}

// "KILL": 1 when the running agent was told to end, or the service has stopped.
int KillRunningAgent(CAgentShell& shell) {
  if (shell.HoldsTerminateEvent()) {
    if (shell.SignalTerminate()) return 1;
    Complain("the running agent did not take the signal to end.");
    return 0;
  }
  // The event cannot be reached (an agent of another user, or one that does not
  // answer): the service manager may still stop the service.
  if (StopServiceAndWait(nullptr, kAgentServiceName, kKillServiceTimeoutMs)) return 1;
  if (!ServiceExists(nullptr, kAgentServiceName)) {
    Complain("the running agent cannot be reached, and there is no service \"%s\" to stop.",
             kAgentServiceName);
  } else {
    Complain("the running agent cannot be reached, and the service \"%s\" did not stop "
             "within %u ms.",
             kAgentServiceName, static_cast<unsigned>(kKillServiceTimeoutMs));
  }
  return 0;
}

// "INSTALL": the service deleted and created anew. 1, or 0 with a message.
int InstallAgentService() {
  char path[kModulePathSize];
  char command[kModulePathSize + 8];
  if (GetModuleFileName(nullptr, path, sizeof path) == 0 ||
      !FormatAgentServiceCommand(path, command, sizeof command)) {
    Complain("this program's path cannot be written as the service's command line.");
    return 0;
  }
  RemoveService(nullptr, kAgentServiceName);  // a service that is not there is no failure
  if (InstallService(nullptr, kAgentServiceName, kAgentServiceDisplayName, command, nullptr, 0)) {
    return 1;
  }
  const uint32_t error = GetLastError();
  Complain("cannot create the service \"%s\" (error %u%s).", kAgentServiceName,
           static_cast<unsigned>(error), ServiceErrorHint(error));
  return 0;
}

// "REMOVE": 1, or 0 with a message.
int RemoveAgentService() {
  if (RemoveService(nullptr, kAgentServiceName)) return 1;
  const uint32_t error = GetLastError();
  Complain("cannot delete the service \"%s\" (error %u%s).", kAgentServiceName,
           static_cast<unsigned>(error), ServiceErrorHint(error));
  return 0;
}

}  // namespace

// Switches -------------------------------------------------------------------------------

std::vector<AgentSwitch> ReadAgentSwitches(int argc, const char* const* argv) {
  std::vector<AgentSwitch> switches;
  for (int i = 1; i < argc && static_cast<size_t>(i) <= kMaxAgentArguments; ++i) {
    if (argv[i] == nullptr) break;
    const char* const word = SkipToAlphanumeric(argv[i]);
    for (const SwitchWord& known : kSwitchWords) {
      if (strcasecmp(word, known.word) == 0) switches.push_back(known.value);
    }
  }
  return switches;
}

AgentSwitches ParseAgentSwitches(int argc, const char* const* argv) {
  AgentSwitches found;
  for (const AgentSwitch one : ReadAgentSwitches(argc, argv)) {
    switch (one) {
      case AgentSwitch::kService:
        found.service = true;
        break;
      case AgentSwitch::kKill:
        found.kill = true;
        break;
      case AgentSwitch::kInstall:
        found.install = true;
        break;
      case AgentSwitch::kRemove:
        found.remove = true;
        break;
    }
  }
  return found;
}

void AddProgramFolderToPath(const char* programFolder) {
  if (programFolder == nullptr || programFolder[0] == '\0') return;
  std::string folder = programFolder;
  while (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  const char* const current = std::getenv("PATH");
  std::string path = current != nullptr ? current : "";
  path += ':';
  path += folder;
  if (path.size() > kMaxPathVariable) return;
  setenv("PATH", path.c_str(), 1);
}

int StartAgent(CAgentServer& agent) {
  // Before anything can start a game: one left by a killed agent would run twice.
  agent.GetRunningServers().EndLeftoverGames();
  if (!agent.StartListener()) return 0;
  agent.StartHousekeeping();
  return 1;
}

void StopAgent(CAgentServer& agent) { agent.Shutdown(); }

// The shell -------------------------------------------------------------------------------

CAgentShell::~CAgentShell() { CloseTerminateEvent(); }

LSTATUS CAgentShell::CreateTerminateEvent(const char* name) {
  MutexLock guard(eventLock_);
  LSTATUS error = ERROR_SUCCESS;
  terminate_ = CreateEvent(name, true, false, &error);
  return error;
}

int CAgentShell::HoldsTerminateEvent() {
  MutexLock guard(eventLock_);
  return terminate_ != nullptr ? 1 : 0;
}

int CAgentShell::IsTerminateSignalled() {
  MutexLock guard(eventLock_);
  return terminate_ != nullptr && WaitForSingleObject(terminate_, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int CAgentShell::SignalTerminate() {
  MutexLock guard(eventLock_);
  return terminate_ != nullptr ? SetEvent(terminate_) : 0;
}

void CAgentShell::CloseTerminateEvent() {
  MutexLock guard(eventLock_);
  if (terminate_ != nullptr) CloseHandle(terminate_);
  terminate_ = nullptr;
}

void CAgentShell::SetServiceMode(bool on) { serviceMode_ = on; }

int CAgentShell::ReportServiceStatus(uint32_t state, uint32_t exitCode, uint32_t checkpoint,
                                     uint32_t waitHint, uint32_t serviceSpecificExitCode) {
  MutexLock guard(statusLock_);
  return ReportLocked(state, exitCode, checkpoint, waitHint, serviceSpecificExitCode);
}

int CAgentShell::ReportLocked(uint32_t state, uint32_t exitCode, uint32_t checkpoint,
                              uint32_t waitHint, uint32_t serviceSpecificExitCode) {
  if (!serviceMode_ || stoppedReported_) return 1;
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwCurrentState = state;
  status_.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status_.dwWin32ExitCode = exitCode;
  status_.dwServiceSpecificExitCode = serviceSpecificExitCode;
  status_.dwCheckPoint = checkpoint;
  status_.dwWaitHint = waitHint;
  if (state == SERVICE_STOPPED) stoppedReported_ = true;
  if (SetServiceStatus(statusHandle_, &status_)) return 1;
  TraceDebug("Cannot report the service's status (error %u); the agent ends.",
             static_cast<unsigned>(GetLastError()));
  reportFailed_ = true;
  SignalTerminate();
  return 0;
}

int CAgentShell::ReportStartPending(uint32_t waitHint) {
  MutexLock guard(statusLock_);
  if (!serviceMode_) return 1;
  return ReportLocked(SERVICE_START_PENDING, 0, ++checkpoint_, waitHint, 0);
}

int CAgentShell::ReportStopPending(uint32_t waitHint) {
  MutexLock guard(statusLock_);
  if (!serviceMode_) return 1;
  return ReportLocked(SERVICE_STOP_PENDING, 0, ++checkpoint_, waitHint, 0);
}

void CAgentShell::OnServiceControl(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      {
        MutexLock guard(statusLock_);
        checkpoint_ = 0;
      }
      ReportStopPending(kStopPendingWaitHintMs);
      SignalTerminate();
      ReportServiceStatus(SERVICE_STOP_PENDING, 0, 0, 0);
      break;
    }
    case SERVICE_CONTROL_INTERROGATE: {
      // Read and reported under one hold, so a report made meanwhile is not undone.
      MutexLock guard(statusLock_);
      // Before the first report the dispatcher's own status stands, and is the answer.
      if (status_.dwCurrentState == 0) break;
      ReportLocked(status_.dwCurrentState, status_.dwWin32ExitCode, 0, 0,
                   status_.dwServiceSpecificExitCode);
      break;
    }
    default:
      ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0);
      break;
  }
}

void CAgentShell::RunMessageLoop() {
  HEVENT event = nullptr;
  {
    MutexLock guard(eventLock_);
    event = terminate_;  // only this thread closes it, after the loop
  }
  if (event == nullptr) return;
  if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) {
    TraceDebug("Cannot wait for the terminate event; the agent ends.");
  }
}

void CAgentShell::OnTerminateSignal(int signalNumber) {
  // SIGHUP stands for the end of the user's logon, which a service outlives.
  if (signalNumber == SIGHUP && serviceMode_) return;
  SignalTerminate();
}

int CAgentShell::ServiceMain() {
  if (serviceMode_) {
    const SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandler(kAgentServiceTableName, AgentServiceCtrlHandler);
    if (handle == nullptr) {
      TraceDebug("Cannot register the service control handler (error %u).",
                 static_cast<unsigned>(GetLastError()));
      CloseTerminateEvent();
      return kAgentExitFailure;
    }
    MutexLock guard(statusLock_);
    statusHandle_ = handle;
  }
  ReportStartPending(kStartPendingWaitHintMs);

  // The signals stand in for the window: its closing, and the end of the logon.
  TerminateSignalThread signals;
  if (!signals.Start([this](int signalNumber) { OnTerminateSignal(signalNumber); })) {
    TraceDebug("Cannot take the terminate signals.");
  }

  bool started = false;
  {
    CAgentServer agent;
    started = StartAgent(agent) != 0;
    if (!started) {
      TraceDebug("The agent cannot listen for consoles; it ends.");
      SignalTerminate();
    } else if (ReportServiceStatus(SERVICE_RUNNING, 0, 0, 0)) {
      RunMessageLoop();
    }
    StopAgent(agent);
  }
  signals.Stop();
  // Closed before the stopped report, so a service started again at once finds the
  // name free.
  CloseTerminateEvent();

  bool failed = !started;
  {
    MutexLock guard(statusLock_);
    failed = failed || reportFailed_;
  }
  if (failed) {
    ReportServiceStatus(SERVICE_STOPPED, kServiceSpecificError, 0, 0, kAgentExitFailure);
    return kAgentExitFailure;
  }
  ReportServiceStatus(SERVICE_STOPPED, 0, 0, 0);
  return kAgentExitSuccess;
}

void AgentServiceMain(uint32_t /*argc*/, char** /*argv*/) {
  if (programShell != nullptr) serviceExitCode = programShell->ServiceMain();
}

void AgentServiceCtrlHandler(uint32_t control) {
  if (programShell != nullptr) programShell->OnServiceControl(control);
}

// The program --------------------------------------------------------------------------------

int AgentProgramMain(int argc, const char* const* argv) {
  // Before any thread starts, so that every thread inherits the blocked signals and only
  // the signal thread takes them.
  BlockTerminateSignals();

  // COM for the main thread (multithreaded apartment) and the query-object cache, before
  // everything else; released when this returns, once the agent serves no request.
  struct PingCacheScope {
    PingCacheScope() { StartPingCache(); }
    ~PingCacheScope() { StopPingCache(); }
    PingCacheScope(const PingCacheScope&) = delete;
    PingCacheScope& operator=(const PingCacheScope&) = delete;
  } pingCache;

  char programFolder[kModulePathSize];
  GetProgramFolder(nullptr, programFolder, sizeof programFolder);
  AddProgramFolderToPath(programFolder);

  CAgentShell shell;
  const LSTATUS created = shell.CreateTerminateEvent(kTerminateEventName);
  const bool otherInstance = created == ERROR_ALREADY_EXISTS || created == ERROR_ACCESS_DENIED;

  bool service = false;
  bool endingSwitch = false;  // "KILL", "INSTALL" or "REMOVE" was given
  int exitCode = kAgentExitSuccess;
  for (const AgentSwitch one : ReadAgentSwitches(argc, argv)) {
    int done = 1;
    switch (one) {
      case AgentSwitch::kService:
        service = true;
        break;
      case AgentSwitch::kKill:
        endingSwitch = true;
        done = KillRunningAgent(shell);
        break;
      case AgentSwitch::kInstall:
        endingSwitch = true;
        done = InstallAgentService();
        break;
      case AgentSwitch::kRemove:
        endingSwitch = true;
        done = RemoveAgentService();
        break;
    }
    if (!done) exitCode = kAgentExitFailure;
  }
  if (endingSwitch) return exitCode;
  if (otherInstance) {
    Complain("an agent runs already (the terminate event \"%s\" is taken); this one ends.",
             kTerminateEventName);
    return kAgentExitSuccess;
  }
  if (!shell.HoldsTerminateEvent()) {
    // No runtime folder for the named event: the agent still runs and ends on its
    // signals, but a second instance cannot reach it.
    TraceDebug("Cannot create the terminate event (error %ld).", static_cast<long>(created));
    if (shell.CreateTerminateEvent(nullptr) != ERROR_SUCCESS) return kAgentExitFailure;
  }

  if (!service) return shell.ServiceMain();

  shell.SetServiceMode(true);
  programShell = &shell;
  const SERVICE_TABLE_ENTRY table[] = {{kAgentServiceTableName, AgentServiceMain},
                                       {nullptr, nullptr}};
  const int dispatched = StartServiceCtrlDispatcher(table);
  const uint32_t error = GetLastError();
  programShell = nullptr;
  if (!dispatched) {
    shell.SignalTerminate();
    Complain("\"SVC\" is for the service manager, which did not start this program (error "
             "%u); start the service with \"zvsc start %s\".",
             static_cast<unsigned>(error), kAgentServiceName);
    return kAgentExitFailure;
  }
  return serviceExitCode;
}
