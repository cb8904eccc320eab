// CGameServer: identity and the process of one game server.

#include "agent/game_server.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "agent/exit_command.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"
#include "platform/trace.h"
#include "shared/gof_document.h"

namespace {

std::atomic<uint64_t> nextSerial{1};

// The six priority classes a record may name.
bool IsPriorityClass(uint32_t value) {
  switch (value) {
    case NORMAL_PRIORITY_CLASS:
    case IDLE_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}

// The caller logs only "Failed to start": with tracing on, an administrator sees which
// launch step failed and, where the system gave one, its reason.
void TraceLaunchFailure(const ServerId& server, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void TraceLaunchFailure(const ServerId& server, const char* format, ...) {
  if (!IsTraceEnabled()) return;
  char name[kServerAddressTextSize];
  server.FormatDisplay(name, sizeof name);
  char reason[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  TraceDebug("Cannot start %s: %s.", name, reason);
}

// The system's text of an errno value.
std::string ErrnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// Joins the calling thread to COM for one creation: agent threads do not all join COM for
// their whole life, and a join counts per thread.
class CComJoin {
 public:
  CComJoin() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~CComJoin() {
    if (joined_) CoUninitialize();
  }
  CComJoin(const CComJoin&) = delete;
  CComJoin& operator=(const CComJoin&) = delete;

 private:
  const bool joined_;
};

}  // namespace

CGameServer::CGameServer(int running)
    : running_(running ? 1 : 0), serial_(nextSerial.fetch_add(1)) {}

CGameServer::~CGameServer() {
  Stop();
  if (process_ != nullptr) CloseHandle(process_);
  console_.Reset();
}

void CGameServer::SetIdentity(uint32_t address, uint16_t port) {
  address_ = address;
  port_ = port;
}

// Process ------------------------------------------------------------------------------------

int CGameServer::Start() {
  if (!LaunchProcess(address_, port_)) {
    // It never ran: nothing to stop, and no "Last Stopped At" for a start that failed.
    running_ = 0;
    return 0;
  }
  startTick_ = GetTickCount();
  StampStarted();
  return 1;
}

int CGameServer::CreateConsoleControl() {
  console_.Reset();
  const char* step = "CLSIDFromProgID";
  CLSID clsid = CLSID_NULL;
  HRESULT hr = CLSIDFromProgID(kGameSrvComProgId, &clsid);
  if (SUCCEEDED(hr)) {
    const CComJoin join;
    ComPtr<IUnknown> unknown;
    step = "CoCreateInstance";
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.Receive());
    if (SUCCEEDED(hr)) {
      step = "OleRun";
      hr = OleRun(unknown.get());
    }
    if (SUCCEEDED(hr)) {
      step = "QueryInterface";
      hr = unknown->QueryInterface(IID_IGameSrvCom, console_.Receive());
    }
  }
  if (SUCCEEDED(hr)) return 1;
  console_.Reset();
  TraceLaunchFailure(GetId(), "the console control cannot be created (%s: error 0x%08X)", step,
                     static_cast<unsigned>(hr));
  return 0;
}

int CGameServer::LaunchProcess(uint32_t address, uint16_t port) {
  const ServerId id = GetId();
  if (process_ != nullptr) {
    TraceLaunchFailure(id, "it was launched already");
    return 0;
  }

  // The record, its game and the game's description.
  const LSTATUS record = GetServerRecordStatus(id);
  if (record != ERROR_SUCCESS) {
    TraceLaunchFailure(id, "its record cannot be opened (error %u)", static_cast<unsigned>(record));
    return 0;
  }
  if (!LoadGameId(gameId_, sizeof gameId_)) {
    TraceLaunchFailure(id, "its record names no game of at most %zu characters", kGameNameSize - 1);
    return 0;
  }
  CGameIni game;
  if (!game.SelectGame(gameId_)) {
    TraceLaunchFailure(id, "games.ini gives game '%s' no usable \"Exe\"", gameId_);
    return 0;
  }
  char gameFolder[kMaxGameFolder + 1];
  if (!game.GetGameFolder(gameFolder, sizeof gameFolder)) {
    TraceLaunchFailure(id, "the folder of game '%s' is not set", gameId_);
    return 0;
  }
  char exe[kGameNameSize];
  if (!game.GetExe(exe, sizeof exe)) {
    TraceLaunchFailure(id, "the \"Exe\" of game '%s' does not fit", gameId_);
    return 0;
  }

  if (!CreateConsoleControl()) return 0;  // traced there

  char exePath[kCommandLineSize];
  if (JoinPath(gameFolder, exe, exePath, sizeof exePath)[0] == '\0') {
    TraceLaunchFailure(id, "the path of its program does not fit in %zu bytes", sizeof exePath);
    return 0;
  }

  ServerSettingsReply settings;
  if (!LoadSettings(&settings)) {
    TraceLaunchFailure(id, "its record was deleted during the start");
    return 0;
  }
  // The game id line and the start-up properties.
  const char* const properties = settings.text.c_str();

  char commandLine[kCommandLineSize];
  if (!game.BuildCommandLine(address, port, commandLine, sizeof commandLine, properties)) {
    TraceLaunchFailure(id, "its command line does not fit in %zu bytes", sizeof commandLine);
    return 0;
  }

  char configPath[kCommandLineSize];
  char templatePath[kCommandLineSize];
  if (!game.GetConfigFilePath(gameFolder, port, configPath, sizeof configPath) ||
      !game.GetTemplatePath(gameFolder, templatePath, sizeof templatePath)) {
    TraceLaunchFailure(id, "games.ini gives game '%s' no usable \"CfgDir\", \"CfgExt\" or "
                       "\"TemplateINI\"", gameId_);
    return 0;
  }
  const int iniMode = templatePath[0] != '\0' ? 1 : 0;
  configRefusal_.clear();
  if (!CGameIni::CheckConfigTarget(gameFolder, configPath, &configRefusal_)) {
    TraceLaunchFailure(id, "its configuration file is refused: %s", configRefusal_.c_str());
    return 0;
  }
  if (iniMode) {
    // A missing template leaves the INI file to be written from nothing.
    std::error_code ignored;
    std::filesystem::copy_file(templatePath, configPath,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  // Cleared first, so that a reason left by an earlier call is not reported as this one's.
  errno = 0;
  SetLastError(0);
  if (!game.WriteServerConfig(configPath, properties, address, port, iniMode, &configRefusal_)) {
    TraceConfigFailure(game, configPath, iniMode, errno, GetLastError());
    return 0;
  }

  uint32_t flags = CREATE_NEW_CONSOLE;
  if (settings.priorityClass != 0) {
    if (!IsPriorityClass(settings.priorityClass)) {
      TraceLaunchFailure(id, "its priority class 0x%X is none of the six",
                         static_cast<unsigned>(settings.priorityClass));
      return 0;
    }
    flags |= settings.priorityClass;
  }
  char title[sizeof kConsoleTitleFormat + kGameNameSize + 8];
  std::snprintf(title, sizeof title, kConsoleTitleFormat, gameId_, static_cast<int>(port));
  STARTUPINFO startup;
  GetStartupInfo(&startup);
  startup.lpTitle = title;
  PROCESS_INFORMATION info;
  // The game inherits the error mode: it shows no fault dialogs.
  const uint32_t oldMode = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  const int created = CreateProcess(exePath, commandLine, false, flags, nullptr, gameFolder,
                                    &startup, &info);
  const uint32_t createError = GetLastError();
  SetErrorMode(oldMode);
  if (!created) {
    process_ = nullptr;
    TraceLaunchFailure(id, "CreateProcess of %s in %s failed (error %u)", exePath, gameFolder,
                       static_cast<unsigned>(createError));
    return 0;
  }
  process_ = info.hProcess;
  // Until the console control is attached nobody drains the game's terminal.
  console_->AttachProcess(info.dwProcessId);
  const uint16_t mask = settings.affinityMask != 0 ? settings.affinityMask : 1;
  SetAffinityIfSupported(static_cast<pid_t>(info.dwProcessId), mask);
  return 1;
}

void CGameServer::TraceConfigFailure(const CGameIni& game, const char* path, int iniMode,
                                     int error, uint32_t lastError) const {
  if (!IsTraceEnabled()) return;
  // The writer loads the GOF file before it touches the file: a file that does not load
  // is the reason, whatever a system call left behind.
  CGofDocument gof;
  if (!game.LoadGof(gof)) {
    TraceLaunchFailure(GetId(), "the GOF file of game '%s' cannot be loaded", gameId_);
    return;
  }
  std::string reason = "no system error";  // a value the writer refused
  if (iniMode && lastError != 0) {
    reason = "error " + std::to_string(lastError);
  } else if (!iniMode && error != 0) {
    reason = ErrnoText(error);
  }
  TraceLaunchFailure(GetId(), "the configuration file %s cannot be written (%s)", path,
                     reason.c_str());
}

int CGameServer::Stop() {
  if (!running_) return 1;
  StampStopped();
  running_ = 0;
  if (IsProcessAlive()) {
    char exitCommand[kMaxExitCommand + 2];
    GetGameExitCommand(gameId_, exitCommand, sizeof exitCommand - 1);
    std::strcat(exitCommand, "\n");
    // A game that does not take it is terminated all the same.
    SendConsoleText(exitCommand);
    WaitOrTerminate();
  }
  // Helpers of the game that ignore the hang-up of its console would outlive it.
  if (process_ != nullptr && !EndProcessGroup(process_, kGroupEndWaitMs)) {
    char name[kServerAddressTextSize];
    GetId().FormatDisplay(name, sizeof name);
    TraceDebug("Processes of the game server %s outlive its stop.", name);
  }
  return 1;
}

int CGameServer::IsProcessAlive() const {
  return process_ != nullptr && WaitForSingleObject(process_, 1) == WAIT_TIMEOUT ? 1 : 0;
}

int CGameServer::WaitOrTerminate() {
  if (process_ == nullptr) return 1;
  if (WaitForSingleObject(process_, stopWaitMs_) != WAIT_TIMEOUT) return 1;
  const int terminated = TerminateProcess(process_, kTerminatedExitCode);
  // SIGKILL ends it at once; waiting a little means no stopped game outlives its stop.
  WaitForSingleObject(process_, kTerminateWaitMs);
  return terminated;
}

int CGameServer::SendConsoleText(const char* text) {
  if (!console_ || text == nullptr) return 0;
  const ComBstr typed(AnsiToBstr(text));
  if (typed.get() == nullptr) return 0;
  return SUCCEEDED(console_->WriteConsoleText(typed.get())) ? 1 : 0;
}

int CGameServer::GetConsoleText(ComBstr* text) {
  if (console_ && SUCCEEDED(console_->ReadConsoleText(text->Receive()))) return 1;
  *text = ComBstr();
  return 0;
}
