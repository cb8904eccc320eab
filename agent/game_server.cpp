// CGameServer: identity and the process of one game server.

#include "agent/game_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "agent/exit_command.h"
#include "agent/game_process_notes.h"
#include "platform/last_error.h"
#include "platform/process_identity.h"
#include "platform/tick_count.h"
#include "platform/trace.h"
#include "shared/gof_document.h"
#include "shared/text_utils.h"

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

// Words for an administrator on why CreateProcess failed, from its error.
std::string CreateFailureText(uint32_t error) {
  switch (error) {
    case ERROR_BAD_EXE_FORMAT:
      return "it is no program this system can run";
    case ERROR_FILE_NOT_FOUND:
      return "the program, or its interpreter or a library it needs, is missing";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_DIRECTORY:
      return "the game folder cannot be entered";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "the system is out of memory or processes";
    default:
      return "error " + std::to_string(error);
  }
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

int CGameServer::LaunchFailed(const char* format, ...) {
  char reason[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  launchFailure_ = reason;
  char name[kServerAddressTextSize];
  GetId().FormatDisplay(name, sizeof name);
  TraceDebug("Cannot start %s: %s.", name, reason);
  return 0;
}

int CGameServer::Start() {
  if (!LaunchProcess(address_, port_)) {
    // It never ran: nothing to stop, and no "Last Stopped At" for a start that failed.
    running_ = 0;
    return 0;
  }
  startTick_ = GetTickCount();
  StampStarted();
  // So that the next agent ends this game should this one be killed before it stops it.
  if (GetProcessIdentity(process_, &identity_)) {
    identity_.mark = processMark_;
    NoteGameProcess(GetId(), identity_);
  } else {
    identity_ = ProcessIdentity();
  }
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
  return LaunchFailed("the console control cannot be created (%s: error 0x%08X)", step,
                      static_cast<unsigned>(hr));
}

int CGameServer::LaunchProcess(uint32_t address, uint16_t port) {
  const ServerId id = GetId();
  if (process_ != nullptr) return LaunchFailed("it was launched already");

  // A game that an earlier agent left and that would not end holds the server's port.
  uint32_t leftover = 0;
  if (FindLeftoverGame(id, &leftover)) {
    return LaunchFailed("its game left running by the agent's last run (process %u) still runs",
                        static_cast<unsigned>(leftover));
  }

  // The record, read once: the game and the start-up properties launched are of one save.
  ServerSettingsReply settings;
  if (!LoadSettings(&settings)) {
    const LSTATUS record = GetServerRecordStatus(id);
    return LaunchFailed("its record cannot be opened (error %u)",
                        static_cast<unsigned>(record != ERROR_SUCCESS ? record : ERROR_FILE_NOT_FOUND));
  }
  const size_t gameLength = settings.text.find('\n');
  if (gameLength == 0 || gameLength == std::string::npos || gameLength >= sizeof gameId_) {
    return LaunchFailed("its record names no game of at most %zu characters", kGameNameSize - 1);
  }
  std::memcpy(gameId_, settings.text.data(), gameLength);
  gameId_[gameLength] = '\0';
  // The game and the game's description.
  CGameIni game;
  if (!game.SelectGame(gameId_)) {
    return LaunchFailed("games.ini gives game '%s' no usable \"Exe\"", gameId_);
  }
  char gameFolder[kMaxGameFolder + 1];
  if (!game.GetGameFolder(gameFolder, sizeof gameFolder)) {
    return LaunchFailed("the folder of game '%s' is not set", gameId_);
  }
  char exe[kGameNameSize];
  if (!game.GetExe(exe, sizeof exe)) {
    return LaunchFailed("the \"Exe\" of game '%s' does not fit", gameId_);
  }

  if (!CreateConsoleControl()) return 0;  // its reason kept there

  char exePath[kCommandLineSize];
  if (JoinPath(gameFolder, exe, exePath, sizeof exePath)[0] == '\0') {
    return LaunchFailed("the path of its program does not fit in %zu bytes", sizeof exePath);
  }
  // Looked at before anything is written into the game folder, so that a game that is not
  // (or no longer) installed is named as such, not as a file that cannot be written.
  struct stat file {};
  if (stat(gameFolder, &file) != 0 || !S_ISDIR(file.st_mode)) {
    return LaunchFailed("the game folder %s does not exist", gameFolder);
  }
  if (stat(exePath, &file) != 0) return LaunchFailed("the program %s does not exist", exePath);
  if (S_ISDIR(file.st_mode) || access(exePath, X_OK) != 0) {
    return LaunchFailed("the program %s is not executable", exePath);
  }

  // The game id line and the start-up properties.
  const char* const properties = settings.text.c_str();

  char commandLine[kCommandLineSize];
  if (!game.BuildCommandLine(address, port, commandLine, sizeof commandLine, properties)) {
    return LaunchFailed("its command line does not fit in %zu bytes", sizeof commandLine);
  }

  // The configuration folder, opened once: every file below is reached through it, so
  // that no name swapped for a link meanwhile makes the agent write or read elsewhere. The
  // writer refuses a link where it writes, a folder that goes through a link leading out
  // of the game folder and a property that could start another command; the refusal is
  // the start's reason.
  CConfigTarget config;
  std::string refusal;
  if (!game.OpenConfigTarget(gameFolder, port, &config, &refusal) ||
      !CGameIni::CopyTemplate(config, &refusal)) {
    return LaunchFailed("the configuration file is not written: %s", refusal.c_str());
  }
  const int iniMode = config.templateName.empty() ? 0 : 1;
  // Cleared first, so that a reason left by an earlier call is not reported as this one's.
  errno = 0;
  SetLastError(0);
  if (!game.WriteServerConfig(config, properties, address, port, iniMode, &refusal)) {
    if (!refusal.empty()) return LaunchFailed("the configuration file is not written: %s", refusal.c_str());
    const std::string configPath = config.folderPath + config.fileName;
    return ConfigFailed(game, configPath.c_str(), iniMode, errno, GetLastError());
  }

  uint32_t flags = CREATE_NEW_CONSOLE;
  if (settings.priorityClass != 0) {
    if (!IsPriorityClass(settings.priorityClass)) {
      return LaunchFailed("its priority class 0x%X is none of the six",
                          static_cast<unsigned>(settings.priorityClass));
    }
    flags |= settings.priorityClass;
  }
  char title[sizeof kConsoleTitleFormat + kGameNameSize + 8];
  std::snprintf(title, sizeof title, kConsoleTitleFormat, gameId_, static_cast<int>(port));
  STARTUPINFO startup;
  GetStartupInfo(&startup);
  startup.lpTitle = title;
  PROCESS_INFORMATION info;
  // Every process the game starts inherits its mark, so that the stop finds them all,
  // however they detach. Without one the stop finds what stays in its group and session.
  processMark_ = NewProcessMark();
  if (processMark_.empty()) TraceDebug("No random bytes for the mark of %s's processes.", exePath);
  const std::string environment =
      processMark_.empty() ? std::string() : EnvironmentWithProcessMark(processMark_);
  // The game inherits the error mode: it shows no fault dialogs.
  const uint32_t oldMode = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  const int created = CreateProcess(exePath, commandLine, false, flags,
                                    environment.empty() ? nullptr : environment.data(), gameFolder,
                                    &startup, &info);
  const uint32_t createError = GetLastError();
  SetErrorMode(oldMode);
  if (!created) {
    process_ = nullptr;
    return LaunchFailed("the process of %s could not start (%s)", exePath,
                        CreateFailureText(createError).c_str());
  }
  process_ = info.hProcess;
  // Until the console control is attached nobody drains the game's terminal.
  console_->AttachProcess(info.dwProcessId);
  const uint16_t mask = settings.affinityMask != 0 ? settings.affinityMask : 1;
  SetAffinityIfSupported(static_cast<pid_t>(info.dwProcessId), mask);
  return 1;
}

int CGameServer::ConfigFailed(const CGameIni& game, const char* path, int iniMode, int error,
                              uint32_t lastError) {
  // The writer loads the GOF file before it touches the file: a file that does not load
  // is the reason, whatever a system call left behind.
  CGofDocument gof;
  if (!game.LoadGof(gof)) return LaunchFailed("the GOF file of game '%s' cannot be loaded", gameId_);
  std::string reason = "no system error";  // a value the writer refused
  if (iniMode && lastError != 0) {
    reason = "error " + std::to_string(lastError);
  } else if (error != 0) {
    reason = ErrnoText(error);
  }
  return LaunchFailed("the configuration file %s cannot be written (%s)", path, reason.c_str());
}

int CGameServer::Stop() {
  if (!running_) return 1;
  StampStopped();
  running_ = 0;
  // While the game runs its children are its own, also one that left its group and
  // session with an empty environment; once it has ended they are no longer.
  std::vector<ProcessIdentity> family;
  if (IsProcessAlive()) {
    if (identity_.pid != 0) family = FindProcessFamily(identity_);
    char exitCommand[kMaxExitCommand + 2];
    GetGameExitCommand(gameId_, exitCommand, sizeof exitCommand - 1);
    std::strcat(exitCommand, "\n");
    // A game that does not take it is terminated all the same.
    SendConsoleText(exitCommand);
    WaitOrTerminate();
  }
  // Helpers of the game that ignore the hang-up of its console, or that left its group
  // and session, would outlive it. They get no time of their own: the game had its stop wait.
  if (process_ != nullptr) {
    const int ended = identity_.pid != 0 ? EndProcessByIdentity(identity_, 0, kGroupEndWaitMs, family)
                                         : EndProcessGroup(process_, kGroupEndWaitMs);
    if (ended) {
      ForgetGameProcess(GetId(), GetProcessId(process_));
    } else {
      // The note stays: the next agent ends what is left.
      char name[kServerAddressTextSize];
      GetId().FormatDisplay(name, sizeof name);
      TraceDebug("Processes of the game server %s outlive its stop.", name);
    }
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
