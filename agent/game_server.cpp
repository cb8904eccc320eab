// CGameServer: identity and the process of one game server.

#include "agent/game_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "agent/exit_command.h"
#include "platform/tick_count.h"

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
  CLSID clsid = CLSID_NULL;
  if (FAILED(CLSIDFromProgID(kGameSrvComProgId, &clsid))) return 0;
  const CComJoin join;
  ComPtr<IUnknown> unknown;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.Receive())) ||
      FAILED(OleRun(unknown.get())) ||
      FAILED(unknown->QueryInterface(IID_IGameSrvCom, console_.Receive()))) {
    console_.Reset();
    return 0;
  }
  return 1;
}

int CGameServer::LaunchProcess(uint32_t address, uint16_t port) {
  if (process_ != nullptr) return 0;  // one launch per object

  // The record, its game and the game's description.
  if (!LoadGameId(gameId_, sizeof gameId_)) return 0;
  CGameIni game;
  if (!game.SelectGame(gameId_)) return 0;
  char gameFolder[kMaxGameFolder + 1];
  if (!game.GetGameFolder(gameFolder, sizeof gameFolder)) return 0;
  char exe[kGameNameSize];
  if (!game.GetExe(exe, sizeof exe)) return 0;

  if (!CreateConsoleControl()) return 0;

  char exePath[kCommandLineSize];
  if (JoinPath(gameFolder, exe, exePath, sizeof exePath)[0] == '\0') return 0;

  ServerSettingsReply settings;
  if (!LoadSettings(&settings)) return 0;
  // The game id line and the start-up properties.
  const char* const properties = settings.text.c_str();

  char commandLine[kCommandLineSize];
  if (!game.BuildCommandLine(address, port, commandLine, sizeof commandLine, properties)) return 0;

  char configPath[kCommandLineSize];
  char templatePath[kCommandLineSize];
  if (!game.GetConfigFilePath(gameFolder, port, configPath, sizeof configPath) ||
      !game.GetTemplatePath(gameFolder, templatePath, sizeof templatePath)) {
    return 0;
  }
  const int iniMode = templatePath[0] != '\0' ? 1 : 0;
  if (iniMode) {
    // A missing template leaves the INI file to be written from nothing.
    std::error_code ignored;
    std::filesystem::copy_file(templatePath, configPath,
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  if (!game.WriteServerConfig(configPath, properties, address, port, iniMode)) return 0;

  uint32_t flags = CREATE_NEW_CONSOLE;
  if (settings.priorityClass != 0) {
    if (!IsPriorityClass(settings.priorityClass)) return 0;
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
  SetErrorMode(oldMode);
  if (!created) {
    process_ = nullptr;
    return 0;
  }
  process_ = info.hProcess;
  // Until the console control is attached nobody drains the game's terminal.
  console_->AttachProcess(info.dwProcessId);
  const uint16_t mask = settings.affinityMask != 0 ? settings.affinityMask : 1;
  SetAffinityIfSupported(static_cast<pid_t>(info.dwProcessId), mask);
  return 1;
}

int CGameServer::Stop() {
  if (!running_) return 1;
  StampStopped();
  running_ = 0;
  if (!IsProcessAlive()) return 1;
  char exitCommand[kMaxExitCommand + 2];
  GetGameExitCommand(gameId_, exitCommand, sizeof exitCommand - 1);
  std::strcat(exitCommand, "\n");
  // A game that does not take it is terminated all the same.
  SendConsoleText(exitCommand);
  WaitOrTerminate();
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
